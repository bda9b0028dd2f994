#!/usr/bin/env bash
# Installs what building, running and testing Tavrilo needs on Debian 12.
# Quick when everything is there already: apt is only asked for what is missing.
# Arguments name further packages a caller needs (the fuzz build: clang).
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-svg-dev qt6-httpserver-dev qt6-websockets-dev qt6-image-formats-plugins libqt6sql6-sqlite
  libqt6sql6-psql postgresql-15 tinyproxy
  libgl-dev libbenchmark-dev libssl-dev libopus-dev libvpx-dev
  dbus dbus-daemon fonts-dejavu-core
  python3 python3-dbus python3-gi xdg-utils
  "$@"
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

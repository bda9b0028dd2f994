#!/usr/bin/env bash
# Builds the Debian package in BUILD_DIR (default: build/, reused when built),
# checks its contents and those of `cmake --install`, validates the desktop
# entry and the metainfo, and starts the installed program offscreen on the
# demo service. With TAVRILO_INSTALL_DEB=1 (CI sets it: it runs on a fresh
# machine) it also installs the package with apt-get (through sudo when not
# root), which proves its dependencies resolve, starts the program from the
# menu entry's command and removes the package again.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" dpkg-dev file desktop-file-utils appstream
export BUILD_DIR="${BUILD_DIR:-$root/build}"
"$root/scripts/build.sh"

app_id=com.orvanta.Tavrilo
run_seconds=10
scratch="$(mktemp -d "${TMPDIR:-/tmp}/tavrilo-package.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

fail() { echo "package check failed: $*" >&2; exit 1; }

rm -f "$BUILD_DIR"/tavrilo_*.deb
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
debs=("$BUILD_DIR"/tavrilo_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no package"
deb="$(realpath "${debs[0]}")"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
depends="$(dpkg-deb --field "$deb" Depends)"
for needed in libqt6core6 libqt6widgets6 libqt6multimedia6 libqt6network6 libqt6sql6-sqlite libssl3; do
  [[ "$depends" == *"$needed"* ]] || fail "the package does not depend on $needed"
done

# Every program and library in FOLDER finds its libraries beside itself and
# in the system's folders alone: an empty or relative run path entry would
# load them from whatever folder the program is started in.
check_runpath() {
  local file runpath
  for file in "$1"/*; do
    [ -f "$file" ] && [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    runpath="$(readelf -d "$file" | sed -n 's/.*(R\(UN\)\?PATH).*\[\(.*\)\]/\2/p')"
    [ "$runpath" = '$ORIGIN' ] || fail "$file has the run path '$runpath'"
  done
}

# The program the menu entry starts, below the installation prefix PREFIX.
menu_command() {
  local command
  command="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$1/share/applications/$app_id.desktop")"
  echo "$1/bin/$command"
}

# Everything that ships, below the installation prefix PREFIX; the menu
# entry's command is a link to the program in its folder.
check_tree() {
  local prefix="$1" launcher program folder file
  desktop-file-validate "$prefix/share/applications/$app_id.desktop"
  appstreamcli validate --no-net "$prefix/share/metainfo/$app_id.metainfo.xml"
  launcher="$(menu_command "$prefix")"
  [ -L "$launcher" ] || fail "$launcher is not a link"
  program="$(readlink -f "$launcher")"
  [[ "$program" == "$prefix"/* && -x "$program" ]] || fail "$launcher leads to $program"
  folder="$(dirname "$program")"
  check_runpath "$folder"
  [ "$(readlink -f "$prefix/bin/pellory-server")" = "$folder/pellory-server" ] ||
    fail "bin/pellory-server does not lead to the server in $folder"
  for file in Tavrilo liborvanta.so libkrplatform.so krlang callhook.krp krrundll pellory-server CAMERA.WAV demo/seed.json lang/Deutsch.ln0 lang/Français.ln0 skin/Dark.kr1 skin/Light.kr1 skin/Light.krk \
              "$prefix/share/icons/hicolor/scalable/apps/$app_id.svg" \
              "$prefix"/share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/$app_id.png; do
    [[ "$file" == /* ]] || file="$folder/$file"
    [ -e "$file" ] || fail "${file#"$prefix"/} is missing"
  done
  if find "$prefix" \( -name 'tst_*' -o -name 'fuzz_*' -o -name 'bench_*' -o -name '*.a' \
                       -o -name 'krshots' -o -name 'kricon' \) | grep .; then
    fail "test or build helpers are installed"
  fi
}

# Starts LAUNCHER offscreen with its own settings folder: it must still run
# after run_seconds, load its engine from its own folder and have opened the
# demo service from the seed data beside it.
check_start() {
  local launcher="$1" home="$scratch/home-$2"
  local program
  program="$(readlink -f "$launcher")"
  ldd "$program" | grep -q "liborvanta.so => $(dirname "$program")/" ||
    fail "$program does not load the engine beside it"
  local status=0
  KR_PLATFORM_ROOT="$home" QT_QPA_PLATFORM=offscreen \
    dbus-run-session -- timeout "$run_seconds" "$launcher" >"$home.log" 2>&1 || status=$?
  [ "$status" -eq 124 ] || { cat "$home.log"; fail "$launcher ended early (status $status)"; }
  [ -s "$home/data/tavrilo/demo/demo.sqlite" ] ||
    { cat "$home.log"; fail "$launcher did not open the demo service"; }
  # Once connected, the link plugin made the program the desktop's handler
  # of pellory: links, through krrundll beside it.
  local handler="$home/data/applications/kr-scheme-pellory.desktop"
  [ -f "$handler" ] || { cat "$home.log"; fail "$launcher did not register pellory: links"; }
  desktop-file-validate "$handler"
  grep -qx "Exec=$(dirname "$program")/krrundll $(dirname "$program")/callhook.krp,OrvantaCall %u" \
    "$handler" || { cat "$handler"; fail "the pellory: handler does not run krrundll beside $program"; }
  echo "started $launcher: ok"
}

check_runpath "$BUILD_DIR/bin"
dpkg -x "$deb" "$scratch/deb"
check_tree "$scratch/deb/usr"
check_start "$(menu_command "$scratch/deb/usr")" deb

cmake --install "$BUILD_DIR" --prefix "$scratch/install" >/dev/null
check_tree "$scratch/install"

if [ "${TAVRILO_INSTALL_DEB:-}" = 1 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$deb"
  check_start "$(menu_command /usr)" system
  DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq tavrilo
fi
echo "package checks passed: $(basename "$deb")"

#!/usr/bin/env bash
# Builds Tavrilo and grabs the main window (idle, with the address book beside
# it, calling, in a conference, and in the Dark and Light skins) on the
# engine's demo service, offscreen, into docs/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
export BUILD_DIR="${BUILD_DIR:-$root/build}"
"$root/scripts/build.sh"
# A desktop's screen, wide enough for the address book beside the window.
QT_QPA_PLATFORM="offscreen:configfile=$root/client/tools/ShotScreen.json" \
  "$BUILD_DIR/bin/krshots" "$root/docs"

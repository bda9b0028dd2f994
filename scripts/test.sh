#!/usr/bin/env bash
# Sets up, builds and runs every test: offscreen, on a private session bus.
#   scripts/test.sh              the normal build (build/)
#   scripts/test.sh --sanitize   with AddressSanitizer and UBSan (build-sanitize/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"

options=()
if [ "${1:-}" = "--sanitize" ]; then
  export BUILD_DIR="${BUILD_DIR:-$root/build-sanitize}"
  export BUILD_TYPE=Debug
  options+=(-DTAVRILO_SANITIZE=ON)
fi
export BUILD_DIR="${BUILD_DIR:-$root/build}"
"$root/scripts/build.sh" "${options[@]}"

# A throwaway PostgreSQL cluster for the store's tests: its socket in a
# folder of its own, no TCP, stopped and removed however the tests end.
# PostgreSQL refuses to run as root, so root runs it as the postgres user.
pg_bin="/usr/lib/postgresql/15/bin"
pg_dir="$(mktemp -d)"
as_owner=()
if [ "$(id -u)" -eq 0 ]; then
  chown postgres: "$pg_dir"
  as_owner=(runuser -u postgres --)
fi
stop_postgres() {
  "${as_owner[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$pg_dir"
}
trap stop_postgres EXIT
trap 'exit 1' INT TERM
pg_port=54329
"${as_owner[@]}" "$pg_bin/initdb" -D "$pg_dir/data" -U tavrilo -A trust -E UTF8 --no-sync >/dev/null
"${as_owner[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w \
  -o "-k $pg_dir -p $pg_port -c listen_addresses= -c fsync=off" start >/dev/null
export TAVRILO_TEST_POSTGRES="host=$pg_dir port=$pg_port dbname=postgres user=tavrilo"

export QT_QPA_PLATFORM=offscreen
cd "$BUILD_DIR"
dbus-run-session -- ctest --output-on-failure --parallel "$(nproc)" --timeout 300

#!/usr/bin/env bash
# Sets up, builds optimised (build-bench/) and runs every benchmark; arguments
# go to each benchmark (for example --benchmark_filter=ReadUserList).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
export BUILD_DIR="${BUILD_DIR:-$root/build-bench}" BUILD_TYPE=Release
"$root/scripts/build.sh" -DTAVRILO_BENCH=ON
for bench in "$BUILD_DIR"/bin/bench_*; do
  name="$(basename "$bench")"
  echo "== $name"
  # The programs run by hand take their own options (README.md): the load
  # generator runs for minutes and is skipped, the call and the relay run short.
  case "$name" in
    bench_server_load) echo "skipped: run by hand" ;;
    bench_call) QT_QPA_PLATFORM=offscreen "$bench" --kbps 60 --seconds 3 ;;
    bench_relay) "$bench" --calls 5 --seconds 3 ;;
    *) QT_QPA_PLATFORM=offscreen "$bench" "$@" ;;
  esac
done

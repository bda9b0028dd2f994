#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and UBSan (build-fuzz/)
# and runs each for SECONDS (default 30) on a copy of its corpus in
# fuzz/corpus/; the kept corpus never grows. Fails when a target finds a crash,
# a leak or a broken property, naming the target and its reproducer.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     e.g. scripts/fuzz.sh 600 fuzz_krcore
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-30}"
shift $(($# > 0 ? 1 : 0))

"$root/scripts/setup.sh" clang libclang-rt-14-dev

build="${BUILD_DIR:-$root/build-fuzz}"
CC=clang CXX=clang++ BUILD_DIR="$build" BUILD_TARGET=fuzzers "$root/scripts/build.sh" \
  -DTAVRILO_FUZZ=ON

targets=("$@")
if ((${#targets[@]} == 0)); then
  for corpus in "$root"/fuzz/corpus/*/; do
    targets+=("fuzz_$(basename "$corpus")")
  done
fi

# The targets write files (settings, temporary folders) and sync them: keep
# that in memory when the machine allows.
scratch="$(mktemp -d "$( [ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/tavrilo-fuzz.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

failed=()
for target in "${targets[@]}"; do
  name="${target#fuzz_}"
  corpus="$scratch/corpus-$name"
  cp -r "$root/fuzz/corpus/$name" "$corpus"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
           -artifact_prefix="$artifacts/$name-")
  if [ -f "$root/fuzz/$name.dict" ]; then options+=(-dict="$root/fuzz/$name.dict"); fi
  # Each input of the engine component's target sets the environment afresh,
  # which glibc never frees: a leak check after every input would take nine
  # tenths of the time. LeakSanitizer still checks the whole run at its end.
  if [ "$name" = krcore ]; then options+=(-detect_leaks=0); fi
  log="$artifacts/$name.log"
  echo "fuzzing $target for ${seconds}s"
  if TMPDIR="$scratch" QT_QPA_PLATFORM=offscreen \
     "$build/bin/$target" "${options[@]}" "$corpus" >"$log" 2>&1; then
    grep -E '^#[0-9]+[[:space:]]+DONE' "$log" || true
  else
    failed+=("$target")
    echo "FAILED: $target (log: $log)"
    grep -E 'property failed|ERROR:|SUMMARY:' "$log" | head -n 5 || true
    grep -E "Test unit written to" "$log" | sed 's/.*written to /reproducer: /' || true
  fi
done

if ((${#failed[@]})); then
  echo "fuzzing failed: ${failed[*]}"
  exit 1
fi
echo "fuzzing passed: ${targets[*]}"

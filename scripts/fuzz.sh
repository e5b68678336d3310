#!/usr/bin/env bash
# Builds the libFuzzer harnesses of the model's readers with clang (ASan + UBSan), replays the
# seed corpus made by the fixture builders, then fuzzes each harness for SECONDS seconds.
# Fails on any crash, sanitizer report or time-out. Usage: scripts/fuzz.sh [SECONDS]  (default 30)
# The build goes to $BUILD_DIR (default: build-fuzz in the repository).
set -euo pipefail
seconds=${1:-30}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-fuzz}
targets=(load_file load_image report_text key_text)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORA_FUZZ=ON -DKORA_GUI=OFF -DKORA_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target fuzz_seeds "${targets[@]/#/fuzz_}"

seeds=$build/fuzz-seeds
rm -rf "$seeds"
"$build/fuzz/fuzz_seeds" "$seeds"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Runs a harness with its output in a log; on failure shows the end of the log and stops.
run() {
  local t=$1 log=$2
  shift 2
  local rc=0
  "$@" >"$log" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ] || [ -n "$(ls -A "$build/fuzz-artifacts/$t")" ]; then
    tail -n 60 "$log" >&2
    echo "fuzz: $t failed (exit $rc); inputs that failed are in $build/fuzz-artifacts/$t" >&2
    exit 1
  fi
}
for t in "${targets[@]}"; do
  exe=$build/fuzz/fuzz_$t
  corpus=$build/fuzz-corpus/$t
  mkdir -p "$corpus" "$build/fuzz-artifacts/$t"
  echo "== $t: replaying $(ls "$seeds/$t" | wc -l) seeds, then fuzzing for ${seconds}s"
  run "$t" "$build/fuzz-$t-replay.log" "$exe" -runs=0 -artifact_prefix="$build/fuzz-artifacts/$t/" "$seeds/$t"
  run "$t" "$build/fuzz-$t.log" "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
    -artifact_prefix="$build/fuzz-artifacts/$t/" "$corpus" "$seeds/$t"
  grep -E '^#[0-9]+ +DONE' "$build/fuzz-$t.log" || tail -n 1 "$build/fuzz-$t.log"
done
echo "fuzz: all ${#targets[@]} harnesses ran ${seconds}s each without a finding"

#!/usr/bin/env bash
# Fuzzes every export that reads a drive's answer for a bounded time, in a
# clang build with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
# Fails on any finding; the input that broke the library is left in
# <build>/fuzz-run/findings/ (add it to fuzz/regressions/ with the fix).
#
#   fuzz/run_fuzz.sh [seconds]        default 60; build folder build-fuzz
#                                     (KELMORA_FUZZ_BUILD overrides it;
#                                     KELMORA_FUZZ_CC/CXX the compilers)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${KELMORA_FUZZ_BUILD:-build-fuzz}
jobs=$(nproc)

CC=${KELMORA_FUZZ_CC:-clang} CXX=${KELMORA_FUZZ_CXX:-clang++} cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELMORA_FUZZ=ON -DKELMORA_SANITIZE=ON -DKELMORA_BENCHMARKS=OFF -DBUILD_TESTING=OFF
cmake --build "$build" -j"$jobs" --target drive_answers_fuzzer

run="$build/fuzz-run"
rm -rf "$run/findings"
mkdir -p "$run/corpus" "$run/findings"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"

# New inputs go to the first folder; the seeds and regressions are read only.
# The library's own console lines (sense prefixes) go to standard output,
# which is dropped; libFuzzer reports on standard error.
status=0
"$build/fuzz/drive_answers_fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -artifact_prefix="$run/findings/" -print_final_stats=1 \
  "$run/corpus" fuzz/corpus fuzz/regressions >/dev/null || status=$?

if [ "$status" -ne 0 ] || [ -n "$(ls -A "$run/findings")" ]; then
  echo "fuzzing found a fault; inputs in $run/findings:" >&2
  ls -l "$run/findings" >&2
  exit 1
fi
echo "fuzzing: no finding in $seconds s"

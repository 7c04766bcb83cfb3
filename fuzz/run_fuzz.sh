#!/usr/bin/env bash
# Fuzzes every export that reads a drive's answer, then the transcript
# parser, each for a bounded time, in a clang build with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer. Fails on any finding; the
# input that broke the code is left in <build>/fuzz-run/findings/ (add it to
# fuzz/regressions/, or a transcript to fuzz/transcript_corpus/, with the fix).
#
#   fuzz/run_fuzz.sh [seconds [transcript seconds]]
#                                     default 60 and 15; build folder build-fuzz
#                                     (KELMORA_FUZZ_BUILD overrides it;
#                                     KELMORA_FUZZ_CC/CXX the compilers)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
transcript_seconds=${2:-15}
build=${KELMORA_FUZZ_BUILD:-build-fuzz}
jobs=$(nproc)

CC=${KELMORA_FUZZ_CC:-clang} CXX=${KELMORA_FUZZ_CXX:-clang++} cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELMORA_FUZZ=ON -DKELMORA_SANITIZE=ON -DKELMORA_BENCHMARKS=OFF -DBUILD_TESTING=OFF
cmake --build "$build" -j"$jobs" --target drive_answers_fuzzer transcript_parser_fuzzer

run="$build/fuzz-run"
rm -rf "$run/findings"
mkdir -p "$run/corpus" "$run/transcripts" "$run/findings"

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
if [ "$status" -eq 0 ]; then
  "$build/fuzz/transcript_parser_fuzzer" -max_total_time="$transcript_seconds" -max_len=16384 -timeout=10 \
    -artifact_prefix="$run/findings/" -print_final_stats=1 \
    "$run/transcripts" fuzz/transcript_corpus >/dev/null || status=$?
fi

if [ "$status" -ne 0 ] || [ -n "$(ls -A "$run/findings")" ]; then
  echo "fuzzing found a fault; inputs in $run/findings:" >&2
  ls -l "$run/findings" >&2
  exit 1
fi
echo "fuzzing: no finding in $seconds s of drive answers and $transcript_seconds s of transcripts"

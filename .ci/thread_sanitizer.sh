#!/usr/bin/env bash
# The tests that drive the library from several threads (two drives in
# parallel, asynchronous completion, the bounded wait for a layer that never
# completes, completes late or breaks its promise to complete within the
# call, the recording layer following a request the real layer completes
# later, the tool checking a rack of drives at once) under ThreadSanitizer;
# only their targets are built.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMORA_THREAD_SANITIZE=ON -DKELMORA_BENCHMARKS=OFF
cmake --build build-tsan -j"$jobs" --target executor_test bounded_wait_test drive_transcript_test \
  kelmora_tool kelmora_demo kelmora_demo_layer

# Each test in a process of its own, as in the other stages.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
ctest --test-dir build-tsan --output-on-failure -j"$jobs" -R '^(Executor|BoundedWait|LateCompletion|BrokenPromise|ReplayDrive)\.|^Completions/RecordingLayer\.|^tool\.check_run$'

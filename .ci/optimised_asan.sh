#!/usr/bin/env bash
# The exported destructor's clears at the optimisation the library ships
# with, under AddressSanitizer: stores to an ending object are what an
# optimiser removes, so a debug build cannot show them missing.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
cmake -S . -B build-asan-opt -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMORA_SANITIZE=ON -DKELMORA_BENCHMARKS=OFF
cmake --build build-asan-opt -j"$jobs" --target mmc_disc_identification_test
ctest --test-dir build-asan-opt --output-on-failure -R '^DiscIdentification\.'

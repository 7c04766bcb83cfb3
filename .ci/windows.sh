#!/usr/bin/env bash
# The Windows builds: kelmora.dll, the simulated ASPI layers as DLLs, the tests
# and the tool, cross-built with mingw-w64 for 32-bit and 64-bit Windows, and
# every test run under wine against the project's own simulated layers.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

source .ci/wine_prefix.sh "$(mktemp -d /tmp/kelmora-wine.XXXXXX)"

for arch in i686 x86_64; do
  build=build-windows-$arch
  echo "== Windows $arch: build"
  # Optimised as the default build, without its debug information (a fifth
  # less time on two cores).
  cmake -S . -B $build -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-$arch-w64-mingw32.cmake -DKELMORA_REQUIRE_ALL=ON \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-O2 -DCMAKE_CXX_FLAGS_RELEASE=-O2
  cmake --build $build -j"$jobs"
  echo "== Windows $arch: tests under wine"
  # Now and then wine's own process dies by a signal after a test program has
  # ended (under load, whatever the test): a failed test runs once more.
  ctest --test-dir $build --output-on-failure -j"$jobs" --repeat until-pass:2 2>&1 | tee $build/ctest.log
  # A rerun must not pass unseen: a first run that failed is wine's end of a
  # program that passed, or a test listed with its reason, or the stage fails.
  bash .ci/wine_first_failures.sh $build/ctest.log .ci/wine_reruns.txt
  # A wine without its 32-bit part runs a 32-bit program as one that prints
  # nothing and exits 0: the test programs must have spoken.
  if ! grep -qE '^100% tests passed, 0 tests failed out of [1-9][0-9]*$' $build/ctest.log; then
    echo "Windows $arch: no test summary from ctest"; exit 1
  fi
  # One test program run whole (its tests all use the same layer variant).
  runner_output=$(wine $build/mmc_disc_identification_test.exe 2>&1 || true)
  if ! grep -qE '^\[  PASSED  \] [1-9][0-9]* tests?\.' <<<"$runner_output"; then
    echo "Windows $arch: the test runner gave no summary under wine:"; echo "$runner_output"; exit 1
  fi
done

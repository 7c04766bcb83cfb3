#!/usr/bin/env bash
# Every test of the build is named by what it tests, in words a shell and a
# report take as they are: no spaces, no printed parameter values.
#   test_names.sh CTEST BUILD
set -euo pipefail
ctest=$1 build=$2
names=$("$ctest" --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p')
[ -n "$names" ] || { echo "ctest -N listed no tests in $build"; exit 1; }
unreadable=$(grep -v -E '^[A-Za-z0-9_./-]+$' <<<"$names" || true)
if [ -n "$unreadable" ]; then
    echo "$(wc -l <<<"$unreadable") test names hold more than words:"
    cut -c1-160 <<<"$unreadable"
    exit 1
fi
echo "$(wc -l <<<"$names") test names, each plain words"

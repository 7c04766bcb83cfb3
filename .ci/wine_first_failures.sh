#!/usr/bin/env bash
# Judges the first runs that failed in a ctest log of `--repeat until-pass:2
# --output-on-failure` under wine: a run that printed the summary of its
# passed tests and then died by a signal (wine ended the process), one
# that wine could not start at all (no line of the program's own, wine's
# "ShellExecuteEx failed"), and one whose only failure is that wine could not
# start the program it runs (the tool tests' "CreateProcess failed for"), are
# counted;
# a test named in the list file (NAME: reason) is allowed with its reason;
# any other first failure, or a line of the list without a reason, fails.
#   .ci/wine_first_failures.sh CTEST_LOG LIST_FILE
set -euo pipefail
log=$1
list=$2

fail=0
while IFS= read -r line; do
  case $line in '' | '#'*) continue ;; esac
  if ! grep -qE '^[^:]+: *[^ ]' <<<"$line"; then
    echo "!! $list: a line without its reason: $line"
    fail=1
  fi
done <"$list"

# One line per failed first run: NAME<TAB>KIND<TAB>passed|unstarted|child|failed,
# where passed means its output ends with gtest's summary of passed tests and
# no failure, unstarted that wine said it could not start the program, which
# printed nothing of its own, and child that each failed test of it failed
# only because the program it starts could not be started.
runs=$(awk '
  function flush() {
    if (name != "") printf "%s\t%s\t%s\n", name, kind, (summary && !failed) ? "passed" : (unstarted && !started) ? "unstarted" : (failures > 0 && failures == unstarted_children) ? "child" : "failed"
    name = ""
  }
  /Test +#[0-9]+: .*[*][*][*](Failed|Exception|Timeout)/ {
    flush()
    name = $0; sub(/.*Test +#[0-9]+: /, "", name); sub(/ .*/, "", name)
    kind = $0; sub(/.*[*][*][*]/, "", kind); sub(/[ :].*/, "", kind)
    summary = 0; failed = 0; started = 0; unstarted = 0; failures = 0; unstarted_children = 0
    next
  }
  name != "" && (/^ *Start +[0-9]+: / || /^ *[0-9]+\/[0-9]+ Test +#/) { flush() }
  name != "" && /^\[  PASSED  \] [0-9]+ tests?\./ { summary = 1 }
  name != "" && /^\[  FAILED  \]/ { failed = 1 }
  name != "" && (/^Running main\(\)/ || /^\[==========\]/) { started = 1 }
  name != "" && /ShellExecuteEx failed/ { unstarted = 1 }
  name != "" && /^\[  FAILED  \] .*[(][0-9]+ ms[)]$/ { failures++ }
  name != "" && /CreateProcess failed for / { unstarted_children++ }
  END { flush() }
' "$log")

ended_by_wine=0
while IFS=$'\t' read -r name kind outcome; do
  [ -n "$name" ] || continue
  if [ "$kind" = Exception ] && [ "$outcome" = passed ]; then
    echo "-- $name: its tests passed, then wine ended the process by a signal; run again"
    ended_by_wine=$((ended_by_wine + 1))
  elif [ "$outcome" = unstarted ]; then
    echo "-- $name: wine could not start the program (ShellExecuteEx failed); run again"
    ended_by_wine=$((ended_by_wine + 1))
  elif [ "$outcome" = child ]; then
    echo "-- $name: wine could not start the program the test runs (CreateProcess failed); run again"
    ended_by_wine=$((ended_by_wine + 1))
  elif reason=$(awk -v name="$name" '/^#/ {next} {n = $0; sub(/:.*/, "", n)} n == name {sub(/^[^:]*: */, ""); print; found = 1} END {exit !found}' "$list"); then
    echo "-- $name failed its first run and is allowed a rerun: $reason"
  else
    echo "!! $name failed its first run ($kind) and is not in $list"
    fail=1
  fi
done <<<"$runs"
echo "first runs under wine: $(grep -c . <<<"$runs" || true) failed, $ended_by_wine of them wine's own (a passed program ended, or one not started)"
exit $fail

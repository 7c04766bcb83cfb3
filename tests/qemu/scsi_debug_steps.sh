#!/bin/sh
# The guest's steps against the kernel's scsi_debug module, run by
# guest_init.sh as root (GUEST_SCRIPT=tests/qemu/scsi_debug_steps.sh). Each
# step loads scsi_debug from the guest kernel's modules as CD/DVD devices
# that answer INQUIRY with the vendor KDEBUG and a product word of the step,
# injects its faults, runs its suite of kelmora_scsi_debug_test and the tool,
# and unloads the module again. The host's verdict is the end line.
#   scsi_debug_steps.sh BUILD_DIR [STEP,STEP...|all]
build=$1
tests=$build/tests/qemu/kelmora_scsi_debug_test
bench=$build/tests/qemu/kelmora_guest_bench
kelmora=$build/kelmora
driver=/sys/bus/pseudo/drivers/scsi_debug
failed=0
# The layer is found by the loader, so that release_kelmora unloads it.
export LD_LIBRARY_PATH=$build

expect_in() {  # file text
  grep -qF -- "$2" "$1" || { echo "missing in $1: $2"; sed 's/^/  | /' "$1"; return 1; }
}

# The devices whose INQUIRY product is this word.
devices_of() { grep -l "^$1 *\$" /sys/class/scsi_device/*/device/model 2>/dev/null | wc -l; }

# Loads scsi_debug as COUNT CD/DVD devices of this product, with the
# parameters given, and waits until the kernel has attached all of them.
load() {  # product count [parameter=value ...]
  product=$1 count=$2
  shift 2
  modprobe scsi_debug ptype=5 removable=1 sector_size=2048 dev_size_mb=16 delay=0 \
    inq_vendor=KDEBUG inq_product="$product" "$@" || { echo "scsi_debug did not load"; return 1; }
  waited=0
  while [ "$(devices_of "$product")" -lt "$count" ]; do
    [ "$waited" -ge 300 ] && { echo "scsi_debug attached $(devices_of "$product") of $count devices"; return 1; }
    sleep 0.1
    waited=$((waited + 1))
  done
}

unload() { modprobe -r scsi_debug; }

# The tool's index of the drive of this product.
drive_index() {
  "$kelmora" --json list | python3 -c '
import json, sys
for d in json.load(sys.stdin)["drives"]:
    if d["vendor"] == "KDEBUG" and d["product"] == sys.argv[1]:
        print(d["index"])' "$1"
}

milliseconds() { echo $(($(date +%s%N) / 1000000)); }

# The block node of the first device whose INQUIRY product is this word.
node_of() {
  for model in /sys/class/scsi_device/*/device/model; do
    if grep -q "^$1 *\$" "$model"; then echo "/dev/$(ls "${model%/model}/block")"; return; fi
  done
}

# 1. A command that never finishes: the library's read, then the tool. Over
# /dev/sgN the kernel sends the drive nothing of its own, so every_nth=2
# counts the tool's commands only: start-up's INQUIRY passes and the next
# command, TEST UNIT READY, is the one the drive ignores. The start-up time-out
# is the library's, 20 s.
never_finishes() {
  load TIMEOUT-CD 1 || return 1
  "$tests" --gtest_filter='NeverFinishes.*' || return 1
  index=$(drive_index TIMEOUT-CD)
  [ -n "$index" ] || { echo "the tool does not list TIMEOUT-CD"; return 1; }
  echo 4 > $driver/opts && echo 2 > $driver/every_nth
  begin=$(milliseconds)
  KELMORA_SGIO_NODE=sg "$kelmora" tur -d "$index" > /tmp/tur.txt 2> /tmp/tur.err
  status=$?
  echo "kelmora tur: exit $status after $(($(milliseconds) - begin)) ms"
  cat /tmp/tur.err
  [ "$status" -eq 3 ] || { echo "tur exited with $status, not 3"; return 1; }
  expect_in /tmp/tur.err "KDEBUG TIMEOUT-CD" &&
    expect_in /tmp/tur.err "is not ready: command time-out in the host adapter (host adapter status 0x0B)" || return 1
  # info: the same TEST UNIT READY is ignored; the drive answers everything
  # after it. The report is printed, and the run fails as the drive's.
  echo 0 > $driver/every_nth && echo 2 > $driver/every_nth
  (sleep 5; echo 0 > $driver/every_nth) &
  begin=$(milliseconds)
  KELMORA_SGIO_NODE=sg "$kelmora" info -d "$index" > /tmp/info.txt 2> /tmp/info.err
  status=$?
  wait
  echo 0 > $driver/opts
  echo "kelmora info: exit $status after $(($(milliseconds) - begin)) ms"
  cat /tmp/info.txt /tmp/info.err
  [ "$status" -eq 3 ] || { echo "info exited with $status, not 3"; return 1; }
  expect_in /tmp/info.err "did not answer" &&
    expect_in /tmp/info.txt "Product:                  TIMEOUT-CD" &&
    expect_in /tmp/info.txt "Unit:                     not ready: command time-out in the host adapter (host adapter status 0x0B)"
}

# 2. Medium errors over blocks 1000 to 1015.
medium_errors() {
  load MEDIUM-ERR-CD 1 medium_error_start=1000 medium_error_count=16 || return 1
  "$tests" --gtest_filter='MediumErrors.*'
}

# 3. Short transfer, recovered error, busy host. (This kernel's scsi_debug
# takes the transport error option but injects nothing.)
fault_classes() {
  load FAULTS-CD 1 || return 1
  "$tests" --gtest_filter='FaultClasses.*'
}

# 4. The device is deleted while a thread reads, then its host rescanned.
vanishing() {
  load VANISH-CD 1 || return 1
  "$tests" --gtest_filter='Vanishing.*'
}

# 5. A drive that becomes ready 4 s after it appears, for the library and
# then the tool.
becoming_ready() {
  load SLOW-READY-CD 1 tur_ms_to_ready=4000 || return 1
  "$tests" --gtest_filter='BecomingReady.*' || return 1
  unload && load SLOW-READY-CD 1 tur_ms_to_ready=4000 || return 1
  index=$(drive_index SLOW-READY-CD)
  "$kelmora" tur -d "$index" > /tmp/tur.txt 2> /tmp/tur.err
  status=$?
  cat /tmp/tur.txt /tmp/tur.err
  [ "$status" -eq 3 ] || { echo "tur of a drive becoming ready exited with $status, not 3"; return 1; }
  expect_in /tmp/tur.err "KDEBUG SLOW-READY-CD" && expect_in /tmp/tur.err "becoming ready" || return 1
  sleep 4
  "$kelmora" tur -d "$index" > /tmp/tur.txt || { cat /tmp/tur.txt; return 1; }
  cat /tmp/tur.txt
  expect_in /tmp/tur.txt "yes"
}

# 6. 8 hosts of 16 targets, answering after scsi_debug's default delay of a
# jiffy: start-up timed against sg_scan -i over the same devices. Then at
# once, eight threads; then 17 hosts, more than the library lists.
scale() {
  load SCALE-CD 128 num_tgts=16 add_host=8 delay=1 || return 1
  # Whole processes timed from one python3, which starts each without a
  # shell: a $(date) around each under TCG would add some 30 ms to every
  # figure. 5 rounds, interleaved: sg_scan -i; the tool's list, which also
  # unloads the layer and so closes every node; beside it the tool's own
  # cost, a list of the simulated drives; and its process alone, --help,
  # which loads the C++ runtime and the library and asks no drive: the floor
  # under the list, whatever the drives cost.
  python3 - "$kelmora" > /tmp/scale_ms <<'EOF' || return 1
import subprocess, sys, time
kelmora = sys.argv[1]
runs = {
    "sg_scan": (["sg_scan", "-i"], "/tmp/sg_scan.txt"),
    "list": ([kelmora, "list"], "/tmp/list.txt"),
    "simulated": ([kelmora, "--simulate", "list"], "/dev/null"),
    "help": ([kelmora, "--help"], "/dev/null"),
}
times = {name: [] for name in runs}
for _ in range(5):
    for name, (command, output) in runs.items():
        with open(output, "w") as out:
            begin = time.perf_counter()
            done = subprocess.run(command, stdout=out)
            times[name].append(round((time.perf_counter() - begin) * 1000))
        if done.returncode != 0:
            sys.exit("%s exited with %d" % (" ".join(command), done.returncode))
for name, t in times.items():
    t.sort()
    print(name, t[2], t[0], t[-1])
EOF
  [ "$(grep -c "KDEBUG *SCALE-CD" /tmp/sg_scan.txt)" -eq 128 ] || { echo "sg_scan -i does not see 128 devices"; return 1; }
  [ "$(grep -c "KDEBUG *SCALE-CD" /tmp/list.txt)" -eq 128 ] || { echo "kelmora list does not show 128 devices"; return 1; }
  median_of() { awk -v name="$1" '$1 == name { print $2 }' /tmp/scale_ms; }
  spread_of() { awk -v name="$1" '$1 == name { print $3 " to " $4 }' /tmp/scale_ms; }
  sg_scan_ms=$(median_of sg_scan) list_ms=$(median_of list) simulated_ms=$(median_of simulated) help_ms=$(median_of help)
  SCALE_HOSTS=8 "$tests" --gtest_filter='Scale.StartUpFindsEveryDevice' || return 1
  init_ms=$(awk '{ printf "%d", $1 * 1000 }' /tmp/init_seconds)
  # Printed, not held to: start-up inside the process against sg_scan's
  # whole process are within a few ms of each other, and TCG moves each by
  # more from boot to boot.
  echo "SCALE start-up over 128 scsi_debug and 3 qemu drives: init_kelmora $init_ms ms (median of 3), sg_scan -i $sg_scan_ms ms (median of 5, $(spread_of sg_scan))"
  ratio() { awk -v a="$1" -v b="$sg_scan_ms" 'BEGIN { printf "%.2f", a / b }'; }
  echo "SCALE whole process (medians of 5): kelmora list $list_ms ms ($(spread_of list)), $(ratio "$list_ms") times sg_scan -i; kelmora --simulate list $simulated_ms ms; release_kelmora $(awk '{ printf "%d and %d", $1 * 1000, $2 * 1000 }' /tmp/release_seconds) ms"
  echo "SCALE the tool's process floor: kelmora --help $help_ms ms ($(spread_of help)), $(ratio "$help_ms") times sg_scan -i; list beyond it $((list_ms - help_ms)) ms"
  check_scale || return 1
  echo 0 > $driver/delay
  "$tests" --gtest_filter='Scale.EightThreadsDriveEightDrives' || return 1
  echo 9 > $driver/add_host
  waited=0
  while [ "$(devices_of SCALE-CD)" -lt 272 ] && [ "$waited" -lt 600 ]; do sleep 0.1; waited=$((waited + 1)); done
  SCALE_HOSTS=17 "$tests" --gtest_filter='Scale.StartUpFindsEveryDevice'
}

# Within scale, with every command answered a jiffy late: the whole process
# of kelmora check all (a thread per drive) against kelmora check -d NODE of
# one device, 5 runs of each interleaved, medians. A scsi_debug device has no
# capabilities page, so each of its checks ends at the speeds (exit 3), as
# does qemu's empty drive at the first.
check_scale() {
  one=$(node_of SCALE-CD)
  for run in 1 2 3 4 5; do
    begin=$(milliseconds)
    "$kelmora" --json check all > /tmp/check_all.json 2> /dev/null
    all_status=$?
    middle=$(milliseconds)
    "$kelmora" --json check -d "$one" > /tmp/check_one.json 2> /dev/null
    one_status=$?
    echo "$((middle - begin)) $(($(milliseconds) - middle)) $all_status $one_status"
  done > /tmp/check_ms
  python3 - /tmp/check_all.json /tmp/check_one.json /tmp/check_ms "$one" <<'EOF'
import json, statistics, sys
every, one = (json.load(open(name))["drives"] for name in sys.argv[1:3])
runs = [[int(word) for word in line.split()] for line in open(sys.argv[3])]
scale = [d for d in every if d["drive"]["product"] == "SCALE-CD"]
assert len(scale) == 128 and len(every) == 131, len(every)
assert all(d["ready"] and d["outcome"].startswith("the speeds:") for d in scale), [d["outcome"] for d in scale]
assert [d["drive"]["node"] for d in one] == [sys.argv[4]] and one[0]["outcome"] == scale[0]["outcome"], one
assert all(run[2:] == [3, 3] for run in runs), runs
all_ms, one_ms = (statistics.median(run[i] for run in runs) for i in (0, 1))
print("BENCH check all over 131 drives (128 scsi_debug, delay=1, and 3 qemu): %d ms (%d to %d); check -d %s: %d ms "
      "(%d to %d); ratio %.2f, target 1.5 (whole processes, medians of 5 interleaved)"
      % (all_ms, min(r[0] for r in runs), max(r[0] for r in runs), sys.argv[4], one_ms,
         min(r[1] for r in runs), max(r[1] for r in runs), all_ms / one_ms))
EOF
}

# 7. 10^5 commands and 10^3 start-up/release cycles in one process.
soak() {
  load SOAK-CD 1 || return 1
  "$tests" --gtest_filter='Soak.*'
}

# 8. kelmora check all over qemu's three drives and four scsi_debug devices
# at once, with its JSON document and its JUnit report, both read by parsers.
# qemu's CD and DVD pass; its empty drive is not ready, and a scsi_debug
# device refuses the capabilities page, so the run exits 3.
check_all() {
  [ -x "$kelmora" ] || { echo "no tool at $kelmora"; return 1; }
  load CHECK-CD 4 num_tgts=4 || return 1
  "$kelmora" --json check all --junit /out/check.xml > /out/check.json 2> /tmp/check.err
  status=$?
  cat /tmp/check.err
  [ "$status" -eq 3 ] || { echo "check all exited with $status, not 3"; return 1; }
  python3 - /out/check.json /out/check.xml <<'EOF'
import json, sys
import xml.etree.ElementTree as ET

report = json.load(open(sys.argv[1]))
drives = report["drives"]
assert report["exit_code"] == 3 and not report["interrupted"] and report["profile"]["name"] == "standard", report
where = {(d["drive"]["address"]["adapter"], d["drive"]["address"]["target"]): d for d in drives}
qemu = [where.get(a) for a in [(0, 0), (0, 3), (1, 1)]]
kdebug = [d for d in drives if (d["drive"]["vendor"], d["drive"]["product"]) == ("KDEBUG", "CHECK-CD")]
assert None not in qemu and len(kdebug) == 4 and len(drives) == 7, [d["name"] for d in drives]
assert all(d["drive"]["node"].startswith("/dev/sr") for d in drives), [d["drive"]["node"] for d in drives]
for d in qemu[:2]:
    assert d["ready"] and d["outcome"] == "passed" and d["exit_code"] == 0 and d["read_speed"]["kbps"] > 0, d
assert qemu[0]["disc"] == "CD-ROM" and qemu[1]["disc"] == "DVD-ROM", (qemu[0]["disc"], qemu[1]["disc"])
empty = qemu[2]
assert not empty["ready"] and empty["exit_code"] == 3 and "Medium not present" in empty["outcome"], empty
# scsi_debug has no capabilities page: MODE SENSE of page 0x2A is refused.
for d in kdebug:
    assert d["ready"] and d["exit_code"] == 3 and d["outcome"].startswith("the speeds:"), d
    assert "ASC 0x24" in d["outcome"], d

root = ET.parse(sys.argv[2]).getroot()
assert root.tag == "testsuites", root.tag
suites = root.findall("testsuite")
assert [s.get("name") for s in suites] == [d["name"] for d in drives], [s.get("name") for s in suites]
def count(cases, kind):
    return sum(1 for c in cases if c.find(kind) is not None)
failed = {}
for suite in suites:
    cases = suite.findall("testcase")
    assert [c.get("name") for c in cases] == ["ready", "identified", "speeds"], suite.get("name")
    assert int(suite.get("tests")) == len(cases), suite.attrib
    for kind in ("failure", "error", "skipped"):
        assert int(suite.get(kind + "s" if kind != "skipped" else kind)) == count(cases, kind), (kind, suite.attrib)
    assert suite.find("properties/property[@name='profile']").get("value") == "standard"
    failed[suite.get("name")] = [(c.get("name"), c.find("failure").text) for c in cases if c.find("failure") is not None]
for key in ("tests", "failures", "errors", "skipped"):
    assert int(root.get(key)) == sum(int(s.get(key)) for s in suites), (key, root.attrib)
assert failed[qemu[0]["name"]] == [] and failed[qemu[1]["name"]] == [], failed
assert [name for name, _ in failed[empty["name"]]] == ["ready"] and "ASC 0x3A" in failed[empty["name"]][0][1], failed
for d in kdebug:
    assert [name for name, _ in failed[d["name"]]] == ["speeds"], failed[d["name"]]
print("CHECK all: %d drives at once, %s; JUnit %s tests, %s failures, counts match"
      % (len(drives), ", ".join("%s %s" % (d["name"], d["outcome"] if d["exit_code"] else "passed") for d in qemu),
         root.get("tests"), root.get("failures")))
EOF
}

# 9. The Python binding's cost per call on a scsi_debug device against the
# same calls from C in this boot: TEST UNIT READY and READ(10) of 16 blocks,
# five runs of the C benchmark, then the binding's five rounds. The same runs
# time READ(10) of 16, 64 and 128 blocks through the library against a bare
# SG_IO loop and sg_pt.
python_binding() {
  load BINDING-CD 1 || return 1
  device=$(grep -l "^BINDING-CD *\$" /sys/class/scsi_device/*/device/model)
  device=${device#/sys/class/scsi_device/}
  device=${device%%/*}
  # The new device's unit attention, taken before the benchmark's first call.
  sg_turs -n 2 "$(node_of BINDING-CD)" > /dev/null 2>&1
  for round in 1 2 3 4 5; do
    KELMORA_BENCH_DEVICE=$device "$bench" --benchmark_filter='BM_TestUnitReady|BM_Read10_' \
      --benchmark_format=json --benchmark_out="/out/sd-bench-$round.json" --benchmark_out_format=json \
      > /dev/null || return 1
  done
  python3 "$(dirname "$0")/read_figures.py" "BENCH scsi_debug" "KDEBUG BINDING-CD" /out/sd-bench-[1-5].json ||
    return 1
  PYTHONPATH=$build/python PYTHONDONTWRITEBYTECODE=1 KELMORA_LIBRARY=$build/libkelmora.so.5 \
    pytest-3 -q -s --color=no -p no:cacheprovider "$(dirname "$0")/../../python/tests/qemu_scsi_debug.py"
}

step() {
  echo "== step $1"
  begin=$(milliseconds)
  if "$1"; then verdict=PASS; else verdict=FAIL; failed=$((failed + 1)); fi
  lsmod | grep -q '^scsi_debug ' && unload
  echo "STEP $verdict $1 ($(($(milliseconds) - begin)) ms)"
}

steps="never_finishes medium_errors fault_classes vanishing becoming_ready scale soak check_all python_binding"
[ "${2:-all}" = all ] || steps=$(echo "$2" | tr , ' ')
stage_begin=$(milliseconds)
for s in $steps; do step "$s"; done
echo "scsi_debug stage: $(($(milliseconds) - stage_begin)) ms"
echo "KELMORA GUEST END: $failed failed"

#!/bin/sh
# The guest's steps, run by guest_init.sh as root: each is a shell function
# that succeeds or fails, run in the order of the list at the end. A step
# may leave files in /out, which the host finds in BUILD/qemu/out. The host's
# verdict is the end line.
#   guest_steps.sh BUILD_DIR [STEP,STEP...|all]
build=$1
tests=$build/tests/qemu/kelmora_guest_test
bench=$build/tests/qemu/kelmora_guest_bench
kelmora=$build/kelmora
failed=0

# The block node of the device at H:C:T:L, e.g. /dev/sr0.
node() { echo "/dev/$(ls "/sys/class/scsi_device/$1/device/block")"; }

as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

expect_in() {  # file text
  grep -qF -- "$2" "$1" || { echo "missing in $1: $2"; sed 's/^/  | /' "$1"; return 1; }
}

library_and_layer() {
  "$tests" --gtest_filter='Layer.*:Drives.*'
}

# The same through /dev/sgN, the node KELMORA_SGIO_NODE=sg asks for.
library_over_sg() {
  KELMORA_SGIO_NODE=sg "$tests" --gtest_filter='Layer.*:Drives.*'
}

tool() {
  "$kelmora" list > /tmp/list.txt || return 1
  expect_in /tmp/list.txt "0:0:0" && expect_in /tmp/list.txt "0:3:0" && expect_in /tmp/list.txt "1:1:0" &&
    expect_in /tmp/list.txt "QEMU" || return 1
  "$kelmora" info -d 0 > /tmp/info0.txt || return 1
  cp /tmp/info0.txt /out/info-cd.txt
  expect_in /tmp/info0.txt "QEMU CD-ROM" && expect_in /tmp/info0.txt "2.5+" &&
    expect_in /tmp/info0.txt "CD-ROM (profile 0x0008; disc type 16)" || return 1
  # qemu's drive reads only: its capabilities page names nothing it writes.
  expect_in /tmp/info0.txt "Writes:                   nothing: the drive cannot write" &&
    expect_in /tmp/info0.txt "Disc status:              complete, 1 session, not erasable" || return 1
  "$kelmora" info -d 1 > /tmp/info1.txt || return 1
  expect_in /tmp/info1.txt "DVD-ROM (profile 0x0010; disc type 6)" && expect_in /tmp/info1.txt "524288 blocks" || return 1
  "$kelmora" --json info > /tmp/info.json || return 1
  python3 - /tmp/info.json <<'EOF' || return 1
import json, sys
drives = json.load(open(sys.argv[1]))
drives = drives.get("drives", drives) if isinstance(drives, dict) else drives
assert len(drives) == 3, drives
for d in drives:
    assert d["vendor"].strip() == "QEMU" and d["revision"] == "2.5+", d
print("info --json: three QEMU drives")
EOF
  "$kelmora" tur -d 0 > /tmp/tur0.txt || return 1
  expect_in /tmp/tur0.txt "yes" || return 1
  # The same drive by its node, which list shows beside its address.
  cd_node=$(node 0:0:0:0)
  expect_in /tmp/list.txt "0:0:0     $cd_node" || return 1
  "$kelmora" tur -d "$cd_node" > /tmp/tur-node.txt || return 1
  expect_in /tmp/tur-node.txt "QEMU CD-ROM" && expect_in /tmp/tur-node.txt "yes" || return 1
  # READ(10) through the layer gives the bytes the block layer reads.
  "$kelmora" read -d "$cd_node" --lba 0 --blocks 200 -o /tmp/read.bin > /tmp/read.txt || { cat /tmp/read.txt; return 1; }
  dd if="$cd_node" of=/tmp/dd.bin bs=2048 count=200 status=none || return 1
  cmp /tmp/read.bin /tmp/dd.bin || { echo "kelmora read gave other bytes than the block device"; return 1; }
  cat /tmp/read.txt
  "$kelmora" tur -d 2 > /tmp/tur2.txt 2> /tmp/tur2.err
  [ $? -eq 3 ] || { echo "tur of the empty drive did not exit with 3"; return 1; }
  expect_in /tmp/tur2.err "Medium not present"
}

# The tool's conversation with the emulated drives, recorded through the SG_IO
# layer; the host replays /out/info.jsonl and must print /out/info-recorded.txt
# again. Recording changes nothing but the masked serial number.
transcript() {
  "$kelmora" --record /out/info.jsonl info > /out/info-recorded.txt || return 1
  "$kelmora" info > /tmp/info-plain.txt || return 1
  expect_in /out/info-recorded.txt "QEMU CD-ROM" && expect_in /out/info.jsonl '"layer":"libwnaspi32.so"' || return 1
  grep -v "Serial number:" /out/info-recorded.txt > /tmp/info-recorded.cmp
  grep -v "Serial number:" /tmp/info-plain.txt > /tmp/info-plain.cmp
  cmp /tmp/info-recorded.cmp /tmp/info-plain.cmp || { diff /tmp/info-recorded.cmp /tmp/info-plain.cmp; return 1; }
  wc -c /out/info.jsonl
}

# sg3-utils reads the same drive; its answers must match the tool's.
peer() {
  cd_node=$(node 0:0:0:0)
  sg_inq "$cd_node" > /tmp/sg_inq.txt && sg_readcap "$cd_node" > /tmp/sg_readcap.txt || return 1
  cat /tmp/sg_inq.txt /tmp/sg_readcap.txt
  "$kelmora" info -d 0 > /tmp/info0.txt || return 1
  vendor=$(sed -n 's/^ *Vendor identification: *\(.*[^ ]\) *$/\1/p' /tmp/sg_inq.txt)
  product=$(sed -n 's/^ *Product identification: *\(.*[^ ]\) *$/\1/p' /tmp/sg_inq.txt)
  revision=$(sed -n 's/^ *Product revision level: *\(.*[^ ]\) *$/\1/p' /tmp/sg_inq.txt)
  blocks=$(sed -n 's/.*Number of logical blocks=\([0-9]*\).*/\1/p' /tmp/sg_readcap.txt)
  [ -n "$vendor" ] && [ -n "$product" ] && [ -n "$revision" ] && [ -n "$blocks" ] || return 1
  expect_in /tmp/info0.txt "$vendor" && expect_in /tmp/info0.txt "$product" &&
    expect_in /tmp/info0.txt "$revision" && expect_in /tmp/info0.txt "Capacity:                 $blocks blocks"
}

# Every CD node is 0600 root as devtmpfs made it: nobody can open one.
no_permission() {
  for n in /dev/sr*; do chmod 0600 "$n"; done
  as_nobody "$tests" --gtest_filter='Unprivileged.NodeWithoutPermission' || return 1
  as_nobody "$kelmora" list > /tmp/list.txt 2> /tmp/list.err
  status=$?
  cat /tmp/list.txt /tmp/list.err
  [ "$status" -eq 2 ] || { echo "list exited with $status, not 2"; return 1; }
  expect_in /tmp/list.err "cannot open /dev/sr" && expect_in /tmp/list.err "Permission denied"
}

# The CD's node opened to everyone: standard commands pass, vendor commands
# need CAP_SYS_RAWIO.
no_raw_io() {
  cd_node=$(node 0:0:0:0)
  chmod 0666 "$cd_node"
  as_nobody "$tests" --gtest_filter='Unprivileged.VendorCommandNeedsRawIo' || return 1
  as_nobody "$kelmora" plextor get testwrite -d 0 --force > /tmp/plextor.txt 2> /tmp/plextor.err
  status=$?
  chmod 0600 "$cd_node"
  cat /tmp/plextor.txt /tmp/plextor.err
  [ "$status" -eq 3 ] || { echo "plextor get exited with $status, not 3"; return 1; }
  expect_in /tmp/plextor.err "CAP_SYS_RAWIO" && expect_in /tmp/plextor.err "$cd_node"
}

# TEST UNIT READY on the CD: the library with the layer against a bare SG_IO
# loop (one program, interleaved in batches) and against sg_turs (run next to
# each run of that program), five rounds in this one boot; medians. READ(10)
# of 16, 64 and 128 blocks, the library against a bare SG_IO loop and sg_pt in
# the same program, from the same rounds.
benchmark() {
  for round in 1 2 3 4 5; do
    "$bench" --benchmark_format=json --benchmark_out="/out/bench-$round.json" --benchmark_out_format=json \
      > /dev/null || return 1
    sg_turs -n 3000 -t "$(node 0:0:0:0)" > "/out/sg_turs-$round.txt" 2>&1 || return 1
  done
  cat /out/sg_turs-1.txt
  python3 - /out <<'EOF' | tee /out/bench.txt
import json, re, statistics, sys
rounds = []
for n in range(1, 6):
    runs = {b["name"].split("/")[0]: b for b in json.load(open("%s/bench-%d.json" % (sys.argv[1], n)))["benchmarks"]}
    text = open("%s/sg_turs-%d.txt" % (sys.argv[1], n)).read()
    seconds = float(re.search(r"time to perform commands was ([0-9.]+) secs", text).group(1))
    count = int(re.search(r"Completed (\d+) Test Unit Ready", text).group(1))
    rounds.append((runs, seconds * 1e6 / count))
median = lambda values: statistics.median(list(values))
library = median(r["BM_TestUnitReady"]["library_us"] for r, _ in rounds)
bare = median(r["BM_TestUnitReady"]["bare_us"] for r, _ in rounds)
sg_turs = median(t for _, t in rounds)
print("BENCH test_unit_ready: library+layer %.1f us, bare SG_IO %.1f us, sg_turs %.1f us (medians of 5 rounds)"
      % (library, bare, sg_turs))
print("BENCH ratio library+layer / bare SG_IO: %.3f" % median(r["BM_TestUnitReady"]["ratio"] for r, _ in rounds))
print("BENCH ratio library+layer / sg_turs: %.3f" % median(r["BM_TestUnitReady"]["library_us"] / t for r, t in rounds))
print("BENCH init_kelmora: %.0f us (2 adapters, 3 drives), of which the loader's lookup of the layer %.0f us"
      % (median(r["BM_InitKelmora"]["real_time"] for r, _ in rounds),
         median(r["BM_LayerLookup"]["real_time"] for r, _ in rounds)))
EOF
  python3 "$(dirname "$0")/read_figures.py" BENCH "QEMU QEMU CD-ROM" /out/bench-[1-5].json | tee -a /out/bench.txt
  grep -q "BENCH init_kelmora" /out/bench.txt && [ "$(grep -c "^BENCH read_10 " /out/bench.txt)" -eq 3 ]
}

# Whole processes on the CD, as a user runs them: kelmora tur -d NODE against
# sg_turs, and kelmora info -d NODE against sg_inq and dvd+rw-mediainfo one
# after the other; beside them kelmora tur -d 0 (every drive opened) and
# kelmora --help (no layer: the process and its C++ runtime alone). 15 runs
# of each, interleaved, medians.
whole_process() {
  command -v dvd+rw-mediainfo > /dev/null || { echo "dvd+rw-mediainfo (dvd+rw-tools) is missing"; return 1; }
  python3 - "$kelmora" "$(node 0:0:0:0)" <<'EOF' | tee /out/whole_process.txt
import statistics, subprocess, sys, time
kelmora, node = sys.argv[1], sys.argv[2]
def run(commands, must_succeed):
    begin = time.perf_counter()
    for command in commands:
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if must_succeed and done.returncode != 0:
            sys.exit("%s exited with %d" % (" ".join(command), done.returncode))
    return (time.perf_counter() - begin) * 1000
runs = {
    "tur_node": ([[kelmora, "tur", "-d", node]], True),
    "tur_index": ([[kelmora, "tur", "-d", "0"]], True),
    "help": ([[kelmora, "--help"]], True),
    "sg_turs": ([["sg_turs", node]], False),
    "info_node": ([[kelmora, "info", "-d", node]], True),
    "peers_info": ([["sg_inq", node], ["dvd+rw-mediainfo", node]], False),
}
times = {name: [] for name in runs}
for _ in range(15):
    for name, (commands, must_succeed) in runs.items():
        times[name].append(run(commands, must_succeed))
m = {name: statistics.median(t) for name, t in times.items()}
print("BENCH whole process: kelmora tur -d %s %.1f ms, sg_turs %.1f ms, ratio %.2f; kelmora tur -d 0 %.1f ms; "
      "kelmora --help %.1f ms (medians of 15, interleaved)"
      % (node, m["tur_node"], m["sg_turs"], m["tur_node"] / m["sg_turs"], m["tur_index"], m["help"]))
print("BENCH whole process: kelmora info -d %s %.1f ms, sg_inq + dvd+rw-mediainfo %.1f ms, ratio %.2f"
      % (node, m["info_node"], m["peers_info"], m["info_node"] / m["peers_info"]))
EOF
  [ "$(grep -c "BENCH whole process" /out/whole_process.txt)" -eq 2 ]
}

# The kernel's report of a READ(10) that the drive completed, changed by a
# shim around ioctl: a driver error, and GOOD without any data.
shimmed_kernel() {
  LD_PRELOAD=$build/tests/qemu/libkelmora_sg_io_shim.so "$tests" --gtest_filter='ShimmedKernel.*'
}

# 1,000 start-up/release cycles, the layer found by the loader and unloaded
# by each release: the open descriptors stay where they were.
cycles() {
  LD_LIBRARY_PATH=$build "$tests" --gtest_filter='Cycles.*'
}

faults() {
  "$tests" --gtest_filter='Faults.*'
}

# The Python binding through the SG_IO layer, which the library finds on the
# loader's path; its cost per call beside the benchmark step's C figure.
python_binding() {
  PYTHONPATH=$build/python PYTHONDONTWRITEBYTECODE=1 KELMORA_LIBRARY=$build/libkelmora.so.5 \
    LD_LIBRARY_PATH=$build KELMORA_QEMU_WORK=$build/qemu \
    pytest-3 -q -s --color=no -p no:cacheprovider "$(dirname "$0")/../../python/tests/qemu_drives.py"
}

step() {
  echo "== step $1"
  begin=$(date +%s%N)
  if "$1"; then verdict=PASS; else verdict=FAIL; failed=$((failed + 1)); fi
  echo "STEP $verdict $1 ($((($(date +%s%N) - begin) / 1000000)) ms)"
}

steps="library_and_layer library_over_sg tool transcript peer no_permission no_raw_io shimmed_kernel cycles benchmark whole_process python_binding faults"
[ "${2:-all}" = all ] || steps=$(echo "$2" | tr , ' ')
for s in $steps; do step "$s"; done
echo "KELMORA GUEST END: $failed failed"

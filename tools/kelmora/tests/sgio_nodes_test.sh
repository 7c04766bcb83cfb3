#!/bin/sh
# The SG_IO layer on a machine whose drive nodes this user may not all open,
# or that hang in their open. Runs in a mount namespace of its own, where a
# made-up sysfs holds three CD/DVD drives: the nodes of 0:0:0 and 0:1:0 are
# root's files of mode 0600, that of 0:2:0 opens; the tool runs as user
# nobody. Without the shim the open node is no drive: none is opened, every
# one found but not opened is named with its node and the permission it
# needs, on standard error and in --json, and the exit code is 2. With the
# shim standing in for the kernel's SG_IO, 0:2:0 is a drive: it is listed,
# the other two named beside it, and a vendor command the kernel refuses is
# said once, in words. At a user's process limit, where the layer can start
# no thread of its own, the same drives are listed. Then a fourth drive,
# 0:3:0, does not answer its open until its hang file is removed: start-up
# goes on without it after the bound and names it, and a start-up after the
# open answered (the layer unloaded meanwhile) has it. At unload the opened
# nodes are closed at once, not one after another. Each adapter's inquiry
# carries the smallest largest transfer of its devices' queues
# (max_hw_sectors_kb) and their alignment (dma_alignment), and the library's
# kelmora_max_transfer gives it for each drive.
# Needs root with the right to make a mount namespace, and util-linux;
# without them it says so and exits 77, which ctest counts as skipped.
#   sgio_nodes_test.sh TOOL SHIM LATE_OPEN LAYER_DIR ADAPTER_INQUIRY
set -eu
tool=$1
shim=$2
late_open=$3
layer_dir=$4
adapter_inquiry=$5
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root for a mount namespace of its own"; exit 77; }
unshare --mount true 2>/dev/null || { echo "skipped: this machine allows no mount namespace"; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
chmod 0755 "$out"
# The shim is no sanitized library; a sanitized tool takes it all the same.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

# A user of its own, with no process but the tool's, for the process limit.
limited=$((200000 + $$ % 100000))
unshare --mount --propagation private sh -eu -s "$tool" "$shim" "$out" "$late_open" "$layer_dir" "$limited" \
  "$adapter_inquiry" <<'NAMESPACE'
tool=$1
shim=$2
out=$3
late_open=$4
layer_dir=$5
limited=$6
adapter_inquiry=$7
mount -t tmpfs none /sys/class
for n in 0 1 2; do
  mkdir -p "/sys/class/scsi_device/0:0:$n:0/device/block/sr$n"
  echo 5 > "/sys/class/scsi_device/0:0:$n:0/device/type"
done
mount -t tmpfs none /dev
touch /dev/sr0 /dev/sr1 /dev/sr2
chmod 0600 /dev/sr0 /dev/sr1
chmod 0666 /dev/sr2
run_as() {  # uid name command...
  uid=$1 name=$2
  shift 2
  status=0
  setpriv --reuid="$uid" --regid="$uid" --clear-groups "$@" > "$out/$name.out" 2> "$out/$name.err" || status=$?
  echo "$status" > "$out/$name.status"
}
run() { run_as 65534 "$@"; }
run list "$tool" list
run list-json "$tool" --json list
run info "$tool" info
run shim-list env LD_PRELOAD="$shim" "$tool" list
run shim-list-json env LD_PRELOAD="$shim" "$tool" --json list
run shim-vendor env LD_PRELOAD="$shim" "$tool" plextor get testwrite -d 0 --force
run shim-tur-node env LD_PRELOAD="$shim" "$tool" tur -d /dev/sr2
run shim-info-node env LD_PRELOAD="$shim" "$tool" --json info -d /dev/sr2
run shim-tur-unopened env LD_PRELOAD="$shim" "$tool" tur -d /dev/sr1
run shim-tur-absent env LD_PRELOAD="$shim" "$tool" tur -d /dev/sr9
# The leak check's own thread could not start either.
run_as "$limited" threads prlimit --nproc=1 env LD_PRELOAD="$shim" ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" \
  "$tool" list

mkdir -p "/sys/class/scsi_device/0:0:3:0/device/block/sr3"
echo 5 > "/sys/class/scsi_device/0:0:3:0/device/type"
touch /dev/sr3
chmod 0666 /dev/sr3
setpriv --reuid=65534 --regid=65534 --clear-groups touch /dev/sr3.hang
begin=$(date +%s)
run hang timeout 30 env KELMORA_SGIO_OPEN_TIMEOUT=1 LD_PRELOAD="$shim" "$tool" list
echo $(($(date +%s) - begin)) > "$out/hang.seconds"
run late-open timeout 30 env KELMORA_SGIO_OPEN_TIMEOUT=1 LD_PRELOAD="$shim" LD_LIBRARY_PATH="$layer_dir" \
  "$late_open" /dev/sr3.hang
touch /dev/sr2.meet /dev/sr3.meet
run closes env KELMORA_SHIM_CLOSES_MEET=2 LD_PRELOAD="$shim" "$tool" list
rm /dev/sr2.meet /dev/sr3.meet

# The queues say how much each drive's kernel takes in one command; sr1 says nothing.
queue() {  # target file value
  dir="/sys/class/scsi_device/0:0:$1:0/device/block/sr$1/queue"
  mkdir -p "$dir"
  echo "$3" > "$dir/$2"
}
queue 0 max_hw_sectors_kb 128
queue 0 dma_alignment 511
queue 2 max_hw_sectors_kb 64
queue 2 dma_alignment 3
queue 3 max_hw_sectors_kb 256
run_as 0 adapter-inquiry env LD_PRELOAD="$shim" LD_LIBRARY_PATH="$layer_dir" "$adapter_inquiry" \
  "$layer_dir/libwnaspi32.so"
NAMESPACE

failed=0
fail() { echo "FAILED: $*"; failed=1; }
expect_line() {  # file line
  grep -qxF -- "$2" "$1" || { fail "no line in $1: $2"; sed 's/^/  | /' "$1"; }
}
expect_status() {  # name code
  [ "$(cat "$out/$1.status")" -eq "$2" ] || { fail "$1 exited with $(cat "$out/$1.status"), not $2"; cat "$out/$1.err"; }
}
expect_lines() {  # name count
  [ "$(wc -l < "$out/$1.err")" -eq "$2" ] || { fail "$1 wrote other lines to standard error"; cat "$out/$1.err"; }
}
permission="Permission denied; commands need read and write permission on it (root, or a member of the group that owns it, usually cdrom)"

expect_status list 2
expect_line "$out/list.err" "kelmora: drive 0:0:0 was found but not opened: cannot open /dev/sr0: $permission"
expect_line "$out/list.err" "kelmora: drive 0:1:0 was found but not opened: cannot open /dev/sr1: $permission"
expect_line "$out/list.err" "kelmora: no CD/DVD drive could be opened: 2 found (/dev/sr0, /dev/sr1), none opened"
expect_lines list 3
[ ! -s "$out/list.out" ] || fail "list wrote to standard output: $(cat "$out/list.out")"

expect_status list-json 2
python3 - "$out/list-json.out" "$permission" <<'CHECK' || fail "list --json"
import json, sys
doc = json.load(open(sys.argv[1]))
assert list(doc) == ["drives", "unopened", "layer", "failure"], list(doc)
assert doc["drives"] == [], doc["drives"]
assert [(u["address"], u["node"]) for u in doc["unopened"]] == [
    ({"adapter": 0, "target": 0, "lun": 0}, "/dev/sr0"), ({"adapter": 0, "target": 1, "lun": 0}, "/dev/sr1")], doc
for u in doc["unopened"]:
    assert u["problem"] == "cannot open %s: %s" % (u["node"], sys.argv[2]), u
assert doc["failure"]["class"] == "no_drive" and doc["failure"]["exit_code"] == 2, doc["failure"]
CHECK

# Any other command names them too, before it fails.
expect_status info 2
expect_line "$out/info.err" "kelmora: drive 0:1:0 was found but not opened: cannot open /dev/sr1: $permission"
expect_line "$out/info.err" "kelmora: no CD/DVD drive could be opened: 2 found (/dev/sr0, /dev/sr1), none opened"

# The drive the shim answers for is listed with its node, the other two
# named beside it.
expect_status shim-list 0
grep -q "^0      0:2:0     /dev/sr2  SHIMMED   KERNEL DRIVE" "$out/shim-list.out" ||
  { fail "the shim's drive is not listed"; cat "$out/shim-list.out"; }
expect_line "$out/shim-list.err" "kelmora: drive 0:0:0 was found but not opened: cannot open /dev/sr0: $permission"
expect_line "$out/shim-list.err" "kelmora: drive 0:1:0 was found but not opened: cannot open /dev/sr1: $permission"
expect_lines shim-list 2
expect_status shim-list-json 0
python3 - "$out/shim-list-json.out" <<'CHECK' || fail "list --json with the shim"
import json, sys
doc = json.load(open(sys.argv[1]))
assert [(d["index"], d["vendor"], d["address"]["target"]) for d in doc["drives"]] == [(0, "SHIMMED", 2)], doc["drives"]
assert [u["node"] for u in doc["unopened"]] == ["/dev/sr0", "/dev/sr1"], doc["unopened"]
assert doc["failure"] is None
CHECK

# The kernel's refusal, said once: what the layer knows, not the status the
# library was left with.
expect_status shim-vendor 3
expect_line "$out/shim-vendor.err" "kelmora: reading testwrite failed: the kernel refused command 0xE9 on /dev/sr2 (Operation not permitted): commands outside its list for unprivileged users, such as vendor commands, need root or CAP_SYS_RAWIO"
expect_lines shim-vendor 1

# A drive picked by its node is the only one the layer opens: the two it
# cannot open are not even tried.
expect_status shim-tur-node 0
grep -q "^Drive: *drive 0 (SHIMMED KERNEL DRIVE" "$out/shim-tur-node.out" ||
  { fail "tur -d /dev/sr2 did not go to the shim's drive"; cat "$out/shim-tur-node.out"; }
expect_lines shim-tur-node 0
expect_status shim-info-node 0
python3 - "$out/shim-info-node.out" <<'CHECK' || fail "info -d /dev/sr2 --json"
import json, sys
doc = json.load(open(sys.argv[1]))
assert [(d["index"], d["node"]) for d in doc["drives"]] == [(0, "/dev/sr2")], doc["drives"]
CHECK
expect_status shim-tur-unopened 2
expect_line "$out/shim-tur-unopened.err" "kelmora: no CD/DVD drive could be opened: 1 found (/dev/sr1), none opened"
expect_status shim-tur-absent 2
expect_line "$out/shim-tur-absent.err" "kelmora: no drive is /dev/sr9: no CD/DVD drive found"
expect_lines shim-tur-absent 1

# No thread: the layer opens the nodes itself.
expect_status threads 0
grep -q "^0      0:2:0     /dev/sr2  SHIMMED   KERNEL DRIVE" "$out/threads.out" ||
  { fail "the shim's drive is not listed at the process limit"; cat "$out/threads.out"; }
expect_line "$out/threads.err" "kelmora: drive 0:1:0 was found but not opened: cannot open /dev/sr1: $permission"
expect_lines threads 2

# A node that does not answer its open: named after the bound, the others listed.
expect_status hang 0
[ "$(cat "$out/hang.seconds")" -le 5 ] || fail "start-up took $(cat "$out/hang.seconds") s with a bound of 1 s"
grep -q "^0      0:2:0     /dev/sr2  SHIMMED   KERNEL DRIVE" "$out/hang.out" ||
  { fail "the shim's drive is not listed beside a hung one"; cat "$out/hang.out"; }
expect_line "$out/hang.err" "kelmora: drive 0:3:0 was found but not opened: /dev/sr3 did not answer its open within 1 s"
expect_lines hang 3

# Its open answers while the layer is unloaded; the next start-up has it.
expect_status late-open 0
[ "$(cat "$out/late-open.out")" = "$(printf '0:2:0\n0:2:0 0:3:0')" ] ||
  { fail "start-ups around a late open"; cat "$out/late-open.out" "$out/late-open.err"; }

# The two opened nodes are closed at once when the layer is unloaded.
expect_status closes 0
[ "$(grep -c "KERNEL DRIVE" "$out/closes.out")" -eq 2 ] || { fail "closes: not two drives"; cat "$out/closes.out"; }
expect_lines closes 2

# One adapter for host 0, channel 0: the smallest of 128, 64 and 256 KiB,
# every device's alignment bits.
expect_status adapter-inquiry 0
[ "$(cat "$out/adapter-inquiry.out")" = "adapter 0 of 1: mask 0x01FF, residual 0x02, targets 16, largest 65536
drive 0:0:0: 65536
drive 0:1:0: 65536
drive 0:2:0: 65536
drive 0:3:0: 65536" ] || { fail "the adapter's inquiry"; cat "$out/adapter-inquiry.out" "$out/adapter-inquiry.err"; }

[ "$failed" -eq 0 ] && echo "every drive found but not opened is named; the kernel's refusal is said once; a hung node holds up no start-up"
exit "$failed"

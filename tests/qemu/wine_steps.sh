#!/bin/sh
# The Windows builds under wine in the guest, run by guest_init.sh as root:
# kelmora.dll, kelmora_spti.dll and kelmora.exe of each zip, with the test
# and benchmark programs beside them, against qemu's drives through wine's
# SCSI pass-through. .ci/wine_guest lays out BUILD_DIR on the host:
#   BUILD_DIR/prefix.tar    a wine prefix, its drive types set to CD-ROM
#   BUILD_DIR/ARCH/bin      the unpacked zip's bin\ with the two programs,
#                           copied to /tmp/ARCH before they run
# Each step is a shell function that succeeds or fails; the host's verdict is
# the end line.
#   wine_steps.sh BUILD_DIR [STEP,STEP...|all]
build=$1
failed=0
export WINEPREFIX=/tmp/wineprefix WINEDEBUG=-all
# wine's own WNASPI32.DLL (a stub) is never loaded: no ASPI layer but the
# library's own can answer.
export WINEDLLOVERRIDES="wnaspi32,frogaspi=n;mscoree,mshtml="
export KELMORA_QEMU_WORK="Z:$build/qemu"

# The block node of the device at H:C:T:L, e.g. /dev/sr0.
node() { echo "/dev/$(ls "/sys/class/scsi_device/$1/device/block")"; }

expect_in() {  # file text
  grep -qF -- "$2" "$1" || { echo "missing in $1: $2"; sed 's/^/  | /' "$1"; return 1; }
}

# Runs a Windows program with its output in /tmp/NAME.out and .err, without
# wine's line ends; returns the program's exit status.
run() {  # name program args...
  name=$1
  shift
  wine "$@" > "/tmp/$name.raw" 2> "/tmp/$name.err" < /dev/null
  status=$?
  tr -d '\r' < "/tmp/$name.raw" > "/tmp/$name.out"
  return $status
}

# A letter per drive, as a Windows machine has them: D: the CD, E: the DVD,
# F: the empty drive, G: and H: the spare drives that the faults remove.
prefix() {
  # One file over 9p: its 1,800 files and links one by one took 20 s.
  mkdir -p "$WINEPREFIX" && tar -C "$WINEPREFIX" -xf "$build/prefix.tar" || return 1
  for pair in d:0:0:0:0 e:0:0:3:0 f:1:0:1:0 g:1:0:2:0 h:1:0:3:0; do
    letter=${pair%%:*}
    device=$(node "${pair#*:}")
    [ -b "$device" ] || { echo "qemu's drive ${pair#*:} is missing"; return 1; }
    mkdir -p "/tmp/drive-$letter"
    ln -s "/tmp/drive-$letter" "$WINEPREFIX/dosdevices/$letter:" &&
      ln -s "$device" "$WINEPREFIX/dosdevices/$letter::" || return 1
  done
  ls -l "$WINEPREFIX/dosdevices"
  # The programs run from the guest's memory: wine takes a short read of a
  # large section over 9p for its end.
  for arch in x86_64 i686; do cp -a "$build/$arch/bin" "/tmp/$arch" || return 1; done
  # One wineserver for every step; its services start with the first program.
  wineserver -p && wine cmd /c exit > /dev/null 2>&1
}

# The layer's answers and the library's exports (wine_guest_test.cpp); the
# cycles in a process of their own, where only the library loads the layer.
library_and_layer() {  # arch
  run "test-$1" "/tmp/$1/wine_guest_test.exe" --gtest_filter='Layer.*:Drives.*'
  status=$?
  cat "/tmp/test-$1.out"
  [ $status -eq 0 ] && expect_in "/tmp/test-$1.out" "[  PASSED  ] 17 tests." || return 1
  run "cycles-$1" "/tmp/$1/wine_guest_test.exe" --gtest_filter='Cycles.*'
  status=$?
  cat "/tmp/cycles-$1.out"
  [ $status -eq 0 ] && expect_in "/tmp/cycles-$1.out" "[  PASSED  ] 1 test."
}

# The zip's kelmora.exe as a user runs it: list, info and tur on each drive.
tool() {  # arch
  kelmora=/tmp/$1/kelmora.exe
  run list "$kelmora" list || { cat /tmp/list.out /tmp/list.err; return 1; }
  cat /tmp/list.out
  for address in 0:0:0 0:3:0 1:1:0 1:2:0 1:3:0; do expect_in /tmp/list.out "$address" || return 1; done
  expect_in /tmp/list.out "QEMU CD-ROM" && expect_in /tmp/list.out "kelmora_spti.dll" || return 1
  run version "$kelmora" --version || return 1
  expect_in /tmp/version.out "kelmora_spti.dll" || return 1
  run info "$kelmora" info -d 0 || { cat /tmp/info.err; return 1; }
  expect_in /tmp/info.out "QEMU CD-ROM" && expect_in /tmp/info.out "2.5+" &&
    expect_in /tmp/info.out "CD-ROM (profile 0x0008; disc type 16)" || return 1
  run info "$kelmora" info -d 1 || { cat /tmp/info.err; return 1; }
  expect_in /tmp/info.out "DVD-ROM (profile 0x0010; disc type 6)" && expect_in /tmp/info.out "524288 blocks" || return 1
  run info "$kelmora" info -d 2 || { cat /tmp/info.err; return 1; }
  expect_in /tmp/info.out "QEMU CD-ROM" || return 1
  for drive in 0 1; do
    run tur "$kelmora" tur -d $drive || { cat /tmp/tur.err; return 1; }
    expect_in /tmp/tur.out "yes" || return 1
  done
  run tur "$kelmora" tur -d 2
  [ $? -eq 3 ] || { echo "tur of the empty drive did not exit with 3"; cat /tmp/tur.out /tmp/tur.err; return 1; }
  expect_in /tmp/tur.err "Medium not present" || return 1
  # Drive 0 by its letter, which list shows as its node: the layer opens that
  # drive alone.
  letter=$(awk '$1 == "0" { print substr($3, length($3) - 1) }' /tmp/list.out)
  case $letter in
  [A-Z]:) ;;
  *) echo "list shows no drive letter for drive 0: '$letter'"; return 1 ;;
  esac
  run tur "$kelmora" --debug tur -d "$letter" || { cat /tmp/tur.err; return 1; }
  expect_in /tmp/tur.out "yes" && expect_in /tmp/tur.out "drive 0 (QEMU" &&
    expect_in /tmp/tur.err "start-up found 1 drive" || return 1
  # 40 blocks, more than wine's pass-through takes in one command: pieces of
  # 16 blocks, with the bytes Linux reads from the same drive.
  run read "$kelmora" read -d D: --lba 0 --blocks 40 -o "Z:\\tmp\\read-$1.bin" || { cat /tmp/read.out /tmp/read.err; return 1; }
  cat /tmp/read.out
  expect_in /tmp/read.out "32768 bytes" && expect_in /tmp/read.out "of at most 16 blocks" || return 1
  dd if="$(node 0:0:0:0)" of=/tmp/dd-read.bin bs=2048 count=40 status=none &&
    cmp "/tmp/read-$1.bin" /tmp/dd-read.bin || { echo "kelmora read under wine gave other bytes than the drive"; return 1; }
}

# Without kelmora_spti.dll beside it the same kelmora.exe finds no layer:
# wine has none that answers.
without_layer() {  # arch
  rm -rf /tmp/bare && cp -a "/tmp/$1" /tmp/bare && rm /tmp/bare/kelmora_spti.dll || return 1
  run bare /tmp/bare/kelmora.exe list
  status=$?
  cat /tmp/bare.out /tmp/bare.err
  [ $status -eq 2 ] || { echo "list without the layer exited with $status, not 2"; return 1; }
  expect_in /tmp/bare.err "nor the library's own kelmora_spti.dll beside it could be loaded"
}

# Plain wine, with its own WNASPI32.DLL in place of the project's: a stub
# that reaches no host adapter. Start-up lets it go and the library's own
# layer answers; wine's loader log shows the stub was loaded first.
wine_own_aspi() {  # arch
  (
    export WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=+loaddll
    run own-aspi "/tmp/$1/kelmora.exe" list
  )
  status=$?
  cat /tmp/own-aspi.out
  [ $status -eq 0 ] || { echo "list beside wine's own WNASPI32.DLL exited with $status"; cat /tmp/own-aspi.err; return 1; }
  grep -i "wnaspi32.dll.*builtin" /tmp/own-aspi.err ||
    { echo "wine's own WNASPI32.DLL was not loaded"; cat /tmp/own-aspi.err; return 1; }
  expect_in /tmp/own-aspi.out "QEMU CD-ROM" && expect_in /tmp/own-aspi.out "kelmora_spti.dll"
}

benchmark() {  # arch
  run "bench-$1" "/tmp/$1/wine_guest_bench.exe" || { cat "/tmp/bench-$1.out" "/tmp/bench-$1.err"; return 1; }
  sed "s/^BENCH /BENCH $1 /" "/tmp/bench-$1.out" | tee "/out/bench-$1.txt"
  for command in test_unit_ready read_10_16_blocks; do
    grep -q "^BENCH $1 ratio $command library+layer / bare DeviceIoControl: " "/out/bench-$1.txt" || return 1
  done
}

# Eject and reload the DVD, then remove this architecture's spare drive from
# the kernel when the test program asks for it.
faults() {  # arch spare-address spare-hctl spare-letter
  rm -f "/tmp/remove-$1" "/tmp/removed-$1"
  (
    for tick in $(seq 300); do [ -e "/tmp/remove-$1" ] && break; sleep 0.1; done
    [ -e "/tmp/remove-$1" ] && echo 1 > "/sys/class/scsi_device/$3/device/delete" && touch "/tmp/removed-$1"
  ) &
  KELMORA_GONE_DRIVE=$2 KELMORA_GONE_LETTER=$4 KELMORA_GONE_REQUEST="Z:/tmp/remove-$1" KELMORA_GONE_DONE="Z:/tmp/removed-$1" \
    run "faults-$1" "/tmp/$1/wine_guest_test.exe" --gtest_filter='Faults.*'
  status=$?
  wait
  cat "/tmp/faults-$1.out"
  [ $status -eq 0 ] && expect_in "/tmp/faults-$1.out" "[  PASSED  ] 2 tests."
}

step() {
  echo "== step $*"
  begin=$(date +%s%N)
  if "$@"; then verdict=PASS; else verdict=FAIL; failed=$((failed + 1)); fi
  echo "STEP $verdict $* ($((($(date +%s%N) - begin) / 1000000)) ms)"
}

export KELMORA_DRIVE_COUNT=5
step prefix
for arch in x86_64 i686; do
  for s in library_and_layer tool without_layer wine_own_aspi benchmark; do
    case ",${2:-all}," in ,all, | *,$s,*) step $s $arch ;; esac
  done
done
case ",${2:-all}," in
,all, | *,faults,*) step faults x86_64 1:2:0 1:0:2:0 G: && step faults i686 1:3:0 1:0:3:0 H: ;;
esac
echo "KELMORA GUEST END: $failed failed"

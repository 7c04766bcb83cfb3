#!/usr/bin/env bash
# Boots a qemu guest with three emulated SCSI CD/DVD drives (a CD image, a DVD
# image, an empty drive) and a small SCSI disk, and runs guest_steps.sh in it
# against the binaries of a normal build, which the guest reads from the host
# read-only (virtio-9p). The guest's console comes back on the serial line;
# files it writes to /out land in BUILD/qemu/out.
#
#   [GUEST_SCRIPT=tests/qemu/STEPS.sh] [GUEST_STEPS="step ..."] [GUEST_MEMORY=MiB] \
#     tests/qemu/run_guest.sh BUILD_DIR
#
# GUEST_MEMORY is the guest's memory (default 768 MiB); GUEST_QEMU_ARGS adds
# devices to qemu's line.
#
# Fails when a step fails, when the guest's end line is missing (it died or
# hung) or after GUEST_TIMEOUT seconds (default 600).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: run_guest.sh BUILD_DIR}" && pwd)
work=$build/qemu
timeout_seconds=${GUEST_TIMEOUT:-600}
end_marker="KELMORA GUEST END"

case "$build" in "$repo"/*) ;; *) echo "the build folder must lie inside $repo" >&2; exit 1 ;; esac
case "$repo" in *[[:space:]]*) echo "the clone's path must not contain blanks" >&2; exit 1 ;; esac
# The guest's root is the initramfs with the host's /usr and /etc over it.
[ -L /lib ] && [ -L /bin ] || { echo "the host needs a merged /usr (/lib and /bin as links)" >&2; exit 1; }

kernel_release=$(ls /lib/modules | sort -V | tail -n 1)
bzimage=/boot/vmlinuz-$kernel_release
modules=/lib/modules/$kernel_release
rm -rf "$work/initramfs" "$work/out"
mkdir -p "$work/initramfs" "$work/out"

# The bzImage decompresses itself slowly under TCG; its xz payload, unpacked
# once, boots at once through the kernel's PVH entry.
if [ ! -s "$work/vmlinux" ] || [ "$work/vmlinux" -ot "$bzimage" ]; then
  python3 - "$bzimage" "$work/vmlinux" <<'EOF'
import lzma, sys
image = open(sys.argv[1], "rb").read()
payload = image[image.index(b"\xfd7zXZ\x00"):]
open(sys.argv[2], "wb").write(lzma.LZMADecompressor().decompress(payload))
EOF
fi

# Modules in the order modules.dep gives: each one's dependencies, last first.
module_order() {
  local name line
  for name in "$@"; do
    line=$(grep -E "(^|/)$name\.ko(\.xz)?:" "$modules/modules.dep")
    printf '%s\n' ${line#*:} | tac
    printf '%s\n' "${line%%:*}"
  done | awk 'NF && !seen[$0]++'
}
mkdir -p "$work/initramfs/modules"
module_order virtio_pci virtio_scsi sr_mod sg 9pnet_virtio 9p | while read -r ko; do
  cp "$modules/$ko" "$work/initramfs/modules/"
  echo "${ko##*/}" >> "$work/initramfs/modules/order"
done

mkdir -p "$work/initramfs/busybox"
cp /bin/busybox "$work/initramfs/busybox/"
cp "$here/guest_init.sh" "$work/initramfs/init"
chmod +x "$work/initramfs/init"
(cd "$work/initramfs" && find . | cpio -o -H newc --quiet) > "$work/initramfs.cpio"

# Discs: an ISO 9660 CD of a file whose every block differs, and a sparse
# 1 GiB image (the emulated drive reports a DVD above 737,280,000 bytes) with
# the same blocks at 2048-block steps.
if [ ! -s "$work/cd.iso" ]; then
  mkdir -p "$work/cd_root"
  python3 -c '
import struct, sys
sys.stdout.buffer.write(b"".join(struct.pack(">512I", *[(b << 9) | i for i in range(512)]) for b in range(1024)))
' > "$work/cd_root/pattern.bin"
  genisoimage -quiet -V KELMORA_CD -o "$work/cd.iso" "$work/cd_root"
  rm -f "$work/dvd.img"
  truncate -s 1G "$work/dvd.img"
  for step in 0 1 2 3; do
    dd if="$work/cd_root/pattern.bin" of="$work/dvd.img" bs=2048 seek=$((step * 2048 + 100)) conv=notrunc status=none
  done
  truncate -s 1M "$work/disk.img"
fi

# GUEST_STEPS="tool peer" runs only these steps of guest_steps.sh.
kelmora_args="kelmora.repo=$repo kelmora.build=$build kelmora.steps=$(echo ${GUEST_STEPS:-all} | tr ' ' ,)"
# GUEST_SCRIPT=tests/qemu/scsi_debug_steps.sh runs another list of steps.
kelmora_args="$kelmora_args kelmora.script=${GUEST_SCRIPT:-tests/qemu/guest_steps.sh}"
console=$work/console.log
set +e
timeout --foreground "$timeout_seconds" qemu-system-x86_64 \
  -accel tcg -m "${GUEST_MEMORY:-768}" -nodefaults -no-reboot -display none -monitor none \
  -serial "file:$console" \
  -kernel "$work/vmlinux" -initrd "$work/initramfs.cpio" \
  -append "console=ttyS0 panic=-1 quiet $kelmora_args" \
  -device virtio-scsi-pci,id=scsi0 -device virtio-scsi-pci,id=scsi1 \
  -drive if=none,id=cd,file="$work/cd.iso",format=raw,media=cdrom,readonly=on \
  -device scsi-cd,bus=scsi0.0,scsi-id=0,lun=0,drive=cd \
  -drive if=none,id=disk,file="$work/disk.img",format=raw \
  -device scsi-hd,bus=scsi0.0,scsi-id=2,lun=0,drive=disk \
  -drive if=none,id=dvd,file="$work/dvd.img",format=raw,media=cdrom,readonly=on \
  -device scsi-cd,bus=scsi0.0,scsi-id=3,lun=0,drive=dvd \
  -drive if=none,id=empty,media=cdrom \
  -device scsi-cd,bus=scsi1.0,scsi-id=1,lun=0,drive=empty \
  -virtfs local,path=/usr,mount_tag=usr,security_model=none,readonly=on,multidevs=remap \
  -virtfs local,path=/etc,mount_tag=etc,security_model=none,readonly=on,multidevs=remap \
  -virtfs local,path="$repo",mount_tag=repo,security_model=none,readonly=on,multidevs=remap \
  -virtfs local,path="$work/out",mount_tag=out,security_model=none,multidevs=remap ${GUEST_QEMU_ARGS:-}
qemu_status=$?
set -e

cat "$console"
if [ "$qemu_status" -eq 124 ]; then
  echo "guest: timed out after $timeout_seconds s" >&2
  exit 1
fi
if [ "$qemu_status" -ne 0 ]; then
  echo "guest: qemu exited with $qemu_status" >&2
  exit 1
fi
summary=$(tr -d '\r' < "$console" | grep -a "^$end_marker" | tail -n 1)
if [ -z "$summary" ]; then
  echo "guest: no end line; the guest died before its steps finished" >&2
  exit 1
fi
echo "$summary"
[ "$summary" = "$end_marker: 0 failed" ]

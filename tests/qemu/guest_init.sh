#!/busybox/busybox sh
# The guest's first process: loads the drivers, lays the host's /usr, /etc
# and the clone over the initramfs, runs the steps, reports, powers off.
/busybox/busybox --install -s /busybox
export PATH=/busybox
mkdir -p /proc /sys /dev /tmp /out
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for ko in $(cat /modules/order); do insmod "/modules/$ko" || echo "guest: insmod $ko failed"; done

for word in $(cat /proc/cmdline); do
  case "$word" in
  kelmora.repo=*) repo=${word#kelmora.repo=} ;;
  kelmora.build=*) build=${word#kelmora.build=} ;;
  kelmora.steps=*) steps=${word#kelmora.steps=} ;;
  kelmora.script=*) script=${word#kelmora.script=} ;;
  esac
done

share() {  # tag folder [ro]
  mkdir -p "$2" && mount -t 9p -o "trans=virtio,version=9p2000.L,msize=524288${3:+,$3}" "$1" "$2"
}
share usr /usr ro && share etc /etc ro && share repo "$repo" ro && share out /out
for link in bin sbin lib lib64; do ln -s "usr/$link" "/$link"; done

# The host's shell and tools from here on: busybox's shell would prefer its
# own applets (its setpriv lacks --reuid).
export PATH=/usr/local/bin:/usr/bin:/usr/sbin HOME=/tmp
/usr/bin/sh "$repo/$script" "$build" "$steps"
sync
poweroff -f

#!/bin/busybox sh
# First process of the test kernel (packed into the initramfs by prepare.sh).
# Loads the modules listed in /lib/modules/order (each line a module file and its parameters),
# mounts the host's root (read-only, 9p tag "hostroot") with fresh /dev, /proc, /sys and /run
# and the host's own /tmp (9p tag "hosttmp", writable: a build tree under /tmp stays visible),
# runs the job script from the host's job folder (9p tag "job") in a chroot of it, writes the
# job's output and exit code back into that folder, and powers off. Where the job folder holds a
# file "usb", it also loads the USB MIDI modules (/lib/modules/order.usb; two USB device
# controllers, dummy_udc.0 and dummy_udc.1, each with a host of its own) and mounts configfs at
# /sys/kernel/config, where the job makes its USB gadgets, and says so in
# /run/patchloft-usb-ready; where the kernel has no such modules, it leaves the reason in
# /run/patchloft-usb-unavailable.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/null >/dev/console 2>&1

say() { echo "patchloft-init: $*"; }
stop() { sync; poweroff -f; sleep 10; }
fail() { say "FAILED: $*"; echo "----- last kernel messages -----"; dmesg | tail -n 40; stop; }

# load LIST: each module of the list, with the parameters on its line.
load() {
  while read -r m args; do
    # shellcheck disable=SC2086
    insmod "/lib/modules/$m" $args || fail "loading module $m"
  done <"$1"
}
load /lib/modules/order

opts=trans=virtio,version=9p2000.L,msize=262144
mkdir -p /job
mount -t 9p -o "$opts" job /job || fail "mounting the job folder"
if [ -f /job/usb ] && [ ! -f /lib/modules/usb-missing ]; then
  load /lib/modules/order.usb
fi
mount -t 9p -o "$opts,ro" hostroot /newroot || fail "mounting the host's root"
r=/newroot
mount -t proc proc $r/proc &&
  mount -t sysfs sysfs $r/sys &&
  mount -t devtmpfs devtmpfs $r/dev &&
  mkdir -p $r/dev/pts $r/dev/shm &&
  mount -t devpts devpts $r/dev/pts &&
  mount -t tmpfs -o mode=1777 tmpfs $r/dev/shm &&
  mount -t 9p -o "$opts" hosttmp $r/tmp &&
  mount -t tmpfs -o mode=755 tmpfs $r/run || fail "mounting /proc, /sys, /dev, /tmp, /run"
[ -e $r/dev/snd/seq ] || fail "no /dev/snd/seq after loading the sound modules"
if [ -f /job/usb ] && [ -f /lib/modules/usb-missing ]; then
  cp /lib/modules/usb-missing $r/run/patchloft-usb-unavailable
elif [ -f /job/usb ]; then
  mount -t configfs configfs $r/sys/kernel/config || fail "mounting configfs"
  for udc in dummy_udc.0 dummy_udc.1; do
    [ -d $r/sys/class/udc/$udc ] || fail "no USB device controller $udc after loading dummy_hcd"
  done
  touch $r/run/patchloft-usb-ready
fi

say "running the job"
job=$(cat /job/job) || fail "reading the job"
chroot $r /bin/sh -c "$job" >/job/output 2>&1
rc=$?
echo "$rc" >/job/rc
say "exit code $rc"
umount /job
stop

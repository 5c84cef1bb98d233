#!/usr/bin/env bash
# Runs a command inside a booted Debian kernel and exits with its exit code; the command's
# output (stdout and stderr together) is printed here, then one line with the elapsed time.
#   run.sh --kernel-dir DIR [--timeout SECONDS] [--memory MB] [--cpus N] [--no-prepare]
#          [--env NAME=VALUE]... [--chdir DIR] [--usb] -- COMMAND [ARGS...]
# The kernel is prepared into DIR by prepare.sh first (once: later calls find it ready;
# parallel calls wait for the first), unless --no-prepare. The time limit (default 300 s)
# covers the boot, the command and the power-off; past it the guest is stopped and the
# run fails with the guest's console, as does any other failure.
# The guest sees this machine's root read-only, with its own /dev (the ALSA sequencer and
# /dev/snd/midiC0D*), /proc, /sys and an empty /run, and this machine's /tmp writable (a
# clone or build tree under /tmp is found as it is here; HOME and TMPDIR are /tmp, so what
# the command leaves there stays here). The command runs as root in the current folder (or
# --chdir). Variables named *SAN_OPTIONS, GTEST_*, QT_*, PATCHLOFT_*, LANG and LC_* pass
# into the guest. With --usb the guest also has the USB MIDI modules (a USB host and device
# controller in one kernel, a USB MIDI gadget function, the USB audio class driver and the
# sequencer clients of its cards) and configfs at /sys/kernel/config, for a gadget the command
# makes itself. Exits 77 (skipped) where no kernel can be booted here at all.
# PATCHLOFT_KERNEL_KVM=1 or 0 forces KVM on or off; by default it is used where
# prepare.sh proved that it works.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
kdir="" limit=300 memory=1024 cpus=2 chdir=$PWD envs=() prepare=1 usb=0
while [ $# -gt 0 ]; do
  case $1 in
    --kernel-dir) kdir=$2; shift 2 ;;
    --timeout)    limit=$2; shift 2 ;;
    --memory)     memory=$2; shift 2 ;;
    --cpus)       cpus=$2; shift 2 ;;
    --env)        envs+=("$2"); shift 2 ;;
    --chdir)      chdir=$2; shift 2 ;;
    --no-prepare) prepare=0; shift ;;
    --usb)        usb=1; shift ;;
    --) shift; break ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ -n "$kdir" ] && [ $# -gt 0 ] || { echo "usage: run.sh --kernel-dir DIR [options] -- COMMAND [ARGS...]" >&2; exit 2; }

skip() { echo "SKIPPED: $*"; exit 77; }
if [ "$prepare" = 1 ]; then
  status=0
  "$here/prepare.sh" "$kdir" || status=$?
  [ "$status" -eq 77 ] && skip "no kernel can be booted here (the reason is above)"
  if [ "$status" -ne 0 ]; then
    echo "FAILED: preparing the kernel in $kdir (exit status $status)"
    exit 1
  fi
  # Keep the prepared files in place while this guest boots from them.
  exec 9<"$kdir/.lock"
  flock -s 9
fi
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 not installed (scripts/setup.sh installs it)"
qemu-system-x86_64 -version >/dev/null 2>&1 || skip "qemu-system-x86_64 does not run here"
kernel=$kdir/vmlinux
[ -f "$kernel" ] || kernel=$kdir/vmlinuz
if [ ! -f "$kernel" ] || [ ! -f "$kdir/initrd.img" ]; then
  echo "FAILED: no kernel prepared in $kdir (run scripts/kernel/prepare.sh $kdir)"
  exit 1
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/patchloft-kernel.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/job"
[ "$usb" = 1 ] && touch "$tmp/job/usb"

# The job script, run by /bin/sh in the guest; every value single-quoted.
q() { printf "'%s'" "${1//\'/\'\\\'\'}"; }
{
  echo "export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp TMPDIR=/tmp"
  for name in $(compgen -e); do
    case $name in
      PATCHLOFT_KERNEL_*) ;;
      *SAN_OPTIONS|GTEST_*|QT_*|PATCHLOFT_*|LANG|LC_*) echo "export $(q "$name=${!name}")" ;;
    esac
  done
  for e in "${envs[@]}"; do echo "export $(q "$e")"; done
  echo "cd $(q "$chdir") || exit 125"
  printf 'exec'
  for a in "$@"; do printf ' %s' "$(q "$a")"; done
  echo
} >"$tmp/job/job"

accel=()
kvm=${PATCHLOFT_KERNEL_KVM:-$(cat "$kdir/kvm" 2>/dev/null || echo 0)}
[ "$kvm" = 1 ] && accel=(-enable-kvm -cpu host)

start=$(date +%s%N)
status=0
timeout -k 5 "$limit" qemu-system-x86_64 "${accel[@]}" \
  -nodefaults -display none -monitor none -no-reboot \
  -m "$memory" -smp "$cpus" -serial "file:$tmp/console" \
  -kernel "$kernel" -initrd "$kdir/initrd.img" \
  -append "console=ttyS0 quiet panic=-1" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs local,path=/tmp,mount_tag=hosttmp,security_model=none,multidevs=remap \
  -virtfs "local,path=$tmp/job,mount_tag=job,security_model=none,multidevs=remap" \
  </dev/null >"$tmp/qemu.log" 2>&1 || status=$?
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
seconds=$(printf '%d.%03d' $((elapsed / 1000)) $((elapsed % 1000)))

[ -f "$tmp/job/output" ] && cat "$tmp/job/output"

console() {
  echo "----- guest console -----"
  cat "$tmp/console" 2>/dev/null || true
  if [ -s "$tmp/qemu.log" ]; then echo "----- qemu -----"; cat "$tmp/qemu.log"; fi
  echo "-------------------------"
}

if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "FAILED: the guest did not finish within $limit s"
  console
  exit 1
fi
if [ ! -f "$tmp/job/rc" ]; then
  if grep -q "Kernel panic" "$tmp/console" 2>/dev/null; then
    echo "FAILED: the guest kernel panicked (qemu exit status $status)"
  elif grep -q "patchloft-init: FAILED" "$tmp/console" 2>/dev/null; then
    echo "FAILED: the guest could not set up: $(sed -n 's/.*patchloft-init: FAILED: //p' "$tmp/console" | head -n1)"
  else
    echo "FAILED: the guest stopped without an exit code (qemu exit status $status)"
  fi
  console
  exit 1
fi
rc=$(cat "$tmp/job/rc")
case $rc in
  ''|*[!0-9]*) echo "FAILED: the guest wrote \"$rc\" where its exit code belongs"; console; exit 1 ;;
esac
echo "kernel $(cat "$kdir/version" 2>/dev/null) ($([ "$kvm" = 1 ] && echo kvm || echo emulated)): booted, ran and powered off in $seconds s; exit code $rc"
if [ "$rc" -ne 0 ] && [ "$rc" -ne 77 ]; then console; fi
exit "$rc"

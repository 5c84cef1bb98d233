#!/usr/bin/env bash
# Prepares a Debian kernel for the kernel tests in the folder given as $1 (created if missing):
#   vmlinux or vmlinuz   the kernel to boot (uncompressed where it could be extracted: boots faster)
#   initrd.img           busybox, the virtio/9p and sound modules, the USB MIDI modules (loaded
#                        only for a run that asks for them), and our init
#   kvm                  "1" where a KVM boot was proven to work here, else "0"
#   ready                the package, its version and a checksum of these scripts; written last
# Does nothing when "ready" matches. Where no kernel can be had, writes the reason to
# "unavailable" and exits 77, so the tests count as skipped.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
dir=${1:?usage: prepare.sh CACHE_DIR}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

# Modules in the order they are loaded; their dependencies are resolved from modules.dep.
modules=(virtio_pci 9pnet_virtio 9p
         soundcore snd snd-timer snd-hrtimer snd-seq-device snd-rawmidi snd-seq
         snd-seq-midi-event snd-seq-virmidi snd-virmidi snd-seq-dummy)
# Loaded only for run.sh --usb: a USB host and device controller in one kernel (dummy_hcd), a
# USB MIDI device made through configfs (libcomposite, usb_f_midi), the USB audio class driver
# that takes it on the host side (snd-usb-audio) and the sequencer clients of its card
# (snd-seq-midi).
# dummy_hcd makes two such pairs (dummy_udc.0 and dummy_udc.1), for two units on USB at once.
usb_modules=(configfs libcomposite usb_f_midi dummy_hcd snd-usb-audio snd-seq-midi)
# Parameters a module is loaded with (written beside its name in the load order).
declare -A module_args=([dummy_hcd]="num=2")

unavailable() {
  echo "kernel tests unavailable: $*" | tee "$dir/unavailable" >&2
  exit 77
}

# One preparation at a time per folder; a second caller waits and then finds it ready.
# run.sh holds a shared lock on the same file while it boots, so nothing is replaced
# under a running guest.
exec 9>"$dir/.lock"
flock 9
rm -f "$dir/unavailable"

for tool in qemu-system-x86_64 busybox depmod cpio; do
  command -v "$tool" >/dev/null || [ -x "/sbin/$tool" ] || [ -x "/usr/sbin/$tool" ] ||
    unavailable "$tool not installed (scripts/setup.sh installs it)"
done
PATH=$PATH:/usr/sbin:/sbin

# Ready for these scripts, and apt's package lists not updated since: nothing to ask apt
# (which takes a second or two per call, while parallel tests queue at the lock).
sum=$(cat "$here/prepare.sh" "$here/init.sh" | cksum)
if [ -f "$dir/ready" ] && [ "$dir/ready" -nt /var/lib/apt/lists ] &&
   [ "$(sed 's/.* \([0-9]* [0-9]*\)$/\1/' "$dir/ready")" = "$sum" ]; then
  exit 0
fi

# The versioned image package that linux-image-amd64 currently depends on, and its version.
pkg="" ver="" inputs=""
ask_apt() {
  pkg=$(apt-cache depends linux-image-amd64 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n1 || true)
  ver=""
  if [ -n "$pkg" ]; then
    ver=$(apt-cache policy "$pkg" 2>/dev/null | sed -n 's/^ *Candidate: //p' | head -n1)
  fi
  inputs="$pkg $ver $sum"
}
# Refreshes apt's package lists where we may (as root) and asks again; fails where it could not.
refresh_apt() {
  [ "$(id -u)" -eq 0 ] || return 1
  echo "apt-get update" >&2
  apt-get update -qq >&2 || return 1
  ask_apt
}
ask_apt

if [ -f "$dir/ready" ]; then
  # Ready for these inputs, or apt knows of no kernel now but one was prepared before.
  if [ "$(cat "$dir/ready")" = "$inputs" ] || [ -z "$pkg" ]; then
    touch "$dir/ready"
    exit 0
  fi
fi
# Package lists emptied (as in container images): refresh them once.
[ -n "$pkg" ] || refresh_apt || true
[ -n "$pkg" ] || unavailable "apt knows no linux-image-*-amd64 package (run apt-get update)"

rm -f "$dir/ready"
work=$(mktemp -d "$dir/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
out=$work/out
mkdir "$out"
began=$(date +%s)

# Download the package (kept, so a change of init.sh does not download it again).
deb=$(ls "$dir"/"${pkg}"_*.deb 2>/dev/null | head -n1 || true)
if [ -z "$deb" ] || ! dpkg-deb -f "$deb" Version | grep -qxF "$ver"; then
  rm -f "$dir"/linux-image-*.deb
  echo "downloading $pkg $ver" >&2
  if ! (cd "$work" && apt-get download "$pkg" >"$work/apt.log" 2>&1); then
    # Stale package lists name a version the mirror no longer has: refresh them once.
    refresh_apt 2>>"$work/apt.log" || true
    (cd "$work" && rm -f ./*.deb && apt-get download "$pkg" >>"$work/apt.log" 2>&1) ||
      { cat "$work/apt.log" >&2; unavailable "apt-get download $pkg failed"; }
  fi
  mv "$work"/*.deb "$dir/"
  deb=$(ls "$dir"/"${pkg}"_*.deb | head -n1)
fi
dpkg -x "$deb" "$work/tree"
kver=$(ls "$work/tree/lib/modules" | head -n1)
depmod -b "$work/tree" "$kver"
moddir=$work/tree/lib/modules/$kver
vmlinuz=$work/tree/boot/vmlinuz-$kver

# Extract the uncompressed kernel: the bzImage header gives the payload's place
# (setup_sects at 0x1f1; payload_offset at 0x248 and payload_length at 0x24c, counted
# from the start of the protected-mode code); the payload is an xz or gzip stream.
# The result is an ELF with a PVH entry, which qemu boots directly.
u32() { od -An -t u4 -j "$2" -N 4 "$1" | tr -d ' '; }
setup_sects=$(od -An -t u1 -j $((0x1f1)) -N 1 "$vmlinuz" | tr -d ' ')
[ "$setup_sects" -eq 0 ] && setup_sects=4
start=$(( (setup_sects + 1) * 512 + $(u32 "$vmlinuz" $((0x248))) ))
length=$(u32 "$vmlinuz" $((0x24c)))
payload() { tail -c +$((start + 1)) "$vmlinuz" | head -c "$length"; }
case $(payload | od -An -t x1 -N 6 | tr -d ' ') in
  fd377a585a00) payload | xz -dc >"$work/vmlinux" 2>/dev/null || true ;;
  1f8b*)        payload | gzip -dc >"$work/vmlinux" 2>/dev/null || true ;;
esac
if [ -s "$work/vmlinux" ] && [ "$(od -An -c -j 1 -N 3 "$work/vmlinux" | tr -d ' ')" = "ELF" ]; then
  mv "$work/vmlinux" "$out/vmlinux"
else
  echo "note: could not extract the uncompressed kernel; booting the compressed one" >&2
  rm -f "$work/vmlinux"
  cp "$vmlinuz" "$out/vmlinuz"
fi

# Resolve the load order: each module's dependencies (modules.dep lists them
# last-loaded-first) before the module, each module once.
# The USB modules come after the others, without those loaded already.
order=() usb_order=()
known() {
  local m
  for m in "${order[@]}" "${usb_order[@]}"; do [ "$m" = "$1" ] && return 0; done
  return 1
}
resolve() {  # resolve LIST_NAME MODULE...
  local -n into=$1
  local name line deps i
  shift
  for name in "$@"; do
    line=$(grep -E "(^|/)${name}\.ko(\.[a-z]+)?:" "$moddir/modules.dep" | head -n1) ||
      { echo "module $name not found in $kver" >&2; exit 1; }
    deps=(${line#*:})
    for ((i = ${#deps[@]} - 1; i >= 0; i--)); do
      known "${deps[i]}" || into+=("${deps[i]}")
    done
    known "${line%%:*}" || into+=("${line%%:*}")
  done
}
resolve order "${modules[@]}"
# A kernel without them still runs every other test; the USB tests then say why they skip.
usb_missing=""
for name in "${usb_modules[@]}"; do
  grep -Eq "(^|/)${name}\.ko(\.[a-z]+)?:" "$moddir/modules.dep" || usb_missing+=" $name"
done
if [ -z "$usb_missing" ]; then
  resolve usb_order "${usb_modules[@]}"
fi

# The initramfs: busybox, the modules (decompressed where shipped compressed), our init.
root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,newroot,lib/modules}
cp "$(command -v busybox)" "$root/bin/busybox"
pack() {  # pack LIST_FILE MODULE...
  local list=$1 m base name
  shift
  : >"$root/lib/modules/$list"
  for m in "$@"; do
    base=$(basename "$m")
    case $base in
      *.ko.xz) xz -dc "$moddir/$m" >"$root/lib/modules/${base%.xz}"; base=${base%.xz} ;;
      *.ko)    cp "$moddir/$m" "$root/lib/modules/$base" ;;
      *) echo "unexpected module file $m" >&2; exit 1 ;;
    esac
    name=${base%.ko}
    echo "$base${module_args[${name//-/_}]:+ ${module_args[${name//-/_}]}}" >>"$root/lib/modules/$list"
  done
}
pack order "${order[@]}"
pack order.usb "${usb_order[@]}"
if [ -n "$usb_missing" ]; then
  echo "$kver has no module$usb_missing" >"$root/lib/modules/usb-missing"
fi
cp "$here/init.sh" "$root/init"
chmod 755 "$root/init" "$root/bin/busybox"
(cd "$root" && find . -print0 | sort -z | cpio --null -o -H newc --quiet) | gzip -1 >"$out/initrd.img"
echo "$kver" >"$out/version"
echo "modules: $(tr '\n' ' ' <"$root/lib/modules/order"); for --usb: $(tr '\n' ' ' <"$root/lib/modules/order.usb")" >&2

# KVM only where a boot with it is proven here (where it works, it boots in a second or two;
# where /dev/kvm cannot run this kernel, the guest hangs until the time limit).
echo 0 >"$out/kvm"
if [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
  if PATCHLOFT_KERNEL_KVM=1 "$here/run.sh" --kernel-dir "$out" --no-prepare --timeout 20 -- /bin/true >"$work/kvm.log" 2>&1; then
    echo 1 >"$out/kvm"
  fi
fi

# Into place, "ready" last.
rm -f "$dir/vmlinux" "$dir/vmlinuz"
for f in vmlinux vmlinuz initrd.img version kvm; do
  if [ -f "$out/$f" ]; then mv "$out/$f" "$dir/$f"; fi
done
echo "prepared $pkg $ver ($kver) in $dir in $(( $(date +%s) - began )) s; kvm: $(cat "$dir/kvm")" >&2
echo "$inputs" >"$dir/ready"

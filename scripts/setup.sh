#!/usr/bin/env bash
# Installs every Debian 12 package the project needs; does nothing where all are installed.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # libraries
  qt6-base-dev qt6-base-dev-tools libgl-dev libasound2-dev libjack-jackd2-dev libjpeg62-turbo-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev qt6-qpa-plugins fonts-dejavu-core
  # a real JACK server for the system tests
  jackd2
  # PipeWire with its libjack, for the same tests over PipeWire (label pipewire)
  pipewire pipewire-jack pipewire-bin
  # a display for running the window where there is none (xvfb-run)
  xvfb xauth
  # checking the installed desktop entry
  desktop-file-utils
  # the Debian package: building it, checking it, installing it for real, its man pages,
  # completion, metainfo and MIME type
  dpkg-dev lintian appstream file gzip man-db bash-completion shared-mime-info
  # a real kernel with the ALSA sequencer, for the kernel tests
  qemu-system-x86 busybox-static kmod cpio xz-utils
  # the bridges between the sequencer's units and JACK clients, for the kernel's USB tests:
  # a2jmidid on jackd2, and PipeWire's ALSA sequencer bridge (in its ALSA plugin)
  a2jmidid libspa-0.2-modules
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks about real-time priority on install; answer no without asking.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections 2>/dev/null || true
$SUDO apt-get update -qq
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"

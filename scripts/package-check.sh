#!/usr/bin/env bash
# Installs the Debian package for real with apt-get, as a user would, runs both installed
# programs from /usr/bin (the window under xvfb-run, opening an example file), checks that
# man, bash and the desktop find what the package brings, then purges it and checks that
# nothing of it stays. Needs root (or sudo). Where patchloft is installed already, it says so
# and ends (exit 0) without touching it. The programs run in an environment of their own
# (tests/support/hermetic-run.sh): no user's JACK server, PipeWire, display or settings.
#   scripts/package-check.sh [BUILD_DIR]      (default build/, already built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
own=$PWD/tests/support/hermetic-run.sh

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/patchloft_${version}_amd64.deb
# A patchloft this machine has already (installed, or its files kept after a remove) is the
# user's: this check would replace and then purge it, so it leaves it alone and is skipped.
present=$(dpkg-query -W -f='${Status} ${Version}' patchloft 2>/dev/null) || true
case $present in
  "" | *" not-installed"*) ;;
  *)
    echo "package-check: SKIPPED: patchloft is on this machine already ($present); it is left as it is." \
      "To check the package, remove it first (sudo apt-get purge patchloft)."
    exit 0 ;;
esac

# A machine that leaves manual pages or documentation out of every package (dpkg path-exclude,
# as slimmed container images do) cannot show what this package installs.
if grep -rqsE '^path-exclude=?[[:space:]]*/usr/share/(man|doc)' /etc/dpkg/dpkg.cfg.d/; then
  echo "package-check: dpkg here leaves out /usr/share/man or /usr/share/doc (path-exclude in /etc/dpkg/dpkg.cfg.d)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/patchloft-package-check.XXXXXX")
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then
    $SUDO apt-get purge -y -qq -o DPkg::Lock::Timeout=300 patchloft >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

cmake --build "$build" --target package >"$work/package.log" 2>&1 \
  || { cat "$work/package.log" >&2; echo "package-check: the package target failed" >&2; exit 1; }
[ -f "$deb" ] || { echo "package-check: no $deb" >&2; exit 1; }
# The package's files (without the folders it shares with others).
mapfile -t files < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print substr($6, 2) }')

failures=0
fail() {
  echo "package-check: FAIL: $*" >&2
  failures=$((failures + 1))
}

echo "package-check: installing $deb with apt-get"
installed=1
$SUDO apt-get install -y -qq -o DPkg::Lock::Timeout=300 --no-install-recommends "$deb" >"$work/install.log" 2>&1 \
  || { cat "$work/install.log" >&2; echo "package-check: apt-get install failed" >&2; exit 1; }
[ "$(dpkg-query -W -f='${Status} ${Version}' patchloft)" = "install ok installed $version" ] \
  || fail "dpkg: $(dpkg-query -W -f='${Status} ${Version}' patchloft)"
for f in "${files[@]}"; do
  [ -f "$f" ] || fail "$f is not installed"
done

# The terminal program, from /usr/bin.
[ "$(command -v patchloft-cli)" = /usr/bin/patchloft-cli ] || fail "patchloft-cli is $(command -v patchloft-cli)"
[ "$("$own" /usr/bin/patchloft-cli --version)" = "patchloft-cli $version" ] || fail "patchloft-cli --version"
ports=$("$own" /usr/bin/patchloft-cli ports) || fail "patchloft-cli ports"
echo "package-check: installed patchloft-cli lists: ${ports//$'\t'/ }"
example=/usr/share/doc/patchloft/examples/bcr2000-preset.syx
"$own" /usr/bin/patchloft-cli dump "$example" | grep -q '54 messages, 1462 bytes' || fail "patchloft-cli dump $example"
if [ "$ports" = $'0\tPatchloft Monitor' ]; then
  # No MIDI system here: the monitor prints what goes out, the last line being $end.
  "$own" /usr/bin/patchloft-cli send "$example" >"$work/sent.txt" 2>/dev/null || fail "patchloft-cli send to the monitor"
  [ "$(grep -c ' bytes ' "$work/sent.txt")" -eq 54 ] && tail -1 "$work/sent.txt" | grep -q 'BCL 53: \$end' \
    || fail "the monitor got: $(tail -2 "$work/sent.txt")"
fi

# The window, from /usr/bin, under a virtual X display (not Qt's offscreen platform): it opens
# the example, and a missing file shows Open File's box. PATCHLOFT_TEST_QUIT_MS makes it print
# what it shows and end; `timeout` ends a window that would not.
window() {
  "$own" env -u QT_QPA_PLATFORM PATCHLOFT_TEST_QUIT_MS=2000 \
    timeout 60 xvfb-run -a /usr/bin/patchloft "$@" 2>"$work/window.err"
}
shown=$(cd "$work" && window "$example") || fail "the window under xvfb-run ended with $?: $(cat "$work/window.err")"
[ "$shown" = $'platform: xcb\nlabel: bcr2000-preset.syx' ] || fail "the window under xvfb-run showed: $shown"
shown=$(cd "$work" && window missing.syx) || fail "the window under xvfb-run ended with $?"
[ "$shown" = $'platform: xcb\nlabel: Load Sysex file\nbox: Patchloft: Cannot open file '"$work"'/missing.syx: No such file or directory.' ] \
  || fail "the window with a missing file showed: $shown"
status=0
"$own" env -u QT_QPA_PLATFORM xvfb-run -a /usr/bin/patchloft --no-such-option 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "an unknown option ended the window with $status, not 2"

# man, bash and the desktop find what the package brings.
[ "$("$own" man -w patchloft-cli)" = /usr/share/man/man1/patchloft-cli.1.gz ] || fail "man -w patchloft-cli: $(man -w patchloft-cli 2>&1)"
[ "$("$own" man -w patchloft)" = /usr/share/man/man1/patchloft.1.gz ] || fail "man -w patchloft: $(man -w patchloft 2>&1)"
# shellcheck disable=SC2016
loaded=$("$own" bash -c 'source /usr/share/bash-completion/bash_completion; _completion_loader patchloft-cli; complete -p patchloft-cli' 2>&1) || true
[ "$loaded" = "complete -F _patchloft_cli patchloft-cli" ] || fail "bash does not load the completion: $loaded"
grep -qx 'audio/x-sysex:\*\.syx' <(cut -d: -f2- /usr/share/mime/globs2) || fail "the MIME database has no *.syx"
if [ -f /usr/share/applications/mimeinfo.cache ]; then
  grep -q '^audio/x-sysex=.*patchloft.desktop' /usr/share/applications/mimeinfo.cache \
    || fail "the desktop's MIME cache does not open audio/x-sysex with patchloft.desktop"
fi

# Purge: nothing of the package stays.
echo "package-check: purging patchloft"
$SUDO apt-get purge -y -qq -o DPkg::Lock::Timeout=300 patchloft >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "apt-get purge"; }
installed=0
if dpkg-query -W -f='${Status}' patchloft 2>/dev/null | grep -qv "not-installed"; then
  fail "dpkg still knows patchloft: $(dpkg-query -W -f='${Status}' patchloft)"
fi
for f in "${files[@]}"; do
  [ ! -e "$f" ] || fail "$f stays after the purge"
done
for d in /usr/share/doc/patchloft; do
  [ ! -e "$d" ] || fail "$d stays after the purge"
done
! grep -q 'audio/x-sysex' /usr/share/mime/globs2 || fail "the MIME database keeps audio/x-sysex"
if [ -f /usr/share/applications/mimeinfo.cache ]; then
  ! grep -q 'patchloft.desktop' /usr/share/applications/mimeinfo.cache || fail "the desktop's MIME cache keeps patchloft.desktop"
fi
! command -v patchloft-cli >/dev/null || fail "patchloft-cli is still found: $(command -v patchloft-cli)"

if [ "$failures" -ne 0 ]; then
  echo "package-check: $failures failures" >&2
  exit 1
fi
echo "package-check: installed, ran and purged $deb cleanly"

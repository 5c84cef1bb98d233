#!/usr/bin/env bash
# Runs the normal build's whole suite as on a musician's desktop: a JACK server of the user's
# runs under the default name with MIDI ports on it (jack_midi_dump's input, jack_midiseq's
# output), and the user's usual variables are set (HOME, DISPLAY, WAYLAND_DISPLAY, XDG_RUNTIME_DIR
# and the XDG folders, PipeWire's, D-Bus's, Qt's, a locale). Every test must pass there as on a
# build machine: none may see that server, that display or those settings. The server and its
# clients are ended afterwards. Needs jackd2 (scripts/setup.sh) and a built tree.
#   scripts/desktop-check.sh [BUILD_DIR]        (default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
jobs=$(nproc)
jobs=$(( jobs < 5 ? jobs : 5 ))
pwjobs=$(( jobs < 4 ? jobs : 4 ))

work=$(mktemp -d "${TMPDIR:-/tmp}/patchloft-desktop.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The user's session: a runtime folder, home and settings of the user's own.
mkdir -m 700 "$work/run"
mkdir -p "$work/home/.config"
export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/home/.config
export XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache XDG_CURRENT_DESKTOP=KDE
export DISPLAY=:0 WAYLAND_DISPLAY=wayland-0 DBUS_SESSION_BUS_ADDRESS=unix:path=$work/run/bus
export PIPEWIRE_RUNTIME_DIR=$work/run QT_SCALE_FACTOR=2 QT_QPA_PLATFORMTHEME=kde LANG=de_DE.UTF-8
unset JACK_DEFAULT_SERVER JACK_NO_START_SERVER PIPEWIRE_REMOTE QT_QPA_PLATFORM

# The user's JACK server under the default name, with MIDI ports a test could take for its own.
jackd -d dummy -r 48000 >"$work/jackd.log" 2>&1 &
pids+=($!)
timeout 10 jack_wait -w >/dev/null || { cat "$work/jackd.log" >&2; echo "desktop-check: jackd did not start" >&2; exit 1; }
jack_midi_dump >/dev/null 2>&1 &
pids+=($!)
jack_midiseq user-seq 24000 0 60 8000 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [ "$(jack_lsp -t 2>/dev/null | grep -c midi)" -ge 2 ] && break
  sleep 0.1
done
echo "desktop-check: the user's JACK server (default) runs with:" $(jack_lsp 2>/dev/null | grep -v '^system:')

status=0
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 900 -LE pipewire || status=1
ctest --test-dir "$build" --output-on-failure -j"$pwjobs" --timeout 900 -L pipewire || status=1
jack_lsp >/dev/null 2>&1 || { echo "desktop-check: the user's JACK server did not stay up" >&2; status=1; }
if [ "$status" -ne 0 ]; then
  echo "desktop-check: tests failed beside the user's JACK server and session" >&2
  exit 1
fi
echo "desktop-check: the whole suite passed beside the user's JACK server and session"

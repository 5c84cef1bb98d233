#!/usr/bin/env bash
# Sets everything up, builds, and runs the main job: the window where there is a display;
# otherwise the example preset sent from the terminal to the built-in monitor, which prints
# each message as it goes out. Never to a MIDI port of this machine: on a studio machine the
# first port may be a synth.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build

app=build/src/app/patchloft
cli=build/src/cli/patchloft-cli
example=examples/bcr2000-preset.syx

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$app" ]; then
  exec "$app"
fi

echo "No display here (neither DISPLAY nor WAYLAND_DISPLAY is set), so the window cannot open." >&2
echo "Sending $example from the terminal instead, to the built-in monitor only" >&2
echo "(no MIDI port of this machine gets anything); it prints each message as it goes out:" >&2
echo >&2
"$cli" send --monitor "$example"
echo >&2
echo "To send it to a real port, choose one of the MIDI output ports here:" >&2
"$cli" ports >&2 || true
echo "and give its index or a part of its name:  $cli send --port PORT $example" >&2
echo "To start the window, run $app on a machine with a display," >&2
echo "or here under a virtual one:  xvfb-run -a $app" >&2

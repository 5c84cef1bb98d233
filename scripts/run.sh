#!/usr/bin/env bash
# Sets everything up, builds, and runs the main job: the window where there is a display;
# otherwise the example preset sent from the terminal to the first MIDI output port (the
# built-in monitor where no MIDI system runs, which prints each message as it goes out).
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
echo "Sending $example from the terminal instead, to the first MIDI output port:" >&2
echo >&2
"$cli" ports
echo
"$cli" send --port 0 "$example"
echo >&2
echo "To start the window, run $app on a machine with a display," >&2
echo "or here under a virtual one:  xvfb-run -a $app" >&2

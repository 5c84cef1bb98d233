#!/usr/bin/env bash
# Runs one test command (every test CTest runs, but those that boot a kernel of their own) in an
# environment of its own, so that a test passes alike on a build machine and on a musician's
# desktop with a sound server, a display and settings of the user's:
# - a folder of its own, removed afterwards: HOME, the XDG folders, XDG_RUNTIME_DIR (0700) and
#   TMPDIR are in it, so no user's settings, Qt's included, are read and nothing a test leaves
#   stays behind;
# - no user's JACK server: JACK_DEFAULT_SERVER names a server nobody runs (a test starting a
#   server of its own points it at that one) and nothing starts one by itself;
# - no user's PipeWire (no PIPEWIRE_* and its runtime folder is the empty one above), display
#   (DISPLAY, WAYLAND_DISPLAY), session bus, desktop session or Qt variables (but the platform
#   CTest gives, QT_QPA_PLATFORM), and the C locale.
# The command's exit status is passed on, a signal that ended it by ending this script with it.
#   hermetic-run.sh COMMAND [ARGS...]
set -u
root=$(mktemp -d "${TMPDIR:-/tmp}/patchloft-test.XXXXXX") || exit 1
mkdir -p "$root/home/.config" "$root/home/.local/share" "$root/home/.local/state" "$root/home/.cache" "$root/tmp" &&
  mkdir -m 700 "$root/run" || exit 1

for name in $(compgen -e); do
  case $name in
    QT_QPA_PLATFORM) ;;
    QT_* | PIPEWIRE_* | JACK_* | LC_* | XDG_* | WAYLAND_* | DBUS_SESSION_BUS_ADDRESS | DISPLAY | XAUTHORITY | \
      SESSION_MANAGER | DESKTOP_SESSION | KDE_* | GNOME_* | LANGUAGE | PULSE_SERVER)
      unset "$name" ;;
  esac
done

export HOME=$root/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_STATE_HOME=$HOME/.local/state
export XDG_CACHE_HOME=$HOME/.cache XDG_RUNTIME_DIR=$root/run TMPDIR=$root/tmp
export JACK_DEFAULT_SERVER=patchloft-none-${root##*.} JACK_NO_START_SERVER=1
export LANG=C.UTF-8

"$@"
status=$?
rm -rf "$root"
if [ "$status" -gt 128 ] && [ "$status" -le 192 ]; then
  trap - "$((status - 128))" 2>/dev/null
  kill -"$((status - 128))" $$ 2>/dev/null
fi
exit "$status"

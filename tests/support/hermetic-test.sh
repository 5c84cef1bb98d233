#!/usr/bin/env bash
# Checks that tests are kept from the user's environment:
# 1. a command run by hermetic-run.sh under a desktop user's environment (a JACK server name,
#    PipeWire, a display, HOME and XDG folders, Qt and locale variables) sees none of it, but
#    folders of its own, which are gone afterwards;
# 2. every test CTest knows in BUILD_DIR runs through hermetic-run.sh, but those that boot a
#    kernel (label kernel: the guest gets an environment of its own).
#   hermetic-test.sh HERMETIC_RUN BUILD_DIR
set -uo pipefail
run=$1
build=$2
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# shellcheck disable=SC2016
seen=$(env HOME=/home/someone XDG_CONFIG_HOME=/home/someone/.config XDG_DATA_HOME=/home/someone/.local/share \
  XDG_CACHE_HOME=/home/someone/.cache XDG_RUNTIME_DIR=/run/user/1000 XDG_CONFIG_DIRS=/home/someone/etc \
  XDG_CURRENT_DESKTOP=KDE DISPLAY=:0 WAYLAND_DISPLAY=wayland-0 XAUTHORITY=/home/someone/.Xauthority \
  DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus JACK_DEFAULT_SERVER=default \
  JACK_PROMISCUOUS_SERVER=audio PIPEWIRE_REMOTE=pipewire-0 PIPEWIRE_RUNTIME_DIR=/run/user/1000 \
  QT_SCALE_FACTOR=2 QT_STYLE_OVERRIDE=kvantum QT_QPA_PLATFORMTHEME=kde QT_QPA_PLATFORM=offscreen \
  LC_ALL=de_DE.UTF-8 LANGUAGE=de PATCHLOFT_KEPT=yes \
  "$run" sh -c '
    env | sort
    for d in "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$TMPDIR"; do
      [ -d "$d" ] && [ -w "$d" ] && [ -z "$(ls -A "$d" 2>/dev/null | grep -v "^\.")" ] || echo "not an empty folder: $d"
    done
    echo "runtime: $(stat -c "%a %U" "$XDG_RUNTIME_DIR") $(ls -A "$XDG_RUNTIME_DIR" | wc -l)"
    echo "folder: ${HOME%/home}"') || fail "hermetic-run.sh ended with $?"
value() { sed -n "s|^$1=||p" <<<"$seen"; }

for v in DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS JACK_PROMISCUOUS_SERVER PIPEWIRE_REMOTE \
  PIPEWIRE_RUNTIME_DIR QT_SCALE_FACTOR QT_STYLE_OVERRIDE QT_QPA_PLATFORMTHEME XDG_CONFIG_DIRS XDG_CURRENT_DESKTOP \
  LC_ALL LANGUAGE; do
  grep -q "^$v=" <<<"$seen" && fail "$v is passed on: $(value "$v")"
done
[ "$(value QT_QPA_PLATFORM)" = offscreen ] || fail "QT_QPA_PLATFORM is not passed on: $(value QT_QPA_PLATFORM)"
[ "$(value PATCHLOFT_KEPT)" = yes ] || fail "the test's own variables are not passed on"
[ "$(value LANG)" = C.UTF-8 ] || fail "LANG is $(value LANG)"
[ "$(value JACK_NO_START_SERVER)" = 1 ] || fail "JACK_NO_START_SERVER is $(value JACK_NO_START_SERVER)"
server=$(value JACK_DEFAULT_SERVER)
[[ $server == patchloft-none-* ]] || fail "JACK_DEFAULT_SERVER is $server"
folder=$(sed -n 's/^folder: //p' <<<"$seen")
for v in HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR TMPDIR; do
  [[ $(value "$v") == "$folder"/* ]] || fail "$v is $(value "$v"), not in the test's folder $folder"
done
grep -q "^not an empty folder" <<<"$seen" && fail "$(grep "^not an empty folder" <<<"$seen")"
[ "$(sed -n 's/^runtime: //p' <<<"$seen")" = "700 $(id -un) 0" ] \
  || fail "the runtime folder is not an empty one of the user's alone: $(sed -n 's/^runtime: //p' <<<"$seen")"
[ -n "$folder" ] && [ ! -e "$folder" ] || fail "the test's folder $folder stays"

# Another run gets other folders and another server name.
again=$("$run" sh -c 'echo "$HOME $JACK_DEFAULT_SERVER"')
[ "$again" != "$(value HOME) $server" ] || fail "two runs share $again"

# The exit status comes back, also a signal's.
"$run" sh -c 'exit 77'
[ $? -eq 77 ] || fail "exit 77 did not come back"
"$run" sh -c 'kill -TERM $$'
[ $? -eq 143 ] || fail "a SIGTERM did not come back"

# Every test runs through it (the kernel's tests in their guest).
listing=$(ctest --test-dir "$build" -N -V -LE '^kernel$') || fail "ctest -N in $build failed"
count=$(grep -c ': Test command: ' <<<"$listing")
[ "$count" -gt 0 ] || fail "no tests in $build"
while IFS= read -r line; do
  fail "not run through hermetic-run.sh: $line"
done < <(grep ': Test command: ' <<<"$listing" | grep -v ": Test command: $run ")

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  echo "(a test whose COMMAND is a script or another program names \${PATCHLOFT_HERMETIC_RUN} first in it;" \
    "programs built in tests/ run through it by themselves)"
  exit 1
fi
echo "hermetic: $count tests run through $run; none sees the user's environment"

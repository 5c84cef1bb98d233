#!/usr/bin/env bash
# The bash completion of patchloft-cli, loaded as an interactive bash loads it (after
# bash-completion's own helpers): commands, options, option values, files, and port names
# from `patchloft-cli ports` (escaped, with the ':' of ALSA and JACK names).
#   completion-test.sh COMPLETION_FILE PATCHLOFT_CLI WORK_DIR
set -uo pipefail
completion=$1
cli=$2
work=$3/completion
mkdir -p "$work/files/sub"
touch "$work/files/a.syx" "$work/files/b.txt"

helpers=/usr/share/bash-completion/bash_completion
[ -f "$helpers" ] || { echo "FAIL: $helpers is missing (bash-completion)" >&2; exit 1; }
# bash-completion's helpers expect an interactive shell's settings.
set +u
# shellcheck disable=SC1090
source "$helpers"
# shellcheck disable=SC1090
source "$completion"
[ "$(complete -p patchloft-cli)" = "complete -F _patchloft_cli patchloft-cli" ] || { echo "FAIL: not registered" >&2; exit 1; }

# A stand-in with ALSA-like port names and a help of its own: a command "frob" and an
# option "--zap" that the completion can only know from the help.
stub=$work/patchloft-cli
cat >"$stub" <<'EOF'
#!/bin/sh
case "$1 $2" in
  "--help ") printf 'Usage: x\n\nCommands:\n  ports [--input]\n  send [--port PORT] FILE\n                 more words\n  frob FILE\n\nOptions:\n  -h, --help\n' ;;
  "send --help") printf 'Usage: patchloft-cli send [--port PORT] [--zap] FILE\n  --zap     zaps\n' ;;
  "ports --input") printf '0\tBCR2000:BCR2000 Port 1\n1\tmidi in\n' ;;
  "ports ") printf '0\tMidi Through:Midi Through Port-0\n1\tBCR2000:BCR2000 Port 1\n' ;;
  *) exit 2 ;;
esac
EOF
chmod +x "$stub"

failures=0
# check LINE EXPECTED WORD...: completes the last WORD of LINE (as bash splits it) and compares
# the sorted replies, one a line, with EXPECTED.
check() {
  local line=$1 expected=$2
  shift 2
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _patchloft_cli 2>/dev/null
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | sed '/^$/d')
  expected=$(printf '%s' "$expected" | sort)
  if [ "$got" != "$expected" ]; then
    echo "FAIL: '$line': got [${got//$'\n'/ | }], expected [${expected//$'\n'/ | }]" >&2
    failures=$((failures + 1))
  fi
}
nl=$'\n'

check "patchloft-cli " "backup${nl}dump${nl}identify${nl}ports${nl}receive${nl}send${nl}--help${nl}--version" patchloft-cli ""
check "patchloft-cli re" "receive" patchloft-cli re
check "patchloft-cli ports --" "--help${nl}--input" patchloft-cli ports --
check "patchloft-cli send --" "--controller${nl}--handshake${nl}--help${nl}--input${nl}--port${nl}--preset${nl}--store-anyway${nl}--verify" patchloft-cli send --
check "patchloft-cli receive --f" "--force" patchloft-cli receive --f
check "patchloft-cli identify --" "--help${nl}--input${nl}--port${nl}--timeout" patchloft-cli identify --
check "patchloft-cli backup --" "--force${nl}--help${nl}--input${nl}--port${nl}--preset" patchloft-cli backup --
check "patchloft-cli send --preset 5 --controller " "bcf${nl}bcr" patchloft-cli send --preset 5 --controller ""
check "patchloft-cli send --preset 3" "3${nl}30${nl}31${nl}32" patchloft-cli send --preset 3
check "patchloft-cli backup --preset c" "current" patchloft-cli backup --preset c
check "patchloft-cli send --preset c" "" patchloft-cli send --preset c
# The commands and options come from the program's help where it gives them ("patchloft-cli"
# is not on PATH here: the lists of the completion itself stand in above).
check "$stub " "frob${nl}ports${nl}send${nl}--help${nl}--version" "$stub" ""
check "$stub send --" "--help${nl}--port${nl}--zap" "$stub" send --
real=$(COMP_WORDS=("$cli" send --); COMP_CWORD=2; COMP_LINE="$cli send --"; COMP_POINT=${#COMP_LINE}
       COMPREPLY=(); _patchloft_cli 2>/dev/null; printf '%s\n' "${COMPREPLY[@]}")
for option in --port --preset --controller --help; do
  grep -qx -- "$option" <<<"$real" || { echo "FAIL: '$cli send --' lacks $option: ${real//$'\n'/ }" >&2; failures=$((failures + 1)); }
done
# The real program where no MIDI system runs lists its monitor.
check "$cli send --port " 'Patchloft\ Monitor' "$cli" send --port ""
check "$cli send --port Patchloft\\ M" 'Patchloft\ Monitor' "$cli" send --port 'Patchloft\ M'
# Names with a ':' (bash splits the word there) and with spaces; input ports where they listen.
check "$stub send --port " 'Midi\ Through:Midi\ Through\ Port-0'"$nl"'BCR2000:BCR2000\ Port\ 1' "$stub" send --port ""
check "$stub send --port Mi" 'Midi\ Through:Midi\ Through\ Port-0' "$stub" send --port Mi
check "$stub send --port Midi\\ Through:Mi" 'Midi\ Through\ Port-0' "$stub" send --port 'Midi\ Through' : Mi
check "$stub send --port=Mi" 'Midi\ Through:Midi\ Through\ Port-0' "$stub" send --port = Mi
check "$stub send --preset 1 --controller=bc" "bcf${nl}bcr" "$stub" send --preset 1 --controller = bc
check "$stub receive --port " 'BCR2000:BCR2000\ Port\ 1'"$nl"'midi\ in' "$stub" receive --port ""
check "$stub backup --port B" 'BCR2000:BCR2000\ Port\ 1' "$stub" backup --port B
check "$stub send --input m" 'midi\ in' "$stub" send --input m
# Files: .syx files and folders for send and dump, any file for receive.
cd "$work/files" || exit 1
check "patchloft-cli dump " "a.syx${nl}sub" patchloft-cli dump ""
check "patchloft-cli send --port 0 " "a.syx${nl}sub" patchloft-cli send --port 0 ""
check "patchloft-cli receive " "a.syx${nl}b.txt${nl}sub" patchloft-cli receive ""

if [ "$failures" -ne 0 ]; then
  echo "$failures completion cases failed" >&2
  exit 1
fi
echo "bash completion: all cases pass"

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
touch "$work/files/a.syx" "$work/files/b.txt" "$work/files/c.bcl"

helpers=/usr/share/bash-completion/bash_completion
[ -f "$helpers" ] || { echo "FAIL: $helpers is missing (bash-completion)" >&2; exit 1; }
# bash-completion's helpers expect an interactive shell's settings.
set +u
# shellcheck disable=SC1090
source "$helpers"
# shellcheck disable=SC1090
source "$completion"
[ "$(complete -p patchloft-cli)" = "complete -F _patchloft_cli patchloft-cli" ] || { echo "FAIL: not registered" >&2; exit 1; }

# A stand-in with ALSA-like port names and a command table of its own: a command "frob" and an
# option "--zap" that the completion can only know from the table.
stub=$work/patchloft-cli
cat >"$stub" <<'EOF'
#!/bin/sh
case "$1 $2" in
  "--command-table ") printf '%s\n' \
    'ports	-	none' 'ports	--input	flag' \
    'send	-	syx-file' 'send	--port	output-port' 'send	--zap	flag' 'send	--input	input-port' \
    'send	--preset	words	1 2 3' 'send	--controller	words	bcr bcf' 'send	--log	file' \
    'receive	-	file' 'receive	--port	input-port' 'backup	--port	output-port' 'frob	-	file' ;;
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

check "$cli " "backup${nl}dump${nl}identify${nl}ports${nl}receive${nl}send${nl}--help${nl}--version" "$cli" ""
check "$cli re" "receive" "$cli" re
check "$cli ports --" "--help${nl}--input" "$cli" ports --
check "$cli send --" "--controller${nl}--handshake${nl}--help${nl}--input${nl}--monitor${nl}--port${nl}--preset${nl}--store-anyway${nl}--verify" "$cli" send --
check "$cli receive --f" "--force" "$cli" receive --f
check "$cli identify --" "--help${nl}--input${nl}--port${nl}--timeout" "$cli" identify --
check "$cli backup --" "--force${nl}--format${nl}--help${nl}--input${nl}--port${nl}--preset" "$cli" backup --
check "$cli send --preset 5 --controller " "bcf${nl}bcr" "$cli" send --preset 5 --controller ""
check "$cli send --preset 3" "3${nl}30${nl}31${nl}32" "$cli" send --preset 3
check "$cli backup --preset c" "current" "$cli" backup --preset c
check "$cli backup --format " "bcl${nl}syx" "$cli" backup --format ""
check "$cli send --preset c" "" "$cli" send --preset c
# The commands and options come from the program's command table.
check "$stub " "backup${nl}frob${nl}ports${nl}receive${nl}send${nl}--help${nl}--version" "$stub" ""
check "$stub send --" "--controller${nl}--help${nl}--input${nl}--log${nl}--port${nl}--preset${nl}--zap" "$stub" send --
check "$stub frob --" "--help" "$stub" frob --
# A program that gives no table gets nothing completed.
check "$work/none " "" "$work/none" ""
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
# Files: .syx and .bcl files and folders for send and dump, any file for receive.
cd "$work/files" || exit 1
check "$cli dump " "a.syx${nl}c.bcl${nl}sub" "$cli" dump ""
check "$cli send --port 0 " "a.syx${nl}c.bcl${nl}sub" "$cli" send --port 0 ""
check "$cli receive " "a.syx${nl}b.txt${nl}c.bcl${nl}sub" "$cli" receive ""
# An option whose value is a file: any file, also for a command whose operands are .syx files.
check "$stub send --log " "a.syx${nl}b.txt${nl}c.bcl${nl}sub" "$stub" send --log ""

if [ "$failures" -ne 0 ]; then
  echo "$failures completion cases failed" >&2
  exit 1
fi
echo "bash completion: all cases pass"

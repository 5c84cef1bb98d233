#!/usr/bin/env bash
# The bash completion and the manual page of patchloft-cli against the program's command table
# (`patchloft-cli --command-table`): every command and option the table has is completed and
# documented (in the synopsis and in the command's entry), and nothing else is.
#   command-table-check.sh PATCHLOFT_CLI COMPLETION_FILE MAN_PAGE
set -uo pipefail
cli=$1
completion=$2
page=$3

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# same WHAT GOT EXPECTED: compares two lists of words, in any order.
same() {
  local got expected
  got=$(tr ' ' '\n' <<<"$2" | sed '/^$/d' | sort -u)
  expected=$(tr ' ' '\n' <<<"$3" | sed '/^$/d' | sort -u)
  [ "$got" = "$expected" ] || fail "$1: got [${got//$'\n'/ }], the table has [${expected//$'\n'/ }]"
}

table=$("$cli" --command-table) || { echo "FAIL: $cli --command-table failed" >&2; exit 1; }
[ -n "$table" ] || { echo "FAIL: the command table is empty" >&2; exit 1; }
commands=$(cut -f1 <<<"$table" | uniq)
# options COMMAND: the table's options of COMMAND.
options() { awk -F'\t' -v c="$1" '$1 == c && $2 != "-" { print $2 }' <<<"$table"; }

# The completion, as an interactive shell loads it (bash-completion's helpers first, where
# they are installed).
set +u
helpers=/usr/share/bash-completion/bash_completion
# shellcheck disable=SC1090
[ -f "$helpers" ] && source "$helpers"
# shellcheck disable=SC1090
source "$completion"
set -u
# complete WORD...: what the completion offers for the last WORD.
complete_words() {
  COMP_WORDS=("$cli" "$@")
  COMP_CWORD=$#
  COMP_LINE="$cli $*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  set +u
  _patchloft_cli 2>/dev/null
  set -u
  printf '%s\n' "${COMPREPLY[@]}"
}

same "completion of the commands" "$(complete_words "")" "$commands --help --version"
for command in $commands; do
  same "completion of '$command --'" "$(complete_words "$command" --)" "$(options "$command") --help"
  while IFS=$'\t' read -r _ option kind words; do
    [ "$kind" = words ] || continue
    same "completion of '$command $option'" "$(complete_words "$command" "$option" "")" "$words"
  done < <(awk -F'\t' -v c="$command" '$1 == c' <<<"$table")
done

# The manual page's source: the options of each command's synopsis (from ".B patchloft-cli
# COMMAND" to ".br") and of its entry under COMMANDS (the ".TP" items between its ".RS" and ".RE").
man_synopsis() {
  awk -v c="$1" '
    /^\.SH / { section = $2 }
    section == "SYNOPSIS" && $0 == ".B patchloft-cli " c { inside = 1; next }
    inside && /^\.br/ { inside = 0 }
    inside { while (match($0, /\\-\\-[a-z][a-z-]*/)) { print substr($0, RSTART, RLENGTH); $0 = substr($0, RSTART + RLENGTH) } }
  ' "$page" | sed 's/\\-/-/g'
}
man_entry() {
  awk -v c="$1" '
    /^\.SH / { section = $2; next }
    section != "COMMANDS" { next }
    /^\.RS/ { depth++; next }
    /^\.RE/ { depth--; if (depth == 0) inside = 0; next }
    /^\.TP/ { item = 1; next }
    item { item = 0; name = $2; gsub(/"/, "", name)
           if (depth == 0) { inside = (name == c); if (inside) print "command" }
           else if (inside) print name }
  ' "$page" | sed 's/\\-/-/g'
}
for command in $commands; do
  same "options in the synopsis of $command in $(basename "$page")" "$(man_synopsis "$command")" "$(options "$command")"
  entry=$(man_entry "$command")
  if grep -qx command <<<"$entry"; then
    same "options in the entry of $command in $(basename "$page")" "$(grep -vx command <<<"$entry")" \
      "$(options "$command")"
  else
    fail "$(basename "$page") has no entry for $command under COMMANDS"
  fi
done
# No command in the page that the table lacks.
documented=$(awk '/^\.SH / { section = $2; next } section == "COMMANDS" && /^\.RS/ { depth++ }
                  section == "COMMANDS" && /^\.RE/ { depth-- }
                  section == "COMMANDS" && /^\.TP/ { getline; if (depth == 0) { gsub(/"/, "", $2); print $2 } }' "$page")
same "commands under COMMANDS in $(basename "$page")" "$documented" "$commands"

if [ "$failures" -ne 0 ]; then
  echo "$failures checks against the command table failed" >&2
  exit 1
fi
echo "completion and manual page follow the command table"

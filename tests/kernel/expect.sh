#!/usr/bin/env bash
# Runs a command and checks its exit code and its output:
#   expect.sh EXIT_CODE [PATTERN...] -- COMMAND [ARGS...]
# Each PATTERN (an extended regular expression) must match some line of the output.
# Prints the output; exits 0 when all checks hold, 1 otherwise, 77 when the command
# exits 77 (skipped) and that was not what was expected.
set -uo pipefail
want=${1:?usage: expect.sh EXIT_CODE [PATTERN...] -- COMMAND [ARGS...]}
shift
patterns=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do patterns+=("$1"); shift; done
[ $# -gt 1 ] || { echo "usage: expect.sh EXIT_CODE [PATTERN...] -- COMMAND [ARGS...]" >&2; exit 2; }
shift

out=$(mktemp "${TMPDIR:-/tmp}/patchloft-expect.XXXXXX")
trap 'rm -f "$out"' EXIT
"$@" >"$out" 2>&1
rc=$?
cat "$out"
echo "----- checks -----"
[ "$rc" -eq 77 ] && [ "$want" -ne 77 ] && { echo "skipped (exit code 77)"; exit 77; }
ok=1
if [ "$rc" -eq "$want" ]; then
  echo "ok: exit code $rc"
else
  echo "FAILED: exit code $rc, expected $want"; ok=0
fi
for p in "${patterns[@]}"; do
  if grep -Eq -- "$p" "$out"; then
    echo "ok: output has /$p/"
  else
    echo "FAILED: output has no line matching /$p/"; ok=0
  fi
done
[ "$ok" = 1 ]

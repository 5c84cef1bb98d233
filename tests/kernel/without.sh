#!/usr/bin/env bash
# Runs a command with a PATH that holds every program of the current PATH but the one named:
#   without.sh PROGRAM -- COMMAND [ARGS...]
set -euo pipefail
hide=${1:?usage: without.sh PROGRAM -- COMMAND [ARGS...]}
[ "${2:-}" = -- ] || { echo "usage: without.sh PROGRAM -- COMMAND [ARGS...]" >&2; exit 2; }
shift 2
bin=$(mktemp -d "${TMPDIR:-/tmp}/patchloft-without.XXXXXX")
trap 'rm -rf "$bin"' EXIT
IFS=: read -ra dirs <<<"$PATH"
for d in "${dirs[@]}"; do
  for f in "$d"/*; do
    name=${f##*/}
    if [ "$name" != "$hide" ] && [ -x "$f" ] && [ ! -e "$bin/$name" ]; then ln -s "$f" "$bin/$name"; fi
  done
done
PATH=$bin "$@"

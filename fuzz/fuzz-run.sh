#!/bin/sh
# A short fuzz run of a libFuzzer program from its seed inputs (files and folders of them): the
# seeds are copied into a folder, as libFuzzer takes folders only, and what it finds new goes to
# another; both go afterwards, so the seeds stay as they are. Fails on a fault found (the program
# then says which input, and keeps it in the working folder).
#   fuzz-run.sh PROGRAM RUNS SEED...
set -eu
program=$1
runs=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/patchloft-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/seeds" "$work/found"
for seed in "$@"; do
  if [ -d "$seed" ]; then
    cp "$seed"/* "$work/seeds/"
  else
    cp "$seed" "$work/seeds/"
  fi
done
# RUNS inputs; max_total_time bounds a slow machine's run.
"$program" -runs="$runs" -max_total_time=120 -max_len=4096 -print_final_stats=1 "$work/found" "$work/seeds"

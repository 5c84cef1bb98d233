#!/usr/bin/env bash
# Sets everything up, builds, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
if [ -x build/src/cli/patchloft-cli ]; then
  exec build/src/cli/patchloft-cli ports
fi
exec build/tests/mmsystem/list_ports

#!/usr/bin/env bash
# The run command: installs what it needs, builds, and boots the driver on
# the simulated board with boardsim's default scenario (or the arguments).
#   scripts/run.sh                         default scenario
#   scripts/run.sh tools/boardsim/scenarios/ipmb.json --trace trace.json
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${IPMI_SKIP_INSTALL:-0}" != "1" ]; then
  scripts/install-deps.sh
fi

cmake --preset host-release >/dev/null
cmake --build --preset host-release -j "$(nproc)" --target boardsim
exec build/host-release/tools/boardsim/boardsim "$@"

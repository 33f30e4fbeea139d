#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The run command: installs what it needs, builds, and boots the driver on
# the simulated board with boardsim's default scenario (or the arguments).
#   scripts/run.sh                         default scenario
#   scripts/run.sh tools/boardsim/scenarios/ipmb.json --trace trace.json
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${IPMI_SKIP_INSTALL:-0}" != "1" ]; then
  scripts/install-deps.sh
fi

# Build quietly; show the build's output only when it fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake --preset host-release && cmake --build --preset host-release -j "$(nproc)" --target boardsim; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
build/host-release/tools/boardsim/boardsim "$@"

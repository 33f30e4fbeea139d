#!/usr/bin/env bash
# The test command: installs what it needs, configures the host debug build
# (AddressSanitizer + UBSan), builds the host code, the firmware-target
# objects and the EFI images, and runs every test with CTest.
#   scripts/test.sh            all tests
#   scripts/test.sh -L unit    only one label (unit, scenario, integration, fuzz-smoke)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${IPMI_SKIP_INSTALL:-0}" != "1" ]; then
  scripts/install-deps.sh
fi

cmake --preset host-debug
cmake --build --preset host-debug -j "$(nproc)"
ctest --preset host-debug "$@"

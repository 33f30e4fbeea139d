#!/usr/bin/env bash
# The test command: installs what it needs, checks that every include points
# down the layers (scripts/check_layers.py) and that every source is
# formatted (scripts/check_format.sh), configures the host debug build
# (AddressSanitizer + UBSan), builds the host code, the firmware-target
# objects and the EFI images, and runs every test with CTest; then builds
# the fuzz targets with clang and libFuzzer (build/fuzz) and runs each
# briefly from its seed corpus.
#   scripts/test.sh            all tests
#   scripts/test.sh -L unit    only one label (unit, scenario, integration, fuzz-smoke)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${IPMI_SKIP_INSTALL:-0}" != "1" ]; then
  scripts/install-deps.sh
fi

# Before anything is built: an include up a layer, out of the driver or
# round a cycle of units fails the run at once.
python3 scripts/check_layers.py
# Every C and C++ source as .clang-format says.
scripts/check_format.sh

cmake --preset host-debug
cmake --build --preset host-debug -j "$(nproc)"
ctest --preset host-debug "$@"

# The fuzz targets (clang, libFuzzer): a smoke run of a few seconds each.
# Skipped when a label other than fuzz-smoke was asked for.
if [ "$#" -eq 0 ] || [[ " $* " == *" fuzz-smoke "* ]]; then
  cmake --preset fuzz
  cmake --build --preset fuzz -j "$(nproc)"
  ctest --preset fuzz
fi

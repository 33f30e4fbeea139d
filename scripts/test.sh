#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The test command: installs what it needs, checks that every include points
# down the layers (tools/dev/check_layers.py) and that every source is
# formatted (tools/dev/check_format.sh), then builds every configure preset of
# CMakePresets.json with -Werror (host-debug and host-clang: the host code
# under AddressSanitizer + UBSan with g++ and clang++, each with the
# firmware-target objects and the EFI images; host-release: g++ -O3, which
# the benchmarks use; firmware: the EFI images alone; fuzz: the libFuzzer
# targets), and runs every test with CTest in host-debug and again in
# host-clang, so that a result that depends on the compiler fails the run;
# last, each fuzz target briefly from its seed corpus.
#   scripts/test.sh            all of it
#   scripts/test.sh -L unit    only one label (unit, scenario, integration,
#                              fuzz-smoke) in host-debug and host-clang; the
#                              other presets are built only by the whole run
# IPMI_JOBS caps the build parallelism (default: nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${IPMI_JOBS:-$(nproc)}"
start=$SECONDS

if [ "${IPMI_SKIP_INSTALL:-0}" != "1" ]; then
  scripts/install-deps.sh
fi

# Before anything is built: an include up a layer, out of the driver or
# round a cycle of units fails the run at once.
python3 tools/dev/check_layers.py
# Every C and C++ source as .clang-format says.
tools/dev/check_format.sh

# stage NAME: prints how long the run has taken so far, for the CI log.
stage() { echo "== test.sh: $1 (after $((SECONDS - start)) s)"; }

# Each build before any test, so that a preset that fails to compile fails
# the run in minutes. Without a label the release, firmware and fuzz
# presets are built too.
everything=0
[ "$#" -eq 0 ] && everything=1
presets=(host-debug host-clang)
[ "$everything" = 1 ] && presets+=(host-release firmware)
for preset in "${presets[@]}"; do
  stage "building $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

for preset in host-debug host-clang; do
  stage "testing $preset"
  ctest --preset "$preset" "$@"
done

# The fuzz targets (clang, libFuzzer): a smoke run of a few seconds each.
# Skipped when a label other than fuzz-smoke was asked for.
if [ "$everything" = 1 ] || [[ " $* " == *" fuzz-smoke "* ]]; then
  stage "building and running fuzz"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  ctest --preset fuzz
fi
stage "done"

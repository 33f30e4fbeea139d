#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Installs what the build, the tests and the integration tests need on a
# Debian machine. Safe to run again.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang lld llvm libclang-rt-14-dev clang-format
  googletest libgtest-dev libgmock-dev nlohmann-json3-dev
  acpica-tools dmidecode ipmitool
  qemu-system-x86 ovmf
  # an independent parser of firmware volumes and files (UEFIExtract)
  uefitool-cli
  # the Linux guest of scripts/build-guest.sh; its kernel package is only
  # downloaded there (apt-get download), never installed
  busybox-static cpio gzip xz-utils kmod file
  python3 xxd procps
  valgrind
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${packages[@]}"

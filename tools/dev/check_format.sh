#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Checks that every C and C++ source the repository tracks is formatted as
# .clang-format says (fuzz corpora are data, not sources), and that every
# source and build file carries its SPDX licence line in its first three
# lines. Prints the files that differ and exits 1;
# `tools/dev/check_format.sh --fix` formats them (the licence line is added by hand).
set -euo pipefail
cd "$(dirname "$0")/../.."
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' | grep -v '/corpus/')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
    bad+=("$f")
  fi
done
if [ "${#bad[@]}" -ne 0 ]; then
  printf 'not formatted: %s\n' "${bad[@]}" >&2
  echo "run tools/dev/check_format.sh --fix" >&2
  exit 1
fi

mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h' '*.asl' '*.py' '*.sh' '*.cmake' \
  '*CMakeLists.txt' '*.inf' '*.dec' '*.fdf.inc' .ci/run | grep -v '/corpus/')
unlicensed=()
for f in "${sources[@]}"; do
  if ! head -n 3 "$f" | grep -q 'SPDX-License-Identifier: BSD-2-Clause-Patent'; then
    unlicensed+=("$f")
  fi
done
if [ "${#unlicensed[@]}" -ne 0 ]; then
  printf 'no SPDX licence line: %s\n' "${unlicensed[@]}" >&2
  exit 1
fi

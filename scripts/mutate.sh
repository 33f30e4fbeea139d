#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Mutation run over driver sources: applies single-token mutants one at a
# time and checks that some test notices each. A tool for developers, not
# part of the test command.
#
#   scripts/mutate.sh [FILE|FOLDER...] [options]
#
#   scripts/mutate.sh chipset/gpio_pad.cpp      one file
#   scripts/mutate.sh interfaces/ -j 4          a folder, four workers
#   scripts/mutate.sh                           the whole driver (the folders
#                                               of driver/src/layers.txt)
#   scripts/mutate.sh tables/ --list [--diff]   only list the mutants
#   scripts/mutate.sh core/ --max 100           a fixed sample of 100 (--seed S)
#   scripts/mutate.sh core/entry.cpp --only 'IpmiMainStartup:*'   ids matching a glob
#
# Mutants: relational operators (ror), arithmetic/bitwise operators (aor),
# && || ! (lor), integer constants +1/-1 (cst), if conditions made
# true/false/negated (cond), two adjacent statements swapped (swap), a
# statement-level call deleted or a status call replaced by EFI_SUCCESS
# (call). Comments, literals, preprocessor lines, static_asserts and plain
# declarations are never mutated.
#
# Each worker (-j N, default 2) has a copy of the tree and a host build
# without sanitizers at -O1 under build/mutate/wN/ (the first run builds it;
# later runs rebuild only what changed). Your own tree is never written;
# each copy is restored after every mutant, also on Ctrl-C. A mutant runs
# the test suites whose programs contain an object built from the mutated
# file (from ninja's dependency data), each program built just before it
# runs, stopping at the first failure, within 5x its unmutated time (at
# least 10 s). A copy built with --coverage (build/mutate/cov/) records
# which suites execute which lines: a mutant inside a run-time function
# runs only those suites (and those that fork, whose counters are lost);
# --no-coverage runs them all. Survivors are run once more in a build with
# AddressSanitizer and UBSan (build/mutate-san/), as the test command would
# catch them; --no-recheck skips that.
#
# Outcomes per file and per folder: killed, survived, timeout, equivalent
# (a survivor listed in tools/dev/mutate-equivalent.txt with its reason) and
# not viable (does not compile). The survivors are listed at the end; every
# result is in build/mutate/results.json. Exit status 1 while a survivor is
# left. Options: --help.
set -euo pipefail
exec python3 "$(dirname "$0")/../tools/dev/mutate.py" "$@"

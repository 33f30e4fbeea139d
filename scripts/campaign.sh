#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Randomized whole-boot campaign: generates random but valid scenarios over
# the scenario vocabulary (docs/scenarios.md), boots each with boardsim (one
# process per boot, nproc at once), checks every invariant on boardsim's JSON
# report and, with --minimize, shrinks the first failing scenario of each
# invariant class to the smallest that still fails. A tool beside the
# mutation runner; its short fixed-seed run is the CTest test
# scenario_campaign. Build host-debug first.
#
#   scripts/campaign.sh --seed 42 --count 10000          a long run
#   scripts/campaign.sh --seed 42 --count 10000 --minimize --save DIR
#   scripts/campaign.sh --replay                         the recorded reproducers
#   scripts/campaign.sh --replay FILE.json ...           some scenario files
#   scripts/campaign.sh --seed 42 --count 20 --list      print the scenarios only
#   scripts/campaign.sh ... --known tools/dev/campaign-known.txt   classes known open
#   scripts/campaign.sh ... --verbose                    every violation
#
# The same seed and count give the same scenarios. Exit status 1 while a
# violation of a class not listed as known open is left. Invariants and
# their classes: docs/campaign.md. Options: --help.
set -euo pipefail
exec python3 "$(dirname "$0")/../tools/dev/campaign.py" "$@"

#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# A long fuzz run of one target: WORKERS processes share one corpus
# directory (seeded from the committed corpus), each making RUNS/WORKERS
# executions; crashes land in the work directory. Prints the executions and
# the findings of every worker.
#   tests/fuzz/run_long.sh TARGET [RUNS] [WORKERS] [WORKDIR]
# TARGET is a program of build/fuzz/tests/fuzz (e.g. fuzz_kcs); build it
# first with: cmake --preset fuzz && cmake --build --preset fuzz
set -euo pipefail
cd "$(dirname "$0")/../.."
target=${1:?usage: run_long.sh TARGET [RUNS] [WORKERS] [WORKDIR]}
runs=${2:-1000000}
workers=${3:-6}
work=${4:-build/fuzz/long/$target}
binary=$PWD/build/fuzz/tests/fuzz/$target
seeds=$PWD/tests/fuzz/corpus/$target
[ -x "$binary" ] || { echo "no $binary: build the fuzz preset first" >&2; exit 2; }
mkdir -p "$work/corpus" "$work/logs"
work=$(cd "$work" && pwd)
per=$(( (runs + workers - 1) / workers ))
start=$(date +%s)
(
  cd "$work/logs"
  # Each job runs until its own -runs; findings are kept, the others go on.
  "$binary" -jobs="$workers" -workers="$workers" -runs="$per" \
    -print_final_stats=1 -timeout=30 -rss_limit_mb=4096 -artifact_prefix="$work/" \
    "$work/corpus" "$seeds" > /dev/null 2>&1 || true
)
end=$(date +%s)
executed=$(cat "$work"/logs/fuzz-*.log 2>/dev/null | awk '/stat::number_of_executed_units/ {s += $2} END {print s + 0}')
crashes=$(ls "$work" | grep -cE '^(crash|leak|timeout|oom)-' || true)
echo "$target: $executed executions in $((end - start)) s with $workers workers, $crashes findings, corpus $(ls "$work/corpus" | wc -l) inputs"

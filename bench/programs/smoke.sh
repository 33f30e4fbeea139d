#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Runs every benchmark program once with a tiny workload: a broken benchmark
# fails here, a missed goal does not (figures are for scripts/bench.sh).
#   smoke.sh PROGRAM_DIR [IMAGE.efi]
set -euo pipefail
dir=$1
image=${2:-}
"$dir/bench_boot_time" --latencies-us 10 >/dev/null
"$dir/bench_memory" >/dev/null
"$dir/bench_kcs_cpu" --request devid --count 2 >/dev/null
"$dir/bench_kcs_cpu" --request large --count 1 >/dev/null
"$dir/bench_sim_speed" --boots 1 --runs 1 >/dev/null
if [ -n "$image" ]; then
  "$dir/bench_image_size" "$image" --top 3 >/dev/null
fi
echo "benchmark programs ran"

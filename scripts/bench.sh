#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds the release presets (and two more firmware builds for comparison:
# -Os, and -Oz without link-time optimisation) and runs every benchmark of
# bench/: boot time in virtual time for both poll schedules, image size, pool
# memory, CPU work per KCS request (callgrind), simulator speed, and the
# request rate beside the Linux kernel's in QEMU. The results go to stdout
# and to build/bench/results.md.
#
#   scripts/bench.sh [--no-build] [--strict] [--no-qemu]
#
# The last two benchmarks run QEMU: OVMF and a Linux guest booted six times
# (about 5 minutes each under TCG on a loaded machine) to set the driver's
# request rate beside the Linux kernel's, and 30 boots to the UEFI Shell
# (about 3 minutes) pairing stock OVMF with OVMF carrying the driver on a
# machine with no BMC; --no-qemu leaves both out. The Linux guest is built
# (and cached) in build/guest by scripts/build-guest.sh.
#
# --strict: exit 1 when a goal of the deterministic benchmarks is missed
# (boot time in virtual time, with the fast poll schedule's KCS boot within
# 1.2 x the physical floor; image size; pool memory). Wall-time figures
# (simulator speed, the side by side with Linux) never fail the run: they
# follow the machine's load.
# BENCH_JOBS sets the build parallelism (default 8).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="${BENCH_JOBS:-8}"
build=1
strict=0
qemu=1
for arg in "$@"; do
  case "$arg" in
    --no-build) build=0 ;;
    --strict) strict=1 ;;
    --no-qemu) qemu=0 ;;
    *) echo "bench.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done
strict_flag=()
[ "$strict" = 1 ] && strict_flag=(--strict)
missed="$(mktemp)"
trap 'rm -f "$missed"' EXIT
# goal NAME STATUS: notes a missed goal (exit status 1) or a failed run.
goal() {
  case "$2" in
    0) ;;
    1) echo "($1: a goal was missed)"; echo "$1" >>"$missed" ;;
    *) echo "($1: failed with status $2)"; echo "$1" >>"$missed" ;;
  esac
}

release=build/host-release
firmware=build/firmware
firmware_os=build/firmware-os
firmware_nolto=build/firmware-nolto
programs="$release/bench/programs"
out_dir=build/bench
mkdir -p "$out_dir"
results="$out_dir/results.md"

if [ "$build" = 1 ]; then
  cmake --preset host-release >/dev/null
  cmake --build --preset host-release -j "$jobs" >/dev/null
  cmake --preset firmware >/dev/null
  cmake --build --preset firmware -j "$jobs" >/dev/null
  # The same image at -Os, for comparison with the -Oz default.
  cmake -S . -B "$firmware_os" -G Ninja -DCMAKE_BUILD_TYPE=Release -DIPMI_FIRMWARE=ON \
        -DIPMI_FIRMWARE_OPT=-Os >/dev/null
  cmake --build "$firmware_os" --target firmware_images -j "$jobs" >/dev/null
  # And at -Oz without link-time optimisation, to show what it saves.
  cmake -S . -B "$firmware_nolto" -G Ninja -DCMAKE_BUILD_TYPE=Release -DIPMI_FIRMWARE=ON \
        -DIPMI_FIRMWARE_LTO=OFF >/dev/null
  cmake --build "$firmware_nolto" --target firmware_images -j "$jobs" >/dev/null
fi

for tool in valgrind callgrind_annotate; do
  command -v "$tool" >/dev/null || { echo "bench.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done

# Instructions of driver code per request: callgrind counts only inside the
# measured function (--toggle-collect); only functions of the driver image
# (the loaded copy of ipmi_dxe_host.so) are summed, so the simulator's models
# behind the hardware seam are left out. Two runs of N and 2N requests: the
# difference divided by N drops the one-off costs of the first request.
callgrind_ir() {  # request function count -> "driver-Ir all-Ir image-bytes" per request
  local request=$1 function=$2 count=$3 dir driver1 driver2 all1 all2 bytes
  dir="$(mktemp -d)"
  for n in "$count" "$((2 * count))"; do
    valgrind --tool=callgrind --collect-atstart=no --toggle-collect="$function" \
             --callgrind-out-file="$dir/cg.$n" "$programs/bench_kcs_cpu" --request "$request" \
             --count "$n" >"$dir/log.$n" 2>&1 || { cat "$dir/log.$n" >&2; exit 1; }
  done
  sum() { callgrind_annotate --inclusive=no --threshold=100 "$1" |
          awk '/ipmi_image_[^]]*\.so\]/ { gsub(",", "", $1); s += $1 } END { printf "%d", s }'; }
  driver1=$(sum "$dir/cg.$count.1"); driver2=$(sum "$dir/cg.$((2 * count)).1")
  all1=$(awk '/^totals:/ { print $2 }' "$dir/cg.$count.1")
  all2=$(awk '/^totals:/ { print $2 }' "$dir/cg.$((2 * count)).1")
  bytes=$(awk '/^image-bytes-per-request/ { print $2 }' "$dir/log.$count")
  echo "$(( (driver2 - driver1) / count )) $(( (all2 - all1) / count )) $bytes"
  rm -rf "$dir"
}

{
  echo "# Benchmark results"
  echo
  echo "Measured $(date -u +%Y-%m-%d) on this machine:"
  echo
  echo "- nproc: $(nproc); CPU: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
  echo "- $(g++ --version | head -1); $(clang++ --version | head -1); $(lld-link --version | head -1)"
  echo "- $(valgrind --version); kernel $(uname -r); load average at start: $(cut -d" " -f1-3 /proc/loadavg)"
  echo

  status=0; "$programs/bench_boot_time" "${strict_flag[@]}" || status=$?
  goal bench_boot_time "$status"
  echo

  echo "## Image size: -Oz with link-time optimisation (the default), -Os, and -Oz without it"
  echo
  status=0
  "$programs/bench_image_size" "$firmware/firmware/default/ipmi_dxe.efi" --top 15 "${strict_flag[@]}" |
    sed 's/^## Image size: .*/### Image (-Oz, link-time optimised)/' || status=$?
  goal bench_image_size "$status"
  echo
  echo "### The same sources at -Os"
  echo
  "$programs/bench_image_size" "$firmware_os/firmware/default/ipmi_dxe.efi" --summary |
    sed '/^## Image size/d' || echo "(-Os image over budget)"
  echo
  echo "### The same sources at -Oz without link-time optimisation"
  echo
  "$programs/bench_image_size" "$firmware_nolto/firmware/default/ipmi_dxe.efi" --summary |
    sed '/^## Image size/d' || echo "(image without link-time optimisation over budget)"
  echo
  echo "### ipmi.efi, the UEFI Shell tool (-Oz), beside the driver"
  echo
  "$programs/bench_image_size" "$firmware/firmware/shell_app/ipmi.efi" --summary |
    sed '/^## Image size/d' || echo "(ipmi.efi over 32 KiB)"
  echo

  status=0; "$programs/bench_memory" "${strict_flag[@]}" || status=$?
  goal bench_memory "$status"
  echo

  echo "## CPU work per request on the KCS path (callgrind, instructions)"
  echo
  echo "Driver code only: the host build of the driver (g++ -O3), BMC without latency so"
  echo "that no poll pause runs; the simulator's models behind the hardware seam are not"
  echo "counted. Per request = (count(2N) - count(N)) / N, which drops the one-off costs of the
first request; callgrind counts are the same on every run."
  echo
  echo "| request | measured function | image bytes | driver instructions | per image byte | with the simulator |"
  echo "|---------|-------------------|-------------|---------------------|----------------|--------------------|"
  for run in "devid KcsSendCommand* 100" "devid SendCommand(* 100" \
              "large KcsSendCommand* 10" "large SendCommandOnInterface* 10"; do
    set -- $run
    read -r driver all bytes < <(callgrind_ir "$1" "$2" "$3")
    name="Get Device ID"; [ "$1" = large ] && name="4094 data bytes (4096-byte image)"
    per_byte=$(awk -v d="$driver" -v b="$bytes" 'BEGIN { printf "%.1f", d / b }')
    fname=${2%\*}; fname=${fname%(}
    echo "| $name | $fname | $bytes | $driver | $per_byte | $all |"
  done
  echo

  "$programs/bench_sim_speed" || echo "(bench_sim_speed: goal missed)"

  if [ "$qemu" = 1 ]; then
    echo
    status=0
    python3 bench/programs/linux_side_by_side.py --script scripts/ovmf-boot.sh \
      --guest-script scripts/build-guest.sh --build "$release" --firmware "$firmware" \
      --out "$out_dir/linux" --guest build/guest --requests 500 --rounds 3 || status=$?
    case "$status" in
      0) ;;
      77) echo "(side by side with Linux: QEMU, OVMF or the guest's tools are missing: skipped)" ;;
      # Wall time in QEMU: reported, never a failed goal.
      *) echo "(side by side with Linux: a boot gave no figures, status $status)" ;;
    esac
    echo
    status=0
    python3 bench/programs/ovmf_no_bmc_boot.py --script scripts/ovmf-boot.sh --build "$release" \
      --image "$firmware/firmware/qemu-q35/OVMF_CODE_4M.ipmi-first.fd" --out "$out_dir/no_bmc" \
      --pairs 10 --json "$out_dir/no_bmc.json" || status=$?
    case "$status" in
      0) ;;
      77) echo "(boot with no BMC: QEMU, OVMF or the image with the driver is missing: skipped)" ;;
      *) echo "(boot with no BMC: a boot did not reach the Shell, status $status)" ;;
    esac
  fi
} | tee "$results"

echo
echo "Results written to $results"
if [ "$strict" = 1 ] && [ -s "$missed" ]; then
  echo "bench.sh --strict: goals missed in: $(tr '\n' ' ' <"$missed")" >&2
  exit 1
fi

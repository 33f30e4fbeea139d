#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Boots the firmware image in real UEFI firmware: OVMF under QEMU q35, with
# an IPMI KCS interface at 0xCA2 wired to a BMC, loads ipmi_dxe.efi from the
# UEFI Shell, runs the ipmi.efi Shell tool (status, and Get Device ID through
# both send operations) and powers off.
#
#   scripts/ovmf-boot.sh [options]
#     --bmc extern|sim|none   extern (default): bmcsim behind QEMU's
#                        ipmi-bmc-extern; sim: QEMU's own ipmi-bmc-sim; none:
#                        no BMC and no KCS device, the ports read 0xFF
#     --build DIR        build tree holding firmware/qemu-q35/ipmi_dxe.efi,
#                        firmware/shell_app/ipmi.efi and tools/bmcsim/bmcsim
#                        (default build/host-debug; see README for the build)
#     --driver FILE --app FILE --bmcsim FILE   override single paths
#     --scenario FILE    scenario file for bmcsim (its "bmc" object)
#     --out DIR          where logs go (default: a new directory under /tmp)
#     --timeout SECONDS  limit for the whole guest run (default 120)
#     --startup FILE     the Shell script to run instead of the default one
#                        (load the driver, run the tool, power off); lines
#                        may end in LF, they are given CR LF
#     --vars FILE        variable store to start from (copied; default a fresh
#                        copy of OVMF's empty store), e.g. the vars.fd of an
#                        earlier run, for a second boot of the same machine
#     --esp-file FILE    one more file for the Shell's FS0: (repeatable)
#     --memory MIB       guest memory (default 256)
#     --code FILE        the OVMF code image (default OVMF_CODE_4M.fd), e.g. one
#                        that carries the driver in its own DXE volume
#     --kernel FILE      boot this kernel through QEMU's loader (OVMF starts it
#                        before any boot option, no Shell step); with
#     --initrd FILE --append TEXT   its initramfs and command line
#     --debugcon         QEMU's debug console (port 0x402) on the same console
#                        stream as the serial port, in the order written
#     --smbios TEXT      one more SMBIOS field set for QEMU's own tables, as
#                        its -smbios option takes it (repeatable), e.g.
#                        type=0,version=2.07
#     --accel tcg|kvm    QEMU's accelerator (default tcg)
#     --qemu-arg ARG     one more argument for QEMU, as it is (repeatable),
#                        e.g. the drives and NIC of a boot-device test:
#                        --qemu-arg -device --qemu-arg ide-cd,drive=cd0
#
# Results in the output directory: serial.log (raw console), serial.txt
# (console without terminal control sequences), bmcsim.jsonl (every request
# and answer), bmcsim-state.json (the BMC state at the end), vars.fd (the
# variable store as the guest left it), qmp.log (QEMU's machine events),
# end-reason (why QEMU ended: guest-shutdown for a power-off, guest-reset
# for a reset, which -no-reboot turns into an exit), qemu.err.
# Exit status: 0 when the guest ended by itself (power-off or reset), 1 on a
# timeout or a failure to start, 2 on bad arguments. Every wait is bounded.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
bmc=extern
build="$root/build/host-debug"
driver="" app="" bmcsim="" scenario="" out="" timeout_s=120
startup="" vars_in="" memory=256 esp_files=() smbios_args=() qemu_extra=()
ovmf_code=/usr/share/OVMF/OVMF_CODE_4M.fd
kernel="" initrd="" append="" debugcon=0 accel=tcg

die() { echo "ovmf-boot: $*" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --bmc) bmc="${2:?}"; shift 2 ;;
    --build) build="${2:?}"; shift 2 ;;
    --driver) driver="${2:?}"; shift 2 ;;
    --app) app="${2:?}"; shift 2 ;;
    --bmcsim) bmcsim="${2:?}"; shift 2 ;;
    --scenario) scenario="${2:?}"; shift 2 ;;
    --out) out="${2:?}"; shift 2 ;;
    --timeout) timeout_s="${2:?}"; shift 2 ;;
    --startup) startup="${2:?}"; shift 2 ;;
    --vars) vars_in="${2:?}"; shift 2 ;;
    --esp-file) esp_files+=("${2:?}"); shift 2 ;;
    --memory) memory="${2:?}"; shift 2 ;;
    --code) ovmf_code="${2:?}"; shift 2 ;;
    --kernel) kernel="${2:?}"; shift 2 ;;
    --initrd) initrd="${2:?}"; shift 2 ;;
    --append) append="${2:?}"; shift 2 ;;
    --debugcon) debugcon=1; shift ;;
    --smbios) smbios_args+=(-smbios "${2:?}"); shift 2 ;;
    --accel) accel="${2:?}"; shift 2 ;;
    --qemu-arg) qemu_extra+=("${2:?}"); shift 2 ;;
    -h|--help) sed -n '2,49p' "$0" | cut -c3-; exit 0 ;;
    *) die "unknown argument $1" ;;
  esac
done
case "$bmc" in extern|sim|none) ;; *) die "--bmc must be extern, sim or none" ;; esac
case "$accel" in tcg|kvm) ;; *) die "--accel must be tcg or kvm" ;; esac
[[ "$timeout_s" =~ ^[0-9]+$ ]] && [ "$timeout_s" -gt 0 ] || die "--timeout must be a positive number of seconds"
[[ "$memory" =~ ^[0-9]+$ ]] && [ "$memory" -ge 128 ] || die "--memory must be at least 128 (MiB)"
driver="${driver:-$build/firmware/qemu-q35/ipmi_dxe.efi}"
app="${app:-$build/firmware/shell_app/ipmi.efi}"
bmcsim="${bmcsim:-$build/tools/bmcsim/bmcsim}"

ovmf_vars=/usr/share/OVMF/OVMF_VARS_4M.fd
vars_in="${vars_in:-$ovmf_vars}"
for f in "$driver" "$app" "$ovmf_code" "$vars_in" ${startup:+"$startup"} ${esp_files[@]+"${esp_files[@]}"} \
         ${kernel:+"$kernel"} ${initrd:+"$initrd"}; do
  [ -f "$f" ] || die "missing $f (build with: cmake --preset host-debug && cmake --build --preset host-debug)"
done
[ "$bmc" != extern ] || [ -x "$bmcsim" ] || die "missing $bmcsim"
command -v qemu-system-x86_64 >/dev/null || die "qemu-system-x86_64 not installed (scripts/install-deps.sh)"

out="${out:-$(mktemp -d /tmp/ovmf-boot.XXXXXX)}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
rm -rf "$out/esp" "$out/console.fifo"
rm -f "$out"/serial.log "$out"/serial.txt "$out"/bmcsim.* "$out"/bmcsim-state.json "$out"/qemu.err \
  "$out"/qmp.* "$out"/end-reason
mkdir "$out/esp"
cp "$driver" "$out/esp/ipmi_dxe.efi"
cp "$app" "$out/esp/ipmi.efi"
for f in ${esp_files[@]+"${esp_files[@]}"}; do cp "$f" "$out/esp/"; done
# The shell runs this from the vvfat drive; reset -s powers the guest off,
# which ends QEMU.
if [ -n "$startup" ]; then
  sed -e 's/\r$//' -e 's/$/\r/' "$startup" > "$out/esp/startup.nsh"
else
  # Each run of the tool between two marker lines, its exit status after it.
  printf '%s\r\n' '@echo -off' 'echo IPMI-BOOT: startup' 'load fs0:\ipmi_dxe.efi' \
    'echo IPMI-TOOL: status' 'fs0:\ipmi.efi status' 'echo IPMI-TOOL: lasterror %lasterror%' \
    'echo IPMI-TOOL: raw' 'fs0:\ipmi.efi raw 6 1' 'echo IPMI-TOOL: lasterror %lasterror%' \
    'echo IPMI-TOOL: kcs-raw' 'fs0:\ipmi.efi -I kcs raw 6 1' 'echo IPMI-TOOL: lasterror %lasterror%' \
    'echo IPMI-BOOT: end' 'reset -s' > "$out/esp/startup.nsh"
fi
# Copied first: --vars may name the vars.fd of this same directory.
cp "$vars_in" "$out/vars.fd.new"
mv "$out/vars.fd.new" "$out/vars.fd"

bmcsim_pid="" qemu_pid="" qmp_pid=""
cleanup() {
  exec 3>&- 4>&- 2>/dev/null || true
  if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then kill "$qemu_pid" 2>/dev/null || true; fi
  if [ -n "$bmcsim_pid" ] && kill -0 "$bmcsim_pid" 2>/dev/null; then kill "$bmcsim_pid" 2>/dev/null || true; fi
  if [ -n "$qmp_pid" ] && kill -0 "$qmp_pid" 2>/dev/null; then kill "$qmp_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

bmc_args=()
if [ "$bmc" = extern ]; then
  sim_args=(--port 0 --port-file "$out/bmcsim.port" --log "$out/bmcsim.jsonl"
            --dump "$out/bmcsim-state.json" --timeout "$((timeout_s + 30))")
  [ -z "$scenario" ] || sim_args+=(--scenario "$scenario")
  "$bmcsim" "${sim_args[@]}" >"$out/bmcsim.out" 2>"$out/bmcsim.err" &
  bmcsim_pid=$!
  for _ in $(seq 100); do
    [ -s "$out/bmcsim.port" ] && break
    kill -0 "$bmcsim_pid" 2>/dev/null || { cat "$out/bmcsim.err" >&2; echo "ovmf-boot: bmcsim did not start" >&2; exit 1; }
    sleep 0.1
  done
  [ -s "$out/bmcsim.port" ] || { echo "ovmf-boot: bmcsim gave no port within 10 s" >&2; exit 1; }
  port="$(cat "$out/bmcsim.port")"
  bmc_args=(-chardev "socket,id=ipmi0,host=127.0.0.1,port=$port,reconnect=1"
            -device ipmi-bmc-extern,chardev=ipmi0,id=bmc0)
  bmc_args+=(-device isa-ipmi-kcs,bmc=bmc0)
elif [ "$bmc" = sim ]; then
  bmc_args=(-device ipmi-bmc-sim,id=bmc0 -device isa-ipmi-kcs,bmc=bmc0)
fi

kernel_args=()
if [ -n "$kernel" ]; then
  kernel_args=(-kernel "$kernel")
  [ -z "$initrd" ] || kernel_args+=(-initrd "$initrd")
  [ -z "$append" ] || kernel_args+=(-append "$append")
fi
# The console is QEMU's stdin/stdout: -nographic, or with --debugcon one
# multiplexed stdio character device that both the serial port and the debug
# console write to, so that their lines keep the order in which the guest
# wrote them. The serial port keeps the keyboard.
console_args=(-nographic)
if [ "$debugcon" = 1 ]; then
  console_args=(-display none -chardev stdio,id=con0,mux=on,signal=off -serial chardev:con0
                -device isa-debugcon,iobase=0x402,chardev=con0)
fi
# The console is QEMU's stdin/stdout. A FIFO held open here
# feeds it, so that a key can skip the shell's startup countdown.
mkfifo "$out/console.fifo"
exec 3<>"$out/console.fifo"
# QEMU's machine events (QMP) tell a power-off from a reset: QEMU reads its
# commands from qmp.in and writes to qmp.out, both FIFOs it opens read-write;
# the capabilities handshake is queued before it starts, and a reader copies
# the events into qmp.log until QEMU closes its end.
mkfifo "$out/qmp.in" "$out/qmp.out"
exec 4<>"$out/qmp.in"
cat "$out/qmp.out" > "$out/qmp.log" &
qmp_pid=$!
printf '{"execute":"qmp_capabilities"}\n' >&4
timeout --kill-after=5 "$timeout_s" qemu-system-x86_64 \
  -machine q35 -accel "$accel" "${console_args[@]}" -no-reboot -net none -m "$memory" \
  -chardev "pipe,id=qmp0,path=$out/qmp" -mon chardev=qmp0,mode=control \
  -drive "if=pflash,format=raw,unit=0,readonly=on,file=$ovmf_code" \
  -drive "if=pflash,format=raw,unit=1,file=$out/vars.fd" \
  -drive "file=fat:rw:$out/esp,format=raw" \
  ${bmc_args[@]+"${bmc_args[@]}"} ${kernel_args[@]+"${kernel_args[@]}"} \
  ${smbios_args[@]+"${smbios_args[@]}"} ${qemu_extra[@]+"${qemu_extra[@]}"} \
  <"$out/console.fifo" >"$out/serial.log" 2>"$out/qemu.err" &
qemu_pid=$!

key_sent=0
while kill -0 "$qemu_pid" 2>/dev/null; do
  # The raw console has colour sequences inside "Press ESC in N seconds",
  # so the plain text between them is what is looked for.
  if [ "$key_sent" = 0 ] && grep -q " seconds to skip " "$out/serial.log" 2>/dev/null; then
    # With --debugcon the debug console, attached last, has the keyboard;
    # the multiplexer's Ctrl-A c hands it to the serial port first.
    [ "$debugcon" = 0 ] || printf '\001c' >&3
    printf ' ' >&3   # any key but ESC starts startup.nsh at once
    key_sent=1
  fi
  sleep 0.2
done
status=0
wait "$qemu_pid" || status=$?
qemu_pid=""
exec 3>&- 4>&-
# QEMU is gone, so the reader sees the end of qmp.out; bounded all the same.
for _ in $(seq 20); do kill -0 "$qmp_pid" 2>/dev/null || break; sleep 0.1; done
kill "$qmp_pid" 2>/dev/null || true
wait "$qmp_pid" 2>/dev/null || true
qmp_pid=""
rm -f "$out/qmp.in" "$out/qmp.out"
reason="$(sed -n 's/.*"event": *"SHUTDOWN".*"reason": *"\([a-z-]*\)".*/\1/p' "$out/qmp.log" | tail -n 1)"
echo "${reason:-unknown}" > "$out/end-reason"

if [ -n "$bmcsim_pid" ]; then
  kill -TERM "$bmcsim_pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$bmcsim_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$bmcsim_pid" 2>/dev/null; then kill -KILL "$bmcsim_pid" 2>/dev/null || true; fi
  wait "$bmcsim_pid" 2>/dev/null || true
  bmcsim_pid=""
fi

# Drop terminal control sequences and carriage returns for grep.
sed -e 's/\x1b\[[0-9;?=]*[A-Za-z]//g' -e 's/\r//g' "$out/serial.log" > "$out/serial.txt"
rm -f "$out/console.fifo"

echo "ovmf-boot: logs in $out"
echo "ovmf-boot: QEMU ended: ${reason:-unknown}"
grep -E "IPMI-|Image '.*' loaded|[Ll]oad.*ipmi_dxe" "$out/serial.txt" || true
if [ "$status" = 124 ] || [ "$status" = 137 ]; then
  echo "ovmf-boot: the guest did not power off within $timeout_s s" >&2
  exit 1
fi
if [ "$status" != 0 ]; then
  echo "ovmf-boot: QEMU ended with status $status" >&2
  cat "$out/qemu.err" >&2
  exit 1
fi
exit 0

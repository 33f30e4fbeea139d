#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds the Linux guest of the OS-handoff integration test from the
# distribution's packages: its kernel (vmlinuz boots from the UEFI Shell
# through the EFI stub) and an initramfs with busybox, ipmitool and the
# kernel's IPMI modules, whose /init reports what the OS found and powers off.
# Nothing built here is kept in the repository.
#
#   scripts/build-guest.sh [--out DIR]     (default build/guest)
#
# With the kernel argument ipmi_bench=N the guest only times N Get Device ID
# requests through the kernel's IPMI driver (scripts/bench.sh). With
# ipmi_bootdev=DEVICE it only asks the BMC for the next boot's device
# (`ipmitool chassis bootdev DEVICE`), reports the boot flags and reboots.
#
# Results: DIR/vmlinuz and DIR/initrd.img. The kernel package is fetched
# with `apt-get download` into DIR/debs and unpacked with `dpkg-deb -x` into
# DIR/kernel while the guest is made (nothing is installed on this machine);
# busybox and ipmitool come from the installed busybox-static and ipmitool
# packages (scripts/install-deps.sh), ipmitool with the shared libraries ldd
# lists. A finished guest is reused while the kernel package, busybox,
# ipmitool and this script are unchanged; without a package index the last
# downloaded kernel is used.
# Exit status: 0 built or reused, 1 on a failure, 2 on bad arguments, 77
# when a local tool the guest is made of is not installed.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/guest"
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out="${2:?}"; shift 2 ;;
    -h|--help) sed -n '2,22p' "$0" | cut -c3-; exit 0 ;;
    *) echo "build-guest: unknown argument $1" >&2; exit 2 ;;
  esac
done

say() { echo "build-guest: $*"; }
missing() { say "$* (scripts/install-deps.sh installs it)" >&2; exit 77; }

busybox=/bin/busybox
[ -x "$busybox" ] && file -L "$busybox" 2>/dev/null | grep -q "statically linked" \
  || missing "no static busybox at $busybox (package busybox-static)"
ipmitool="$(command -v ipmitool || true)"
[ -n "$ipmitool" ] || missing "ipmitool is not installed"
for tool in apt-get apt-cache dpkg-deb cpio gzip ldd file modinfo; do
  command -v "$tool" >/dev/null || missing "$tool is not installed"
done

mkdir -p "$out/debs"
out="$(cd "$out" && pwd)"

# The kernel package behind the linux-image-amd64 metapackage, e.g.
# linux-image-6.1.0-59-amd64.
kernel_pkg="$(apt-cache depends linux-image-amd64 2>/dev/null |
              sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n 1)"
kernel_deb=""
if [ -n "$kernel_pkg" ]; then
  version="$(apt-cache policy "$kernel_pkg" | sed -n 's/^ *Candidate: *//p')"
  want="${kernel_pkg}_${version//:/%3a}_amd64.deb"
  if [ -f "$out/debs/$want" ]; then
    kernel_deb="$out/debs/$want"
  else
    say "downloading $kernel_pkg $version"
    # apt's download user must be able to write here.
    chmod 0777 "$out/debs" 2>/dev/null || true
    if (cd "$out/debs" && timeout 600 apt-get download -q "$kernel_pkg" >"$out/debs/download.log" 2>&1); then
      kernel_deb="$(ls -t "$out"/debs/"${kernel_pkg}"_*_amd64.deb 2>/dev/null | head -n 1)"
      # Only the newest kernel package is kept.
      [ -z "$kernel_deb" ] || find "$out/debs" -name 'linux-image-*.deb' ! -name "$(basename "$kernel_deb")" -delete
    else
      say "apt-get download failed:" >&2
      tail -n 5 "$out/debs/download.log" >&2
    fi
  fi
fi
if [ -z "$kernel_deb" ]; then
  kernel_deb="$(ls -t "$out"/debs/linux-image-*_amd64.deb 2>/dev/null | head -n 1 || true)"
  [ -n "$kernel_deb" ] || { say "no kernel package: run apt-get update (scripts/install-deps.sh)" >&2; exit 1; }
  say "using the kernel package downloaded before: $(basename "$kernel_deb")"
fi

key="$(printf '%s\n' "$(basename "$kernel_deb")" "$(sha256sum <"$busybox")" \
         "$(sha256sum <"$ipmitool")" "$(sha256sum <"$0")" | sha256sum | cut -d' ' -f1)"
if [ -f "$out/vmlinuz" ] && [ -f "$out/initrd.img" ] && [ "$(cat "$out/guest.key" 2>/dev/null)" = "$key" ]; then
  say "guest up to date in $out"
  exit 0
fi
rm -f "$out/guest.key"

say "unpacking $(basename "$kernel_deb")"
rm -rf "$out/kernel" "$out/rootfs"
dpkg-deb -x "$kernel_deb" "$out/kernel"
vmlinuz="$(ls "$out"/kernel/boot/vmlinuz-* | head -n 1)"
kver="${vmlinuz##*/vmlinuz-}"
moddir="$out/kernel/lib/modules/$kver"
[ -d "$moddir/kernel" ] || { say "no modules in the kernel package" >&2; exit 1; }

# The modules in load order: each module's dependencies (modinfo reads
# them from the module file; the package has no modules.dep, depmod makes
# that at installation) before the module itself.
order=()
add_module() {
  local name="$1" path dep
  for m in ${order[@]+"${order[@]}"}; do [ "$m" = "$name" ] && return 0; done
  path="$(find "$moddir/kernel" -name "$name.ko" -o -name "$name.ko.xz" -o -name "$name.ko.zst" | head -n 1)"
  [ -n "$path" ] || { say "module $name is not in the kernel package" >&2; exit 1; }
  for dep in $(modinfo -F depends "$path" | tr ',' ' '); do add_module "$dep"; done
  order+=("$name")
  case "$path" in
    *.ko) cp "$path" "$out/rootfs/lib/modules/$name.ko" ;;
    *.ko.xz) xz -dc "$path" > "$out/rootfs/lib/modules/$name.ko" ;;
    *.ko.zst) zstd -qdc "$path" > "$out/rootfs/lib/modules/$name.ko" ;;
  esac
}

mkdir -p "$out"/rootfs/{bin,dev,proc,sys,tmp,lib/modules,usr/bin,usr/share/misc}
# efivarfs lets the guest call a runtime service (GetNextVariableName).
add_module efivarfs
printf '%s\n' "${order[@]}" > "$out/rootfs/lib/modules/efi-order"
order=()
for module in ipmi_msghandler ipmi_devintf ipmi_si; do add_module "$module"; done
printf '%s\n' "${order[@]}" > "$out/rootfs/lib/modules/ipmi-order"

cp "$busybox" "$out/rootfs/bin/busybox"
cp "$ipmitool" "$out/rootfs/usr/bin/ipmitool"
# ipmitool's shared libraries and the dynamic loader, at the paths ldd names.
for lib in $(ldd "$ipmitool" | grep -oE '/[^ ]+'); do
  mkdir -p "$out/rootfs$(dirname "$lib")"
  cp -L "$lib" "$out/rootfs$lib"
done
# mc info names the manufacturer from this list, and warns without it.
[ -f /usr/share/misc/enterprise-numbers.txt ] &&
  cp /usr/share/misc/enterprise-numbers.txt "$out/rootfs/usr/share/misc/"

# Every report line starts with "GUEST: " and the kernel log, printed in one
# piece at the end, with "GUEST-LOG: ", so that a test can pick them out of
# the serial console. Every wait is bounded; the guest always powers off.
cat > "$out/rootfs/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin:/usr/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# Kernel messages no longer go to the console, so they cannot break into
# the report; the whole kernel log is printed at the end.
dmesg -n 1

say() { echo "GUEST: $*"; }
hex() { od -An -tx1 -v "$1" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//'; }
# Prints a command's output line by line under a tag, then its exit status.
report() {
  tag="$1"; shift
  "$@" > /tmp/out 2>&1
  rc=$?
  while IFS= read -r line; do say "$tag | $line"; done < /tmp/out
  say "$tag rc=$rc"
}
finish() {
  say "kernel-log begin"
  dmesg | sed 's/^/GUEST-LOG: /'
  say "kernel-log end"
  say end
  poweroff -f
  sleep 10
  echo o > /proc/sysrq-trigger
}

say "begin kernel=$(uname -r)"
if [ -d /sys/firmware/efi ]; then
  say "efi present runtime=$(cat /sys/firmware/efi/runtime 2>/dev/null) platform-size=$(cat /sys/firmware/efi/fw_platform_size 2>/dev/null)"
else
  say "efi absent"
fi
if [ -d /sys/firmware/efi/runtime-map ]; then
  n=0
  for e in /sys/firmware/efi/runtime-map/*; do
    say "efi-runtime-map $(basename "$e") type=$(cat "$e/type") phys=$(cat "$e/phys_addr") virt=$(cat "$e/virt_addr") pages=$(cat "$e/num_pages") attribute=$(cat "$e/attribute")"
    n=$((n + 1))
  done
  say "efi-runtime-map entries=$n"
else
  say "efi-runtime-map absent"
fi
# A runtime service call after the switch to virtual addresses: the kernel
# walks the variable store with GetNextVariableName.
for m in $(cat /lib/modules/efi-order); do insmod "/lib/modules/$m.ko"; done
if grep -qw efivarfs /proc/filesystems && mount -t efivarfs efivarfs /sys/firmware/efi/efivars; then
  say "efivars count=$(ls /sys/firmware/efi/efivars | wc -l)"
else
  say "efivars unavailable"
fi

say "acpi-tables $(ls /sys/firmware/acpi/tables | tr '\n' ' ')"
for t in /sys/firmware/acpi/tables/SPMI*; do
  [ -f "$t" ] && say "acpi $(basename "$t") bytes=$(hex "$t")"
done
for d in /sys/firmware/dmi/entries/38-* /sys/firmware/dmi/entries/42-* /sys/firmware/dmi/entries/45-*; do
  [ -f "$d/raw" ] && say "dmi $(basename "$d") handle=$(cat "$d/handle") raw=$(hex "$d/raw")"
done

wait_ipmi() {
  i=0
  while [ ! -c /dev/ipmi0 ] && [ $i -lt 50 ]; do usleep 200000; i=$((i + 1)); done
  [ -c /dev/ipmi0 ]
}
for m in $(cat /lib/modules/ipmi-order); do
  if insmod "/lib/modules/$m.ko"; then say "insmod $m ok"; else say "insmod $m failed"; fi
done
if wait_ipmi; then
  say "ipmi-device found by the kernel's own probing"
else
  say "ipmi-device not found by probing: ipmi_si with type=kcs ports=0xca2"
  rmmod ipmi_si
  insmod /lib/modules/ipmi_si.ko type=kcs ports=0xca2 && wait_ipmi
  [ -c /dev/ipmi0 ] && say "ipmi-device found with the explicit port"
fi
# Benchmark mode (kernel argument ipmi_bench=N, scripts/bench.sh): N Get
# Device ID requests through the kernel's driver, first as N runs of
# ipmitool, then from one ipmitool process (exec of N commands), timed on
# /proc/uptime; nothing else is reported.
bench="$(sed -n 's/.*ipmi_bench=\([0-9][0-9]*\).*/\1/p' /proc/cmdline)"
if [ -n "$bench" ] && [ -c /dev/ipmi0 ]; then
  uptime_s() { cut -d' ' -f1 /proc/uptime; }
  ok=0; i=0; t0=$(uptime_s)
  while [ $i -lt "$bench" ]; do
    ipmitool raw 6 1 >/dev/null 2>&1 && ok=$((ok + 1))
    i=$((i + 1))
  done
  t1=$(uptime_s)
  say "bench loop requests=$bench ok=$ok start=$t0 end=$t1"
  i=0; : > /tmp/commands
  while [ $i -lt "$bench" ]; do echo "raw 6 1" >> /tmp/commands; i=$((i + 1)); done
  t0=$(uptime_s)
  ipmitool exec /tmp/commands > /tmp/exec.out 2>&1; rc=$?
  t1=$(uptime_s)
  say "bench exec requests=$bench rc=$rc failures=$(grep -ci 'unable\|error\|fail' /tmp/exec.out) start=$t0 end=$t1"
  finish
fi
# Boot-device mode (kernel argument ipmi_bootdev=DEVICE): what an operator
# does before a restart, then the restart itself.
bootdev="$(sed -n 's/.*ipmi_bootdev=\([a-z]*\).*/\1/p' /proc/cmdline)"
if [ -n "$bootdev" ] && [ -c /dev/ipmi0 ]; then
  report bootdev timeout 30 ipmitool chassis bootdev "$bootdev"
  report bootparam-5 timeout 30 ipmitool chassis bootparam get 5
  say "rebooting"
  reboot -f
  sleep 10
  echo b > /proc/sysrq-trigger
fi
if [ -c /dev/ipmi0 ]; then
  report mc-info timeout 30 ipmitool mc info
  report sel-list timeout 30 ipmitool sel list
  # Read by ipmi.efi too before the kernel started, for a side-by-side.
  report bootparam-5 timeout 30 ipmitool chassis bootparam get 5
  report sel-time timeout 30 ipmitool sel time get
  report selftest timeout 30 ipmitool mc selftest
  report sel-info timeout 30 ipmitool sel info
  report sysinfo timeout 30 ipmitool mc getsysinfo system_fw_version
  report watchdog-get timeout 30 ipmitool mc watchdog get
else
  say "ipmi-device missing"
fi
finish
INIT
chmod 0755 "$out/rootfs/init"

say "packing the initramfs (modules: ${order[*]})"
(cd "$out/rootfs" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -9 > "$out/initrd.img.new")
mv "$out/initrd.img.new" "$out/initrd.img"
cp "$vmlinuz" "$out/vmlinuz"
# The unpacked kernel package is 400 MB; the .deb stays for the next build.
rm -rf "$out/kernel" "$out/rootfs"
echo "$key" > "$out/guest.key"
say "guest ready in $out (kernel $kver)"

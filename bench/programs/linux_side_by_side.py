#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""bench_linux_side_by_side: the driver's request rate next to the Linux
kernel's, on one BMC in one boot.

OVMF under QEMU q35 (TCG) with the KCS device and bmcsim; the UEFI Shell
loads the driver image, runs `ipmi.efi --repeat N raw 6 1` (N Get Device ID
requests through IpmiTransport, timed by the tool) and then boots the Linux
guest of scripts/build-guest.sh with ipmi_bench=N, which sends the same N
requests through the kernel's ipmi_si: as N runs of `ipmitool raw 6 1` in a
loop, and from one ipmitool process (`ipmitool exec` of N commands), timed on
/proc/uptime. The same bmcsim answers all of them. Each image (the q35 image
of each poll schedule) is booted ROUNDS times; the tables give every round
and the median of the rates and of their ratio.

Timing under TCG is noisy and the two sides use different clocks (the
time-stamp counter calibrated on Stall in the Shell, the kernel's uptime in
the guest): the figures compare orders of magnitude, not per cents.

  linux_side_by_side.py --script scripts/ovmf-boot.sh --guest-script scripts/build-guest.sh
                        --build HOST_BUILD --firmware FIRMWARE_BUILD --out DIR
                        [--guest DIR] [--requests 500] [--rounds 3] [--timeout 1200]

Exit status 0 with the tables on stdout; 1 when a boot did not give its
figures; 77 when QEMU, OVMF or a tool the guest is made of is missing.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "integration", "ovmf"))
import ovmf_common as oc  # noqa: E402

KERNEL = "fs0:\\vmlinuz initrd=\\initrd.img console=ttyS0 rdinit=/init panic=-1 ipmi_bench=%d"
IMAGES = [("fast", "qemu-q35"), ("standard", "qemu-q35-standard")]
TOOL_RATE = re.compile(r"(\d+) requests in (\d+) us: ([\d.]+) requests/s")
GUEST_LOOP = re.compile(r"bench loop requests=(\d+) ok=(\d+) start=([\d.]+) end=([\d.]+)")
GUEST_EXEC = re.compile(r"bench exec requests=(\d+) rc=(\d+) failures=(\d+) start=([\d.]+) end=([\d.]+)")


def one_boot(args, profile, round_index):
    out = os.path.join(args.out, "%s-%d" % (profile, round_index))
    startup = ["@echo -off", "echo IPMI-BOOT: startup", "load fs0:\\ipmi_dxe.efi"]
    startup += oc.tool_steps([("repeat", "--repeat %d raw 6 1" % args.requests)])
    startup += ["echo IPMI-BOOT: kernel", KERNEL % args.requests, "echo IPMI-BOOT: kernel returned",
                "reset -s"]
    extra = ["--driver", os.path.join(args.firmware, "firmware", profile, "ipmi_dxe.efi"),
             "--app", os.path.join(args.firmware, "firmware", "shell_app", "ipmi.efi"),
             "--memory", "1024",
             "--esp-file", os.path.join(args.guest, "vmlinuz"),
             "--esp-file", os.path.join(args.guest, "initrd.img")]
    b = oc.boot(args.script, args.build, out, startup, None, args.timeout, extra=extra)
    figures = {"serial": b.serial_path}
    section = oc.tool_sections(b.serial).get("repeat")
    if section:
        lines, lasterror = section
        for line in lines:
            m = TOOL_RATE.search(line)
            if m and lasterror == "0x0":
                figures["driver"] = float(m.group(1)) * 1e6 / float(m.group(2))
    for raw in b.serial.splitlines():
        line = raw[len("GUEST: "):].strip() if raw.startswith("GUEST: ") else ""
        m = GUEST_LOOP.match(line)
        if m and m.group(1) == m.group(2) and float(m.group(4)) > float(m.group(3)):
            figures["loop"] = float(m.group(2)) / (float(m.group(4)) - float(m.group(3)))
        m = GUEST_EXEC.match(line)
        if m and m.group(2) == "0" and m.group(3) == "0" and float(m.group(5)) > float(m.group(4)):
            figures["exec"] = float(m.group(1)) / (float(m.group(5)) - float(m.group(4)))
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--guest-script", required=True)
    parser.add_argument("--build", required=True, help="host build with tools/bmcsim/bmcsim")
    parser.add_argument("--firmware", required=True, help="build with firmware/<profile>/ipmi_dxe.efi")
    parser.add_argument("--out", required=True)
    parser.add_argument("--guest", help="where the guest is built and cached (default OUT/guest)")
    parser.add_argument("--requests", type=int, default=500)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--timeout", type=int, default=1200)
    args = parser.parse_args()
    args.guest = args.guest or os.path.join(args.out, "guest")
    reason = oc.missing_tools()
    if reason:
        print(reason, file=sys.stderr)
        return oc.SKIP
    guest = subprocess.run(["bash", args.guest_script, "--out", args.guest], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=900)
    if guest.returncode != 0:
        print(guest.stdout, file=sys.stderr)
        return oc.SKIP if guest.returncode == oc.SKIP else 1

    rows = []
    failed = []
    for name, profile in IMAGES:
        for r in range(args.rounds):
            f = one_boot(args, profile, r)
            if not all(k in f for k in ("driver", "loop", "exec")):
                failed.append("%s round %d (%s): got %s" % (name, r + 1, f["serial"],
                                                           sorted(k for k in f if k != "serial")))
            rows.append((name, profile, r + 1, f))

    def rate(value):
        return "-" if value is None else "%.1f" % value

    def times(value):
        if value is None:
            return "-"
        return "%.0f" % value if value >= 100 else "%.1f" % value if value >= 10 else "%.2f" % value

    def ratio(a, b):
        return None if a is None or b is None or b == 0 else a / b

    print("## Side by side with Linux in QEMU (wall time, TCG)\n")
    print("N = %d Get Device ID requests to one bmcsim in one boot: first through the driver"
          " (`ipmi.efi --repeat %d raw 6 1` in the UEFI Shell), then through the Linux kernel's"
          " ipmi_si (`ipmitool raw 6 1` run N times in a loop, and N commands from one"
          " `ipmitool exec`).\n" % (args.requests, args.requests))
    print("| image | round | driver requests/s | Linux, ipmitool loop, requests/s "
          "| Linux, one ipmitool process, requests/s | driver / loop | driver / one process |")
    print("|---|---|---|---|---|---|---|")
    for name, profile, r, f in rows:
        d, l, e = f.get("driver"), f.get("loop"), f.get("exec")
        print("| %s (%s) | %d | %s | %s | %s | %s | %s |" % (
            profile, name, r, rate(d), rate(l), rate(e), times(ratio(d, l)), times(ratio(d, e))))
    print("\nMedians of the rounds:\n")
    print("| image | driver requests/s | Linux loop requests/s | Linux one process requests/s "
          "| driver / loop | driver / one process |")
    print("|---|---|---|---|---|---|")
    for name, profile in IMAGES:
        mine = [f for n, _, _, f in rows if n == name]

        def median(values):
            values = [v for v in values if v is not None]
            return statistics.median(values) if values else None
        d = median([f.get("driver") for f in mine])
        l = median([f.get("loop") for f in mine])
        e = median([f.get("exec") for f in mine])
        dl = median([ratio(f.get("driver"), f.get("loop")) for f in mine])
        de = median([ratio(f.get("driver"), f.get("exec")) for f in mine])
        print("| %s (%s) | %s | %s | %s | %s | %s |" % (
            profile, name, rate(d), rate(l), rate(e), times(dl), times(de)))
    for failure in failed:
        print("\nno figures from %s" % failure)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

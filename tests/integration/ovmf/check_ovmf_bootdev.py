#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The BMC's boot-device request on real UEFI firmware: OVMF with the driver
in its own DXE volume, two boots of one machine sharing its variable store.

The machine: a SATA DVD drive (an empty medium) that QEMU's boot order puts
first, a SATA disk second whose \\EFI\\BOOT\\BOOTX64.EFI is boot_target.efi,
and a virtio-net NIC third whose PXE server (QEMU's user network, IPv4
only) hands out boot_target.efi too. boot_target.efi prints
"IPMI-BOOTDEV: boot target started" and powers the machine off, so the
device that booted ends the run at once. The Shell's FAT drive carries
nothing to boot.

Boot 1, plain (the BMC's boot flags empty, the store fresh): OVMF creates
its Boot#### options in BDS; BootOrder tries the DVD, which fails, and
starts the disk. Boot 2, from boot 1's store, with the case's boot flags
(its scenario's "bmc" "chassis" "bootFlags"). What is asserted comes from
OVMF's own lines ("BdsDxe: loading BootNNNN", "failed to load",
"starting") and from bmcsim's state dump after the boot:

--expect hard-drive  the first option OVMF tries is the disk, not the DVD
                     that BootOrder puts first, and the disk starts;
--expect pxe         the first option tried and started is PXE over IPv4;
--expect setup       the front page (UiApp) starts before any boot option
                     is tried, and nothing boots; the boot ends at its
                     limit there, in the front page;
--expect boot-order  no BootNext: BootOrder's own order (DVD, then disk).
--expect linux-setup Linux end to end: boot 1 starts the guest of
                     scripts/build-guest.sh through QEMU's kernel loader
                     with ipmi_bootdev=bios, whose ipmitool runs
                     `chassis bootdev bios` and reboots; boot 2, from boot
                     1's store and bmcsim's state at its end (no
                     --scenario), enters the front page as for setup.

The BMC starts as ipmitool's chassis bootdev leaves it: boot info
acknowledge "BIOS/POST not yet handled" (write mask 0x01, data 0x01). A
one-time request that was honoured is cleared with the BMC (its flags no
longer valid, every other bit as it was, one write) and BIOS/POST
acknowledged (data 0x00); a persistent one keeps its flags and is
acknowledged; flags that ask for no override are left as the BMC set them,
and nothing is acknowledged.

usage: check_ovmf_bootdev.py --image OVMF_CODE.fd --script SCRIPT --build DIR
                             --boot-target EFI --expect WHAT --out DIR
                             [--scenario FILE] [--guest-script SCRIPT --guest DIR]
                             [--timeout S]
Exit status 0 on success, 1 on a failed check, 77 when QEMU, OVMF or the
patched image is missing.
"""
import argparse
import json
import os
import re
import shutil
import sys

import ovmf_common as oc

TARGET_LINE = "IPMI-BOOTDEV: boot target started"
BDS_LINE = re.compile(r'^BdsDxe: (loading|failed to load|starting) Boot([0-9A-F]{4}) "([^"]*)"', re.M)
# What each expectation's first tried option is called by OVMF.
DESCRIPTIONS = {"dvd": "QEMU DVD-ROM", "disk": "QEMU HARDDISK", "pxe4": "UEFI PXEv4", "setup": "UiApp"}
SETUP_LIMIT_S = 25


def machine(work, target):
    """The QEMU arguments of the machine's drives and NIC."""
    disk = os.path.join(work, "disk")
    tftp = os.path.join(work, "tftp")
    os.makedirs(os.path.join(disk, "EFI", "BOOT"), exist_ok=True)
    os.makedirs(tftp, exist_ok=True)
    shutil.copy(target, os.path.join(disk, "EFI", "BOOT", "BOOTX64.EFI"))
    shutil.copy(target, os.path.join(tftp, "boot.efi"))
    dvd = os.path.join(work, "dvd.iso")
    with open(dvd, "wb") as f:
        f.truncate(4 * 1024 * 1024)
    args = ["-drive", "if=none,id=dvd0,file=%s,format=raw,media=cdrom,readonly=on" % dvd,
            "-device", "ide-cd,drive=dvd0,bus=ide.2,bootindex=1",
            "-drive", "if=none,id=disk0,file=fat:rw:%s,format=raw" % disk,
            "-device", "ide-hd,drive=disk0,bus=ide.1,bootindex=2",
            "-netdev", "user,id=net0,ipv6=off,tftp=%s,bootfile=boot.efi" % tftp,
            "-device", "virtio-net-pci,netdev=net0,romfile=,bootindex=3"]
    extra = []
    for a in args:
        extra += ["--qemu-arg", a]
    return extra


def bds_lines(serial):
    """OVMF's boot manager lines in order: (what, option number, description)."""
    return [(m.group(1), int(m.group(2), 16), m.group(3)) for m in BDS_LINE.finditer(serial)]


def named(line, key):
    return DESCRIPTIONS[key] in line[2]


def check_plain(c, b):
    """Boot 1: the options exist after BDS, the DVD before the disk."""
    lines = bds_lines(b.serial)
    c.expect(b.returncode == 0 and b.end_reason == "guest-shutdown" and TARGET_LINE in b.serial,
             "boot 1: the disk's boot target did not power the machine off (status %d, QEMU ended by %r)"
             % (b.returncode, b.end_reason))
    tried = [l for l in lines if l[0] != "starting"]
    c.expect(len(tried) >= 2 and named(tried[0], "dvd") and tried[0][0] == "failed to load"
             and named(tried[1], "disk") and tried[1][0] == "loading",
             "boot 1: BootOrder did not try the DVD and then load the disk: %r" % lines)
    c.expect(not re.search(r"IPMI-DXE: BootOverride: BootNext", b.serial),
             "boot 1: the driver set BootNext without a request")


def check_request(c, b, expect, flags, writes_before=0):
    """Boot 2; writes_before: the boot-flag writes the BMC had taken before it."""
    lines = bds_lines(b.serial)
    print("boot 2: boot manager lines:\n  " + "\n  ".join("%s Boot%04X %s" % l for l in lines))
    tried = [l for l in lines if l[0] != "starting"]
    started = [l for l in lines if l[0] == "starting"]
    first = tried[0] if tried else None
    if expect == "setup":
        c.expect(first is not None and named(first, "setup") and first[0] == "loading",
                 "boot 2: the first thing OVMF loaded is not the front page: %r" % lines)
        c.expect(started and named(started[0], "setup"), "boot 2: the front page did not start: %r" % started)
        c.expect(TARGET_LINE not in b.serial, "boot 2: a boot option booted instead of the front page")
        c.expect(b.end_reason != "guest-shutdown",
                 "boot 2: the machine powered off; it should have waited in the front page")
    else:
        c.expect(b.returncode == 0 and b.end_reason == "guest-shutdown" and TARGET_LINE in b.serial,
                 "boot 2: no boot target powered the machine off (status %d, QEMU ended by %r)"
                 % (b.returncode, b.end_reason))
        c.expect(not any(named(l, "setup") for l in lines), "boot 2: the front page started: %r" % lines)
        if expect == "hard-drive":
            c.expect(first is not None and named(first, "disk"),
                     "boot 2: OVMF tried %r first, not the disk (the DVD comes first in BootOrder)"
                     % (first,))
            c.expect(started and named(started[0], "disk"), "boot 2: the disk did not start: %r" % started)
        elif expect == "pxe":
            c.expect(first is not None and named(first, "pxe4"), "boot 2: OVMF tried %r first, not PXEv4"
                     % (first,))
            c.expect(started and named(started[0], "pxe4"), "boot 2: PXE did not start: %r" % started)
        else:
            c.expect(len(tried) >= 2 and named(tried[0], "dvd") and named(tried[1], "disk")
                     and not re.search(r"IPMI-DXE: BootOverride: BootNext", b.serial),
                     "boot 2: not BootOrder's own order (DVD, then disk): %r" % lines)

    if not c.expect(b.state is not None, "boot 2: no bmcsim state dump"):
        return
    chassis = b.state["chassis"]
    decoded = chassis["bootFlagsDecoded"]
    persistent = (flags[0] & 0x40) != 0
    if expect == "boot-order":
        c.expect(chassis["bootFlags"] == flags and chassis["bootFlagWrites"] == writes_before,
                 "boot 2: flags without an override were changed: %r" % chassis)
        c.expect(chassis["bootInfoAcknowledge"] == [1, 1] and not chassis["biosPostHandled"],
                 "boot 2: flags without an override were acknowledged: %r" % chassis["bootInfoAcknowledge"])
        return
    if persistent:
        c.expect(chassis["bootFlags"] == flags and decoded["valid"] and decoded["persistent"]
                 and chassis["bootFlagWrites"] == writes_before,
                 "boot 2: the persistent request was not kept: %r" % chassis)
    else:
        c.expect(chassis["bootFlags"] == [flags[0] & 0x7F] + flags[1:] and not decoded["valid"]
                 and chassis["bootFlagWrites"] == writes_before + 1,
                 "boot 2: the one-time request was not cleared once with the other bits kept: %r" % chassis)
    c.expect(chassis["bootInfoAcknowledge"] == [1, 0] and chassis["biosPostHandled"],
             "boot 2: BIOS/POST did not acknowledge the request: %r" % chassis["bootInfoAcknowledge"])


def check_linux(args, c, extra, startup):
    import check_linux_guest as lg
    status, _ = lg.build_guest(args)
    if status == oc.SKIP:
        print("the guest cannot be built here: skipped")
        return oc.SKIP
    if status != 0:
        print("FAILED: build-guest.sh ended with status %d" % status)
        return 1
    print("=== boot 1: Linux asks the BMC for setup and reboots")
    out1 = os.path.join(args.out, "boot1")
    b1 = oc.boot(args.script, args.build, out1, startup, None, 150,
                 extra=extra + ["--memory", "1024", "--kernel", os.path.join(args.guest, "vmlinuz"),
                                "--initrd", os.path.join(args.guest, "initrd.img"),
                                "--append", "console=ttyS0 rdinit=/init panic=-1 ipmi_bootdev=bios"])
    report = lg.guest_lines(b1.serial)
    print("guest:\n  " + "\n  ".join(report))
    c.expect("bootdev rc=0" in report, "boot 1: ipmitool chassis bootdev bios failed: %r" % report)
    c.expect("rebooting" in report and b1.end_reason == "guest-reset",
             "boot 1: the guest did not reboot (QEMU ended by %r)" % b1.end_reason)
    if not c.expect(b1.state is not None, "boot 1: no bmcsim state dump"):
        return c.report(b1.serial_path, b1.serial)
    asked = b1.state["chassis"]
    flags = asked["bootFlags"]
    c.expect(asked["bootFlagsDecoded"]["valid"] and asked["bootFlagsDecoded"]["deviceSelector"] == 6
             and not asked["bootFlagsDecoded"]["persistent"],
             "boot 1: the BMC does not hold a one-time setup request: %r" % asked)
    if c.failures:
        return c.report(b1.serial_path, b1.serial)

    print("=== boot 2: the restart")
    out2 = os.path.join(args.out, "boot2")
    os.makedirs(out2, exist_ok=True)
    resumed = os.path.join(out2, "resumed-scenario.json")
    with open(resumed, "w") as f:
        json.dump({"description": "bmcsim's state at the end of boot 1", "bmc": b1.state}, f, indent=2)
    b2 = oc.boot(args.script, args.build, out2, startup, resumed, SETUP_LIMIT_S,
                 extra=extra + ["--vars", os.path.join(out1, "vars.fd")])
    print("debug console:\n  " + "\n  ".join(l for l in b2.serial.splitlines() if l.startswith("IPMI-DXE: ")))
    check_request(c, b2, "setup", flags, asked["bootFlagWrites"])
    return c.report(os.path.join(args.out, "boot{1,2}/serial.txt"), b1.serial + "\n=== boot 2 ===\n" + b2.serial)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--image", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--boot-target", required=True)
    parser.add_argument("--scenario")
    parser.add_argument("--expect", choices=["hard-drive", "pxe", "setup", "boot-order", "linux-setup"],
                        required=True)
    parser.add_argument("--guest-script")
    parser.add_argument("--guest")
    parser.add_argument("--out", required=True)
    parser.add_argument("--timeout", type=int, default=60)
    args = parser.parse_args()
    reason = oc.missing_tools()
    if reason:
        print(reason)
        return oc.SKIP
    if not os.path.exists(args.image):
        print("%s was not built (OVMF missing at configure time): skipped" % args.image)
        return oc.SKIP
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    extra = ["--code", args.image, "--debugcon"] + machine(os.path.join(args.out, "machine"), args.boot_target)
    # Should no option boot, the Shell runs this and the boot ends at once.
    startup = ["@echo -off", "echo IPMI-BOOTDEV: shell", "reset -s"]
    c = oc.Checker()
    if args.expect == "linux-setup":
        return check_linux(args, c, extra, startup)
    with open(args.scenario) as f:
        flags = [int(str(v), 0) for v in json.load(f)["bmc"]["chassis"]["bootFlags"]]

    print("=== boot 1: plain, a fresh variable store")
    out1 = os.path.join(args.out, "boot1")
    b1 = oc.boot(args.script, args.build, out1, startup, None, args.timeout, extra=extra)
    check_plain(c, b1)
    if c.failures:
        return c.report(b1.serial_path, b1.serial)

    print("=== boot 2: the same machine, the BMC asking with %s" % oc.fmt(flags))
    out2 = os.path.join(args.out, "boot2")
    limit = SETUP_LIMIT_S if args.expect == "setup" else args.timeout
    b2 = oc.boot(args.script, args.build, out2, startup, args.scenario, limit,
                 extra=extra + ["--vars", os.path.join(out1, "vars.fd")])
    print("debug console:\n  " + "\n  ".join(l for l in b2.serial.splitlines() if l.startswith("IPMI-DXE: ")))
    check_request(c, b2, args.expect, flags)
    return c.report(os.path.join(args.out, "boot{1,2}/serial.txt"), b1.serial + "\n=== boot 2 ===\n" + b2.serial)


if __name__ == "__main__":
    sys.exit(main())

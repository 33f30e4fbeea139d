#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""ipmi.efi, the UEFI Shell tool, in OVMF under QEMU against bmcsim: one
boot whose startup script runs every subcommand once and every kind of
error once, each between marker lines, with %lasterror% after it.

- Before the driver is loaded: a missing driver is one line naming
  EFI_NOT_FOUND, and %lasterror% shows that status.
- Bad input (an unknown subcommand, malformed hex, too many data bytes, a
  date that does not exist) gets the usage message and
  EFI_INVALID_PARAMETER, and sends nothing: the runs carry -v, which would
  print every request, their raw requests use NetFn 0x2E, which nothing else
  sends, and bmcsim sees only the one Set SEL Time of the good run.
- A failing completion code (raw 6 0xff) is one line naming
  EFI_DEVICE_ERROR and 0xC1; an interface the driver has not brought up
  (-I ipmb) names the status the transport returned.
- Every subcommand prints what ipmitool prints for the same BMC state
  (literal texts below, taken from ipmitool 1.8.19 against bmcsim), and
  bmcsim saw the requests it implies: Get Device ID through both send
  operations, 50 of them for --repeat 50, Set SEL Time with the date given,
  Reserve SEL then Clear SEL with the reservation and 0xAA.
(A hard-failed BMC is the OVMF boot against QEMU's own BMC, in
check_ovmf_boot.py.)

usage: check_ovmf_shell_tool.py --script SCRIPT --build DIR --out DIR --scenario FILE
Exit status 0 on success, 1 on a failed check, 77 when QEMU or OVMF is missing.
"""
import argparse
import calendar
import os
import re
import sys

import ovmf_common as oc

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "fv"))
import image_identity  # noqa: E402

MC_INFO = """\
Device ID                 : 32
Device Revision           : 1
Firmware Revision         : 1.00
IPMI Version              : 2.0
Manufacturer ID           : 0
Manufacturer Name         : Unknown
Product ID                : 1 (0x0001)
Product Name              : Unknown (0x01)
Device Available          : yes
Provides Device SDRs      : yes
Additional Device Support :
    Sensor Device
    SDR Repository Device
    SEL Device
    FRU Inventory Device
    IPMB Event Receiver
    IPMB Event Generator
    Chassis Device
Aux Firmware Rev Info     :
    0x00
    0x00
    0x00
    0x00""".splitlines()

# The scenario's five records; the driver's two clock-sync records follow.
SEL_LIST = [
    "   1 | 01/14/21 | 08:25:36 UTC | Temperature #0x30 | Upper Critical going high | Asserted",
    "   2 | 01/14/21 | 08:25:36 UTC | System Event #0x01 | Timestamp Clock Sync | Deasserted",
    "   3 |  Pre-Init  |0000004096| Event Logging Disabled #0x0f | Log area reset/cleared | Asserted",
    "   4 | 01/14/21 | 08:25:36 UTC | OEM record c1 | 332211 | 445566778899",
    "   5 | OEM record e5 | 112233445566778899aabbccdd",
]
DRIVER_RECORDS = [
    r"   6 \|  Pre-Init  \|01000000\d\d\| System Event \| Timestamp Clock Sync \| Asserted$",
    r"   7 \| \d\d/\d\d/\d\d \| \d\d:\d\d:\d\d UTC \| System Event \| Timestamp Clock Sync \| Asserted$",
    # The persistent PXE request of the boot flags, which the boot-device
    # unit of the q35 profile cannot honour on this NIC-less machine.
    r"   8 \| \d\d/\d\d/\d\d \| \d\d:\d\d:\d\d UTC \| System Event #0x02 \| OEM System boot event \| Asserted$",
]

BOOT_PARAMETER_5 = """\
Boot parameter version: 1
Boot parameter 5 is valid/unlocked
Boot parameter data: c004210901
 Boot Flags :
   - Boot Flag Valid
   - Options apply to all future boots
   - BIOS PC Compatible (legacy) boot
   - Boot Device Selector : Force PXE
   - BIOS verbosity : Request Quiet Display
   - Console Redirection control : Suppress (skip) console redirection if enabled
   - BIOS Shared Mode Override
   - BIOS Mux Control Override : Requests BIOS to force mux to BMC at conclusion of POST/start of OS boot""".splitlines()

# After `chassis bootdev pxe`, as ipmitool 1.8.19 printed it in the Linux
# guest (the Shell's lines lose their trailing blanks).
BOOT_PARAMETER_5_PXE = """\
Boot parameter version: 1
Boot parameter 5 is valid/unlocked
Boot parameter data: 8004000000
 Boot Flags :
   - Boot Flag Valid
   - Options apply to only next boot
   - BIOS PC Compatible (legacy) boot
   - Boot Device Selector : Force PXE
   - BIOS verbosity : System Default
   - Console Redirection control : Console redirection occurs per BIOS configuration setting (default)
   - BIOS Mux Control Override : BIOS uses recommended setting of the mux at the end of POST""".splitlines()
BOOT_PARAMETER_4_HANDLED = """\
Boot parameter version: 1
Boot parameter 4 is valid/unlocked
Boot parameter data: 0101
 Boot Info Acknowledge :
    - BIOS/POST has handled boot info""".splitlines()
BOOTDEV_BAD = """\
Invalid argument: usbstick
bootdev <device> [clear-cmos=yes|no]
bootdev <device> [options=help,...]
  none  : Do not change boot device order
  pxe   : Force PXE boot
  disk  : Force boot from default Hard-drive
  safe  : Force boot from default Hard-drive, request Safe Mode
  diag  : Force boot from Diagnostic Partition
  cdrom : Force boot from CD/DVD
  bios  : Force boot into BIOS Setup
  floppy: Force boot from Floppy/primary removable media""".splitlines()
# What ipmitool sent for `chassis bootdev pxe`: set in progress, the boot
# info acknowledge, the flags, commit write, set complete.
BOOTDEV_PXE_WRITES = [(0x00, [0x01]), (0x04, [0x01, 0x01]), (0x05, [0x80, 0x04, 0, 0, 0]),
                      (0x00, [0x02]), (0x00, [0x00])]

DEVICE_ID = "20 81 01 00 02 BF 00 00 00 01 00 00 00 00 00"
NEW_TIME = "01/02/2021 03:04:05"
NEW_SECONDS = calendar.timegm((2021, 1, 2, 3, 4, 5))
BAD_INPUT = {
    "unknown": "-v sel bogus",
    "badhex": "-v raw 0x2e 0x01 0xZZ",
    "toomany": "-v raw 0x2e 0x02 " + " ".join(["00"] * 256),
    "baddate": '-v sel time set "02/30/2024 10:00:00"',
}
STEPS = [
    ("help", "help"),
    ("mcinfo", "mc info"),
    ("kcs-mcinfo", "-I kcs mc info"),
    ("selftest", "mc selftest"),
    ("sysinfo", "mc getsysinfo system_fw_version"),
    ("selinfo", "sel info"),
    ("sellist", "sel list"),
    ("bootparam", "chassis bootparam get 5"),
    ("bootdev", "chassis bootdev pxe"),
    ("bootparam-after", "chassis bootparam get 5"),
    ("bootparam4-after", "chassis bootparam get 4"),
    ("bootdev-bad", "chassis bootdev usbstick"),
    ("raw", "raw 6 1"),
    ("verbose", "-v raw 6 1"),
    ("repeat", "--repeat 50 raw 6 1"),
    ("rawerror", "raw 6 0xff"),
    ("ipmb", "-I ipmb raw 6 1"),
    ("timeset", 'sel time set "%s"' % NEW_TIME),
    ("timeget", "sel time get"),
    ("status", "status"),
    ("clear", "sel clear"),
    ("sellist-cleared", "sel list"),
] + sorted(BAD_INPUT.items())

SUCCESS = "0x0"
INVALID_PARAMETER = "0x2"
DEVICE_ERROR = "0x7"
NOT_FOUND = "0xE"


def check(c, sections, boot):
    def section(name):
        lines, lasterror = sections.get(name, (None, None))
        c.expect(lines is not None, "the startup script's run %r left no output" % name)
        return lines or [], lasterror

    lines, lasterror = section("nodriver")
    c.expect(lines == ["ipmi: no IpmiTransport (is the driver loaded?): EFI_NOT_FOUND, no completion code"]
             and lasterror == NOT_FOUND, "without the driver: %r, %r" % (lines, lasterror))

    lines, lasterror = section("help")
    c.expect(lines and lines[0].startswith("usage: ipmi ") and lasterror == SUCCESS,
             "help: %r, %r" % (lines[:2], lasterror))
    for name in BAD_INPUT:
        lines, lasterror = section(name)
        c.expect(len(lines) > 2 and lines[0].startswith("ipmi: ") and lines[1].startswith("usage: ipmi ")
                 and lasterror == INVALID_PARAMETER,
                 "bad input %r: %r, %r" % (name, lines[:2], lasterror))
        c.expect(not any(re.match(r"\[ *\d+ us\] request ", l) for l in lines), "bad input %r sent a request: %r" % (name, lines))

    lines, lasterror = section("bootdev-bad")
    c.expect(lines == BOOTDEV_BAD and lasterror == INVALID_PARAMETER,
             "chassis bootdev usbstick: %r, %r" % (lines, lasterror))
    for name, want in (("mcinfo", MC_INFO), ("kcs-mcinfo", MC_INFO), ("bootparam", BOOT_PARAMETER_5),
                       ("bootdev", ["Set Boot Device to pxe"]), ("bootparam-after", BOOT_PARAMETER_5_PXE),
                       ("bootparam4-after", BOOT_PARAMETER_4_HANDLED),
                       ("selftest", ["Selftest: passed"]), ("sysinfo", ["0.0.0"]),
                       ("raw", [" " + DEVICE_ID.lower()]),
                       ("clear", ["Clearing SEL.  Please allow a few seconds to erase."]),
                       ("timeset", ["01/02/21 03:04:05 UTC"]),
                       ("sellist-cleared", ["SEL has no entries"])):
        lines, lasterror = section(name)
        c.expect(lines == want and lasterror == SUCCESS,
                 "%s printed %r (lasterror %r), expected %r" % (name, lines, lasterror, want))

    lines, lasterror = section("sellist")
    c.expect(lines[:5] == SEL_LIST and len(lines) == 8
             and all(re.match(p, l) for p, l in zip(DRIVER_RECORDS, lines[5:])) and lasterror == SUCCESS,
             "sel list printed %r" % lines)
    lines, lasterror = section("selinfo")
    want = ["SEL Information", "Version          : 1.5 (v1.5, v2 compliant)", "Entries          : 8",
            "Free Space       : 1920 bytes", "Percent Used     : 6%"]
    c.expect(lines[:5] == want and re.match(r"Last Add Time    : \d\d/\d\d/\d\d \d\d:\d\d:\d\d UTC$", lines[5])
             and lines[6:] == ["Last Del Time    : Not Available", "Overflow         : false",
                               "Supported Cmds   : 'Delete' 'Reserve'"] and lasterror == SUCCESS,
             "sel info printed %r" % lines)
    lines, lasterror = section("timeget")
    c.expect(len(lines) == 1 and re.match(r"01/02/21 03:0[4-9]:\d\d UTC$", lines[0]) and lasterror == SUCCESS,
             "sel time get after the set printed %r" % lines)

    lines, lasterror = section("verbose")
    c.expect(len(lines) == 3 and re.match(r"\[ *\d+ us\] request  netfn=0x06 lun=0 cmd=0x01 data=$", lines[0])
             and re.match(r"\[ *\d+ us\] response EFI_SUCCESS cc=0x00 data=%s$" % DEVICE_ID.lower(), lines[1])
             and lines[2] == " " + DEVICE_ID.lower() and lasterror == SUCCESS, "-v raw 6 1 printed %r" % lines)
    lines, lasterror = section("repeat")
    rate = re.match(r"50 requests in (\d+) us: (\d+)\.\d requests/s, \d+\.\d us each \(timer: (.+)\)$",
                    lines[-1] if lines else "")
    c.expect(rate and int(rate.group(1)) > 0 and int(rate.group(2)) > 0 and lasterror == SUCCESS,
             "--repeat 50 printed %r" % lines)
    if rate:
        print("--repeat 50 raw 6 1: %s requests/s over KCS to bmcsim (%s)" % (rate.group(2), rate.group(3)))

    lines, lasterror = section("rawerror")
    c.expect(lines == ["ipmi: raw: EFI_DEVICE_ERROR, completion code 0xC1 (Invalid command)"]
             and lasterror == DEVICE_ERROR, "raw 6 0xff: %r, %r" % (lines, lasterror))
    lines, lasterror = section("ipmb")
    c.expect(len(lines) == 1 and re.match(r"ipmi: raw: EFI_[A-Z_]+, no completion code$", lines[0])
             and lasterror not in (None, SUCCESS), "-I ipmb with no IPMB interface: %r, %r" % (lines, lasterror))

    lines, lasterror = section("status")
    c.expect(oc_value(lines, "IpmiTransport Revision") == "0x101" and oc_value(lines, "GetBmcStatus") == "EFI_SUCCESS"
             and oc_value(lines, "BmcStatus") == "0 (Ok)" and lasterror == SUCCESS, "status printed %r" % lines)
    # The profile and build of the image the Shell loaded, from its identity record.
    with open(boot.driver, "rb") as f:
        profile, build = image_identity.read(f.read())
    c.expect(profile == "qemu-q35" and oc_value(lines, "Driver profile") == profile
             and oc_value(lines, "Driver build") == build,
             "status names the driver's profile %r and build %r as %r, %r"
             % (profile, build, oc_value(lines, "Driver profile"), oc_value(lines, "Driver build")))

    # What bmcsim saw.
    requests = boot.requests()
    c.expect(not [e for e in requests if e.get("netfn") == 0x2E], "a bad raw command reached the BMC")
    sets = [e for e in requests if e.get("netfn") == 0x0A and e.get("cmd") == 0x49]
    tool_set = " ".join("%02X" % b for b in NEW_SECONDS.to_bytes(4, "little"))
    c.expect([e["data"] for e in sets][-1:] == [tool_set] and len(sets) == 2,
             "Set SEL Time requests: %r; expected the driver's and then %s only" % (sets, tool_set))
    device_ids = [e for e in requests if e.get("netfn") == 6 and e.get("cmd") == 1]
    c.expect(len(device_ids) >= 50 + 4, "bmcsim saw only %d Get Device ID" % len(device_ids))
    clears = [e for e in requests if e.get("netfn") == 0x0A and e.get("cmd") in (0x42, 0x47)]
    c.expect(len(clears) >= 2 and clears[-2]["cmd"] == 0x42 and clears[-1]["cmd"] == 0x47
             and clears[-1]["data"] == clears[-2]["response"] + " 43 4C 52 AA",
             "sel clear: Reserve SEL then Clear SEL with its reservation: %r" % clears[-2:])
    chassis = (boot.state or {}).get("chassis", {})
    writes = [(r.get("selector"), r.get("data")) for r in chassis.get("setRequests", [])]
    flags = chassis.get("bootFlagsDecoded", {})
    c.expect(writes[-5:] == BOOTDEV_PXE_WRITES and flags.get("valid") is True
             and flags.get("deviceSelector") == 1 and flags.get("persistent") is False,
             "bmcsim after chassis bootdev pxe: writes %r, flags %r" % (writes[-5:], flags))
    c.expect(not boot.errors(), "bmcsim logged damaged frames: %r" % boot.errors())


def oc_value(lines, label):
    for line in lines:
        match = re.match(r"%s\s*: ?(.*)$" % re.escape(label), line)
        if match:
            return match.group(1).strip()
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--timeout", type=int, default=150)
    args = parser.parse_args()
    reason = oc.missing_tools()
    if reason:
        print(reason)
        return oc.SKIP
    startup = (["@echo -off"] + oc.tool_steps([("nodriver", "mc info")])
               + ["load fs0:\\ipmi_dxe.efi"] + oc.tool_steps(STEPS) + ["echo IPMI-BOOT: end", "reset -s"])
    b = oc.boot(args.script, args.build, args.out, startup, args.scenario, args.timeout)
    b.driver = os.path.join(args.build, "firmware", "qemu-q35", "ipmi_dxe.efi")  # what ovmf-boot.sh loads
    c = oc.Checker()
    c.expect(b.returncode == 0 and b.end_reason == "guest-shutdown",
             "ovmf-boot.sh ended with %d, QEMU by %r" % (b.returncode, b.end_reason))
    c.expect("IPMI-BOOT: end" in b.serial, "startup.nsh did not reach its end")
    check(c, oc.tool_sections(b.serial), b)
    return c.report(b.serial_path, b.serial)


if __name__ == "__main__":
    sys.exit(main())

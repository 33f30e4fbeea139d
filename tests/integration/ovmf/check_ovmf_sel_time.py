#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The SEL time synchronisation of the driver on real UEFI firmware (OVMF
under QEMU, bmcsim behind ipmi-bmc-extern).

bmcsim's SEL clock starts in 1973 and its UTC offset is -60 minutes; OVMF's
real-time clock is QEMU's, which follows the host's UTC clock. On the
storage NetFn bmcsim must see, in this order: Add SEL Entry with the first
timestamp-clock-sync record, Set SEL Time with the real-time clock (within
a few seconds of the host's time during the boot), Add SEL Entry with the
second record (event data 2 = 0x80), then Set SEL Time UTC Offset with the
offset's two bytes as read (0xC4 0xFF). The BMC's SEL then holds exactly
these two records, the first stamped by the old clock and the second by
the new one, and its clock runs from the time the driver set.

--in-step: bmcsim's SEL clock starts at the host's time instead (bmcsim's
clock follows real time, like QEMU's real-time clock, so the two stay within
the two seconds the driver tolerates). The driver reads the SEL time and
writes nothing: no record, no Set SEL Time, no UTC offset.

--over-long-offset: the scenario's BMC answers Get SEL Time UTC Offset with
more bytes than the driver's buffer holds. That answer fails, but the Get
SEL Time after it must still reach the BMC and be answered: the clock is
set as above, bracketed by the two records, and with the offset unknown
nothing is written back to it.

usage: check_ovmf_sel_time.py --script SCRIPT --build DIR --out DIR
                              (--scenario FILE [--over-long-offset] | --in-step)
Exit status 0 on success, 1 on a failed check, 77 when QEMU or OVMF is missing.
"""
import argparse
import json
import os
import struct
import sys
import time

import ovmf_common as oc

NETFN_STORAGE = 0x0A
ADD_SEL_ENTRY = 0x44
GET_SEL_TIME = 0x48
SET_SEL_TIME = 0x49
GET_UTC_OFFSET = 0x5C
SET_UTC_OFFSET = 0x5D

# Add SEL Entry requests: system event record from system software ID 0,
# event message revision 4, sensor type System Event, sensor-specific
# assertion, offset 05h timestamp clock sync; event data 2 tells the pair.
FIRST_RECORD = "00 00 02 00 00 00 00 01 00 04 12 00 6F 05 00 FF"
SECOND_RECORD = "00 00 02 00 00 00 00 01 00 04 12 00 6F 05 80 FF"
OLD_CLOCK = 100000000   # the scenario's selTime: 1973-03-03
CLOCK_SLACK = 5         # seconds between reading the clock and logging


def u32(bytes_list):
    return struct.unpack("<I", bytes(bytes_list))[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--scenario")
    parser.add_argument("--in-step", action="store_true")
    parser.add_argument("--over-long-offset", action="store_true")
    parser.add_argument("--timeout", type=int, default=120)
    args = parser.parse_args()
    if bool(args.scenario) == args.in_step:
        parser.error("give --scenario or --in-step")
    reason = oc.missing_tools()
    if reason:
        print(reason)
        return oc.SKIP

    if args.in_step:
        os.makedirs(args.out, exist_ok=True)
        args.scenario = os.path.join(args.out, "in-step-scenario.json")
        # One second ahead: bmcsim starts a moment after this is written,
        # and both clocks are read in whole seconds.
        with open(args.scenario, "w") as f:
            json.dump({"description": "SEL clock at the host's time",
                       "bmc": {"storage": {"selTime": int(time.time()) + 1, "utcOffset": -60}}}, f)
    startup = ["@echo -off", "echo IPMI-BOOT: startup", "load fs0:\\ipmi_dxe.efi",
               "echo IPMI-BOOT: end", "reset -s"]
    b = oc.boot(args.script, args.build, args.out, startup, args.scenario, args.timeout)
    c = oc.Checker()
    c.expect(b.returncode == 0, "ovmf-boot.sh ended with status %d" % b.returncode)
    c.expect(b.end_reason == "guest-shutdown", "QEMU ended by %r, not the Shell's power-off" % b.end_reason)
    c.expect("IPMI-BOOT: end" in b.serial, "the startup script did not reach its end")
    c.expect(not b.errors(), "bmcsim logged damaged frames: %r" % b.errors())

    storage = [e for e in b.requests() if e.get("netfn") == NETFN_STORAGE]
    sequence = [e for e in storage if e.get("cmd") in (ADD_SEL_ENTRY, SET_SEL_TIME, SET_UTC_OFFSET)]
    shown = ["%s [%s]" % (e.get("name"), e.get("data")) for e in sequence]
    reads = [e for e in storage if e.get("cmd") == GET_SEL_TIME and e.get("answered") and e.get("cc") == 0]
    if args.in_step:
        c.expect(reads, "the driver never read the SEL time")
        c.expect(not sequence, "the clocks agreed, yet the driver wrote %r" % shown)
        c.expect(b.state is not None and not b.state["storage"]["entries"],
                 "the SEL is not empty: %r" % (b.state or {}).get("storage", {}).get("entries"))
        return c.report(b.serial_path, b.serial)
    if args.over_long_offset:
        asked = [e for e in storage if e.get("cmd") == GET_UTC_OFFSET and e.get("answered")]
        c.expect(asked and len(oc.hex_bytes(asked[0].get("response", ""))) > 2,
                 "bmcsim never gave the over-long UTC offset answer: %r" % asked)
    if c.expect(reads, "the driver never read the SEL time"):
        bmc_time = u32(oc.hex_bytes(reads[0]["response"]))
        c.expect(abs(bmc_time - OLD_CLOCK) < 600,
                 "the BMC's SEL time read was %d, the scenario started it at %d" % (bmc_time, OLD_CLOCK))
    kinds = [e.get("cmd") for e in sequence]
    expected = [ADD_SEL_ENTRY, SET_SEL_TIME, ADD_SEL_ENTRY]
    if not args.over_long_offset:
        expected.append(SET_UTC_OFFSET)
    if c.expect(kinds == expected,
                "storage writes were %r; expected Add SEL Entry, Set SEL Time, Add SEL Entry%s"
                % (shown, "" if args.over_long_offset else ", Set SEL Time UTC Offset")):
        if args.over_long_offset:
            first, set_time, second = sequence
            offset = None
        else:
            first, set_time, second, offset = sequence
        c.expect(oc.hex_bytes(first["data"]) == oc.hex_bytes(FIRST_RECORD),
                 "first record %s, expected %s" % (first["data"], FIRST_RECORD))
        c.expect(oc.hex_bytes(second["data"]) == oc.hex_bytes(SECOND_RECORD),
                 "second record %s, expected %s" % (second["data"], SECOND_RECORD))
        for e in (first, set_time, second, offset):
            if e is not None:
                c.expect(e.get("answered") and e.get("cc") == 0, "not accepted by the BMC: %r" % e)
        written = oc.hex_bytes(set_time["data"])
        if c.expect(len(written) == 4, "Set SEL Time carried %s" % set_time["data"]):
            t = u32(written)
            c.expect(b.wall_start - CLOCK_SLACK <= t <= b.wall_end + CLOCK_SLACK,
                     "Set SEL Time wrote %d, the host's clock ran from %d to %d during the boot"
                     % (t, b.wall_start, b.wall_end))
        # -60 minutes is 0xFFC4, least significant byte first, as it was read.
        if offset is not None:
            c.expect(oc.hex_bytes(offset["data"]) == [0xC4, 0xFF],
                     "Set SEL Time UTC Offset carried %s, expected C4 FF" % offset["data"])

    if c.expect(b.state is not None, "no bmcsim state dump"):
        entries = [oc.hex_bytes(e["bytes"]) for e in b.state["storage"]["entries"]]
        if c.expect(len(entries) == 2, "the SEL holds %d records, expected the two sync records" % len(entries)):
            stamps = [u32(e[3:7]) for e in entries]
            # As stored: record ID and timestamp filled in by the BMC.
            c.expect([e[2:3] + e[7:] for e in entries]
                     == [oc.hex_bytes(FIRST_RECORD)[2:3] + oc.hex_bytes(FIRST_RECORD)[7:],
                         oc.hex_bytes(SECOND_RECORD)[2:3] + oc.hex_bytes(SECOND_RECORD)[7:]],
                     "stored records %r" % [oc.fmt(e) for e in entries])
            c.expect(abs(stamps[0] - OLD_CLOCK) < 600,
                     "the first record is stamped %d, not by the BMC's old clock" % stamps[0])
            c.expect(b.wall_start - CLOCK_SLACK <= stamps[1] <= b.wall_end + CLOCK_SLACK,
                     "the second record is stamped %d, not by the clock the driver set" % stamps[1])
        c.expect(b.state["storage"]["utcOffset"] == -60,
                 "the BMC's UTC offset is %r after the boot" % b.state["storage"]["utcOffset"])
    return c.report(b.serial_path, b.serial)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The SMBIOS records of the driver on real UEFI firmware (OVMF under QEMU,
bmcsim behind ipmi-bmc-extern), seen with the Shell's smbiosview before and
after the driver loads.

QEMU publishes a type 38 record of its own for its KCS device. The driver
must update that record in place, not add a second one: after the load
there is exactly one type 38, with the same handle, and its fields are the
driver's (KCS, base address 0xCA3 with the I/O flag, I2C address 0x20, NV
storage 0xFF, no interrupt, and the IPMI revision from bmcsim's Get Device
ID, 1.5, where QEMU wrote 2.0). Types 45 ("BMC Firmware", pointing at that
type 38) and 42 (KCS host interface) are added, one each, and nothing else:
the table grows by exactly two structures.

usage: check_ovmf_smbios.py --script SCRIPT --build DIR --out DIR --scenario FILE
Exit status 0 on success, 1 on a failed check, 77 when QEMU or OVMF is missing.
"""
import argparse
import sys

import ovmf_common as oc

# The formatted areas as the driver writes them; the handles are filled in
# from the table. Type 38: KCS, IPMI 1.5 (Get Device ID byte 0x51 with its
# nibbles exchanged), I2C 0x20, NV storage none, base 0xCA3 (data port
# 0xCA2 with the I/O flag), modifier and interrupt 0.
TYPE38 = "26 12 {h0} {h1} 01 15 20 FF A3 0C 00 00 00 00 00 00 00 00"
# Type 42: KCS, 4 bytes of interface data, one IPMI protocol record.
TYPE42 = "2A 11 {h0} {h1} 02 04 FF 00 00 00 01 02 04 FF FF FF FF"
# Type 45: strings 1 to 3, MAJOR.MINOR, manufacturer string 3, image size
# not given, updatable, enabled, one associated component: the type 38.
TYPE45 = ("2D 1A {h0} {h1} 01 02 01 00 00 00 03 00 FF FF FF FF FF FF FF FF "
          "01 00 04 01 {a0} {a1}")
MARKS = ["before-38", "after-38", "after-42", "after-45"]


def handle_bytes(handle):
    return {"h0": "%02X" % (handle & 0xFF), "h1": "%02X" % (handle >> 8)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--timeout", type=int, default=120)
    args = parser.parse_args()
    reason = oc.missing_tools()
    if reason:
        print(reason)
        return oc.SKIP

    startup = ["@echo -off", "echo IPMI-BOOT: startup",
               "echo IPMI-SMBIOS: before-38", "smbiosview -t 38",
               "load fs0:\\ipmi_dxe.efi",
               "echo IPMI-SMBIOS: after-38", "smbiosview -t 38",
               "echo IPMI-SMBIOS: after-42", "smbiosview -t 42",
               "echo IPMI-SMBIOS: after-45", "smbiosview -t 45",
               "echo IPMI-SMBIOS: done", "reset -s"]
    b = oc.boot(args.script, args.build, args.out, startup, args.scenario, args.timeout)
    c = oc.Checker()
    c.expect(b.returncode == 0, "ovmf-boot.sh ended with status %d" % b.returncode)
    c.expect(b.end_reason == "guest-shutdown", "QEMU ended by %r, not the Shell's power-off" % b.end_reason)
    c.expect("Image 'FS0:\\ipmi_dxe.efi' loaded at" in b.serial and " - Success" in b.serial,
             "the driver did not load with Success")
    c.expect("IPMI-SMBIOS: done" in b.serial, "the startup script did not reach its end")
    views = {}
    for i, mark in enumerate(MARKS):
        end = "IPMI-SMBIOS: " + (MARKS[i + 1] if i + 1 < len(MARKS) else "done")
        views[mark] = oc.section(b.serial, "IPMI-SMBIOS: " + mark, end)

    before = [s for s in oc.smbios_structures(views["before-38"]) if s["type"] == 38]
    after = [s for s in oc.smbios_structures(views["after-38"]) if s["type"] == 38]
    if not c.expect(len(before) == 1, "QEMU's own type 38 is not there before the load: %r" % before):
        return c.report(b.serial_path, b.serial)
    qemu = before[0]
    if c.expect(len(after) == 1, "%d type 38 records after the load, expected exactly one" % len(after)):
        record = after[0]
        c.expect(record["handle"] == qemu["handle"],
                 "type 38 handle 0x%04X after the load, QEMU's record had 0x%04X: not updated in place"
                 % (record["handle"], qemu["handle"]))
        want = oc.hex_bytes(TYPE38.format(**handle_bytes(record["handle"])))
        c.expect(record["bytes"][:18] == want,
                 "type 38 after the load is %s, expected %s" % (oc.fmt(record["bytes"][:18]), oc.fmt(want)))
        c.expect(record["bytes"][18:] == [0, 0], "type 38 has strings: %s" % oc.fmt(record["bytes"][18:]))
        # Were QEMU's record the driver's already, the update would prove nothing.
        c.expect(qemu["bytes"][:18] != want, "QEMU's record already held the driver's fields")
    count_before = oc.structure_count(views["before-38"])
    count_after = oc.structure_count(views["after-38"])
    c.expect(count_before is not None and count_after == count_before + 2,
             "the table went from %s to %s structures; the driver adds types 45 and 42 only"
             % (count_before, count_after))

    t42 = [s for s in oc.smbios_structures(views["after-42"]) if s["type"] == 42]
    if c.expect(len(t42) == 1, "%d type 42 records, expected one" % len(t42)):
        want = oc.hex_bytes(TYPE42.format(**handle_bytes(t42[0]["handle"])))
        c.expect(t42[0]["bytes"] == want + [0, 0],
                 "type 42 is %s, expected %s 00 00" % (oc.fmt(t42[0]["bytes"]), oc.fmt(want)))

    t45 = [s for s in oc.smbios_structures(views["after-45"]) if s["type"] == 45]
    if c.expect(len(t45) == 1, "%d type 45 records, expected one" % len(t45)):
        record = t45[0]
        fields = handle_bytes(record["handle"])
        fields.update({"a0": "%02X" % (qemu["handle"] & 0xFF), "a1": "%02X" % (qemu["handle"] >> 8)})
        want = oc.hex_bytes(TYPE45.format(**fields))
        c.expect(record["bytes"][:26] == want,
                 "type 45 is %s, expected %s" % (oc.fmt(record["bytes"][:26]), oc.fmt(want)))
        # Firmware 3.15 from revision bytes 0x03 0x15, manufacturer 157 from 0x57 0x01.
        c.expect(oc.strings_of(record["bytes"]) == ["BMC Firmware", "3.15", "157"],
                 "type 45 strings %r" % oc.strings_of(record["bytes"]))
        c.expect(record["bytes"][-2:] == [0, 0], "type 45 string set is not closed by a double zero")
    return c.report(b.serial_path, b.serial)


if __name__ == "__main__":
    sys.exit(main())

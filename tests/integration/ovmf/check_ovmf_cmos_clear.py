#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The BMC's CMOS-clear request on real UEFI firmware: two boots of one
machine (OVMF under QEMU with -no-reboot, bmcsim behind ipmi-bmc-extern).

Boot 1: the BMC's boot flags are valid and ask for a CMOS clear. The Shell's
dmpstore shows no "IpmiCmosClear" before the driver loads. bmcsim must see
the acknowledgement, Set System Boot Options with the boot flags written
back without the clear-CMOS bit and the other bits as they were, as the
driver's last request; then the warm reset happens inside the load (QEMU
reports a guest reset, the Shell never reports the load).
Boot 2: the same variable store (vars.fd of boot 1) and bmcsim started from
boot 1's state dump, so the BMC keeps its acknowledged flags. dmpstore
before the load shows "IpmiCmosClear" (non-volatile, boot-service access,
one byte 0x01): the variable store is read by the firmware itself, not
parsed here. After the load the driver has deleted it, it sends no new
acknowledgement, and the machine is not reset again: the Shell's power-off
ends the run.

With --refused the scenario's BMC refuses Set System Boot Options, so it
keeps asking: boot 1 records the request, tries the acknowledgement once and
resets inside the load as above, leaving "IpmiCmosClearUnacked" beside
"IpmiCmosClear"; boots 2 and 3 (each from the last one's variable store and
BMC state) load the driver with Success, try the acknowledgement once more,
delete "IpmiCmosClear" (boot 2) without writing it again, keep the marker,
and are not reset: the Shell's power-off ends them.

usage: check_ovmf_cmos_clear.py --script SCRIPT --build DIR --out DIR --scenario FILE [--refused]
Exit status 0 on success, 1 on a failed check, 77 when QEMU or OVMF is missing.
"""
import argparse
import json
import os
import re
import sys

import ovmf_common as oc

NETFN_CHASSIS = 0x00
SET_BOOT_OPTIONS = 0x08
GET_BOOT_OPTIONS = 0x09
DMPSTORE = "dmpstore -guid " + oc.CMOS_CLEAR_GUID
NOT_FOUND = "dmpstore: No matching variables found. Guid " + oc.CMOS_CLEAR_GUID
PRESENT = re.compile(r"Variable NV\+BS '%s:IpmiCmosClear' DataSize = 0x01\s*\n\s*00000000: 01 "
                     % oc.CMOS_CLEAR_GUID)
ANY_VARIABLE = "'%s:IpmiCmosClear'" % oc.CMOS_CLEAR_GUID
MARKER = re.compile(r"Variable NV\+BS '%s:IpmiCmosClearUnacked' DataSize = 0x01\s*\n\s*00000000: 01 "
                    % oc.CMOS_CLEAR_GUID)


def boot_flag_reads(boot):
    return [e for e in boot.requests() if e.get("netfn") == NETFN_CHASSIS
            and e.get("cmd") == GET_BOOT_OPTIONS and e.get("data", "").startswith("05")]


def boot_flag_writes(boot):
    return [e for e in boot.requests() if e.get("netfn") == NETFN_CHASSIS and e.get("cmd") == SET_BOOT_OPTIONS]


def resume(out, previous, label):
    """The scenario of the next boot: bmcsim's state at the end of the last."""
    os.makedirs(out, exist_ok=True)
    path = os.path.join(out, "resumed-scenario.json")
    with open(path, "w") as f:
        json.dump({"description": "bmcsim's state at the end of %s" % label, "bmc": previous.state}, f,
                  indent=2)
    return path


def check_refused(args, c, flags):
    """A request the BMC could not be told about resets the machine once."""
    print("=== boot 1: the BMC asks for a CMOS clear and refuses the acknowledgement")
    out = os.path.join(args.out, "boot1")
    previous = oc.boot(args.script, args.build, out,
                       ["@echo -off", "echo IPMI-BOOT: startup", "echo IPMI-CMOS: loading",
                        "load fs0:\\ipmi_dxe.efi", "echo IPMI-CMOS: after-load", "reset -s"],
                       args.scenario, args.timeout)
    c.expect(previous.end_reason == "guest-reset" and "IPMI-CMOS: loading" in previous.serial
             and "IPMI-CMOS: after-load" not in previous.serial,
             "boot 1: QEMU ended by %r, expected the warm reset inside the load" % previous.end_reason)
    writes = boot_flag_writes(previous)
    c.expect(len(writes) == 1 and writes[0].get("cc") == 0xD5,
             "boot 1: not one refused acknowledgement: %r" % writes)
    serial = previous.serial
    for n in (2, 3):
        if not c.expect(previous.state is not None, "boot %d: no bmcsim state dump before it" % n):
            break
        print("=== boot %d: the same machine, the BMC still asking" % n)
        label = "boot %d" % (n - 1)
        out_n = os.path.join(args.out, "boot%d" % n)
        b = oc.boot(args.script, args.build, out_n,
                    ["@echo -off", "echo IPMI-BOOT: startup", "echo IPMI-CMOS: before-load", DMPSTORE,
                     "echo IPMI-CMOS: loading", "load fs0:\\ipmi_dxe.efi",
                     "echo IPMI-CMOS: after-load", DMPSTORE, "echo IPMI-CMOS: end", "reset -s"],
                    resume(out_n, previous, label), args.timeout,
                    extra=["--vars", os.path.join(out, "vars.fd")])
        before = oc.section(b.serial, "IPMI-CMOS: before-load", "IPMI-CMOS: loading")
        after = oc.section(b.serial, "IPMI-CMOS: after-load", "IPMI-CMOS: end")
        c.expect(MARKER.search(before), "boot %d: no IpmiCmosClearUnacked = 01 (NV+BS) before the load: %r"
                 % (n, before.strip()))
        c.expect(bool(PRESENT.search(before)) == (n == 2),
                 "boot %d: IpmiCmosClear %s before the load: %r"
                 % (n, "missing" if n == 2 else "written again", before.strip()))
        c.expect(re.search(r"Image 'FS0:\\ipmi_dxe\.efi' loaded at [0-9A-F]+ - Success", b.serial),
                 "boot %d: the driver did not load with Success" % n)
        c.expect(b.end_reason == "guest-shutdown" and "IPMI-CMOS: end" in b.serial,
                 "boot %d: QEMU ended by %r; the machine must not reset again" % (n, b.end_reason))
        c.expect(MARKER.search(after) and not PRESENT.search(after),
                 "boot %d: after the load IpmiCmosClear is back or the marker gone: %r" % (n, after.strip()))
        reads = boot_flag_reads(b)
        c.expect(reads and oc.hex_bytes(reads[0].get("response", ""))[2:] == flags,
                 "boot %d: the BMC does not still ask with %s: %r" % (n, oc.fmt(flags), reads))
        writes = boot_flag_writes(b)
        c.expect(len(writes) == 1 and writes[0].get("cc") == 0xD5,
                 "boot %d: not one more refused acknowledgement: %r" % (n, writes))
        serial += "\n=== boot %d ===\n" % n + b.serial
        previous, out = b, out_n
    return c.report(os.path.join(args.out, "boot{1,2,3}/serial.txt"), serial)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--timeout", type=int, default=120)
    parser.add_argument("--refused", action="store_true")
    args = parser.parse_args()
    reason = oc.missing_tools()
    if reason:
        print(reason)
        return oc.SKIP
    with open(args.scenario) as f:
        flags = json.load(f)["bmc"]["chassis"]["bootFlags"]
    flags = [int(str(v), 0) for v in flags]
    acknowledged = [flags[0], flags[1] & 0x7F] + flags[2:]
    c = oc.Checker()
    if args.refused:
        return check_refused(args, c, flags)

    print("=== boot 1: the BMC asks for a CMOS clear")
    out1 = os.path.join(args.out, "boot1")
    b1 = oc.boot(args.script, args.build, out1,
                 ["@echo -off", "echo IPMI-BOOT: startup", "echo IPMI-CMOS: before-load", DMPSTORE,
                  "echo IPMI-CMOS: loading", "load fs0:\\ipmi_dxe.efi",
                  "echo IPMI-CMOS: after-load", "reset -s"],
                 args.scenario, args.timeout)
    c.expect(b1.returncode == 0, "boot 1: ovmf-boot.sh ended with status %d" % b1.returncode)
    c.expect(NOT_FOUND in oc.section(b1.serial, "IPMI-CMOS: before-load", "IPMI-CMOS: loading"),
             "boot 1: dmpstore did not report IpmiCmosClear absent before the load")
    c.expect(b1.end_reason == "guest-reset", "boot 1: QEMU ended by %r, expected the warm reset" % b1.end_reason)
    c.expect("IPMI-CMOS: loading" in b1.serial and "IPMI-CMOS: after-load" not in b1.serial
             and "ipmi_dxe.efi' loaded" not in b1.serial,
             "boot 1: the reset did not happen inside the driver's load")
    reads = boot_flag_reads(b1)
    c.expect(reads and oc.hex_bytes(reads[0].get("response", ""))[2:] == flags,
             "boot 1: the driver did not read the boot flags %s: %r" % (oc.fmt(flags), reads))
    writes = boot_flag_writes(b1)
    if c.expect(len(writes) == 1, "boot 1: %d Set System Boot Options, expected one acknowledgement" % len(writes)):
        want = [0x05] + acknowledged
        c.expect(oc.hex_bytes(writes[0]["data"]) == want,
                 "boot 1: acknowledged with %s, expected %s" % (writes[0]["data"], oc.fmt(want)))
        c.expect(writes[0].get("answered") and writes[0].get("cc") == 0, "boot 1: the BMC refused the acknowledgement")
        c.expect(b1.requests()[-1] is writes[0],
                 "boot 1: the driver went on after the acknowledgement (the reset came late): %r"
                 % b1.requests()[-1])
    if not c.expect(b1.state is not None, "boot 1: no bmcsim state dump"):
        return c.report(b1.serial_path, b1.serial)
    c.expect(b1.state["chassis"]["bootFlags"] == acknowledged,
             "boot 1: the BMC holds boot flags %r afterwards" % b1.state["chassis"]["bootFlags"])

    print("=== boot 2: the same machine after the reset")
    out2 = os.path.join(args.out, "boot2")
    os.makedirs(out2, exist_ok=True)
    resumed = os.path.join(out2, "resumed-scenario.json")
    with open(resumed, "w") as f:
        json.dump({"description": "bmcsim's state at the end of boot 1", "bmc": b1.state}, f, indent=2)
    b2 = oc.boot(args.script, args.build, out2,
                 ["@echo -off", "echo IPMI-BOOT: startup", "echo IPMI-CMOS: before-load", DMPSTORE,
                  "echo IPMI-CMOS: loading", "load fs0:\\ipmi_dxe.efi",
                  "echo IPMI-CMOS: after-load", DMPSTORE, "echo IPMI-CMOS: end", "reset -s"],
                 resumed, args.timeout, extra=["--vars", os.path.join(out1, "vars.fd")])
    c.expect(b2.returncode == 0, "boot 2: ovmf-boot.sh ended with status %d" % b2.returncode)
    before = oc.section(b2.serial, "IPMI-CMOS: before-load", "IPMI-CMOS: loading")
    after = oc.section(b2.serial, "IPMI-CMOS: after-load", "IPMI-CMOS: end")
    c.expect(PRESENT.search(before),
             "boot 2: dmpstore before the load does not show IpmiCmosClear = 01 (NV+BS): %r" % before.strip())
    c.expect(re.search(r"Image 'FS0:\\ipmi_dxe\.efi' loaded at [0-9A-F]+ - Success", b2.serial),
             "boot 2: the driver did not load with Success")
    c.expect(NOT_FOUND in after and ANY_VARIABLE not in after,
             "boot 2: IpmiCmosClear is still there after the load: %r" % after.strip())
    c.expect(b2.end_reason == "guest-shutdown" and "IPMI-CMOS: end" in b2.serial,
             "boot 2: QEMU ended by %r; the machine must not reset again" % b2.end_reason)
    reads = boot_flag_reads(b2)
    c.expect(reads and oc.hex_bytes(reads[0].get("response", ""))[2:] == acknowledged,
             "boot 2: the BMC did not answer its acknowledged flags: %r" % reads)
    c.expect(not boot_flag_writes(b2), "boot 2: the driver wrote the boot flags again: %r" % boot_flag_writes(b2))
    serial = b1.serial + "\n=== boot 2 ===\n" + b2.serial
    return c.report(os.path.join(args.out, "boot{1,2}/serial.txt"), serial)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The driver and the platform's other PCDs, in OVMF under QEMU against
bmcsim: the Shell prints dynamic PCD tokens 20 and 21 (size and value,
through the token-number PCD protocol, with pcd_probe.efi), loads
pcd_spy.efi, which records every call on those two tokens but their owners'
Get64, loads the q35 driver, lets ipmi.efi confirm it runs, and prints the
tokens and the spy's record.

OVMF's build numbers its PCDs itself: its tokens 20 and 21 are other
drivers' 64-bit values, and its database holds no token space of ours. The
q35 driver keeps its values in its own token space, so both tokens must
read the same before and after the load, nothing may have called a getter
or setter on them, and the probe must find the token space absent (the
driver then reads and writes nothing there either). OVMF's PCD driver
refuses a set of the wrong width and leaves the value alone, which is why
the record, not only the values, is checked.

usage: check_ovmf_pcd.py --script SCRIPT --build DIR --out DIR [--driver FILE]
Exit status 0 on success, 1 on a failed check, 77 when QEMU or OVMF is missing.
"""
import argparse
import os
import re
import sys

import ovmf_common as oc

TOKEN_LINE = re.compile(r"PCD-PROBE: token (\d+) size (\d+) value (0x[0-9A-F]+)")


def probe(serial, begin, end):
    """{token: (size, value)} and the token-space line between two markers."""
    text = oc.section(serial, begin, end)
    tokens = {int(m.group(1)): (int(m.group(2)), m.group(3)) for m in TOKEN_LINE.finditer(text)}
    space = re.search(r"PCD-PROBE: token space (held|absent)", text)
    spy = re.search(r"PCD-PROBE: spy calls (\d+)", text)
    calls = re.findall(r"PCD-PROBE: call (.*)", text)
    return tokens, space.group(1) if space else None, int(spy.group(1)) if spy else None, calls


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--script", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--driver", help="the driver image (default: the qemu-q35 one)")
    parser.add_argument("--timeout", type=int, default=90)
    args = parser.parse_args()
    reason = oc.missing_tools()
    if reason:
        print(reason)
        return oc.SKIP
    probe_app = os.path.join(args.build, "firmware", "pcd_probe", "pcd_probe.efi")
    startup = ["@echo -off",
               "echo PCD-CHECK: before", "fs0:\\pcd_probe.efi",
               "load fs0:\\pcd_spy.efi",
               "echo PCD-CHECK: load", "load fs0:\\ipmi_dxe.efi",
               "echo IPMI-TOOL: status", "fs0:\\ipmi.efi status",
               "echo IPMI-TOOL: lasterror %lasterror%",
               "echo PCD-CHECK: after", "fs0:\\pcd_probe.efi",
               "echo IPMI-BOOT: end", "reset -s"]
    spy = os.path.join(args.build, "firmware", "pcd_probe", "pcd_spy.efi")
    extra = ["--esp-file", probe_app, "--esp-file", spy]
    if args.driver:
        extra += ["--driver", args.driver]
    b = oc.boot(args.script, args.build, args.out, startup, None, args.timeout, extra)
    c = oc.Checker()
    c.expect("IPMI-BOOT: end" in b.serial, "startup.nsh did not reach its end")
    before, space_before, _, _ = probe(b.serial, "PCD-CHECK: before", "PCD-CHECK: load")
    after, space_after, spied, calls = probe(b.serial, "PCD-CHECK: after", "IPMI-BOOT: end")
    print("tokens before the load: %r (token space %s)" % (before, space_before))
    print("tokens after the load:  %r (token space %s)" % (after, space_after))
    c.expect(sorted(before) == [20, 21], "the probe before the load printed %r" % before)
    c.expect(after == before, "the driver changed a token-number PCD: before %r, after %r" % (before, after))
    print("calls on tokens 20 and 21: %r %r" % (spied, calls))
    c.expect(spied == 0, "calls on tokens 20 and 21 after the spy was loaded: %r %r" % (spied, calls))
    c.expect(space_before == "absent" and space_after == "absent",
             "OVMF's database holds the driver's token space (%r, %r)" % (space_before, space_after))
    status = oc.tool_sections(b.serial).get("status")
    c.expect(status is not None and status[1] == "0x0" and status[0],
             "ipmi.efi status after the load: %r" % (status,))
    return c.report(b.serial_path, b.serial)


if __name__ == "__main__":
    sys.exit(main())

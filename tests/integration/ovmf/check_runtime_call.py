#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""A runtime caller of IpmiTransport after the handoff to Linux, with the
q35 image, whose board profile withdraws runtime access at
ExitBootServices.

OVMF under QEMU q35 (1 GiB) with the KCS device and bmcsim and QEMU's
debug console: the UEFI Shell loads ipmi_dxe.efi, then runtime_call.efi
(tests/integration/ovmf/runtime_call), then starts the distribution's kernel with the
initramfs of scripts/build-guest.sh, as in check_linux_guest.py. The
runtime driver sends an OEM request (NetFn 0x30, command 0x5A, which no OS
driver sends) through the transport from its ExitBootServices notification
and again from its virtual-address-change notification during the kernel's
SetVirtualAddressMap, and writes each returned status to the debug console.

It checks:
- both calls ran, in that order, after the Shell started the kernel, and
  each returned EFI_UNSUPPORTED (0x8000000000000003);
- bmcsim never received that request, while it did receive the driver's
  boot traffic and, after the handoff, the kernel's own (ipmi_si's Get
  Device ID), so that its log covers the time of the calls;
- the guest's ipmi_si then takes the interface with a clean log and
  `ipmitool mc info` reads the BMC: the refused calls left no transaction
  half done on the ports.

Only the withdrawn case boots here: the image with runtime access (the
`default` profile) is made for a board with BMC pads and the token-number
PCD database, and does not start cleanly on q35. Runtime calls that the
default image serves are shown on the host (tests/scenario/runtime,
runtime_withdrawn_test.cpp).

usage: check_runtime_call.py --script SCRIPT --guest-script SCRIPT --build DIR
                             --out DIR --scenario FILE [--guest DIR] [--driver FILE]
Exit status 0 on success, 1 on a failed check, 77 when QEMU, OVMF or a local
tool the guest is made of is missing.
"""
import argparse
import os
import re
import sys

import check_linux_guest as lg
import ovmf_common as oc

EFI_UNSUPPORTED = 0x8000000000000003
OEM_NETFN = 0x30
RUNTIME_CALL_COMMAND = 0x5A
PHASES = ["exit-boot-services", "virtual-address-change"]
CALL_LINE = re.compile(r"RTCALL: (\S+) status 0x([0-9A-F]{16}) completion 0x([0-9A-F]{2})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--guest-script", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--guest", help="where the guest is built and cached (default BUILD/guest)")
    parser.add_argument("--driver", help="the driver image (default BUILD/firmware/qemu-q35/ipmi_dxe.efi)")
    parser.add_argument("--timeout", type=int, default=150)
    args = parser.parse_args()
    args.guest = args.guest or os.path.join(args.build, "guest")
    driver = args.driver or os.path.join(args.build, "firmware", "qemu-q35", "ipmi_dxe.efi")
    caller = os.path.join(args.build, "firmware", "runtime_call", "runtime_call.efi")
    reason = oc.missing_tools()
    if reason:
        print(reason)
        return oc.SKIP
    status, _ = lg.build_guest(args)
    if status == oc.SKIP:
        print("the guest cannot be built here: skipped")
        return oc.SKIP
    if status != 0:
        print("FAILED: build-guest.sh ended with status %d" % status)
        return 1

    startup = ["@echo -off", "echo IPMI-BOOT: startup", "load fs0:\\ipmi_dxe.efi",
               "load fs0:\\runtime_call.efi", "echo IPMI-BOOT: kernel", lg.KERNEL_COMMAND,
               "echo IPMI-BOOT: kernel returned", "reset -s"]
    b = oc.boot(args.script, args.build, args.out, startup, args.scenario, args.timeout,
                extra=["--memory", "1024", "--debugcon", "--driver", driver,
                       "--esp-file", caller,
                       "--esp-file", os.path.join(args.guest, "vmlinuz"),
                       "--esp-file", os.path.join(args.guest, "initrd.img")])
    c = oc.Checker()
    c.expect(b.returncode == 0, "ovmf-boot.sh ended with status %d" % b.returncode)
    c.expect(re.search(r"Image 'FS0:\\runtime_call\.efi' loaded at [0-9A-F]+ - Success", b.serial)
             and "RTCALL: armed" in b.serial,
             "the Shell did not load runtime_call.efi, or it found no IpmiTransport")
    report = lg.guest_lines(b.serial)
    log = lg.kernel_log(b.serial)
    if not c.expect(report and report[0].startswith("begin kernel="), "the guest's /init never ran"):
        return c.report(b.serial_path, b.serial)
    c.expect(report[-1] == "end" and b.end_reason == "guest-shutdown",
             "the guest did not finish its report and power off (QEMU ended by %r)" % b.end_reason)

    # The calls, after the Shell handed over to the kernel.
    handoff = b.serial.find("IPMI-BOOT: kernel\n")
    calls = [(m.start(), m.group(1), int(m.group(2), 16), int(m.group(3), 16))
             for m in CALL_LINE.finditer(b.serial)]
    c.expect([phase for _, phase, _, _ in calls] == PHASES,
             "the runtime caller reported %r; expected one call in each of %r"
             % ([phase for _, phase, _, _ in calls], PHASES))
    for at, phase, status, _ in calls:
        c.expect(handoff >= 0 and at > handoff, "the %s call ran before the kernel started" % phase)
        c.expect(status == EFI_UNSUPPORTED,
                 "the %s call returned 0x%016X, expected EFI_UNSUPPORTED (0x%016X): runtime "
                 "access was not withdrawn" % (phase, status, EFI_UNSUPPORTED))

    # What reached the BMC.
    requests = b.requests()
    sent = [e for e in requests if e.get("netfn") == OEM_NETFN and e.get("cmd") == RUNTIME_CALL_COMMAND]
    c.expect(not sent, "bmcsim received the runtime caller's request after ExitBootServices: %r" % sent)
    device_ids = [e for e in requests if e.get("netfn") == 6 and e.get("cmd") == 1]
    c.expect(len(device_ids) >= 2,
             "bmcsim saw %d Get Device ID requests; expected the driver's at boot and ipmi_si's "
             "after the handoff" % len(device_ids))
    c.expect(not b.errors(), "bmcsim logged damaged frames: %r" % b.errors())

    # The OS's driver finds the interface idle.
    c.expect(any("IPMI kcs interface initialized" in l for l in log),
             "ipmi_si did not initialise the KCS interface")
    c.expect("mc-info rc=0" in report, "ipmitool mc info failed in the guest")
    bad = [l for l in log if any(p.search(l) for p in lg.BAD_LOG)]
    c.expect(not bad, "the kernel log has complaints: %r" % bad)
    return c.report(b.serial_path, b.serial)


if __name__ == "__main__":
    sys.exit(main())

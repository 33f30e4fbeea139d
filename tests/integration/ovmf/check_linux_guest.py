#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The handoff to an operating system: OVMF under QEMU q35 (1 GiB) with the
KCS device and bmcsim, the UEFI Shell loads ipmi_dxe.efi and then starts the
distribution's kernel through its EFI stub with the initramfs of
scripts/build-guest.sh, whose /init reports what the OS sees.

From the guest's report it checks:
- EFI runtime services: /sys/firmware/efi/runtime-map is there; the driver's
  image (where the Shell loaded it) lies in a runtime-services-code region
  the kernel mapped at a virtual address of its own, so SetVirtualAddressMap
  ran with the driver's virtual-address-change handler, and the kernel still
  calls runtime services afterwards (efivarfs lists variables); no runtime
  service fault or disabling in the kernel log; q35 has no BMC pads, so the
  driver declares no runtime MMIO for a command-activity pad: neither of
  that pad's pages is in a runtime region;
- ACPI: /sys/firmware/acpi/tables lists exactly one SPMI, its bytes are the
  table the driver builds, its checksum is valid, and the kernel (told to
  verify checksums early) logs no checksum complaint;
- SMBIOS: /sys/firmware/dmi/entries holds one type 38 (the driver's fields:
  NV storage 0xFF and no interrupt, where QEMU's own record had 0x00 and
  interrupt 5), one type 45 pointing at it and one type 42, byte for byte;
  the kernel's ipmi_si decodes the type 38 as I/O 0xCA2 with irq 0;
- IPMI: the three modules load, ipmi_si initialises the KCS interface with
  a clean log, `ipmitool mc info` reads bmcsim's Get Device ID and
  `ipmitool sel list` shows exactly the two timestamp-clock-sync records the
  driver added during boot (the first stamped by the BMC's old clock).

Side by side: before the kernel starts, the Shell runs ipmi.efi on the same
bmcsim state that ipmitool reads in the guest (mc info, sel list, chassis
bootparam get 5, sel time get, mc selftest, sel info, mc getsysinfo
system_fw_version), and the two outputs must agree line by line; the only
differences allowed are named in SIDE_BY_SIDE_ALLOWED.

The kernel runs with panic=-1: a crash (a fault in a runtime service during
SetVirtualAddressMap, say) resets the machine at once and fails the test in
seconds instead of at the time limit.

usage: check_linux_guest.py --script SCRIPT --guest-script SCRIPT --build DIR
                            --out DIR --scenario FILE [--guest DIR]
Exit status 0 on success, 1 on a failed check, 77 when QEMU, OVMF or a local
tool the guest is made of is missing.
"""
import argparse
import calendar
import os
import re
import subprocess
import sys
import time

import ovmf_common as oc

# The kernel verifies the ACPI table checksums early, and a panic (a fault
# in a runtime service during SetVirtualAddressMap, say) resets the machine
# at once, which ends QEMU under -no-reboot, instead of hanging to the limit.
KERNEL_COMMAND = ("fs0:\\vmlinuz initrd=\\initrd.img console=ttyS0 rdinit=/init "
                  "acpi_force_table_verification panic=-1")

# The SPMI table the driver installs for its KCS interface, field by field;
# None stands for the checksum, which the ACPI table protocol computes.
SPMI = [
    "53 50 4D 49",              # "SPMI"
    "41 00 00 00",              # length 65
    "05", None,                 # revision 5, checksum
    "4D 4F 4C 54 45 4E",        # OEM ID "MOLTEN"
    "56 20 4F 20 4B 20 00 00",  # OEM table ID "V O K "
    "00 00 00 00",              # OEM revision
    "56 4F 4B 2E",              # creator ID "VOK."
    "00 00 00 00",              # creator revision
    "01", "01",                 # interface type KCS, reserved 0x01
    "00 02",                    # IPMI 2.0 (bmcsim's Get Device ID)
    "00", "00", "00", "00",     # interrupt type, GPE, reserved, PCI device flag
    "00 00 00 00",              # global system interrupt
    "01 08 00 01",              # system I/O, 8 bits wide, offset 0, byte access
    "A2 0C 00 00 00 00 00 00",  # address 0xCA2
    "00 00 00 00", "00",        # UID, reserved
]
# The SMBIOS records as the guest reads them (whole structures, strings
# included); {h} is the record's handle, {a} the type 38's.
TYPE38 = "26 12 {h} 01 20 20 FF A3 0C 00 00 00 00 00 00 00 00 00 00"
TYPE42 = "2A 11 {h} 02 04 FF 00 00 00 01 02 04 FF FF FF FF 00 00"
TYPE45 = ("2D 1A {h} 01 02 01 00 00 00 03 00 FF FF FF FF FF FF FF FF 01 00 04 01 {a} "
          + " ".join("%02X" % b for b in b"BMC Firmware\x001.00\x000\x00\x00"))
# What ipmi.efi runs before the kernel (its section name and arguments) and
# the tag of the same ipmitool command in the guest's report.
SIDE_BY_SIDE = [
    ("mcinfo", "mc info", "mc-info"),
    ("sellist", "sel list", "sel-list"),
    ("bootparam", "chassis bootparam get 5", "bootparam-5"),
    ("timeget", "sel time get", "sel-time"),
    ("selftest", "mc selftest", "selftest"),
    ("selinfo", "sel info", "sel-info"),
    ("sysinfo", "mc getsysinfo system_fw_version", "sysinfo"),
]
# The differences the two programs may legitimately show, by section; every
# other line must be the same. Trailing blanks are dropped on both sides
# (the serial console and the guest's report do not keep them alike).
SIDE_BY_SIDE_ALLOWED = {
    # The time of the read: ipmi.efi reads the SEL clock before the kernel
    # boots, ipmitool some seconds later; the guest's must not be earlier
    # and at most SEL_TIME_SPREAD seconds later.
    "timeget": "the time of the read",
}
SEL_TIME_SPREAD = 300
EFI_MEMORY_RUNTIME = 1 << 63
EFI_RUNTIME_SERVICES_CODE = 5
# The pages a board with BMC pads declares as runtime MMIO so that requests
# after the handoff still drive the command-activity pad (0x080B0013): its
# PCR page (port 0x6B) and the sideband bridge's configuration page (bus 0,
# device 31, function 1 in q35's PCI configuration window at 0xB0000000).
# The q35 profile has no pads (BmcPads false): nothing answers at either
# page there, and the driver declares neither.
ACTIVITY_PAD_PAGES = [(0xE06B0000, "the activity pad's PCR page"),
                      (0xB00F9000, "the sideband bridge's configuration page")]

# Kernel log lines that mean the handoff or the IPMI start went wrong.
BAD_LOG = [
    re.compile(r"Incorrect checksum|Invalid checksum", re.I),
    re.compile(r"EFI Runtime Services are disabled|Unable to handle .* EFI runtime|efi.*(fault|failed)", re.I),
    re.compile(r"Firmware Bug|BUG:|Oops|Call Trace|kernel panic", re.I),
    re.compile(r"ipmi.*(error|fail|timed? ?out|unable|not respond|invalid|unknown)", re.I),
]


def le16(value):
    return "%02X %02X" % (value & 0xFF, value >> 8)


def guest_lines(serial):
    return [line[len("GUEST: "):].rstrip() for line in serial.splitlines() if line.startswith("GUEST: ")]


def kernel_log(serial):
    return [line[len("GUEST-LOG: "):].rstrip() for line in serial.splitlines() if line.startswith("GUEST-LOG: ")]


def build_guest(args):
    """Builds or reuses the guest; returns (status, message)."""
    try:
        run = subprocess.run(["bash", args.guest_script, "--out", args.guest], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, timeout=600)
    except subprocess.TimeoutExpired:
        return 1, "build-guest.sh did not finish within 600 s"
    print(run.stdout)
    return run.returncode, run.stdout


def check_efi(c, report, serial, log):
    c.expect(any(l.startswith("efi present") for l in report), "the kernel found no EFI system table")
    entries = []
    for line in report:
        m = re.match(r"efi-runtime-map \d+ type=(\S+) phys=(\S+) virt=(\S+) pages=(\S+) attribute=(\S+)", line)
        if m:
            entries.append([int(v, 16) for v in m.groups()])
    if not c.expect(entries, "/sys/firmware/efi/runtime-map is missing or empty: %r"
                    % [l for l in report if l.startswith("efi-runtime-map")]):
        return
    c.expect(all(e[4] & EFI_MEMORY_RUNTIME for e in entries), "a runtime-map entry lacks the runtime attribute")
    loaded = re.search(r"Image 'FS0:\\ipmi_dxe\.efi' loaded at ([0-9A-F]+) - Success", serial)
    if c.expect(loaded, "the Shell did not load the driver with Success"):
        image = int(loaded.group(1), 16)
        holding = [e for e in entries if e[1] <= image < e[1] + e[3] * 4096]
        if c.expect(holding, "the driver's image at 0x%X is in no runtime-map region" % image):
            kind, phys, virt = holding[0][0], holding[0][1], holding[0][2]
            c.expect(kind == EFI_RUNTIME_SERVICES_CODE,
                     "the driver's image lies in a region of type %d, not runtime-services code" % kind)
            c.expect(virt != phys and virt != 0,
                     "the kernel did not move the driver's region to a virtual address (0x%X)" % virt)
    for page, what in ACTIVITY_PAD_PAGES:
        holding = [e for e in entries if e[1] <= page < e[1] + e[3] * 4096]
        c.expect(not holding, "%s (0x%X) is in a runtime-map region %r: a board without pads "
                 "declared it" % (what, page, holding))
    count = [l for l in report if l.startswith("efivars count=")]
    c.expect(count and int(count[0].split("=")[1]) > 0,
             "no runtime GetNextVariableName after the switch (efivarfs): %r" % count)
    c.expect(any("efi: EFI v" in l for l in log), "the kernel log does not show the EFI firmware")


def check_acpi(c, report, log):
    tables = [l for l in report if l.startswith("acpi-tables ")]
    names = tables[0].split()[1:] if tables else []
    c.expect("SPMI" in names and not any(re.match(r"SPMI\d", n) for n in names),
             "the guest's ACPI tables are %r; expected exactly one SPMI" % names)
    dumps = [l for l in report if l.startswith("acpi SPMI bytes=")]
    if c.expect(dumps, "the guest did not dump the SPMI table"):
        got = oc.hex_bytes(dumps[0].split("=", 1)[1])
        want = []
        for field in SPMI:
            want += oc.hex_bytes(field) if field is not None else [None]
        checksum_at = want.index(None)
        c.expect(len(got) == len(want) and all(w is None or w == g for w, g in zip(want, got)),
                 "the guest's SPMI is %s, the driver builds %s (checksum ??)"
                 % (oc.fmt(got), " ".join("??" if w is None else "%02X" % w for w in want)))
        c.expect(sum(got) % 256 == 0, "the SPMI checksum 0x%02X is wrong: the bytes sum to 0x%02X"
                 % (got[checksum_at] if len(got) > checksum_at else 0, sum(got) % 256))
    c.expect(any(re.search(r"ACPI: SPMI 0x[0-9A-F]+ 000041 \(v05 MOLTEN V O K ", l) for l in log),
             "the kernel did not list the driver's SPMI among the ACPI tables")
    c.expect(not any("checksum verification disabled" in l for l in log),
             "the kernel did not verify table checksums (acpi_force_table_verification ignored)")


def check_dmi(c, report, log):
    records = {}
    for line in report:
        m = re.match(r"dmi (\d+)-\d+ handle=(\d+) raw=(.*)$", line)
        if m:
            records.setdefault(int(m.group(1)), []).append((int(m.group(2)), oc.hex_bytes(m.group(3))))
    for kind in (38, 42, 45):
        c.expect(len(records.get(kind, [])) == 1, "the guest sees %d SMBIOS type %d records, expected one"
                 % (len(records.get(kind, [])), kind))
    if len(records.get(38, [])) != 1:
        return
    handle38 = records[38][0][0]
    for kind, template in ((38, TYPE38), (42, TYPE42), (45, TYPE45)):
        for handle, raw in records.get(kind, [])[:1]:
            want = oc.hex_bytes(template.format(h=le16(handle), a=le16(handle38)))
            c.expect(raw == want, "SMBIOS type %d in the guest is %s, expected %s" % (kind, oc.fmt(raw), oc.fmt(want)))
    c.expect(any("ipmi_si: SMBIOS: io 0xca2 regsize 1 spacing 1 irq 0" in l for l in log),
             "ipmi_si did not decode the driver's type 38 (I/O 0xCA2, irq 0)")


def check_ipmi(c, report, log, boot):
    for module in ("ipmi_msghandler", "ipmi_devintf", "ipmi_si"):
        c.expect("insmod %s ok" % module in report, "insmod %s did not succeed" % module)
    c.expect(any("IPMI kcs interface initialized" in l for l in log), "ipmi_si did not initialise the KCS interface")
    mc = [l[len("mc-info | "):] for l in report if l.startswith("mc-info | ")]
    c.expect("mc-info rc=0" in report, "ipmitool mc info failed: %r" % mc)
    c.expect(any(re.match(r"IPMI Version\s*:\s*2\.0$", l) for l in mc)
             and any(re.match(r"Firmware Revision\s*:\s*1\.00$", l) for l in mc),
             "ipmitool mc info did not show bmcsim's device: %r" % mc)
    sel = [l[len("sel-list | "):] for l in report if l.startswith("sel-list | ")]
    c.expect("sel-list rc=0" in report, "ipmitool sel list failed: %r" % sel)
    if c.expect(len(sel) == 2 and all("Timestamp Clock Sync" in l and "Asserted" in l for l in sel),
                "ipmitool sel list shows %r; expected the driver's two timestamp-clock-sync records" % sel):
        c.expect("Pre-Init" in sel[0] and re.search(r"\d\d/\d\d/\d\d", sel[1]),
                 "the records are not stamped by the old clock, then the synchronised one: %r" % sel)
    for name in ("Get BMC Global Enables", "Set BMC Global Enables", "Clear Message Flags"):
        sent = [e for e in boot.requests() if e.get("name") == name]
        c.expect(sent and all(e.get("answered") and e.get("cc") == 0 for e in sent),
                 "bmcsim did not accept the guest's %s: %r" % (name, sent))
    c.expect(not boot.errors(), "bmcsim logged damaged frames: %r" % boot.errors())


def sel_seconds(line):
    """Seconds since 1970 of "MM/DD/YY HH:MM:SS UTC", None otherwise."""
    try:
        return calendar.timegm(time.strptime(line, "%m/%d/%y %H:%M:%S UTC"))
    except ValueError:
        return None


def check_side_by_side(c, report, serial):
    sections = oc.tool_sections(serial)
    for name, arguments, tag in SIDE_BY_SIDE:
        efi, lasterror = sections.get(name, (None, None))
        guest = [l[len(tag) + 3:].rstrip() for l in report if l.startswith(tag + " | ")]
        if not c.expect(efi is not None and lasterror == "0x0",
                        "ipmi.efi %s did not run or failed (%r): %r" % (arguments, lasterror, efi)):
            continue
        efi = [l.rstrip() for l in efi]
        c.expect(guest, "the guest's ipmitool %s printed nothing" % arguments)
        if name == "timeget":
            before = sel_seconds(efi[0]) if len(efi) == 1 else None
            after = sel_seconds(guest[0]) if len(guest) == 1 else None
            c.expect(before is not None and after is not None and 0 <= after - before <= SEL_TIME_SPREAD,
                     "sel time get differs by more than %s: ipmi.efi %r, ipmitool %r"
                     % (SIDE_BY_SIDE_ALLOWED[name], efi, guest))
            continue
        for i in range(max(len(efi), len(guest))):
            left = efi[i] if i < len(efi) else "<none>"
            right = guest[i] if i < len(guest) else "<none>"
            if not c.expect(left == right, "%s line %d: ipmi.efi %r, ipmitool %r" % (arguments, i + 1, left, right)):
                break
        print("side by side: %s: %d lines alike" % (arguments, len(efi)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--guest-script", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--guest", help="where the guest is built and cached (default BUILD/guest)")
    parser.add_argument("--timeout", type=int, default=150)
    args = parser.parse_args()
    args.guest = args.guest or os.path.join(args.build, "guest")
    reason = oc.missing_tools()
    if reason:
        print(reason)
        return oc.SKIP
    status, text = build_guest(args)
    if status == oc.SKIP:
        print("the guest cannot be built here: skipped")
        return oc.SKIP
    if status != 0:
        print("FAILED: build-guest.sh ended with status %d" % status)
        return 1

    startup = ["@echo -off", "echo IPMI-BOOT: startup", "load fs0:\\ipmi_dxe.efi",
               "echo IPMI-BOOT: kernel", KERNEL_COMMAND, "echo IPMI-BOOT: kernel returned", "reset -s"]
    # ipmi.efi reads the BMC once the driver is loaded, before the kernel.
    after_load = startup.index("load fs0:\\ipmi_dxe.efi") + 1
    startup[after_load:after_load] = oc.tool_steps([(name, arguments) for name, arguments, _ in SIDE_BY_SIDE])
    b = oc.boot(args.script, args.build, args.out, startup, args.scenario, args.timeout,
                extra=["--memory", "1024", "--esp-file", os.path.join(args.guest, "vmlinuz"),
                       "--esp-file", os.path.join(args.guest, "initrd.img")])
    c = oc.Checker()
    c.expect(b.returncode == 0, "ovmf-boot.sh ended with status %d" % b.returncode)
    report = guest_lines(b.serial)
    log = kernel_log(b.serial)
    panic = re.search(r"Kernel panic[^\n]*", b.serial)
    c.expect(not panic, "the kernel panicked: %s" % (panic.group(0) if panic else ""))
    if not c.expect(report and report[0].startswith("begin kernel="), "the guest's /init never ran"):
        return c.report(b.serial_path, b.serial)
    c.expect(report[-1] == "end" and b.end_reason == "guest-shutdown",
             "the guest did not finish its report and power off (QEMU ended by %r)" % b.end_reason)
    c.expect("IPMI-BOOT: kernel returned" not in b.serial, "the kernel returned to the Shell")
    check_efi(c, report, b.serial, log)
    check_acpi(c, report, log)
    check_dmi(c, report, log)
    check_ipmi(c, report, log, b)
    check_side_by_side(c, report, b.serial)
    bad = [l for l in log if any(p.search(l) for p in BAD_LOG)]
    c.expect(not bad, "the kernel log has complaints: %r" % bad)
    return c.report(b.serial_path, b.serial)


if __name__ == "__main__":
    sys.exit(main())

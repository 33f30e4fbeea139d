#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The driver as a platform ships it: OVMF's own DXE volume carries
ipmi_dxe.ffs (tools/fv/ovmf_add_file.py, --position first or last among the
drivers) and the DXE core dispatches it; nothing is loaded from the Shell.
bmcsim sits behind QEMU's ipmi-bmc-extern. QEMU's debug console shares the
console stream with the serial port (ovmf-boot.sh --debugcon), so the
driver's debug lines (qemu-q35 profile: "IPMI-DXE: <handler>: <what it
found>") and the firmware's own lines come in the order they were written.

--case dispatch: the driver starts before BDS prints its first line, with
  its requests answered by bmcsim by then; the Shell's `dh` names its image
  by the firmware-file device path Fv(DXE volume)/FvFile(driver's GUID) as a
  runtime-services-code image holding the entry point; `dh -p` finds the
  three protocols on one handle; smbiosview shows exactly one type 38 (the
  driver's fields, whichever record carries them), one 45 pointing at it and
  one 42. With --bios-version QEMU publishes a type 0 of its own under its
  fixed handle 0x0000, which the firmware installs after the driver in the
  `first` position: that type 0 is there, with that version, and the BMC
  was sent that version. From the debug lines: which protocols and records were missing
  when the entry point ran, and which handler did its work later; every
  handler does its work exactly once (and bmcsim sees each piece of
  housekeeping once); the EndOfDxe DSDT patch runs and leaves QEMU's DSDT,
  which declares none of the four names, unchanged.
--case cmos: the CMOS-clear request over two boots of one machine (variable
  store and BMC state carried over). Boot 1: the request is recorded in
  "IpmiCmosClear", acknowledged (the boot flags written back without the
  clear-CMOS bit, the driver's last request), then the warm reset ends the
  boot before BDS. Boot 2: the driver deletes the variable, does not
  acknowledge again, does not reset; the Shell's dmpstore finds no
  "IpmiCmosClear".
--case linux: the distribution's kernel through QEMU's -kernel loader, no
  Shell step; the guest sees what the Shell-loaded handoff test checks (one
  SPMI, SMBIOS 38/42/45, the two timestamp-clock-sync SEL records, ipmi_si
  on KCS, the driver's image in the EFI runtime map at a new virtual
  address) and the kernel, verifying every table's checksum, finds the DSDT
  sound after the driver's EndOfDxe patch.
--case hang: a boot that never powers off ends at its limit with a failure.

usage: check_ovmf_fv.py --case CASE --image OVMF_CODE.fd --script SCRIPT --build DIR
                        --out DIR [--position first|last] [--scenario FILE] [--guest DIR]
                        [--guest-script SCRIPT] [--timeout S] [--bios-version TEXT]
Exit status 0 on success, 1 on a failed check, 77 when QEMU, OVMF or the
patched image is missing.
"""
import argparse
import json
import os
import re
import sys
import time

import ovmf_common as oc

FILE_GUID = "F3E8827E-B688-4C64-99DF-A9A7A2696D63"
LOADED_IMAGE_DEVICE_PATH_GUID = "BC62157E-3E33-4FEC-9920-2D3B36D750DF"
PROTOCOLS = {
    "IpmiTransport": "4A1D0E66-5271-4E22-83FE-90921B748213",
    "BmcSelfTestLog": "9FE6A332-1A1F-43E3-BD25-F7891C6FC74A",
    "BmcSettingsProtocol": "B32CC448-D76A-416D-8C9A-35D58C07B85E",
}
DEBUG = "IPMI-DXE: "
# The formatted areas the driver writes (bmcsim's defaults: IPMI 2.0,
# firmware 1.00, manufacturer 0); handles filled in from the table.
TYPE38 = "26 12 {h0} {h1} 01 20 20 FF A3 0C 00 00 00 00 00 00 00 00"
TYPE42 = "2A 11 {h0} {h1} 02 04 FF 00 00 00 01 02 04 FF FF FF FF"
TYPE45 = "2D 1A {h0} {h1} 01 02 01 00 00 00 03 00 FF FF FF FF FF FF FF FF 01 00 04 01 {a0} {a1}"

# What each handler's line says when it did its work, and when it found
# what it needs missing.
WORK = {
    "OnRtcReady": "SEL time synchronised",
    "InstallSpmiTables": "tables installed",
    "SmbiosNotify": "records published",
    "PatchDsdtObjects": "DSDT of",
    "OnResetReady": "warm reset",
}
MISSING = {
    "OnRtcReady": "real-time-clock architectural protocol",
    "InstallSpmiTables": "ACPI table protocol",
    "SmbiosNotify": "SMBIOS protocol",
    "OnResetReady": "reset architectural protocol",
}


class DebugLines:
    """The driver's debug lines and the firmware's console lines in order."""

    def __init__(self, serial):
        self.lines = serial.splitlines()
        self.debug = [(i, l[len(DEBUG):]) for i, l in enumerate(self.lines) if l.startswith(DEBUG)]
        bds = [i for i, l in enumerate(self.lines) if l.startswith("BdsDxe:")]
        self.first_bds = bds[0] if bds else None
        returns = [i for i, t in self.debug if t.startswith("entry: returns")]
        self.entry_return = returns[0] if returns else None

    def of(self, handler, words=""):
        return [(i, t) for i, t in self.debug if t.startswith(handler + ":") and words in t]

    def entry_address(self):
        for _, t in self.debug:
            m = re.match(r"entry: at 0x([0-9A-F]{16})", t)
            if m:
                return int(m.group(1), 16)
        return None

    def before_entry_return(self, index):
        return self.entry_return is not None and index < self.entry_return

    def before_bds(self, index):
        return self.first_bds is None or index < self.first_bds


def late_and_absent(d):
    """(missing at entry, done later): what the entry point found missing,
    and which handler did its work after the entry point returned."""
    absent, later = [], []
    for handler, what in MISSING.items():
        if any(d.before_entry_return(i) for i, _ in d.of(handler, "absent, waiting")):
            absent.append(what)
    for i, t in d.of("SmbiosNotify", "records published"):
        if d.before_entry_return(i):
            if "added" in t:
                absent.append("the platform's SMBIOS type 38 record")
            if "version report failed" in t:
                absent.append("the platform's SMBIOS type 0 record")
    for handler in WORK:
        for i, t in d.of(handler, WORK[handler]):
            if not d.before_entry_return(i):
                later.append("%s (%s)" % (handler, t.split(": ", 1)[1]))
    for i, t in d.of("SMBIOS table published"):
        later.append("the SMBIOS table watch (%s)" % t.split(": ", 1)[1])
    return absent, later


def handlers_once(c, d, boot, expect_reset=False):
    """Every handler does its work exactly once; each piece of housekeeping
    reaches bmcsim once."""
    for handler in ("OnRtcReady", "InstallSpmiTables", "SmbiosNotify", "PatchDsdtObjects"):
        c.expect(len(d.of(handler, WORK[handler])) == 1, "%s did its work %d times: %r"
                 % (handler, len(d.of(handler, WORK[handler])), d.of(handler)))
    c.expect(len(d.of("OnResetReady", "warm reset")) == (1 if expect_reset else 0),
             "OnResetReady lines: %r" % d.of("OnResetReady"))
    c.expect(not d.of("OnInterfaceProtocol"), "a KCS boot must not wait for an interface protocol")
    c.expect(len(d.of("SelfTestAndInstall")) == 1, "the self-test ran %d times" % len(d.of("SelfTestAndInstall")))
    smbios = d.of("SmbiosNotify", "records published")
    if smbios:
        merged = d.of("SMBIOS table published", "type 38")
        reported = d.of("SMBIOS table published", "version report")
        c.expect(len(merged) == (1 if "added" in smbios[0][1] else 0),
                 "the late platform type 38 was merged %d times: %r" % (len(merged), merged))
        c.expect(len(reported) == (1 if "version report failed" in smbios[0][1] else 0),
                 "the version report was retried %d times: %r" % (len(reported), reported))
    names = [e.get("name") for e in boot.requests()]
    for name, count in (("Get Self Test Results", 1), ("Set SEL Time", 1), ("Add SEL Entry", 2),
                        ("Set System Info Parameters", 1), ("Set System Boot Options", 0)):
        c.expect(names.count(name) == count, "bmcsim saw %s %d times, expected %d"
                 % (name, names.count(name), count))
    c.expect(all(e.get("answered") and e.get("cc") == 0 for e in boot.requests()),
             "bmcsim refused or did not answer a request: %r"
             % [e for e in boot.requests() if not (e.get("answered") and e.get("cc") == 0)])
    c.expect(not boot.errors(), "bmcsim logged damaged frames: %r" % boot.errors())


def check_dispatch(args, c):
    startup = ["@echo -off", "echo IPMI-FV: images", "dh -v -p " + LOADED_IMAGE_DEVICE_PATH_GUID]
    for name, guid in PROTOCOLS.items():
        startup += ["echo IPMI-FV: protocol %s" % name, "dh -p " + guid]
    for kind in (38, 45, 42, 0):
        startup += ["echo IPMI-FV: smbios %d" % kind, "smbiosview -t %d" % kind]
    startup += ["echo IPMI-FV: end", "reset -s"]
    extra = ["--code", args.image, "--debugcon"]
    if args.bios_version:
        extra += ["--smbios", "type=0,version=" + args.bios_version]
    b = oc.boot(args.script, args.build, args.out, startup, args.scenario, args.timeout, extra=extra)
    c.expect(b.returncode == 0 and b.end_reason == "guest-shutdown" and "IPMI-FV: end" in b.serial,
             "the boot did not reach the end of its startup script (status %d, QEMU ended by %r)"
             % (b.returncode, b.end_reason))
    d = DebugLines(b.serial)
    print("debug console:\n  " + "\n  ".join(t for _, t in d.debug))

    # Dispatch: started, and its requests answered, before BDS.
    started = d.of("entry", "at 0x")
    tested = d.of("SelfTestAndInstall", "BmcStatus 0")
    c.expect(d.first_bds is not None, "no BdsDxe line on the console")
    c.expect(started and d.before_bds(started[0][0]), "the entry point did not run before BDS")
    c.expect(tested and d.before_bds(tested[0][0]),
             "the self-test did not end with BmcStatus 0 before BDS: %r" % tested)
    self_tests = [e for e in b.requests() if e.get("name") == "Get Self Test Results"]
    c.expect(self_tests and self_tests[0].get("answered") and self_tests[0].get("cc") == 0,
             "bmcsim did not answer Get Self Test Results: %r" % self_tests)
    c.expect("ipmi_dxe.efi' loaded" not in b.serial, "something loaded the driver from the Shell")

    # The image as the Shell names it.
    images = oc.section(b.serial, "IPMI-FV: images", "IPMI-FV: protocol")
    path = "Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)/FvFile(%s)" % FILE_GUID
    entry = re.search(re.escape(path) + r".*?Name\.+: (\S+).*?ImageBase\.+: ([0-9A-F]+)\s+"
                      r"ImageSize\.+: ([0-9A-F]+).*?CodeType\.+: (\S+)", images, re.S)
    if c.expect(entry, "dh does not list an image with the device path %s" % path):
        name, base, size, code = entry.group(1), int(entry.group(2), 16), int(entry.group(3), 16), entry.group(4)
        c.expect(name == "IpmiDxe_qemu_q35", "the image at %s is named %r" % (path, name))
        c.expect(code == "EfiRuntimeServicesCode", "the image's code type is %s" % code)
        address = d.entry_address()
        c.expect(address is not None and base <= address < base + size,
                 "the entry point 0x%X is not inside the image at 0x%X (+0x%X)" % (address or 0, base, size))

    # The three protocols on one handle.
    handles = {}
    for name in PROTOCOLS:
        text = oc.section(b.serial, "IPMI-FV: protocol %s" % name, "IPMI-FV: ")
        found = re.findall(r"^\s*([0-9A-F]+): (.*)$", text, re.M)
        if c.expect(len(found) == 1, "dh -p %s lists %d handles: %r" % (name, len(found), found)):
            handles[name] = found[0][0]
            c.expect(all(g in found[0][1] for g in PROTOCOLS.values()),
                     "handle %s does not carry all three protocols: %s" % found[0])
    c.expect(len(set(handles.values())) == 1, "the protocols are on different handles: %r" % handles)

    # What the OS will see in SMBIOS.
    records = {}
    for kind, end in ((38, "IPMI-FV: smbios 45"), (45, "IPMI-FV: smbios 42"),
                      (42, "IPMI-FV: smbios 0"), (0, "IPMI-FV: end")):
        records[kind] = oc.smbios_structures(oc.section(b.serial, "IPMI-FV: smbios %d" % kind, end))
        c.expect(len(records[kind]) == 1, "smbiosview shows %d type %d records: %r"
                 % (len(records[kind]), kind, [(r["type"], hex(r["handle"])) for r in records[kind]]))
    if all(len(records[k]) == 1 for k in records):
        h38 = records[38][0]["handle"]
        for kind, template in ((38, TYPE38), (42, TYPE42), (45, TYPE45)):
            r = records[kind][0]
            h = r["handle"]
            want = oc.hex_bytes(template.format(h0="%02X" % (h & 0xFF), h1="%02X" % (h >> 8),
                                                a0="%02X" % (h38 & 0xFF), a1="%02X" % (h38 >> 8)))
            c.expect(r["bytes"][:len(want)] == want, "type %d is %s, expected %s"
                     % (kind, oc.fmt(r["bytes"][:len(want)]), oc.fmt(want)))
        c.expect(oc.strings_of(records[45][0]["bytes"]) == ["BMC Firmware", "1.00", "0"],
                 "type 45 strings: %r" % oc.strings_of(records[45][0]["bytes"]))
    if args.bios_version and len(records[0]) == 1:
        # QEMU's type 0 under its own handle, its BIOS Version (string
        # number at offset 5) the one asked for, and that text sent.
        t0 = records[0][0]
        strings = oc.strings_of(t0["bytes"])
        number = t0["bytes"][5] if len(t0["bytes"]) > 5 else 0
        c.expect(t0["handle"] == 0 and 0 < number <= len(strings) and strings[number - 1] == args.bios_version,
                 "type 0 is at 0x%04X with strings %r (version string %d), expected %r at 0x0000"
                 % (t0["handle"], strings, number, args.bios_version))
        sets = [oc.hex_bytes(e.get("data", "")) for e in b.requests() if e.get("name") == "Set System Info Parameters"]
        text = list(args.bios_version.encode("ascii"))
        c.expect(any(d[:1] == [1] and d[4:4 + len(text)] == text for d in sets),
                 "the BMC was not sent the version %r: %r" % (args.bios_version, [oc.fmt(d) for d in sets]))

    # Deferred paths.
    handlers_once(c, d, b)
    patch = d.of("PatchDsdtObjects", "DSDT of")
    c.expect(patch and "declares none of the names, unchanged" in patch[0][1] and d.before_bds(patch[0][0]),
             "the EndOfDxe DSDT patch did not run before BDS leaving QEMU's DSDT unchanged: %r" % patch)
    # The platform's records came during the DXE dispatch: the watch was
    # settled by them, not ended by ReadyToBoot.
    c.expect(not d.of("OnReadyToBootSmbios"), "the SMBIOS table watch was still waiting at ReadyToBoot: %r"
             % d.of("OnReadyToBootSmbios"))
    absent, later = late_and_absent(d)
    print("position %s: missing when the entry point ran: %s" % (args.position, ", ".join(absent) or "nothing"))
    print("position %s: done after the entry point returned: %s" % (args.position, "; ".join(later)))
    with open(os.path.join(args.out, "deferred.json"), "w") as f:
        json.dump({"position": args.position, "missing_at_entry": absent, "done_later": later}, f, indent=2)
    c.expect(any(t.startswith("PatchDsdtObjects") for t in later), "the DSDT patch did not run after the entry point")
    return c.report(b.serial_path, b.serial)


def check_cmos(args, c):
    with open(args.scenario) as f:
        flags = [int(str(v), 0) for v in json.load(f)["bmc"]["chassis"]["bootFlags"]]
    acknowledged = [flags[0], flags[1] & 0x7F] + flags[2:]
    dmpstore = "dmpstore -guid " + oc.CMOS_CLEAR_GUID
    print("=== boot 1: the BMC asks for a CMOS clear")
    out1 = os.path.join(args.out, "boot1")
    b1 = oc.boot(args.script, args.build, out1, ["@echo -off", "echo IPMI-FV: shell", "reset -s"],
                 args.scenario, args.timeout, extra=["--code", args.image, "--debugcon"])
    d1 = DebugLines(b1.serial)
    print("debug console:\n  " + "\n  ".join(t for _, t in d1.debug))
    c.expect(b1.returncode == 0 and b1.end_reason == "guest-reset",
             "boot 1: QEMU ended by %r (status %d), expected the warm reset" % (b1.end_reason, b1.returncode))
    c.expect(d1.first_bds is None and "IPMI-FV: shell" not in b1.serial,
             "boot 1: the reset did not come before BDS")
    recorded = d1.of("CheckCmosClearRequest", "request recorded")
    resets = d1.of("OnResetReady", "warm reset")
    c.expect(len(recorded) == 1 and len(resets) == 1 and recorded[0][0] < resets[0][0],
             "boot 1: expected the request recorded once, then one warm reset: %r %r" % (recorded, resets))
    writes = [e for e in b1.requests() if e.get("netfn") == 0x00 and e.get("cmd") == 0x08]
    if c.expect(len(writes) == 1, "boot 1: %d Set System Boot Options, expected one" % len(writes)):
        c.expect(oc.hex_bytes(writes[0]["data"]) == [0x05] + acknowledged and writes[0].get("cc") == 0,
                 "boot 1: acknowledged with %s" % writes[0]["data"])
        c.expect(b1.requests()[-1] is writes[0], "boot 1: the driver went on after the acknowledgement")
    if not c.expect(b1.state is not None and b1.state["chassis"]["bootFlags"] == acknowledged,
                    "boot 1: the BMC does not hold the acknowledged flags"):
        return c.report(b1.serial_path, b1.serial)

    print("=== boot 2: the same machine after the reset")
    out2 = os.path.join(args.out, "boot2")
    os.makedirs(out2, exist_ok=True)
    resumed = os.path.join(out2, "resumed-scenario.json")
    with open(resumed, "w") as f:
        json.dump({"description": "bmcsim's state at the end of boot 1", "bmc": b1.state}, f, indent=2)
    b2 = oc.boot(args.script, args.build, out2,
                 ["@echo -off", "echo IPMI-FV: dmpstore", dmpstore, "echo IPMI-FV: end", "reset -s"],
                 resumed, args.timeout,
                 extra=["--code", args.image, "--debugcon", "--vars", os.path.join(out1, "vars.fd")])
    d2 = DebugLines(b2.serial)
    print("debug console:\n  " + "\n  ".join(t for _, t in d2.debug))
    c.expect(b2.returncode == 0 and b2.end_reason == "guest-shutdown" and "IPMI-FV: end" in b2.serial,
             "boot 2: QEMU ended by %r; the machine must not reset again" % b2.end_reason)
    c.expect(len(d2.of("CheckCmosClearRequest", "of the last boot deleted")) == 1,
             "boot 2: the driver did not find and delete IpmiCmosClear: %r" % d2.of("CheckCmosClearRequest"))
    c.expect(not d2.of("CheckCmosClearRequest", "request recorded") and not d2.of("OnResetReady", "warm reset"),
             "boot 2: the request was taken again")
    shown = oc.section(b2.serial, "IPMI-FV: dmpstore", "IPMI-FV: end")
    # Of the driver's variables only the boot-device unit's record of the
    # drives' media may be left (q35 honours the BMC's boot-device request).
    names = re.findall(r"'%s:(\w+)'" % oc.CMOS_CLEAR_GUID, shown)
    c.expect(("No matching variables found" in shown or names)
             and set(names) <= {"IpmiBootOptionMedia"} and "IpmiCmosClear" not in shown,
             "boot 2: dmpstore still finds IpmiCmosClear: %r" % shown.strip())
    reads = [e for e in b2.requests() if e.get("netfn") == 0x00 and e.get("cmd") == 0x09
             and e.get("data", "").startswith("05")]
    c.expect(reads and oc.hex_bytes(reads[0].get("response", ""))[2:] == acknowledged,
             "boot 2: the BMC did not answer its acknowledged flags: %r" % reads)
    c.expect(not [e for e in b2.requests() if e.get("netfn") == 0x00 and e.get("cmd") == 0x08],
             "boot 2: the driver acknowledged again")
    return c.report(os.path.join(args.out, "boot{1,2}/serial.txt"), b1.serial + "\n=== boot 2 ===\n" + b2.serial)


def check_linux(args, c):
    import check_linux_guest as lg
    reason_status, _ = lg.build_guest(args)
    if reason_status == oc.SKIP:
        print("the guest cannot be built here: skipped")
        return oc.SKIP
    if reason_status != 0:
        print("FAILED: build-guest.sh ended with status %d" % reason_status)
        return 1
    append = "console=ttyS0 rdinit=/init acpi_force_table_verification panic=-1"
    # Should the kernel not start, the Shell runs this and the boot ends at once.
    b = oc.boot(args.script, args.build, args.out, ["@echo -off", "echo IPMI-FV: shell", "reset -s"],
                args.scenario, args.timeout,
                extra=["--code", args.image, "--debugcon", "--memory", "1024",
                       "--kernel", os.path.join(args.guest, "vmlinuz"),
                       "--initrd", os.path.join(args.guest, "initrd.img"), "--append", append])
    d = DebugLines(b.serial)
    report = lg.guest_lines(b.serial)
    log = lg.kernel_log(b.serial)
    c.expect(b.returncode == 0, "ovmf-boot.sh ended with status %d" % b.returncode)
    c.expect("IPMI-FV: shell" not in b.serial and "UEFI Interactive Shell" not in b.serial,
             "the Shell ran: the kernel was not started by QEMU's loader")
    panic = re.search(r"Kernel panic[^\n]*", b.serial)
    c.expect(not panic, "the kernel panicked: %s" % (panic.group(0) if panic else ""))
    if not c.expect(report and report[0].startswith("begin kernel="), "the guest's /init never ran"):
        return c.report(b.serial_path, b.serial)
    c.expect(report[-1] == "end" and b.end_reason == "guest-shutdown",
             "the guest did not finish its report and power off (QEMU ended by %r)" % b.end_reason)
    address = d.entry_address()
    if c.expect(address is not None, "no entry line on the debug console"):
        entries = []
        for line in report:
            m = re.match(r"efi-runtime-map \d+ type=(\S+) phys=(\S+) virt=(\S+) pages=(\S+) attribute=(\S+)", line)
            if m:
                entries.append([int(v, 16) for v in m.groups()])
        holding = [e for e in entries if e[1] <= address < e[1] + e[3] * 4096]
        if c.expect(holding, "the driver's entry point 0x%X is in no runtime-map region" % address):
            c.expect(holding[0][0] == lg.EFI_RUNTIME_SERVICES_CODE and holding[0][2] not in (0, holding[0][1]),
                     "the driver's region is of type %d at virtual 0x%X" % (holding[0][0], holding[0][2]))
    count = [l for l in report if l.startswith("efivars count=")]
    c.expect(count and int(count[0].split("=")[1]) > 0, "no runtime variable service after the switch: %r" % count)
    lg.check_acpi(c, report, log)
    lg.check_dmi(c, report, log)
    lg.check_ipmi(c, report, log, b)
    patch = d.of("PatchDsdtObjects", "DSDT of")
    c.expect(len(patch) == 1 and "unchanged" in patch[0][1], "the EndOfDxe DSDT patch: %r" % patch)
    # The table the driver looked at is the one the kernel uses.
    listed = [re.search(r"ACPI: DSDT 0x[0-9A-F]+ ([0-9A-F]+) \(v", l) for l in log]
    listed = [int(m.group(1), 16) for m in listed if m]
    looked = re.search(r"DSDT of (\d+) bytes", patch[0][1]) if patch else None
    c.expect(listed and looked and listed[0] == int(looked.group(1)),
             "the kernel's DSDT (%r bytes) is not the one the driver patched (%s)"
             % (listed, looked.group(1) if looked else "?"))
    bad = [l for l in log if any(p.search(l) for p in lg.BAD_LOG)]
    c.expect(not bad, "the kernel log has complaints: %r" % bad)
    return c.report(b.serial_path, b.serial)


def check_hang(args, c):
    start = time.monotonic()
    # The Shell stays at its prompt: nothing powers the machine off.
    b = oc.boot(args.script, args.build, args.out, ["@echo -off", "echo IPMI-FV: waiting"],
                args.scenario, args.timeout, extra=["--code", args.image, "--debugcon"])
    elapsed = time.monotonic() - start
    c.expect(b.returncode == 1 and "did not power off within %d s" % args.timeout in b.stdout,
             "a boot that never ends was not failed (status %d)" % b.returncode)
    c.expect(elapsed < args.timeout + 30, "the hung boot took %.0f s against a limit of %d s"
             % (elapsed, args.timeout))
    c.expect(DebugLines(b.serial).of("SelfTestAndInstall"), "the driver did not run in the hung boot")
    return c.report(b.serial_path, b.serial)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", choices=["dispatch", "cmos", "linux", "hang"], required=True)
    parser.add_argument("--image", required=True, help="OVMF code image holding the driver")
    parser.add_argument("--position", default="first")
    parser.add_argument("--script", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--scenario")
    parser.add_argument("--guest")
    parser.add_argument("--guest-script")
    parser.add_argument("--timeout", type=int, default=90)
    parser.add_argument("--bios-version", help="QEMU's own SMBIOS type 0 with this BIOS Version")
    args = parser.parse_args()
    reason = oc.missing_tools()
    if reason or not os.path.exists(args.image):
        print(reason or "%s was not built (OVMF missing at configure time): skipped" % args.image)
        return oc.SKIP
    c = oc.Checker()
    return {"dispatch": check_dispatch, "cmos": check_cmos, "linux": check_linux,
            "hang": check_hang}[args.case](args, c)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Boots ipmi_dxe.efi in OVMF under QEMU (scripts/ovmf-boot.sh) and checks
what the real firmware, the BMC and the Shell test application saw.

usage: check_ovmf_boot.py --mode extern|sim --script SCRIPT --build DIR --out DIR
                          [--scenario FILE] [--timeout SECONDS]

extern: bmcsim behind ipmi-bmc-extern, configured by a scenario file whose
  "expect" object says what must come of it. The image loads with Success,
  bmcsim answered the driver's Get Self Test Results as expected, the
  BmcSelfTestLog (`ipmi.efi status`) holds the expected codes and BmcStatus
  and the Get Device ID answer bmcsim gave, IpmiTransport carries Get Device
  ID through both send operations (`ipmi.efi raw 6 1` and `-I kcs`) with
  exactly the bytes bmcsim answered, and GetBmcStatus reports the expected
  status; every run of the tool ends with %lasterror% 0.
sim: QEMU's own ipmi-bmc-sim, which does not implement Get Self Test
  Results. The image still loads, the driver ends hard-failed: only
  BmcSelfTestLog is installed (BmcStatus 2, communication error and hard
  fail codes, no Get Device ID), and there is no IpmiTransport: ipmi.efi
  says so in one line naming EFI_NOT_FOUND and ends with that status.
Both: the guest powers itself off within the time limit (QEMU reports a
  guest power-off, not a reset).
hang: a limit far too short for the boot (3 s) must end the run with a
  failure within a few seconds and leave no QEMU or bmcsim behind: a hung
  guest fails a test, it does not stall it.
Exit status 0 on success, 1 on a failed check, 77 when QEMU or OVMF is not
installed (the test is then skipped).
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time

from ovmf_common import tool_sections

SKIP = 77


class Checker:
    def __init__(self):
        self.failures = []

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)
        return condition


def value(lines, label):
    """The value of an ipmitool-style "Label     : value" line."""
    for line in lines:
        match = re.match(r"%s\s*: ?(.*)$" % re.escape(label), line)
        if match:
            return match.group(1).strip()
    return None


def raw_bytes(lines):
    """The answer `ipmi.efi raw` printed, as upper-case "20 81 ..."."""
    data = [l for l in lines if re.match(r"^( [0-9a-f]{2})+$", l)]
    return " ".join(" ".join(data).split()).upper()


def check_common(c, serial):
    c.expect(re.search(r"Image 'FS0:\\ipmi_dxe\.efi' loaded at [0-9A-F]+ - Success", serial),
             "the shell did not report the image loaded with Success")
    c.expect("IPMI-TOOL: status" in serial, "the startup script did not run ipmi.efi")
    c.expect("IPMI-BOOT: end" in serial, "startup.nsh did not reach its end")


def self_test_codes(lines):
    return [m.group(1) for m in (re.match(r"    0x([0-9A-F]{8}) ", l) for l in lines) if m]


def check_extern(c, serial, out, expect):
    sections = tool_sections(serial)
    log_path = os.path.join(out, "bmcsim.jsonl")
    if not c.expect(os.path.exists(log_path), "bmcsim wrote no log"):
        return
    with open(log_path) as f:
        log = [json.loads(line) for line in f if line.strip()]
    controls = [e for e in log if e.get("event") == "control"]
    c.expect(any(e.get("bytes") == "FF 01" for e in controls), "QEMU's version control not seen")
    c.expect(any(e.get("name") == "capabilities" for e in controls),
             "QEMU's capabilities control not seen")
    errors = [e for e in log if e.get("event") == "error"]
    c.expect(not errors, "bmcsim logged damaged frames: %r" % errors)
    requests = [e for e in log if e.get("event") == "request"]
    self_tests = [e for e in requests if e.get("netfn") == 6 and e.get("cmd") == 4]
    c.expect(self_tests, "the driver sent no Get Self Test Results")
    c.expect(any(e.get("answered") and e.get("cc") == 0 and e.get("response") == expect["selfTestAnswer"]
                 for e in self_tests),
             "Get Self Test Results was not answered %s: %r" % (expect["selfTestAnswer"], self_tests))
    device_ids = {e["response"] for e in requests
                  if e.get("netfn") == 6 and e.get("cmd") == 1 and e.get("answered") and e.get("cc") == 0}
    c.expect(device_ids, "no Get Device ID was answered by bmcsim")
    if "deviceIdBytes" in expect:
        c.expect(device_ids == {expect["deviceIdBytes"]},
                 "bmcsim answered Get Device ID with %r, expected %r" % (device_ids, expect["deviceIdBytes"]))
    state_path = os.path.join(out, "bmcsim-state.json")
    if c.expect(os.path.exists(state_path), "no bmcsim state dump"):
        with open(state_path) as f:
            c.expect(isinstance(json.load(f), dict), "the state dump is not a JSON object")

    status, lasterror = sections.get("status", ([], None))
    c.expect(lasterror == "0x0", "ipmi.efi status ended with %r" % lasterror)
    c.expect(value(status, "BmcSelfTestLog") == "found", "the self-test log is missing: %r" % status)
    c.expect(value(status, "Self Test Codes") == str(len(expect["selfTestCodes"])),
             "the self-test log holds another number of codes: %r" % status)
    codes = self_test_codes(status)
    c.expect(codes == expect["selfTestCodes"],
             "self-test codes %r, expected %r" % (codes, expect["selfTestCodes"]))
    c.expect((value(status, "Log BmcStatus") or "").startswith("%d " % expect["logBmcStatus"]),
             "the self-test log's BmcStatus is not %d" % expect["logBmcStatus"])
    c.expect(value(status, "Device ID Valid") == "yes", "the self-test log has no valid Device ID")
    logged = value(status, "Device ID Response") or ""
    c.expect(logged.startswith("00 ") and logged[3:] in device_ids,
             "the log's Device ID response %r is not what bmcsim answered %r" % (logged, device_ids))
    if "firmware" in expect:
        c.expect(value(status, "Firmware Revision") == expect["firmware"].lower(),
                 "the log's firmware revision: %r" % status)
    c.expect(value(status, "IpmiTransport Revision") == "0x101", "IpmiTransport not found: %r" % status)
    # Get Device ID through SendCommand (no -I) and SendCommandOnInterface.
    for name in ("raw", "kcs-raw"):
        lines, lasterror = sections.get(name, ([], None))
        c.expect(lasterror == "0x0", "ipmi.efi %s ended with %r: %r" % (name, lasterror, lines))
        data = raw_bytes(lines)
        c.expect(data in device_ids, "ipmi.efi %s printed %r, bmcsim answered %r" % (name, data, device_ids))
    c.expect(value(status, "GetBmcStatus") == "EFI_SUCCESS"
             and (value(status, "BmcStatus") or "").startswith("%d " % expect["getBmcStatus"])
             and value(status, "Channel Medium Type") == "12" and value(status, "Slave Address") == "0x20",
             "GetBmcStatus, expected BmcStatus %d: %r" % (expect["getBmcStatus"], status))


def check_sim(c, serial):
    sections = tool_sections(serial)
    status, lasterror = sections.get("status", ([], None))
    c.expect(value(status, "BmcSelfTestLog") == "found", "BmcSelfTestLog is not installed")
    c.expect((value(status, "Log BmcStatus") or "").startswith("2 "), "the BMC did not end hard-failed")
    codes = self_test_codes(status)
    c.expect(codes == ["00021002", "00021000"],
             "self-test codes %r, expected communication error then hard fail" % codes)
    c.expect(value(status, "Device ID Valid") == "no", "a hard-failed BMC's log claims a Device ID")
    c.expect(value(status, "IpmiTransport") == "not found", "IpmiTransport is installed for a hard-failed BMC")
    # A hard-failed BMC: one line naming the status, and the status as %lasterror%
    # (the Shell shows an error status without its top bit).
    c.expect(lasterror == "0xE", "ipmi.efi status ended with %r, not EFI_NOT_FOUND" % lasterror)
    lines, lasterror = sections.get("raw", ([], None))
    c.expect(lines == ["ipmi: no IpmiTransport, the BMC is hard-failed (BmcSelfTestLog BmcStatus 2): "
                       "EFI_NOT_FOUND, no completion code"] and lasterror == "0xE",
             "ipmi.efi raw on a hard-failed BMC printed %r and ended with %r" % (lines, lasterror))


def check_hang(args):
    start = time.monotonic()
    run = subprocess.run(["bash", args.script, "--bmc", "extern", "--build", args.build,
                          "--out", args.out, "--timeout", "3"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
    elapsed = time.monotonic() - start
    print(run.stdout)
    c = Checker()
    c.expect(run.returncode == 1, "ovmf-boot.sh ended with status %d, expected 1" % run.returncode)
    c.expect("did not power off within 3 s" in run.stdout, "no timeout message")
    c.expect(elapsed < 20, "the timed-out run took %.1f s" % elapsed)
    # A QEMU, bmcsim or QMP reader (cat) of this run names the output
    # directory on its command line.
    leftover = []
    for program in ("qemu-system", "bmcsim", "cat"):
        leftover += subprocess.run(["pgrep", "-f", "%s.*%s" % (program, re.escape(args.out))],
                                   stdout=subprocess.PIPE, text=True).stdout.split()
    c.expect(not leftover, "processes left running: %s" % leftover)
    for failure in c.failures:
        print("FAILED: " + failure)
    if not c.failures:
        print("the hung boot failed after %.1f s and left nothing running" % elapsed)
    return 1 if c.failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["extern", "sim", "hang"], required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--scenario", help="extern: bmcsim scenario with an \"expect\" object")
    parser.add_argument("--timeout", type=int, default=120)
    args = parser.parse_args()
    expect = None
    if args.mode == "extern":
        if not args.scenario:
            parser.error("--mode extern needs --scenario")
        with open(args.scenario) as f:
            expect = json.load(f)["expect"]

    if shutil.which("qemu-system-x86_64") is None or not os.path.exists("/usr/share/OVMF/OVMF_CODE_4M.fd"):
        print("qemu-system-x86_64 or OVMF is not installed: skipped (scripts/install-deps.sh)")
        return SKIP

    if args.mode == "hang":
        return check_hang(args)

    start = time.monotonic()
    # The script bounds the guest by itself; this outer limit only guards
    # against the script hanging in its own steps.
    command = ["bash", args.script, "--bmc", args.mode, "--build", args.build,
               "--out", args.out, "--timeout", str(args.timeout)]
    if args.scenario:
        command += ["--scenario", args.scenario]
    try:
        run = subprocess.run(command,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             timeout=args.timeout + 60)
    except subprocess.TimeoutExpired:
        print("ovmf-boot.sh did not finish within %d s" % (args.timeout + 60))
        return 1
    elapsed = time.monotonic() - start
    print(run.stdout)
    c = Checker()
    c.expect(run.returncode == 0, "ovmf-boot.sh ended with status %d" % run.returncode)
    serial_path = os.path.join(args.out, "serial.txt")
    serial = open(serial_path, errors="replace").read() if os.path.exists(serial_path) else ""
    check_common(c, serial)
    reason_path = os.path.join(args.out, "end-reason")
    reason = open(reason_path).read().strip() if os.path.exists(reason_path) else "unknown"
    c.expect(reason == "guest-shutdown", "QEMU ended by %r, not by the Shell's power-off" % reason)
    if args.mode == "extern":
        check_extern(c, serial, args.out, expect)
    else:
        check_sim(c, serial)
    print("boot took %.1f s" % elapsed)
    for failure in c.failures:
        print("FAILED: " + failure)
    if c.failures:
        print("--- serial console (%s) ---" % serial_path)
        print(serial[-6000:])
        return 1
    print("all checks held")
    return 0


if __name__ == "__main__":
    sys.exit(main())

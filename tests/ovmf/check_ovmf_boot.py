#!/usr/bin/env python3
"""Boots ipmi_dxe.efi in OVMF under QEMU (scripts/ovmf-boot.sh) and checks
what the real firmware, the BMC and the Shell test application saw.

usage: check_ovmf_boot.py --mode extern|sim --script SCRIPT --build DIR --out DIR
                          [--scenario FILE] [--timeout SECONDS]

extern: bmcsim behind ipmi-bmc-extern, configured by a scenario file whose
  "expect" object says what must come of it. The image loads with Success,
  bmcsim answered the driver's Get Self Test Results as expected, the
  BmcSelfTestLog holds the expected codes and BmcStatus and the Get Device
  ID answer bmcsim gave, IpmiTransport carries Get Device ID through both
  send operations with exactly the bytes bmcsim answered, and GetBmcStatus
  reports the expected status.
sim: QEMU's own ipmi-bmc-sim, which does not implement Get Self Test
  Results. The image still loads, the driver ends hard-failed: only
  BmcSelfTestLog is installed (BmcStatus 2, communication error and hard
  fail codes, no Get Device ID), and there is no IpmiTransport.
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

SKIP = 77


class Checker:
    def __init__(self):
        self.failures = []

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)
        return condition


def probe_lines(serial):
    return [line.strip() for line in serial.splitlines() if line.strip().startswith("IPMI-PROBE: ")]


def find(lines, prefix):
    for line in lines:
        if line.startswith("IPMI-PROBE: " + prefix):
            return line
    return None


def field(line, name):
    match = re.search(r"\b%s=(\S+)" % re.escape(name), line or "")
    return match.group(1) if match else None


def data_of(line):
    match = re.search(r"\bdata=([0-9A-F ]*)$", line or "")
    return match.group(1).strip() if match else None


def check_common(c, serial):
    c.expect(re.search(r"Image 'FS0:\\ipmi_dxe\.efi' loaded at [0-9A-F]+ - Success", serial),
             "the shell did not report the image loaded with Success")
    c.expect("IPMI-PROBE: start" in serial and "IPMI-PROBE: done" in serial,
             "the probe application did not run to its end")
    c.expect("IPMI-BOOT: end" in serial, "startup.nsh did not reach its end")


def self_test_codes(lines):
    return [re.search(r"code\[\d+\]=([0-9A-F]{8})", l).group(1)
            for l in lines if re.search(r"code\[\d+\]=", l)]


def check_extern(c, serial, out, expect):
    lines = probe_lines(serial)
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

    c.expect(find(lines, "BmcSelfTestLog found codes=%d" % len(expect["selfTestCodes"])),
             "the self-test log is missing or holds another number of codes")
    codes = self_test_codes(lines)
    c.expect(codes == expect["selfTestCodes"],
             "self-test codes %r, expected %r" % (codes, expect["selfTestCodes"]))
    c.expect(find(lines, "BmcSelfTestLog BmcStatus=%d " % expect["logBmcStatus"]),
             "the self-test log's BmcStatus is not %d" % expect["logBmcStatus"])
    c.expect(find(lines, "BmcSelfTestLog DeviceIdValid=1"), "the self-test log has no valid Device ID")
    logged = find(lines, "BmcSelfTestLog DeviceIdResponse=")
    logged = logged.split("=", 1)[1] if logged else ""
    c.expect(logged.startswith("00 ") and logged[3:] in device_ids,
             "the log's Device ID response %r is not what bmcsim answered %r" % (logged, device_ids))
    if "firmware" in expect:
        decoded = find(lines, "BmcSelfTestLog DeviceId ")
        c.expect(field(decoded, "firmware") == expect["firmware"],
                 "the log's firmware revision: %s" % decoded)
    c.expect(find(lines, "IpmiTransport found Revision=101"), "IpmiTransport not found")
    for op in ("SendCommand", "SendCommandOnInterface"):
        line = find(lines, op + " status=")
        if not c.expect(line, "no %s line" % op):
            continue
        c.expect(field(line, "status") == "0", "%s failed: %s" % (op, line))
        c.expect(field(line, "cc") == "00", "%s completion code: %s" % (op, line))
        data = data_of(line) or ""
        c.expect(data in device_ids, "%s returned %r, bmcsim answered %r" % (op, data, device_ids))
        c.expect(field(line, "size") == str(1 + len(data.split())),
                 "%s size does not match its bytes: %s" % (op, line))
    status = find(lines, "GetBmcStatus status=")
    c.expect(status and field(status, "status") == "0"
             and field(status, "BmcStatus") == str(expect["getBmcStatus"])
             and field(status, "ChannelMediumType") == "12" and field(status, "SlaveAddress") == "20",
             "GetBmcStatus, expected BmcStatus %d: %s" % (expect["getBmcStatus"], status))


def check_sim(c, serial):
    lines = probe_lines(serial)
    c.expect(find(lines, "BmcSelfTestLog found"), "BmcSelfTestLog is not installed")
    c.expect(find(lines, "BmcSelfTestLog BmcStatus=2 "), "the BMC did not end hard-failed")
    codes = self_test_codes(lines)
    c.expect(codes == ["00021002", "00021000"],
             "self-test codes %r, expected communication error then hard fail" % codes)
    c.expect(find(lines, "BmcSelfTestLog DeviceIdValid=0"), "a hard-failed BMC's log claims a Device ID")
    c.expect(find(lines, "IpmiTransport not found"), "IpmiTransport is installed for a hard-failed BMC")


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

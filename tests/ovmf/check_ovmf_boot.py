#!/usr/bin/env python3
"""Boots ipmi_dxe.efi in OVMF under QEMU (scripts/ovmf-boot.sh) and checks
what the real firmware, the BMC and the Shell test application saw.

usage: check_ovmf_boot.py --mode extern|sim --script SCRIPT --build DIR --out DIR
                          [--timeout SECONDS]

extern: bmcsim behind ipmi-bmc-extern. The image loads with Success, the
  driver's Get Self Test Results was answered 0x55 by bmcsim, the
  BmcSelfTestLog shows no code and BmcStatus 0 with the Get Device ID
  answer bmcsim gave, and IpmiTransport carries Get Device ID through both
  send operations with exactly the bytes bmcsim answered.
sim: QEMU's own ipmi-bmc-sim, which does not implement Get Self Test
  Results. The image still loads, the driver ends hard-failed: only
  BmcSelfTestLog is installed (BmcStatus 2, communication error and hard
  fail codes, no Get Device ID), and there is no IpmiTransport.
Both: the guest powers itself off within the time limit.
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


def check_extern(c, serial, out):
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
    c.expect(not [e for e in log if e.get("event") == "error"],
             "bmcsim logged damaged frames: %r" % [e for e in log if e.get("event") == "error"])
    requests = [e for e in log if e.get("event") == "request"]
    self_tests = [e for e in requests if e.get("netfn") == 6 and e.get("cmd") == 4]
    c.expect(self_tests, "the driver sent no Get Self Test Results")
    c.expect(any(e.get("answered") and e.get("cc") == 0 and e.get("response", "").startswith("55")
                 for e in self_tests),
             "Get Self Test Results was not answered 0x55")
    device_ids = [e["response"] for e in requests
                  if e.get("netfn") == 6 and e.get("cmd") == 1 and e.get("answered") and e.get("cc") == 0]
    c.expect(device_ids, "no Get Device ID was answered by bmcsim")
    if not c.expect(os.path.exists(os.path.join(out, "bmcsim-state.json")), "no bmcsim state dump"):
        return
    with open(os.path.join(out, "bmcsim-state.json")) as f:
        json.load(f)

    c.expect(find(lines, "BmcSelfTestLog found codes=0"), "the self-test log is missing or holds codes")
    c.expect(find(lines, "BmcSelfTestLog BmcStatus=0 "), "the self-test log's BmcStatus is not 0")
    c.expect(find(lines, "BmcSelfTestLog DeviceIdValid=1"), "the self-test log has no valid Device ID")
    logged = find(lines, "BmcSelfTestLog DeviceIdResponse=")
    logged = logged.split("=", 1)[1] if logged else ""
    answered = set(device_ids)
    c.expect(logged[3:] in {a[:3 * 15 - 1] for a in answered} and logged.startswith("00"),
             "the log's Device ID response %r is not what bmcsim answered %r" % (logged, answered))
    c.expect(find(lines, "IpmiTransport found Revision=101"), "IpmiTransport not found")
    for op in ("SendCommand", "SendCommandOnInterface"):
        line = find(lines, op + " status=")
        if not c.expect(line, "no %s line" % op):
            continue
        c.expect(field(line, "status") == "0", "%s failed: %s" % (op, line))
        c.expect(field(line, "cc") == "00", "%s completion code: %s" % (op, line))
        c.expect(data_of(line) in answered,
                 "%s returned %r, bmcsim answered %r" % (op, data_of(line), answered))
        data = data_of(line) or ""
        c.expect(field(line, "size") == str(1 + len(data.split())),
                 "%s size does not match its bytes: %s" % (op, line))
    status = find(lines, "GetBmcStatus status=")
    c.expect(status and field(status, "status") == "0" and field(status, "BmcStatus") == "0"
             and field(status, "ChannelMediumType") == "12" and field(status, "SlaveAddress") == "20",
             "GetBmcStatus: %s" % status)


def check_sim(c, serial):
    lines = probe_lines(serial)
    c.expect(find(lines, "BmcSelfTestLog found"), "BmcSelfTestLog is not installed")
    c.expect(find(lines, "BmcSelfTestLog BmcStatus=2 "), "the BMC did not end hard-failed")
    codes = [re.search(r"code\[\d+\]=([0-9A-F]{8})", l).group(1)
             for l in lines if re.search(r"code\[\d+\]=", l)]
    c.expect(codes == ["00021002", "00021000"],
             "self-test codes %r, expected communication error then hard fail" % codes)
    c.expect(find(lines, "BmcSelfTestLog DeviceIdValid=0"), "a hard-failed BMC's log claims a Device ID")
    c.expect(find(lines, "IpmiTransport not found"), "IpmiTransport is installed for a hard-failed BMC")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["extern", "sim"], required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--timeout", type=int, default=120)
    args = parser.parse_args()

    if shutil.which("qemu-system-x86_64") is None or not os.path.exists("/usr/share/OVMF/OVMF_CODE_4M.fd"):
        print("qemu-system-x86_64 or OVMF is not installed: skipped (scripts/install-deps.sh)")
        return SKIP

    start = time.monotonic()
    # The script bounds the guest by itself; this outer limit only guards
    # against the script hanging in its own steps.
    try:
        run = subprocess.run(["bash", args.script, "--bmc", args.mode, "--build", args.build,
                              "--out", args.out, "--timeout", str(args.timeout)],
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
    if args.mode == "extern":
        check_extern(c, serial, args.out)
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

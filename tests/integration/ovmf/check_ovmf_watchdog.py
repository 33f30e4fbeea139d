#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The BMC watchdog across a boot of OVMF that carries the driver in its DXE
volume (a driver loaded from the Shell never sees ReadyToBoot), against
bmcsim, whose watchdog counts down on the wall clock and resets QEMU when it
runs out. In both cases bmcsim starts a 5-minute FRB2 timer at power-on.

--case frb2: the qemu-q35 image. At ReadyToBoot the driver reads the timer
  (running, FRB2) and stops it with Set Watchdog Timer of the same use,
  actions and countdown with "don't stop" clear, before the Shell runs its
  startup script; no other watchdog command; bmcsim's state at the end
  shows the timer stopped, its expiration flags as they were (none), no
  expiry, and the machine was powered off by the Shell, not reset.
--case linux: the qemu-q35-os-load image (an OS-load watchdog of 600 s with
  power cycle) and the distribution's kernel through QEMU's kernel loader.
  The driver stops the FRB2 timer, then sets up the OS-load timer and
  starts it with Reset Watchdog Timer; the guest's `ipmitool mc watchdog
  get` shows it running, with use OS Load, action power cycle and an
  initial countdown of 600 s; bmcsim's state at the end shows it still
  running with no expiry.
--case shell-setup: the qemu-q35-os-load image, and a Shell whose startup
  script exits, so that the boot manager goes on to setup (UiApp). The boot
  manager signals ReadyToBoot before every boot option it starts: the
  driver stops FRB2 and starts the OS-load timer at the first, and sets the
  running OS-load timer up and starts it afresh at each later one (the
  empty DVD and disk options fail to load), the Shell's included. UiApp is
  started after the Shell returns without a ReadyToBoot: no watchdog request
  after the Shell, and bmcsim's state when the time limit ends the boot in
  setup shows the Shell's OS-load timer still counting, with no expiry.

usage: check_ovmf_watchdog.py --case frb2|linux|shell-setup --image OVMF_CODE.fd --script SCRIPT
                              --build DIR --out DIR --scenario FILE [--guest DIR]
                              [--guest-script SCRIPT] [--timeout S]
Exit status 0 on success, 1 on a failed check, 77 when QEMU, OVMF or the
image is missing.
"""
import argparse
import os
import re
import sys

import ovmf_common as oc
from check_ovmf_fv import DebugLines

WATCHDOG_COMMANDS = {0x22: "reset", 0x24: "set", 0x25: "get"}


def watchdog_traffic(boot):
    """The watchdog requests bmcsim received, as (name, data, cc, response)."""
    out = []
    for e in boot.requests():
        if e.get("netfn") == 0x06 and e.get("cmd") in WATCHDOG_COMMANDS:
            out.append((WATCHDOG_COMMANDS[e["cmd"]], e.get("data", "").upper(), e.get("cc"),
                        e.get("response", "").upper()))
    return out


def frb2_stopped_in_dump(c, boot):
    """The common ground of both cases: FRB2 read running and stopped."""
    traffic = watchdog_traffic(boot)
    print("watchdog requests: %r" % traffic)
    if not c.expect(len(traffic) >= 2, "bmcsim saw %d watchdog requests: %r" % (len(traffic), traffic)):
        return traffic
    name, data, cc, response = traffic[0]
    c.expect(name == "get" and data == "" and cc == 0, "the first watchdog request: %r" % (traffic[0],))
    got = oc.hex_bytes(response)
    c.expect(len(got) == 8 and got[0] == 0x41 and got[4:6] == [0xB8, 0x0B],
             "Get Watchdog Timer did not find the FRB2 timer running: %s" % response)
    c.expect(traffic[1][:3] == ("set", "01 01 00 00 B8 0B", 0),
             "the stop is not Set Watchdog Timer 01 01 00 00 B8 0B answered 0: %r" % (traffic[1],))
    return traffic


def check_frb2(args, c):
    b = oc.boot(args.script, args.build, args.out, ["@echo -off", "echo IPMI-WD: shell", "reset -s"],
                args.scenario, args.timeout, extra=["--code", args.image, "--debugcon"])
    d = DebugLines(b.serial)
    print("debug console:\n  " + "\n  ".join(t for _, t in d.debug))
    c.expect(b.returncode == 0 and b.end_reason == "guest-shutdown" and "IPMI-WD: shell" in b.serial,
             "the boot did not reach the Shell and power off (status %d, QEMU ended by %r)"
             % (b.returncode, b.end_reason))
    traffic = frb2_stopped_in_dump(c, b)
    c.expect(len(traffic) == 2, "watchdog requests after the stop: %r" % traffic[2:])
    stopped = d.of("OnReadyToBootWatchdog", "BIOS timer stopped")
    shell = [i for i, l in enumerate(d.lines) if "IPMI-WD: shell" in l]
    c.expect(len(stopped) == 1 and shell and stopped[0][0] < shell[0],
             "the FRB2 timer was not stopped once before the Shell ran: %r" % d.of("OnReadyToBootWatchdog"))
    w = (b.state or {}).get("watchdog", {})
    print("bmcsim's watchdog at the end: %r" % w)
    c.expect(w.get("timerUse") == "frb2" and w.get("running") is False,
             "bmcsim's watchdog is not the stopped FRB2 timer: %r" % w)
    c.expect(w.get("expirationFlags") == 0 and w.get("expiries") == [],
             "bmcsim's watchdog expired or has an expiration flag: %r" % w)
    c.expect(w.get("initialCountdown") == 3000 and w.get("presentCountdown", 0) > 0,
             "the stopped timer's countdown: %r" % w)
    c.expect(not [e for e in b.log if e.get("event") == "watchdog expired"],
             "bmcsim logged an expiry")
    return c.report(b.serial_path, b.serial)


def check_linux(args, c):
    import check_linux_guest as lg
    status, _ = lg.build_guest(args)
    if status == oc.SKIP:
        print("the guest cannot be built here: skipped")
        return oc.SKIP
    if status != 0:
        print("FAILED: build-guest.sh ended with status %d" % status)
        return 1
    append = "console=ttyS0 rdinit=/init panic=-1"
    b = oc.boot(args.script, args.build, args.out, ["@echo -off", "echo IPMI-WD: shell", "reset -s"],
                args.scenario, args.timeout,
                extra=["--code", args.image, "--debugcon", "--memory", "1024",
                       "--kernel", os.path.join(args.guest, "vmlinuz"),
                       "--initrd", os.path.join(args.guest, "initrd.img"), "--append", append])
    d = DebugLines(b.serial)
    print("debug console:\n  " + "\n  ".join(t for _, t in d.debug))
    report = lg.guest_lines(b.serial)
    c.expect(b.returncode == 0, "ovmf-boot.sh ended with status %d" % b.returncode)
    c.expect("IPMI-WD: shell" not in b.serial, "the Shell ran: the kernel was not started by QEMU's loader")
    if not c.expect(report and report[0].startswith("begin kernel="), "the guest's /init never ran"):
        return c.report(b.serial_path, b.serial)
    c.expect(report[-1] == "end" and b.end_reason == "guest-shutdown",
             "the guest did not finish its report and power off (QEMU ended by %r)" % b.end_reason)

    traffic = frb2_stopped_in_dump(c, b)
    # The driver's part ends with Reset Watchdog Timer; the guest's ipmitool
    # reads the timer afterwards.
    driver = traffic[:4]
    c.expect([t[:3] for t in driver[2:]] == [("set", "03 03 00 00 70 17", 0), ("reset", "", 0)],
             "after the stop the driver did not set up the OS-load timer of 600 s with power cycle "
             "and start it: %r" % (driver[2:],))
    c.expect(all(t[0] == "get" for t in traffic[4:]), "more than reads after the driver: %r" % traffic[4:])
    c.expect(d.of("OnReadyToBootWatchdog", "OS-load timer of 600 s started"),
             "no debug line of the OS-load timer: %r" % d.of("OnReadyToBootWatchdog"))

    shown = [l[len("watchdog-get | "):] for l in report if l.startswith("watchdog-get | ")]
    print("ipmitool mc watchdog get:\n  " + "\n  ".join(shown))
    c.expect("watchdog-get rc=0" in report, "ipmitool mc watchdog get failed: %r" % shown)
    text = "\n".join(shown)
    for what, pattern in (("use OS Load", r"Timer Use:\s*OS Load"),
                          ("running", r"Timer Is:\s*Started/Running"),
                          ("action power cycle", r"Timer Actions?:\s*Power Cycle"),
                          ("initial countdown 600 s", r"Initial Countdown:\s*600(\.0)? sec")):
        c.expect(re.search(pattern, text), "ipmitool does not show the watchdog's %s: %r" % (what, shown))

    w = (b.state or {}).get("watchdog", {})
    print("bmcsim's watchdog at the end: %r" % w)
    c.expect(w.get("timerUse") == "os-load" and w.get("running") is True
             and w.get("timeoutAction") == "power-cycle" and w.get("initialCountdown") == 6000,
             "bmcsim's watchdog is not the running OS-load timer: %r" % w)
    c.expect(w.get("expiries") == [] and w.get("expirationFlags") == 0,
             "bmcsim's watchdog expired: %r" % w)
    return c.report(b.serial_path, b.serial)


def check_shell_setup(args, c):
    b = oc.boot(args.script, args.build, args.out, ["@echo -off", "echo IPMI-WD: shell", "exit"],
                args.scenario, args.timeout, extra=["--code", args.image, "--debugcon"])
    d = DebugLines(b.serial)
    print("debug console:\n  " + "\n  ".join(t for _, t in d.debug))
    shell = [i for i, l in enumerate(d.lines) if "IPMI-WD: shell" in l]
    setup = [i for i, l in enumerate(d.lines) if l.startswith("BdsDxe: starting") and "UiApp" in l]
    if not c.expect(shell and setup and shell[0] < setup[0],
                    "the Shell did not run and return to setup (QEMU ended by %r)" % b.end_reason):
        return c.report(b.serial_path, b.serial)
    runs = d.of("OnReadyToBootWatchdog", "done")
    print("ReadyToBoot runs at console lines %r, Shell at %d, setup at %d"
          % ([i for i, _ in runs], shell[0], setup[0]))
    c.expect(len(runs) >= 2 and all(i < shell[0] for i, _ in runs),
             "not one ReadyToBoot run per boot option before the Shell, none after it: %r" % runs)
    c.expect(len(d.of("OnReadyToBootWatchdog", "renewed")) == len(runs) - 1,
             "the OS-load timer was not renewed at every later ReadyToBoot: %r"
             % d.of("OnReadyToBootWatchdog"))

    traffic = frb2_stopped_in_dump(c, b)
    start = [("set", "03 03 00 00 70 17", 0), ("reset", "", 0)]
    c.expect([t[:3] for t in traffic[2:4]] == start,
             "the first ReadyToBoot did not start the OS-load timer: %r" % (traffic[2:4],))
    later = traffic[4:]
    renew = [("get", "", 0)] + start
    c.expect(len(later) == 3 * (len(runs) - 1)
             and all([t[:3] for t in later[k:k + 3]] == renew for k in range(0, len(later), 3)),
             "each later ReadyToBoot is not Get, Set of the OS-load timer, Reset: %r" % later)
    c.expect(d.of("OnReadyToBootWatchdog", "OS-load timer of 600 s started"),
             "no debug line of the OS-load timer: %r" % d.of("OnReadyToBootWatchdog"))

    w = (b.state or {}).get("watchdog", {})
    print("bmcsim's watchdog at the end, in setup: %r" % w)
    c.expect(w.get("timerUse") == "os-load" and w.get("running") is True
             and w.get("initialCountdown") == 6000 and 0 < w.get("presentCountdown", 0) < 6000,
             "the Shell's OS-load timer is not still counting down in setup: %r" % w)
    c.expect(w.get("expiries") == [], "bmcsim's watchdog expired: %r" % w)
    return c.report(b.serial_path, b.serial)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", choices=["frb2", "linux", "shell-setup"], required=True)
    parser.add_argument("--image", required=True, help="OVMF code image holding the driver")
    parser.add_argument("--script", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--guest")
    parser.add_argument("--guest-script")
    parser.add_argument("--timeout", type=int, default=90)
    args = parser.parse_args()
    reason = oc.missing_tools()
    if reason or not os.path.exists(args.image):
        print(reason or "%s was not built (OVMF missing at configure time): skipped" % args.image)
        return oc.SKIP
    c = oc.Checker()
    return {"frb2": check_frb2, "linux": check_linux,
            "shell-setup": check_shell_setup}[args.case](args, c)


if __name__ == "__main__":
    sys.exit(main())

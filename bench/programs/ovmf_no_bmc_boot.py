#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""bench_ovmf_no_bmc_boot: the boot to the UEFI Shell on a machine with no
BMC, stock OVMF paired with OVMF carrying the q35 driver in its DXE volume.

Each round boots, one after the other (the first two in turns A B, B A, ...):
  stock    the distribution's OVMF code image, no IPMI device;
  driver   the same code image with the qemu-q35 driver added to its DXE
           volume (firmware/qemu-q35/OVMF_CODE_4M.ipmi-first.fd), no IPMI
           device: the KCS ports float at 0xFF;
  with BMC (unless --no-reference) the driver image again with the KCS device
           and bmcsim behind ipmi-bmc-extern, for reference.
Each boot is a fresh machine (fresh variable store) started by
scripts/ovmf-boot.sh with QEMU's debug console on the console stream. The
time of a boot is wall time from QEMU's start (its console file appearing)
to the first console line holding the UEFI Shell's banner ("UEFI
Interactive Shell"), and to the line its startup script echoes ("IPMI-BENCH:
shell") after the key that skips the Shell's countdown; the console is read
every 10 ms. Every console line is kept with the time it was first seen, so
the driver's debug lines ("IPMI-DXE: ...") show how long its entry point
took. The tables give each boot, then min / median / max of each kind and of
the paired differences (driver - stock, with BMC - stock, within a round).

  ovmf_no_bmc_boot.py --script scripts/ovmf-boot.sh --build HOST_BUILD --image OVMF_WITH_DRIVER.fd
                      --out DIR [--pairs 10] [--no-reference] [--accel tcg|kvm]
                      [--stock OVMF_CODE_4M.fd] [--timeout 90] [--json FILE]

Exit status 0 with the tables on stdout; 1 when a boot did not reach the
Shell's startup script; 77 when QEMU, OVMF or the image is missing.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "integration", "ovmf"))
import ovmf_common as oc  # noqa: E402

SHELL_BANNER = "UEFI Interactive Shell"
MARKER = "IPMI-BENCH: shell"
STARTUP = ["@echo -off", "echo " + MARKER, "reset -s"]
CONTROL = re.compile(r"\x1b\[[0-9;?=]*[A-Za-z]")
POLL_S = 0.01
KINDS = ("stock", "driver", "with BMC")


class ConsoleWatch:
    """Reads a growing console file and stamps each line with the time it
    was first seen, relative to the moment the file first appeared."""

    def __init__(self, path):
        self.path = path
        self.start = None
        self.offset = 0
        self.partial = ""
        self.lines = []  # (seconds since start, text without control sequences)

    def poll(self):
        now = time.monotonic()
        if self.start is None:
            if not os.path.exists(self.path):
                return
            self.start = now
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            data = f.read()
        self.offset += len(data)
        text = self.partial + data.decode("ascii", errors="replace")
        parts = text.split("\n")
        self.partial = parts.pop()
        for part in parts:
            self.lines.append((now - self.start, CONTROL.sub("", part).replace("\r", "")))

    def finish(self):
        self.poll()
        if self.partial:
            self.lines.append((time.monotonic() - (self.start or 0), CONTROL.sub("", self.partial)))
            self.partial = ""

    def first(self, words):
        for t, line in self.lines:
            if words in line:
                return t
        return None


def timed_boot(args, kind, out):
    """One fresh machine booted to the Shell's startup script."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    startup = os.path.join(out, "startup.nsh.in")
    oc.write_startup(startup, STARTUP)
    code = args.stock if kind == "stock" else args.image
    bmc = "extern" if kind == "with BMC" else "none"
    command = ["bash", args.script, "--bmc", bmc, "--build", args.build, "--out", out,
               "--timeout", str(args.timeout), "--startup", startup, "--code", code,
               "--debugcon", "--accel", args.accel]
    watch = ConsoleWatch(os.path.join(out, "serial.log"))
    with open(os.path.join(out, "ovmf-boot.out"), "w") as log:
        run = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT)
        limit = time.monotonic() + args.timeout + 60
        while run.poll() is None and time.monotonic() < limit:
            watch.poll()
            time.sleep(POLL_S)
        if run.poll() is None:
            run.kill()
        returncode = run.wait()
    watch.finish()
    debug = [(t, line) for t, line in watch.lines if line.startswith("IPMI-DXE: ")]
    boot = {
        "kind": kind,
        "out": out,
        "returncode": returncode,
        "end_reason": oc.read_text(os.path.join(out, "end-reason")).strip(),
        "shell": watch.first(SHELL_BANNER),
        "marker": watch.first(MARKER),
        "debug": debug,
    }
    # How long the driver's entry point ran: its first line to its last
    # before the Shell (the entry point's return and what it did on the way).
    if debug:
        boot["driver_span"] = debug[-1][0] - debug[0][0]
    return boot


def reached(boot):
    return boot["returncode"] == 0 and boot["shell"] is not None and boot["marker"] is not None


def run_rounds(args, pairs, first_round=0):
    """Rounds of boots; stops at the first boot that fails. Returns (rounds,
    failed boot or None)."""
    rounds = []
    for r in range(first_round, first_round + pairs):
        order = ["stock", "driver"] if r % 2 == 0 else ["driver", "stock"]
        if args.reference:
            order.append("with BMC")
        boots = {}
        for kind in order:
            slug = kind.replace(" ", "-")
            b = timed_boot(args, kind, os.path.join(args.out, "%02d-%s" % (r + 1, slug)))
            print("round %d %-8s: Shell after %s s, its script after %s s (QEMU %s, %s)"
                  % (r + 1, kind, seconds(b["shell"]), seconds(b["marker"]),
                     b["end_reason"] or "?", "status %d" % b["returncode"]), flush=True)
            if not reached(b):
                return rounds, b
            boots[kind] = b
        rounds.append({"round": r + 1, "order": order, "boots": boots})
    return rounds, None


def seconds(value):
    return "-" if value is None else "%.2f" % value


def spread(values):
    """(min, median, max) or None."""
    values = [v for v in values if v is not None]
    if not values:
        return None
    return min(values), statistics.median(values), max(values)


def differences(rounds, kind, point):
    return [r["boots"][kind][point] - r["boots"]["stock"][point]
            for r in rounds if kind in r["boots"]]


def summary(rounds):
    """The figures of the rounds as a dict: per kind and point the spread,
    and the spread of the paired differences from stock."""
    figures = {}
    for point in ("shell", "marker"):
        for kind in KINDS:
            values = [r["boots"][kind][point] for r in rounds if kind in r["boots"]]
            if values:
                figures["%s/%s" % (kind, point)] = spread(values)
            if kind != "stock" and values:
                figures["%s - stock/%s" % (kind, point)] = spread(differences(rounds, kind, point))
    spans = [r["boots"]["driver"].get("driver_span") for r in rounds]
    if any(s is not None for s in spans):
        figures["driver entry point/span"] = spread(spans)
    return figures


def print_tables(args, rounds):
    print("## Boot to the Shell with no BMC, paired with stock OVMF\n")
    print("QEMU q35 (%s), %d rounds; wall time from QEMU's start to the UEFI Shell's"
          " banner and to its startup script's first line, s.\n" % (args.accel.upper(), len(rounds)))
    print("| round | order | stock: Shell | driver, no BMC: Shell | with BMC: Shell "
          "| stock: script | driver, no BMC: script | with BMC: script | driver - stock (Shell) |")
    print("|---|---|---|---|---|---|---|---|---|")
    for r in rounds:
        b = r["boots"]

        def at(kind, point):
            return seconds(b[kind][point]) if kind in b else "-"
        print("| %d | %s | %s | %s | %s | %s | %s | %s | %+.2f |" % (
            r["round"], ", ".join(r["order"]),
            at("stock", "shell"), at("driver", "shell"), at("with BMC", "shell"),
            at("stock", "marker"), at("driver", "marker"), at("with BMC", "marker"),
            b["driver"]["shell"] - b["stock"]["shell"]))
    figures = summary(rounds)
    print("\n| figure | min s | median s | max s |")
    print("|---|---|---|---|")
    names = [("stock/shell", "stock OVMF, QEMU start to the Shell"),
             ("driver/shell", "driver in the DXE volume, no BMC, to the Shell"),
             ("with BMC/shell", "driver, bmcsim behind the KCS device, to the Shell"),
             ("driver - stock/shell", "**paired: driver, no BMC - stock, to the Shell**"),
             ("with BMC - stock/shell", "paired: with BMC - stock, to the Shell"),
             ("stock/marker", "stock OVMF, to the startup script"),
             ("driver/marker", "driver, no BMC, to the startup script"),
             ("with BMC/marker", "driver with BMC, to the startup script"),
             ("driver - stock/marker", "paired: driver, no BMC - stock, to the startup script"),
             ("with BMC - stock/marker", "paired: with BMC - stock, to the startup script"),
             ("driver entry point/span", "no BMC: the driver's first to last debug line")]
    for key, name in names:
        if key in figures:
            lo, mid, hi = figures[key]
            print("| %s | %+.2f | %+.2f | %+.2f |" % (name, lo, mid, hi) if " - " in key else
                  "| %s | %.2f | %.2f | %.2f |" % (name, lo, mid, hi))
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True, help="scripts/ovmf-boot.sh")
    parser.add_argument("--build", required=True, help="host build with tools/bmcsim/bmcsim")
    parser.add_argument("--image", required=True, help="OVMF code image carrying the driver")
    parser.add_argument("--stock", default=oc.OVMF_CODE, help="the OVMF code image as shipped")
    parser.add_argument("--out", required=True)
    parser.add_argument("--pairs", type=int, default=10)
    parser.add_argument("--no-reference", dest="reference", action="store_false",
                        help="leave out the boots with a BMC")
    parser.add_argument("--accel", choices=["tcg", "kvm"], default="tcg")
    parser.add_argument("--timeout", type=int, default=90, help="limit of one boot, s")
    parser.add_argument("--json", help="write every boot's figures and debug lines here")
    args = parser.parse_args()
    reason = oc.missing_tools()
    if reason or not os.path.exists(args.image):
        print(reason or "%s was not built: skipped" % args.image, file=sys.stderr)
        return oc.SKIP
    rounds, failed = run_rounds(args, args.pairs)
    if rounds:
        figures = print_tables(args, rounds)
    else:
        figures = {}
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"accel": args.accel, "rounds": rounds, "figures": figures}, f, indent=2)
    if failed:
        print("\nthe %s boot in %s did not reach the Shell's startup script (status %d)"
              % (failed["kind"], failed["out"], failed["returncode"]))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

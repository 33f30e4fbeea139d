#!/usr/bin/env python3
"""Checks that every #include of the source tree points down the layers.

The driver is layered, lowest first:

    platform/      declarations of what the driver calls (UEFI, PI, hardware seam)
    include/       definitions shared with the driver's consumers
    base/          memory, pool, module globals, events, notifications, status codes
    chipset/       GPIO pads and their locks, LPC decode, timing
    interfaces/    the KCS, IPMB and USB back-ends
    housekeeping/  SEL time and erase, CMOS clear, firmware version, settings
    tables/        SMBIOS, SPMI, DSDT
    core/          entry, start-up, transport, readiness wait, self-test

A driver file may include its own folder and any folder below it, never one
above, and never the simulator, the tests or the tools. The simulator
implements platform/ and sees only platform/ and include/ (and itself), and
format/, the freestanding IPMI text it shares with the UEFI Shell tool,
which in turn sees only platform/ and include/.

    scripts/check_layers.py          check; exit status 1 on a violation
    scripts/check_layers.py --count  print the number of violations only
"""
import os
import re
import sys

DRIVER_LAYERS = ["platform", "include", "base", "chipset", "interfaces", "housekeeping",
                 "tables", "core"]
RANK = {name: rank for rank, name in enumerate(DRIVER_LAYERS)}
# Folders outside the driver, with the top folders each may include.
OUTSIDE = {
    "sim": {"sim", "format", "platform", "include"},
    "format": {"format", "platform", "include"},
}
SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def violations(root):
    found = []
    for top in list(DRIVER_LAYERS) + list(OUTSIDE):
        base = os.path.join(root, top)
        for folder, _, files in os.walk(base):
            for name in sorted(files):
                if not SOURCE.search(name):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for target in INCLUDE.findall(text):
                    if "/" not in target:
                        continue  # a neighbour or the board profile
                    head = target.split("/", 1)[0]
                    if not os.path.isdir(os.path.join(root, head)):
                        continue  # relative to the including file's folder
                    if top in RANK:
                        ok = head in RANK and RANK[head] <= RANK[top]
                    else:
                        ok = head in OUTSIDE[top]
                    if not ok:
                        found.append(f"{rel}: includes {target} ({top}/ may not see {head}/)")
    return found


def main():
    root = os.path.normpath(os.path.join(os.path.dirname(__file__), ".."))
    found = violations(root)
    if "--count" in sys.argv[1:]:
        print(len(found))
        return 0
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) point up a layer or out of the driver", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

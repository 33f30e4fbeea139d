#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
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

Inside one folder the units (a .h and its .cpp, named alike) include each
other without cycles either: a cycle is reported with the units on it.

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


def unit_cycles(root):
    """Include cycles between the units of one folder, one line per cycle."""
    edges = {}  # (folder, stem) -> set of stems of the same folder
    for top in list(DRIVER_LAYERS) + list(OUTSIDE):
        for folder, _, files in os.walk(os.path.join(root, top)):
            rel_folder = os.path.relpath(folder, root)
            for name in sorted(files):
                if not SOURCE.search(name):
                    continue
                unit = (rel_folder, os.path.splitext(name)[0])
                targets = edges.setdefault(unit, set())
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for target in INCLUDE.findall(text):
                    where = os.path.dirname(target) if "/" in target else rel_folder
                    stem = os.path.splitext(os.path.basename(target))[0]
                    if os.path.normpath(where) == rel_folder and stem != unit[1]:
                        targets.add(stem)

    # Tarjan's strongly connected components, iteratively.
    index, low, on_stack, stack, cycles = {}, {}, set(), [], []
    counter = 0
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for stem in children:
                child = (node[0], stem)
                if child not in edges:
                    continue  # a header of the folder that is no unit here (generated, absent)
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member[1])
                    if member == node:
                        break
                if len(component) > 1:
                    cycles.append(f"{node[0]}/: units include each other: "
                                  + " <-> ".join(sorted(component)))
    return sorted(cycles)


def main():
    root = os.path.normpath(os.path.join(os.path.dirname(__file__), ".."))
    found = violations(root) + unit_cycles(root)
    if "--count" in sys.argv[1:]:
        print(len(found))
        return 0
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) point up a layer or out of the driver, or close a cycle",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

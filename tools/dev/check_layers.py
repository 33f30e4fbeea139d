#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Checks that every #include of the source tree points down the layers.

The driver is layered, lowest first:

    uefi/                 declarations of what the driver calls (UEFI, PI, hardware seam)
    driver/include/       definitions shared with the driver's consumers
    driver/board/         the board record and its profiles
    driver/src/<folder>   the source folders, as driver/src/layers.txt lists them

A driver file may include its own folder and any folder below it, never one
above, and never the simulator, the tests or the tools. The firmware
back-end of the seam (driver/firmware/) sees uefi/ and driver/include/. The
simulator implements uefi/ and sees only uefi/ and driver/include/ (and
itself), and lib/format/, the freestanding IPMI text it shares with the
UEFI Shell tool (apps/ipmi_shell/); format/ in turn sees only uefi/ and
driver/include/, and the Shell tool those three and itself.

An include names its file from one of the include roots: the repository
("uefi/...", "sim/...", "apps/..."), driver/ ("include/...", "board/...",
"firmware/..."), driver/src/ ("core/...") or lib/ ("format/...").

Inside one folder the units (a .h and its .cpp, named alike) include each
other without cycles either: a cycle is reported with the units on it.

    tools/dev/check_layers.py          check; exit status 1 on a violation
    tools/dev/check_layers.py --count  print the number of violations only
"""
import os
import re
import sys


def source_layers(root):
    with open(os.path.join(root, "driver", "src", "layers.txt"), encoding="utf-8") as f:
        return [line.split()[0] for line in f if line[:1].isalpha()]


def layout(root):
    """(folder of each layer name, ranks of the driver layers, outside rules)."""
    src = source_layers(root)
    folders = {"uefi": "uefi", "include": "driver/include", "board": "driver/board",
               "firmware": "driver/firmware", "sim": "sim", "format": "lib/format",
               "apps": "apps"}
    folders.update({name: "driver/src/" + name for name in src})
    driver = ["uefi", "include", "board"] + src
    rank = {name: k for k, name in enumerate(driver)}
    outside = {
        "firmware": {"firmware", "uefi", "include"},
        "sim": {"sim", "format", "uefi", "include"},
        "format": {"format", "uefi", "include"},
        "apps": {"apps", "format", "uefi", "include"},
    }
    return folders, rank, outside


ROOTS = (".", "driver", os.path.join("driver", "src"), "lib")  # the include roots
SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def violations(root):
    folders, rank, outside = layout(root)
    found = []
    for top in list(rank) + list(outside):
        base = os.path.join(root, folders[top])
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
                    if head not in folders and head not in ("tests", "tools", "driver", "lib"):
                        continue  # relative to the including file's folder
                    if top in rank:
                        ok = head in rank and rank[head] <= rank[top]
                    else:
                        ok = head in outside[top]
                    if not ok:
                        found.append(f"{rel}: includes {target} ({top}/ may not see {head}/)")
    return found


def unit_cycles(root):
    """Include cycles between the units of one folder, one line per cycle."""
    edges = {}  # (folder, stem) -> set of stems of the same folder
    folders, rank, outside = layout(root)
    for top in list(rank) + list(outside):
        for folder, _, files in os.walk(os.path.join(root, folders[top])):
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
                    where = os.path.normpath(where)
                    same = rel_folder in [os.path.normpath(os.path.join(r, where)) for r in ROOTS]
                    if same and stem != unit[1]:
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
    root = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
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

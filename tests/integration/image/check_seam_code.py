#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Checks the machine code of the firmware image's hardware seam.

usage: check_seam_code.py OBJDUMP OBJECT

A register access must reach the bus as exactly one access of its width:
each port function one in/out instruction of the right size, each MMIO
function exactly one memory access of the right width through its address
argument (a split, merged or widened access reads or writes other
registers), CpuPause the pause instruction; none of them calls anything.
Reads the disassembly of the compiled seam object (x86-64, AT&T syntax).
"""
import re
import subprocess
import sys

# function -> (mnemonics allowed for its single bus access, port or memory)
EXPECTED = {
    "IoRead8": ({"inb"}, "port"),
    "IoWrite8": ({"outb"}, "port"),
    "IoRead32": ({"inl"}, "port"),
    "IoWrite32": ({"outl"}, "port"),
    "MmioRead8": ({"movb", "movzbl", "movzbw"}, "load"),
    "MmioRead16": ({"movw", "movzwl"}, "load"),
    "MmioRead32": ({"movl"}, "load"),
    "MmioWrite8": ({"movb"}, "store"),
    "MmioWrite16": ({"movw"}, "store"),
    "MmioWrite32": ({"movl"}, "store"),
    "CpuPause": ({"pause"}, "none"),
}
PORT_MNEMONICS = re.compile(r"^(in|out|ins|outs)[bwl]?$")


def functions(objdump, path):
    text = subprocess.run([objdump, "-d", "--no-show-raw-insn", path], check=True,
                          stdout=subprocess.PIPE, text=True).stdout
    result, current = {}, None
    for line in text.splitlines():
        header = re.match(r"^[0-9a-f]+ <(\w+)>:", line)
        if header:
            current = header.group(1)
            result[current] = []
            continue
        insn = re.match(r"^\s+[0-9a-f]+:\s+(\S+)\s*(.*)$", line)
        if insn and current:
            result[current].append((insn.group(1), insn.group(2).strip()))
    return result


def check(code):
    errors = []
    for name, (allowed, kind) in EXPECTED.items():
        insns = code.get(name)
        if insns is None:
            errors.append("%s is not in the object" % name)
            continue
        listing = "; ".join(("%s %s" % i).strip() for i in insns)
        if any(m.startswith("call") or m.startswith("jmp") for m, _ in insns):
            errors.append("%s calls or jumps: %s" % (name, listing))
        port = [i for i in insns if PORT_MNEMONICS.match(i[0])]
        memory = [i for i in insns if "(" in i[1]]
        if kind == "port":
            if len(port) != 1 or port[0][0] not in allowed or memory:
                errors.append("%s must be one %s and no memory access: %s"
                              % (name, "/".join(sorted(allowed)), listing))
        elif kind in ("load", "store"):
            ok = len(memory) == 1 and not port and memory[0][0] in allowed
            if ok:
                operands = memory[0][1].split(",")
                # AT&T: source first. A load reads (%rcx), a store writes it.
                target = operands[0] if kind == "load" else operands[-1]
                ok = target.strip() == "(%rcx)"
            if not ok:
                errors.append("%s must be one %s %s through its address argument: %s"
                              % (name, "/".join(sorted(allowed)), kind, listing))
        else:
            if [m for m, _ in insns if m in allowed] != list(allowed) or memory or port:
                errors.append("%s must be one pause and nothing else: %s" % (name, listing))
    return errors


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    errors = check(functions(sys.argv[1], sys.argv[2]))
    for error in errors:
        print(error)
    if not errors:
        print("every seam function is one bus access of its width")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The GUIDs the driver's C++ headers declare, read from their initialisers:

    constexpr EFI_GUID kNameGuid = {
        0x26BACCB2, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

so that the firmware-file tools and the kit's tests take every GUID from the
one declaration the driver compiles, never from a copy of their own.

usage: guid_decls.py [SOURCE_DIR]   prints NAME GUID for every declaration
"""
import os
import re
import sys

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
# Where the driver's own declarations live: our UEFI and PI headers (the
# protocols it uses), its public protocol headers and the headers of its
# housekeeping (the vendor GUIDs of the variables it writes).
DIRECTORIES = ("uefi", os.path.join("driver", "include"), os.path.join("driver", "src", "housekeeping"))

_DECLARATION = re.compile(
    r"constexpr\s+EFI_GUID\s+(k\w+)\s*=\s*\{\s*"
    r"0x([0-9A-Fa-f]{1,8})\s*,\s*0x([0-9A-Fa-f]{1,4})\s*,\s*0x([0-9A-Fa-f]{1,4})\s*,\s*"
    r"\{((?:\s*0x[0-9A-Fa-f]{1,2}\s*,){7}\s*0x[0-9A-Fa-f]{1,2}\s*)\}\s*\}\s*;")


def parse(text):
    """{name: canonical GUID text} of every declaration in text."""
    out = {}
    for m in _DECLARATION.finditer(text):
        tail = [int(b, 16) for b in re.findall(r"0x([0-9A-Fa-f]+)", m.group(5))]
        out[m.group(1)] = "%08X-%04X-%04X-%02X%02X-%s" % (
            int(m.group(2), 16), int(m.group(3), 16), int(m.group(4), 16), tail[0], tail[1],
            "".join("%02X" % b for b in tail[2:]))
    return out


def declarations(source=SOURCE):
    """{name: GUID} over every header of the driver; a name declared twice
    with different values is an error."""
    out = {}
    for top in DIRECTORIES:
        for root, dirs, files in os.walk(os.path.join(source, top)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(".h"):
                    continue
                with open(os.path.join(root, name)) as f:
                    for key, guid in parse(f.read()).items():
                        if out.setdefault(key, guid) != guid:
                            raise ValueError("%s is declared as %s and %s" % (key, out[key], guid))
    return out


def guid(name, source=SOURCE):
    decls = declarations(source)
    if name not in decls:
        raise KeyError("no declaration of %s under %s" % (name, ", ".join(DIRECTORIES)))
    return decls[name]


if __name__ == "__main__":
    for key, value in sorted(declarations(sys.argv[1] if len(sys.argv) > 1 else SOURCE).items()):
        print(key, value)

#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Proves that check_pe.py rejects what the firmware would refuse or
mis-relocate: each case patches a copy of a good image and must be
reported, while the untouched image passes.

usage: check_pe_selftest.py GOOD_IMAGE SUBSYSTEM
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_pe  # noqa: E402


def offsets(data):
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    opt = pe + 24
    return pe + 4, opt


def patch(data, offset, fmt, value):
    out = bytearray(data)
    struct.pack_into(fmt, out, offset, value)
    return bytes(out)


def reloc_block_offset(data):
    image = check_pe.PeImage(data)
    rva, _ = image.directory(check_pe.DIRECTORY_BASERELOC)
    section = image.section_of(rva)
    return section[3] + (rva - section[1])


def main():
    path, subsystem = sys.argv[1], int(sys.argv[2], 0)
    with open(path, "rb") as f:
        good = f.read()
    coff, opt = offsets(good)
    reloc = reloc_block_offset(good)
    # The Characteristics of the first section (the code).
    text_flags = opt + struct.unpack_from("<H", good, coff + 16)[0] + 36
    cases = [
        ("32-bit machine", patch(good, coff, "<H", 0x14C), "machine"),
        ("PE32 magic", patch(good, opt, "<H", 0x10B), "magic"),
        ("other subsystem", patch(good, opt + 68, "<H", 11), "subsystem"),
        ("no relocation directory", patch(good, opt + 112 + 8 * 5 + 4, "<I", 0),
         "no base relocation"),
        ("relocation block size 4", patch(good, reloc + 4, "<I", 4), "bad size"),
        ("32-bit fixup type", patch(good, reloc + 8, "<H",
                                    (3 << 12) | (struct.unpack_from("<H", good, reloc + 8)[0] & 0xFFF)),
         "relocation type 3"),
        ("fixup page beyond the image", patch(good, reloc, "<I", 0x7FFF0000), "outside"),
        ("entry point outside the image", patch(good, opt + 16, "<I", 0x7FFFF000), "entry point"),
        ("an import directory", patch(good, opt + 112 + 8 * 1, "<Q", 0x28 << 32 | 0x1000), "imports"),
        ("no MZ header", b"XX" + good[2:], "not a PE image"),
        ("NX compatibility cleared",
         patch(good, opt + 70, "<H", struct.unpack_from("<H", good, opt + 70)[0] & ~0x0100),
         "NX-compatible"),
        ("a writable code section",
         patch(good, text_flags, "<I", struct.unpack_from("<I", good, text_flags)[0] | 0x80000000),
         "writable and executable"),
        ("a section past the end of the file", good[:-1], "past the end of the file"),
    ]
    failures = 0
    tmp = path + ".selftest"
    for name, data, expected in cases:
        with open(tmp, "wb") as f:
            f.write(data)
        errors = check_pe.check(tmp, subsystem)
        if not any(expected in e for e in errors):
            print("FAIL %s: expected an error containing %r, got %r" % (name, expected, errors))
            failures += 1
    os.remove(tmp)
    errors = check_pe.check(path, subsystem)
    if errors:
        print("FAIL good image rejected: %r" % errors)
        failures += 1
    if not failures:
        print("every corrupted copy was rejected and the good image accepted")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Checks that a file is an EFI image the firmware can load and relocate.

usage: check_pe.py IMAGE SUBSYSTEM

A PE32+ image for x86-64 (optional-header magic 0x20B, machine 0x8664) of
the given subsystem (10 application, 11 boot-service driver, 12 runtime
driver), with its entry point inside an executable section, no imports
(nothing to bind them to in firmware), page-aligned sections (the firmware
sets memory attributes of a runtime image per page), marked NX-compatible
with no section both writable and executable (so that a firmware or OS that
maps code read-only and data non-executable can do so section by section),
every section's file data inside the file, and a well-formed,
non-empty base relocation directory whose every fixup lands inside the
image (the firmware relocates at load and a runtime image once more at
SetVirtualAddressMap). Prints one line per failed check; exit status 1 when
any check failed.
"""
import struct
import sys

IMAGE_FILE_MACHINE_AMD64 = 0x8664
PE32_PLUS_MAGIC = 0x20B
DIRECTORY_IMPORT = 1
DIRECTORY_BASERELOC = 5
SECTION_EXECUTE = 0x20000000
SECTION_WRITE = 0x80000000
DLL_NX_COMPAT = 0x0100
RELOC_ABSOLUTE = 0  # padding entry
RELOC_DIR64 = 10


class PeImage:
    def __init__(self, data):
        self.data = data
        if len(data) < 0x40 or data[:2] != b"MZ":
            raise ValueError("no MZ header")
        (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe_offset:pe_offset + 4] != b"PE\0\0":
            raise ValueError("no PE signature at 0x%X" % pe_offset)
        coff = pe_offset + 4
        (self.machine, self.section_count, _, _, _, self.optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, coff)
        opt = coff + 20
        (self.magic,) = struct.unpack_from("<H", data, opt)
        if self.magic != PE32_PLUS_MAGIC:
            return
        (self.entry_rva,) = struct.unpack_from("<I", data, opt + 16)
        (self.image_base,) = struct.unpack_from("<Q", data, opt + 24)
        self.section_alignment, self.file_alignment = struct.unpack_from("<II", data, opt + 32)
        (self.image_size,) = struct.unpack_from("<I", data, opt + 56)
        (self.subsystem, self.dll_characteristics) = struct.unpack_from("<HH", data, opt + 68)
        (self.directory_count,) = struct.unpack_from("<I", data, opt + 108)
        self.directories = [struct.unpack_from("<II", data, opt + 112 + 8 * i)
                            for i in range(min(self.directory_count, 16))]
        self.sections = []
        table = opt + self.optional_size
        for i in range(self.section_count):
            name, vsize, rva, raw_size, raw_ptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
            (flags,) = struct.unpack_from("<I", data, table + 40 * i + 36)
            self.sections.append((name.rstrip(b"\0").decode("ascii", "replace"),
                                  rva, vsize, raw_ptr, raw_size, flags))

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def section_of(self, rva):
        for section in self.sections:
            if section[1] <= rva < section[1] + max(section[2], 1):
                return section
        return None

    def read_rva(self, rva, size):
        section = self.section_of(rva)
        if section is None:
            raise ValueError("RVA 0x%X is in no section" % rva)
        offset = section[3] + (rva - section[1])
        if rva + size > section[1] + section[4]:
            raise ValueError("RVA range 0x%X+%d is beyond the section's file data" % (rva, size))
        return self.data[offset:offset + size]


def check(path, subsystem):
    errors = []
    with open(path, "rb") as f:
        data = f.read()
    try:
        image = PeImage(data)
    except (ValueError, struct.error) as e:
        return ["not a PE image: %s" % e]
    if image.machine != IMAGE_FILE_MACHINE_AMD64:
        errors.append("machine 0x%X, expected 0x8664" % image.machine)
    if image.magic != PE32_PLUS_MAGIC:
        errors.append("optional-header magic 0x%X, expected 0x20B (PE32+)" % image.magic)
        return errors
    if image.subsystem != subsystem:
        errors.append("subsystem %d, expected %d" % (image.subsystem, subsystem))
    entry_section = image.section_of(image.entry_rva)
    if entry_section is None or not entry_section[5] & SECTION_EXECUTE:
        errors.append("entry point RVA 0x%X is not in an executable section" % image.entry_rva)
    if image.section_alignment % 4096 != 0:
        errors.append("section alignment 0x%X is not a multiple of a page" % image.section_alignment)
    for name, rva, _, raw_ptr, raw_size, flags in image.sections:
        if rva % 4096 != 0:
            errors.append("section %s at RVA 0x%X is not page-aligned" % (name, rva))
        if flags & SECTION_WRITE and flags & SECTION_EXECUTE:
            errors.append("section %s is writable and executable" % name)
        if raw_ptr + raw_size > len(data):
            errors.append("section %s's file data (0x%X+%d) runs past the end of the file" %
                          (name, raw_ptr, raw_size))
    if not image.dll_characteristics & DLL_NX_COMPAT:
        errors.append("the image is not marked NX-compatible (DllCharacteristics 0x%X)" %
                      image.dll_characteristics)
    import_rva, import_size = image.directory(DIRECTORY_IMPORT)
    if import_rva != 0 or import_size != 0:
        errors.append("the image imports symbols (import directory 0x%X, %d bytes)" %
                      (import_rva, import_size))

    reloc_rva, reloc_size = image.directory(DIRECTORY_BASERELOC)
    if reloc_rva == 0 or reloc_size == 0:
        errors.append("no base relocation directory")
        return errors
    try:
        blob = image.read_rva(reloc_rva, reloc_size)
    except ValueError as e:
        errors.append("base relocation directory unreadable: %s" % e)
        return errors
    fixups = 0
    offset = 0
    while offset < reloc_size:
        if offset + 8 > reloc_size:
            errors.append("truncated relocation block at +%d" % offset)
            break
        page, block_size = struct.unpack_from("<II", blob, offset)
        if block_size < 8 or block_size % 2 != 0 or offset + block_size > reloc_size:
            errors.append("relocation block at +%d has bad size %d" % (offset, block_size))
            break
        for i in range((block_size - 8) // 2):
            (entry,) = struct.unpack_from("<H", blob, offset + 8 + 2 * i)
            kind, where = entry >> 12, page + (entry & 0xFFF)
            if kind == RELOC_ABSOLUTE:
                continue
            if kind != RELOC_DIR64:
                errors.append("relocation type %d at RVA 0x%X (only 64-bit fixups expected)" %
                              (kind, where))
                continue
            if where + 8 > image.image_size or image.section_of(where) is None:
                errors.append("fixup at RVA 0x%X lies outside the image's sections" % where)
            fixups += 1
        offset += block_size
    if fixups == 0:
        errors.append("the base relocation directory holds no fixup")
    return errors


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    path, subsystem = sys.argv[1], int(sys.argv[2], 0)
    errors = check(path, subsystem)
    for error in errors:
        print("%s: %s" % (path, error))
    if not errors:
        print("%s: PE32+ x86-64, subsystem %d, relocatable" % (path, subsystem))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())

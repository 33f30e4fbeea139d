#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Writes a copy of an OVMF code image with one more firmware file in its DXE
volume, so that the DXE core dispatches the file like any driver of the
platform. The copy has the size of the original; the input is never
written.

usage: ovmf_add_file.py --image OVMF_CODE_4M.fd --ffs ipmi_dxe.ffs
                        --position first|last --out OUT.fd

The image is a row of firmware volumes. One of them holds a file of type
FIRMWARE_VOLUME_IMAGE whose first section is GUID-defined and LZMA-compressed;
decompressed, that section is a row of sections among which two hold
volumes: the PEI volume and the DXE volume (the one with the DXE core). The
tool
  1. decompresses that section and finds the DXE volume in it;
  2. puts the file into the DXE volume: `first` right before the first file
     of type DRIVER (the DXE core, the a-priori file and whatever else comes
     before the drivers stay in front), `last` after the last file; the
     files behind a `first` insertion move back as one block, by a multiple
     of the largest data alignment among them, so that each keeps its
     alignment (a pad file fills up to that multiple);
  3. recompresses the decompressed data, same size, with the LZMA properties
     and dictionary size of the original and the real uncompressed size in
     the header (the firmware's decoder sizes its output buffer from it);
  4. writes the new section size, the new file size and both file checksums
     of the enclosing file; the volume around it keeps its size, its free
     space takes up the difference.
It refuses (exit status 1, one line saying why) an image it does not
recognise, a file that is not one well-formed firmware file, a file GUID
that the DXE volume already holds, and a result that no longer fits: the
DXE volume's free space or, after compression, the enclosing volume.
"""
import argparse
import lzma
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pi_fv as fv  # noqa: E402

LZMA_SECTION_GUID = "EE4E5898-3914-4259-9D6E-DC7BD79403CF"
LZMA_HEADER_SIZE = 13  # properties byte, dictionary size u32, uncompressed size u64


class Refusal(Exception):
    pass


def volumes_of(image):
    """The volumes the image is made of, back to back from its start."""
    volumes = []
    offset = 0
    while offset < len(image):
        try:
            v = fv.Volume(image, offset)
        except fv.FormatError as e:
            raise Refusal("not a row of firmware volumes at 0x%X: %s" % (offset, e))
        if v.length == 0:
            raise Refusal("a volume of length 0 at 0x%X" % offset)
        volumes.append(v)
        offset += v.length
    return volumes


def lzma_properties(header):
    """lc, lp, pb and the dictionary size of a 13-byte LZMA header."""
    props = header[0]
    if props >= 9 * 5 * 5:
        raise Refusal("LZMA properties byte 0x%02X is not valid" % props)
    lc = props % 9
    lp = (props // 9) % 5
    pb = props // 45
    dict_size = int.from_bytes(header[1:5], "little")
    return lc, lp, pb, dict_size


def lzma_compress(data, lc, lp, pb, dict_size):
    """LZMA in the 13-byte-header format with the real size in the header."""
    packed = lzma.compress(data, format=lzma.FORMAT_ALONE, filters=[{
        "id": lzma.FILTER_LZMA1, "preset": 9 | lzma.PRESET_EXTREME,
        "dict_size": dict_size, "lc": lc, "lp": lp, "pb": pb}])
    return packed[:5] + len(data).to_bytes(8, "little") + packed[LZMA_HEADER_SIZE:]


class CompressedVolumes:
    """Where the compressed section is and what it decompresses to."""

    def __init__(self, image):
        self.outer = None
        for v in volumes_of(image):
            if not v.ffs:
                continue
            for f in v.files:
                if f.type != fv.FILE_FIRMWARE_VOLUME_IMAGE or not f.valid():
                    continue
                try:
                    sections = f.sections()
                except fv.FormatError:
                    continue
                if sections and sections[0].type == fv.SECTION_GUID_DEFINED and \
                        sections[0].definition_guid == LZMA_SECTION_GUID:
                    if self.outer is not None:
                        raise Refusal("more than one LZMA-compressed volume file")
                    self.outer, self.file, self.sections = v, f, sections
        if self.outer is None:
            raise Refusal("no firmware-volume file with an LZMA-compressed section: "
                          "not an image this tool knows")
        packed = self.sections[0].data
        if len(packed) < LZMA_HEADER_SIZE:
            raise Refusal("the LZMA section is too short")
        self.lc, self.lp, self.pb, self.dict_size = lzma_properties(packed)
        try:
            self.data = lzma.decompress(packed, format=lzma.FORMAT_ALONE)
        except lzma.LZMAError as e:
            raise Refusal("the LZMA section does not decompress: %s" % e)
        declared = int.from_bytes(packed[5:13], "little")
        if declared not in (len(self.data), 0xFFFFFFFFFFFFFFFF):
            raise Refusal("the LZMA header says %d bytes, the data are %d" % (declared, len(self.data)))
        try:
            inner = fv.parse_sections(self.data)
        except fv.FormatError as e:
            raise Refusal("the decompressed data are not sections: %s" % e)
        self.dxe_section = None
        for s in inner:
            if s.type != fv.SECTION_FIRMWARE_VOLUME_IMAGE:
                continue
            try:
                v = fv.Volume(self.data, s.body_offset)
            except fv.FormatError:
                continue
            if v.ffs and any(f.type == fv.FILE_DXE_CORE for f in v.files):
                if self.dxe_section is not None:
                    raise Refusal("two volumes with a DXE core")
                self.dxe_section, self.dxe = s, v
        if self.dxe_section is None:
            raise Refusal("no volume with a DXE core in the compressed section")
        if self.dxe.length != len(self.dxe_section.body):
            raise Refusal("the DXE volume does not fill its section")


def checked_file(ffs):
    """The one firmware file `ffs` holds, checked."""
    try:
        f = fv.FirmwareFile(ffs, 0, len(ffs), 1)
    except fv.FormatError as e:
        raise Refusal("the file is not a firmware file: %s" % e)
    if f.size != len(ffs):
        raise Refusal("the file says it is %d bytes long, it has %d" % (f.size, len(ffs)))
    if not f.header_checksum_ok() or not f.file_checksum_ok():
        raise Refusal("the file's checksums are wrong")
    if not f.valid():
        raise Refusal("the file's state does not mark it valid")
    if fv.data_alignment(f.attributes) > 8:
        raise Refusal("the file asks for %d-byte data alignment; only files without an "
                      "alignment of their own are placed" % fv.data_alignment(f.attributes))
    try:
        f.sections()
    except fv.FormatError as e:
        raise Refusal("the file's sections are broken: %s" % e)
    return f


def state_for(ffs, erase_polarity):
    """The file as stored in a volume of this erase polarity (the State
    byte is the only part that depends on it)."""
    out = bytearray(ffs)
    out[23] = fv.file_state_byte(erase_polarity)
    return bytes(out)


def insert_into_volume(data, dxe, ffs, position):
    """The DXE volume's bytes with the file added."""
    start, end = dxe.offset, dxe.offset + dxe.length
    volume = bytearray(data[start:end])
    erased = bytes([dxe.erased])
    drivers = [f for f in dxe.files if f.type == fv.FILE_DRIVER]
    if position == "first":
        if not drivers:
            raise Refusal("the DXE volume has no DRIVER file to go before")
        at = drivers[0].offset - start
        moved = bytes(volume[at:dxe.files_end - start])
        alignment = max([8] + [fv.data_alignment(f.attributes) for f in dxe.files
                               if f.offset - start >= at])
        base = fv.align_up(len(ffs), 8)
        shift = fv.align_up(base, alignment)
        while 0 < shift - base < fv.FILE_HEADER_SIZE:  # too small for a pad file
            shift += alignment
        filler = b""
        gap = shift - base
        if gap:
            filler = fv.pad_file(gap, dxe.erase_polarity)
        block = ffs + erased * (fv.align_up(len(ffs), 8) - len(ffs)) + filler + moved
        new_end = at + len(block)
    else:
        at = fv.align_up(dxe.files_end - start, 8)
        block = ffs
        new_end = at + len(block)
    if new_end > dxe.length:
        raise Refusal("the file (%d bytes) does not fit the DXE volume's free space (%d bytes)"
                      % (len(ffs), end - dxe.free_offset))
    volume[at:new_end] = block
    volume[new_end:] = erased * (dxe.length - new_end)
    return bytes(volume)


def rebuild_outer_file(found, packed):
    """The enclosing FIRMWARE_VOLUME_IMAGE file around the new compressed data."""
    old = found.sections[0]
    if old.header_size != fv.SECTION_HEADER_SIZE:
        raise Refusal("the compressed section has an extended size")
    extra = found.file.raw[old.offset + fv.GUID_DEFINED_HEADER_SIZE:old.offset + old.data_offset]
    try:
        section = fv.guid_defined_section(old.definition_guid, packed, old.guided_attributes, extra)
    except ValueError as e:
        raise Refusal(str(e))
    rest = [bytes(found.file.raw[s.offset:s.offset + s.size]) for s in found.sections[1:]]
    f = found.file
    return fv.firmware_file(f.name, f.type, fv.join_sections([section] + rest),
                            f.attributes, found.outer.erase_polarity)


def add_file(image, ffs, position):
    """The new image, or Refusal."""
    f = checked_file(ffs)
    found = CompressedVolumes(image)
    if found.dxe.find(f.name):
        raise Refusal("the DXE volume already holds a file %s" % f.name)
    if found.dxe.file_system == fv.FFS2_GUID and f.attributes & fv.FFS_ATTRIB_LARGE_FILE:
        raise Refusal("a large file cannot go into a volume of the second file system")
    stored = state_for(ffs, found.dxe.erase_polarity)
    new_volume = insert_into_volume(found.data, found.dxe, stored, position)
    data = bytearray(found.data)
    data[found.dxe.offset:found.dxe.offset + found.dxe.length] = new_volume
    packed = lzma_compress(bytes(data), found.lc, found.lp, found.pb, found.dict_size)
    outer_file = rebuild_outer_file(found, packed)

    outer = found.outer
    at = found.file.offset
    end = outer.offset + outer.length
    # Whatever followed the file must be free space: it is what the file may
    # grow into.
    if found.file is not outer.files[-1]:
        raise Refusal("files follow the compressed volume file in its volume")
    room = end - at
    if len(outer_file) > room:
        raise Refusal("the recompressed volume file (%d bytes) no longer fits its volume "
                      "(%d bytes from its start to the volume's end)" % (len(outer_file), room))
    result = bytearray(image)
    result[at:at + len(outer_file)] = outer_file
    result[at + len(outer_file):end] = bytes([outer.erased]) * (end - at - len(outer_file))
    return bytes(result), found


def verify(result, name):
    """The result parses again and holds the file exactly once."""
    check = CompressedVolumes(result)
    if len(check.dxe.find(name)) != 1:
        raise Refusal("internal error: the written image does not hold the file once")
    return check


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--image", required=True, help="the OVMF code image to copy")
    parser.add_argument("--ffs", required=True, help="the firmware file to add")
    parser.add_argument("--position", required=True, choices=["first", "last"])
    parser.add_argument("--out", required=True, help="the new image (never the input)")
    args = parser.parse_args()
    if os.path.realpath(args.out) == os.path.realpath(args.image) or (
            os.path.exists(args.out) and os.path.samefile(args.out, args.image)):
        print("ovmf_add_file: refused: --out names the input image; it is never written",
              file=sys.stderr)
        return 1
    with open(args.image, "rb") as f:
        image = f.read()
    with open(args.ffs, "rb") as f:
        ffs = f.read()
    try:
        result, found = add_file(image, ffs, args.position)
        verify(result, fv.guid_text(ffs[:16]))
    except Refusal as e:
        print("ovmf_add_file: refused: %s" % e, file=sys.stderr)
        return 1
    assert len(result) == len(image)
    directory = os.path.dirname(os.path.abspath(args.out))
    handle, tmp = tempfile.mkstemp(dir=directory, prefix=".ovmf_add_file.")
    with os.fdopen(handle, "wb") as f:
        f.write(result)
    umask = os.umask(0)
    os.umask(umask)
    os.chmod(tmp, 0o666 & ~umask)
    os.replace(tmp, args.out)
    print("ovmf_add_file: %s: %s added %s the drivers of the DXE volume %s (%d bytes free before)"
          % (args.out, fv.guid_text(ffs[:16]), "before" if args.position == "first" else "after",
             found.dxe.name or "", found.dxe.offset + found.dxe.length - found.dxe.free_offset))
    return 0


if __name__ == "__main__":
    sys.exit(main())

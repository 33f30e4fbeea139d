# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Firmware volumes, firmware files and their sections, as the PI firmware
storage format lays them out: builders for the pieces of a firmware file
and parsers for volumes, files and sections. Python standard library only.

Layouts, all little-endian:

  volume header (56 bytes, then the block map, ended by a 0,0 entry)
    0 ZeroVector[16] | 16 FileSystemGuid | 32 FvLength u64 | 40 "_FVH"
    44 Attributes u32 | 48 HeaderLength u16 | 50 Checksum u16
    52 ExtHeaderOffset u16 | 54 Reserved u8 | 55 Revision u8 (2)
    The 16-bit words of the HeaderLength bytes sum to zero.
  extended volume header (at ExtHeaderOffset): FvName GUID | ExtHeaderSize u32
  file header (24 bytes; 32 with a large-file size), 8-byte aligned in the volume
    0 Name GUID | 16 header checksum u8 | 17 file checksum u8 | 18 Type u8
    19 Attributes u8 | 20 Size u24 | 23 State u8 | (24 ExtendedSize u64)
  section header (4 bytes; 8 with an extended size), 4-byte aligned in the file
    0 Size u24 (0xFFFFFF: extended) | 3 Type u8 | (4 ExtendedSize u32)
"""
import struct
import uuid

# Volume file systems: the second revision (24-byte file headers, files up
# to 16 MiB) and the third (large files with a 64-bit size).
FFS2_GUID = "8C8CE578-8A3D-4F1C-9935-896185C32DD3"
FFS3_GUID = "5473C07A-3DCB-4DCA-BD6F-1E9689E7349A"
FV_SIGNATURE = b"_FVH"
FVB2_ERASE_POLARITY = 0x00000800

# File types.
FILE_RAW = 0x01
FILE_FREEFORM = 0x02
FILE_SECURITY_CORE = 0x03
FILE_PEI_CORE = 0x04
FILE_DXE_CORE = 0x05
FILE_PEIM = 0x06
FILE_DRIVER = 0x07
FILE_COMBINED_PEIM_DRIVER = 0x08
FILE_APPLICATION = 0x09
FILE_MM = 0x0A
FILE_FIRMWARE_VOLUME_IMAGE = 0x0B
FILE_PAD = 0xF0

# File attributes.
FFS_ATTRIB_LARGE_FILE = 0x01
FFS_ATTRIB_DATA_ALIGNMENT_2 = 0x02
FFS_ATTRIB_FIXED = 0x04
FFS_ATTRIB_DATA_ALIGNMENT = 0x38
FFS_ATTRIB_CHECKSUM = 0x40
# The file checksum of a file whose data is not checksummed.
FFS_FIXED_CHECKSUM = 0xAA

# File states, as bits that are set (erase polarity 0); with polarity 1 the
# stored byte is the complement.
EFI_FILE_HEADER_CONSTRUCTION = 0x01
EFI_FILE_HEADER_VALID = 0x02
EFI_FILE_DATA_VALID = 0x04
EFI_FILE_MARKED_FOR_UPDATE = 0x08
EFI_FILE_DELETED = 0x10
EFI_FILE_HEADER_INVALID = 0x20

FILE_HEADER_SIZE = 24
LARGE_FILE_HEADER_SIZE = 32
MAX_FFS2_FILE_SIZE = 0xFFFFFF

# Section types.
SECTION_COMPRESSION = 0x01
SECTION_GUID_DEFINED = 0x02
SECTION_DISPOSABLE = 0x03
SECTION_PE32 = 0x10
SECTION_PIC = 0x11
SECTION_TE = 0x12
SECTION_DXE_DEPEX = 0x13
SECTION_VERSION = 0x14
SECTION_USER_INTERFACE = 0x15
SECTION_COMPATIBILITY16 = 0x16
SECTION_FIRMWARE_VOLUME_IMAGE = 0x17
SECTION_FREEFORM_SUBTYPE_GUID = 0x18
SECTION_RAW = 0x19
SECTION_PEI_DEPEX = 0x1B
SECTION_MM_DEPEX = 0x1C
SECTION_HEADER_SIZE = 4
EXTENDED_SECTION_HEADER_SIZE = 8
# A GUID-defined section: header, SectionDefinitionGuid, DataOffset u16,
# Attributes u16; the data starts at DataOffset from the section's start.
GUID_DEFINED_HEADER_SIZE = 24
GUIDED_SECTION_PROCESSING_REQUIRED = 0x01
GUIDED_SECTION_AUTH_STATUS_VALID = 0x02

# Dependency-expression opcodes.
DEPEX_BEFORE = 0x00
DEPEX_AFTER = 0x01
DEPEX_PUSH = 0x02
DEPEX_AND = 0x03
DEPEX_OR = 0x04
DEPEX_NOT = 0x05
DEPEX_TRUE = 0x06
DEPEX_FALSE = 0x07
DEPEX_END = 0x08
DEPEX_SOR = 0x09

SECTION_NAMES = {
    SECTION_COMPRESSION: "COMPRESSION", SECTION_GUID_DEFINED: "GUID_DEFINED",
    SECTION_DISPOSABLE: "DISPOSABLE", SECTION_PE32: "PE32", SECTION_PIC: "PIC",
    SECTION_TE: "TE", SECTION_DXE_DEPEX: "DXE_DEPEX", SECTION_VERSION: "VERSION",
    SECTION_USER_INTERFACE: "USER_INTERFACE", SECTION_COMPATIBILITY16: "COMPATIBILITY16",
    SECTION_FIRMWARE_VOLUME_IMAGE: "FIRMWARE_VOLUME_IMAGE",
    SECTION_FREEFORM_SUBTYPE_GUID: "FREEFORM_SUBTYPE_GUID", SECTION_RAW: "RAW",
    SECTION_PEI_DEPEX: "PEI_DEPEX", SECTION_MM_DEPEX: "MM_DEPEX",
}


class FormatError(ValueError):
    """The bytes are not the structure they were taken for."""


# ---------------------------------------------------------------- helpers

def guid_bytes(text):
    """The 16 bytes of a GUID in its registry form (first three fields
    little-endian)."""
    return uuid.UUID(text).bytes_le


def guid_text(data):
    return str(uuid.UUID(bytes_le=bytes(data[:16]))).upper()


def align_up(value, alignment):
    if alignment <= 0 or alignment & (alignment - 1):
        raise ValueError("alignment %r is not a power of two" % alignment)
    return (value + alignment - 1) & ~(alignment - 1)


def checksum8(data):
    """The byte that makes the bytes sum to zero modulo 256."""
    return (-sum(data)) & 0xFF


def checksum16(data):
    """The 16-bit word that makes the little-endian words sum to zero."""
    if len(data) % 2:
        raise ValueError("16-bit checksum over an odd number of bytes")
    words = struct.unpack("<%dH" % (len(data) // 2), data)
    return (-sum(words)) & 0xFFFF


def ucs2z(text):
    """A null-terminated UCS-2 string."""
    text.encode("ascii")  # firmware names are plain ASCII
    return text.encode("utf-16-le") + b"\0\0"


# --------------------------------------------------------------- builders

def section(section_type, body):
    """One leaf section: its header and body, unpadded."""
    if not 0 <= section_type <= 0xFF:
        raise ValueError("section type %r" % section_type)
    size = SECTION_HEADER_SIZE + len(body)
    if size < 0xFFFFFF:
        return size.to_bytes(3, "little") + bytes([section_type]) + bytes(body)
    size = EXTENDED_SECTION_HEADER_SIZE + len(body)
    return b"\xff\xff\xff" + bytes([section_type]) + struct.pack("<I", size) + bytes(body)


def guid_defined_section(definition_guid, data, attributes=GUIDED_SECTION_PROCESSING_REQUIRED,
                         extra_header=b""):
    """A GUID-defined section around `data` (for example compressed
    sections); `extra_header` is definition-specific header data that sits
    between the 24-byte header and DataOffset."""
    data_offset = GUID_DEFINED_HEADER_SIZE + len(extra_header)
    size = data_offset + len(data)
    if size >= 0xFFFFFF:
        raise ValueError("a GUID-defined section of %d bytes needs an extended size" % size)
    return (size.to_bytes(3, "little") + bytes([SECTION_GUID_DEFINED]) + guid_bytes(definition_guid) +
            struct.pack("<HH", data_offset, attributes) + bytes(extra_header) + bytes(data))


def depex(guids):
    """A dependency expression that holds once every protocol is installed:
    PUSH g1, PUSH g2, AND, ..., END; TRUE, END for none."""
    if not guids:
        return bytes([DEPEX_TRUE, DEPEX_END])
    code = bytearray()
    for i, g in enumerate(guids):
        code += bytes([DEPEX_PUSH]) + guid_bytes(g)
        if i > 0:
            code.append(DEPEX_AND)
    code.append(DEPEX_END)
    return bytes(code)


def user_interface_section(name):
    return section(SECTION_USER_INTERFACE, ucs2z(name))


def version_section(text, build_number=0):
    return section(SECTION_VERSION, struct.pack("<H", build_number) + ucs2z(text))


def file_state_byte(erase_polarity):
    """The State byte of a complete, valid file."""
    bits = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID
    return (~bits & 0xFF) if erase_polarity else bits


def join_sections(sections):
    """Sections one after the other, each starting 4-byte aligned from the
    first; the last one is not padded."""
    data = bytearray()
    for s in sections:
        data += b"\0" * (align_up(len(data), 4) - len(data))
        data += s
    return bytes(data)


def header_checksum(header):
    """The header checksum of a file header: the header, with its State byte
    and file checksum taken as zero, sums to zero."""
    h = bytearray(header)
    h[16] = 0
    h[17] = 0
    h[23] = 0
    return checksum8(h)


def firmware_file(name_guid, file_type, data, attributes=0, erase_polarity=1):
    """A complete firmware file around its data (the joined sections). The
    data is checksummed only when FFS_ATTRIB_CHECKSUM is asked for; else the
    file checksum is the fixed 0xAA."""
    if attributes & FFS_ATTRIB_LARGE_FILE:
        size = LARGE_FILE_HEADER_SIZE + len(data)
        header = bytearray(guid_bytes(name_guid) + bytes([0, 0, file_type, attributes]) +
                           b"\0\0\0\0" + struct.pack("<Q", size))
    else:
        size = FILE_HEADER_SIZE + len(data)
        if size > MAX_FFS2_FILE_SIZE:
            raise ValueError("a file of %d bytes needs a large-file header" % size)
        header = bytearray(guid_bytes(name_guid) + bytes([0, 0, file_type, attributes]) +
                           size.to_bytes(3, "little") + b"\0")
    header[16] = header_checksum(header)
    header[17] = checksum8(data) if attributes & FFS_ATTRIB_CHECKSUM else FFS_FIXED_CHECKSUM
    header[23] = file_state_byte(erase_polarity)
    return bytes(header) + bytes(data)


def pad_file(size, erase_polarity=1):
    """A pad file of exactly `size` bytes (at least a header): its name is
    all ones and its data erased bytes."""
    if size < FILE_HEADER_SIZE or size > MAX_FFS2_FILE_SIZE:
        raise ValueError("a pad file cannot be %d bytes" % size)
    erased = b"\xff" if erase_polarity else b"\0"
    return firmware_file("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", FILE_PAD,
                         erased * (size - FILE_HEADER_SIZE), 0, erase_polarity)


def volume(files, length, name_guid=None, attributes=0x0004FEFF, block_size=0x1000):
    """A firmware volume of `length` bytes holding `files` (complete files,
    each placed at the next 8-byte boundary) in the second file system, with
    an extended header naming it when `name_guid` is given. The default
    attributes are those of a memory-mapped, readable volume whose erased
    bytes are 0xFF."""
    if length % block_size:
        raise ValueError("a volume of %d bytes is not a whole number of %d-byte blocks"
                         % (length, block_size))
    erase_polarity = 1 if attributes & FVB2_ERASE_POLARITY else 0
    erased = b"\xff" if erase_polarity else b"\0"
    header_length = 56 + 16  # one block-map entry and its terminator
    header = bytearray(b"\0" * 16 + guid_bytes(FFS2_GUID) + struct.pack("<Q", length) +
                       FV_SIGNATURE + struct.pack("<IHHHBB", attributes, header_length, 0,
                                                  header_length if name_guid else 0, 0, 2) +
                       struct.pack("<IIII", length // block_size, block_size, 0, 0))
    header[50:52] = struct.pack("<H", checksum16(bytes(header)))
    body = bytearray(header)
    if name_guid:
        body += guid_bytes(name_guid) + struct.pack("<I", 20)
    for f in files:
        body += erased * (align_up(len(body), 8) - len(body))
        body += f
    if len(body) > length:
        raise ValueError("%d bytes of files do not fit a volume of %d bytes" % (len(body), length))
    body += erased * (length - len(body))
    return bytes(body)


def data_alignment(attributes):
    """The alignment a file asks for its data (FFS_ATTRIB_DATA_ALIGNMENT,
    widened by FFS_ATTRIB_DATA_ALIGNMENT_2)."""
    index = (attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> 3
    if attributes & FFS_ATTRIB_DATA_ALIGNMENT_2:
        return 1 << (17 + index)  # 128 KiB to 16 MiB
    return [1, 16, 128, 512, 1024, 4096, 32768, 65536][index]


# ---------------------------------------------------------------- parsers

class Section:
    def __init__(self, buf, offset, end):
        if offset + SECTION_HEADER_SIZE > end:
            raise FormatError("section header at 0x%X runs past its container" % offset)
        size = int.from_bytes(buf[offset:offset + 3], "little")
        self.type = buf[offset + 3]
        self.header_size = SECTION_HEADER_SIZE
        if size == 0xFFFFFF:
            if offset + EXTENDED_SECTION_HEADER_SIZE > end:
                raise FormatError("extended section header at 0x%X is cut short" % offset)
            (size,) = struct.unpack_from("<I", buf, offset + 4)
            self.header_size = EXTENDED_SECTION_HEADER_SIZE
        if size < self.header_size or offset + size > end:
            raise FormatError("section at 0x%X claims %d bytes; its container ends at 0x%X"
                              % (offset, size, end))
        self.offset = offset
        self.size = size
        self.body_offset = offset + self.header_size
        self.body = bytes(buf[self.body_offset:offset + size])
        if self.type == SECTION_GUID_DEFINED:
            if len(self.body) < 20:
                raise FormatError("GUID-defined section at 0x%X is too short" % offset)
            self.definition_guid = guid_text(self.body[:16])
            self.data_offset, self.guided_attributes = struct.unpack_from("<HH", self.body, 16)
            if not self.header_size + 20 <= self.data_offset <= size:
                raise FormatError("GUID-defined section at 0x%X has DataOffset %d"
                                  % (offset, self.data_offset))
            self.data = bytes(buf[offset + self.data_offset:offset + size])

    @property
    def name(self):
        return SECTION_NAMES.get(self.type, "0x%02X" % self.type)


def parse_sections(buf, start=0, end=None):
    """The sections from `start` to `end`, each 4-byte aligned from `start`."""
    end = len(buf) if end is None else end
    sections = []
    offset = start
    while True:
        offset = start + align_up(offset - start, 4)
        if offset >= end:
            break
        s = Section(buf, offset, end)
        sections.append(s)
        offset += s.size
    return sections


class FirmwareFile:
    def __init__(self, buf, offset, end, erase_polarity):
        if offset + FILE_HEADER_SIZE > end:
            raise FormatError("file header at 0x%X runs past the volume" % offset)
        self.offset = offset
        self.name = guid_text(buf[offset:offset + 16])
        self.header_checksum = buf[offset + 16]
        self.file_checksum = buf[offset + 17]
        self.type = buf[offset + 18]
        self.attributes = buf[offset + 19]
        self.state = buf[offset + 23]
        self.header_size = FILE_HEADER_SIZE
        size = int.from_bytes(buf[offset + 20:offset + 23], "little")
        if self.attributes & FFS_ATTRIB_LARGE_FILE:
            if offset + LARGE_FILE_HEADER_SIZE > end:
                raise FormatError("large-file header at 0x%X runs past the volume" % offset)
            (size,) = struct.unpack_from("<Q", buf, offset + 24)
            self.header_size = LARGE_FILE_HEADER_SIZE
        if size < self.header_size or offset + size > end:
            raise FormatError("file %s at 0x%X claims %d bytes; the volume ends at 0x%X"
                              % (self.name, offset, size, end))
        self.size = size
        self.data_offset = offset + self.header_size
        self.raw = bytes(buf[offset:offset + size])
        self.erase_polarity = erase_polarity

    def header_checksum_ok(self):
        return header_checksum(self.raw[:self.header_size]) == self.header_checksum

    def file_checksum_ok(self):
        if self.attributes & FFS_ATTRIB_CHECKSUM:
            return checksum8(self.raw[self.header_size:]) == self.file_checksum
        return self.file_checksum == FFS_FIXED_CHECKSUM

    def valid(self):
        """Header and data marked valid, and not deleted."""
        state = (~self.state & 0xFF) if self.erase_polarity else self.state
        return bool(state & EFI_FILE_DATA_VALID) and not state & (EFI_FILE_DELETED | EFI_FILE_HEADER_INVALID)

    def sections(self):
        return parse_sections(self.raw, self.header_size, self.size)


class Volume:
    """A firmware volume at `offset` of `buf`: its header fields, its files
    in order and where its free space starts."""

    def __init__(self, buf, offset=0):
        if offset + 56 > len(buf):
            raise FormatError("no room for a volume header at 0x%X" % offset)
        (self.file_system, self.length, signature, self.attributes, self.header_length,
         self.checksum, self.ext_header_offset, _, self.revision) = struct.unpack_from(
             "<16sQ4sIHHHBB", buf, offset + 16)
        if signature != FV_SIGNATURE:
            raise FormatError("no volume signature at 0x%X" % (offset + 40))
        self.file_system = guid_text(self.file_system)
        if self.length > len(buf) - offset or self.header_length < 56 + 8:
            raise FormatError("volume at 0x%X: length 0x%X, header length %d do not fit the data"
                              % (offset, self.length, self.header_length))
        if checksum16(bytes(buf[offset:offset + self.header_length])) != 0:
            raise FormatError("volume at 0x%X: header checksum is wrong" % offset)
        self.offset = offset
        self.erase_polarity = 1 if self.attributes & FVB2_ERASE_POLARITY else 0
        self.erased = 0xFF if self.erase_polarity else 0x00
        self.name = None
        files_start = self.header_length
        if self.ext_header_offset:
            ext = offset + self.ext_header_offset
            self.name = guid_text(buf[ext:ext + 16])
            (ext_size,) = struct.unpack_from("<I", buf, ext + 16)
            files_start = self.ext_header_offset + ext_size
        self.files = []
        end = offset + self.length
        position = offset + align_up(files_start, 8)
        erased_header = bytes([self.erased]) * FILE_HEADER_SIZE
        while position + FILE_HEADER_SIZE <= end:
            if bytes(buf[position:position + FILE_HEADER_SIZE]) == erased_header:
                break
            f = FirmwareFile(buf, position, end, self.erase_polarity)
            self.files.append(f)
            position = offset + align_up(f.offset + f.size - offset, 8)
        # Free space: from the end of the last file to the end of the volume.
        self.free_offset = min(position, end)
        if self.files:
            self.files_end = self.files[-1].offset + self.files[-1].size
        else:
            self.files_end = offset + files_start
        tail = bytes(buf[self.free_offset:end])
        if tail.count(self.erased) != len(tail):
            raise FormatError("volume at 0x%X: the space after the last file is not erased" % offset)

    @property
    def ffs(self):
        return self.file_system in (FFS2_GUID, FFS3_GUID)

    def find(self, name):
        return [f for f in self.files if f.name == name.upper()]

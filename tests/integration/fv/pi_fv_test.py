#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The encoders and parsers of tools/fv/pi_fv.py against bytes written out by
hand from the firmware storage format: checksums, sizes, alignment, the
dependency expression, the file and section headers and the volume header.

usage: pi_fv_test.py TOOLS_FV_DIR
"""
import struct
import sys
import unittest

sys.path.insert(0, sys.argv.pop(1) if len(sys.argv) > 1 else "tools/fv")
import pi_fv as fv  # noqa: E402
import make_ffs  # noqa: E402
import image_identity  # noqa: E402

VARIABLE_ARCH = "1E5668E2-8481-11D4-BCF1-0080C73C8881"
VARIABLE_ARCH_BYTES = bytes.fromhex("E268561E 8184 D411 BCF1 0080C73C8881".replace(" ", ""))
VARIABLE_WRITE_ARCH = "6441F818-6362-4E44-B570-7DBA31DD2453"
VARIABLE_WRITE_ARCH_BYTES = bytes.fromhex("18F84164 6263 444E B570 7DBA31DD2453".replace(" ", ""))


class Checksums(unittest.TestCase):
    def test_checksum8_makes_the_bytes_sum_to_zero(self):
        for data, want in ((b"", 0x00), (b"\x01\x02\x03", 0xFA), (b"\x80\x80", 0x00), (b"\xff", 0x01)):
            self.assertEqual(fv.checksum8(data), want, data)

    def test_checksum16_over_little_endian_words(self):
        self.assertEqual(fv.checksum16(b"\x01\x00\x00\x01"), 0xFEFF)  # -(0x0001 + 0x0100)
        self.assertEqual(fv.checksum16(b"\xff\xff\x01\x00"), 0x0000)
        with self.assertRaises(ValueError):
            fv.checksum16(b"\x00\x00\x00")

    def test_header_checksum_leaves_out_state_and_file_checksum(self):
        header = bytearray(24)
        header[18] = 0x07
        header[20] = 0x20
        header[16], header[17], header[23] = 0x55, 0xAA, 0xF8  # must not count
        self.assertEqual(fv.header_checksum(header), 0xD9)  # -(0x07 + 0x20)


class Sections(unittest.TestCase):
    def test_leaf_section_header_is_size_then_type(self):
        self.assertEqual(fv.section(fv.SECTION_RAW, b"\xab"), bytes.fromhex("05000019ab"))
        self.assertEqual(fv.section(fv.SECTION_PE32, b""), bytes.fromhex("04000010"))

    def test_section_of_16_mib_takes_the_extended_size(self):
        body = bytes(0xFFFFFB)  # 0xFFFFFF with a 4-byte header: no longer fits 24 bits
        s = fv.section(fv.SECTION_RAW, body)
        self.assertEqual(s[:8], bytes.fromhex("ffffff19") + struct.pack("<I", 0xFFFFFB + 8))
        self.assertEqual(len(s), 0xFFFFFB + 8)
        parsed = fv.parse_sections(s)
        self.assertEqual([(p.type, p.size, p.header_size) for p in parsed], [(0x19, len(s), 8)])

    def test_user_interface_and_version_are_ucs2_with_terminator(self):
        self.assertEqual(fv.user_interface_section("Ab"), bytes.fromhex("0a000015 41006200 0000"))
        self.assertEqual(fv.version_section("1.0"),
                         bytes.fromhex("0e000014 0000 31002e003000 0000"))
        self.assertEqual(fv.version_section("2", build_number=0x1234)[4:6], b"\x34\x12")

    def test_sections_start_four_byte_aligned_and_the_last_is_not_padded(self):
        a = fv.section(fv.SECTION_RAW, b"\x01")           # 5 bytes
        b = fv.section(fv.SECTION_RAW, b"\x02\x03\x04")   # 7 bytes
        c = fv.section(fv.SECTION_RAW, b"")               # 4 bytes
        joined = fv.join_sections([a, b, c])
        self.assertEqual(joined, a + b"\0\0\0" + b + b"\0" + c)
        self.assertEqual([(s.offset, s.size) for s in fv.parse_sections(joined)], [(0, 5), (8, 7), (16, 4)])

    def test_parser_refuses_a_section_larger_than_its_container(self):
        with self.assertRaises(fv.FormatError):
            fv.parse_sections(bytes.fromhex("09000019aa"))  # claims 9, has 5
        with self.assertRaises(fv.FormatError):
            fv.parse_sections(bytes.fromhex("030000"))      # shorter than a header
        with self.assertRaises(fv.FormatError):
            fv.parse_sections(bytes.fromhex("02000019"))    # smaller than its own header


class DependencyExpression(unittest.TestCase):
    def test_cases(self):
        cases = [
            ([], bytes([0x06, 0x08])),
            ([VARIABLE_ARCH], b"\x02" + VARIABLE_ARCH_BYTES + b"\x08"),
            ([VARIABLE_ARCH, VARIABLE_WRITE_ARCH],
             b"\x02" + VARIABLE_ARCH_BYTES + b"\x02" + VARIABLE_WRITE_ARCH_BYTES + b"\x03\x08"),
            ([VARIABLE_ARCH, VARIABLE_WRITE_ARCH, VARIABLE_ARCH],
             b"\x02" + VARIABLE_ARCH_BYTES + b"\x02" + VARIABLE_WRITE_ARCH_BYTES + b"\x03"
             + b"\x02" + VARIABLE_ARCH_BYTES + b"\x03\x08"),
        ]
        for guids, want in cases:
            self.assertEqual(fv.depex(guids), want, guids)

    def test_guid_bytes_put_the_first_three_fields_little_endian(self):
        self.assertEqual(fv.guid_bytes(VARIABLE_ARCH), VARIABLE_ARCH_BYTES)
        self.assertEqual(fv.guid_text(VARIABLE_ARCH_BYTES), VARIABLE_ARCH)


class Files(unittest.TestCase):
    NAME = "01234567-89AB-CDEF-0123-456789ABCDEF"
    NAME_BYTES = bytes.fromhex("67452301 AB89 EFCD 0123 456789ABCDEF".replace(" ", ""))

    def test_header_fields_checksums_and_state(self):
        data = b"\x10\x20\x30"
        f = fv.firmware_file(self.NAME, fv.FILE_DRIVER, data)
        self.assertEqual(f[:16], self.NAME_BYTES)
        self.assertEqual(f[18:24], bytes.fromhex("07 00 1b0000 f8".replace(" ", "")))
        self.assertEqual(f[17], 0xAA)  # data not checksummed
        self.assertEqual((sum(f[:16]) + f[16] + sum(f[18:23])) % 256, 0)
        self.assertEqual(f[24:], data)

    def test_checksummed_data_and_erase_polarity_zero(self):
        f = fv.firmware_file(self.NAME, fv.FILE_FREEFORM, b"\x10\x20\x30",
                             attributes=fv.FFS_ATTRIB_CHECKSUM, erase_polarity=0)
        self.assertEqual(f[17], 0xA0)  # -(0x60)
        self.assertEqual(f[23], 0x07)  # construction, header valid, data valid
        self.assertEqual(f[19], fv.FFS_ATTRIB_CHECKSUM)

    def test_large_file_header_carries_a_64_bit_size(self):
        f = fv.firmware_file(self.NAME, fv.FILE_RAW, b"\x01" * 8, attributes=fv.FFS_ATTRIB_LARGE_FILE)
        self.assertEqual(f[20:23], b"\0\0\0")
        self.assertEqual(struct.unpack_from("<Q", f, 24)[0], 40)
        parsed = fv.FirmwareFile(f, 0, len(f), 1)
        self.assertEqual((parsed.size, parsed.header_size), (40, 32))
        self.assertTrue(parsed.header_checksum_ok())
        with self.assertRaises(ValueError):
            fv.firmware_file(self.NAME, fv.FILE_RAW, bytes(0xFFFFFF - 23))

    def test_parsed_file_tells_a_broken_checksum(self):
        f = bytearray(fv.firmware_file(self.NAME, fv.FILE_DRIVER, b"\x01\x02"))
        self.assertTrue(fv.FirmwareFile(f, 0, len(f), 1).header_checksum_ok())
        f[18] = fv.FILE_APPLICATION
        self.assertFalse(fv.FirmwareFile(f, 0, len(f), 1).header_checksum_ok())
        f = bytearray(fv.firmware_file(self.NAME, fv.FILE_DRIVER, b"\x01", fv.FFS_ATTRIB_CHECKSUM))
        f[24] = 2
        self.assertFalse(fv.FirmwareFile(f, 0, len(f), 1).file_checksum_ok())

    def test_pad_file_is_exactly_its_size(self):
        p = fv.pad_file(40)
        self.assertEqual(len(p), 40)
        self.assertEqual(p[:16], b"\xff" * 16)
        self.assertEqual(p[18], fv.FILE_PAD)
        self.assertEqual(p[24:], b"\xff" * 16)
        with self.assertRaises(ValueError):
            fv.pad_file(23)

    def test_data_alignment_from_attributes(self):
        cases = [(0x00, 1), (0x08, 16), (0x10, 128), (0x18, 512), (0x20, 1024), (0x28, 4096),
                 (0x30, 32768), (0x38, 65536), (0x02, 128 * 1024), (0x3A, 16 * 1024 * 1024)]
        for attributes, want in cases:
            self.assertEqual(fv.data_alignment(attributes), want, hex(attributes))

    def test_align_up(self):
        self.assertEqual([fv.align_up(v, 8) for v in (0, 1, 8, 9)], [0, 8, 8, 16])
        with self.assertRaises(ValueError):
            fv.align_up(5, 3)


class Volumes(unittest.TestCase):
    def test_header_layout_checksum_and_files(self):
        a = fv.firmware_file(Files.NAME, fv.FILE_DRIVER, b"\x01")          # 25 bytes
        b = fv.firmware_file(VARIABLE_ARCH, fv.FILE_APPLICATION, b"")      # 24 bytes
        name = "11111111-2222-3333-4444-555555555555"
        v = fv.volume([a, b], 0x2000, name_guid=name)
        self.assertEqual(len(v), 0x2000)
        self.assertEqual(v[:16], bytes(16))
        self.assertEqual(v[16:32], fv.guid_bytes(fv.FFS2_GUID))
        self.assertEqual(struct.unpack_from("<Q", v, 32)[0], 0x2000)
        self.assertEqual(v[40:44], b"_FVH")
        self.assertEqual(struct.unpack_from("<IHHHBB", v, 44),
                         (0x0004FEFF, 72, struct.unpack_from("<H", v, 50)[0], 72, 0, 2))
        self.assertEqual(struct.unpack_from("<IIII", v, 56), (2, 0x1000, 0, 0))
        self.assertEqual(sum(struct.unpack("<36H", v[:72])) % 0x10000, 0)
        self.assertEqual(v[72:88], fv.guid_bytes(name))
        parsed = fv.Volume(v)
        self.assertEqual(parsed.name, name)
        # files at 8-byte boundaries after the 20-byte extended header
        self.assertEqual([(f.offset, f.size) for f in parsed.files], [(96, 25), (128, 24)])
        self.assertEqual(v[121:128], b"\xff" * 7)
        self.assertEqual(parsed.free_offset, 152)
        self.assertEqual(v[152:], b"\xff" * (0x2000 - 152))

    def test_parser_refuses_broken_volumes(self):
        v = bytearray(fv.volume([], 0x1000))
        fv.Volume(bytes(v))
        broken = bytearray(v)
        broken[44] ^= 0x01  # attributes no longer match the checksum
        with self.assertRaises(fv.FormatError):
            fv.Volume(bytes(broken))
        broken = bytearray(v)
        broken[40:44] = b"_FVX"
        with self.assertRaises(fv.FormatError):
            fv.Volume(bytes(broken))
        with self.assertRaises(fv.FormatError):
            fv.Volume(bytes(v[:0x800]))  # shorter than its length
        broken = bytearray(v)
        broken[0x800] = 0x00  # a stray byte in the free space
        with self.assertRaises(fv.FormatError):
            fv.Volume(bytes(broken))

    def test_files_that_do_not_fit_are_refused(self):
        with self.assertRaises(ValueError):
            fv.volume([fv.firmware_file(Files.NAME, fv.FILE_RAW, bytes(0x1000))], 0x1000)


class DriverFile(unittest.TestCase):
    def test_sections_in_order_and_image_unchanged(self):
        # An image with the identity record the link leaves, then stamped.
        record = b"IpmiDxeIdentity\0" + b"qemu-q35".ljust(32, b"\0") + bytes(16)
        efi = image_identity.stamp(b"MZ" + bytes(range(256)) + record + bytes(range(256)) * 2)
        build = image_identity.read(efi)[1]
        self.assertRegex(build, r"^[0-9a-f]{12}$")
        f = make_ffs.build(efi, "1.0")
        parsed = fv.FirmwareFile(f, 0, len(f), 1)
        self.assertEqual((parsed.name, parsed.type), (make_ffs.FILE_GUID, fv.FILE_DRIVER))
        self.assertTrue(parsed.header_checksum_ok() and parsed.file_checksum_ok() and parsed.valid())
        sections = parsed.sections()
        self.assertEqual([s.type for s in sections], [0x13, 0x10, 0x15, 0x14])
        self.assertEqual(sections[1].body, efi)
        self.assertEqual(sections[2].body, "IpmiDxe_qemu_q35".encode("utf-16-le") + b"\0\0")
        self.assertEqual(sections[3].body,
                         b"\0\0" + ("1.0+qemu-q35." + build).encode("utf-16-le") + b"\0\0")
        want = bytearray()
        for i, (g, _, _) in enumerate(make_ffs.DEPEX):
            want += b"\x02" + fv.guid_bytes(g) + (b"\x03" if i else b"")
        self.assertEqual(sections[0].body, bytes(want) + b"\x08")
        self.assertEqual(parsed.size, len(f))


    def test_an_image_without_its_identity_is_refused(self):
        with self.assertRaises(image_identity.IdentityError):
            make_ffs.build(b"MZ" + bytes(range(256)) * 3)

    def test_the_build_identifier_is_the_hash_without_it(self):
        record = b"IpmiDxeIdentity\0" + b"default".ljust(32, b"\0") + bytes(16)
        efi = b"MZ" + bytes(100) + record + b"tail"
        stamped = image_identity.stamp(efi)
        self.assertEqual(len(stamped), len(efi))
        self.assertEqual(image_identity.read(stamped), ("default", image_identity.build_id(efi)))
        self.assertEqual(image_identity.stamp(stamped), stamped)
        self.assertNotEqual(image_identity.build_id(efi.replace(b"tail", b"tale")),
                            image_identity.build_id(efi))


if __name__ == "__main__":
    unittest.main(verbosity=2)

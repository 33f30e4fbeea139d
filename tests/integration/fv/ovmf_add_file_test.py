#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""tools/fv/ovmf_add_file.py on a small image of the same shape as OVMF's,
made here with the builders of pi_fv: an outer volume whose one file holds an
LZMA-compressed GUID-defined section with a raw section, a PEI volume and a
DXE volume, followed by a second volume. Where the file lands, what stays
byte for byte, the sizes and checksums written, and every refusal (with the
output left unwritten).

usage: ovmf_add_file_test.py TOOLS_FV_DIR
"""
import lzma
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "tools/fv")
sys.path.insert(0, TOOLS)
import pi_fv as fv  # noqa: E402
import ovmf_add_file as tool  # noqa: E402

LZMA_GUID = "EE4E5898-3914-4259-9D6E-DC7BD79403CF"
OUTER_FILE = "9E21FD93-9C72-4C15-8C4B-E77F1DB2D792"
APRIORI = "FC510EE7-FFDC-11D4-BD41-0080C73C8881"
DXE_CORE = "D6A2CB7F-6A18-4E2F-B43B-9920A733700A"
DRIVER_A = "D93CE3D8-A7EB-4730-8C8E-CC466A9ECC3C"
DRIVER_B = "378D7B65-8DA9-4773-B6E4-A47826A833E1"
APPLICATION = "7C04A583-9E3E-4F1C-AD65-E05268D0B4D1"
NEW = "F3E8827E-B688-4C64-99DF-A9A7A2696D63"
DXE_VOLUME_SIZE = 0x10000
OUTER_VOLUME_SIZE = 0x8000


def pe32_file(name, file_type, size, attributes=0):
    body = bytes((i * 7 + len(name)) & 0xFF for i in range(size))
    return fv.firmware_file(name, file_type, fv.join_sections(
        [fv.section(fv.SECTION_PE32, b"MZ" + body), fv.user_interface_section(name[:4])]), attributes)


def lzma_alone(data):
    packed = lzma.compress(data, format=lzma.FORMAT_ALONE, filters=[{
        "id": lzma.FILTER_LZMA1, "preset": 6, "dict_size": 1 << 20, "lc": 3, "lp": 0, "pb": 2}])
    return packed[:5] + len(data).to_bytes(8, "little") + packed[13:]


def make_image(dxe_files=None, outer_size=OUTER_VOLUME_SIZE):
    if dxe_files is None:
        dxe_files = [
            fv.firmware_file(APRIORI, fv.FILE_FREEFORM, fv.section(fv.SECTION_RAW, fv.guid_bytes(DRIVER_A))),
            pe32_file(DXE_CORE, fv.FILE_DXE_CORE, 300),
            pe32_file(DRIVER_A, fv.FILE_DRIVER, 201),
            # asks for its data 16-byte aligned: the move must keep that
            pe32_file(DRIVER_B, fv.FILE_DRIVER, 155, attributes=0x08),
            pe32_file(APPLICATION, fv.FILE_APPLICATION, 90),
        ]
    dxe = fv.volume(align_files(dxe_files, 0x60), DXE_VOLUME_SIZE, name_guid="7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1")
    pei = fv.volume([pe32_file("52C05B14-0B98-496C-BC3B-04B50211D680", fv.FILE_PEI_CORE, 100)], 0x1000)
    inner = fv.join_sections([fv.section(fv.SECTION_RAW, bytes(0x78)),
                              fv.section(fv.SECTION_FIRMWARE_VOLUME_IMAGE, pei),
                              fv.section(fv.SECTION_FIRMWARE_VOLUME_IMAGE, dxe)])
    guided = fv.guid_defined_section(LZMA_GUID, lzma_alone(inner))
    outer = fv.volume([fv.firmware_file(OUTER_FILE, fv.FILE_FIRMWARE_VOLUME_IMAGE, guided)], outer_size,
                      name_guid="48DB5E17-707C-472D-91CD-1613E7EF51B0")
    tail = fv.volume([fv.firmware_file("1BA0062E-C779-4582-8566-336AE8F78F09", fv.FILE_RAW, b"\x90" * 16)],
                     0x1000)
    return outer + tail


def align_files(files, start):
    """Pad files in front of files that ask for data alignment, as a volume
    builder would, so that the original volume is well formed (files start
    at `start` in the volume)."""
    out = []
    offset = start
    for f in files:
        alignment = fv.data_alignment(f[19])
        gap = 0
        while alignment > 8 and ((offset + gap + fv.FILE_HEADER_SIZE) % alignment
                                 or 0 < gap < fv.FILE_HEADER_SIZE):
            gap += 8
        if gap:
            out.append(fv.pad_file(gap))
            offset += gap
        out.append(f)
        offset = fv.align_up(offset + len(f), 8)
    return out


def new_file(size=64, name=NEW):
    return pe32_file(name, fv.FILE_DRIVER, size)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def dxe_of(image):
    found = tool.CompressedVolumes(image)
    return found, found.dxe


class Placement(unittest.TestCase):
    def setUp(self):
        self.image = make_image()
        self.ffs = new_file()
        _, self.before = dxe_of(self.image)

    def check_common(self, result, found):
        self.assertEqual(len(result), len(self.image))
        outer = fv.Volume(result, 0)
        self.assertEqual(result[:outer.header_length + 20], self.image[:outer.header_length + 20])
        # the volume after the outer one is untouched
        self.assertEqual(result[OUTER_VOLUME_SIZE:], self.image[OUTER_VOLUME_SIZE:])
        f = outer.files[0]
        self.assertEqual((f.name, f.type), (OUTER_FILE, fv.FILE_FIRMWARE_VOLUME_IMAGE))
        self.assertTrue(f.header_checksum_ok() and f.file_checksum_ok() and f.valid())
        section = f.sections()[0]
        self.assertEqual(section.offset + section.size, f.size)
        # the LZMA header carries the real size, and it is the original's
        self.assertEqual(int.from_bytes(section.data[5:13], "little"), len(found.data))
        self.assertEqual(section.data[:5], bytes([0x5D]) + (1 << 20).to_bytes(4, "little"))
        data = lzma.decompress(section.data, format=lzma.FORMAT_ALONE)
        self.assertEqual(len(data), len(tool.CompressedVolumes(self.image).data))
        # free space of the outer volume is erased up to its end
        end = f.offset + f.size
        self.assertEqual(result[fv.align_up(end, 8):OUTER_VOLUME_SIZE].count(0xFF),
                         OUTER_VOLUME_SIZE - fv.align_up(end, 8))
        dxe = fv.Volume(data, found.dxe.offset)
        self.assertEqual(dxe.length, DXE_VOLUME_SIZE)
        return dxe

    def files_without_new(self, dxe):
        return [(f.name, f.raw) for f in dxe.files if f.name != NEW and f.type != fv.FILE_PAD]

    def test_first_goes_before_the_first_driver_and_keeps_alignment(self):
        result, found = tool.add_file(self.image, self.ffs, "first")
        dxe = self.check_common(result, found)
        names = [f.name for f in dxe.files if f.type != fv.FILE_PAD]
        self.assertEqual(names, [APRIORI, DXE_CORE, NEW, DRIVER_A, DRIVER_B, APPLICATION])
        self.assertEqual(self.files_without_new(dxe), self.files_without_new(self.before))
        new = dxe.find(NEW)[0]
        self.assertEqual(new.raw, self.ffs)
        self.assertEqual(new.offset, self.before.find(DRIVER_A)[0].offset)
        b = dxe.find(DRIVER_B)[0]
        self.assertEqual((b.data_offset - dxe.offset) % 16, 0)
        for f in dxe.files:
            self.assertTrue(f.header_checksum_ok() and f.file_checksum_ok() and f.valid(), f.name)

    def test_last_goes_after_the_last_file(self):
        result, found = tool.add_file(self.image, self.ffs, "last")
        dxe = self.check_common(result, found)
        self.assertEqual([f.name for f in dxe.files][-2:], [APPLICATION, NEW])
        self.assertEqual(self.files_without_new(dxe), self.files_without_new(self.before))
        last = self.before.files[-1]
        # 8-byte aligned from the volume's start
        self.assertEqual(dxe.find(NEW)[0].offset - dxe.offset,
                         fv.align_up(last.offset + last.size - self.before.offset, 8))
        self.assertEqual(dxe.find(NEW)[0].raw, self.ffs)

    def test_state_byte_follows_the_volume_erase_polarity(self):
        ffs = bytearray(self.ffs)
        ffs[23] = fv.file_state_byte(1)
        result, found = tool.add_file(self.image, bytes(ffs), "last")
        self.assertEqual(self.check_common(result, found).find(NEW)[0].state, 0xF8)


class Refusals(unittest.TestCase):
    def refused(self, image, ffs, position, words):
        with self.assertRaises(tool.Refusal) as caught:
            tool.add_file(image, ffs, position)
        self.assertIn(words, str(caught.exception))

    def test_cases(self):
        image = make_image()
        broken = bytearray(new_file())
        broken[18] = fv.FILE_APPLICATION  # header checksum no longer holds
        aligned = new_file()
        aligned = fv.firmware_file(NEW, fv.FILE_DRIVER, aligned[24:], attributes=0x28)
        cases = [
            ("file GUID already in the volume", image, new_file(name=DRIVER_B), "already holds"),
            ("not a row of volumes", b"\x00" * 0x2000, new_file(), "not a row of firmware volumes"),
            ("volumes without a compressed section",
             fv.volume([new_file(name=DRIVER_A)], 0x1000), new_file(), "not an image this tool knows"),
            ("no DXE core", make_image([new_file(name=DRIVER_A)]), new_file(), "no volume with a DXE core"),
            ("file with a broken checksum", image, bytes(broken), "checksums are wrong"),
            ("file cut short", image, new_file()[:-3], "firmware file"),
            ("file with trailing bytes", image, new_file() + b"\0" * 8, "says it is"),
            ("file asking for alignment", image, aligned, "alignment"),
            ("file larger than the DXE free space", image, new_file(DXE_VOLUME_SIZE), "free space"),
        ]
        for what, img, ffs, words in cases:
            for position in ("first", "last"):
                with self.subTest(what, position=position):
                    self.refused(img, ffs, position, words)

    def test_result_that_no_longer_fits_the_outer_volume(self):
        # Incompressible data: 20 KiB more compressed data than the outer
        # volume has room for, though the DXE volume has room.
        rnd = random.Random(1)
        ffs = fv.firmware_file(NEW, fv.FILE_DRIVER, fv.section(
            fv.SECTION_RAW, bytes(rnd.getrandbits(8) for _ in range(0x9000))))
        for position in ("first", "last"):
            with self.subTest(position=position):
                self.refused(make_image(), ffs, position, "no longer fits its volume")


class CommandLine(unittest.TestCase):
    def run_tool(self, *args):
        return subprocess.run([sys.executable, os.path.join(TOOLS, "ovmf_add_file.py")] + list(args),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)

    def test_writes_a_copy_and_refuses_to_touch_its_input(self):
        with tempfile.TemporaryDirectory() as d:
            image, ffs, out = (os.path.join(d, n) for n in ("in.fd", "f.ffs", "out.fd"))
            with open(image, "wb") as f:
                f.write(make_image())
            with open(ffs, "wb") as f:
                f.write(new_file())
            original = read(image)
            for target in (image, os.path.join(d, ".", "in.fd")):
                run = self.run_tool("--image", image, "--ffs", ffs, "--position", "first", "--out", target)
                self.assertEqual(run.returncode, 1)
                self.assertIn("never written", run.stderr)
            os.symlink(image, os.path.join(d, "link.fd"))
            run = self.run_tool("--image", image, "--ffs", ffs, "--position", "first",
                                "--out", os.path.join(d, "link.fd"))
            self.assertEqual(run.returncode, 1)
            self.assertEqual(read(image), original)

            run = self.run_tool("--image", image, "--ffs", ffs, "--position", "last", "--out", out)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(read(image), original)
            result = read(out)
            self.assertEqual(len(result), len(original))
            self.assertEqual(len(dxe_of(result)[1].find(NEW)), 1)

            # a refused run leaves no output behind
            run = self.run_tool("--image", out, "--ffs", ffs, "--position", "last",
                                "--out", os.path.join(d, "again.fd"))
            self.assertEqual(run.returncode, 1)
            self.assertIn("refused: the DXE volume already holds a file " + NEW, run.stderr)
            self.assertFalse(os.path.exists(os.path.join(d, "again.fd")))
            self.assertEqual(sorted(os.listdir(d)), ["f.ffs", "in.fd", "link.fd", "out.fd"])


if __name__ == "__main__":
    unittest.main(verbosity=2)

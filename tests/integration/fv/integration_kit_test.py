#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The integrator's kit says what the build makes: the EDK2 module
description and the flash-description rule name the driver's file GUID,
name, version and sections in the order make_ffs.py writes them; the
documentation gives every GUID of the dependency expression and every
board-profile constant.

usage: integration_kit_test.py SOURCE_DIR [BUILD_DIR [CXX]]
"""
import os
import re
import subprocess
import sys
import unittest

SOURCE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else ".")
# The build tree whose per-profile kits are checked (optional).
BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
# A C++17 compiler that asks a profile's board record for its values.
CXX = sys.argv.pop(1) if len(sys.argv) > 1 else "c++"
sys.path.insert(0, os.path.join(SOURCE, "tools", "fv"))
import guid_decls  # noqa: E402
import image_identity  # noqa: E402
import make_ffs  # noqa: E402
import pi_fv  # noqa: E402

# The declaration, in the driver's headers, of the protocol each entry of
# the dependency expression names.
DEPEX_DECLARATIONS = {
    "variable architectural protocol": "kVariableArchProtocolGuid",
    "variable write architectural protocol": "kVariableWriteArchProtocolGuid",
    "metronome architectural protocol": "kMetronomeArchProtocolGuid",
    "token-number PCD protocol": "kPcdProtocolGuid",
    "PI PCD protocol": "kPiPcdProtocolGuid",
    "status-code runtime protocol": "kStatusCodeRuntimeProtocolGuid",
}


def read(*parts):
    with open(os.path.join(SOURCE, *parts)) as f:
        return f.read()


# An image with a stamped identity record, as the firmware build links it.
IMAGE = image_identity.stamp(b"MZ" + bytes(62) + b"IpmiDxeIdentity\0" + b"qemu-q35".ljust(32, b"\0")
                             + bytes(16) + bytes(64))


def pushed_guids(code):
    """The GUIDs an AND-only dependency expression pushes, in order."""
    guids, i = [], 0
    while code[i] != pi_fv.DEPEX_END:
        if code[i] == pi_fv.DEPEX_PUSH:
            guids.append(pi_fv.guid_text(code[i + 1:i + 17]))
            i += 17
        else:
            if code[i] != pi_fv.DEPEX_AND:
                raise ValueError("opcode 0x%02X in the dependency expression" % code[i])
            i += 1
    if i != len(code) - 1:
        raise ValueError("bytes after END in the dependency expression")
    return guids


def inf_defines(text):
    section = re.search(r"^\[Defines\]\s*$(.*?)(?=^\[|\Z)", text, re.M | re.S).group(1)
    return dict(re.findall(r"^\s*(\w+)\s*=\s*(\S+)\s*$", section, re.M))



def profile_dir(profile):
    """The folder of a profile's board_profile.h: a shipped or a test profile."""
    for d in (os.path.join("driver", "board", "profiles"),
              os.path.join("tests", "support", "boards")):
        path = os.path.join(SOURCE, d, profile)
        if os.path.exists(os.path.join(path, "board_profile.h")):
            return path
    raise AssertionError("no board profile " + profile)


def board_value(profile, field):
    """A bool field of the profile's board record, asked as the firmware
    build asks it: cmake/board_probe.cpp compiles for exactly one value."""
    holds = []
    for value in ("true", "false"):
        command = [CXX, "-std=c++17", "-fsyntax-only", "-x", "c++",
                   "-DIPMI_BOARD_FIELD=" + field, "-DIPMI_BOARD_VALUE=" + value]
        command += ["-I" + os.path.join(SOURCE, d)
                    for d in (".", "driver", os.path.join("driver", "src"), "lib")]
        command += ["-I" + profile_dir(profile), os.path.join(SOURCE, "cmake", "board_probe.cpp")]
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if done.returncode == 0:
            holds.append(value == "true")
    if len(holds) != 1:
        raise AssertionError("%s: %s is not one bool" % (profile, field))
    return holds[0]


def record_fields(text):
    """The fields of BoardRecord, those of its parts (structs of the same
    header) as Part.Field."""
    structs = {}
    for name, body in re.findall(r"^struct (\w+) \{(.*?)^\};", text, re.M | re.S):
        members = []
        for line in body.splitlines():
            m = re.match(r"^\s*(?:const\s+)?(\w+)\s*\*?\s*(\w+);", line.split("//")[0])
            if m:
                members.append(m.groups())
        structs[name] = members

    def walk(struct, prefix):
        for kind, member in structs[struct]:
            if kind in structs:
                yield from walk(kind, prefix + member + ".")
            else:
                yield prefix + member
    return list(walk("BoardRecord", ""))


class DependencyExpression(unittest.TestCase):
    def test_every_pushed_guid_is_the_declaration_of_the_protocol_it_names(self):
        decls = guid_decls.declarations(SOURCE)
        built = make_ffs.build(IMAGE)
        depex = [s for s in pi_fv.FirmwareFile(built, 0, len(built), 1).sections()
                 if s.type == pi_fv.SECTION_DXE_DEPEX][0]
        for code in (make_ffs.dependency_expression(), depex.body):
            pushed = pushed_guids(code)
            self.assertEqual(len(pushed), len(make_ffs.DEPEX))
            for guid, entry in zip(pushed, make_ffs.DEPEX):
                protocol = entry[1]
                self.assertIn(protocol, DEPEX_DECLARATIONS, "an entry for an unknown protocol")
                self.assertEqual(guid, decls[DEPEX_DECLARATIONS[protocol]], protocol)

    def test_a_token_space_profile_waits_for_the_pi_pcd_protocol_instead(self):
        decls = guid_decls.declarations(SOURCE)
        built = make_ffs.build(IMAGE, token_space=True)
        depex = [s for s in pi_fv.FirmwareFile(built, 0, len(built), 1).sections()
                 if s.type == pi_fv.SECTION_DXE_DEPEX][0]
        for code in (make_ffs.dependency_expression(token_space=True), depex.body):
            pushed = pushed_guids(code)
            self.assertIn(decls["kPiPcdProtocolGuid"], pushed)
            self.assertNotIn(decls["kPcdProtocolGuid"], pushed)
            self.assertEqual(len(pushed), len(make_ffs.DEPEX))

    @unittest.skipUnless(BUILD, "no build tree given")
    def test_each_profile_kit_waits_for_the_pcd_protocol_it_calls(self):
        decls = guid_decls.declarations(SOURCE)
        kits = os.path.join(BUILD, "firmware")
        checked = []
        for profile in sorted(os.listdir(kits)):
            path = os.path.join(kits, profile, "ipmi_dxe.depex")
            if not os.path.exists(path):
                continue
            token_space = board_value(profile, "Policy.PcdTokenSpace")
            with open(path, "rb") as f:
                pushed = pushed_guids(f.read())
            want, other = (("kPiPcdProtocolGuid", "kPcdProtocolGuid") if token_space
                           else ("kPcdProtocolGuid", "kPiPcdProtocolGuid"))
            self.assertIn(decls[want], pushed, profile)
            self.assertNotIn(decls[other], pushed, profile)
            checked.append(profile)
        self.assertIn("default", checked)
        self.assertIn("qemu-q35", checked)

    def test_declarations_are_read_from_the_initialisers(self):
        text = ("constexpr EFI_GUID kOneGuid = {\n"
                "    0x26BACCB2, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};\n"
                "constexpr EFI_GUID kTwoGuid = {0x1, 0x2, 0x3, {0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xA, 0xB}};")
        self.assertEqual(guid_decls.parse(text), {
            "kOneGuid": "26BACCB2-6F42-11D4-BCE7-0080C73C8881",
            "kTwoGuid": "00000001-0002-0003-0405-060708090A0B"})


class ModuleDescription(unittest.TestCase):
    def setUp(self):
        self.inf = read("driver", "IpmiDxe.inf")

    def test_defines_name_the_driver_file(self):
        d = inf_defines(self.inf)
        self.assertEqual(d["FILE_GUID"].upper(), make_ffs.FILE_GUID)
        self.assertEqual(d["BASE_NAME"], make_ffs.UI_NAME)  # the rule's UI section
        self.assertEqual(d["VERSION_STRING"], make_ffs.DEFAULT_VERSION)  # and its VERSION
        self.assertEqual(d["MODULE_TYPE"], "DXE_RUNTIME_DRIVER")

    def test_the_images_description_names_its_profile_and_build(self):
        d = inf_defines(make_ffs.module_description(self.inf, IMAGE))
        build = image_identity.read(IMAGE)[1]
        built = make_ffs.build(IMAGE)
        ui, version = [s.body for s in pi_fv.FirmwareFile(built, 0, len(built), 1).sections()][2:]
        self.assertEqual(d["BASE_NAME"], "IpmiDxe_qemu_q35")
        self.assertEqual(ui, (d["BASE_NAME"]).encode("utf-16-le") + b"\0\0")  # the rule's UI section
        self.assertEqual(d["VERSION_STRING"], "1.0+qemu-q35." + build)
        self.assertEqual(version, b"\0\0" + d["VERSION_STRING"].encode("utf-16-le") + b"\0\0")
        self.assertEqual(d["FILE_GUID"].upper(), make_ffs.FILE_GUID)

    def test_binaries_are_the_files_the_build_writes(self):
        section = re.search(r"^\[Binaries\.X64\]\s*$(.*?)(?=^\[|\Z)", self.inf, re.M | re.S).group(1)
        entries = re.findall(r"^\s*(\w+)\|([^|\s]+)", section, re.M)
        self.assertEqual(entries, [("PE32", "ipmi_dxe.efi"), ("DXE_DEPEX", "ipmi_dxe.depex")])
        firmware = read("cmake", "firmware.cmake")
        for _, name in entries:
            self.assertIn("/" + name, firmware)


def fdf_sections(text):
    """[(header, [statements])] of a flash description, comments dropped;
    statements before the first header go under None."""
    out = [(None, [])]
    for line in text.splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        if line.startswith("["):
            out.append((line, []))
        else:
            out[-1][1].append(line)
    return out


class FlashRule(unittest.TestCase):
    def setUp(self):
        self.fv = read("driver", "IpmiDxe.fv.fdf.inc")
        self.rule = read("driver", "IpmiDxe.rule.fdf.inc")

    def test_rule_builds_the_sections_in_the_tool_order(self):
        body = re.search(r"FILE DRIVER = \$\(NAMED_GUID\) \{(.*?)\}", self.rule, re.S).group(1)
        kinds = re.findall(r"^\s*(\w+)\s", body, re.M)
        names = {"DXE_DEPEX": pi_fv.SECTION_DXE_DEPEX, "PE32": pi_fv.SECTION_PE32,
                 "UI": pi_fv.SECTION_USER_INTERFACE, "VERSION": pi_fv.SECTION_VERSION}
        built = make_ffs.build(IMAGE)
        order = [s.type for s in pi_fv.FirmwareFile(built, 0, len(built), 1).sections()]
        self.assertEqual([names[k] for k in kinds], order)

    def test_each_fragment_fits_where_it_is_included(self):
        # A flash description with the FV fragment inside a DXE volume's
        # section, drivers before and after it, and the rule fragment
        # among the rules: the volume keeps every driver, the rule its body.
        fdf = ("[FV.DXEFV]\n  INF Before/Before.inf\n" + self.fv + "  INF After/After.inf\n"
               "[Rule.Common.DXE_DRIVER]\n  FILE DRIVER = $(NAMED_GUID) {\n    PE32 PE32 |.efi\n  }\n"
               + self.rule)
        sections = dict(fdf_sections(fdf))
        self.assertEqual(sections[None], [])
        volume = sections["[FV.DXEFV]"]
        self.assertEqual(len(volume), 3, volume)
        self.assertEqual(volume[0], "INF Before/Before.inf")
        self.assertRegex(volume[1], r"^INF\s+RuleOverride\s*=\s*IPMI_BINARY\s+\S*IpmiDxe\.inf$")
        self.assertEqual(volume[2], "INF After/After.inf")
        rule = sections["[Rule.Common.DXE_RUNTIME_DRIVER.IPMI_BINARY]"]
        self.assertEqual(rule[0], "FILE DRIVER = $(NAMED_GUID) {")
        self.assertEqual(rule[-1], "}")
        # Neither fragment opens a section the other one's place would need.
        self.assertEqual([h for h, _ in fdf_sections(self.fv)], [None])
        self.assertEqual([h for h, st in fdf_sections(self.rule) if h is None and st], [])


def dec_guids(text):
    """{section: {name: GUID}} of the GUID entries of a package declaration."""
    out, section = {}, None
    for line in text.splitlines():
        line = line.split("#", 1)[0].strip()
        if line.startswith("["):
            section = line
            continue
        m = re.match(r"(g\w+)\s*=\s*(\{.*\})$", line)
        if m:
            out.setdefault(section, {})[m.group(1)] = guid_decls.parse(
                "constexpr EFI_GUID kEntry = %s;" % m.group(2))["kEntry"]
    return out


class PackageDeclaration(unittest.TestCase):
    def setUp(self):
        self.dec = read("driver", "IpmiDxePkg.dec")
        self.decls = guid_decls.declarations(SOURCE)

    def test_every_guid_is_the_drivers_declaration_of_that_name(self):
        entries = dec_guids(self.dec)
        self.assertTrue(entries)
        for section, names in entries.items():
            for name, guid in names.items():
                self.assertEqual(guid, self.decls.get("k" + name[1:]), "%s %s" % (section, name))

    def test_every_protocol_the_driver_installs_is_declared(self):
        protocols = dec_guids(self.dec).get("[Protocols]", {})
        for header in ("ipmi_transport.h", "bmc_self_test_log.h", "bmc_settings.h",
                       "ipmi_dxe_boot_override.h"):
            for name in guid_decls.parse(read("driver", "include", header)):
                self.assertIn("g" + name[1:], protocols, header)

    def test_defines_name_the_package(self):
        d = inf_defines(self.dec)
        self.assertEqual(d["PACKAGE_NAME"], "IpmiDxePkg")
        self.assertRegex(d["PACKAGE_GUID"], r"^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")
        self.assertIn("[Includes]", self.dec)


class Documentation(unittest.TestCase):
    def test_every_dependency_guid_is_documented_with_its_protocol(self):
        for name in (("docs", "integration.md"), ("docs", "architecture.md")):
            text = read(*name)
            self.assertIn(make_ffs.FILE_GUID, text, name)
            for guid, protocol, _ in make_ffs.DEPEX:
                row = [l for l in text.splitlines() if l.startswith("| " + guid)]
                self.assertEqual(len(row), 1, (name, guid))
                self.assertIn(protocol, row[0], (name, guid))

    def test_every_board_record_field_is_documented(self):
        text = read("docs", "integration.md")
        fields = record_fields(read("driver", "board", "board_record.h"))
        self.assertIn("Pads.CommandActivityPadConfig", fields)  # the parts are walked
        self.assertIn("Policy.PcdTokenSpace", fields)
        for name in fields:
            self.assertIn("| `%s` |" % name, text, name)

    def test_the_record_is_asked_for_the_value_it_holds(self):
        # The documented values of the base boards, as the build's probe
        # reads them from the records.
        self.assertFalse(board_value("default", "Policy.PcdTokenSpace"))
        self.assertTrue(board_value("qemu-q35", "Policy.PcdTokenSpace"))
        self.assertTrue(board_value("qemu-q35-standard", "Policy.PcdTokenSpace"))
        self.assertFalse(board_value("qemu-q35", "BmcPads"))
        self.assertTrue(board_value("default-fast", "BmcPads"))

    def test_the_pcd_protocol_is_named_for_what_it_is(self):
        # 11B34006 is the token-number protocol; the PI one is 13A3F0F6.
        token_number = guid_decls.guid("kPcdProtocolGuid", SOURCE)
        pcd = read("uefi", "protocols", "pcd.h")
        comment = pcd[:pcd.index("constexpr EFI_GUID kPcdProtocolGuid")]
        self.assertIn("token-number PCD protocol", comment)
        self.assertNotRegex(comment, r"The PI PCD protocol|PI PCD protocol \(")
        text = read("docs", "integration.md")
        self.assertIn("token-number PCD protocol, %s" % token_number, text)
        self.assertIn("13A3F0F6-264A-3EF0-F2E0-DEC512342F34", text)

    def test_pcd_tokens_are_the_drivers(self):
        pcd = read("uefi", "protocols", "pcd.h")
        text = read("docs", "integration.md")
        for token in re.findall(r"kPcdToken\w+\s*=\s*(\d+)", pcd):
            self.assertTrue(re.search(r"^\| %s \| " % token, text, re.M), "PCD token %s" % token)


if __name__ == "__main__":
    unittest.main(verbosity=2)

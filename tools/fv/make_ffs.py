#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Wraps ipmi_dxe.efi into the firmware file a platform lists in its flash
description: a DRIVER file with the sections DXE_DEPEX, PE32 (the image,
byte for byte), USER_INTERFACE and VERSION.

usage: make_ffs.py --efi ipmi_dxe.efi --out ipmi_dxe.ffs [--version TEXT]
                   [--depex-out ipmi_dxe.depex]
                   [--inf-template IpmiDxe.inf --inf-out IpmiDxe.inf]

--depex-out also writes the bare dependency expression, the DXE_DEPEX binary
that an EDK2 build takes for a prebuilt module (docs/integration.md);
--inf-out the module description of the image (driver/IpmiDxe.inf
with the image's BASE_NAME and VERSION_STRING), from which an EDK2 rule
builds the same UI and VERSION sections.

The UI and VERSION sections name the board profile the image was built for
and its build identifier, both read from the image's identity record
(tools/fv/image_identity.py): UI "IpmiDxe_<profile>" (the profile with
every character other than a letter or digit as "_", a valid BASE_NAME),
VERSION "<version>+<profile>.<build>".

The file name (GUID) and the dependency expression are fixed here;
docs/architecture.md and docs/integration.md give them with their reasons.
The DXE core starts the driver as soon as every protocol of DEPEX is
installed: what the entry point uses before it returns. Everything that
arrives later (the real-time clock, SMBIOS, ACPI tables, the reset
service, I2C and USB) is waited for by notifications of the driver itself.
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guid_decls  # noqa: E402
import image_identity  # noqa: E402
import pi_fv  # noqa: E402

FILE_GUID = "F3E8827E-B688-4C64-99DF-A9A7A2696D63"
UI_NAME = "IpmiDxe"  # the module's name; the UI section adds the profile
DEFAULT_VERSION = "1.0"


def ui_name(profile):
    return UI_NAME + "_" + re.sub(r"[^A-Za-z0-9]", "_", profile)


def version_string(profile, build, version=DEFAULT_VERSION):
    return "%s+%s.%s" % (version, profile, build or "unstamped")


def identity(efi):
    """(profile, build) of the image's identity record."""
    return image_identity.read(efi)


def module_description(template, efi, version=DEFAULT_VERSION):
    """The INF template with the image's BASE_NAME and VERSION_STRING."""
    profile, build = identity(efi)
    for key, value in (("BASE_NAME", ui_name(profile)),
                       ("VERSION_STRING", version_string(profile, build, version))):
        template, n = re.subn(r"^(\s*%s\s*=\s*)\S+[ \t]*$" % key,
                              lambda m: m.group(1) + value, template, flags=re.M)
        if n != 1:
            raise ValueError("the module description has %d %s lines" % (n, key))
    return template

# (declaration in the driver's headers, protocol, why the entry point needs
# it before it returns). The GUIDs are read from those declarations
# (guid_decls.py), so that the expression waits for exactly the protocols
# the driver is compiled against.
DEPEX_DECLARATIONS = [
    ("kVariableArchProtocolGuid", "variable architectural protocol",
     "GetVariable of \"ServerSetup\" at entry and of \"IpmiCmosClear\" in the self-test"),
    ("kVariableWriteArchProtocolGuid", "variable write architectural protocol",
     "SetVariable of \"IpmiCmosClear\" (delete, record a request) in the self-test"),
    ("kMetronomeArchProtocolGuid", "metronome architectural protocol",
     "Stall between the set-in-progress polls of the CMOS-clear check in the self-test"),
    ("kPcdProtocolGuid", "token-number PCD protocol",
     "Set8 of token 21 at entry, made only there"),
    ("kStatusCodeRuntimeProtocolGuid", "status-code runtime protocol",
     "ReportStatusCode of the self-test's findings, each made once"),
]

# A profile that keeps its PCD values in the driver's own token space
# (Policy.PcdTokenSpace of its board record) reaches them through the PI
# PCD protocol instead, and never calls the token-number one: its
# expression waits for that.
PI_PCD_DECLARATION = ("kPiPcdProtocolGuid", "PI PCD protocol",
                      "SetEx of the selected interface in the driver's token space at entry, "
                      "made only there")

_GUIDS = guid_decls.declarations()


def depex_entries(token_space=False):
    """(GUID, protocol, why) of each protocol the expression waits for."""
    decls = [PI_PCD_DECLARATION if token_space and name == "kPcdProtocolGuid"
             else (name, protocol, why) for name, protocol, why in DEPEX_DECLARATIONS]
    return [(_GUIDS[name], protocol, why) for name, protocol, why in decls]


# The expression of the `default` profile, which uses token numbers.
DEPEX = depex_entries()


def dependency_expression(token_space=False):
    return pi_fv.depex([g for g, _, _ in depex_entries(token_space)])


def build(efi, version=DEFAULT_VERSION, token_space=False):
    profile, build_id = identity(efi)
    sections = [
        pi_fv.section(pi_fv.SECTION_DXE_DEPEX, dependency_expression(token_space)),
        pi_fv.section(pi_fv.SECTION_PE32, efi),
        pi_fv.user_interface_section(ui_name(profile)),
        pi_fv.version_section(version_string(profile, build_id, version)),
    ]
    return pi_fv.firmware_file(FILE_GUID, pi_fv.FILE_DRIVER, pi_fv.join_sections(sections))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--efi", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--version", default=DEFAULT_VERSION)
    parser.add_argument("--depex-out")
    parser.add_argument("--inf-template")
    parser.add_argument("--inf-out")
    parser.add_argument("--pcd-token-space", action="store_true",
                        help="the profile keeps its PCD values in the driver's token space")
    args = parser.parse_args()
    if bool(args.inf_template) != bool(args.inf_out):
        parser.error("--inf-template and --inf-out go together")
    with open(args.efi, "rb") as f:
        efi = f.read()
    if efi[:2] != b"MZ":
        print("make_ffs: %s is not a PE image" % args.efi, file=sys.stderr)
        return 1
    try:
        outputs = [(args.out, build(efi, args.version, args.pcd_token_space))]
    except image_identity.IdentityError as e:
        print("make_ffs: %s: %s" % (args.efi, e), file=sys.stderr)
        return 1
    if args.depex_out:
        outputs.append((args.depex_out, dependency_expression(args.pcd_token_space)))
    if args.inf_out:
        with open(args.inf_template) as f:
            outputs.append((args.inf_out, module_description(f.read(), efi, args.version).encode()))
    for path, data in outputs:
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The driver's firmware file as an independent parser reads it: the .ffs,
put alone into a firmware volume, must parse in UEFIExtract without a
complaint as one DXE driver file named IpmiDxe under the driver's file GUID
with the sections DXE dependency, PE32 image, UI and Version in that order,
and the PE32 section's body must be the .efi byte for byte, the DXE
dependency section's body the .depex written beside it. The UI and
Version sections name the board profile (--profile) and the image's
stamped build identifier, and so does the module description written
beside them (--inf: its BASE_NAME and VERSION_STRING).

usage: check_ffs.py --ffs FILE --efi FILE --work DIR [--depex FILE]
                    [--profile NAME --inf FILE]
Exit status 0 when every check held, 1 otherwise, 77 without UEFIExtract.
"""
import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "fv"))
import image_identity  # noqa: E402
import make_ffs  # noqa: E402
import pi_fv  # noqa: E402
import uefiextract as ue  # noqa: E402

WANT_SECTIONS = ["DXE dependency", "PE32 image", "UI", "Version"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ffs", required=True)
    parser.add_argument("--efi", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--depex")
    parser.add_argument("--profile")
    parser.add_argument("--inf")
    args = parser.parse_args()
    reason = ue.missing()
    if reason:
        print(reason)
        return ue.SKIP
    with open(args.ffs, "rb") as f:
        ffs = f.read()
    with open(args.efi, "rb") as f:
        efi = f.read()
    os.makedirs(args.work, exist_ok=True)
    image = os.path.join(args.work, "ipmi_dxe_alone.fv")
    with open(image, "wb") as f:
        f.write(pi_fv.volume([ffs], pi_fv.align_up(len(ffs) + 0x1000, 0x1000)))

    failures = []
    profile, build = image_identity.read(efi)
    if args.profile is not None and profile != args.profile:
        failures.append("the image's identity record names the profile %r, expected %r" % (profile, args.profile))
    if build != image_identity.build_id(efi):
        failures.append("the image's build identifier %r is not its hash %r" % (build, image_identity.build_id(efi)))
    ui, version = make_ffs.ui_name(profile), make_ffs.version_string(profile, build)
    if args.profile is not None and (args.profile.replace("-", "_") not in ui or args.profile not in version):
        failures.append("UI %r or VERSION %r does not name the profile %s" % (ui, version, args.profile))
    rows, messages = ue.report(image, args.work)
    complaints = [m for m in messages if ue.LONE_VOLUME_NOTE not in m]
    if complaints:
        failures.append("UEFIExtract complains: %r" % complaints)
    files = [i for i, r in enumerate(rows) if r.kind == "File"]
    if len(files) != 1:
        failures.append("UEFIExtract lists %d files in the volume, expected 1: %r"
                        % (len(files), [rows[i] for i in files]))
    else:
        f = rows[files[0]]
        for what, got, want in (("name", f.name, make_ffs.FILE_GUID), ("type", f.subtype, "DXE driver"),
                                ("user-interface name", f.text, ui), ("size", f.size, len(ffs))):
            if got != want:
                failures.append("the file's %s is %r, expected %r" % (what, got, want))
        sections = [r.subtype for r in ue.children(rows, files[0]) if r.kind == "Section"]
        print("sections: %s" % ", ".join(sections))
        if sections != WANT_SECTIONS:
            failures.append("the file's sections are %r, expected %r" % (sections, WANT_SECTIONS))
    body = ue.dump_section_body(image, make_ffs.FILE_GUID, pi_fv.SECTION_PE32, args.work)
    if body is None:
        failures.append("UEFIExtract extracted no PE32 section")
    elif body != efi:
        failures.append("the PE32 section holds %d bytes that differ from the %d of %s"
                        % (len(body), len(efi), args.efi))
    if args.depex:
        with open(args.depex, "rb") as f:
            depex = f.read()
        got = ue.dump_section_body(image, make_ffs.FILE_GUID, pi_fv.SECTION_DXE_DEPEX, args.work)
        if got != depex:
            failures.append("the DXE dependency section holds %r, %s holds %r" % (got, args.depex, depex))
    body = ue.dump_section_body(image, make_ffs.FILE_GUID, pi_fv.SECTION_VERSION, args.work)
    got = body.decode("utf-16-le").rstrip("\0") if body else None  # after the build number
    print("version: %r" % got)
    if got != version:
        failures.append("the Version section holds %r, expected %r" % (got, version))
    if args.inf:
        with open(args.inf) as f:
            inf = dict(re.findall(r"^\s*(\w+)\s*=\s*(\S+)\s*$", f.read(), re.M))
        for key, want in (("BASE_NAME", ui), ("VERSION_STRING", version), ("FILE_GUID", make_ffs.FILE_GUID)):
            if inf.get(key) != want:
                failures.append("%s of %s is %r, expected %r" % (key, args.inf, inf.get(key), want))
    for failure in failures:
        print("FAILED: " + failure)
    if not failures:
        print("all checks held")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The driver's firmware file as an independent parser reads it: the .ffs,
put alone into a firmware volume, must parse in UEFIExtract without a
complaint as one DXE driver file named IpmiDxe under the driver's file GUID
with the sections DXE dependency, PE32 image, UI and Version in that order,
and the PE32 section's body must be the .efi byte for byte, the DXE
dependency section's body the .depex written beside it.

usage: check_ffs.py --ffs FILE --efi FILE --work DIR [--depex FILE]
Exit status 0 when every check held, 1 otherwise, 77 without UEFIExtract.
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "fv"))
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
                                ("user-interface name", f.text, make_ffs.UI_NAME), ("size", f.size, len(ffs))):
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
    for failure in failures:
        print("FAILED: " + failure)
    if not failures:
        print("all checks held")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

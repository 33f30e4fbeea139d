#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""tools/fv/ovmf_add_file.py on the distribution's OVMF code image, read back
by UEFIExtract (an independent parser): for --position first and last the
copy keeps the image's size and parses without a complaint; its DXE volume
(the one with the DXE core) lists the driver's file once, as a DXE driver
named IpmiDxe with the sections DXE dependency, PE32 image, UI and Version,
right after the DXE core (first) or as the volume's last file (last);
every other file of the image is still there, in the same order, with the
same size and CRC32 (only the compressed volume file around the DXE volume
changes); and the PE32 body UEFIExtract extracts is the .efi.

usage: check_ovmf_image.py --image OVMF.fd --ffs FILE --efi FILE --work DIR
Exit status 0 when every check held, 1 otherwise, 77 when the image or
UEFIExtract is missing.
"""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "..", "tools", "fv")
sys.path.insert(0, TOOLS)
import make_ffs  # noqa: E402
import pi_fv  # noqa: E402
import uefiextract as ue  # noqa: E402

WANT_SECTIONS = ["DXE dependency", "PE32 image", "UI", "Version"]
COMPRESSED_FILE_TYPE = "Volume image"


def file_rows(rows):
    return [r for r in rows if r.kind == "File"]


def dxe_volume(rows):
    """Index of the volume row whose files include the DXE core."""
    for i, r in enumerate(rows):
        if r.kind == "Volume" and any(c.subtype == "DXE core" for c in ue.children(rows, i)):
            return i
    return None


def check_position(args, position, original_rows, failures):
    out = os.path.join(args.work, "%s.%s.fd" % (os.path.basename(args.image), position))
    run = subprocess.run([sys.executable, os.path.join(TOOLS, "ovmf_add_file.py"), "--image", args.image,
                          "--ffs", args.ffs, "--position", position, "--out", out],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
    print(run.stdout.strip())
    if run.returncode != 0:
        failures.append("%s: ovmf_add_file.py ended with %d" % (position, run.returncode))
        return
    if os.path.getsize(out) != os.path.getsize(args.image):
        failures.append("%s: the copy has %d bytes, the image %d"
                        % (position, os.path.getsize(out), os.path.getsize(args.image)))
    rows, messages = ue.report(out, os.path.join(args.work, position))
    if messages:
        failures.append("%s: UEFIExtract complains: %r" % (position, messages))
    ours = [i for i, r in enumerate(rows) if r.kind == "File" and r.name == make_ffs.FILE_GUID]
    if len(ours) != 1:
        failures.append("%s: UEFIExtract lists the driver's file %d times" % (position, len(ours)))
        return
    volume = dxe_volume(rows)
    files = [c for c in ue.children(rows, volume) if c.kind == "File"] if volume is not None else []
    mine = rows[ours[0]]
    if mine not in files:
        failures.append("%s: the driver's file is not in the DXE volume" % position)
        return
    if (mine.subtype, mine.text) != ("DXE driver", make_ffs.ui_name(make_ffs.identity(open(args.efi, "rb").read())[0])):
        failures.append("%s: the file is listed as %r named %r" % (position, mine.subtype, mine.text))
    sections = [c.subtype for c in ue.children(rows, ours[0]) if c.kind == "Section"]
    if sections != WANT_SECTIONS:
        failures.append("%s: the file's sections are %r" % (position, sections))
    at = files.index(mine)
    if position == "first":
        before = files[at - 1] if at > 0 else None
        if before is None or before.subtype != "DXE core" or files[at + 1].subtype != "DXE driver":
            failures.append("first: the file is not right after the DXE core and before the drivers: %r"
                            % files[max(0, at - 2):at + 2])
    elif at != len(files) - 1:
        failures.append("last: %d files follow the driver's file in the DXE volume" % (len(files) - 1 - at))
    kept = [(r.subtype, r.name, r.size, r.text) for r in file_rows(rows)
            if r is not mine and r.subtype != COMPRESSED_FILE_TYPE]
    want = [(r.subtype, r.name, r.size, r.text) for r in file_rows(original_rows)
            if r.subtype != COMPRESSED_FILE_TYPE]
    if kept != want:
        missing = [w for w in want if w not in kept]
        failures.append("%s: the other files differ from the image's: missing or changed %r"
                        % (position, missing[:5]))
    body = ue.dump_section_body(out, make_ffs.FILE_GUID, pi_fv.SECTION_PE32, os.path.join(args.work, position))
    with open(args.efi, "rb") as f:
        efi = f.read()
    if body != efi:
        failures.append("%s: the PE32 section UEFIExtract extracts is not the .efi" % position)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--image", required=True)
    parser.add_argument("--ffs", required=True)
    parser.add_argument("--efi", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    reason = ue.missing()
    if reason or not os.path.exists(args.image):
        print(reason or "%s is not installed (package ovmf): skipped" % args.image)
        return ue.SKIP
    os.makedirs(args.work, exist_ok=True)
    original_rows, messages = ue.report(args.image, os.path.join(args.work, "original"))
    failures = []
    if messages:
        failures.append("UEFIExtract complains about the original image: %r" % messages)
    for position in ("first", "last"):
        check_position(args, position, original_rows, failures)
    for failure in failures:
        print("FAILED: " + failure)
    if not failures:
        print("all checks held")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

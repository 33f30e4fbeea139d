#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The protocols of the driver's dependency expression as a real firmware
produces them: in the distribution's OVMF, the driver that installs the
metronome (the file UEFIExtract names "Metronome") carries the GUID the
expression pushes for it, and the one that installs the CPU
architectural protocol (CpuDxe) does not, so the entry cannot be the CPU
protocol's under the metronome's name.

usage: check_depex_producers.py --image OVMF_CODE.fd --work DIR
Exit status 0 when every check held, 1 otherwise, 77 without UEFIExtract
or the image.
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "fv"))
import make_ffs  # noqa: E402
import pi_fv  # noqa: E402
import uefiextract as ue  # noqa: E402

# (UI name of the OVMF driver, protocol of make_ffs.DEPEX, whether its image carries the GUID)
PRODUCERS = [("Metronome", "metronome architectural protocol", True),
             ("CpuDxe", "metronome architectural protocol", False)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--image", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    reason = ue.missing() or (None if os.path.exists(args.image) else "%s is not installed: skipped" % args.image)
    if reason:
        print(reason)
        return ue.SKIP
    rows, _ = ue.report(args.image, args.work)
    guids = {protocol: guid for guid, protocol, _ in make_ffs.DEPEX}
    failures = []
    for ui, protocol, carried in PRODUCERS:
        files = [r.name for r in rows if r.kind == "File" and r.text == ui]
        if len(files) != 1:
            failures.append("%d files named %s in %s" % (len(files), ui, args.image))
            continue
        body = ue.dump_section_body(args.image, files[0], pi_fv.SECTION_PE32, args.work)
        if body is None:
            failures.append("no PE32 section in %s" % ui)
            continue
        found = pi_fv.guid_bytes(guids[protocol]) in body
        print("%s (%s): %s %s" % (ui, files[0], guids[protocol], "present" if found else "absent"))
        if found != carried:
            failures.append("the %s image %s the %s GUID %s" % (
                ui, "lacks" if carried else "carries", protocol, guids[protocol]))
    for failure in failures:
        print("FAILED: " + failure)
    if not failures:
        print("all checks held")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

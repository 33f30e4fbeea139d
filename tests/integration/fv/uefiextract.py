# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Running Debian's UEFIExtract (package uefitool-cli), an independent parser
of firmware images, and reading its report: the tree of volumes, files and
sections with their types, sizes and names."""
import os
import re
import shutil
import subprocess

SKIP = 77
# Printed for a volume that is not a whole flash image: it has no reset
# vector file, which a lone volume never has.
LONE_VOLUME_NOTE = "not a single Volume Top File is found"


def missing():
    if shutil.which("UEFIExtract") is None:
        return "UEFIExtract is not installed (package uefitool-cli, scripts/install-deps.sh): skipped"
    return None


class Row:
    def __init__(self, kind, subtype, size, depth, name, text):
        self.kind, self.subtype, self.size, self.depth, self.name, self.text = (
            kind, subtype, size, depth, name, text)

    def __repr__(self):
        return "%s%s %s %s %s" % ("-" * self.depth, self.kind, self.subtype, self.name, self.text)


def report(image, work):
    """Runs `UEFIExtract IMAGE report` on a copy in `work`; returns (rows,
    messages): the report's rows in tree order and every line UEFIExtract
    printed (its complaints)."""
    os.makedirs(work, exist_ok=True)
    copy = os.path.join(work, os.path.basename(image))
    if os.path.abspath(copy) != os.path.abspath(image):
        shutil.copyfile(image, copy)
    for stale in (copy + ".report.txt",):
        if os.path.exists(stale):
            os.remove(stale)
    run = subprocess.run(["UEFIExtract", copy, "report"], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, timeout=300)
    messages = [l for l in run.stdout.splitlines() if l.strip()]
    rows = []
    with open(copy + ".report.txt", errors="replace") as f:
        for line in f.readlines()[1:]:
            cells = [c.strip() for c in line.rstrip("\n").split("|")]
            if len(cells) < 6:
                continue
            m = re.match(r"(-*)\s*(.*)", cells[5])
            rows.append(Row(cells[0], cells[1], int(cells[3], 16), len(m.group(1)), m.group(2),
                            cells[6] if len(cells) > 6 else ""))
    return rows, messages


def children(rows, index):
    """The rows directly below rows[index] in the tree."""
    depth = rows[index].depth
    out = []
    for row in rows[index + 1:]:
        if row.depth <= depth:
            break
        if row.depth == depth + 1:
            out.append(row)
    return out


def dump_section_body(image, file_guid, section_type, work):
    """The body of the first section of `section_type` in the file named
    `file_guid`, as UEFIExtract extracts it; None when it finds none."""
    out = os.path.join(work, "dump-%s-%02X" % (file_guid, section_type))
    shutil.rmtree(out, ignore_errors=True)
    subprocess.run(["UEFIExtract", image, file_guid, "-o", out, "-m", "body", "-t",
                    "%02X" % section_type], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                   timeout=300)
    for dirpath, _, files in os.walk(out):
        for name in sorted(files):
            if name == "body.bin":
                with open(os.path.join(dirpath, name), "rb") as f:
                    return f.read()
    return None

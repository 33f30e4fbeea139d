#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Checks that a board profile derived from another differs from it only in
its name and its poll schedule.

A derived profile is a copy of its base (C++ has no way to take the base's
constants and replace one). This check keeps the copies honest: every
declaration inside the BoardProfile namespace must be the same, line for
line, except kName and kPollSchedule; and the poll schedule must really
differ, or the derived profile has no reason to exist.

    check_profiles.py PROFILES_DIR DERIVED=BASE [DERIVED=BASE ...]
"""
import os
import re
import sys

OWN = re.compile(r"^constexpr\s+\S.*\b(kName|kPollSchedule)\s*=")


def declarations(path):
    """The code lines inside namespace BoardProfile, comments and blanks dropped."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start = text.find("namespace BoardProfile {")
    end = text.find("}  // namespace BoardProfile")
    if start < 0 or end < start:
        raise SystemExit(f"{path}: no BoardProfile namespace")
    own = {}
    shared = []
    for line in text[start:end].splitlines()[1:]:
        line = line.strip()
        if not line or line.startswith("//"):
            continue
        match = OWN.match(line)
        if match:
            own[match.group(1)] = line
        else:
            shared.append(line)
    return shared, own


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    root = argv[1]
    failures = []
    for pair in argv[2:]:
        derived, base = pair.split("=", 1)
        d_shared, d_own = declarations(os.path.join(root, derived, "board_profile.h"))
        b_shared, b_own = declarations(os.path.join(root, base, "board_profile.h"))
        if d_shared != b_shared:
            extra = [l for l in d_shared if l not in b_shared]
            missing = [l for l in b_shared if l not in d_shared]
            failures.append(f"{derived} differs from {base} beyond name and schedule: "
                            f"only in {derived}: {extra}; only in {base}: {missing}")
        for name in ("kName", "kPollSchedule"):
            if name not in d_own or name not in b_own:
                failures.append(f"{derived} or {base} lacks {name}")
        if d_own.get("kPollSchedule") == b_own.get("kPollSchedule"):
            failures.append(f"{derived} has the same poll schedule as {base}")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The identity record of a driver image (include/image_identity.h): the
board profile it was built for and its build identifier.

usage: image_identity.py stamp IMAGE   write the build identifier into IMAGE
       image_identity.py show IMAGE    print the profile and the identifier

The identifier is the first 12 hex digits of SHA-256 over the image with
the record's Build field all zero: it names exactly these bytes, is the
same for every build of the same sources with the same tools, and anyone
can check it (zero the field, hash, compare). The link writes the record
with Build zero; `stamp` fills it in place. The PE checksum of the image
is zero (the linker writes none), so nothing else changes.
"""
import hashlib
import os
import sys

MAGIC = b"IpmiDxeIdentity\0"
RECORD_SIZE = 64
PROFILE_OFFSET, PROFILE_SIZE = 16, 32
BUILD_OFFSET, BUILD_SIZE = 48, 16
BUILD_DIGITS = 12


class IdentityError(Exception):
    pass


def _record_offset(image):
    at = image.find(MAGIC)
    if at < 0 or at + RECORD_SIZE > len(image):
        raise IdentityError("no identity record in the image")
    if image.find(MAGIC, at + 1) >= 0:
        raise IdentityError("two identity records in the image")
    return at


def _text(field):
    return field.split(b"\0", 1)[0].decode("ascii")


def read(image):
    """(profile, build) of the image; build is "" when not stamped."""
    at = _record_offset(image)
    return (_text(image[at + PROFILE_OFFSET:at + PROFILE_OFFSET + PROFILE_SIZE]),
            _text(image[at + BUILD_OFFSET:at + BUILD_OFFSET + BUILD_SIZE]))


def build_id(image):
    """The identifier the image's bytes give, whatever its Build holds."""
    at = _record_offset(image)
    blank = image[:at + BUILD_OFFSET] + bytes(BUILD_SIZE) + image[at + BUILD_OFFSET + BUILD_SIZE:]
    return hashlib.sha256(blank).hexdigest()[:BUILD_DIGITS]


def stamp(image):
    """The image with its Build field set to its identifier."""
    at = _record_offset(image)
    field = build_id(image).encode("ascii").ljust(BUILD_SIZE, b"\0")
    return image[:at + BUILD_OFFSET] + field + image[at + BUILD_OFFSET + BUILD_SIZE:]


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("stamp", "show"):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    path = sys.argv[2]
    with open(path, "rb") as f:
        image = f.read()
    try:
        if sys.argv[1] == "show":
            print("profile %s build %s" % read(image))
            return 0
        stamped = stamp(image)
    except IdentityError as e:
        print("image_identity: %s: %s" % (path, e), file=sys.stderr)
        return 1
    if stamped != image:
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(stamped)
        os.replace(tmp, path)
    return 0


if __name__ == "__main__":
    sys.exit(main())

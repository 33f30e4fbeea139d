// SPDX-License-Identifier: BSD-2-Clause-Patent
// The identity record of a driver image: the board profile the image was
// built for and its build identifier, as one constant record in the image's
// read-only data. It is part of no protocol: the Shell tool finds it in the
// memory of the loaded image that holds the driver's IpmiTransport
// functions, and the firmware-file tool (tools/fv/make_ffs.py) reads it from
// the .efi to name the profile in the UI and VERSION sections. So a
// wrong-profile image in a ROM shows its profile both in the flash tools
// and on the Shell, and no protocol layout changes for it.
//
// Build is stamped after the link (tools/fv/image_identity.py): the first
// 12 hex digits of SHA-256 over the image with Build all zero. A zero
// Build means an image that was not stamped.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct IpmiImageIdentity {
  char Magic[16];    // kImageIdentityMagic
  char Profile[32];  // the board profile's name, NUL-terminated
  char Build[16];    // 12 hex digits and NUL once stamped, else zero
};
static_assert(sizeof(IpmiImageIdentity) == 64, "identity record layout");
static_assert(offsetof(IpmiImageIdentity, Profile) == 16, "identity record layout");
static_assert(offsetof(IpmiImageIdentity, Build) == 48, "identity record layout");

// 15 characters and NUL; found nowhere else in the driver's image.
constexpr char kImageIdentityMagic[16] = "IpmiDxeIdentity";

/**
  The identity record of an image, built at compile time.

  @param[in] profile  The board profile's name, NUL-terminated; cut to 31 characters.

  @return The record with the magic, the profile name and Build all zero.
**/
constexpr IpmiImageIdentity MakeImageIdentity(const char *profile) {
  IpmiImageIdentity id{};
  for (size_t i = 0; i < sizeof(id.Magic); ++i) id.Magic[i] = kImageIdentityMagic[i];
  for (size_t i = 0; i + 1 < sizeof(id.Profile) && profile[i] != '\0'; ++i) {
    id.Profile[i] = profile[i];
  }
  return id;
}

/**
  Finds the first well-formed identity record (the magic, then a
  NUL-terminated profile and build) in [base, base + size).

  @param[in]  base  Start of the memory to search; may be null.
  @param[in]  size  Bytes to search.
  @param[out] out   Receives a copy of the record; written only when one is found.

  @retval true   Found and copied.
  @retval false  None there (also for a null base or fewer than 64 bytes); *out untouched.
**/
inline bool FindImageIdentity(const uint8_t *base, size_t size, IpmiImageIdentity *out) {
  if (base == nullptr || size < sizeof(IpmiImageIdentity)) return false;
  for (size_t at = 0; at + sizeof(IpmiImageIdentity) <= size; ++at) {
    size_t i = 0;
    while (i < sizeof(kImageIdentityMagic) &&
           base[at + i] == static_cast<uint8_t>(kImageIdentityMagic[i])) {
      ++i;
    }
    if (i != sizeof(kImageIdentityMagic)) continue;
    const uint8_t *record = base + at;
    if (record[offsetof(IpmiImageIdentity, Build) - 1] != 0 ||
        record[sizeof(IpmiImageIdentity) - 1] != 0) {
      continue;
    }
    uint8_t *dst = reinterpret_cast<uint8_t *>(out);
    for (size_t k = 0; k < sizeof(IpmiImageIdentity); ++k) dst[k] = record[k];
    return true;
  }
  return false;
}

// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tests/support/register_access.h"

#include <cstdio>

namespace test_support {

std::ostream &operator<<(std::ostream &os, const RegisterAccess &access) {
  char text[64];
  // Width is in bytes, so 4 prints as 32. The longest possible text is 42 characters, which fits
  // the buffer.
  std::snprintf(text, sizeof text, "%s%u %s 0x%llX = 0x%X", access.write ? "W" : "R",
                access.width * 8u, access.space == sim::BusSpace::Io ? "io" : "mmio",
                static_cast<unsigned long long>(access.address), access.value);
  return os << text;
}

std::vector<RegisterAccess> Traffic(const sim::Board &board, Repeats repeats,
                                    const AccessFilter &keep) {
  std::vector<RegisterAccess> out;
  for (const sim::BusAccess &entry : board.Traffic()) {
    const RegisterAccess access = RegisterAccess::Of(entry);
    // The filter runs once per recorded entry, before unfolding; an empty one keeps everything.
    if (keep && !keep(access)) continue;
    // An entry with repeat 1000 yields 1000 copies unfolded, one folded.
    const uint64_t times = repeats == Repeats::Unfolded ? entry.repeat : 1;
    for (uint64_t i = 0; i < times; ++i) out.push_back(access);
  }
  return out;
}

std::vector<RegisterAccess> Writes(const std::vector<RegisterAccess> &accesses) {
  std::vector<RegisterAccess> out;
  for (const RegisterAccess &access : accesses) {
    if (access.write) out.push_back(access);
  }
  return out;
}

}  // namespace test_support

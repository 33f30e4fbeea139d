// SPDX-License-Identifier: BSD-2-Clause-Patent
// One record of a register access for every test that looks at bus
// traffic: the bus's own record without its time stamp and fold count, so
// that expected accesses are written as literals and compared whole, and
// one printer for all of them.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "sim/board/board.h"

namespace test_support {

struct RegisterAccess {
  sim::BusSpace space = sim::BusSpace::Mmio;
  bool write = false;
  uint64_t address = 0;
  uint8_t width = 4;   // bytes: 1, 2 or 4
  uint32_t value = 0;  // the value written, or the value the read returned

  static RegisterAccess Of(const sim::BusAccess &access) {
    return RegisterAccess{access.space, access.write, access.address, access.width, access.value};
  }
  bool operator==(const RegisterAccess &other) const {
    return space == other.space && write == other.write && address == other.address &&
           width == other.width && value == other.value;
  }
  bool operator!=(const RegisterAccess &other) const { return !(*this == other); }
};

// "W8 io 0xCA3 = 0x61", "R32 mmio 0xE06A0910 = 0x40000100".
std::ostream &operator<<(std::ostream &os, const RegisterAccess &access);

// Accesses as the documents write them: 8-bit port I/O, 16/32-bit MMIO.
constexpr RegisterAccess IoW8(uint64_t port, uint8_t value) {
  return RegisterAccess{sim::BusSpace::Io, true, port, 1, value};
}
constexpr RegisterAccess R16(uint64_t address, uint32_t value) {
  return RegisterAccess{sim::BusSpace::Mmio, false, address, 2, value};
}
constexpr RegisterAccess W16(uint64_t address, uint32_t value) {
  return RegisterAccess{sim::BusSpace::Mmio, true, address, 2, value};
}
constexpr RegisterAccess R32(uint64_t address, uint32_t value) {
  return RegisterAccess{sim::BusSpace::Mmio, false, address, 4, value};
}
constexpr RegisterAccess W32(uint64_t address, uint32_t value) {
  return RegisterAccess{sim::BusSpace::Mmio, true, address, 4, value};
}

// The board's recorded traffic. The board folds identical consecutive
// accesses into one entry: Folded keeps such an entry as one access (a poll
// of a thousand reads is one line), Unfolded repeats it as often as it
// happened (every poll iteration counts).
enum class Repeats : uint8_t { Folded, Unfolded };
using AccessFilter = std::function<bool(const RegisterAccess &)>;
std::vector<RegisterAccess> Traffic(const sim::Board &board, Repeats repeats = Repeats::Folded,
                                    const AccessFilter &keep = nullptr);
// The writes among the accesses, in order.
std::vector<RegisterAccess> Writes(const std::vector<RegisterAccess> &accesses);

}  // namespace test_support

// Shared fixture of the chipset tests: a board with every chipset model,
// active for the hardware seam, and helpers to read its traffic.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/chipset_models.h"

namespace chipset_test {

// One expected bus access; the value is the written word or the word read.
struct Access {
  bool write;
  uint64_t address;
  uint8_t width;
  uint32_t value;
  bool operator==(const Access &o) const {
    return write == o.write && address == o.address && width == o.width && value == o.value;
  }
};

inline std::ostream &operator<<(std::ostream &os, const Access &a) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%u 0x%llX = 0x%X", a.write ? "W" : "R", a.width * 8,
                static_cast<unsigned long long>(a.address), a.value);
  return os << text;
}

constexpr Access R32(uint64_t a, uint32_t v) { return Access{false, a, 4, v}; }
constexpr Access R16(uint64_t a, uint32_t v) { return Access{false, a, 2, v}; }
constexpr Access W32(uint64_t a, uint32_t v) { return Access{true, a, 4, v}; }
constexpr Access W16(uint64_t a, uint32_t v) { return Access{true, a, 2, v}; }

class ChipsetTest : public ::testing::Test {
 protected:
  ChipsetTest() : chipset(board) { sim::SetActiveBoard(&board); }
  ~ChipsetTest() override { sim::SetActiveBoard(nullptr); }

  // Recorded MMIO traffic, folded repeats expanded only as one entry.
  std::vector<Access> Traffic() const {
    std::vector<Access> out;
    for (const sim::BusAccess &a : board.Traffic()) {
      out.push_back(Access{a.write, a.address, a.width, a.value});
    }
    return out;
  }
  std::vector<Access> Writes() const {
    std::vector<Access> out;
    for (const sim::BusAccess &a : board.Traffic()) {
      if (a.write) {
        out.push_back(Access{a.write, a.address, a.width, a.value});
      }
    }
    return out;
  }
  bool WasRead(uint64_t address) const {
    for (const sim::BusAccess &a : board.Traffic()) {
      if (!a.write && a.address == address) {
        return true;
      }
    }
    return false;
  }
  // From here on any access fails the test: a refused call touches nothing.
  void FailOnAnyAccess() {
    board.onAccess = [](const sim::BusAccess &a) {
      ADD_FAILURE() << "unexpected " << (a.write ? "write" : "read") << " of 0x" << std::hex
                    << a.address;
    };
  }

  sim::Board board;
  sim::ChipsetModels chipset;
};

}  // namespace chipset_test

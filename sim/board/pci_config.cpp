// SPDX-License-Identifier: BSD-2-Clause-Patent
// Drivers poll these paths hundreds of millions of times (a bounded busy
// wait runs to its bound in a test): keep them fast in debug builds too.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O2")
#endif
#include "sim/board/pci_config.h"

#include "board_profile.h"

namespace sim {

namespace {
// Maps the PCI configuration window onto function models and supplies a register-file model for
// them to build on. An access is reduced to a key of bus, device and function, Lookup finds the
// model, and the low 12 bits go to it as the register number. Lookup remembers its last answer,
// hits and misses alike, so Attach and Detach must reset that memory. The space does not own the
// models, which have to detach before they die.
uint32_t FunctionKey(uint32_t bus, uint32_t device, uint32_t function) {
  return ((bus & 0xFF) << 8) | ((device & 0x1F) << 3) | (function & 7);
}
// Width 4 is handled apart because shifting a 32-bit value by 32 is undefined.
inline __attribute__((always_inline)) uint32_t AllOnes(uint8_t width) {
  return width >= 4 ? 0xFFFFFFFF : (1u << (width * 8)) - 1;
}
}  // namespace

PciConfigSpace::PciConfigSpace(Board &board) : board_(board) {
  board_.Map(BusSpace::Mmio, kBoard.PciConfigBase, kWindowLength, this);
}

PciConfigSpace::~PciConfigSpace() { board_.Unmap(this); }

// Bus 0, device 31, function 0, register 0x82 lies at the base plus 0xF8082. Shifting that
// distance right by 12 gives 0xF8, the same key FunctionKey builds.
uint64_t PciConfigSpace::Address(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg) {
  return kBoard.PciConfigBase + (static_cast<uint64_t>(bus) << 20) +
         (static_cast<uint64_t>(device) << 15) + (static_cast<uint64_t>(function) << 12) + reg;
}

void PciConfigSpace::Attach(uint32_t bus, uint32_t device, uint32_t function, PciFunction *model) {
  functions_[FunctionKey(bus, device, function)] = model;
  // Forgets the cached lookup, which may say that nothing is attached here. Keys within the window
  // reach at most 0xFFFF, so ~0u matches none.
  lastKey_ = ~0u;
}

void PciConfigSpace::Detach(PciFunction *model) {
  for (auto it = functions_.begin(); it != functions_.end();) {
    it = it->second == model ? functions_.erase(it) : std::next(it);
  }
  lastKey_ = ~0u;
}

inline __attribute__((always_inline)) PciFunction *PciConfigSpace::Lookup(uint32_t key) {
  // Polls read one register of one function many times in a row.
  if (key == lastKey_) {
    return lastFunction_;
  }
  auto it = functions_.find(key);
  lastKey_ = key;
  lastFunction_ = it == functions_.end() ? nullptr : it->second;
  return lastFunction_;
}

SIM_HOT_DISPATCH uint32_t PciConfigSpace::Read(BusSpace, uint64_t address, uint8_t width) {
  const uint64_t a = address - kBoard.PciConfigBase;
  PciFunction *function = Lookup(static_cast<uint32_t>(a >> 12));
  if (function == nullptr) {
    return AllOnes(width);
  }
  return function->ConfigRead(static_cast<uint32_t>(a & 0xFFF), width);
}

SIM_HOT_DISPATCH void PciConfigSpace::Write(BusSpace, uint64_t address, uint8_t width,
                                            uint32_t value) {
  const uint64_t a = address - kBoard.PciConfigBase;
  PciFunction *function = Lookup(static_cast<uint32_t>(a >> 12));
  if (function != nullptr) {
    function->ConfigWrite(static_cast<uint32_t>(a & 0xFFF), width, value);
  }
}

ConfigSpaceFunction::ConfigSpaceFunction(Board &board) : board_(board) {}

// Assembles the value byte by byte, lowest first, so unaligned registers work. Bytes past the 4
// KiB end read as zero.
uint32_t ConfigSpaceFunction::Get(uint32_t reg, uint8_t width) const {
  uint32_t value = 0;
  for (unsigned i = 0; i < width && reg + i < sizeof space_; ++i) {
    value |= static_cast<uint32_t>(space_[reg + i]) << (8 * i);
  }
  return value;
}

void ConfigSpaceFunction::Set(uint32_t reg, uint8_t width, uint32_t value) {
  for (unsigned i = 0; i < width && reg + i < sizeof space_; ++i) {
    space_[reg + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

uint32_t ConfigSpaceFunction::ConfigRead(uint32_t reg, uint8_t width) { return Get(reg, width); }

void ConfigSpaceFunction::ConfigWrite(uint32_t reg, uint8_t width, uint32_t value) {
  // Logged before the filter below, so attempts to write the read-only IDs appear too.
  writes_.push_back(WriteRecord{reg, width, value, board_.Clock().NowNs()});
  // Filtering per byte lets a straddling write take partial effect: four bytes at register 2
  // change just registers 4 and 5.
  for (unsigned i = 0; i < width; ++i) {
    if (reg + i >= 4) {  // vendor and device IDs are read only
      Set(reg + i, 1, value >> (8 * i));
    }
  }
}

}  // namespace sim

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated board's buses: mappings per space, the traffic log with
// folding of identical consecutive accesses, and the virtual-time
// fast-forward of the spin-loop hint.
// Drivers poll these paths hundreds of millions of times (a bounded busy
// wait runs to its bound in a test): keep them fast in debug builds too.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O2")
#endif
#include "sim/board/board.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace sim {

namespace {

Board *gActiveBoard = nullptr;

// One PM-timer tick is 279.365 ns; a pause of 280 ns moves the timer by at
// least one tick, so a reading always changes across a pause.
constexpr uint64_t kMinPauseNs = 280;
constexpr uint64_t kSpinGrowthDivisor = 64;

inline __attribute__((always_inline)) uint32_t AllOnes(uint8_t width) {
  switch (width) {
    case 1:
      return 0xFF;
    case 2:
      return 0xFFFF;
    default:
      return 0xFFFFFFFF;
  }
}

}  // namespace

namespace {

std::string UnmappedText(uint64_t address, bool write, uint8_t width) {
  char text[160];
  std::snprintf(text, sizeof text,
                "%u-bit MMIO %s at 0x%llX after the switch to virtual addressing: no runtime "
                "mapping covers it",
                width * 8u, write ? "write" : "read", static_cast<unsigned long long>(address));
  return text;
}

}  // namespace

UnmappedMmioAccess::UnmappedMmioAccess(uint64_t address, bool write, uint8_t width)
    : std::runtime_error(UnmappedText(address, write, width)), address(address), write(write),
      width(width) {}

Board *ActiveBoard() { return gActiveBoard; }
void SetActiveBoard(Board *board) { gActiveBoard = board; }

Board::Board() = default;

Board::~Board() {
  if (gActiveBoard == this) {
    gActiveBoard = nullptr;
  }
}

void Board::Map(BusSpace space, uint64_t base, uint64_t length, BusDevice *device, bool record) {
  mappings_.push_back(Mapping{space, base, length, device, record});
  lastFound_ = nullptr;
  overlapping_ = false;
  for (size_t i = 0; i < mappings_.size(); ++i) {
    for (size_t j = i + 1; j < mappings_.size(); ++j) {
      const Mapping &a = mappings_[i];
      const Mapping &b = mappings_[j];
      if (a.space == b.space && a.base < b.base + b.length && b.base < a.base + a.length) {
        overlapping_ = true;
      }
    }
  }
}

void Board::Unmap(BusDevice *device) {
  mappings_.erase(std::remove_if(mappings_.begin(), mappings_.end(),
                                 [device](const Mapping &m) { return m.device == device; }),
                  mappings_.end());
  lastFound_ = nullptr;
}

void Board::SetVirtualMmioMap(std::vector<MmioMapping> mappings) {
  mmioMap_ = std::move(mappings);
  virtualMmio_ = true;
}

void Board::ClearVirtualMmioMap() {
  mmioMap_.clear();
  virtualMmio_ = false;
}

// The access must lie wholly inside one mapping.
uint64_t Board::PhysicalMmio(uint64_t address, bool write, uint8_t width) const {
  for (const MmioMapping &m : mmioMap_) {
    if (address >= m.virtualBase && address - m.virtualBase < m.length &&
        m.length - (address - m.virtualBase) >= width) {
      return m.physicalBase + (address - m.virtualBase);
    }
  }
  throw UnmappedMmioAccess(address, write, width);
}

// The most recent mapping that covers the address wins, so a test can lay a
// device over part of another. Polling loops read one address millions of
// times: the last mapping found answers first unless mappings overlap.
inline __attribute__((always_inline)) const Board::Mapping *Board::Find(BusSpace space,
                                                                        uint64_t address) const {
  const Mapping *last = lastFound_;
  if (last != nullptr && last->space == space && address >= last->base &&
      address - last->base < last->length) {
    return last;
  }
  const Mapping *first = mappings_.data();
  for (size_t i = mappings_.size(); i > 0; --i) {
    const Mapping *m = first + (i - 1);
    if (m->space == space && address >= m->base && address - m->base < m->length) {
      if (!overlapping_) {
        lastFound_ = m;
      }
      return m;
    }
  }
  return nullptr;
}

// Polls make most accesses repeats of the last one: the fold is checked on
// the plain arguments before any record is built.
inline __attribute__((always_inline)) void Board::Record(BusSpace space, bool write,
                                                         uint64_t address, uint8_t width,
                                                         uint32_t value, bool record) {
  ++accessCount_;
  // A write, or a read of another address, ends a spin of Pause().
  const uint64_t key = (address << 1) | (space == BusSpace::Io ? 1 : 0);
  if (write || key != lastAccessAddress_) {
    inSpin_ = false;
  }
  lastAccessAddress_ = write ? ~0ull : key;

  const bool hook = static_cast<bool>(onAccess);
  const bool log = record && recording_;
  if (!hook && log) {
    BusAccess *last = lastRecorded_;
    if (last != nullptr && last->address == address && last->value == value &&
        last->write == write && last->width == width && last->space == space) {
      ++last->repeat;
      return;
    }
  }
  if (!hook && !log) {
    return;
  }
  const BusAccess access{space, write, address, width, value, clock_.NowNs(), 1};
  if (hook) {
    onAccess(access);
  }
  if (!log) {
    return;
  }
  BusAccess *last = lastRecorded_;
  if (last != nullptr && last->address == address && last->value == value && last->write == write &&
      last->width == width && last->space == space) {
    ++last->repeat;
    return;
  }
  traffic_.push_back(access);
  lastRecorded_ = &traffic_.back();
}

SIM_HOT_DISPATCH uint32_t Board::Read(BusSpace space, uint64_t address, uint8_t width) {
  if (space == BusSpace::Io) clock_.AdvanceNs(ioAccessNs_);
  if (virtualMmio_ && space == BusSpace::Mmio) address = PhysicalMmio(address, false, width);
  const Mapping *mapping = Find(space, address);
  uint32_t value = AllOnes(width);
  bool record = true;
  if (mapping != nullptr) {
    value = mapping->device->Read(space, address, width) & AllOnes(width);
    record = mapping->record;
  }
  Record(space, false, address, width, value, record);
  return value;
}

SIM_HOT_DISPATCH void Board::Write(BusSpace space, uint64_t address, uint8_t width,
                                   uint32_t value) {
  value &= AllOnes(width);
  if (space == BusSpace::Io) clock_.AdvanceNs(ioAccessNs_);
  if (virtualMmio_ && space == BusSpace::Mmio) address = PhysicalMmio(address, true, width);
  const Mapping *mapping = Find(space, address);
  bool record = true;
  // Recorded before the device acts, so the log shows cause before effect.
  if (mapping != nullptr) {
    record = mapping->record;
  }
  Record(space, true, address, width, value, record);
  if (mapping != nullptr) {
    mapping->device->Write(space, address, width, value);
  }
}

// Within one spin each pause advances by max(one tick, 1/64 of the time the
// spin has lasted): a wait of any length costs a few hundred pauses per
// doubling and overshoots its target by at most 1/64 of its length.
void Board::Pause() {
  const uint64_t now = clock_.NowNs();
  ++pauseCount_;
  if (accessCount_ - accessesAtLastPause_ > 1) {
    inSpin_ = false;
  }
  if (!inSpin_) {
    inSpin_ = true;
    spinStartNs_ = now;
  }
  accessesAtLastPause_ = accessCount_;
  clock_.AdvanceNs(std::max(kMinPauseNs, (now - spinStartNs_) / kSpinGrowthDivisor));
}

}  // namespace sim

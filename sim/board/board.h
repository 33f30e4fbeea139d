// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated board: I/O-port and MMIO buses on which device models claim
// address ranges, a virtual clock, and a record of the traffic for tests.
// The driver's hardware seam (uefi/hw_io.h) is routed to the active
// board by sim/board/host_io.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/common/virtual_clock.h"

// The bus dispatch of every access calls a device through its vtable; the
// sanitizer's dynamic-type check of that call costs more than the rest of a
// polled read, so the dispatch functions go without it (the devices are
// plain, statically typed objects).
#if defined(__clang__) || defined(__GNUC__)
#define SIM_HOT_DISPATCH __attribute__((no_sanitize("vptr")))
#else
#define SIM_HOT_DISPATCH
#endif

namespace sim {

enum class BusSpace : uint8_t { Io, Mmio };

// What one I/O-port access costs on the board's LPC bus: an 8- or 32-bit
// cycle to the KCS registers, the POST-code port or the PM timer takes about
// a microsecond on real chipsets, however fast the CPU is. It is the floor
// under every polled wait: a driver cannot read a status register faster.
constexpr uint64_t kLpcIoAccessNs = 1000;

struct BusAccess {
  BusSpace space;
  bool write;
  uint64_t address;
  uint8_t width;   // bytes: 1, 2 or 4
  uint32_t value;  // written value, or the value the read returned
  uint64_t timeNs;
  uint64_t repeat = 1;  // identical consecutive accesses are folded into one entry
};

class BusDevice {
 public:
  virtual ~BusDevice() = default;
  // address is absolute; width in bytes.
  virtual uint32_t Read(BusSpace space, uint64_t address, uint8_t width) = 0;
  virtual void Write(BusSpace space, uint64_t address, uint8_t width, uint32_t value) = 0;
};

// A range of MMIO as the operating system maps it once the firmware runs in
// virtual mode: accesses at virtualBase + n reach physicalBase + n.
struct MmioMapping {
  uint64_t virtualBase;
  uint64_t physicalBase;
  uint64_t length;
};

// An MMIO access at an address no mapping covers while the board runs on a
// virtual MMIO map: on a real machine a page fault on a page the operating
// system never mapped. Thrown out of the access, before any device sees it.
struct UnmappedMmioAccess : std::runtime_error {
  UnmappedMmioAccess(uint64_t address, bool write, uint8_t width);
  uint64_t address;
  bool write;
  uint8_t width;
};

class Board {
 public:
  Board();
  ~Board();
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  VirtualClock &Clock() { return clock_; }

  // Virtual time each I/O-port access takes (memory-mapped accesses take
  // none). The clock advances before the device sees the access, so a read
  // returns the device's state at the end of its bus cycle. 0 (the
  // default) makes port accesses instantaneous.
  void SetIoAccessNs(uint64_t ns) { ioAccessNs_ = ns; }
  uint64_t IoAccessNs() const { return ioAccessNs_; }

  // Claims [base, base + length) of a space for a device. record = false keeps
  // the range out of the traffic log (the PM timer is polled millions of times).
  void Map(BusSpace space, uint64_t base, uint64_t length, BusDevice *device, bool record = true);
  void Unmap(BusDevice *device);

  // Unclaimed reads return all ones of the access width; unclaimed writes are dropped.
  uint32_t Read(BusSpace space, uint64_t address, uint8_t width);
  void Write(BusSpace space, uint64_t address, uint8_t width, uint32_t value);

  // The spin-loop hint. Advances virtual time so that a busy-wait on the PM
  // timer costs little real time: within one spin (pauses separated only by
  // reads of one address) each pause advances by max(1 PM tick, 1/64 of the
  // time the spin has lasted), so a wait overshoots its target by at most
  // about 1.6 %. Any other access ends the spin, and so do two or more reads
  // between two pauses: that is a new wait reading its start time (e.g. the
  // next chunk of a long PM-timer wait), which gets its own 1.6 %.
  void Pause();
  uint64_t PauseCount() const { return pauseCount_; }

  // From now on MMIO is reached only through these mappings: an access in
  // one goes to the device at the physical address (and is recorded there);
  // any other MMIO access throws UnmappedMmioAccess. I/O ports are not
  // affected. Clearing returns to physical addressing.
  void SetVirtualMmioMap(std::vector<MmioMapping> mappings);
  void ClearVirtualMmioMap();
  bool VirtualMmioMapActive() const { return virtualMmio_; }
  const std::vector<MmioMapping> &VirtualMmioMap() const { return mmioMap_; }

  const std::vector<BusAccess> &Traffic() const { return traffic_; }
  void ClearTraffic() {
    traffic_.clear();
    lastRecorded_ = nullptr;
  }
  void SetRecording(bool on) { recording_ = on; }

  // Called on every access, recorded or not (e.g. a test that fails on any traffic).
  std::function<void(const BusAccess &)> onAccess;

  uint64_t AccessCount() const { return accessCount_; }

 private:
  struct Mapping {
    BusSpace space;
    uint64_t base;
    uint64_t length;
    BusDevice *device;
    bool record;
  };
  const Mapping *Find(BusSpace space, uint64_t address) const;
  uint64_t PhysicalMmio(uint64_t address, bool write, uint8_t width) const;
  void Record(BusSpace space, bool write, uint64_t address, uint8_t width, uint32_t value,
              bool record);

  VirtualClock clock_;
  uint64_t ioAccessNs_ = 0;
  std::vector<Mapping> mappings_;
  std::vector<BusAccess> traffic_;
  bool recording_ = true;
  uint64_t accessCount_ = 0;
  // spin tracking for Pause()
  uint64_t spinStartNs_ = 0;
  uint64_t accessesAtLastPause_ = 0;
  uint64_t lastAccessAddress_ = 0;
  bool inSpin_ = false;
  uint64_t pauseCount_ = 0;
  // lookup cache of Find(); off while mappings overlap
  mutable const Mapping *lastFound_ = nullptr;
  BusAccess *lastRecorded_ = nullptr;  // the entry a repeat folds into
  bool overlapping_ = false;
  bool virtualMmio_ = false;
  std::vector<MmioMapping> mmioMap_;
};

// The board the hardware seam talks to. Seam calls with no active board abort.
Board *ActiveBoard();
void SetActiveBoard(Board *board);

}  // namespace sim

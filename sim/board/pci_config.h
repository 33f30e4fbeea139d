// SPDX-License-Identifier: BSD-2-Clause-Patent
// The memory-mapped PCI configuration window at PciConfigBase: register R of
// bus B, device D, function F at PciConfigBase + (B << 20 | D << 15 | F << 12 | R).
// Accesses go to the function model attached there; absent functions read
// all ones and drop writes.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/board/board.h"

namespace sim {

class PciFunction {
 public:
  virtual ~PciFunction() = default;
  // reg is the offset in the function's 4 KiB space; width 1, 2 or 4.
  virtual uint32_t ConfigRead(uint32_t reg, uint8_t width) = 0;
  virtual void ConfigWrite(uint32_t reg, uint8_t width, uint32_t value) = 0;
};

class PciConfigSpace : public BusDevice {
 public:
  static constexpr uint64_t kWindowLength = 0x10000000;  // 256 buses

  explicit PciConfigSpace(Board &board);
  ~PciConfigSpace() override;
  PciConfigSpace(const PciConfigSpace &) = delete;
  PciConfigSpace &operator=(const PciConfigSpace &) = delete;

  static uint64_t Address(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg);

  void Attach(uint32_t bus, uint32_t device, uint32_t function, PciFunction *model);
  void Detach(PciFunction *model);

  uint32_t Read(BusSpace space, uint64_t address, uint8_t width) override;
  void Write(BusSpace space, uint64_t address, uint8_t width, uint32_t value) override;

 private:
  PciFunction *Lookup(uint32_t key);

  Board &board_;
  std::map<uint32_t, PciFunction *> functions_;  // key: bus << 8 | device << 3 | function
  uint32_t lastKey_ = ~0u;
  PciFunction *lastFunction_ = nullptr;
};

// A function whose configuration space is a plain 4 KiB register file, with
// read-only vendor and device IDs and a log of every write.
class ConfigSpaceFunction : public PciFunction {
 public:
  struct WriteRecord {
    uint32_t reg;
    uint8_t width;
    uint32_t value;
    uint64_t timeNs;
  };

  explicit ConfigSpaceFunction(Board &board);

  uint32_t ConfigRead(uint32_t reg, uint8_t width) override;
  void ConfigWrite(uint32_t reg, uint8_t width, uint32_t value) override;

  // Backdoor: registers as stored, little-endian.
  uint32_t Get(uint32_t reg, uint8_t width) const;
  void Set(uint32_t reg, uint8_t width, uint32_t value);
  const std::vector<WriteRecord> &Writes() const { return writes_; }
  void ClearWrites() { writes_.clear(); }

 protected:
  Board &board_;

 private:
  uint8_t space_[4096] = {};
  std::vector<WriteRecord> writes_;
};

}  // namespace sim

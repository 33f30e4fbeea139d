// SPDX-License-Identifier: BSD-2-Clause-Patent
// The PCH private configuration (PCR) window: memory at kPcrBase where the
// register at offset O of sideband endpoint PID is
//   kPcrBase | ((O & 0xF0000) << 8) | (PID << 16) | (O & 0xFFFF).
// Each port is a plain register file (unknown registers read as stored,
// default 0) unless an endpoint model claims it. The sideband bridge reaches
// the same registers by message, past any write protection of the endpoint.
#pragma once

#include <cstdint>
#include <map>

#include <nlohmann/json_fwd.hpp>

#include "sim/board/board.h"

namespace sim {

// A sideband endpoint model that claims one or more port IDs.
class PcrEndpoint {
 public:
  virtual ~PcrEndpoint() = default;
  // Through the memory window; offset of the access, width 1, 2 or 4.
  virtual uint32_t PcrRead(uint8_t pid, uint32_t offset, uint8_t width) = 0;
  virtual void PcrWrite(uint8_t pid, uint32_t offset, uint8_t width, uint32_t value) = 0;
  // By sideband message: a dword, the write limited to the enabled bytes
  // (bit n of byteEnables: byte n). Hardware protection does not apply.
  virtual uint32_t SidebandRead(uint8_t pid, uint32_t offset) = 0;
  virtual void SidebandWrite(uint8_t pid, uint32_t offset, uint32_t value, uint8_t byteEnables) = 0;
};

class PcrSpace : public BusDevice {
 public:
  static constexpr uint64_t kWindowLength = 0x10000000;  // covers offsets up to 0xFFFFF

  explicit PcrSpace(Board &board);
  ~PcrSpace() override;
  PcrSpace(const PcrSpace &) = delete;
  PcrSpace &operator=(const PcrSpace &) = delete;

  static uint64_t Address(uint8_t pid, uint32_t offset);

  void Attach(uint8_t pid, PcrEndpoint *endpoint);
  void Detach(PcrEndpoint *endpoint);

  // Register file of ports no endpoint claims (dword-aligned offsets).
  uint32_t Register(uint8_t pid, uint32_t offset) const;
  void SetRegister(uint8_t pid, uint32_t offset, uint32_t value);

  // The message path of the sideband bridge.
  uint32_t SidebandRead(uint8_t pid, uint32_t offset);
  void SidebandWrite(uint8_t pid, uint32_t offset, uint32_t value, uint8_t byteEnables);

  void Configure(const nlohmann::json &config);

  uint32_t Read(BusSpace space, uint64_t address, uint8_t width) override;
  void Write(BusSpace space, uint64_t address, uint8_t width, uint32_t value) override;

 private:
  static uint64_t Key(uint8_t pid, uint32_t offset) {
    return (static_cast<uint64_t>(pid) << 32) | (offset & ~3u);
  }
  Board &board_;
  PcrEndpoint *endpoints_[256] = {};
  std::map<uint64_t, uint32_t> registers_;
};

// Helpers for sub-dword accesses to a dword register.
inline uint32_t ExtractBytes(uint32_t dword, uint32_t offset, uint8_t width) {
  const uint32_t value = dword >> ((offset & 3) * 8);
  return width >= 4 ? value : value & ((1u << (width * 8)) - 1);
}
inline uint32_t MergeBytes(uint32_t dword, uint32_t offset, uint8_t width, uint32_t value) {
  const unsigned shift = (offset & 3) * 8;
  const uint64_t fieldMask = (width >= 4 ? 0xFFFFFFFFull : ((1ull << (width * 8)) - 1)) << shift;
  return static_cast<uint32_t>((dword & ~fieldMask) |
                               ((static_cast<uint64_t>(value) << shift) & fieldMask));
}
inline uint32_t ByteEnableMask(uint8_t byteEnables) {
  uint32_t mask = 0;
  for (unsigned i = 0; i < 4; ++i) {
    if ((byteEnables >> i) & 1) {
      mask |= 0xFFu << (i * 8);
    }
  }
  return mask;
}

}  // namespace sim

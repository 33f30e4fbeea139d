// SPDX-License-Identifier: BSD-2-Clause-Patent
// The PCH GPIO communities behind the PCR window, laid out by the board's
// group table: per pad DW0..DW3, ownership (4 bits per pad, 0 = host),
// host-ownership, GPE/SMI/NMI enable and status, configuration-lock and
// TX-lock registers.
//
// Hardware lock semantics: a set configuration-lock bit makes the pad ignore
// memory writes to its configuration (DW0 except the TX state bit, DW1, and
// its GPE/SMI/NMI enable bits); a set TX-lock bit makes DW0 bit 0 ignore
// writes. The lock registers ignore memory writes; only a sideband message
// changes them. GPE and SMI status bits are write-1-to-clear. DW0 bit 1 (RX
// state) reads the pad's input level, which a test sets or schedules.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/board/board.h"
#include "sim/board/pcr_space.h"

namespace sim {

class GpioCommunities : public PcrEndpoint {
 public:
  // Per-group register columns (indices into a group table row).
  enum Column : uint8_t {
    kPid = 0,
    kOwnership = 1,
    kHostOwnership = 2,
    kGpeStatus = 5,
    kGpeEnable = 6,
    kSmiStatus = 7,
    kSmiEnable = 8,
    kNmiEnable = 10,
    kConfigLock = 11,
    kTxLock = 12,
    kPadConfig = 13,
    kPadCount = 14,
  };
  static constexpr uint32_t kGroupCount = 20;
  static constexpr uint32_t kResetDw0 = 0x44000300;  // GPIO mode, RX/TX disabled
  static constexpr uint32_t kResetDw1 = 0x00000000;

  // Claims the port IDs of the group table on the PCR window.
  GpioCommunities(Board &board, PcrSpace &pcr);
  ~GpioCommunities() override;
  GpioCommunities(const GpioCommunities &) = delete;
  GpioCommunities &operator=(const GpioCommunities &) = delete;

  void Configure(const nlohmann::json &config);

  // Backdoor access for tests; pads are GpioPad identifiers (0x080B0013).
  // Throws std::out_of_range for a pad outside the table.
  uint32_t PadDw(uint32_t pad, unsigned dword) const;  // DW0 bit 1 = input level
  void SetPadDw(uint32_t pad, unsigned dword, uint32_t value);
  uint32_t Owner(uint32_t pad) const;
  void SetOwner(uint32_t pad, uint32_t owner);  // 0 host, 1..3 others
  bool HostOwned(uint32_t pad) const;           // host-ownership bit
  void SetHostOwned(uint32_t pad, bool on);
  bool ConfigLocked(uint32_t pad) const;
  void SetConfigLock(uint32_t pad, bool on);
  bool TxLocked(uint32_t pad) const;
  void SetTxLock(uint32_t pad, bool on);
  // One bit of a per-pad bit register (kHostOwnership, kGpe*, kSmi*, kNmiEnable,
  // kConfigLock, kTxLock).
  bool PadBit(uint32_t pad, Column column) const;
  void SetPadBit(uint32_t pad, Column column, bool on);
  // Whole register by port and offset.
  uint32_t Register(uint8_t pid, uint32_t offset) const;
  void SetRegister(uint8_t pid, uint32_t offset, uint32_t value);
  uint16_t Layout(unsigned group, Column column) const;

  // Input level of a pad, optionally changing at virtual times.
  void SetInput(uint32_t pad, bool level);
  void ScheduleInput(uint32_t pad, uint64_t atNs, bool level);
  bool Input(uint32_t pad) const;

  // Memory writes (or parts of them) that a lock made the hardware ignore.
  uint64_t IgnoredWrites() const { return ignoredWrites_; }

  uint32_t PcrRead(uint8_t pid, uint32_t offset, uint8_t width) override;
  void PcrWrite(uint8_t pid, uint32_t offset, uint8_t width, uint32_t value) override;
  uint32_t SidebandRead(uint8_t pid, uint32_t offset) override;
  void SidebandWrite(uint8_t pid, uint32_t offset, uint32_t value, uint8_t byteEnables) override;

 private:
  enum class Kind : uint8_t {
    Plain,
    PadConfig,
    Ownership,
    HostOwnership,
    GpeStatus,
    GpeEnable,
    SmiStatus,
    SmiEnable,
    NmiEnable,
    ConfigLock,
    TxLock
  };
  struct RegRef {
    Kind kind = Kind::Plain;
    uint8_t group = 0;
    uint16_t index = 0;  // pad * 4 + dword for PadConfig, else the dword index
  };
  struct PadInput {
    bool level = true;
    std::vector<std::pair<uint64_t, bool>> schedule;  // sorted by time
  };

  static uint64_t Key(uint8_t pid, uint32_t offset) {
    return (static_cast<uint64_t>(pid) << 32) | (offset & ~3u);
  }
  RegRef Decode(uint8_t pid, uint32_t offset) const;
  uint32_t ReadDword(uint8_t pid, uint32_t offset) const;
  void MmioWriteDword(uint8_t pid, uint32_t offset, uint32_t value);
  void CheckPad(uint32_t pad, unsigned *group, unsigned *number) const;
  uint32_t BitRegisterOffset(unsigned group, Column column, unsigned number) const;
  uint32_t PadConfigOffset(unsigned group, unsigned number, unsigned dword) const;
  uint32_t Stored(uint8_t pid, uint32_t offset) const;
  bool InputLevel(unsigned group, unsigned number) const;

  Board &board_;
  PcrSpace &pcr_;
  std::unordered_map<uint64_t, RegRef> decode_;
  std::unordered_map<uint64_t, uint32_t> regs_;
  std::vector<std::vector<PadInput>> inputs_;
  uint64_t ignoredWrites_ = 0;
};

}  // namespace sim

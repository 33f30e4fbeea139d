// SPDX-License-Identifier: BSD-2-Clause-Patent
// ACPI power-management timer: a 24-bit counter at 3,579,545 Hz derived from
// the board's virtual clock, read as 32 bits at kBoard.PmTimerPort.
#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "sim/board/board.h"

namespace sim {

class PmTimer : public BusDevice {
 public:
  static constexpr uint64_t kHz = 3579545;

  // Maps itself on the board (kept out of the traffic log: it is polled
  // millions of times); unmaps in the destructor.
  explicit PmTimer(Board &board);
  ~PmTimer() override;
  PmTimer(const PmTimer &) = delete;
  PmTimer &operator=(const PmTimer &) = delete;

  void Configure(const nlohmann::json &config);

  // The 24-bit count now.
  uint32_t Count() const;
  // Makes the counter read value now (e.g. 0xFFFFF0 to test the wrap).
  void SetCount(uint32_t value);
  // A stopped timer keeps reading the same value (a board where nothing
  // answers the port reads all ones: use Configure {"absent": true}).
  void SetRunning(bool running);
  // Tick-exact mode for tests: with step != 0 the count no longer follows the
  // clock but advances by step after every read; 0 returns to the clock.
  void SetStepPerRead(uint32_t step);
  // Bits 31:24 of every reading (real timers read 0 there).
  void SetHighByte(uint8_t value) { highByte_ = value; }
  // Ticks elapsed on the virtual clock since time 0.
  static uint64_t TicksAt(uint64_t ns);

  uint32_t Read(BusSpace space, uint64_t address, uint8_t width) override;
  void Write(BusSpace space, uint64_t address, uint8_t width, uint32_t value) override;

 private:
  Board &board_;
  uint32_t offset_ = 0;
  bool running_ = true;
  bool absent_ = false;
  uint32_t frozen_ = 0;
  uint8_t highByte_ = 0;
  uint32_t step_ = 0;
};

}  // namespace sim

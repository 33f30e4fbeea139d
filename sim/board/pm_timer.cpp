// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/board/pm_timer.h"

#include <nlohmann/json.hpp>

#include "board_profile.h"
#include "sim/common/config.h"

namespace sim {

namespace {
constexpr uint32_t kCountMask = 0xFFFFFF;
constexpr uint64_t kNsPerSecond = 1000000000;
}  // namespace

PmTimer::PmTimer(Board &board) : board_(board) {
  board_.Map(BusSpace::Io, kBoard.PmTimerPort, 4, this, /*record=*/false);
}

PmTimer::~PmTimer() { board_.Unmap(this); }

uint64_t PmTimer::TicksAt(uint64_t ns) {
  return (ns / kNsPerSecond) * kHz + ((ns % kNsPerSecond) * kHz) / kNsPerSecond;
}

uint32_t PmTimer::Count() const {
  if (!running_ || step_ != 0) {
    return frozen_;
  }
  return static_cast<uint32_t>(TicksAt(board_.Clock().NowNs()) + offset_) & kCountMask;
}

void PmTimer::SetCount(uint32_t value) {
  value &= kCountMask;
  frozen_ = value;
  offset_ = (value - static_cast<uint32_t>(TicksAt(board_.Clock().NowNs()))) & kCountMask;
}

void PmTimer::SetStepPerRead(uint32_t step) {
  if (step != 0 && step_ == 0) {
    frozen_ = Count();
  } else if (step == 0 && step_ != 0) {
    step_ = 0;
    SetCount(frozen_);
  }
  step_ = step;
}

void PmTimer::SetRunning(bool running) {
  if (running == running_) {
    return;
  }
  if (!running) {
    frozen_ = Count();
    running_ = false;
  } else {
    running_ = true;
    SetCount(frozen_);
  }
}

// Keys:
//   "start":     count the timer reads at the current virtual time (number or "0x..." string)
//   "running":   false freezes the count (a timer that does not count)
//   "highByte":  value of bits 31:24 of every reading (default 0)
//   "absent":    true: the port reads all ones and never counts
//   "stepPerRead": nonzero: the count advances by this much per read instead
//                of following the clock (tick-exact tests)
void PmTimer::Configure(const nlohmann::json &config) {
  CheckConfigKeys(config, "pmTimer", {"start", "running", "highByte", "absent", "stepPerRead"});
  if (config.contains("stepPerRead")) {
    SetStepPerRead(
        static_cast<uint32_t>(ConfigNumber(config["stepPerRead"], "pmTimer.stepPerRead")));
  }
  if (config.contains("start")) {
    SetCount(static_cast<uint32_t>(ConfigNumber(config["start"], "pmTimer.start")));
  }
  if (config.contains("running")) {
    SetRunning(ConfigBool(config["running"], "pmTimer.running"));
  }
  if (config.contains("highByte")) {
    highByte_ = static_cast<uint8_t>(ConfigNumber(config["highByte"], "pmTimer.highByte"));
  }
  if (config.contains("absent")) {
    absent_ = ConfigBool(config["absent"], "pmTimer.absent");
  }
}

uint32_t PmTimer::Read(BusSpace, uint64_t address, uint8_t width) {
  if (absent_) {
    return 0xFFFFFFFF;
  }
  const uint32_t reading = Count() | (static_cast<uint32_t>(highByte_) << 24);
  if (step_ != 0 && running_) {
    frozen_ = (frozen_ + step_) & kCountMask;
  }
  const unsigned shift = static_cast<unsigned>(address - kBoard.PmTimerPort) * 8;
  const uint32_t value = reading >> shift;
  return width >= 4 ? value : value & ((1u << (width * 8)) - 1);
}

void PmTimer::Write(BusSpace, uint64_t, uint8_t, uint32_t) {}

}  // namespace sim

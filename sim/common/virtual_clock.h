// SPDX-License-Identifier: BSD-2-Clause-Patent
// Virtual time of the simulated machine.
#pragma once

#include <cstdint>

namespace sim {

// Virtual time in nanoseconds. Everything timed in the simulation (the PM
// timer, Stall, the real-time clock, BMC latencies) reads this one clock,
// so a long wait costs no real time and every figure of time is exact.
class VirtualClock {
 public:
  uint64_t NowNs() const { return nowNs_; }
  void AdvanceNs(uint64_t ns) { nowNs_ += ns; }

 private:
  uint64_t nowNs_ = 0;
};

}  // namespace sim

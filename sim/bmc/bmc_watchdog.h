// SPDX-License-Identifier: BSD-2-Clause-Patent
// BMC model command group: the BMC watchdog timer (Get, Set and Reset
// Watchdog Timer, NetFn App). The countdown runs on the model's clock: the
// virtual clock in the simulator, the wall clock when bmcsim serves QEMU.
// At expiry the timer stops, sets its use's expiration flag, logs a
// "Watchdog 2" SEL entry (unless its "don't log" bit is set) and reports its
// timeout action to whoever drives the machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/bmc/ipmi_message.h"

namespace sim {

class BmcWatchdog {
 public:
  // Timer uses (bits 2:0 of the timer use byte).
  static constexpr uint8_t kUseFrb2 = 1;
  static constexpr uint8_t kUsePost = 2;
  static constexpr uint8_t kUseOsLoad = 3;
  static constexpr uint8_t kUseSmsOs = 4;
  static constexpr uint8_t kUseOem = 5;
  // Timeout actions (bits 2:0 of the timer actions byte).
  static constexpr uint8_t kActionNone = 0;
  static constexpr uint8_t kActionHardReset = 1;
  static constexpr uint8_t kActionPowerDown = 2;
  static constexpr uint8_t kActionPowerCycle = 3;

  static constexpr uint64_t kTickNs = 100000000ull;  // the countdown counts 100 ms

  // One expiry: when, the use that ran, and the timeout action taken.
  struct Expiry {
    uint64_t timeNs = 0;
    uint8_t timerUse = 0;
    uint8_t action = 0;
    bool logged = false;  // a SEL entry was asked for (the "don't log" bit was clear)
  };

  // True when the request belongs to this group; the answer is then in
  // response. The countdown is brought to nowNs first.
  bool Handle(const IpmiRequest &request, IpmiResponse &response, uint64_t nowNs);

  // Brings the countdown to nowNs; a timer that ran out expires at the exact
  // moment it reached 0. Returns the expiries this caused (at most one).
  std::vector<Expiry> Advance(uint64_t nowNs);

  // Keys: see the comment of the implementation. nowNs is when a running
  // timer's countdown (re)starts.
  void Configure(const nlohmann::json &config, uint64_t nowNs);
  nlohmann::json Dump(uint64_t nowNs) const;

  bool Supported() const { return supported_; }
  bool Running() const { return running_; }
  uint8_t TimerUse() const { return use_; }
  uint8_t TimeoutAction() const { return actions_ & 0x07; }
  uint8_t ExpirationFlags() const { return expirationFlags_; }
  uint16_t InitialCountdown() const { return initialCountdown_; }
  // Present countdown at nowNs (100 ms units).
  uint16_t PresentCountdown(uint64_t nowNs) const;
  const std::vector<Expiry> &Expiries() const { return expiries_; }

  // "frb2", "post", "os-load", "sms-os", "oem", or the number as text.
  static std::string UseName(uint8_t use);
  static std::string ActionName(uint8_t action);

 private:
  void HandleSet(const std::vector<uint8_t> &data, uint64_t nowNs, IpmiResponse &response);

  bool supported_ = true;
  bool initialized_ = false;  // a Set has been received: Reset may start the timer
  bool running_ = false;
  uint8_t use_ = 0;
  bool dontLog_ = false;
  uint8_t actions_ = 0;             // bits 6:4 pre-timeout interrupt, bits 2:0 timeout action
  uint8_t preTimeoutInterval_ = 0;  // seconds
  uint8_t expirationFlags_ = 0;     // bit n: use n expired
  uint16_t initialCountdown_ = 0;
  uint16_t stoppedCountdown_ = 0;  // present countdown while stopped
  uint64_t startNs_ = 0;           // when a running countdown was at initialCountdown_
  uint16_t startCountdown_ = 0;    // the countdown at startNs_
  std::vector<Expiry> expiries_;
};

}  // namespace sim

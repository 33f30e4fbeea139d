// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC model: one IPMI command responder shared by every carrier. Each
// command group is a small part of its own; a request no part answers gets
// completion code 0xC1 (invalid command).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/bmc/bmc_app.h"
#include "sim/bmc/bmc_chassis.h"
#include "sim/bmc/bmc_event.h"
#include "sim/bmc/bmc_storage.h"
#include "sim/bmc/bmc_sysinfo.h"
#include "sim/bmc/bmc_watchdog.h"
#include "sim/bmc/ipmi_message.h"
#include "sim/common/virtual_clock.h"

namespace sim {

class BmcModel {
 public:
  // A scripted answer or fault. Returns nullopt to fall through to the model;
  // an engaged value is the answer, where an inner nullopt means "no answer".
  using Override =
      std::function<std::optional<std::optional<IpmiResponse>>(const IpmiRequest &request)>;

  explicit BmcModel(const VirtualClock *clock = nullptr);

  // Answers one request and appends it to the log. nullopt: no answer at all.
  // A request that came as an IPMB frame names its requester, whose slave
  // address and LUN stand for the generator ID of a Platform Event.
  std::optional<IpmiResponse> Handle(const IpmiRequest &request, const char *carrier,
                                     std::optional<IpmbRequester> requester = std::nullopt);

  void AddOverride(Override override);
  void ClearOverrides();

  // A scripted answer, the form a scenario's "overrides" take: a request of
  // netFn/command (and, when given, whose data start with requestData) lets
  // `skip` matches pass to the model, then gets this answer `times` times
  // (negative: for ever); afterwards the rule falls through again.
  struct ScriptRule {
    uint8_t netFn = 0;
    uint8_t command = 0;
    std::optional<std::vector<uint8_t>> requestData;
    int64_t skip = 0;
    int64_t times = -1;
    bool noAnswer = false;
    uint8_t completionCode = 0;
    std::vector<uint8_t> data;
    uint64_t matched = 0;  // answers given so far

    // The usual rules: every request of netFn/command gets this answer, or
    // no answer at all. Times and Nth narrow a rule to fewer requests.
    static ScriptRule Answer(uint8_t netFn, uint8_t command, uint8_t completionCode,
                             std::vector<uint8_t> data = {}) {
      ScriptRule rule;
      rule.netFn = netFn;
      rule.command = command;
      rule.completionCode = completionCode;
      rule.data = std::move(data);
      return rule;
    }
    static ScriptRule Silence(uint8_t netFn, uint8_t command) {
      ScriptRule rule;
      rule.netFn = netFn;
      rule.command = command;
      rule.noAnswer = true;
      return rule;
    }
    // The next n matching requests only (negative: for ever).
    ScriptRule Times(int64_t n) const {
      ScriptRule rule = *this;
      rule.times = n;
      return rule;
    }
    // The nth matching request only, counted from 1; the others pass to the
    // model. 0 keeps the rule for every request.
    ScriptRule Nth(int64_t nth) const {
      ScriptRule rule = *this;
      if (nth > 0) {
        rule.skip = nth - 1;
        rule.times = 1;
      }
      return rule;
    }
  };
  void AddScriptRule(const ScriptRule &rule);
  const std::vector<ScriptRule> &ScriptRules() const { return script_; }
  // A silent BMC answers nothing at all (overrides still run first).
  void SetSilent(bool silent) { silent_ = silent; }

  const std::vector<IpmiExchange> &Log() const { return log_; }
  void ClearLog() { log_.clear(); }
  // The logged requests of one command, in order.
  std::vector<IpmiRequest> Requests(uint8_t netFn, uint8_t command) const;
  // Every logged request as "netfn:cmd" in lower-case hex ("06:01").
  std::vector<std::string> CommandTrace() const;

  // Reads the "bmc" object of a scenario file; unknown keys are errors
  // (std::runtime_error with the key named).
  void Configure(const nlohmann::json &bmc);
  // The model's state as JSON (bmcsim's state dump, boardsim's report).
  nlohmann::json Dump() const;

  const VirtualClock *Clock() const { return clock_; }

  // Brings the watchdog to the clock's time and returns the expiries not
  // taken yet, oldest first: the machine driving the model takes their
  // timeout actions. An expiry whose "don't log" bit was clear has its
  // "Watchdog 2" SEL entry already.
  std::vector<BmcWatchdog::Expiry> TakeWatchdogExpiries();
  // The sensor number of the watchdog's SEL entries.
  static constexpr uint8_t kWatchdogSensorNumber = 0x03;

  BmcApp app;            // NetFn App: Get Device ID, self test, interface capabilities
  BmcSysInfo sysInfo;    // NetFn App: System Info Parameters
  BmcStorage storage;    // NetFn Storage: SEL, SEL time
  BmcChassis chassis;    // NetFn Chassis: System Boot Options
  BmcEvent event;        // NetFn Sensor/Event: Platform Event into the SEL
  BmcWatchdog watchdog;  // NetFn App: Get, Set and Reset Watchdog Timer

 private:
  std::optional<IpmiResponse> Answer(const IpmiRequest &request,
                                     const std::optional<IpmbRequester> &requester);
  uint64_t NowNs() const { return clock_ != nullptr ? clock_->NowNs() : 0; }
  void AdvanceWatchdog();

  const VirtualClock *clock_;
  std::vector<Override> overrides_;
  std::vector<ScriptRule> script_;
  bool silent_ = false;
  std::vector<IpmiExchange> log_;
  std::vector<BmcWatchdog::Expiry> pendingExpiries_;
};

}  // namespace sim

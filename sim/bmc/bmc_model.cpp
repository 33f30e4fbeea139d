// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC model: overrides (code hooks, then scripted rules) first, then the
// command groups App, System Info, Storage, Chassis, Sensor/Event; a request none of them
// takes gets 0xC1 (invalid command). Every exchange is logged with the
// virtual time and the carrier that brought it.
#include "sim/bmc/bmc_model.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "sim/common/config.h"
#include "sim/common/fault_count.h"

namespace sim {

namespace {

constexpr uint8_t kCcInvalidCommand = 0xC1;

uint64_t Number(const nlohmann::json &value, const std::string &key, uint64_t max) {
  const uint64_t number = ConfigNumber(value, ("bmc: " + key).c_str());
  if (number > max) throw std::runtime_error("bmc: " + key + ": out of range");
  return number;
}

std::vector<uint8_t> Bytes(const nlohmann::json &value, const std::string &key) {
  if (!value.is_array()) throw std::runtime_error("bmc: " + key + ": not an array of bytes");
  std::vector<uint8_t> bytes;
  for (const auto &item : value) bytes.push_back(static_cast<uint8_t>(Number(item, key, 0xFF)));
  return bytes;
}

bool StartsWith(const std::vector<uint8_t> &data, const std::vector<uint8_t> &prefix) {
  if (prefix.size() > data.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (data[i] != prefix[i]) return false;
  }
  return true;
}

// One rule of "overrides":
//   { "netFn": byte, "command": byte, "requestData": [bytes, a prefix to match],
//     "skip": n (matches passed on first, default 0),
//     "times": n or "forever" (answers to give, default "forever"),
//     "completionCode": byte (default 0), "data": [bytes],
//     "noAnswer": bool (the BMC stays silent instead),
//     "matched": n (answers already given; Dump writes it) }
BmcModel::ScriptRule ParseRule(const nlohmann::json &item) {
  CheckConfigKeys(item, "bmc: overrides[]",
                  {"netFn", "command", "requestData", "skip", "times", "completionCode", "data",
                   "noAnswer", "matched"});
  BmcModel::ScriptRule rule;
  bool haveNetFn = false;
  bool haveCommand = false;
  for (const auto &[key, value] : item.items()) {
    const std::string name = "overrides." + key;
    if (key == "netFn") {
      rule.netFn = static_cast<uint8_t>(Number(value, name, 0x3F));
      haveNetFn = true;
    } else if (key == "command") {
      rule.command = static_cast<uint8_t>(Number(value, name, 0xFF));
      haveCommand = true;
    } else if (key == "requestData") {
      rule.requestData = Bytes(value, name);
    } else if (key == "skip") {
      rule.skip = static_cast<int64_t>(Number(value, name, 0x7FFFFFFF));
    } else if (key == "times") {
      const uint64_t times = ConfigCount(value, ("bmc: " + name).c_str());
      rule.times =
          times == kConfigForever ? -1 : static_cast<int64_t>(std::min<uint64_t>(times, INT64_MAX));
    } else if (key == "completionCode") {
      rule.completionCode = static_cast<uint8_t>(Number(value, name, 0xFF));
    } else if (key == "data") {
      rule.data = Bytes(value, name);
    } else if (key == "noAnswer") {
      if (!value.is_boolean()) throw std::runtime_error("bmc: " + name + ": not a boolean");
      rule.noAnswer = value.get<bool>();
    } else if (key == "matched") {  // as Dump writes it: answers already given
      rule.matched = Number(value, name, UINT64_MAX);
    }
  }
  if (!haveNetFn || !haveCommand) {
    throw std::runtime_error("bmc: overrides: a rule needs netFn and command");
  }
  return rule;
}

nlohmann::json RuleToJson(const BmcModel::ScriptRule &rule) {
  nlohmann::json item = {
      {"netFn", rule.netFn},
      {"command", rule.command},
      {"skip", rule.skip},
      {"times", rule.times < 0 ? ConfigCountJson(kConfigForever)
                               : ConfigCountJson(static_cast<uint64_t>(rule.times))},
      {"completionCode", rule.completionCode},
      {"data", rule.data},
      {"noAnswer", rule.noAnswer},
  };
  if (rule.requestData) item["requestData"] = *rule.requestData;
  return item;
}

}  // namespace

BmcModel::BmcModel(const VirtualClock *clock) : clock_(clock) {}

std::optional<IpmiResponse> BmcModel::Handle(const IpmiRequest &request, const char *carrier,
                                             std::optional<IpmbRequester> requester) {
  // A timer that ran out before this request has expired by now.
  AdvanceWatchdog();
  IpmiExchange exchange;
  exchange.timeNs = clock_ != nullptr ? clock_->NowNs() : 0;
  exchange.carrier = carrier != nullptr ? carrier : "";
  exchange.request = request;
  exchange.response = Answer(request, requester);
  log_.push_back(exchange);
  return exchange.response;
}

std::optional<IpmiResponse> BmcModel::Answer(const IpmiRequest &request,
                                             const std::optional<IpmbRequester> &requester) {
  for (const Override &override : overrides_) {
    std::optional<std::optional<IpmiResponse>> answer = override(request);
    if (answer.has_value()) return *answer;
  }
  for (ScriptRule &rule : script_) {
    if (rule.netFn != request.netFn || rule.command != request.command) continue;
    if (rule.requestData && !StartsWith(request.data, *rule.requestData)) continue;
    if (!FaultCount::Take(rule.skip, rule.times, rule.matched)) continue;
    if (rule.noAnswer) return std::nullopt;
    IpmiResponse response;
    response.completionCode = rule.completionCode;
    response.data = rule.data;
    return response;
  }
  if (silent_ || !app.Answers(request)) return std::nullopt;

  IpmiResponse response;
  if (app.Handle(request, response, clock_)) return response;
  response = IpmiResponse{};
  if (watchdog.Handle(request, response, NowNs())) return response;
  response = IpmiResponse{};
  if (sysInfo.Handle(request, response, clock_)) return response;
  response = IpmiResponse{};
  if (storage.Handle(request, response, clock_)) return response;
  response = IpmiResponse{};
  if (chassis.Handle(request, response, clock_)) return response;
  response = IpmiResponse{};
  if (event.Handle(request, requester, response, storage, NowNs())) return response;
  response = IpmiResponse{};
  response.completionCode = kCcInvalidCommand;
  return response;
}

// The BMC logs a watchdog expiry as a "Watchdog 2" sensor event: offset =
// the action taken (0 status only, 1 hard reset, 2 power down, 3 power
// cycle), event data 2 = interrupt type (bits 7:4, none here) and the timer
// use that expired.
void BmcModel::AdvanceWatchdog() {
  for (const BmcWatchdog::Expiry &expiry : watchdog.Advance(NowNs())) {
    if (expiry.logged) {
      SelRecord record{};
      record[2] = 0x02;  // system event record
      record[7] = 0x20;  // generator: the BMC's slave address
      record[8] = 0x00;
      record[9] = 0x04;
      record[10] = 0x23;  // Watchdog 2
      record[11] = kWatchdogSensorNumber;
      record[12] = 0x6F;
      record[13] = static_cast<uint8_t>(0xC0 | expiry.action);
      record[14] = expiry.timerUse;
      record[15] = 0xFF;
      storage.LogRecord(record, storage.SelTimeAt(expiry.timeNs));
    }
    pendingExpiries_.push_back(expiry);
  }
}

std::vector<BmcWatchdog::Expiry> BmcModel::TakeWatchdogExpiries() {
  AdvanceWatchdog();
  std::vector<BmcWatchdog::Expiry> out;
  out.swap(pendingExpiries_);
  return out;
}

void BmcModel::AddOverride(Override override) { overrides_.push_back(std::move(override)); }

void BmcModel::ClearOverrides() {
  overrides_.clear();
  script_.clear();
}

void BmcModel::AddScriptRule(const ScriptRule &rule) { script_.push_back(rule); }

// Keys of the "bmc" object:
//   "app", "sysinfo", "storage", "chassis", "event", "watchdog": the command
//   groups' own objects
//   "overrides": [rules, see ParseRule], replacing the scripted rules
//   "silent": bool, a BMC that answers nothing (overrides still apply)
// Dump writes the same shape, so a dump can be fed back.
void BmcModel::Configure(const nlohmann::json &bmc) {
  CheckConfigKeys(
      bmc, "bmc",
      {"app", "sysinfo", "storage", "chassis", "event", "watchdog", "overrides", "silent"});
  for (const auto &[key, value] : bmc.items()) {
    if (key == "app") {
      app.Configure(value);
    } else if (key == "sysinfo") {
      sysInfo.Configure(value);
    } else if (key == "storage") {
      storage.Configure(value);
    } else if (key == "chassis") {
      chassis.Configure(value);
    } else if (key == "event") {
      event.Configure(value);
    } else if (key == "watchdog") {
      watchdog.Configure(value, NowNs());
    } else if (key == "overrides") {
      if (!value.is_array()) throw std::runtime_error("bmc: overrides must be an array");
      std::vector<ScriptRule> rules;
      for (const auto &item : value) rules.push_back(ParseRule(item));
      script_ = std::move(rules);
    } else if (key == "silent") {
      if (!value.is_boolean()) throw std::runtime_error("bmc: silent: not a boolean");
      silent_ = value.get<bool>();
    }
  }
}

nlohmann::json BmcModel::Dump() const {
  nlohmann::json overrides = nlohmann::json::array();
  for (const ScriptRule &rule : script_) {
    nlohmann::json item = RuleToJson(rule);
    item["matched"] = rule.matched;
    overrides.push_back(item);
  }
  return {
      {"app", app.Dump()},         {"sysinfo", sysInfo.Dump()},
      {"storage", storage.Dump()}, {"chassis", chassis.Dump()},
      {"event", event.Dump()},     {"watchdog", watchdog.Dump(NowNs())},
      {"overrides", overrides},    {"silent", silent_},
  };
}

std::vector<IpmiRequest> BmcModel::Requests(uint8_t netFn, uint8_t command) const {
  std::vector<IpmiRequest> out;
  for (const IpmiExchange &exchange : log_) {
    if (exchange.request.netFn == netFn && exchange.request.command == command) {
      out.push_back(exchange.request);
    }
  }
  return out;
}

std::vector<std::string> BmcModel::CommandTrace() const {
  std::vector<std::string> out;
  for (const IpmiExchange &exchange : log_) {
    char text[8];
    std::snprintf(text, sizeof(text), "%02x:%02x", exchange.request.netFn,
                  exchange.request.command);
    out.push_back(text);
  }
  return out;
}

}  // namespace sim

// SPDX-License-Identifier: BSD-2-Clause-Patent
// BMC model, the watchdog timer. The pre-timeout interrupt is kept and
// reported as set, but no interrupt is raised.
#include "sim/bmc/bmc_watchdog.h"

#include <stdexcept>

#include "include/ipmi_commands.h"
#include "sim/common/config.h"

namespace sim {

namespace {

constexpr uint8_t kCcNotInitialised = 0x80;  // Reset Watchdog Timer before any Set
constexpr uint8_t kCcRequestLengthInvalid = 0xC7;
constexpr uint8_t kCcInvalidDataField = 0xCC;

constexpr uint8_t kUseMask = 0x07;
constexpr uint8_t kRunningBit = 0x40;  // Get: running; Set: don't stop
constexpr uint8_t kDontLogBit = 0x80;
constexpr uint8_t kPreTimeoutShift = 4;

// A table row used in both directions: ParseNamed turns the name into the value and NameOf turns
// it back, which lets a dumped name be configured again.
struct Named {
  const char *name;
  uint8_t value;
};
constexpr Named kUses[] = {
    {"frb2", BmcWatchdog::kUseFrb2},      {"post", BmcWatchdog::kUsePost},
    {"os-load", BmcWatchdog::kUseOsLoad}, {"sms-os", BmcWatchdog::kUseSmsOs},
    {"oem", BmcWatchdog::kUseOem},
};
constexpr Named kActions[] = {
    {"none", BmcWatchdog::kActionNone},
    {"hard-reset", BmcWatchdog::kActionHardReset},
    {"power-down", BmcWatchdog::kActionPowerDown},
    {"power-cycle", BmcWatchdog::kActionPowerCycle},
};
constexpr Named kInterrupts[] = {{"none", 0}, {"smi", 1}, {"nmi", 2}, {"messaging", 3}};

// A string that matches no name is not rejected here but goes on to ConfigNumber, since numbers
// may also be written as strings. The range check covers numbers only, and because max is a byte
// the narrowing cast loses nothing.
template <size_t N>
uint8_t ParseNamed(const Named (&table)[N], const nlohmann::json &value, const std::string &key,
                   uint8_t max) {
  if (value.is_string()) {
    for (const Named &entry : table) {
      if (value.get<std::string>() == entry.name) return entry.value;
    }
  }
  const uint64_t number = ConfigNumber(value, ("bmc watchdog: " + key).c_str());
  if (number > max) throw std::runtime_error("bmc watchdog: " + key + ": out of range");
  return static_cast<uint8_t>(number);
}

// Returns a JSON string for a value in the table and a JSON number otherwise. No name exists for
// use 0, for example, so it is dumped as 0, which ParseNamed accepts as a number.
template <size_t N>
nlohmann::json NameOf(const Named (&table)[N], uint8_t value) {
  for (const Named &entry : table) {
    if (entry.value == value) return entry.name;
  }
  return value;
}

// The callers cast the result to 8 or 16 bits, so max has to be the largest value of the target
// type. A larger number throws instead of being cut down silently.
uint64_t Number(const nlohmann::json &value, const std::string &key, uint64_t max) {
  const uint64_t number = ConfigNumber(value, ("bmc watchdog: " + key).c_str());
  if (number > max) throw std::runtime_error("bmc watchdog: " + key + ": out of range");
  return number;
}

bool Bool(const nlohmann::json &value, const std::string &key) {
  return ConfigBool(value, ("bmc watchdog: " + key).c_str());
}

}  // namespace

std::string BmcWatchdog::UseName(uint8_t use) {
  const nlohmann::json name = NameOf(kUses, use);
  return name.is_string() ? name.get<std::string>() : std::to_string(use);
}

std::string BmcWatchdog::ActionName(uint8_t action) {
  const nlohmann::json name = NameOf(kActions, action);
  return name.is_string() ? name.get<std::string>() : std::to_string(action);
}

// Computes the countdown on demand; nothing is decremented as time passes. Elapsed time is rounded
// down to whole ticks: 250 ms into a countdown of 3000 ticks of 100 ms, 2 ticks have passed and
// 2998 is reported.
uint16_t BmcWatchdog::PresentCountdown(uint64_t nowNs) const {
  if (!running_) return stoppedCountdown_;
  // The subtraction is unsigned, so a nowNs at or before the start must count as zero elapsed;
  // otherwise it would wrap and show the timer as run out.
  const uint64_t elapsed = nowNs > startNs_ ? (nowNs - startNs_) / kTickNs : 0;
  return elapsed >= startCountdown_ ? 0 : static_cast<uint16_t>(startCountdown_ - elapsed);
}

// Expires the timer once its deadline is reached and returns at most one expiry, because the timer
// stops here until it is started again. Handle does not call this, so a Get past the deadline
// still shows the timer running at 0, and a Reset there starts a new countdown with no expiry
// recorded. Advance therefore has to run before a request at the same time.
std::vector<BmcWatchdog::Expiry> BmcWatchdog::Advance(uint64_t nowNs) {
  std::vector<Expiry> out;
  if (!running_) return out;
  // Widened before multiplying: 3000 ticks of 100 ms are 300,000,000,000 ns, more than 32 bits
  // hold.
  const uint64_t endNs = startNs_ + uint64_t{startCountdown_} * kTickNs;
  if (nowNs < endNs) return out;
  running_ = false;
  stoppedCountdown_ = 0;
  // Flags accumulate over expiries, one bit for each use: use 2 sets 0x04. They stay set until a
  // Set clears them or Configure replaces them.
  expirationFlags_ = static_cast<uint8_t>(expirationFlags_ | (1u << use_));
  Expiry expiry;
  // The time recorded is the deadline, not the moment of this call, so the result doesn't depend
  // on how coarsely the caller steps time.
  expiry.timeNs = endNs;
  expiry.timerUse = use_;
  expiry.action = TimeoutAction();
  expiry.logged = !dontLog_;
  expiries_.push_back(expiry);
  out.push_back(expiry);
  return out;
}

// Returns false, with the response untouched, for a request that isn't the watchdog's or when the
// watchdog is configured as unsupported. True means the response is filled in, even if it carries
// an error code.
bool BmcWatchdog::Handle(const IpmiRequest &request, IpmiResponse &response, uint64_t nowNs) {
  if (request.netFn != kNetFnApp || !supported_) return false;
  // This first switch admits just three commands, which is why the default case of the second can
  // stand for Reset. A command added here needs its own case there, or it would restart the timer.
  switch (request.command) {
    case IpmiApp::kGetWatchdogTimer:
    case IpmiApp::kSetWatchdogTimer:
    case IpmiApp::kResetWatchdogTimer:
      break;
    default:
      return false;
  }
  response.completionCode = 0x00;
  response.data.clear();
  switch (request.command) {
    case IpmiApp::kGetWatchdogTimer: {
      if (!request.data.empty()) {
        response.completionCode = kCcRequestLengthInvalid;
        return true;
      }
      const uint16_t present = PresentCountdown(nowNs);
      // Bit 6 of the first byte reports the running state, not the don't-stop bit of the last Set.
      // A running timer with use 4 and logging off gives 0xC4. Countdowns go out low byte first:
      // 3000 (0x0BB8) as 0xB8, 0x0B.
      response.data = {
          static_cast<uint8_t>((dontLog_ ? kDontLogBit : 0) | (running_ ? kRunningBit : 0) | use_),
          actions_,
          preTimeoutInterval_,
          expirationFlags_,
          static_cast<uint8_t>(initialCountdown_ & 0xFF),
          static_cast<uint8_t>(initialCountdown_ >> 8),
          static_cast<uint8_t>(present & 0xFF),
          static_cast<uint8_t>(present >> 8),
      };
      return true;
    }
    case IpmiApp::kSetWatchdogTimer:
      HandleSet(request.data, nowNs, response);
      return true;
    default:  // Reset Watchdog Timer
      if (!request.data.empty()) {
        response.completionCode = kCcRequestLengthInvalid;
      } else if (!initialized_) {
        response.completionCode = kCcNotInitialised;
      } else {
        // Reset reloads the full initial countdown whether the timer was running or stopped, and
        // it is the one command that starts a stopped timer. Expiration flags are left alone.
        running_ = true;
        startNs_ = nowNs;
        startCountdown_ = initialCountdown_;
      }
      return true;
  }
}

// Set Watchdog Timer: timer use (bit 7 don't log, bit 6 don't stop, bits
// 2:0 use), timer actions, pre-timeout interval, expiration flags to clear,
// initial countdown (least significant byte first).
void BmcWatchdog::HandleSet(const std::vector<uint8_t> &data, uint64_t nowNs,
                            IpmiResponse &response) {
  if (data.size() != 6) {
    response.completionCode = kCcRequestLengthInvalid;
    return;
  }
  const uint8_t use = data[0] & kUseMask;
  const uint8_t action = data[1] & 0x07;
  const uint8_t interrupt = (data[1] >> kPreTimeoutShift) & 0x07;
  const uint16_t countdown = static_cast<uint16_t>(data[4] | (data[5] << 8));
  // All checks come before the first write to a member, so a refused Set changes nothing. The
  // interval is in seconds and the countdown in 100 ms ticks, hence the factor 10: an interval of
  // 30 s needs a countdown of at least 300, and 299 is refused. Without an interrupt the interval
  // isn't checked.
  if (use == 0 || use > kUseOem || action > kActionPowerCycle || interrupt > 3 ||
      (interrupt != 0 && uint32_t{data[2]} * 10 > countdown)) {
    response.completionCode = kCcInvalidDataField;
    return;
  }
  const bool dontStop = (data[0] & kRunningBit) != 0;
  initialized_ = true;
  use_ = use;
  dontLog_ = (data[0] & kDontLogBit) != 0;
  // Keeps the action (bits 2:0) and the interrupt (bits 6:4) and drops bits 3 and 7, so 0x91 is
  // stored as 0x11. Dump shifts this byte without masking it and relies on bit 7 being clear.
  actions_ = static_cast<uint8_t>(data[1] & 0x77);
  preTimeoutInterval_ = data[2];
  // A one bit clears its flag and a zero bit keeps it: flags 0x14 with 0x04 in the request leave
  // 0x10.
  expirationFlags_ = static_cast<uint8_t>(expirationFlags_ & ~data[3]);
  initialCountdown_ = countdown;
  // Don't stop only keeps a running timer going. A stopped timer stays stopped whatever the bit
  // says, and needs a Reset to start.
  if (running_ && dontStop) {
    // Keeps running, from the new countdown.
    startNs_ = nowNs;
    startCountdown_ = countdown;
  } else {
    running_ = false;
    stoppedCountdown_ = countdown;
  }
}

// Keys of "bmc": {"watchdog": {...}} (every number may be a JSON integer or
// a string such as "0x0BB8"):
//   "supported": bool (false: the three commands get 0xC1)
//   "timerUse": "frb2" | "post" | "os-load" | "sms-os" | "oem" | number
//   "running": bool (true: counting down from the moment the scenario is read)
//   "dontLog": bool
//   "timeoutAction": "none" | "hard-reset" | "power-down" | "power-cycle" | number
//   "preTimeoutInterrupt": "none" | "smi" | "nmi" | "messaging" | number
//   "preTimeoutInterval": seconds
//   "expirationFlags": byte (bit n: use n has expired)
//   "initialCountdown": 100 ms units
//   "presentCountdown": 100 ms units (default: the initial countdown); where
//       a running timer starts or a stopped one stands
//   "initialized": bool (default true when a use is given: Reset may start it)
//   "expiries": [{"timeNs", "timerUse", "timeoutAction", "logged"}], as Dump writes them
void BmcWatchdog::Configure(const nlohmann::json &config, uint64_t nowNs) {
  // Keys that are absent leave their settings as they were, so a configuration can be applied on
  // top of another. The order of the steps below matters, as later keys override what earlier ones
  // derive.
  CheckConfigKeys(config, "bmc watchdog",
                  {"supported", "timerUse", "running", "dontLog", "timeoutAction",
                   "preTimeoutInterrupt", "preTimeoutInterval", "expirationFlags",
                   "initialCountdown", "presentCountdown", "initialized", "expiries"});
  if (config.contains("supported")) supported_ = Bool(config["supported"], "supported");
  if (config.contains("timerUse")) {
    use_ = ParseNamed(kUses, config["timerUse"], "timerUse", kUseOem);
    initialized_ = true;
  }
  // Read after timerUse, so that an explicit false overrides the true implied by giving a use.
  if (config.contains("initialized")) initialized_ = Bool(config["initialized"], "initialized");
  if (config.contains("dontLog")) dontLog_ = Bool(config["dontLog"], "dontLog");
  if (config.contains("timeoutAction")) {
    // Action and interrupt share one byte, so each key replaces its own bits and keeps the
    // other's.
    actions_ =
        static_cast<uint8_t>((actions_ & 0x70) | ParseNamed(kActions, config["timeoutAction"],
                                                            "timeoutAction", kActionPowerCycle));
  }
  if (config.contains("preTimeoutInterrupt")) {
    actions_ = static_cast<uint8_t>(
        (actions_ & 0x07) |
        (ParseNamed(kInterrupts, config["preTimeoutInterrupt"], "preTimeoutInterrupt", 3)
         << kPreTimeoutShift));
  }
  if (config.contains("preTimeoutInterval")) {
    preTimeoutInterval_ =
        static_cast<uint8_t>(Number(config["preTimeoutInterval"], "preTimeoutInterval", 0xFF));
  }
  if (config.contains("expirationFlags")) {
    expirationFlags_ =
        static_cast<uint8_t>(Number(config["expirationFlags"], "expirationFlags", 0xFF));
  }
  if (config.contains("initialCountdown")) {
    initialCountdown_ =
        static_cast<uint16_t>(Number(config["initialCountdown"], "initialCountdown", 0xFFFF));
    // Sets the default for the present countdown, so it must come before presentCountdown is read.
    stoppedCountdown_ = initialCountdown_;
  }
  if (config.contains("presentCountdown")) {
    stoppedCountdown_ =
        static_cast<uint16_t>(Number(config["presentCountdown"], "presentCountdown", 0xFFFF));
  }
  if (config.contains("running")) {
    running_ = Bool(config["running"], "running");
    if (running_) {
      startNs_ = nowNs;
      // Needs both countdown keys applied first. With an initial countdown of 3000 and a present
      // one of 1200, the timer expires after 1200 ticks, while a later Reset starts again from
      // 3000.
      startCountdown_ = stoppedCountdown_;
    }
  }
  if (config.contains("expiries")) {
    const nlohmann::json &list = config["expiries"];
    if (!list.is_array()) throw std::runtime_error("bmc watchdog: expiries: not an array");
    // The list replaces the recorded expiries instead of adding to them, so feeding back a dump
    // doesn't duplicate entries.
    expiries_.clear();
    for (const nlohmann::json &item : list) {
      CheckConfigKeys(item, "bmc watchdog expiries",
                      {"timeNs", "timerUse", "timeoutAction", "logged"});
      Expiry expiry;
      if (item.contains("timeNs"))
        expiry.timeNs = Number(item["timeNs"], "expiries.timeNs", UINT64_MAX);
      if (item.contains("timerUse")) {
        // Accepts the whole three-bit range, wider than the top-level timerUse key, which stops at
        // kUseOem.
        expiry.timerUse = ParseNamed(kUses, item["timerUse"], "expiries.timerUse", 7);
      }
      if (item.contains("timeoutAction")) {
        expiry.action = ParseNamed(kActions, item["timeoutAction"], "expiries.timeoutAction", 7);
      }
      if (item.contains("logged")) expiry.logged = Bool(item["logged"], "expiries.logged");
      expiries_.push_back(expiry);
    }
  }
}

// The same shape Configure reads, so a dump can be fed back.
nlohmann::json BmcWatchdog::Dump(uint64_t nowNs) const {
  // Reads the state without advancing it: a running timer past its deadline is dumped as running
  // with a present countdown of 0. The start time isn't dumped, so a timer read back counts from
  // the time given to Configure, with the ticks that were left.
  nlohmann::json expiries = nlohmann::json::array();
  for (const Expiry &expiry : expiries_) {
    expiries.push_back({{"timeNs", expiry.timeNs},
                        {"timerUse", NameOf(kUses, expiry.timerUse)},
                        {"timeoutAction", NameOf(kActions, expiry.action)},
                        {"logged", expiry.logged}});
  }
  return {
      {"supported", supported_},
      {"initialized", initialized_},
      {"timerUse", NameOf(kUses, use_)},
      {"running", running_},
      {"dontLog", dontLog_},
      {"timeoutAction", NameOf(kActions, TimeoutAction())},
      {"preTimeoutInterrupt",
       NameOf(kInterrupts, static_cast<uint8_t>(actions_ >> kPreTimeoutShift))},
      {"preTimeoutInterval", preTimeoutInterval_},
      {"expirationFlags", expirationFlags_},
      {"initialCountdown", initialCountdown_},
      {"presentCountdown", PresentCountdown(nowNs)},
      {"expiries", expiries},
  };
}

}  // namespace sim

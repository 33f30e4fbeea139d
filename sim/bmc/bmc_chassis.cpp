// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC's System Boot Options: the set-in-progress state (parameter 0)
// and the boot flags (parameter 5), through which the BMC asks the host for
// a CMOS clear. Other parameters answer 0x80 (parameter not supported).
#include "sim/bmc/bmc_chassis.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "include/ipmi_commands.h"
#include "sim/common/config.h"

namespace sim {
namespace {

constexpr uint8_t kCcOk = 0x00;
constexpr uint8_t kCcRequestLength = 0xC7;
constexpr uint8_t kCcInvalidField = 0xCC;

constexpr uint8_t kParameterVersion = 0x01;
constexpr uint8_t kSelectorInvalidBit = 0x80;  // parameter marked invalid / locked
constexpr uint8_t kSelectorMask = 0x7F;

void Answer(IpmiResponse &response, uint8_t completionCode) {
  response.completionCode = completionCode;
  response.data.clear();
}

uint8_t ByteOf(const nlohmann::json &value, const char *key) {
  const uint64_t byte = ConfigNumber(value, (std::string("chassis.") + key).c_str());
  if (byte > 0xFF) throw std::runtime_error(std::string("chassis.") + key + ": not a byte");
  return static_cast<uint8_t>(byte);
}

}  // namespace

bool BmcChassis::Handle(const IpmiRequest &request, IpmiResponse &response, const VirtualClock *) {
  if (request.netFn != kNetFnChassis) return false;
  const std::vector<uint8_t> &data = request.data;
  switch (request.command) {
    case IpmiChassis::kGetSystemBootOptions: {
      // Parameter selector, set selector, block selector.
      if (data.size() != 3) {
        Answer(response, kCcRequestLength);
        return true;
      }
      const uint8_t parameter = data[0] & kSelectorMask;
      if (parameter == kParamSetInProgress) {
        uint8_t state = setInProgress_;
        if (!setInProgressAnswers_.empty()) {
          state = setInProgressAnswers_.front();
          setInProgressAnswers_.pop_front();
        }
        Answer(response, kCcOk);
        response.data = {kParameterVersion, kParamSetInProgress, state};
      } else if (parameter == kParamBootFlags) {
        Answer(response, kCcOk);
        response.data = {
            kParameterVersion,
            static_cast<uint8_t>(kParamBootFlags | (bootFlagsInvalid_ ? kSelectorInvalidBit : 0))};
        response.data.insert(response.data.end(), bootFlags_.begin(), bootFlags_.end());
      } else {
        Answer(response, kCcParameterNotSupported);
      }
      return true;
    }
    case IpmiChassis::kSetSystemBootOptions: {
      // Parameter selector (bit 7: mark invalid), then the parameter data.
      if (data.empty()) {
        Answer(response, kCcRequestLength);
        return true;
      }
      const uint8_t parameter = data[0] & kSelectorMask;
      if (parameter == kParamSetInProgress) {
        if (data.size() != 2) {
          Answer(response, kCcRequestLength);
        } else if ((data[1] & 0x03) == 0x03) {  // reserved state
          Answer(response, kCcInvalidField);
        } else {
          setInProgress_ = data[1] & 0x03;
          Answer(response, kCcOk);
        }
      } else if (parameter == kParamBootFlags) {
        if (data.size() != 6) {
          Answer(response, kCcRequestLength);
        } else {
          std::copy(data.begin() + 1, data.end(), bootFlags_.begin());
          bootFlagsInvalid_ = (data[0] & kSelectorInvalidBit) != 0;
          ++bootFlagWrites_;
          Answer(response, kCcOk);
        }
      } else {
        Answer(response, kCcParameterNotSupported);
      }
      return true;
    }
    default:
      return false;
  }
}

// Keys of the "chassis" object, all optional; absent keys keep the current
// state. Dump writes the same shape, so a dump can be fed back.
//   "bootFlags": boot flags data bytes 1 to 5 (e.g. [128, 128, 0, 0, 0] or
//                ["0x80", "0x80", 0, 0, 0]: a valid CMOS-clear request);
//   "bootFlagsInvalid": the boot flags parameter marked invalid;
//   "bootFlagWrites": Set System Boot Options writes of the boot flags so far;
//   "setInProgress": set-in-progress state answered by default (0 to 2);
//   "setInProgressAnswers": states answered by the next reads of parameter 0;
//   "clearCmosRequested": written by Dump for readers, ignored here.
void BmcChassis::Configure(const nlohmann::json &config) {
  CheckConfigKeys(config, "chassis",
                  {"bootFlags", "bootFlagsInvalid", "bootFlagWrites", "setInProgress",
                   "setInProgressAnswers", "clearCmosRequested"});
  if (config.contains("bootFlags")) {
    const nlohmann::json &flags = config["bootFlags"];
    if (!flags.is_array() || flags.size() != 5) {
      throw std::runtime_error("chassis.bootFlags: five data bytes");
    }
    for (size_t i = 0; i < 5; ++i) bootFlags_[i] = ByteOf(flags[i], "bootFlags");
  }
  if (config.contains("bootFlagsInvalid")) {
    bootFlagsInvalid_ = ConfigBool(config["bootFlagsInvalid"], "chassis.bootFlagsInvalid");
  }
  if (config.contains("bootFlagWrites")) {
    bootFlagWrites_ =
        static_cast<uint32_t>(ConfigNumber(config["bootFlagWrites"], "chassis.bootFlagWrites"));
  }
  if (config.contains("setInProgress")) {
    const uint8_t state = ByteOf(config["setInProgress"], "setInProgress");
    if (state > 2) throw std::runtime_error("chassis.setInProgress: 0, 1 or 2");
    setInProgress_ = state;
  }
  if (config.contains("setInProgressAnswers")) {
    if (!config["setInProgressAnswers"].is_array()) {
      throw std::runtime_error("chassis.setInProgressAnswers: an array");
    }
    setInProgressAnswers_.clear();
    for (const auto &state : config["setInProgressAnswers"]) {
      QueueSetInProgressAnswer(ByteOf(state, "setInProgressAnswers"));
    }
  }
}

nlohmann::json BmcChassis::Dump() const {
  return {
      {"bootFlags", std::vector<uint8_t>(bootFlags_.begin(), bootFlags_.end())},
      {"bootFlagsInvalid", bootFlagsInvalid_},
      {"bootFlagWrites", bootFlagWrites_},
      {"setInProgress", setInProgress_},
      {"setInProgressAnswers",
       std::vector<uint8_t>(setInProgressAnswers_.begin(), setInProgressAnswers_.end())},
      {"clearCmosRequested", (bootFlags_[0] & 0x80) != 0 && (bootFlags_[1] & 0x80) != 0},
  };
}

}  // namespace sim

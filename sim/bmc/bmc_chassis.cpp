// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC's System Boot Options: the set-in-progress state (parameter 0),
// the boot info acknowledge (parameter 4) and the boot flags (parameter 5),
// through which the BMC asks the host for a CMOS clear or a boot device.
// Other parameters answer 0x80 (parameter not supported). The BMC does not
// clear the boot flags' valid bit on its own (no 60-second timer, no
// parameter 3): only a host's write does.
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
      } else if (parameter == kParamBootInfoAcknowledge) {
        Answer(response, kCcOk);
        response.data = {kParameterVersion, kParamBootInfoAcknowledge, bootInfoAckMask_,
                         bootInfoAck_};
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
      Answer(response, HandleSet(data));
      setRequests_.push_back(SetRequest{data[0], std::vector<uint8_t>(data.begin() + 1, data.end()),
                                        response.completionCode});
      return true;
    }
    default:
      return false;
  }
}

// The completion code of one Set System Boot Options; the state changes
// only with 0x00.
uint8_t BmcChassis::HandleSet(const std::vector<uint8_t> &data) {
  const uint8_t parameter = data[0] & kSelectorMask;
  if (parameter == kParamSetInProgress) {
    if (data.size() != 2) return kCcRequestLength;
    if ((data[1] & 0x03) == 0x03) return kCcInvalidField;  // reserved state
    setInProgress_ = data[1] & 0x03;
    return kCcOk;
  }
  if (parameter == kParamBootInfoAcknowledge) {
    // Data byte 1: write mask; data byte 2: the acknowledge bits, of which
    // only those in the mask change.
    if (data.size() != 3) return kCcRequestLength;
    if (refuseBootInfoAck_ != kCcOk) return refuseBootInfoAck_;
    bootInfoAckMask_ = data[1];
    bootInfoAck_ = static_cast<uint8_t>((bootInfoAck_ & ~data[1]) | (data[2] & data[1]));
    return kCcOk;
  }
  if (parameter == kParamBootFlags) {
    if (data.size() != 6) return kCcRequestLength;
    if (refuseBootFlags_ != kCcOk) return refuseBootFlags_;
    std::copy(data.begin() + 1, data.end(), bootFlags_.begin());
    bootFlagsInvalid_ = (data[0] & kSelectorInvalidBit) != 0;
    ++bootFlagWrites_;
    return kCcOk;
  }
  return kCcParameterNotSupported;
}

// Keys of the "chassis" object, all optional; absent keys keep the current
// state. Dump writes the same shape, so a dump can be fed back.
//   "bootFlags": boot flags data bytes 1 to 5 (e.g. [128, 128, 0, 0, 0] or
//                ["0x80", "0x80", 0, 0, 0]: a valid CMOS-clear request);
//   "bootFlagsInvalid": the boot flags parameter marked invalid;
//   "bootFlagWrites": Set System Boot Options writes of the boot flags taken so far;
//   "bootInfoAcknowledge": [write mask, data]: parameter 4 as a read answers it;
//   "refuseBootFlagsWrites", "refuseBootInfoAcknowledgeWrites": a completion
//                code that every write of parameter 5 resp. 4 is answered
//                with, the write not taken (0, the default: taken);
//   "setRequests": [{"selector": byte, "data": [bytes], "completionCode": byte}]:
//                the Set System Boot Options requests so far, in order;
//   "setInProgress": set-in-progress state answered by default (0 to 2);
//   "setInProgressAnswers": states answered by the next reads of parameter 0;
//   "clearCmosRequested", "bootFlagsDecoded" (valid, persistent, efiBoot,
//                clearCmos, deviceSelector, deviceInstance), "biosPostHandled"
//                (parameter 4 bit 0 clear): written by Dump for readers,
//                ignored here.
void BmcChassis::Configure(const nlohmann::json &config) {
  CheckConfigKeys(config, "chassis",
                  {"bootFlags", "bootFlagsInvalid", "bootFlagWrites", "bootInfoAcknowledge",
                   "refuseBootFlagsWrites", "refuseBootInfoAcknowledgeWrites", "setRequests",
                   "setInProgress", "setInProgressAnswers", "clearCmosRequested",
                   "bootFlagsDecoded", "biosPostHandled"});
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
  if (config.contains("bootInfoAcknowledge")) {
    const nlohmann::json &ack = config["bootInfoAcknowledge"];
    if (!ack.is_array() || ack.size() != 2) {
      throw std::runtime_error("chassis.bootInfoAcknowledge: [write mask, data]");
    }
    bootInfoAckMask_ = ByteOf(ack[0], "bootInfoAcknowledge");
    bootInfoAck_ = ByteOf(ack[1], "bootInfoAcknowledge");
  }
  if (config.contains("refuseBootFlagsWrites")) {
    refuseBootFlags_ = ByteOf(config["refuseBootFlagsWrites"], "refuseBootFlagsWrites");
  }
  if (config.contains("refuseBootInfoAcknowledgeWrites")) {
    refuseBootInfoAck_ =
        ByteOf(config["refuseBootInfoAcknowledgeWrites"], "refuseBootInfoAcknowledgeWrites");
  }
  if (config.contains("setRequests")) {
    const nlohmann::json &requests = config["setRequests"];
    if (!requests.is_array()) throw std::runtime_error("chassis.setRequests: an array");
    std::vector<SetRequest> parsed;
    for (const auto &item : requests) {
      CheckConfigKeys(item, "chassis.setRequests[]", {"selector", "data", "completionCode"});
      SetRequest request;
      if (item.contains("selector")) request.selector = ByteOf(item["selector"], "setRequests");
      if (item.contains("data")) {
        if (!item["data"].is_array()) throw std::runtime_error("chassis.setRequests: data bytes");
        for (const auto &byte : item["data"]) request.data.push_back(ByteOf(byte, "setRequests"));
      }
      if (item.contains("completionCode")) {
        request.completionCode = ByteOf(item["completionCode"], "setRequests");
      }
      parsed.push_back(std::move(request));
    }
    setRequests_ = std::move(parsed);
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
  nlohmann::json requests = nlohmann::json::array();
  for (const SetRequest &request : setRequests_) {
    requests.push_back({{"selector", request.selector},
                        {"data", request.data},
                        {"completionCode", request.completionCode}});
  }
  // For readers: the boot flags' fields that a boot-device request uses.
  const nlohmann::json decoded = {
      {"valid", (bootFlags_[0] & 0x80) != 0},          {"persistent", (bootFlags_[0] & 0x40) != 0},
      {"efiBoot", (bootFlags_[0] & 0x20) != 0},        {"clearCmos", (bootFlags_[1] & 0x80) != 0},
      {"deviceSelector", (bootFlags_[1] >> 2) & 0x0F}, {"deviceInstance", bootFlags_[4] & 0x1F},
  };
  return {
      {"bootFlags", std::vector<uint8_t>(bootFlags_.begin(), bootFlags_.end())},
      {"bootFlagsInvalid", bootFlagsInvalid_},
      {"bootFlagWrites", bootFlagWrites_},
      {"bootInfoAcknowledge", {bootInfoAckMask_, bootInfoAck_}},
      {"refuseBootFlagsWrites", refuseBootFlags_},
      {"refuseBootInfoAcknowledgeWrites", refuseBootInfoAck_},
      {"setRequests", requests},
      {"setInProgress", setInProgress_},
      {"setInProgressAnswers",
       std::vector<uint8_t>(setInProgressAnswers_.begin(), setInProgressAnswers_.end())},
      {"clearCmosRequested", (bootFlags_[0] & 0x80) != 0 && (bootFlags_[1] & 0x80) != 0},
      {"bootFlagsDecoded", decoded},
      {"biosPostHandled", (bootInfoAck_ & kAckBiosPost) == 0},
  };
}

}  // namespace sim

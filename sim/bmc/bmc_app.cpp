// SPDX-License-Identifier: BSD-2-Clause-Patent
// BMC model, NetFn App: Get Device ID, Get Self Test Results, Get System
// Interface Capabilities, and the few commands a Linux guest's IPMI driver
// sends while it starts (BMC Global Enables, Message Flags, Channel Info).
#include "sim/bmc/bmc_app.h"

#include <stdexcept>
#include <string>

#include "include/ipmi_commands.h"
#include "sim/common/config.h"

namespace sim {

namespace {

constexpr uint8_t kCcInvalidDataField = 0xCC;
constexpr uint8_t kCcRequestLengthInvalid = 0xC7;

struct SelfTestKind {
  const char *name;
  uint8_t result;
};
constexpr SelfTestKind kSelfTestKinds[] = {
    {"ok", 0x55},
    {"not-implemented", 0x56},
    {"corrupted", 0x57},
    {"fatal", 0x58},
};

// A byte-sized number: a JSON integer or a string such as "0x57".
uint64_t Number(const nlohmann::json &value, const std::string &key, uint64_t max) {
  const uint64_t number = ConfigNumber(value, ("bmc app: " + key).c_str());
  if (number > max) throw std::runtime_error("bmc app: " + key + ": out of range");
  return number;
}

uint8_t Byte(const nlohmann::json &value, const std::string &key) {
  return static_cast<uint8_t>(Number(value, key, 0xFF));
}

bool Bool(const nlohmann::json &value, const std::string &key) {
  return ConfigBool(value, ("bmc app: " + key).c_str());
}

}  // namespace

// Defaults: device ID 0x20, revision 1 with SDRs, firmware 1.00, IPMI 2.0, a
// BMC with every device function but bridging, manufacturer and product IDs
// that belong to nobody.
BmcApp::BmcApp()
    : deviceId{0x20, 0x81, 0x01, 0x00, 0x02, 0xBF, 0x00, 0x00,
               0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00} {}

bool BmcApp::Answers(const IpmiRequest &request) const {
  if (request.netFn != kNetFnApp) return true;
  switch (request.command) {
    case IpmiApp::kGetDeviceId:
      return !deviceIdNoAnswer;
    case IpmiApp::kGetSelfTestResults:
      return !selfTestNoAnswer;
    case IpmiApp::kGetSystemInterfaceCapabilities:
      return !capabilitiesNoAnswer;
    default:
      return true;
  }
}

bool BmcApp::Handle(const IpmiRequest &request, IpmiResponse &response, const VirtualClock *) {
  if (request.netFn != kNetFnApp) return false;
  response.completionCode = 0x00;
  response.data.clear();
  const auto expectLength = [&](size_t length) {
    if (request.data.size() == length) return true;
    response.completionCode = kCcRequestLengthInvalid;
    return false;
  };
  switch (request.command) {
    case IpmiApp::kGetDeviceId:
      if (expectLength(0)) response.data.assign(deviceId.begin(), deviceId.end());
      return true;
    case IpmiApp::kGetSelfTestResults:
      if (expectLength(0)) response.data = {selfTestResult, selfTestDetail};
      return true;
    case IpmiApp::kGetSystemInterfaceCapabilities:
      if (!expectLength(1)) return true;
      switch (request.data[0] & 0x0F) {
        case 0x00:  // SSIF: reserved, transaction support / PEC / version, input, output
          response.data = {0x00, 0x00, inputMaxMessageSize, outputMaxMessageSize};
          break;
        case 0x01:  // KCS: reserved, system interface version, input maximum message size
        case 0x02:  // SMIC: same layout
          response.data = {0x00, 0x00, inputMaxMessageSize};
          break;
        default:
          response.completionCode = kCcInvalidDataField;
          break;
      }
      return true;
    case IpmiApp::kSetBmcGlobalEnables:
      if (expectLength(1)) globalEnables = request.data[0];
      return true;
    case IpmiApp::kGetBmcGlobalEnables:
      if (expectLength(0)) response.data = {globalEnables};
      return true;
    case IpmiApp::kClearMessageFlags:
      if (expectLength(1)) messageFlags = static_cast<uint8_t>(messageFlags & ~request.data[0]);
      return true;
    case IpmiApp::kGetMessageFlags:
      if (expectLength(0)) response.data = {messageFlags};
      return true;
    case IpmiApp::kGetChannelInfo: {
      if (!expectLength(1)) return true;
      const uint8_t channel = request.data[0] & 0x0F;
      // Only the system interface channel exists: 0x0E (this channel) is 0x0F.
      if (channel != 0x0E && channel != 0x0F) {
        response.completionCode = kCcInvalidDataField;
        return true;
      }
      // channel, medium (system interface), protocol (KCS), session-less,
      // protocol vendor 7154 (the IPMI-defined protocols), auxiliary info
      response.data = {0x0F, 0x0C, 0x05, 0x00, 0xF2, 0x1B, 0x00, 0x00, 0x00};
      return true;
    }
    default:
      return false;
  }
}

// Keys (every number may be a JSON integer or a string such as "0x20"):
//   "deviceId": { "bytes": [15 bytes, applied first],
//                 "deviceId", "deviceRevision", "firmwareMajor" (0..127),
//                 "firmwareMinor" (the BCD byte), "updateInProgress" (bool,
//                 bit 7 of firmware revision 1), "ipmiVersion",
//                 "additionalDeviceSupport", "manufacturerId" (20 bits),
//                 "productId" (16 bits), "auxFirmwareRevision" ([4 bytes]),
//                 "noAnswer" (bool) }
//   "selfTest": { "result": "ok" | "not-implemented" | "corrupted" | "fatal" | byte,
//                 "detail": byte, "noAnswer": bool }
//   "interfaceCapabilities": { "inputMaxMessageSize": byte,
//                 "outputMaxMessageSize": byte (SSIF), "noAnswer": bool }
//   "globalEnables": byte, "messageFlags": byte
void BmcApp::Configure(const nlohmann::json &config) {
  CheckConfigKeys(
      config, "bmc app",
      {"deviceId", "selfTest", "interfaceCapabilities", "globalEnables", "messageFlags"});
  for (const auto &[key, value] : config.items()) {
    if (key == "deviceId") {
      CheckConfigKeys(value, "bmc app: deviceId",
                      {"bytes", "deviceId", "deviceRevision", "firmwareMajor", "firmwareMinor",
                       "updateInProgress", "ipmiVersion", "additionalDeviceSupport",
                       "manufacturerId", "productId", "auxFirmwareRevision", "noAnswer"});
      if (value.contains("bytes")) {
        const auto &bytes = value.at("bytes");
        if (!bytes.is_array() || bytes.size() != deviceId.size()) {
          throw std::runtime_error("bmc app: deviceId.bytes must hold 15 bytes");
        }
        for (size_t i = 0; i < deviceId.size(); ++i) deviceId[i] = Byte(bytes[i], "deviceId.bytes");
      }
      for (const auto &[field, v] : value.items()) {
        const std::string name = "deviceId." + field;
        if (field == "bytes") {
          continue;
        } else if (field == "deviceId") {
          deviceId[0] = Byte(v, name);
        } else if (field == "deviceRevision") {
          deviceId[1] = Byte(v, name);
        } else if (field == "firmwareMajor") {
          deviceId[2] = static_cast<uint8_t>((deviceId[2] & 0x80) | Number(v, name, 0x7F));
        } else if (field == "firmwareMinor") {
          deviceId[3] = Byte(v, name);
        } else if (field == "updateInProgress") {
          deviceId[2] = static_cast<uint8_t>((deviceId[2] & 0x7F) | (Bool(v, name) ? 0x80 : 0));
        } else if (field == "ipmiVersion") {
          deviceId[4] = Byte(v, name);
        } else if (field == "additionalDeviceSupport") {
          deviceId[5] = Byte(v, name);
        } else if (field == "manufacturerId") {
          const uint64_t id = Number(v, name, 0xFFFFF);
          deviceId[6] = static_cast<uint8_t>(id);
          deviceId[7] = static_cast<uint8_t>(id >> 8);
          deviceId[8] = static_cast<uint8_t>(id >> 16);
        } else if (field == "productId") {
          const uint64_t id = Number(v, name, 0xFFFF);
          deviceId[9] = static_cast<uint8_t>(id);
          deviceId[10] = static_cast<uint8_t>(id >> 8);
        } else if (field == "auxFirmwareRevision") {
          if (!v.is_array() || v.size() != 4) {
            throw std::runtime_error("bmc app: deviceId.auxFirmwareRevision must hold 4 bytes");
          }
          for (size_t i = 0; i < 4; ++i) deviceId[11 + i] = Byte(v[i], name);
        } else if (field == "noAnswer") {
          deviceIdNoAnswer = Bool(v, name);
        }
      }
    } else if (key == "selfTest") {
      CheckConfigKeys(value, "bmc app: selfTest", {"result", "detail", "noAnswer"});
      for (const auto &[field, v] : value.items()) {
        const std::string name = "selfTest." + field;
        if (field == "result") {
          bool named = false;
          if (v.is_string()) {
            for (const SelfTestKind &kind : kSelfTestKinds) {
              if (v.get<std::string>() == kind.name) {
                selfTestResult = kind.result;
                named = true;
              }
            }
          }
          if (!named) selfTestResult = Byte(v, name);
        } else if (field == "detail") {
          selfTestDetail = Byte(v, name);
        } else if (field == "noAnswer") {
          selfTestNoAnswer = Bool(v, name);
        }
      }
    } else if (key == "interfaceCapabilities") {
      CheckConfigKeys(value, "bmc app: interfaceCapabilities",
                      {"inputMaxMessageSize", "outputMaxMessageSize", "noAnswer"});
      for (const auto &[field, v] : value.items()) {
        const std::string name = "interfaceCapabilities." + field;
        if (field == "inputMaxMessageSize") {
          inputMaxMessageSize = Byte(v, name);
        } else if (field == "outputMaxMessageSize") {
          outputMaxMessageSize = Byte(v, name);
        } else if (field == "noAnswer") {
          capabilitiesNoAnswer = Bool(v, name);
        }
      }
    } else if (key == "globalEnables") {
      globalEnables = Byte(value, key);
    } else if (key == "messageFlags") {
      messageFlags = Byte(value, key);
    }
  }
}

// The same shape Configure reads, so a dump can be fed back.
nlohmann::json BmcApp::Dump() const {
  nlohmann::json selfTest = {{"detail", selfTestDetail}, {"noAnswer", selfTestNoAnswer}};
  selfTest["result"] = selfTestResult;
  for (const SelfTestKind &kind : kSelfTestKinds) {
    if (kind.result == selfTestResult) selfTest["result"] = kind.name;
  }
  return {
      {"deviceId",
       {{"bytes", std::vector<uint8_t>(deviceId.begin(), deviceId.end())},
        {"noAnswer", deviceIdNoAnswer}}},
      {"selfTest", selfTest},
      {"interfaceCapabilities",
       {{"inputMaxMessageSize", inputMaxMessageSize},
        {"outputMaxMessageSize", outputMaxMessageSize},
        {"noAnswer", capabilitiesNoAnswer}}},
      {"globalEnables", globalEnables},
      {"messageFlags", messageFlags},
  };
}

}  // namespace sim

#include "sim/bmc/bmc_sysinfo.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace sim {

namespace {

constexpr uint8_t kNetFnApp = 0x06;
constexpr uint8_t kCmdSetSystemInfoParameters = 0x58;
constexpr uint8_t kCmdGetSystemInfoParameters = 0x59;
constexpr uint8_t kParameterRevision = 0x11;

constexpr uint8_t kCcOk = 0x00;
constexpr uint8_t kCcParameterNotSupported = 0x80;
constexpr uint8_t kCcSetInProgressActive = 0x81;  // set in progress asked while not complete
constexpr uint8_t kCcInvalidDataField = 0xCC;
constexpr uint8_t kCcRequestLengthInvalid = 0xC7;

constexpr size_t kBlockBytes = 16;
constexpr size_t kFirstBlockStringBytes = 14;

bool IsStringParameter(uint8_t selector) { return (selector >= 1 && selector <= 7) || selector >= 192; }

std::string Hex(const std::vector<uint8_t> &bytes) {
  std::string out;
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof(buf), "%02x", b);
    out += buf;
  }
  return out;
}

}  // namespace

bool BmcSysInfo::StringParameter::Complete() const {
  if (blocks.find(0) == blocks.end()) return false;
  const size_t needed = length <= kFirstBlockStringBytes
                            ? 1
                            : 1 + (length - kFirstBlockStringBytes + kBlockBytes - 1) / kBlockBytes;
  for (size_t n = 0; n < needed; ++n) {
    if (blocks.find(static_cast<uint8_t>(n)) == blocks.end()) return false;
  }
  return true;
}

std::vector<uint8_t> BmcSysInfo::StringParameter::Bytes() const {
  std::vector<uint8_t> out;
  for (const auto &[setSelector, block] : blocks) {
    const size_t expectedStart =
        setSelector == 0 ? 0 : kFirstBlockStringBytes + kBlockBytes * (setSelector - 1);
    if (out.size() != expectedStart) break;  // a gap: the string ends at the missing block
    if (setSelector == 0) {
      out.insert(out.end(), block.begin() + 2, block.end());
    } else {
      out.insert(out.end(), block.begin(), block.end());
    }
  }
  if (out.size() > length) out.resize(length);
  return out;
}

bool BmcSysInfo::Handle(const IpmiRequest &request, IpmiResponse &response, const VirtualClock *) {
  if ((request.netFn & 0xFE) != kNetFnApp) return false;
  if (request.command == kCmdSetSystemInfoParameters) return HandleSet(request, response);
  if (request.command == kCmdGetSystemInfoParameters) return HandleGet(request, response);
  return false;
}

bool BmcSysInfo::HandleSet(const IpmiRequest &request, IpmiResponse &response) {
  response.data.clear();
  if (request.data.size() < 2) {
    response.completionCode = kCcRequestLengthInvalid;
    return true;
  }
  const uint8_t selector = request.data[0];
  if (selector == 0) {
    if (request.data.size() != 2) {
      response.completionCode = kCcRequestLengthInvalid;
      return true;
    }
    const uint8_t state = request.data[1] & 0x03;
    if (state == 3) {
      response.completionCode = kCcInvalidDataField;
      return true;
    }
    if (state == 1 && setInProgress_ == 1) {
      response.completionCode = kCcSetInProgressActive;
      return true;
    }
    setInProgress_ = state == 2 ? 0 : state;  // a commit write completes at once
    response.completionCode = kCcOk;
    return true;
  }
  if (!IsStringParameter(selector)) {
    response.completionCode = kCcParameterNotSupported;
    return true;
  }
  // selector | set selector | 16 data bytes
  if (request.data.size() != 2 + kBlockBytes) {
    response.completionCode = kCcRequestLengthInvalid;
    return true;
  }
  if (setCompletionCode_) {
    response.completionCode = *setCompletionCode_;
    return true;
  }
  const uint8_t setSelector = request.data[1];
  std::array<uint8_t, 16> block{};
  std::copy(request.data.begin() + 2, request.data.end(), block.begin());
  StringParameter &parameter = strings_[selector];
  if (setSelector == 0) {
    // Block 0 starts a new string.
    parameter.blocks.clear();
    parameter.encoding = block[0];
    parameter.length = block[1];
  }
  parameter.blocks[setSelector] = block;
  response.completionCode = kCcOk;
  return true;
}

bool BmcSysInfo::HandleGet(const IpmiRequest &request, IpmiResponse &response) {
  response.data.clear();
  // revision-only flag | parameter selector | set selector | block selector
  if (request.data.size() != 4) {
    response.completionCode = kCcRequestLengthInvalid;
    return true;
  }
  const bool revisionOnly = (request.data[0] & 0x80) != 0;
  const uint8_t selector = request.data[1];
  const uint8_t setSelector = request.data[2];
  if (selector != 0 && !IsStringParameter(selector)) {
    response.completionCode = kCcParameterNotSupported;
    return true;
  }
  response.completionCode = kCcOk;
  response.data.push_back(kParameterRevision);
  if (revisionOnly) return true;
  if (selector == 0) {
    uint8_t state = setInProgress_;
    if (!busyAnswers_.empty()) {
      state = busyAnswers_.front();
      busyAnswers_.pop_front();
    }
    response.data.push_back(state);
    return true;
  }
  response.data.push_back(setSelector);
  std::array<uint8_t, 16> block{};
  auto parameter = strings_.find(selector);
  if (parameter != strings_.end()) {
    auto stored = parameter->second.blocks.find(setSelector);
    if (stored != parameter->second.blocks.end()) block = stored->second;
  }
  response.data.insert(response.data.end(), block.begin(), block.end());
  return true;
}

// Keys of the "sysInfo" object:
//   "setInProgress"      Set In Progress state, 0 complete, 1 in progress, 2 commit write
//   "busyAnswers"        list of Set In Progress values the next Get requests
//                        answer, one each, before the state above
//   "setCompletionCode"  answer every Set of a string parameter with this
//                        code and store nothing
//   "parameters"         initial strings: {"<selector>": {"encoding": n, "string": "..."}}
void BmcSysInfo::Configure(const nlohmann::json &config) {
  for (auto it = config.begin(); it != config.end(); ++it) {
    const std::string &key = it.key();
    if (key != "setInProgress" && key != "busyAnswers" && key != "setCompletionCode" &&
        key != "parameters") {
      throw std::runtime_error("sysInfo: unknown key \"" + key + "\"");
    }
  }
  setInProgress_ = config.value("setInProgress", 0);
  busyAnswers_.clear();
  if (config.contains("busyAnswers")) {
    for (const auto &v : config["busyAnswers"]) busyAnswers_.push_back(v.get<uint8_t>());
  }
  setCompletionCode_.reset();
  if (config.contains("setCompletionCode")) setCompletionCode_ = config["setCompletionCode"].get<uint8_t>();
  strings_.clear();
  if (config.contains("parameters")) {
    for (auto it = config["parameters"].begin(); it != config["parameters"].end(); ++it) {
      const int selector = std::stoi(it.key());
      if (selector < 1 || selector > 255 || !IsStringParameter(static_cast<uint8_t>(selector))) {
        throw std::runtime_error("sysInfo.parameters: not a string parameter: " + it.key());
      }
      for (auto k = it->begin(); k != it->end(); ++k) {
        if (k.key() != "encoding" && k.key() != "string") {
          throw std::runtime_error("sysInfo.parameters: unknown key \"" + k.key() + "\"");
        }
      }
      const std::string text = it->value("string", std::string());
      if (text.size() > 255) throw std::runtime_error("sysInfo.parameters: string longer than 255 bytes");
      StringParameter parameter;
      parameter.encoding = it->value("encoding", 0);
      parameter.length = static_cast<uint8_t>(text.size());
      size_t position = 0;
      for (uint8_t n = 0; n == 0 || position < text.size(); ++n) {
        std::array<uint8_t, 16> block{};
        size_t offset = 0;
        size_t take = kBlockBytes;
        if (n == 0) {
          block[0] = parameter.encoding;
          block[1] = parameter.length;
          offset = 2;
          take = kFirstBlockStringBytes;
        }
        take = std::min(take, text.size() - position);
        std::copy(text.begin() + position, text.begin() + position + take, block.begin() + offset);
        position += take;
        parameter.blocks[n] = block;
      }
      strings_[static_cast<uint8_t>(selector)] = parameter;
    }
  }
}

nlohmann::json BmcSysInfo::Dump() const {
  nlohmann::json out;
  out["setInProgress"] = setInProgress_;
  out["busyAnswers"] = std::vector<uint8_t>(busyAnswers_.begin(), busyAnswers_.end());
  nlohmann::json parameters = nlohmann::json::object();
  for (const auto &[selector, parameter] : strings_) {
    nlohmann::json p;
    p["encoding"] = parameter.encoding;
    p["length"] = parameter.length;
    std::vector<int> sets;
    for (const auto &entry : parameter.blocks) sets.push_back(entry.first);
    p["blocks"] = sets;
    p["complete"] = parameter.Complete();
    const std::vector<uint8_t> bytes = parameter.Bytes();
    p["bytes"] = Hex(bytes);
    // Text only where it is plain ASCII; JSON text must be valid UTF-8.
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b < 0x80; });
    if (parameter.encoding != 2 && ascii) p["string"] = std::string(bytes.begin(), bytes.end());
    parameters[std::to_string(selector)] = p;
  }
  out["parameters"] = parameters;
  return out;
}

std::optional<BmcSysInfo::StringParameter> BmcSysInfo::Parameter(uint8_t selector) const {
  auto it = strings_.find(selector);
  if (it == strings_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> BmcSysInfo::String(uint8_t selector) const {
  auto parameter = Parameter(selector);
  if (!parameter) return std::nullopt;
  const std::vector<uint8_t> bytes = parameter->Bytes();
  return std::string(bytes.begin(), bytes.end());
}

void BmcSysInfo::ScriptSetInProgressAnswers(std::vector<uint8_t> answers) {
  busyAnswers_.assign(answers.begin(), answers.end());
}

}  // namespace sim

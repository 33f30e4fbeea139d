// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/bmc/bmc_sysinfo.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "include/ipmi_commands.h"
#include "sim/common/config.h"

namespace sim {

namespace {

constexpr uint8_t kParameterRevision = 0x11;

constexpr uint8_t kCcOk = 0x00;
constexpr uint8_t kCcSetInProgressActive = 0x81;  // set in progress asked while not complete
constexpr uint8_t kCcInvalidDataField = 0xCC;
constexpr uint8_t kCcRequestLengthInvalid = 0xC7;

// A string parameter travels in 16-byte blocks. Block 0 spends its first two bytes on encoding and
// length, so it carries 14 string bytes and each later block 16. Complete, Bytes and Configure all
// rely on this split and must change together.
constexpr size_t kBlockBytes = 16;
constexpr size_t kFirstBlockStringBytes = 14;

// Selectors 8 to 191 are refused by both Set and Get. Selector 0 is not a string either, so the
// handlers deal with it separately.
bool IsStringParameter(uint8_t selector) {
  return (selector >= 1 && selector <= 7) || selector >= 192;
}

std::string Hex(const std::vector<uint8_t> &bytes) {
  std::string out;
  // Room for two hex digits and the terminator. The fixed width matters because Configure reads
  // the digits back in pairs.
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof(buf), "%02x", b);
    out += buf;
  }
  return out;
}

}  // namespace

// The length comes from block 0, so without that block nothing can be judged complete. The
// division rounds up: length 30 needs 1 + (16 + 15) / 16 = 2 blocks, length 31 needs 1 + (17 + 15)
// / 16 = 3. A length of 14 or less, zero included, needs block 0 alone.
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

// The map iterates in ascending set selector order, so blocks join up correctly whatever order
// they were written in.
std::vector<uint8_t> BmcSysInfo::StringParameter::Bytes() const {
  std::vector<uint8_t> out;
  for (const auto &[setSelector, block] : blocks) {
    // Block n starts at string byte 14 + 16 * (n - 1). With only blocks 0 and 2 held, 14 bytes are
    // collected when block 2 expects to start at 30, so the result is those 14 bytes. If block 0
    // is missing, the result is empty.
    const size_t expectedStart =
        setSelector == 0 ? 0 : kFirstBlockStringBytes + kBlockBytes * (setSelector - 1);
    if (out.size() != expectedStart) break;  // a gap: the string ends at the missing block
    // Byte by byte: g++ 12 at -O2 misreads a range insert from the array
    // here as an overflow (-Wstringop-overflow) and fails the release build.
    for (size_t i = setSelector == 0 ? 2 : 0; i < block.size(); ++i) out.push_back(block[i]);
  }
  // Drops the padding of the last block: length 20 with blocks 0 and 1 collects 30 bytes and keeps
  // 20. A result shorter than the length is not padded, so callers that need the whole string must
  // check Complete.
  if (out.size() > length) out.resize(length);
  return out;
}

bool BmcSysInfo::Handle(const IpmiRequest &request, IpmiResponse &response, const VirtualClock *) {
  // Masking the low bit accepts both the request and response form of the network function. Once a
  // command matches, the handlers return true even for errors, because a completion code is also
  // an answer; false leaves the response untouched.
  if ((request.netFn & 0xFE) != kNetFnApp) return false;
  if (request.command == IpmiApp::kSetSystemInfoParameters) return HandleSet(request, response);
  if (request.command == IpmiApp::kGetSystemInfoParameters) return HandleGet(request, response);
  return false;
}

bool BmcSysInfo::HandleSet(const IpmiRequest &request, IpmiResponse &response) {
  response.data.clear();
  if (request.data.size() < 2) {
    response.completionCode = kCcRequestLengthInvalid;
    return true;
  }
  const uint8_t selector = request.data[0];
  // Selector 0 has its own two-byte request form, so it is handled before the string checks and is
  // not affected by setCompletionCode_.
  if (selector == 0) {
    if (request.data.size() != 2) {
      response.completionCode = kCcRequestLengthInvalid;
      return true;
    }
    // Only the low two bits count; the upper six are ignored. Of the four possible values, 3 is
    // rejected.
    const uint8_t state = request.data[1] & 0x03;
    if (state == 3) {
      response.completionCode = kCcInvalidDataField;
      return true;
    }
    // Only a second "in progress" is refused. Writing 0 or 2 is accepted in any state and returns
    // the stored state to 0, which lets the next writer start.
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
  // The configured code is applied after the selector and length checks, so malformed requests
  // still get their own error codes, and before anything is stored, so the old string survives.
  if (setCompletionCode_) {
    response.completionCode = *setCompletionCode_;
    return true;
  }
  const uint8_t setSelector = request.data[1];
  std::array<uint8_t, 16> block{};
  std::copy(request.data.begin() + 2, request.data.end(), block.begin());
  // Creates the parameter on its first write. A later block that arrives before block 0 is kept
  // with length 0, then discarded when block 0 comes.
  StringParameter &parameter = strings_[selector];
  if (setSelector == 0) {
    // Block 0 starts a new string.
    parameter.blocks.clear();
    parameter.encoding = block[0];
    parameter.length = block[1];
  }
  // Sending the same set selector again replaces that block.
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
  // The parameter revision comes first in every successful answer, and with the revision-only flag
  // it is the whole answer. That early return also means such a request does not use up a scripted
  // busy answer.
  response.completionCode = kCcOk;
  response.data.push_back(kParameterRevision);
  if (revisionOnly) return true;
  if (selector == 0) {
    uint8_t state = setInProgress_;
    // A scripted answer replaces the state in this reply only; setInProgress_ is unchanged. With
    // answers 1, 1 and a stored state of 0, three polls read 1, 1, 0.
    if (!busyAnswers_.empty()) {
      state = busyAnswers_.front();
      busyAnswers_.pop_front();
    }
    response.data.push_back(state);
    return true;
  }
  response.data.push_back(setSelector);
  // A parameter or block that is not held reads as 16 zero bytes with a success code, so the
  // caller cannot tell it from a stored block of zeros.
  std::array<uint8_t, 16> block{};
  auto parameter = strings_.find(selector);
  if (parameter != strings_.end()) {
    auto stored = parameter->second.blocks.find(setSelector);
    if (stored != parameter->second.blocks.end()) block = stored->second;
  }
  response.data.insert(response.data.end(), block.begin(), block.end());
  return true;
}

// Keys of the "sysinfo" object (Dump writes the same shape):
//   "setInProgress"      Set In Progress state, 0 complete, 1 in progress, 2 commit write
//   "busyAnswers"        list of Set In Progress values the next Get requests
//                        answer, one each, before the state above
//   "setCompletionCode"  answer every Set of a string parameter with this
//                        code and store nothing
//   "parameters"         strings held: {"<selector>": {"encoding": n, and
//                        "string": text or "bytes": hex, optionally "length"
//                        (the length block 0 gives, default the byte count)
//                        and "blocks" (the set selectors held, default all
//                        the length needs); "complete" is ignored}}
void BmcSysInfo::Configure(const nlohmann::json &config) {
  CheckConfigKeys(config, "sysinfo",
                  {"setInProgress", "busyAnswers", "setCompletionCode", "parameters"});
  // Each setting goes back to its default before its key is read, so a configuration replaces the
  // previous state rather than adding to it.
  setInProgress_ = 0;
  if (config.contains("setInProgress")) {
    const uint64_t state = ConfigNumber(config["setInProgress"], "sysinfo.setInProgress");
    if (state > 2) throw std::runtime_error("sysinfo.setInProgress: 0, 1 or 2");
    setInProgress_ = static_cast<uint8_t>(state);
  }
  busyAnswers_.clear();
  if (config.contains("busyAnswers")) {
    if (!config["busyAnswers"].is_array())
      throw std::runtime_error("sysinfo.busyAnswers: not an array");
    for (const auto &v : config["busyAnswers"]) {
      const uint64_t answer = ConfigNumber(v, "sysinfo.busyAnswers");
      if (answer > 0xFF) throw std::runtime_error("sysinfo.busyAnswers: not a byte");
      busyAnswers_.push_back(static_cast<uint8_t>(answer));
    }
  }
  setCompletionCode_.reset();
  if (config.contains("setCompletionCode") && !config["setCompletionCode"].is_null()) {
    const uint64_t cc = ConfigNumber(config["setCompletionCode"], "sysinfo.setCompletionCode");
    if (cc > 0xFF) throw std::runtime_error("sysinfo.setCompletionCode: not a byte");
    setCompletionCode_ = static_cast<uint8_t>(cc);
  }
  strings_.clear();
  if (!config.contains("parameters")) return;
  if (!config["parameters"].is_object())
    throw std::runtime_error("sysinfo.parameters: not an object");
  for (auto it = config["parameters"].begin(); it != config["parameters"].end(); ++it) {
    // JSON object keys are strings, so the selector is wrapped as a JSON value to go through the
    // same number parser as other settings.
    const uint64_t selector = ConfigNumber(nlohmann::json(it.key()), "sysinfo.parameters");
    if (selector > 255 || !IsStringParameter(static_cast<uint8_t>(selector))) {
      throw std::runtime_error("sysinfo.parameters: not a string parameter: " + it.key());
    }
    const nlohmann::json &p = *it;
    CheckConfigKeys(p, "sysinfo.parameters",
                    {"encoding", "string", "bytes", "length", "blocks", "complete"});
    std::vector<uint8_t> bytes;
    // When both forms are given, as in the output of Dump for ASCII strings, "bytes" wins and
    // "string" is ignored.
    if (p.contains("bytes")) {
      const std::string hex = p["bytes"].get<std::string>();
      if (hex.size() % 2 != 0)
        throw std::runtime_error("sysinfo.parameters.bytes: odd number of digits");
      for (size_t i = 0; i < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
      }
    } else if (p.contains("string")) {
      const std::string text = p["string"].get<std::string>();
      bytes.assign(text.begin(), text.end());
    }
    // The length field in block 0 is one byte, and this limit also keeps the block counter below
    // within 17 blocks.
    if (bytes.size() > 255) throw std::runtime_error("sysinfo.parameters: longer than 255 bytes");
    StringParameter parameter;
    parameter.encoding = static_cast<uint8_t>(
        p.contains("encoding") ? ConfigNumber(p["encoding"], "sysinfo.parameters.encoding") : 0);
    parameter.length = static_cast<uint8_t>(bytes.size());
    // An explicit length changes only what block 0 announces, not the bytes stored, so a string
    // can be set up as shorter or longer than its data.
    if (p.contains("length")) {
      const uint64_t length = ConfigNumber(p["length"], "sysinfo.parameters.length");
      if (length > 255) throw std::runtime_error("sysinfo.parameters.length: not a byte");
      parameter.length = static_cast<uint8_t>(length);
    }
    size_t position = 0;
    // The n == 0 test makes block 0 exist even for an empty string. A 20-byte string puts 14 bytes
    // in block 0 and 6 in block 1, whose remaining 10 bytes stay zero.
    for (uint8_t n = 0; n == 0 || position < bytes.size(); ++n) {
      std::array<uint8_t, 16> block{};
      size_t offset = 0;
      size_t take = kBlockBytes;
      if (n == 0) {
        block[0] = parameter.encoding;
        block[1] = parameter.length;
        offset = 2;
        take = kFirstBlockStringBytes;
      }
      take = std::min(take, bytes.size() - position);
      std::copy(bytes.begin() + position, bytes.begin() + position + take, block.begin() + offset);
      position += take;
      parameter.blocks[n] = block;
    }
    // Leaving a selector out of the list creates a gap, which models an unfinished transfer. A
    // listed selector beyond the data becomes a block of zeros.
    if (p.contains("blocks")) {
      std::map<uint8_t, std::array<uint8_t, 16>> kept;
      for (const auto &v : p["blocks"]) {
        const uint8_t n = static_cast<uint8_t>(ConfigNumber(v, "sysinfo.parameters.blocks"));
        auto found = parameter.blocks.find(n);
        kept[n] = found != parameter.blocks.end() ? found->second : std::array<uint8_t, 16>{};
      }
      parameter.blocks = kept;
    }
    strings_[static_cast<uint8_t>(selector)] = parameter;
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
    // Holds only the bytes up to the first gap, so for an incomplete parameter the dumped hex can
    // be shorter than "length".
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

// Returns a copy, so later Set requests do not change what the caller holds.
std::optional<BmcSysInfo::StringParameter> BmcSysInfo::Parameter(uint8_t selector) const {
  auto it = strings_.find(selector);
  if (it == strings_.end()) return std::nullopt;
  return it->second;
}

// The bytes are passed on without conversion whatever the encoding, and an incomplete parameter
// gives just the part before its first gap.
std::optional<std::string> BmcSysInfo::String(uint8_t selector) const {
  auto parameter = Parameter(selector);
  if (!parameter) return std::nullopt;
  const std::vector<uint8_t> bytes = parameter->Bytes();
  return std::string(bytes.begin(), bytes.end());
}

// Replaces any answers still waiting instead of queuing behind them; an empty list ends the
// script.
void BmcSysInfo::ScriptSetInProgressAnswers(std::vector<uint8_t> answers) {
  busyAnswers_.assign(answers.begin(), answers.end());
}

}  // namespace sim

// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/bmc/ipmb_responder.h"

#include <stdexcept>

#include "sim/bmc/bmc_model.h"
#include "sim/common/config.h"

namespace sim {

namespace {

uint8_t Sum(const std::vector<uint8_t> &bytes, size_t begin, size_t end) {
  uint8_t sum = 0;
  for (size_t i = begin; i < end && i < bytes.size(); ++i)
    sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

uint8_t Checksum(const std::vector<uint8_t> &bytes, size_t begin, size_t end) {
  return static_cast<uint8_t>(0x100 - Sum(bytes, begin, end));
}

// Recomputes both checksums of a frame in place (frames of 3 bytes or more).
void FixChecksums(std::vector<uint8_t> &frame) {
  if (frame.size() >= 3) frame[2] = Checksum(frame, 0, 2);
  if (frame.size() >= 4) frame.back() = Checksum(frame, 3, frame.size() - 1);
}

}  // namespace

std::vector<uint8_t> IpmbResponder::BuildResponse(const std::vector<uint8_t> &request,
                                                  uint8_t completionCode,
                                                  const std::vector<uint8_t> &data) {
  const uint8_t netFn = static_cast<uint8_t>(request[1] >> 2);
  const uint8_t responderLun = static_cast<uint8_t>(request[1] & 0x03);
  const uint8_t requesterLun = static_cast<uint8_t>(request[4] & 0x03);
  const uint8_t sequence = static_cast<uint8_t>(request[4] & 0xFC);
  std::vector<uint8_t> frame;
  frame.push_back(request[3]);  // back to the requester
  frame.push_back(static_cast<uint8_t>(((netFn | 1) << 2) | requesterLun));
  frame.push_back(0);
  frame.push_back(kBmcAddress);
  frame.push_back(static_cast<uint8_t>(sequence | responderLun));
  frame.push_back(request[5]);
  frame.push_back(completionCode);
  frame.insert(frame.end(), data.begin(), data.end());
  frame.push_back(0);
  FixChecksums(frame);
  return frame;
}

bool IpmbResponder::Write(const std::vector<uint8_t> &bytes) {
  if (!present_) return false;
  IpmbFrameRecord record;
  record.request = bytes;
  pending_.reset();
  // rsSA, NetFn/LUN, checksum, rqSA, rqSeq/LUN, command, data checksum.
  if (bytes.size() >= 7 && bytes[0] == kBmcAddress) {
    record.headerChecksumOk = Sum(bytes, 0, 3) == 0;
    record.dataChecksumOk = Sum(bytes, 3, bytes.size()) == 0;
  }
  if (record.headerChecksumOk && record.dataChecksumOk) {
    IpmiRequest request;
    request.netFn = static_cast<uint8_t>(bytes[1] >> 2);
    request.lun = static_cast<uint8_t>(bytes[1] & 0x03);
    request.command = bytes[5];
    request.data.assign(bytes.begin() + 6, bytes.end() - 1);
    std::optional<IpmiResponse> response = model_.Handle(
        request, "ipmb", IpmbRequester{bytes[3], static_cast<uint8_t>(bytes[4] & 0x03)});
    if (response && !silent_.Take()) {
      std::vector<uint8_t> frame = BuildResponse(bytes, response->completionCode, response->data);
      if (shortFrame_.Take()) {
        if (frame.size() > shortLength_) frame.resize(shortLength_);
        if (shortFix_) FixChecksums(frame);
      }
      if (badHeader_.Take() && frame.size() >= 3) frame[2] = static_cast<uint8_t>(frame[2] + 1);
      if (badData_.Take() && !frame.empty()) frame.back() = static_cast<uint8_t>(frame.back() + 1);
      pending_ = frame;
    }
  }
  // A frame with bad checksums is acknowledged on the bus and then dropped.
  record.response = pending_;
  log_.push_back(record);
  return true;
}

std::optional<std::vector<uint8_t>> IpmbResponder::Read(uint32_t maxLength) {
  if (!present_) return std::nullopt;
  if (!pending_) return std::nullopt;
  std::vector<uint8_t> frame = *pending_;
  pending_.reset();
  if (frame.size() > maxLength) frame.resize(maxLength);
  return frame;
}

// Keys of the "ipmb" object (each a count of the next responses affected, n
// or "forever"; 0 clears):
//   "headerChecksumError": the response's header checksum is off by one.
//   "dataChecksumError": the response's data checksum is off by one.
//   "shortFrame": {"length": n, "times": count (default "forever"),
//       "fixChecksums": bool (default true)}: the response frame is cut to
//       n bytes.
//   "silent": the request is taken but no response is queued; the master's
//       read then finds no acknowledgement.
//   "present": bool (default true; false: no BMC on the bus, nothing
//       acknowledges its address, not even the request frame's write).
void IpmbResponder::Configure(const nlohmann::json &config) {
  CheckConfigKeys(config, "ipmb",
                  {"headerChecksumError", "dataChecksumError", "silent", "shortFrame", "present"});
  for (auto it = config.begin(); it != config.end(); ++it) {
    const std::string &key = it.key();
    if (key == "headerChecksumError") {
      badHeader_ = FaultCount::FromJson(it.value(), "ipmb.headerChecksumError");
    } else if (key == "dataChecksumError") {
      badData_ = FaultCount::FromJson(it.value(), "ipmb.dataChecksumError");
    } else if (key == "present") {
      present_ = ConfigBool(it.value(), "ipmb.present");
    } else if (key == "silent") {
      silent_ = FaultCount::FromJson(it.value(), "ipmb.silent");
    } else if (key == "shortFrame") {
      const nlohmann::json &value = it.value();
      CheckConfigKeys(value, "ipmb.shortFrame", {"length", "times", "fixChecksums"});
      if (!value.contains("length")) {
        throw std::runtime_error("ipmb.shortFrame: \"length\" is required");
      }
      const auto length =
          static_cast<uint32_t>(ConfigNumber(value["length"], "ipmb.shortFrame.length"));
      const FaultCount count = value.contains("times")
                                   ? FaultCount::FromJson(value["times"], "ipmb.shortFrame.times")
                                   : FaultCount::Always();
      const bool fix = !value.contains("fixChecksums") ||
                       ConfigBool(value["fixChecksums"], "ipmb.shortFrame.fixChecksums");
      ShortFrame(length, count, fix);
    }
  }
}

}  // namespace sim

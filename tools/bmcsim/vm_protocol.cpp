// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/bmcsim/vm_protocol.h"

#include <cstdio>

namespace bmcsim {

// Turns IPMI messages into the byte stream spoken with QEMU and back. A response gets a checksum
// that makes its bytes add up to 0 modulo 256, then reserved bytes are escaped and an end byte
// closes the frame. Incoming bytes go through the decoder one at a time, and a finished message
// body can then be parsed into a request. The checksum covers the unescaped bytes, so it is added
// before escaping and checked after decoding.
uint8_t VmChecksum(const std::vector<uint8_t> &bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  return static_cast<uint8_t>(-sum);
}

std::vector<uint8_t> VmEncodeFrame(const std::vector<uint8_t> &body, uint8_t endByte) {
  std::vector<uint8_t> out;
  out.reserve(body.size() + 4);
  for (uint8_t b : body) {
    if (b == kVmMessageEnd || b == kVmControlEnd || b == kVmEscape) {
      out.push_back(kVmEscape);
      // The decoder clears this bit again, which restores the byte as long as the reserved values
      // themselves have the bit clear.
      out.push_back(static_cast<uint8_t>(b | kVmEscapeBit));
    } else {
      out.push_back(b);
    }
  }
  out.push_back(endByte);
  return out;
}

std::vector<uint8_t> VmEncodeMessage(const std::vector<uint8_t> &bodyWithoutChecksum) {
  std::vector<uint8_t> body = bodyWithoutChecksum;
  // Bytes 0x20 and 0x18 add up to 0x38, so 0xC8 is appended.
  body.push_back(VmChecksum(bodyWithoutChecksum));
  return VmEncodeFrame(body, kVmMessageEnd);
}

// Yields a frame when an end byte arrives and nothing before that. Two end bytes in a row give a
// frame with an empty body.
std::optional<VmFrame> VmDecoder::Feed(uint8_t byte) {
  if (byte == kVmMessageEnd || byte == kVmControlEnd) {
    VmFrame frame;
    frame.kind = byte == kVmMessageEnd ? VmFrame::Kind::Message : VmFrame::Kind::Control;
    frame.body.swap(body_);
    // An escape still waiting for its byte means a damaged frame; it is handed over with this
    // mark, not dropped.
    frame.badEscape = escape_;
    escape_ = false;
    return frame;
  }
  if (byte == kVmEscape) {
    escape_ = true;
    return std::nullopt;
  }
  if (escape_) {
    byte = static_cast<uint8_t>(byte & ~kVmEscapeBit);
    escape_ = false;
  }
  body_.push_back(byte);
  return std::nullopt;
}

void VmDecoder::Reset() {
  body_.clear();
  escape_ = false;
}

std::optional<VmRequest> VmParseRequest(const std::vector<uint8_t> &body, std::string &error) {
  // Sequence, network function with LUN, command and checksum are the minimum; with exactly 4
  // bytes the request data is empty.
  if (body.size() < 4) {
    error = "message too short (" + std::to_string(body.size()) + " bytes)";
    return std::nullopt;
  }
  uint8_t sum = 0;
  for (uint8_t b : body) sum = static_cast<uint8_t>(sum + b);
  if (sum != 0) {
    char text[64];
    std::snprintf(text, sizeof(text), "bad checksum (bytes sum to 0x%02X)", sum);
    error = text;
    return std::nullopt;
  }
  VmRequest parsed;
  parsed.sequence = body[0];
  // 0x18 splits into network function 6 and LUN 0.
  parsed.request.netFn = static_cast<uint8_t>(body[1] >> 2);
  parsed.request.lun = static_cast<uint8_t>(body[1] & 3);
  parsed.request.command = body[2];
  parsed.request.data.assign(body.begin() + 3, body.end() - 1);
  return parsed;
}

std::vector<uint8_t> VmEncodeResponse(const VmRequest &request, const sim::IpmiResponse &response) {
  std::vector<uint8_t> body;
  body.reserve(response.data.size() + 5);
  body.push_back(request.sequence);
  // A response uses the odd network function after the request's: 6 becomes 7, sent as 0x1C for
  // LUN 0.
  body.push_back(
      static_cast<uint8_t>(((request.request.netFn | 1) << 2) | (request.request.lun & 3)));
  body.push_back(request.request.command);
  body.push_back(response.completionCode);
  body.insert(body.end(), response.data.begin(), response.data.end());
  return VmEncodeMessage(body);
}

std::string HexBytes(const std::vector<uint8_t> &bytes) {
  std::string out;
  char pair[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(pair, sizeof(pair), i == 0 ? "%02X" : " %02X", bytes[i]);
    out += pair;
  }
  return out;
}

}  // namespace bmcsim

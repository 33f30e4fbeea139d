// SPDX-License-Identifier: BSD-2-Clause-Patent
// The byte protocol of QEMU's ipmi-bmc-extern device (the serial "VM"
// protocol that BMC simulators speak to virtual machines), as the BMC side
// speaks it.
//
//   message:  seq | NetFn<<2|LUN | cmd | data... | csum   then 0xA0
//   response: seq | NetFn<<2|LUN | cmd | cc | data... | csum   then 0xA0
//   control:  code | data...   then 0xA1 (no sequence, no checksum)
//
// The checksum makes every byte of a message, the sequence included, sum to
// 0 (mod 256). 0xA0, 0xA1 and 0xAA inside a frame are sent as 0xAA followed
// by the byte with bit 4 set (0xB0, 0xB1, 0xBA); the receiver clears bit 4
// of the byte after 0xAA.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/bmc/ipmi_message.h"

namespace bmcsim {

constexpr uint8_t kVmMessageEnd = 0xA0;
constexpr uint8_t kVmControlEnd = 0xA1;
constexpr uint8_t kVmEscape = 0xAA;
constexpr uint8_t kVmEscapeBit = 0x10;

// Control codes (first byte of a control frame).
constexpr uint8_t kVmCmdNoAttention = 0x00;
constexpr uint8_t kVmCmdAttention = 0x01;
constexpr uint8_t kVmCmdAttentionIrq = 0x02;
constexpr uint8_t kVmCmdPowerOff = 0x03;
constexpr uint8_t kVmCmdReset = 0x04;
constexpr uint8_t kVmCmdEnableIrq = 0x05;
constexpr uint8_t kVmCmdDisableIrq = 0x06;
constexpr uint8_t kVmCmdSendNmi = 0x07;
constexpr uint8_t kVmCmdCapabilities = 0x08;
constexpr uint8_t kVmCmdGracefulShutdown = 0x09;
constexpr uint8_t kVmCmdVersion = 0xFF;

// Two's-complement checksum: the byte that makes bytes + it sum to 0.
uint8_t VmChecksum(const std::vector<uint8_t> &bytes);

// Escapes a frame body and appends its end byte.
std::vector<uint8_t> VmEncodeFrame(const std::vector<uint8_t> &body, uint8_t endByte);

// A message frame: body plus its checksum, escaped, ended by 0xA0.
std::vector<uint8_t> VmEncodeMessage(const std::vector<uint8_t> &bodyWithoutChecksum);

struct VmFrame {
  enum class Kind { Message, Control } kind = Kind::Message;
  std::vector<uint8_t> body;  // unescaped, without the end byte
  bool badEscape = false;     // an escape byte directly before the end byte
};

// Splits a byte stream into frames. Bytes arrive in any chunking; a frame is
// complete at its end byte.
class VmDecoder {
 public:
  // Returns the frame that this byte completes, if any.
  std::optional<VmFrame> Feed(uint8_t byte);
  // Bytes collected for the frame in progress.
  size_t Pending() const { return body_.size(); }
  // Drops a partial frame (e.g. when the peer reconnects).
  void Reset();

 private:
  std::vector<uint8_t> body_;
  bool escape_ = false;
};

// A request message decoded from a frame body.
struct VmRequest {
  uint8_t sequence = 0;
  sim::IpmiRequest request;
};

// Checks length (sequence, NetFn/LUN, command, checksum at least) and
// checksum. On failure returns nullopt and says why in error.
std::optional<VmRequest> VmParseRequest(const std::vector<uint8_t> &body, std::string &error);

// The response frame for a request, ready to send: the NetFn of a response
// is the request's NetFn + 1 (odd), LUN and command echo the request.
std::vector<uint8_t> VmEncodeResponse(const VmRequest &request, const sim::IpmiResponse &response);

// "AA BB CC" for logs.
std::string HexBytes(const std::vector<uint8_t> &bytes);

}  // namespace bmcsim

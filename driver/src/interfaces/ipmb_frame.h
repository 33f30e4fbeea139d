// SPDX-License-Identifier: BSD-2-Clause-Patent
// IPMB frames as this driver puts them on the I2C bus to the BMC and reads
// them back. Both frames start with the same six header bytes; the response
// carries the completion code right behind them.
//
//   request:  rsSA | NetFn/LUN | hdr csum | rqSA | rqSeq/LUN | cmd | data... | data csum
//   response: rqSA | NetFn/LUN | hdr csum | rsSA | rqSeq/LUN | cmd | cc | data... | data csum
#pragma once

#include "uefi/efi_base.h"

struct IpmbFrameHeader {
  uint8_t ResponderAddress;  // request: the BMC; response: the requester
  uint8_t NetFnLun;          // (NetFn << 2) | (LUN & 3)
  uint8_t HeaderChecksum;    // the first three bytes sum to 0
  uint8_t RequesterAddress;  // request: the requester; response: the BMC
  uint8_t SequenceLun;
  uint8_t Command;
};
static_assert(sizeof(IpmbFrameHeader) == 6, "IpmbFrameHeader layout");
static_assert(offsetof(IpmbFrameHeader, ResponderAddress) == 0, "IpmbFrameHeader layout");
static_assert(offsetof(IpmbFrameHeader, NetFnLun) == 1, "IpmbFrameHeader layout");
static_assert(offsetof(IpmbFrameHeader, HeaderChecksum) == 2, "IpmbFrameHeader layout");
static_assert(offsetof(IpmbFrameHeader, RequesterAddress) == 3, "IpmbFrameHeader layout");
static_assert(offsetof(IpmbFrameHeader, SequenceLun) == 4, "IpmbFrameHeader layout");
static_assert(offsetof(IpmbFrameHeader, Command) == 5, "IpmbFrameHeader layout");

struct IpmbResponseHead {
  IpmbFrameHeader Header;
  uint8_t CompletionCode;
};
static_assert(sizeof(IpmbResponseHead) == 7, "IpmbResponseHead layout");
static_assert(offsetof(IpmbResponseHead, Header) == 0, "IpmbResponseHead layout");
static_assert(offsetof(IpmbResponseHead, CompletionCode) == 6, "IpmbResponseHead layout");

// Both frames live in one buffer of this size.
constexpr uint32_t kIpmbFrameBufferSize = 255;
// Header bytes and the data checksum that frame the request data.
constexpr uint32_t kIpmbRequestOverhead = sizeof(IpmbFrameHeader) + 1;
// Largest request data that still fits the frame buffer: 248 bytes.
constexpr uint32_t kIpmbMaxRequestData = kIpmbFrameBufferSize - kIpmbRequestOverhead;
// Shortest response frame with a completion code: header, code, data checksum.
constexpr uint32_t kIpmbMinResponseFrame = sizeof(IpmbResponseHead) + 1;
// The header checksum covers bytes 0 and 1; the data checksum bytes 3 onward.
constexpr uint32_t kIpmbDataChecksumStart = offsetof(IpmbFrameHeader, RequesterAddress);

// Two's complement of the byte sum of data[0, length): the byte that makes
// the range sum to 0 modulo 256.
inline uint8_t IpmbChecksum(const uint8_t *data, uint32_t length) {
  uint8_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  return static_cast<uint8_t>(0x100 - sum);
}

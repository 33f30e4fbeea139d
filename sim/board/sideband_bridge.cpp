// SPDX-License-Identifier: BSD-2-Clause-Patent
// Drivers poll these paths hundreds of millions of times (a bounded busy
// wait runs to its bound in a test): keep them fast in debug builds too.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O2")
#endif
#include "sim/board/sideband_bridge.h"

#include <nlohmann/json.hpp>

#include "sim/common/config.h"

namespace sim {

namespace {
// Models the bridge as a small state machine that status reads, not the clock, move forward.
// ConfigWrite merges bytes into the address, data, routing and extended registers and handles
// status last, since Start builds the message from what those registers hold at that moment. Start
// performs the access at once, logs it and parks the outcome in pendingStatus_. ReadStatus then
// counts off the busy reads and finally publishes that outcome in the completion bits of control_.
constexpr uint32_t kRegVendor = 0x00;
constexpr uint32_t kRegDevice = 0x02;
constexpr uint32_t kRegAddress = 0xD0;
constexpr uint32_t kRegData = 0xD4;
constexpr uint32_t kRegStatus = 0xD8;
constexpr uint32_t kRegRouting = 0xDA;
constexpr uint32_t kRegExtended = 0xDC;
constexpr uint16_t kBusy = 1;
constexpr uint16_t kCompletionBits = 0x6;
constexpr uint16_t kDeviceId = 0x7A20;

bool IsWriteOpcode(uint8_t opcode) {
  return opcode == 0x01 || opcode == 0x05 || opcode == 0x07 || opcode == 0x13;
}
bool IsReadOpcode(uint8_t opcode) { return opcode == 0x00 || opcode == 0x04 || opcode == 0x06; }
inline __attribute__((always_inline)) uint32_t AllOnes(uint8_t width) {
  // Width 4 is handled apart because shifting a 32-bit value by 32 is undefined; width 2 gives
  // 0xFFFF.
  return width >= 4 ? 0xFFFFFFFF : (1u << (width * 8)) - 1;
}
}  // namespace

SidebandBridge::SidebandBridge(Board &board, PciConfigSpace &pci, PcrSpace &pcr)
    : board_(board), pci_(pci), pcr_(pcr) {
  pci_.Attach(0, 31, 1, this);
}

// The destructor still uses pci_, so the PciConfigSpace must outlive the bridge.
SidebandBridge::~SidebandBridge() { pci_.Detach(this); }

void SidebandBridge::QueueCompletionStatuses(std::vector<uint8_t> statuses) {
  for (uint8_t s : statuses) {
    queued_.push_back(s & 3);
  }
}

// Changes state on each call. With busyAfter_ at 1, the first read after a start reports busy and
// uses up the count; the second clears busy_ and returns the completion status.
inline __attribute__((always_inline)) uint16_t SidebandBridge::ReadStatus() {
  ++statusReads_;
  if (busyBefore_ != 0) {
    // kForever is not counted down, so this busy state lasts until busyBefore_ is set again.
    if (busyBefore_ != kForever) {
      --busyBefore_;
    }
    return static_cast<uint16_t>(control_ | kBusy);
  }
  if (busy_) {
    if (busyLeft_ != 0) {
      if (busyLeft_ != kForever) {
        --busyLeft_;
      }
      return static_cast<uint16_t>(control_ | kBusy);
    }
    busy_ = false;
    // Status 2 becomes 0x4 here. Until this point the completion bits still hold the previous
    // message's result.
    control_ = static_cast<uint16_t>((control_ & ~kCompletionBits) | (pendingStatus_ << 1));
  }
  return control_;
}

void SidebandBridge::WriteStatus(uint16_t value) {
  // Completion status is set by the bridge only.
  control_ =
      static_cast<uint16_t>((value & ~(kBusy | kCompletionBits)) | (control_ & kCompletionBits));
  // The other bits are stored even when the start is ignored. Since busy_ falls only in
  // ReadStatus, a second start with no status read in between does nothing, even with busyAfter_
  // at 0.
  if ((value & kBusy) != 0 && !busy_ && busyBefore_ == 0) {
    Start();
  }
}

void SidebandBridge::Start() {
  Message message{};
  message.pid = static_cast<uint8_t>(address_ >> 24);
  // With address_ 0xC5001234 and extended_ 1, the pid is 0xC5 and the offset 0x11234.
  message.offset = (extended_ << 16) | (address_ & 0xFFFF);
  message.opcode = static_cast<uint8_t>(control_ >> 8);
  message.fid = static_cast<uint8_t>(routing_);
  message.routing = routing_;
  message.posted = (control_ & 0x80) != 0;
  message.timeNs = board_.Clock().NowNs();
  uint8_t status = completion_;
  // Each started message uses up one queued status, even if its opcode is then refused below.
  if (!queued_.empty()) {
    status = queued_.front();
    queued_.pop_front();
  }
  if (!IsWriteOpcode(message.opcode) && !IsReadOpcode(message.opcode)) {
    status = 1;  // unsupported request
  }
  message.status = status;
  // On failure the endpoint is not touched and data_ keeps its old value, which is also what the
  // log records.
  if (status == 0) {
    // Routing 0xF000 enables all four bytes; read opcodes ignore the enables.
    const uint8_t byteEnables = static_cast<uint8_t>((routing_ >> 12) & 0xF);
    if (IsWriteOpcode(message.opcode)) {
      pcr_.SidebandWrite(message.pid, message.offset, data_, byteEnables);
    } else {
      data_ = pcr_.SidebandRead(message.pid, message.offset);
    }
  }
  message.data = data_;
  messages_.push_back(message);
  pendingStatus_ = status;
  busy_ = true;
  // Copied per message, so changing busyAfter_ later affects only later starts.
  busyLeft_ = busyAfter_;
}

// Serves the registers whose reads have no side effects; status bytes go through ReadStatus
// instead. Offsets not listed read 0.
uint32_t SidebandBridge::ReadByte(uint32_t reg) {
  auto byteOf = [reg](uint32_t value, uint32_t base) {
    return (value >> (8 * (reg - base))) & 0xFF;
  };
  switch (reg) {
    case kRegVendor:
    case kRegVendor + 1:
      return byteOf(kVendorId, kRegVendor);
    case kRegDevice:
    case kRegDevice + 1:
      return byteOf(kDeviceId, kRegDevice);
    case kRegAddress:
    case kRegAddress + 1:
    case kRegAddress + 2:
    case kRegAddress + 3:
      return byteOf(address_, kRegAddress);
    case kRegData:
    case kRegData + 1:
    case kRegData + 2:
    case kRegData + 3:
      return byteOf(data_, kRegData);
    case kRegRouting:
    case kRegRouting + 1:
      return byteOf(routing_, kRegRouting);
    case kRegExtended:
    case kRegExtended + 1:
    case kRegExtended + 2:
    case kRegExtended + 3:
      return byteOf(extended_, kRegExtended);
    default:
      return 0;
  }
}

uint32_t SidebandBridge::ConfigRead(uint32_t reg, uint8_t width) {
  // Returns before ReadStatus, so polling an absent bridge neither raises statusReads_ nor uses up
  // busy reads.
  if (!present_) {
    return AllOnes(width);
  }
  // The status register is polled up to 0x0FFFFFFF times: keep this path short.
  if (reg == kRegStatus && width == 2) {
    return ReadStatus();
  }
  uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    const uint32_t r = reg + i;
    uint32_t byte = 0;
    if (r == kRegStatus || r == kRegStatus + 1) {
      byte = (ReadStatus() >> (8 * (r - kRegStatus))) & 0xFF;
    } else {
      byte = ReadByte(r);
    }
    value |= byte << (8 * i);
  }
  return value;
}

void SidebandBridge::ConfigWrite(uint32_t reg, uint8_t width, uint32_t value) {
  if (!present_) {
    return;
  }
  // Replaces only the bytes of the register that the access covers, so one write may span
  // neighbouring registers. Writing 0xAB to 0xD5 with width 1 gives shift 8 and changes bits 15:8
  // of data_.
  auto merge = [&](uint32_t current, uint32_t base, unsigned size) {
    for (unsigned i = 0; i < width; ++i) {
      const uint32_t r = reg + i;
      if (r >= base && r < base + size) {
        const unsigned shift = 8 * (r - base);
        current = (current & ~(0xFFu << shift)) | (((value >> (8 * i)) & 0xFF) << shift);
      }
    }
    return current;
  };
  const uint32_t end = reg + width;
  auto touches = [&](uint32_t base, unsigned size) { return reg < base + size && end > base; };
  if (touches(kRegAddress, 4)) {
    address_ = merge(address_, kRegAddress, 4);
  }
  if (touches(kRegData, 4)) {
    data_ = merge(data_, kRegData, 4);
  }
  if (touches(kRegRouting, 2)) {
    routing_ = static_cast<uint16_t>(merge(routing_, kRegRouting, 2));
  }
  if (touches(kRegExtended, 4)) {
    extended_ = merge(extended_, kRegExtended, 4);
  }
  // Last, so a 32-bit write of 0xD8 lands its routing half first.
  if (touches(kRegStatus, 2)) {
    // control_ never holds the busy bit, so a one-byte write to 0xD9 changes the opcode without
    // starting a message.
    WriteStatus(static_cast<uint16_t>(merge(control_, kRegStatus, 2)));
  }
}

// Keys:
//   "present":          false: the bridge does not answer (vendor ID 0xFFFF)
//   "busyReadsBefore":  status reads reporting busy before the next start,
//                       a count (a number or "forever")
//   "busyReadsAfter":   status reads reporting busy after each start (default
//                       1), a count
//   "completionStatus": 0 success (default), 1..3 failure
//   "completionQueue":  completion statuses of the next messages
void SidebandBridge::Configure(const nlohmann::json &config) {
  CheckConfigKeys(
      config, "p2sb",
      {"present", "busyReadsBefore", "busyReadsAfter", "completionStatus", "completionQueue"});
  // ConfigCount results are stored unconverted and later compared with kForever, so both constants
  // must match.
  static_assert(kForever == kConfigForever, "one value for \"forever\"");
  if (config.contains("present")) {
    present_ = ConfigBool(config["present"], "p2sb.present");
  }
  if (config.contains("busyReadsBefore")) {
    busyBefore_ = ConfigCount(config["busyReadsBefore"], "p2sb.busyReadsBefore");
  }
  if (config.contains("busyReadsAfter")) {
    busyAfter_ = ConfigCount(config["busyReadsAfter"], "p2sb.busyReadsAfter");
  }
  if (config.contains("completionStatus")) {
    const uint64_t status = ConfigNumber(config["completionStatus"], "p2sb.completionStatus");
    if (status > 3) {
      throw std::runtime_error("p2sb.completionStatus: 0 to 3");
    }
    completion_ = static_cast<uint8_t>(status);
  }
  if (config.contains("completionQueue")) {
    for (const auto &s : config["completionQueue"]) {
      // Adds to the statuses still waiting instead of replacing them.
      queued_.push_back(static_cast<uint8_t>(ConfigNumber(s, "p2sb.completionQueue[]") & 3));
    }
  }
}

}  // namespace sim

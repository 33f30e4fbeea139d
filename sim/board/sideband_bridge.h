// SPDX-License-Identifier: BSD-2-Clause-Patent
// The PCH's sideband bridge (P2SB), PCI bus 0 device 31 function 1. Its
// message registers send one sideband message at a time to an endpoint of
// the PCR space:
//   0x00 vendor ID (0xFFFF when the bridge is absent: then every register
//        reads all ones and writes are dropped)
//   0xD0 message address: PID << 24 | offset[15:0]
//   0xD4 message data
//   0xD8 status/control (16 bits): bit 0 busy, bits 2:1 completion status,
//        bit 7 posted, bits 15:8 opcode
//   0xDA routing (16 bits): byte enables 15:12, BAR 11:8, FID 7:0
//   0xDC extended address: offset >> 16
// Setting bit 0 of 0xD8 starts the message, which executes at once: write
// opcodes (0x01, 0x05, 0x07, 0x13) write the data to the endpoint register
// past any lock protection; read opcodes (0x00, 0x04, 0x06) load the data
// register. Busy then reads set for a configurable number of status reads.
//
// Faults: busy that clears only after N reads (or never) before any start,
// busy that never clears after a start, completion status 1, 2 or 3 (the
// message then has no effect), absent bridge. Busy reads are counted, so a
// driver polling 0x0FFFFFFF times costs only cheap reads.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/board/pci_config.h"
#include "sim/board/pcr_space.h"

namespace sim {

class SidebandBridge : public PciFunction {
 public:
  static constexpr uint64_t kForever = ~0ull;
  static constexpr uint16_t kVendorId = 0x1E5F;

  struct Message {
    uint8_t pid;
    uint32_t offset;  // ext << 16 | address[15:0]
    uint8_t opcode;
    uint32_t data;  // sent, or returned for a read opcode
    uint8_t fid;
    uint16_t routing;
    bool posted;
    uint8_t status;  // completion status reported
    uint64_t timeNs;
  };

  SidebandBridge(Board &board, PciConfigSpace &pci, PcrSpace &pcr);
  ~SidebandBridge() override;
  SidebandBridge(const SidebandBridge &) = delete;
  SidebandBridge &operator=(const SidebandBridge &) = delete;

  void Configure(const nlohmann::json &config);

  void SetPresent(bool present) { present_ = present; }
  // Status reads that report busy before the next start (kForever: never clears).
  void SetBusyBeforeStart(uint64_t reads) { busyBefore_ = reads; }
  // Status reads that report busy after each start (kForever: never completes).
  void SetBusyReadsAfterStart(uint64_t reads) { busyAfter_ = reads; }
  // Completion status of every message (0 success, 1..3 failures).
  void SetCompletionStatus(uint8_t status) { completion_ = status & 3; }
  // Completion statuses of the next messages, before the default applies.
  void QueueCompletionStatuses(std::vector<uint8_t> statuses);

  const std::vector<Message> &Messages() const { return messages_; }
  void ClearMessages() { messages_.clear(); }
  // Status-register reads so far (busy or not).
  uint64_t StatusReads() const { return statusReads_; }

  uint32_t ConfigRead(uint32_t reg, uint8_t width) override;
  void ConfigWrite(uint32_t reg, uint8_t width, uint32_t value) override;

 private:
  uint16_t ReadStatus();
  void WriteStatus(uint16_t value);
  void Start();
  uint32_t ReadByte(uint32_t reg);

  Board &board_;
  PciConfigSpace &pci_;
  PcrSpace &pcr_;
  bool present_ = true;
  uint32_t address_ = 0;
  uint32_t data_ = 0;
  uint16_t control_ = 0;  // status/control without the busy bit
  uint16_t routing_ = 0;
  uint32_t extended_ = 0;
  bool busy_ = false;
  uint64_t busyBefore_ = 0;
  uint64_t busyAfter_ = 1;
  uint64_t busyLeft_ = 0;
  uint8_t completion_ = 0;
  uint8_t pendingStatus_ = 0;
  std::deque<uint8_t> queued_;
  uint64_t statusReads_ = 0;
  std::vector<Message> messages_;
};

}  // namespace sim

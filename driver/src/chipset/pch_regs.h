// SPDX-License-Identifier: BSD-2-Clause-Patent
// Address windows of the PCH and the registers of its sideband (P2SB) and
// LPC/eSPI bridges. Data only.
#pragma once

#include <stdint.h>

#include "board_profile.h"

namespace PchRegs {

// Private configuration register of sideband endpoint pid at offset.
constexpr uint64_t PcrAddress(uint8_t pid, uint32_t offset) {
  return kBoard.PcrBase | (static_cast<uint64_t>(offset & 0xF0000) << 8) |
         (static_cast<uint64_t>(pid) << 16) | (offset & 0xFFFF);
}

// Memory-mapped PCI configuration register.
constexpr uint64_t PciConfigAddress(uint32_t bus, uint32_t device, uint32_t function,
                                    uint32_t reg) {
  return kBoard.PciConfigBase + (static_cast<uint64_t>(bus) << 20) +
         (static_cast<uint64_t>(device) << 15) + (static_cast<uint64_t>(function) << 12) + reg;
}

// Both bridges are functions of bus 0 device 31.
constexpr uint32_t kBridgeDevice = 31;
constexpr uint32_t kLpcFunction = 0;
constexpr uint32_t kP2sbFunction = 1;

// Sideband bridge configuration registers.
constexpr uint32_t kP2sbVendorId = 0x00;         // 16 bits; 0xFFFF: bridge absent
constexpr uint32_t kP2sbMessageAddress = 0xD0;   // 32 bits: PID << 24 | offset[15:0]
constexpr uint32_t kP2sbMessageData = 0xD4;      // 32 bits
constexpr uint32_t kP2sbStatusControl = 0xD8;    // 16 bits
constexpr uint32_t kP2sbRouting = 0xDA;          // 16 bits
constexpr uint32_t kP2sbExtendedAddress = 0xDC;  // 32 bits: offset >> 16

constexpr uint16_t kP2sbAbsentVendorId = 0xFFFF;
constexpr uint16_t kP2sbBusy = 1u << 0;
constexpr uint32_t kP2sbCompletionShift = 1;
constexpr uint32_t kP2sbCompletionMask = 3;
constexpr uint32_t kP2sbPostedShift = 7;
constexpr uint16_t kP2sbKeepMask = 0x7F;  // low bits kept when the opcode is set
constexpr uint32_t kP2sbOpcodeShift = 8;
constexpr uint16_t kP2sbByteEnablesAll = 0xF000;  // routing: all bytes, BAR 0

constexpr uint32_t kP2sbCompletionSuccess = 0;
constexpr uint32_t kP2sbCompletionNoResponse = 2;
// Response byte value meaning no completion status was obtained.
constexpr uint8_t kP2sbNoCompletion = 4;

// Sideband opcodes.
constexpr uint32_t kSbMemoryRead = 0x00;
constexpr uint32_t kSbMemoryWrite = 0x01;
constexpr uint32_t kSbIoRead = 0x04;
constexpr uint32_t kSbIoWrite = 0x05;
constexpr uint32_t kSbPcrRead = 0x06;
constexpr uint32_t kSbPcrWrite = 0x07;
constexpr uint32_t kSbPcrWriteAlt = 0x13;

// Reads of the busy bit allowed while it stays set, per poll.
constexpr uint32_t kP2sbBusyPollLimit = 0x0FFFFFFF;

// LPC/eSPI bridge configuration registers (16 bits each).
constexpr uint32_t kLpcDeviceId = 0x02;
constexpr uint32_t kLpcIoEnables = 0x82;
constexpr uint32_t kLpcRegisterA0 = 0xA0;
constexpr uint16_t kLpcDeviceIdFamilyMask = 0xFFE0;

// Sideband ports and registers of the decode settings.
constexpr uint8_t kPidLpcEnableFlag = 0x72;
constexpr uint32_t kLpcEnableFlagOffset = 0xC210;
constexpr uint32_t kLpcEnableFlagBit = 1u << 12;
constexpr uint8_t kPidDecode = 0x88;
constexpr uint32_t kDecodeIoEnablesCopy = 0x2774;  // 16-bit copy of register 0x82
constexpr uint32_t kDecodeLockGen4 = 0x20D8;
constexpr uint32_t kDecodeLockGen4Bit = 1u << 23;
constexpr uint32_t kDecodeLockOther = 0x2234;
constexpr uint32_t kDecodeLockOtherBit = 1u << 31;

}  // namespace PchRegs

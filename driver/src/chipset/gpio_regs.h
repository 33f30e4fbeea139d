// SPDX-License-Identifier: BSD-2-Clause-Patent
// Register facts of the PCH GPIO communities: the group table, the register
// kinds and the DW0/DW1 field positions. The pad identifier's fields and the
// codes of the configuration words are in board/gpio_pad_config.h, where a
// board record composes its pads from them. Data only; the logic is in
// gpio_group.cpp, gpio_pad.cpp and gpio_lock.cpp.
#pragma once

#include <stdint.h>

#include "board/gpio_pad_config.h"

// The per-group bit registers, one bit per pad (stride 4 bytes per dword of
// 32 pads; the two lock kinds stride 8).
enum GpioRegisterKind : uint32_t {
  HostOwnership = 0,
  GpeEnable = 1,
  GpeStatus = 2,
  SmiEnable = 3,
  SmiStatus = 4,
  NmiEnable = 5,
  PadConfigLock = 6,
  PadConfigLockTx = 7,
};

namespace GpioRegs {

// Columns of a group table row.
enum GpioGroupEntry : uint8_t {
  kEntryPid = 0,            // port ID in the low byte
  kEntryPadOwnership = 1,   // 4 bits per pad, 8 pads per register
  kEntryHostOwnership = 2,  // 1 bit per pad, stride 4
  // GPI interrupt status and enable: carried, read by no operation.
  kEntryGpiInterruptStatus = 3,
  kEntryGpiInterruptEnable = 4,
  kEntryGpeStatus = 5,
  kEntryGpeEnable = 6,
  kEntrySmiStatus = 7,
  kEntrySmiEnable = 8,
  kEntryNmiStatus = 9,  // carried, read by no operation
  kEntryNmiEnable = 10,
  kEntryPadConfigLock = 11,    // 1 bit per pad, stride 8
  kEntryPadConfigLockTx = 12,  // 1 bit per pad, stride 8 (config lock + 4)
  kEntryPadConfigBase = 13,    // DW0..DW3 per pad, 16 bytes per pad
  kEntryPadCount = 14,
  kEntryCount = 15,
};

// An offset entry of this value means the group lacks that register.
constexpr uint16_t kNoRegister = 0xFFFF;
constexpr uint32_t kGroupCount = 20;
// Group identifiers are 0x800 + group index.
constexpr uint32_t kGroupIdBase = 0x800;

}  // namespace GpioRegs

// One row per group index: PID, thirteen register offsets, pad count.
// clang-format off
inline constexpr uint16_t GpioGroupTable[GpioRegs::kGroupCount][GpioRegs::kEntryCount] = {
    // PID   Own    HostOwn IntSts IntEn  GpeSts GpeEn  SmiSts SmiEn  NmiSts NmiEn  CfgLck TxLck  PadCfg Pads
    {0x6E, 0x0A0, 0x150, 0x200, 0x220, 0x240, 0x260, 0x280, 0x2A0, 0x2C0, 0x2E0, 0x110, 0x114, 0x700, 25},
    {0x6E, 0x0B0, 0x154, 0x204, 0x224, 0x244, 0x264, 0x284, 0x2A4, 0x2C4, 0x2E4, 0x118, 0x11C, 0x890, 23},
    {0x6E, 0x0BC, 0x158, 0x208, 0x228, 0x248, 0x268, 0x288, 0x2A8, 0x2C8, 0x2E8, 0x120, 0x124, 0xA00, 12},
    {0x6E, 0x0C4, 0x15C, 0x20C, 0x22C, 0x24C, 0x26C, 0x28C, 0x2AC, 0x2CC, 0x2EC, 0x128, 0x12C, 0xAC0, 27},
    {0x6E, 0x0D4, 0x160, 0x210, 0x230, 0x250, 0x270, 0x290, 0x2B0, 0x2D0, 0x2F0, 0x130, 0x134, 0xC70, 8},
    {0x6D, 0x0A0, 0x150, 0x200, 0x220, 0x240, 0x260, 0x280, 0x2A0, 0x2C0, 0x2E0, 0x110, 0x114, 0x700, 24},
    {0x6D, 0x0AC, 0x154, 0x204, 0x224, 0x244, 0x264, 0x284, 0x2A4, 0x2C4, 0x2E4, 0x118, 0x11C, 0x880, 8},
    {0x6D, 0x0B0, 0x158, 0x208, 0x228, 0x248, 0x268, 0x288, 0x2A8, 0x2C8, 0x2E8, 0x120, 0x124, 0x900, 24},
    {0x6C, 0x0A0, 0x150, 0x200, 0x220, 0x240, 0x260, 0x280, 0x2A0, 0x2C0, 0x2E0, 0x110, 0x114, 0x700, 17},
    {0x6B, 0x0A0, 0x150, 0x200, 0x220, 0x240, 0x260, 0x280, 0x2A0, 0x2C0, 0x2E0, 0x110, 0x114, 0x700, 9},
    {0x6B, 0x0A8, 0x154, 0x204, 0x224, 0x244, 0x264, 0x284, 0x2A4, 0x2C4, 0x2E4, 0x118, 0x11C, 0x790, 16},
    {0x6B, 0x0B0, 0x158, 0x208, 0x228, 0x248, 0x268, 0x288, 0x2A8, 0x2C8, 0x2E8, 0x120, 0x124, 0x890, 24},
    {0x6B, 0x0BC, 0x15C, 0x20C, 0x22C, 0x24C, 0x26C, 0x28C, 0x2AC, 0x2CC, 0x2EC, 0x128, 0x12C, 0xA10, 84},
    {0x6A, 0x0A0, 0x150, 0x200, 0x220, 0x240, 0x260, 0x280, 0x2A0, 0x2C0, 0x2E0, 0x110, 0x114, 0x700, 8},
    {0x6A, 0x0A4, 0x154, 0x204, 0x224, 0x244, 0x264, 0x284, 0x2A4, 0x2C4, 0x2E4, 0x118, 0x11C, 0x780, 23},
    {0x6A, 0x0B0, 0x158, 0x208, 0x228, 0x248, 0x268, 0x288, 0x2A8, 0x2C8, 0x2E8, 0x120, 0x124, 0x8F0, 15},
    {0x6A, 0x0B8, 0x15C, 0x20C, 0x22C, 0x24C, 0x26C, 0x28C, 0x2AC, 0x2CC, 0x2EC, 0x128, 0x12C, 0x9E0, 24},
    {0x69, 0x0A0, 0x150, 0x200, 0x220, 0x240, 0x260, 0x280, 0x2A0, 0x2C0, 0x2E0, 0x110, 0x114, 0x700, 25},
    {0x69, 0x0B0, 0x154, 0x204, 0x224, 0x244, 0x264, 0x284, 0x2A4, 0x2C4, 0x2E4, 0x118, 0x11C, 0x890, 9},
    {0x69, 0x0B8, 0x158, 0x208, 0x228, 0x248, 0x268, 0x288, 0x2A8, 0x2C8, 0x2E8, 0x120, 0x124, 0x920, 14},
};
// clang-format on

namespace GpioRegs {

// The table's own invariants, checked when it is compiled: one-byte PIDs,
// pad counts that fit the 9-bit pad field, the TX lock beside the
// configuration lock, and pad configuration blocks of consecutive groups of
// one endpoint that do not overlap.
constexpr bool GroupTableIsConsistent() {
  for (uint32_t g = 0; g < kGroupCount; ++g) {
    const uint16_t *row = GpioGroupTable[g];
    if (row[kEntryPid] > 0xFF || row[kEntryPadCount] == 0 || row[kEntryPadCount] > 0x200) {
      return false;
    }
    if (row[kEntryPadConfigLockTx] != row[kEntryPadConfigLock] + 4) {
      return false;
    }
    if (g + 1 < kGroupCount && GpioGroupTable[g + 1][kEntryPid] == row[kEntryPid] &&
        row[kEntryPadConfigBase] + row[kEntryPadCount] * 16u >
            GpioGroupTable[g + 1][kEntryPadConfigBase]) {
      return false;
    }
  }
  return true;
}
static_assert(GroupTableIsConsistent(), "GpioGroupTable breaks its layout rules");
static_assert(sizeof(GpioGroupTable) == kGroupCount * kEntryCount * sizeof(uint16_t),
              "20 rows of fifteen 16-bit entries");

// Which table column and dword stride each GpioRegisterKind uses.
struct GpioRegisterColumn {
  uint8_t Entry;
  uint8_t Stride;
};
inline constexpr GpioRegisterColumn kRegisterColumns[8] = {
    {kEntryHostOwnership, 4},    // HostOwnership
    {kEntryGpeEnable, 4},        // GpeEnable
    {kEntryGpeStatus, 4},        // GpeStatus
    {kEntrySmiEnable, 4},        // SmiEnable
    {kEntrySmiStatus, 4},        // SmiStatus
    {kEntryNmiEnable, 4},        // NmiEnable
    {kEntryPadConfigLock, 8},    // PadConfigLock
    {kEntryPadConfigLockTx, 8},  // PadConfigLockTx
};
static_assert(kRegisterColumns[PadConfigLockTx].Entry == kEntryPadConfigLockTx, "kind order");
constexpr uint32_t kRegisterKindCount = 8;
// Kinds written through the PCR window; the two lock kinds are not.
constexpr uint32_t kWritableKindCount = 6;

// Pad configuration registers: four dwords of 4 bytes per pad.
constexpr uint32_t kPadConfigDwords = 4;
constexpr uint32_t kPadConfigBytes = 16;

// DW0 fields.
constexpr uint32_t kDw0PadResetShift = 30;
constexpr uint32_t kDw0PadResetMask = 0xC0000000;
constexpr uint32_t kDw0RxRawOverride = 1u << 28;
constexpr uint32_t kDw0RxEventShift = 25;
constexpr uint32_t kDw0RxEventMask = 0x06000000;
constexpr uint32_t kDw0RxInvert = 1u << 23;
constexpr uint32_t kDw0RouteShift = 17;         // I/O APIC, SCI, SMI, NMI routes
constexpr uint32_t kDw0RouteMask = 0x001E0000;  // bits 20:17
constexpr uint32_t kDw0IoApicRoute = 1u << 20;
constexpr uint32_t kDw0SciRoute = 1u << 19;
constexpr uint32_t kDw0SmiRoute = 1u << 18;
constexpr uint32_t kDw0NmiRoute = 1u << 17;
constexpr uint32_t kDw0PadModeShift = 10;
constexpr uint32_t kDw0PadModeMask = 0x00001C00;
constexpr uint32_t kDw0RxDisable = 1u << 9;
constexpr uint32_t kDw0TxDisable = 1u << 8;
constexpr uint32_t kDw0RxStateShift = 1;
constexpr uint32_t kDw0RxState = 1u << 1;
constexpr uint32_t kDw0TxState = 1u << 0;

// DW1 fields.
constexpr uint32_t kDw1TermShift = 10;
constexpr uint32_t kDw1TermMask = 0x00003C00;

// Ownership register: 4 bits per pad, of which the low two hold the owner.
constexpr uint32_t kOwnerPadsPerRegister = 8;
constexpr uint32_t kOwnerBitsPerPad = 4;
constexpr uint32_t kOwnerValueMask = 3;
constexpr uint32_t kOwnerHost = 0;

// Reset codes; group 8 translates two of them differently.
constexpr uint32_t kResetSpecialGroup = 8;

}  // namespace GpioRegs

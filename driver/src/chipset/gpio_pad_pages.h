// SPDX-License-Identifier: BSD-2-Clause-Patent
// The memory-mapped pages that the pad operations on one pad reach: the PCR
// page(s) holding its own registers, and the sideband bridge's configuration
// page, through which its locks are bridged. A caller that drives a pad
// after the switch to virtual addressing has these pages declared as
// runtime MMIO and entered in the chipset's address map (mmio_map.h).
// Data only, computed from the group table and the board profile.
#pragma once

#include "chipset/gpio_pad.h"
#include "chipset/gpio_regs.h"
#include "chipset/mmio_map.h"
#include "chipset/pch_regs.h"

struct ChipsetPageRange {
  uint64_t Base;
  uint64_t Length;
};

namespace GpioPadPages {

constexpr uint64_t PageBase(uint64_t address) { return address & ~(kChipsetMmioPageSize - 1); }
constexpr uint64_t PageEnd(uint64_t address) {
  return PageBase(address + kChipsetMmioPageSize - 1);
}

// The PCR offsets [Low, High) of a valid pad's registers that configuring,
// reading and driving it touch: its ownership nibble's register, the host
// ownership and enable bits and the lock pair of its dword, and its four
// pad configuration dwords.
struct PcrSpan {
  uint8_t Pid;
  uint32_t Low;
  uint32_t High;
};

constexpr PcrSpan PadPcrSpan(GpioPad pad) {
  using namespace GpioRegs;
  const uint16_t *row = GpioGroupTable[(pad >> kPadGroupShift) & kPadGroupMask];
  const uint32_t number = pad & kPadNumberMask;
  const uint32_t dword = number >> kPadDwordShift;
  const uint32_t starts[] = {
      row[kEntryPadOwnership] + (number / kOwnerPadsPerRegister) * 4u,
      row[kEntryHostOwnership] + dword * 4u,
      row[kEntryGpeEnable] + dword * 4u,
      row[kEntrySmiEnable] + dword * 4u,
      row[kEntryNmiEnable] + dword * 4u,
      row[kEntryPadConfigLock] + dword * 8u,
      row[kEntryPadConfigLockTx] + dword * 8u,
      row[kEntryPadConfigBase] + number * kPadConfigBytes,
  };
  uint32_t low = 0xFFFFFFFFu;
  uint32_t high = 0;
  for (uint32_t i = 0; i < sizeof(starts) / sizeof(starts[0]); ++i) {
    // The pad configuration block is 16 bytes, every other register 4.
    const uint32_t end = starts[i] + (i + 1 == sizeof(starts) / sizeof(starts[0]) ? 16u : 4u);
    low = starts[i] < low ? starts[i] : low;
    high = end > high ? end : high;
  }
  return PcrSpan{static_cast<uint8_t>(row[kEntryPid]), low, high};
}

// The pages of a pad's PCR registers. Offsets below 0x10000 are linear in
// the PCR window, so one range covers them.
constexpr ChipsetPageRange PadPcrPages(GpioPad pad) {
  const PcrSpan span = PadPcrSpan(pad);
  const uint64_t base = PageBase(PchRegs::PcrAddress(span.Pid, span.Low));
  return ChipsetPageRange{base, PageEnd(PchRegs::PcrAddress(span.Pid, span.High - 1) + 1) - base};
}

// The sideband bridge's configuration space: one page.
constexpr ChipsetPageRange SidebandBridgePage() {
  return ChipsetPageRange{
      PageBase(PchRegs::PciConfigAddress(0, PchRegs::kBridgeDevice, PchRegs::kP2sbFunction, 0)),
      kChipsetMmioPageSize};
}

}  // namespace GpioPadPages

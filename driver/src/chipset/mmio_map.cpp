// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "chipset/mmio_map.h"

namespace {

// Module state: the windows entered so far.
ChipsetMmioWindow mWindows[kChipsetMmioWindowMax];
uint32_t mWindowCount;

bool Overlaps(const ChipsetMmioWindow &w, uint64_t base, uint64_t length) {
  return base < w.PhysicalBase + w.Length && w.PhysicalBase < base + length;
}

}  // namespace

bool ChipsetMmioMapAdd(uint64_t physicalBase, uint64_t length) {
  if (length == 0 || mWindowCount >= kChipsetMmioWindowMax ||
      physicalBase + length < physicalBase) {
    return false;
  }
  for (uint32_t i = 0; i < mWindowCount; ++i) {
    if (Overlaps(mWindows[i], physicalBase, length)) return false;
  }
  mWindows[mWindowCount] =
      ChipsetMmioWindow{physicalBase, length, reinterpret_cast<void *>(physicalBase)};
  ++mWindowCount;
  return true;
}

void ResetChipsetMmioMapState() {
  for (uint32_t i = 0; i < kChipsetMmioWindowMax; ++i)
    mWindows[i] = ChipsetMmioWindow{0, 0, nullptr};
  mWindowCount = 0;
}

uint32_t ChipsetMmioMapCount() { return mWindowCount; }

ChipsetMmioWindow *ChipsetMmioMapWindow(uint32_t index) {
  return index < mWindowCount ? &mWindows[index] : nullptr;
}

uint64_t ChipsetMmioAddress(uint64_t physical) {
  for (uint32_t i = 0; i < mWindowCount; ++i) {
    const ChipsetMmioWindow &w = mWindows[i];
    if (physical >= w.PhysicalBase && physical - w.PhysicalBase < w.Length) {
      return reinterpret_cast<uintptr_t>(w.Mapped) + (physical - w.PhysicalBase);
    }
  }
  return physical;
}

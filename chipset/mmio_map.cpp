/*
 * Keeps a table of non-overlapping physical register windows and translates physical addresses
 * through it. Windows start identity-mapped; changing Mapped through ChipsetMmioMapWindow
 * redirects later lookups.
 */
#include "chipset/mmio_map.h"

namespace {

// Module state: the windows entered so far.
ChipsetMmioWindow gWindows[kChipsetMmioWindowMax];
uint32_t gWindowCount;

// Ranges are half-open: 0x1000 bytes at 0x1000 and a window at 0x2000 touch without overlapping.
bool Overlaps(const ChipsetMmioWindow &w, uint64_t base, uint64_t length) {
  return base < w.PhysicalBase + w.Length && w.PhysicalBase < base + length;
}

}  // namespace

bool ChipsetMmioMapAdd(uint64_t physicalBase, uint64_t length) {
  // A range whose end wraps past 64 bits is refused, because Overlaps relies on base + length not
  // wrapping.
  if (length == 0 || gWindowCount >= kChipsetMmioWindowMax ||
      physicalBase + length < physicalBase) {
    return false;
  }
  for (uint32_t i = 0; i < gWindowCount; ++i) {
    if (Overlaps(gWindows[i], physicalBase, length)) return false;
  }
  gWindows[gWindowCount] =
      ChipsetMmioWindow{physicalBase, length, reinterpret_cast<void *>(physicalBase)};
  ++gWindowCount;
  return true;
}

void ChipsetMmioMapReset() {
  for (uint32_t i = 0; i < kChipsetMmioWindowMax; ++i)
    gWindows[i] = ChipsetMmioWindow{0, 0, nullptr};
  gWindowCount = 0;
}

uint32_t ChipsetMmioMapCount() { return gWindowCount; }

ChipsetMmioWindow *ChipsetMmioMapWindow(uint32_t index) {
  return index < gWindowCount ? &gWindows[index] : nullptr;
}

uint64_t ChipsetMmioAddress(uint64_t physical) {
  for (uint32_t i = 0; i < gWindowCount; ++i) {
    const ChipsetMmioWindow &w = gWindows[i];
    // Comparing the offset with Length avoids computing the window's end. An address outside all
    // windows is returned unchanged.
    if (physical >= w.PhysicalBase && physical - w.PhysicalBase < w.Length) {
      return reinterpret_cast<uintptr_t>(w.Mapped) + (physical - w.PhysicalBase);
    }
  }
  return physical;
}

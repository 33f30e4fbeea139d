// SPDX-License-Identifier: BSD-2-Clause-Patent
// Where the chipset's memory-mapped registers are reached. Until the switch
// to virtual addressing every register is at its physical address. Pages
// that requests use after that switch are declared as runtime MMIO by the
// transport and entered here as windows; the virtual-address change then
// converts each window's base, and every access of the pad and lock
// services goes through ChipsetMmioAddress. Each window is converted on its own: the
// operating system maps the declared ranges wherever it likes, so two
// adjacent physical pages need not stay adjacent.
#pragma once

#include <stdint.h>

struct ChipsetMmioWindow {
  uint64_t PhysicalBase;
  uint64_t Length;
  // Where the window is reached now: PhysicalBase until it is converted.
  // A pointer, so that ConvertPointer can convert it in place.
  void *Mapped;
};

constexpr uint32_t kChipsetMmioWindowMax = 4;
constexpr uint64_t kChipsetMmioPageSize = 4096;

// Enters [physicalBase, physicalBase + length) as a window, reached at its
// physical address until converted. False, and nothing entered, when the
// table is full, the length is 0 or the range overlaps a window already
// entered.
bool ChipsetMmioMapAdd(uint64_t physicalBase, uint64_t length);
// The unit's reset entry: forgets every window.
void ResetChipsetMmioMapState();
uint32_t ChipsetMmioMapCount();
// Window index (below ChipsetMmioMapCount), or null.
ChipsetMmioWindow *ChipsetMmioMapWindow(uint32_t index);

// The address to use for the register at physical address physical: inside
// a window its mapped address, elsewhere the physical address itself.
uint64_t ChipsetMmioAddress(uint64_t physical);

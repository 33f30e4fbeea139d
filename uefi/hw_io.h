// SPDX-License-Identifier: BSD-2-Clause-Patent
// The hardware seam: every port, MMIO and PCI-configuration access of the
// driver goes through these functions. The firmware image implements them
// with in/out instructions and volatile accesses (driver/firmware); the
// host build routes them to the simulated board's buses (sim/board). The
// choice is made at link time.
#pragma once

#include <stdint.h>

extern "C" {

uint8_t IoRead8(uint16_t port);
void IoWrite8(uint16_t port, uint8_t value);
uint32_t IoRead32(uint16_t port);
void IoWrite32(uint16_t port, uint32_t value);

uint8_t MmioRead8(uint64_t address);
uint16_t MmioRead16(uint64_t address);
uint32_t MmioRead32(uint64_t address);
void MmioWrite8(uint64_t address, uint8_t value);
void MmioWrite16(uint64_t address, uint16_t value);
void MmioWrite32(uint64_t address, uint32_t value);

// The spin-loop hint (pause) executed between two polls of a timer.
void CpuPause(void);

}  // extern "C"

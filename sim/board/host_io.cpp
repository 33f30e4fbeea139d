// SPDX-License-Identifier: BSD-2-Clause-Patent
// The host implementation of the hardware seam: every access goes to the
// active simulated board.
#include <cstdio>
#include <cstdlib>

#include "sim/board/board.h"
#include "uefi/hw_io.h"

namespace {

// Forwards C-callable port and memory accesses to whichever simulated board is active, passing the
// bus space, address and width in bytes. The board is looked up afresh on each access, so a test
// can switch boards between accesses. A board must be active before the first access; without one
// the process prints a message and aborts, rather than returning a made-up value.
sim::Board &Bus() {
  sim::Board *board = sim::ActiveBoard();
  if (board == nullptr) {
    std::fprintf(stderr, "hardware access with no active simulated board\n");
    std::abort();
  }
  return *board;
}

}  // namespace

extern "C" {

uint8_t IoRead8(uint16_t port) {
  // Board::Read has one return type for the different widths, so the narrow reads cast its result
  // down.
  return static_cast<uint8_t>(Bus().Read(sim::BusSpace::Io, port, 1));
}
void IoWrite8(uint16_t port, uint8_t value) { Bus().Write(sim::BusSpace::Io, port, 1, value); }
uint32_t IoRead32(uint16_t port) { return Bus().Read(sim::BusSpace::Io, port, 4); }
void IoWrite32(uint16_t port, uint32_t value) { Bus().Write(sim::BusSpace::Io, port, 4, value); }

uint8_t MmioRead8(uint64_t address) {
  return static_cast<uint8_t>(Bus().Read(sim::BusSpace::Mmio, address, 1));
}
uint16_t MmioRead16(uint64_t address) {
  return static_cast<uint16_t>(Bus().Read(sim::BusSpace::Mmio, address, 2));
}
uint32_t MmioRead32(uint64_t address) { return Bus().Read(sim::BusSpace::Mmio, address, 4); }
void MmioWrite8(uint64_t address, uint8_t value) {
  Bus().Write(sim::BusSpace::Mmio, address, 1, value);
}
void MmioWrite16(uint64_t address, uint16_t value) {
  Bus().Write(sim::BusSpace::Mmio, address, 2, value);
}
void MmioWrite32(uint64_t address, uint32_t value) {
  Bus().Write(sim::BusSpace::Mmio, address, 4, value);
}

void CpuPause(void) { Bus().Pause(); }

}  // extern "C"

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The hardware seam of the firmware image: port I/O with in/out
// instructions, memory-mapped registers with volatile accesses of exactly
// the requested width, and the pause instruction. Compiled only for the
// firmware target.
#include "uefi/hw_io.h"

extern "C" {

uint8_t IoRead8(uint16_t port) {
  uint8_t value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

void IoWrite8(uint16_t port, uint8_t value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

uint32_t IoRead32(uint16_t port) {
  uint32_t value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

void IoWrite32(uint16_t port, uint32_t value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

// A register access must be one load or store of its width: the volatile
// pointer keeps the compiler from merging, splitting or caching it, and the
// memory clobbers keep it ordered against the surrounding code.
uint8_t MmioRead8(uint64_t address) {
  __asm__ __volatile__("" : : : "memory");
  uint8_t value = *reinterpret_cast<volatile uint8_t *>(address);
  __asm__ __volatile__("" : : : "memory");
  return value;
}

uint16_t MmioRead16(uint64_t address) {
  __asm__ __volatile__("" : : : "memory");
  uint16_t value = *reinterpret_cast<volatile uint16_t *>(address);
  __asm__ __volatile__("" : : : "memory");
  return value;
}

uint32_t MmioRead32(uint64_t address) {
  __asm__ __volatile__("" : : : "memory");
  uint32_t value = *reinterpret_cast<volatile uint32_t *>(address);
  __asm__ __volatile__("" : : : "memory");
  return value;
}

void MmioWrite8(uint64_t address, uint8_t value) {
  __asm__ __volatile__("" : : : "memory");
  *reinterpret_cast<volatile uint8_t *>(address) = value;
  __asm__ __volatile__("" : : : "memory");
}

void MmioWrite16(uint64_t address, uint16_t value) {
  __asm__ __volatile__("" : : : "memory");
  *reinterpret_cast<volatile uint16_t *>(address) = value;
  __asm__ __volatile__("" : : : "memory");
}

void MmioWrite32(uint64_t address, uint32_t value) {
  __asm__ __volatile__("" : : : "memory");
  *reinterpret_cast<volatile uint32_t *>(address) = value;
  __asm__ __volatile__("" : : : "memory");
}

void CpuPause(void) { __asm__ __volatile__("pause" : : : "memory"); }

}  // extern "C"

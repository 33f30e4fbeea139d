// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the freestanding firmware link needs besides the driver itself: the
// four memory functions the compiler may call on its own (for structure
// copies and zero-initialised locals). The stores go through volatile
// pointers so that the compiler cannot turn a loop back into a call of the
// function it is in. Compiled only for the firmware target.
//
// Two symbols are left out on purpose. Stack probes (__chkstk) are switched
// off by the build (-mno-stack-arg-probe): firmware stacks have no guard page
// to probe. _fltused, which the PE/COFF target's compiler references from
// any code that uses floating point, is not defined, so that floating point
// in the image (whose register state the firmware does not preserve for a
// driver) fails the link instead of creeping in.
#include <stddef.h>
#include <stdint.h>

extern "C" {

void *memcpy(void *destination, const void *source, size_t length) {
  auto *d = static_cast<volatile uint8_t *>(destination);
  auto *s = static_cast<const uint8_t *>(source);
  for (size_t i = 0; i < length; ++i) d[i] = s[i];
  return destination;
}

void *memmove(void *destination, const void *source, size_t length) {
  auto *d = static_cast<volatile uint8_t *>(destination);
  auto *s = static_cast<const uint8_t *>(source);
  // Copy backwards when the destination starts inside the source, so that
  // no source byte is overwritten before it has been read.
  if (reinterpret_cast<uintptr_t>(destination) > reinterpret_cast<uintptr_t>(source) &&
      reinterpret_cast<uintptr_t>(destination) < reinterpret_cast<uintptr_t>(source) + length) {
    for (size_t i = length; i > 0; --i) d[i - 1] = s[i - 1];
  } else {
    for (size_t i = 0; i < length; ++i) d[i] = s[i];
  }
  return destination;
}

void *memset(void *buffer, int value, size_t length) {
  auto *b = static_cast<volatile uint8_t *>(buffer);
  for (size_t i = 0; i < length; ++i) b[i] = static_cast<uint8_t>(value);
  return buffer;
}

int memcmp(const void *a, const void *b, size_t length) {
  auto *x = static_cast<const uint8_t *>(a);
  auto *y = static_cast<const uint8_t *>(b);
  for (size_t i = 0; i < length; ++i) {
    if (x[i] != y[i]) return static_cast<int>(x[i]) - static_cast<int>(y[i]);
  }
  return 0;
}

}  // extern "C"

// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "base/mem.h"

void CopyMem(void *destination, const void *source, UINTN length) {
  auto *d = static_cast<uint8_t *>(destination);
  auto *s = static_cast<const uint8_t *>(source);
  if (d == s || length == 0) return;
  if (d < s) {
    for (UINTN i = 0; i < length; ++i) d[i] = s[i];
  } else {
    for (UINTN i = length; i > 0; --i) d[i - 1] = s[i - 1];
  }
}

void SetMem(void *buffer, UINTN length, uint8_t value) {
  auto *b = static_cast<volatile uint8_t *>(buffer);
  for (UINTN i = 0; i < length; ++i) b[i] = value;
}

int CompareMem(const void *a, const void *b, UINTN length) {
  auto *x = static_cast<const uint8_t *>(a);
  auto *y = static_cast<const uint8_t *>(b);
  for (UINTN i = 0; i < length; ++i) {
    if (x[i] != y[i]) return static_cast<int>(x[i]) - static_cast<int>(y[i]);
  }
  return 0;
}

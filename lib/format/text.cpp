// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "format/text.h"

namespace format {

void Text::Clear() {
  length_ = 0;
  lineStart_ = 0;
  overflowed_ = false;
  if (capacity_ > 0) buffer_[0] = '\0';
}

Text &Text::Char(char c) {
  if (length_ + 1 < capacity_) {
    buffer_[length_++] = c;
    buffer_[length_] = '\0';
    if (c == '\n') lineStart_ = length_;
  } else {
    overflowed_ = true;
  }
  return *this;
}

Text &Text::Str(const char *text) {
  if (text == nullptr) return *this;
  while (*text != '\0') Char(*text++);
  return *this;
}

Text &Text::Dec(uint64_t value, uint32_t width, char fill) {
  char digits[20];
  uint32_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (uint32_t i = count; i < width; ++i) Char(fill);
  while (count > 0) Char(digits[--count]);
  return *this;
}

Text &Text::Hex(uint64_t value, uint32_t digits, bool upper) {
  const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char out[16];
  uint32_t count = 0;
  do {
    out[count++] = set[value & 0xF];
    value >>= 4;
  } while (value != 0);
  for (uint32_t i = count; i < digits; ++i) Char('0');
  while (count > 0) Char(out[--count]);
  return *this;
}

Text &Text::PadTo(uint32_t column) {
  while (length_ - lineStart_ < column && !overflowed_) Char(' ');
  return *this;
}

Text &Text::Bytes(const uint8_t *bytes, uint32_t count, bool upper) {
  for (uint32_t i = 0; i < count; ++i) {
    if (i != 0) Char(' ');
    Hex(bytes[i], 2, upper);
  }
  return *this;
}

bool StrEq(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace format

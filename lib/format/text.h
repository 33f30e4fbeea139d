// SPDX-License-Identifier: BSD-2-Clause-Patent
// Text built into a caller's fixed buffer: the output of the UEFI Shell
// tool, and the lines the simulator's reports print in the same layout.
// Freestanding: no allocation, no C library. Text past the capacity is
// dropped and remembered (Overflowed), never written past the buffer.
#pragma once

#include <stdint.h>

namespace format {

class Text {
 public:
  Text(char *buffer, uint32_t capacity) : buffer_(buffer), capacity_(capacity) { Clear(); }
  Text(const Text &) = delete;
  Text &operator=(const Text &) = delete;

  Text &Char(char c);
  Text &Str(const char *text);
  // Decimal, right-aligned in at least `width` columns filled with `fill`.
  Text &Dec(uint64_t value, uint32_t width = 0, char fill = ' ');
  // Hexadecimal without prefix, at least `digits` digits (zero-filled).
  Text &Hex(uint64_t value, uint32_t digits = 1, bool upper = false);
  // Spaces up to `column` characters since the last line end.
  Text &PadTo(uint32_t column);
  // Bytes as "xx xx xx" (lower case unless `upper`).
  Text &Bytes(const uint8_t *bytes, uint32_t count, bool upper = false);
  Text &Line() { return Char('\n'); }

  const char *CStr() const { return buffer_; }
  uint32_t Length() const { return length_; }
  bool Overflowed() const { return overflowed_; }
  void Clear();

 private:
  char *buffer_;
  uint32_t capacity_;  // including the terminating zero
  uint32_t length_ = 0;
  uint32_t lineStart_ = 0;
  bool overflowed_ = false;
};

// A Text with its own storage.
template <uint32_t Capacity>
class TextBuffer : public Text {
 public:
  TextBuffer() : Text(storage_, Capacity + 1) {}

 private:
  char storage_[Capacity + 1];
};

// Equal C strings.
bool StrEq(const char *a, const char *b);

}  // namespace format

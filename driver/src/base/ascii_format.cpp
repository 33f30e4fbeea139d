// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "base/ascii_format.h"

namespace {

struct Sink {
  char *buffer;
  UINTN capacity;  // characters that fit before the terminator
  UINTN length;

  void Put(char c) {
    if (length < capacity) buffer[length] = c;
    if (length < capacity) ++length;
  }
};

void PutNumber(Sink &sink, uint32_t value, bool negative, uint32_t base, bool upper, bool zeroPad,
               uint32_t width) {
  char digits[12];
  uint32_t count = 0;
  do {
    // Setting bit 5 makes a letter lower case and leaves a digit as it is.
    digits[count++] = static_cast<char>("0123456789ABCDEF"[value % base] | (upper ? 0 : 0x20));
    value /= base;
  } while (value != 0 && count < sizeof(digits));
  uint32_t used = count + (negative ? 1 : 0);
  if (negative && zeroPad) sink.Put('-');
  for (uint32_t pad = used; pad < width; ++pad) sink.Put(zeroPad ? '0' : ' ');
  if (negative && !zeroPad) sink.Put('-');
  while (count > 0) sink.Put(digits[--count]);
}

}  // namespace

UINTN AsciiLength(const char *text, UINTN maxLength) {
  UINTN length = 0;
  if (text == nullptr) return 0;
  while (length < maxLength && text[length] != '\0') ++length;
  return length;
}

UINTN AsciiFormatV(char *buffer, UINTN bufferSize, const char *format, va_list args) {
  if (buffer == nullptr || bufferSize == 0) return 0;
  Sink sink{buffer, bufferSize - 1, 0};
  for (const char *p = format; p != nullptr && *p != '\0'; ++p) {
    if (*p != '%') {
      sink.Put(*p);
      continue;
    }
    ++p;
    bool zeroPad = false;
    uint32_t width = 0;
    if (*p == '0') {
      zeroPad = true;
      ++p;
    }
    while (*p >= '0' && *p <= '9') {
      width = width * 10 + static_cast<uint32_t>(*p - '0');
      if (width > 64) width = 64;
      ++p;
    }
    const char conversion = *p;
    switch (conversion) {
      case 'd':
      case 'u':
      case 'x':
      case 'X': {
        const bool isSigned = conversion == 'd';
        const uint32_t value =
            isSigned ? static_cast<uint32_t>(va_arg(args, int)) : va_arg(args, unsigned);
        const bool negative = isSigned && static_cast<int32_t>(value) < 0;
        PutNumber(sink, negative ? 0u - value : value, negative,
                  isSigned || conversion == 'u' ? 10 : 16, conversion == 'X', zeroPad, width);
        break;
      }
      case 'c':
        sink.Put(static_cast<char>(va_arg(args, int)));
        break;
      case 's': {
        const char *text = va_arg(args, const char *);
        if (text == nullptr) text = "(null)";
        UINTN length = AsciiLength(text, bufferSize);
        for (UINTN pad = length; pad < width; ++pad) sink.Put(' ');
        for (UINTN i = 0; i < length; ++i) sink.Put(text[i]);
        break;
      }
      case '%':
        sink.Put('%');
        break;
      case '\0':
        --p;  // a lone '%' at the end: stop at the terminator
        break;
      default:
        sink.Put('%');
        sink.Put(*p);
        break;
    }
  }
  buffer[sink.length] = '\0';
  return sink.length;
}

UINTN AsciiFormat(char *buffer, UINTN bufferSize, const char *format, ...) {
  va_list args;
  va_start(args, format);
  UINTN length = AsciiFormatV(buffer, bufferSize, format, args);
  va_end(args);
  return length;
}

/*
 * Expands a small printf-like format into a caller's fixed buffer. AsciiFormat only packs its
 * arguments for AsciiFormatV, which walks the format once and sends each output character through
 * a Sink. The Sink drops what does not fit, so the conversions need no bounds checks of their own
 * and still consume their arguments in order. The terminator is stored last, in the byte that the
 * Sink's capacity leaves free.
 */
#include "base/ascii_format.h"

namespace {

struct Sink {
  char *buffer;
  UINTN capacity;  // characters that fit before the terminator
  UINTN length;

  // Length stops at capacity, so the result counts stored characters, not the length the full text
  // would have had.
  void Put(char c) {
    if (length < capacity) buffer[length] = c;
    if (length < capacity) ++length;
  }
};

void PutNumber(Sink &sink, uint32_t value, bool negative, uint32_t base, bool upper, bool zeroPad,
               uint32_t width) {
  // Enough for 32 bits in both bases used: 4294967295 has ten decimal digits.
  char digits[12];
  uint32_t count = 0;
  const char *alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Digits come out lowest first and are emitted backwards below; testing after the first pass
  // makes zero print as "0".
  do {
    digits[count++] = alphabet[value % base];
    value /= base;
  } while (value != 0 && count < sizeof(digits));
  uint32_t used = count + (negative ? 1 : 0);
  // The sign precedes zeros but follows spaces: -5 in width 4 gives "-005" or "  -5".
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
      // Clamping after every digit keeps the product small, at most 649, so a long width cannot
      // overflow.
      if (width > 64) width = 64;
      ++p;
    }
    switch (*p) {
      case 'd': {
        int value = va_arg(args, int);
        bool negative = value < 0;
        // Negating as unsigned also covers the lowest int, whose magnitude 2147483648 does not fit
        // in an int.
        uint32_t magnitude =
            negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        PutNumber(sink, magnitude, negative, 10, false, zeroPad, width);
        break;
      }
      case 'u':
        PutNumber(sink, va_arg(args, unsigned), false, 10, false, zeroPad, width);
        break;
      case 'x':
        PutNumber(sink, va_arg(args, unsigned), false, 16, false, zeroPad, width);
        break;
      case 'X':
        PutNumber(sink, va_arg(args, unsigned), false, 16, true, zeroPad, width);
        break;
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
        // The loop's own increment then lands on the terminator instead of stepping past it.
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

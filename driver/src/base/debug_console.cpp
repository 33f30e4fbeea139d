// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "base/debug_console.h"

#include <stdarg.h>

#include "base/ascii_format.h"
#include "uefi/hw_io.h"

namespace {

constexpr char kPrefix[] = "IPMI-DXE: ";
constexpr UINTN kLineSize = 96;

void WriteText(uint16_t port, const char *text) {
  for (; *text != '\0'; ++text) IoWrite8(port, static_cast<uint8_t>(*text));
}

}  // namespace

void DebugConsoleWriteLine(uint16_t port, const char *format, ...) {
  if (port == 0 || format == nullptr) return;
  char line[kLineSize];
  va_list args;
  va_start(args, format);
  AsciiFormatV(line, sizeof(line), format, args);
  va_end(args);
  WriteText(port, kPrefix);
  WriteText(port, line);
  IoWrite8(port, '\n');
}

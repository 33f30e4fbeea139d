// SPDX-License-Identifier: BSD-2-Clause-Patent
// Bounded ASCII formatting for console text and SMBIOS strings.
#pragma once

#include <stdarg.h>

#include "uefi/efi_base.h"

// Formats into buffer, writing at most bufferSize - 1 characters and always a
// terminating zero (when bufferSize > 0). Conversions: %d %u %x %X %c %s %%,
// with an optional '0' flag and a decimal width (e.g. %02X, %3d). Integer
// arguments are 32-bit (int / unsigned). Returns the characters written,
// without the terminator.
UINTN AsciiFormat(char *buffer, UINTN bufferSize, const char *format, ...);
UINTN AsciiFormatV(char *buffer, UINTN bufferSize, const char *format, va_list args);

// Length of a zero-terminated ASCII string, counting at most maxLength bytes.
UINTN AsciiLength(const char *text, UINTN maxLength);

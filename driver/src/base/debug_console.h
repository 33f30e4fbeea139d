// SPDX-License-Identifier: BSD-2-Clause-Patent
// Lines for a developer's debug console, when the board has one: the board
// profile names its port (QEMU's debug console in the qemu-q35 profile). A
// profile without one (the production board) has no such lines and keeps
// no code for them. The lines say which deferred handler ran and what it
// found, which is what a boot on real firmware cannot show otherwise.
#pragma once

#include <stdint.h>

#include "board_profile.h"
#include "uefi/efi_base.h"

// Formats like AsciiFormat (at most 95 characters) and writes
// "IPMI-DXE: <text>\n" to port, one byte per access. Port 0 writes nothing.
void DebugConsoleWriteLine(uint16_t port, const char *format, ...);

// The line on the board's debug console, if it has one.
template <typename... Args>
inline void DebugConsoleLine(const char *format, Args... args) {
  if constexpr (kBoard.DebugConsolePort != 0) {
    DebugConsoleWriteLine(kBoard.DebugConsolePort, format, args...);
  } else {
    (void)format;
    ((void)args, ...);
  }
}

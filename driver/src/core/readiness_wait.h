// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC readiness wait: polls the BMC-ready pad for up to 255 seconds
// (once a second, or more often as the board's poll schedule says),
// counting down once a second on the POST-code port and on the console, and
// widens the LPC decode once the BMC is ready. A second pad lets the board
// skip the wait and the self-test retries. On a board without BMC pads
// (BoardProfile::kBmcPads false) no pad is read: the wait polls Get Device
// ID through the selected interface instead, within the same 255 seconds,
// and nothing bypasses it.
#pragma once

#include "chipset/gpio_pad.h"

// Both inputs: GPIO-mode pads owned by the GPIO driver, input buffer enabled,
// not inverted, no interrupt routing, no termination, lock code 0xF; they
// differ only in the reset code (0x03 and 0x05). Level 0 means "yes".
constexpr GpioPad BmcReadyPad = 0x080F0002;
constexpr GpioPadConfig BmcReadyPadConfig = {0x030085E1, 0x00001E01};
constexpr GpioPad WaitBypassPad = 0x08050016;
constexpr GpioPadConfig WaitBypassPadConfig = {0x050085E1, 0x00001E01};

// Seconds the wait lasts at most; also the first POST code shown.
constexpr uint8_t kBmcReadyWaitSeconds = 255;
// One step of the countdown. The board profile's poll schedule says how
// often the pad is read within it (once, or every 10 ms).
constexpr uint64_t kBmcReadyPollMicroseconds = 1000000;

// Size of the console line buffer.
constexpr uint32_t kWaitMessageBufferSize = 160;
// Blanks of the line that clears the countdown.
constexpr uint32_t kWaitClearingBlanks = 55;

// True when the wait-bypass pad reads low. A pad that cannot be configured
// or read counts as no bypass, and so does a board without pads.
bool IsWaitBypassed();

// Runs the wait when enable is nonzero (else returns at once, showing and
// writing nothing). Running out of time is not an error and is not reported.
void WaitForBmcReady(uint8_t enable);

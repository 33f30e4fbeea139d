// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC readiness wait: polls the BMC-ready pad for up to 255 seconds
// (once a second, or more often as the board's poll schedule says),
// counting down once a second on the POST-code port and on the console, and
// widens the LPC decode once the BMC is ready. A second pad lets the board
// skip the wait and the self-test retries. On a board without BMC pads
// (kBoard.BmcPads false) no pad is read: the wait polls Get Device
// ID through the selected interface instead, within the same 255 seconds,
// and nothing bypasses it.
#pragma once

#include <stdint.h>

// The two input pads and their configurations are the board record's
// (kBoard.Pads); level 0 means "yes".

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

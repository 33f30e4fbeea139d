// SPDX-License-Identifier: BSD-2-Clause-Patent
// Busy-wait delays on the ACPI PM timer; no boot service, usable at runtime.
#pragma once

#include "uefi/efi_base.h"

// Waits at least the whole PM-timer ticks that fit in the interval; returns
// its argument.
uint64_t DelayMicroseconds(uint64_t microseconds);
// The microseconds DelayMicroseconds has been asked to wait so far in this
// image (wrapping at 2^64). The difference of two readings is how long the
// delays between them lasted at least: a wait whose time is all in such
// delays (the KCS polls, say) can be timed with it without a clock.
uint64_t MicrosecondsDelayed();
void PmTimerWaitTicks(uint32_t ticks);
// PM-timer ticks in one second.
constexpr uint32_t kPmTimerTicksPerSecond = 3579545;
// The PM timer's count now (24 bits, wrapping about every 4.7 s): for
// spacing out rare checks where no delay passes between them.
uint32_t PmTimerNow();

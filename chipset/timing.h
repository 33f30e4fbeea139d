// Busy-wait delays on the ACPI PM timer; no boot service, usable at runtime.
#pragma once

#include "platform/uefi/efi_base.h"

// Waits at least the whole PM-timer ticks that fit in the interval; returns
// its argument.
uint64_t DelayMicroseconds(uint64_t microseconds);
void PmTimerWaitTicks(uint32_t ticks);

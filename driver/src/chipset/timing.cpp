// SPDX-License-Identifier: BSD-2-Clause-Patent
// Busy-wait delays on the ACPI PM timer: a 24-bit counter at 3,579,545 Hz
// read through one I/O port. No boot service and no interrupt is involved,
// so the same code serves boot-time and runtime callers.
#include "chipset/timing.h"

#include "board_profile.h"
#include "uefi/hw_io.h"

namespace {

constexpr uint64_t kPmTimerHz = kPmTimerTicksPerSecond;
constexpr uint64_t kMicrosecondsPerSecond = 1000000;
constexpr uint32_t kPmTimerCountMask = 0xFFFFFF;
// The passed-target test below only tells differences below 0x800000 apart,
// so a long wait is cut into chunks of this size.
constexpr uint32_t kWaitChunk = 0x400000;
constexpr uint32_t kWaitChunkShift = 22;
constexpr uint32_t kPassedBit = 0x800000;
// A counting timer changes between two port reads (a read takes longer than
// one tick). This many identical readings in a row means it does not count,
// and the wait gives up instead of spinning for ever.
constexpr uint32_t kStuckReadingLimit = 0x100000;

uint32_t ReadPmTimer() { return IoRead32(kBoard.PmTimerPort); }

// Module state: what DelayMicroseconds was asked for, added up.
uint64_t mMicrosecondsDelayed = 0;

}  // namespace

void PmTimerWaitTicks(uint32_t ticks) {
  uint32_t chunk = ticks & (kWaitChunk - 1);
  uint32_t rounds = ticks >> kWaitChunkShift;
  for (;;) {
    const uint32_t target = (ReadPmTimer() & kPmTimerCountMask) + chunk;
    chunk = kWaitChunk;
    uint32_t reading = ReadPmTimer();
    uint32_t sameReadings = 0;
    // Only the low 24 bits of the difference matter, so the test also holds
    // across the wrap from 0xFFFFFF to 0.
    while (((target - reading) & kPassedBit) == 0) {
      CpuPause();
      const uint32_t next = ReadPmTimer();
      if (next == reading) {
        if (++sameReadings >= kStuckReadingLimit) {
          return;
        }
      } else {
        sameReadings = 0;
      }
      reading = next;
    }
    if (rounds == 0) {
      return;
    }
    --rounds;
  }
}

// Waits at least the whole PM-timer ticks that fit in the interval and
// returns its argument. The tick count is kept in 64 bits and waited in
// pieces, so a request beyond the 32-bit tick range is not shortened.
uint64_t DelayMicroseconds(uint64_t microseconds) {
  mMicrosecondsDelayed += microseconds;
  // floor(us * Hz / 1e6) without the 64-bit overflow of the product.
  const uint64_t whole = microseconds / kMicrosecondsPerSecond;
  const uint64_t rest = microseconds % kMicrosecondsPerSecond;
  uint64_t ticks = whole * kPmTimerHz + (rest * kPmTimerHz) / kMicrosecondsPerSecond;
  // A multiple of the chunk, so each piece waits whole chunks only.
  constexpr uint64_t kPiece = 0xFFC00000;
  while (ticks > 0xFFFFFFFF) {
    PmTimerWaitTicks(static_cast<uint32_t>(kPiece));
    ticks -= kPiece;
  }
  PmTimerWaitTicks(static_cast<uint32_t>(ticks));
  return microseconds;
}

uint64_t MicrosecondsDelayed() { return mMicrosecondsDelayed; }

uint32_t PmTimerNow() { return ReadPmTimer() & kPmTimerCountMask; }

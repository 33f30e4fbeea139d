// SPDX-License-Identifier: BSD-2-Clause-Patent
// How the driver paces its polled waits: the KCS status polls and the reads
// of the BMC-ready pad during the readiness wait. A board profile picks one
// of the schedules below as kBoard.Schedule; the driver has one
// code path for both, driven by these figures.
#pragma once

#include <stdint.h>

struct PollSchedule {
  // KCS. A wait for IBF clear or OBF set first makes short pauses: the
  // first KcsFirstPauseUs long, each next one longer by a
  // KcsPauseGrowthDivisor-th of the one before (at least 1 us longer), as
  // long as the next one still fits in KcsShortPauseSpanUs together with
  // those before it. From then on every pause is the context's PollDelay.
  // The short pauses together take the place of one PollDelay pause in the
  // wait's budget of WaitCount pauses, so a wait that runs out lasts about
  // as long in both schedules. KcsFirstPauseUs 0: no short pauses at all.
  uint32_t KcsFirstPauseUs;
  uint32_t KcsPauseGrowthDivisor;
  uint32_t KcsShortPauseSpanUs;
  // Readiness wait: microseconds between two reads of the BMC-ready pad.
  // The countdown on the POST-code port and the console still steps once a
  // second; the second must be a whole multiple of this.
  uint32_t ReadyPadPollUs;
};

// The schedule of the production board: every KCS pause is PollDelay
// (1500 us), and the BMC-ready pad is read once a second.
constexpr PollSchedule kStandardPollSchedule = {
    /*KcsFirstPauseUs=*/0,
    /*KcsPauseGrowthDivisor=*/1,
    /*KcsShortPauseSpanUs=*/0,
    /*ReadyPadPollUs=*/1000000,
};

// Close to the BMC's own speed. A KCS wait pauses 2, 3, 4, ... 16 us, then
// each pause an eighth longer than the one before (18, 20, 22, 24, 27, ...
// 144, 162 us): 36 short pauses covering 1499 us, about one PollDelay
// pause. Then it goes on with PollDelay pauses, and gives up after about
// the same 5 s as the standard schedule. The BMC-ready pad is read every
// 10 ms.
constexpr PollSchedule kFastPollSchedule = {
    /*KcsFirstPauseUs=*/2,
    /*KcsPauseGrowthDivisor=*/8,
    /*KcsShortPauseSpanUs=*/1500,
    /*ReadyPadPollUs=*/10000,
};

// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whole boots of the driver built with the fast poll schedule (profile
// default-fast) beside the default build, on the same simulated machine
// (every port access costs 1 us): the readiness wait's pad checks and
// countdown, the KCS boot time against the BMC's own latency, and a dead BMC.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/machine/machine.h"

namespace {

constexpr uint64_t kMs = 1000000ull;
constexpr uint64_t kSecond = 1000000000ull;
constexpr uint16_t kKcsData = 0xCA2;
constexpr uint16_t kKcsStatus = 0xCA3;
// Every check of the BMC-ready pad (0x080F0002) configures it afresh: one
// write of its DW0.
constexpr uint64_t kBmcReadyPadDw0 = 0xE06A0910;

struct Build {
  const char *name;
  const char *module;
};
const Build kFast = {"fast", IPMI_DXE_HOST_MODULE_FAST};
const Build kStandard = {"standard", IPMI_DXE_HOST_MODULE};

// One boot, with the times of the pad checks and the KCS traffic seen on
// the bus.
struct Watched {
  std::unique_ptr<sim::Machine> machine;
  sim::BootOutcome outcome;
  std::vector<uint64_t> padChecksNs;
  uint64_t kcsWrites = 0;
  uint64_t kcsDataReads = 0;
  uint64_t kcsStatusReads = 0;
};

Watched BootWatched(const Build &build, const nlohmann::json &scenario) {
  Watched w;
  w.machine = std::make_unique<sim::Machine>(scenario, build.module);
  Watched *self = &w;
  auto machineHook = w.machine->board.onAccess;
  w.machine->board.onAccess = [self, machineHook](const sim::BusAccess &a) {
    if (machineHook) machineHook(a);
    if (a.space == sim::BusSpace::Mmio && a.write && a.address == kBmcReadyPadDw0) {
      self->padChecksNs.push_back(a.timeNs);
    }
    if (a.space == sim::BusSpace::Io && (a.address == kKcsData || a.address == kKcsStatus)) {
      if (a.write) {
        ++self->kcsWrites;
      } else if (a.address == kKcsData) {
        ++self->kcsDataReads;
      } else {
        ++self->kcsStatusReads;
      }
    }
  };
  w.outcome = w.machine->Boot();
  return w;
}

std::vector<uint64_t> Gaps(const std::vector<uint64_t> &times) {
  std::vector<uint64_t> gaps;
  for (size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
  return gaps;
}

// WaitForBmc on, the BMC-ready pad low from readyMs on (never when negative).
nlohmann::json WaitScenario(int64_t readyMs) {
  nlohmann::json pad = {{"pad", "0x080F0002"}, {"input", readyMs == 0 ? 0 : 1}};
  if (readyMs > 0) pad["inputSchedule"] = {{{"atMs", readyMs}, {"level", 0}}};
  nlohmann::json s;
  s["setup"] = {{"waitForBmc", 1}};
  s["board"]["gpio"]["pads"] = nlohmann::json::array({pad});
  s["firmware"] = {{"timeline", nlohmann::json::array()}};
  return s;
}

// The pad is checked every 10 ms on the fast schedule (once a second on the
// standard one), the countdown still steps once a second, and the wait
// still ends after 255 steps.
TEST(FastScheduleBoot, ReadinessWaitChecksThePadEvery10MsAndCountsDownOnceASecond) {
  struct Case {
    const char *name;
    const Build &build;
    int64_t readyMs;
    size_t postCodes;
    // Checks until the pad reads low: one every 10 ms plus what the
    // simulated pauses overshoot (up to 2 %); exact when it never does.
    size_t padChecksMin, padChecksMax;
    uint64_t padGapMinNs, padGapMaxNs;  // between two checks
    uint64_t waitMinNs, waitMaxNs;      // first POST code to the last check
  };
  const Case cases[] = {
      {"fast, ready after 250 ms", kFast, 250, 1, 26, 26, 10 * kMs, 10200000, 250 * kMs, 255 * kMs},
      {"fast, ready after 2.5 s", kFast, 2500, 3, 246, 251, 10 * kMs, 10200000, 2500 * kMs,
       2550 * kMs},
      {"fast, never ready", kFast, -1, 255, 25500, 25500, 10 * kMs, 10200000, 255 * kSecond,
       260 * kSecond},
      {"standard, ready after 250 ms", kStandard, 250, 2, 2, 2, 1000 * kMs, 1020 * kMs, 1000 * kMs,
       1020 * kMs},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Watched w = BootWatched(c.build, WaitScenario(c.readyMs));
    ASSERT_TRUE(w.outcome.entryReturned);
    const auto &codes = w.machine->chipset.postCodes.Codes();
    ASSERT_EQ(codes.size(), c.postCodes);
    for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i].value, 0xFF - i);
    ASSERT_GE(w.padChecksNs.size(), c.padChecksMin);
    ASSERT_LE(w.padChecksNs.size(), c.padChecksMax);
    const std::vector<uint64_t> padGaps = Gaps(w.padChecksNs);
    EXPECT_GE(*std::min_element(padGaps.begin(), padGaps.end()), c.padGapMinNs);
    EXPECT_LE(*std::max_element(padGaps.begin(), padGaps.end()), c.padGapMaxNs);
    // One step of the countdown per second: 100 checks (or 1) between codes.
    std::vector<uint64_t> codeTimes;
    for (const auto &code : codes) codeTimes.push_back(code.timeNs);
    for (uint64_t gap : Gaps(codeTimes)) {
      EXPECT_GE(gap, kSecond);
      EXPECT_LE(gap, 1020 * kMs);
    }
    const uint64_t wait = w.padChecksNs.back() - codes.front().timeNs;
    EXPECT_GE(wait, c.waitMinNs);
    EXPECT_LE(wait, c.waitMaxNs);
  }
}

// A healthy KCS boot at a BMC latency L per byte (and per response): the
// fast schedule stays within 1.2 x the physical floor (the BMC's latency for
// every host write and every response, plus 1 us for every host write,
// every data byte read and one status read for each of them); the standard
// schedule pauses 1500 us for every host write.
TEST(FastScheduleBoot, KcsBootTakesNearTheBmcsOwnLatency) {
  struct Case {
    const Build &build;
    uint64_t latencyUs;
  };
  const Case cases[] = {{kFast, 10}, {kFast, 50}, {kFast, 200}, {kStandard, 10}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.build.name) + " at " + std::to_string(c.latencyUs) + " us");
    nlohmann::json scenario = {
        {"kcs", {{"byteLatencyUs", c.latencyUs}, {"responseLatencyUs", c.latencyUs}}}};
    Watched w = BootWatched(c.build, scenario);
    ASSERT_EQ(w.outcome.entryStatus, EFI_SUCCESS);
    ASSERT_NE(w.machine->Transport(), nullptr);
    uint64_t transfers = 0;
    for (const auto &phase : w.machine->kcs.Phases())
      transfers += phase.phase == sim::KcsPhase::WriteEnd;
    ASSERT_GT(transfers, 10u);
    const uint64_t floorNs =
        (w.kcsWrites + transfers) * c.latencyUs * 1000 + 2 * (w.kcsWrites + w.kcsDataReads) * 1000;
    const uint64_t measured = w.outcome.endNs - w.outcome.startNs;
    if (&c.build == &kFast) {
      EXPECT_LE(measured, floorNs * 12 / 10);
      EXPECT_GE(measured, floorNs * 9 / 10);
    } else {
      EXPECT_GE(measured, w.kcsWrites * 1500000);
    }
  }
}

// No BMC behind the KCS ports (the bus floats at 0xFF: IBF never clears):
// every request gives up after its first wait, and the boot costs what it
// costs on the standard schedule, to within half a percent.
TEST(FastScheduleBoot, DeadBmcCostsWhatItCostsOnTheStandardSchedule) {
  const nlohmann::json scenario = {{"kcs", {{"present", false}}},
                                   {"firmware", {{"timeline", nlohmann::json::array()}}}};
  Watched fast = BootWatched(kFast, scenario);
  Watched standard = BootWatched(kStandard, scenario);
  const uint64_t fastNs = fast.outcome.entryEndNs - fast.outcome.startNs;
  const uint64_t standardNs = standard.outcome.entryEndNs - standard.outcome.startNs;
  ASSERT_GT(standardNs, 5 * kSecond);
  EXPECT_GE(fastNs, standardNs * 995 / 1000);
  EXPECT_LE(fastNs, standardNs * 1005 / 1000);
  // Nothing is ever written; each request is one wait for IBF clear, of
  // 3335 status reads on the standard schedule (WaitCount + 1) and 3370 on
  // the fast one (the 36 short pauses stand for one of the 3334).
  EXPECT_EQ(fast.kcsWrites, 0u);
  EXPECT_EQ(standard.kcsWrites, 0u);
  ASSERT_EQ(standard.kcsStatusReads % 3335, 0u);
  const uint64_t requests = standard.kcsStatusReads / 3335;
  EXPECT_GE(requests, 2u);
  EXPECT_EQ(fast.kcsStatusReads, requests * 3370);
}

}  // namespace

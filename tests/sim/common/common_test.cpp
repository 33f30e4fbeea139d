// SPDX-License-Identifier: BSD-2-Clause-Patent
// The pieces every simulator model shares: which occurrences a fault count
// hits, the bounded number reader of the scenario settings, and the names
// of EFI status values both ways.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "format/status_text.h"
#include "sim/common/config.h"
#include "sim/common/fault_count.h"
#include "sim/common/status_name.h"

namespace {

// The first ten occurrences of a fault that lets skip pass, then hits times
// (negative: for ever), as a string of 'x' (hit) and '.' (passed).
std::string Pattern(sim::FaultCount count) {
  std::string out;
  // Each Take() call stands for one occurrence and moves the count on, so ten calls walk it
  // through its skip and its hits. The count is passed by value, so the caller's object is not
  // used up.
  for (int i = 0; i < 10; ++i) out += count.Take() ? 'x' : '.';
  return out;
}

// Runs one table through three forms of the same rule: a FaultCount object, a pure function of the
// occurrence number, and a function working on state held by the caller. All three must agree on
// each row.
TEST(FaultCount, SkipThenTimesThenNothing) {
  struct Case {
    uint64_t skip;
    int64_t times;
    // Ten characters, one per occurrence. With skip 2 and times 3, occurrences 1 and 2 pass, 3 to
    // 5 hit and the rest pass. With skip 12 no hit falls within the ten, although times is
    // unlimited.
    const char *pattern;
  } const cases[] = {
      {0, 0, ".........."}, {0, 1, "x........."},  {0, 3, "xxx......."},  {2, 1, "..x......."},
      {2, 3, "..xxx....."}, {4, -1, "....xxxxxx"}, {0, -1, "xxxxxxxxxx"}, {12, -1, ".........."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("skip " + std::to_string(c.skip) + ", times " + std::to_string(c.times));
    EXPECT_EQ(Pattern(sim::FaultCount::After(c.skip, c.times)), c.pattern);
    // Models that number occurrences themselves, or keep the state in a
    // record of their own, get the same answer.
    std::string numbered, recorded;
    // This state lives across the whole loop: the static Take updates skipLeft and hits in place,
    // while the configured times stays constant.
    uint64_t skipLeft = c.skip;
    uint64_t hits = 0;
    // Occurrences are numbered from 1, not 0. Starting at 0 would shift the numbered pattern by
    // one against the other two.
    for (uint64_t nth = 1; nth <= 10; ++nth) {
      numbered += sim::FaultCount::Hits(nth, c.skip, c.times) ? 'x' : '.';
      recorded += sim::FaultCount::Take(skipLeft, c.times, hits) ? 'x' : '.';
    }
    EXPECT_EQ(numbered, c.pattern);
    EXPECT_EQ(recorded, c.pattern);
  }
}

TEST(FaultCount, ArmedUntilItsLastHitAndSkippingComesFirst) {
  sim::FaultCount twice = sim::FaultCount::Next(2).AfterSkipping(1);
  // A count that is still skipping is already armed, because its hits lie ahead.
  EXPECT_TRUE(twice.Armed());
  EXPECT_FALSE(twice.Take());
  EXPECT_TRUE(twice.Take());
  EXPECT_TRUE(twice.Armed());
  EXPECT_TRUE(twice.Take());
  // The second hit uses the count up at once; no further Take is needed to disarm it.
  EXPECT_FALSE(twice.Armed());
  EXPECT_FALSE(sim::FaultCount().Armed());
  EXPECT_TRUE(sim::FaultCount::Always().Armed());
}

TEST(FaultCount, ReadsAScenarioCountAndNamesTheKeyOfABadOne) {
  EXPECT_EQ(Pattern(sim::FaultCount::FromJson(2, "k")), "xx........");
  EXPECT_EQ(Pattern(sim::FaultCount::FromJson("forever", "k")), "xxxxxxxxxx");
  EXPECT_EQ(Pattern(sim::FaultCount::FromJson(0, "k")), "..........");
  // These are JSON texts, so the first one parses to a string other than "forever". A negative
  // number is refused here even though After takes it as unlimited: a scenario has to spell that
  // out as a word.
  for (const char *bad : {R"("sometimes")", "-2", "1.5", "[1]"}) {
    try {
      sim::FaultCount::FromJson(nlohmann::json::parse(bad), "usb.cbwFail");
      // Reached only when nothing was thrown. ADD_FAILURE records the failure and lets the loop go
      // on to the next value.
      ADD_FAILURE() << bad << " accepted";
    } catch (const std::runtime_error &e) {
      EXPECT_NE(std::string(e.what()).find("usb.cbwFail"), std::string::npos) << e.what();
    }
  }
}

// The bound is inclusive: 0xFFFF passes and 0x10000, one more, is refused. Values may be JSON
// numbers or hexadecimal strings.
TEST(ConfigNumber, ABoundedNumberNamesItsKeyWhenOutOfRange) {
  EXPECT_EQ(sim::ConfigNumber(nlohmann::json("0xFFFF"), std::string("usb.vendorId"), 0xFFFF),
            0xFFFFu);
  EXPECT_EQ(sim::ConfigNumber(nlohmann::json(7), std::string("usb.vendorId"), 0xFFFF), 7u);
  try {
    sim::ConfigNumber(nlohmann::json("0x10000"), std::string("usb.vendorId"), 0xFFFF);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error &e) {
    // The whole message is pinned: key, reason, then the offending value as JSON, which is why the
    // string keeps its quotes.
    EXPECT_STREQ(e.what(), "usb.vendorId: out of range: \"0x10000\"");
  }
  EXPECT_THROW(sim::ConfigNumber(nlohmann::json(-1), std::string("k"), 10), std::runtime_error);
}

TEST(StatusNames, OneTableBothWays) {
  const std::vector<std::pair<EFI_STATUS, const char *>> known = {
      {EFI_SUCCESS, "EFI_SUCCESS"},     {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED"},
      {EFI_TIMEOUT, "EFI_TIMEOUT"},     {kEfiErrorBit | 22, "EFI_ICMP_ERROR"},
      {EFI_CRC_ERROR, "EFI_CRC_ERROR"},
  };
  for (const auto &[status, name] : known) {
    EXPECT_EQ(sim::StatusName(status), name);
    EXPECT_EQ(sim::EfiStatusFromJson(name, "status"), status);
    EFI_STATUS back = 0;
    EXPECT_TRUE(format::EfiStatusFromName(name, &back));
    EXPECT_EQ(back, status);
  }
  // A code without a name falls back to 16 hexadecimal digits: 99 is 0x63, and the error bit is
  // the top bit of the 64-bit value.
  EXPECT_EQ(sim::StatusName(kEfiErrorBit | 99), "0x8000000000000063");
  // The table lookup itself has no fallback and answers null, so direct callers must check for it.
  EXPECT_EQ(format::EfiStatusName(kEfiErrorBit | 99), nullptr);
  EXPECT_EQ(sim::EfiStatusFromJson(5, "status"), 5u);
  // A marker value, to show that a failed lookup leaves the output parameter alone.
  EFI_STATUS untouched = 42;
  EXPECT_FALSE(format::EfiStatusFromName("EFI_NOPE", &untouched));
  EXPECT_EQ(untouched, 42u);
  try {
    sim::EfiStatusFromJson("EFI_NOPE", "i2c.failWrite.status");
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find("i2c.failWrite.status"), std::string::npos);
  }
}

}  // namespace

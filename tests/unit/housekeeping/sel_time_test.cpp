// SPDX-License-Identifier: BSD-2-Clause-Patent
// SEL clock synchronisation: what the BMC receives for each relation of the
// two clocks, the records that bracket the change, and where each failure
// stops the sequence.
#include <gtest/gtest.h>

#include "base/protocol_notify.h"
#include "housekeeping/sel_time.h"
#include "sim/bmc/sel_format.h"
#include "tests/unit/housekeeping/housekeeping_fixture.h"
#include "uefi/protocols/well_known_guids.h"

namespace hktest {
namespace {

using Trace = std::vector<std::string>;

// 2026-12-22 16:12:44 UTC.
constexpr uint32_t kRtcSeconds = 1797955964u;
const EFI_TIME kRtc = Time(2026, 12, 22, 16, 12, 44);

const std::vector<uint8_t> kFirstRecord = Bytes({0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01,
                                                 0x00, 0x04, 0x12, 0x00, 0x6F, 0x05, 0x00, 0xFF});
const std::vector<uint8_t> kSecondRecord = Bytes({0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01,
                                                  0x00, 0x04, 0x12, 0x00, 0x6F, 0x05, 0x80, 0xFF});

const Trace kAgreeTrace = {"0a:5c", "0a:48"};
const Trace kSyncTrace = {"0a:5c", "0a:48", "0a:40", "0a:44", "0a:49", "0a:40", "0a:44"};
const Trace kSyncWithOffsetTrace = {"0a:5c", "0a:48", "0a:40", "0a:44",
                                    "0a:49", "0a:40", "0a:44", "0a:5d"};

class SelTimeTest : public HousekeepingTest {
 protected:
  void SetClocks(const EFI_TIME &rtc, uint32_t selTime) {
    firmware->SetRtc(rtc);
    bmc.storage.SetSelTime(selTime, clock.NowNs());
  }
  uint32_t SelTimeNow() const { return bmc.storage.SelTimeAt(clock.NowNs()); }
};

struct DeltaCase {
  int64_t selMinusRtc;
  bool synchronised;
};

class SelTimeDeltaTest : public SelTimeTest, public ::testing::WithParamInterface<DeltaCase> {};

TEST_P(SelTimeDeltaTest, WritesOnlyWhenTheClocksDifferByMoreThanTwoSeconds) {
  const DeltaCase c = GetParam();
  SetClocks(kRtc, static_cast<uint32_t>(kRtcSeconds + c.selMinusRtc));

  EXPECT_EQ(SyncSelTime(), EFI_SUCCESS);

  if (c.synchronised) {
    EXPECT_EQ(CommandTrace(), kSyncTrace);
    EXPECT_EQ(SelTimeNow(), kRtcSeconds);
  } else {
    EXPECT_EQ(CommandTrace(), kAgreeTrace);
    EXPECT_EQ(SelTimeNow(), static_cast<uint32_t>(kRtcSeconds + c.selMinusRtc));
    EXPECT_TRUE(bmc.storage.Entries().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Window, SelTimeDeltaTest,
                         ::testing::Values(DeltaCase{-2, false}, DeltaCase{0, false},
                                           DeltaCase{2, false}, DeltaCase{-3, true},
                                           DeltaCase{3, true}, DeltaCase{-3600, true}));

TEST_F(SelTimeTest, FullSequenceBracketsTheChangeAndRestoresTheUtcOffset) {
  SetClocks(kRtc, kRtcSeconds - 3600);
  bmc.storage.SetUtcOffset(0xFFC4);  // -60 minutes

  EXPECT_EQ(SyncSelTime(), EFI_SUCCESS);

  ASSERT_EQ(CommandTrace(), kSyncWithOffsetTrace);
  // Response sizes: offset 3, time 5, SEL info 15, add 3, set time 1, ..., set offset 1.
  EXPECT_EQ(ResponseCapacities(), Bytes({3, 5, 15, 3, 1, 15, 3, 1}));
  const std::vector<sim::IpmiRequest> requests = Requests();
  EXPECT_TRUE(requests[0].data.empty());
  EXPECT_TRUE(requests[1].data.empty());
  EXPECT_EQ(requests[3].data, kFirstRecord);
  EXPECT_EQ(requests[4].data, Bytes({0x7C, 0xA1, 0x2A, 0x6B}));
  EXPECT_EQ(requests[6].data, kSecondRecord);
  EXPECT_EQ(requests[7].data, Bytes({0xC4, 0xFF}));
  for (const sim::IpmiRequest &request : requests) EXPECT_EQ(request.lun, 0);

  // The first record is stamped with the old SEL time, the second with the new one.
  ASSERT_EQ(bmc.storage.Entries().size(), 2u);
  EXPECT_EQ(sim::FormatSelEntry(bmc.storage.Entries()[0]),
            "   1 | 12/22/26 | 15:12:44 UTC | System Event | Timestamp Clock Sync | Asserted");
  EXPECT_EQ(sim::FormatSelEntry(bmc.storage.Entries()[1]),
            "   2 | 12/22/26 | 16:12:44 UTC | System Event | Timestamp Clock Sync | Asserted");
  EXPECT_EQ(SelTimeNow(), kRtcSeconds);
  EXPECT_EQ(bmc.storage.UtcOffset(), 0xFFC4);
}

TEST_F(SelTimeTest, RecordsOfOneRunDifferOnlyInEventData2) {
  SetClocks(kRtc, 0);
  ASSERT_EQ(SyncSelTime(), EFI_SUCCESS);
  const std::vector<sim::IpmiRequest> adds = Requests(0x0A, 0x44);
  ASSERT_EQ(adds.size(), 2u);
  ASSERT_EQ(adds[0].data.size(), 16u);
  ASSERT_EQ(adds[1].data.size(), 16u);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 14) {
      EXPECT_EQ(adds[0].data[i], 0x00);
      EXPECT_EQ(adds[1].data[i], 0x80);
    } else {
      EXPECT_EQ(adds[0].data[i], adds[1].data[i]) << "byte " << i;
    }
  }
}

TEST_F(SelTimeTest, UnreadableUtcOffsetIsNotWrittenBack) {
  SetClocks(kRtc, kRtcSeconds + 100);
  bmc.storage.SetUtcOffset(0x003C);
  bmc.AddScriptRule(Rule::Answer(0x0A, 0x5C, 0xC1));

  EXPECT_EQ(SyncSelTime(), EFI_SUCCESS);

  EXPECT_EQ(CommandTrace(), kSyncTrace);
  EXPECT_EQ(SelTimeNow(), kRtcSeconds);
}

struct OffsetAnswerCase {
  const char *name;
  uint8_t completionCode;
  std::vector<uint8_t> data;       // the answer's data bytes
  std::vector<uint8_t> writeBack;  // Set SEL Time UTC Offset request; empty: none sent
};

void PrintTo(const OffsetAnswerCase &c, std::ostream *os) { *os << c.name; }

class SelTimeOffsetAnswerTest : public SelTimeTest,
                                public ::testing::WithParamInterface<OffsetAnswerCase> {};

// Only an answer with completion code 0 and both offset bytes has told the
// offset; anything else counts as unreadable, and the BMC keeps its own.
TEST_P(SelTimeOffsetAnswerTest, OnlyACompleteAnswerIsWrittenBack) {
  const OffsetAnswerCase &c = GetParam();
  SetClocks(kRtc, kRtcSeconds - 3600);
  bmc.storage.SetUtcOffset(0xFFC4);
  bmc.AddScriptRule(Rule::Answer(0x0A, 0x5C, c.completionCode, c.data));

  EXPECT_EQ(SyncSelTime(), EFI_SUCCESS);

  EXPECT_EQ(SelTimeNow(), kRtcSeconds);
  if (c.writeBack.empty()) {
    EXPECT_EQ(CommandTrace(), kSyncTrace);
    EXPECT_EQ(bmc.storage.UtcOffset(), 0xFFC4);
  } else {
    EXPECT_EQ(CommandTrace(), kSyncWithOffsetTrace);
    const std::vector<sim::IpmiRequest> sets = Requests(0x0A, 0x5D);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].data, c.writeBack);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SelTimeOffsetAnswerTest,
    ::testing::Values(OffsetAnswerCase{"BothBytes", 0x00, Bytes({0x3C, 0x00}), Bytes({0x3C, 0x00})},
                      OffsetAnswerCase{"CompletionCodeAlone", 0x00, {}, {}},
                      OffsetAnswerCase{"OneOffsetByte", 0x00, Bytes({0xC4}), {}},
                      // A code the transport passes as success: the bytes are not an offset.
                      OffsetAnswerCase{
                          "NonZeroCompletionCodeWithBothBytes", 0x81, Bytes({0x3C, 0x00}), {}},
                      OffsetAnswerCase{"UnspecifiedAsRead", 0x00, Bytes({0xFF, 0x07}), {}}),
    [](const ::testing::TestParamInfo<OffsetAnswerCase> &info) { return info.param.name; });

TEST_F(SelTimeTest, ConvertsTheClockReadingLeastSignificantByteFirst) {
  SetClocks(Time(2024, 2, 29, 12, 0, 0), 0);
  ASSERT_EQ(SyncSelTime(), EFI_SUCCESS);
  const std::vector<sim::IpmiRequest> sets = Requests(0x0A, 0x49);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].data, Bytes({0xC0, 0x71, 0xE0, 0x65}));  // 1,709,208,000
}

struct WrapCase {
  const char *name;
  EFI_TIME rtc;
  uint32_t selTime;
  bool synchronised;
  std::vector<uint8_t> newTime;  // Set SEL Time request when synchronised
};

void PrintTo(const WrapCase &c, std::ostream *os) { *os << c.name; }

class SelTimeWrapTest : public SelTimeTest, public ::testing::WithParamInterface<WrapCase> {};

// The bounds t - 2 and t + 2 are computed modulo 2^32 and compared unsigned:
// where one of them wraps, no SEL time lies between them and the clock is set.
TEST_P(SelTimeWrapTest, BoundsWrapModulo2To32) {
  const WrapCase &c = GetParam();
  SetClocks(c.rtc, c.selTime);
  EXPECT_EQ(SyncSelTime(), EFI_SUCCESS);
  if (c.synchronised) {
    EXPECT_EQ(CommandTrace(), kSyncTrace);
    const std::vector<sim::IpmiRequest> sets = Requests(0x0A, 0x49);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].data, c.newTime);
  } else {
    EXPECT_EQ(CommandTrace(), kAgreeTrace);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Edges, SelTimeWrapTest,
    ::testing::Values(
        // 0xFFFFFFFF is not within two seconds of 1970-01-01 00:00:01.
        WrapCase{"UnspecifiedAgainstEpochPlusOne", Time(1970, 1, 1, 0, 0, 1), 0xFFFFFFFFu, true,
                 Bytes({0x01, 0x00, 0x00, 0x00})},
        WrapCase{"ZeroAgainstEpoch", Time(1970, 1, 1, 0, 0, 0), 0, true,
                 Bytes({0x00, 0x00, 0x00, 0x00})},
        WrapCase{"OneAgainstLastSecond", Time(2106, 2, 7, 6, 28, 15), 1, true,
                 Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
        WrapCase{"EpochPlusTwoAgainstZero", Time(1970, 1, 1, 0, 0, 2), 0, false, {}},
        WrapCase{"LastSecondMinusTwoAgainstItsLowerBound",
                 Time(2106, 2, 7, 6, 28, 13),
                 0xFFFFFFFBu,
                 false,
                 {}}));

struct TimelessAnswerCase {
  EFI_TIME rtc;
  std::vector<uint8_t> newTime;  // the Set SEL Time request
};

class SelTimeTimelessAnswerTest : public SelTimeTest,
                                  public ::testing::WithParamInterface<TimelessAnswerCase> {};

// Get SEL Time answered with its completion code alone: the time bytes it
// did not carry count as zeros, so the answer reads as SEL time 0 and a
// clock a byte's weight past the epoch is set, not taken as agreeing.
TEST_P(SelTimeTimelessAnswerTest, MissingTimeBytesReadAsZero) {
  const TimelessAnswerCase &c = GetParam();
  SetClocks(c.rtc, 0);
  bmc.AddScriptRule(Rule::Answer(0x0A, 0x48, 0x00));

  EXPECT_EQ(SyncSelTime(), EFI_SUCCESS);

  EXPECT_EQ(CommandTrace(), kSyncTrace);
  const std::vector<sim::IpmiRequest> sets = Requests(0x0A, 0x49);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].data, c.newTime);
}

INSTANTIATE_TEST_SUITE_P(
    ByteWeights, SelTimeTimelessAnswerTest,
    ::testing::Values(
        TimelessAnswerCase{Time(1970, 1, 1, 0, 0, 3), Bytes({0x03, 0x00, 0x00, 0x00})},
        TimelessAnswerCase{Time(1970, 1, 1, 0, 4, 16), Bytes({0x00, 0x01, 0x00, 0x00})},
        TimelessAnswerCase{Time(1970, 1, 1, 18, 12, 16), Bytes({0x00, 0x00, 0x01, 0x00})},
        TimelessAnswerCase{Time(1970, 7, 14, 4, 20, 16), Bytes({0x00, 0x00, 0x00, 0x01})}));

TEST_F(SelTimeTest, ClockReadingBefore1970WritesNothing) {
  SetClocks(Time(1969, 12, 31, 23, 59, 59), 12345);
  EXPECT_EQ(SyncSelTime(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CommandTrace(), kAgreeTrace);
  EXPECT_EQ(SelTimeNow(), 12345u);
}

TEST_F(SelTimeTest, FailingGetTimeWritesNothing) {
  SetClocks(kRtc, 0);
  firmware->FailGetTime(EFI_DEVICE_ERROR);
  EXPECT_EQ(SyncSelTime(), EFI_DEVICE_ERROR);
  EXPECT_EQ(CommandTrace(), kAgreeTrace);
  EXPECT_EQ(SelTimeNow(), 0u);
}

// A BMC that takes 2 s per answer and an overflowed SEL whose erasure is
// polled 20 times: close to a minute passes between the comparison and Set SEL
// Time. The time set is the clock's at the moment of setting.
TEST_F(SelTimeTest, SlowCleanUpSetsTheClockOfTheMomentOfSetting) {
  SetClocks(kRtc, kRtcSeconds - 3600);
  const uint64_t startNs = clock.NowNs();
  bmc.storage.SetCapacity(8);
  bmc.storage.Fill(kRtcSeconds - 86400);
  ASSERT_FALSE(bmc.storage.LogRecord(sim::SelRecord{}, kRtcSeconds - 60).has_value());
  bmc.storage.SetClearInProgressAnswers(20);
  PutServerSetup(1);
  uint64_t setAtNs = 0;
  bmc.AddOverride([&](const sim::IpmiRequest &request) {
    if (request.netFn == 0x0A && request.command == 0x49) setAtNs = clock.NowNs();
    clock.AdvanceNs(2000000000ull);
    return std::optional<std::optional<sim::IpmiResponse>>();
  });

  EXPECT_EQ(SyncSelTime(), EFI_SUCCESS);

  const std::vector<sim::IpmiRequest> sets = Requests(0x0A, 0x49);
  ASSERT_EQ(sets.size(), 1u);
  ASSERT_GE(setAtNs - startNs, 50000000000ull) << "the clean-up was not slow";
  const uint32_t atSetting =
      kRtcSeconds + static_cast<uint32_t>((setAtNs - startNs) / 1000000000ull);
  EXPECT_EQ(sets[0].data,
            Bytes({static_cast<uint8_t>(atSetting), static_cast<uint8_t>(atSetting >> 8),
                   static_cast<uint8_t>(atSetting >> 16), static_cast<uint8_t>(atSetting >> 24)}));
}

// A clock that cannot be read a second time sets nothing: the first record
// stands alone.
TEST_F(SelTimeTest, FailingSecondReadingSetsNothing) {
  SetClocks(kRtc, kRtcSeconds - 3600);
  bmc.AddOverride([&](const sim::IpmiRequest &request) {
    if (request.netFn == 0x0A && request.command == 0x44) firmware->FailGetTime(EFI_DEVICE_ERROR);
    return std::optional<std::optional<sim::IpmiResponse>>();
  });
  EXPECT_EQ(SyncSelTime(), EFI_DEVICE_ERROR);
  EXPECT_EQ(CommandTrace(), Trace({"0a:5c", "0a:48", "0a:40", "0a:44"}));
  EXPECT_EQ(SelTimeNow(), kRtcSeconds - 3600);
}

TEST_F(SelTimeTest, NoInstanceSendsNothing) {
  driver.SetInstance(nullptr);
  EXPECT_EQ(SyncSelTime(), EFI_NOT_READY);
  EXPECT_TRUE(bmc.Log().empty());
}

struct FaultCase {
  const char *name;
  uint8_t command;
  int nth;             // which request of that command fails
  int completionCode;  // -1: no answer
  EFI_STATUS status;
  size_t commandsSent;
  bool selTimeSet;
};

class SelTimeFaultTest : public SelTimeTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SelTimeFaultTest, StopsWhereTheFaultHappens) {
  const FaultCase c = GetParam();
  SetClocks(kRtc, kRtcSeconds - 50);
  bmc.storage.SetUtcOffset(0xFFC4);
  if (c.completionCode < 0) {
    bmc.AddScriptRule(Rule::Silence(0x0A, c.command).Nth(c.nth));
  } else {
    bmc.AddScriptRule(
        Rule::Answer(0x0A, c.command, static_cast<uint8_t>(c.completionCode)).Nth(c.nth));
  }

  EXPECT_EQ(SyncSelTime(), c.status);

  const Trace expected(kSyncWithOffsetTrace.begin(),
                       kSyncWithOffsetTrace.begin() + static_cast<std::ptrdiff_t>(c.commandsSent));
  EXPECT_EQ(CommandTrace(), expected);
  EXPECT_EQ(SelTimeNow(), c.selTimeSet ? kRtcSeconds : kRtcSeconds - 50);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SelTimeFaultTest,
    ::testing::Values(FaultCase{"GetSelTimeSilent", 0x48, 0, -1, EFI_TIMEOUT, 2, false},
                      FaultCase{"GetSelTimeInvalidCommand", 0x48, 0, 0xC1, EFI_DEVICE_ERROR, 2,
                                false},
                      FaultCase{"FirstAddEraseInProgress", 0x44, 1, 0x81, EFI_SUCCESS, 4, false},
                      FaultCase{"FirstAddRefused", 0x44, 1, 0xC0, EFI_DEVICE_ERROR, 4, false},
                      FaultCase{"SetSelTimeFails", 0x49, 0, 0xD5, EFI_DEVICE_ERROR, 5, false},
                      FaultCase{"SecondAddEraseInProgress", 0x44, 2, 0x81, EFI_SUCCESS, 7, true},
                      FaultCase{"SecondAddSilent", 0x44, 2, -1, EFI_TIMEOUT, 7, true},
                      FaultCase{"SetUtcOffsetRefused", 0x5D, 0, 0xCC, EFI_DEVICE_ERROR, 8, true}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return info.param.name; });

struct ConversionCase {
  EFI_TIME time;
  uint32_t seconds;
};

class SelTimeConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(SelTimeConversionTest, MatchesTheCalendar) {
  const ConversionCase c = GetParam();
  uint32_t seconds = 0xDEADBEEF;
  ASSERT_EQ(EfiTimeToSelSeconds(&c.time, &seconds), EFI_SUCCESS);
  EXPECT_EQ(seconds, c.seconds);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedValues, SelTimeConversionTest,
    ::testing::Values(ConversionCase{Time(1970, 1, 1), 0u},
                      ConversionCase{Time(1972, 2, 29), 68169600u},
                      ConversionCase{Time(1972, 3, 1), 68256000u},
                      ConversionCase{Time(1999, 12, 31, 23, 59, 59), 946684799u},
                      ConversionCase{Time(2000, 2, 29, 23, 59, 59), 951868799u},
                      ConversionCase{Time(2000, 3, 1), 951868800u},
                      ConversionCase{Time(2023, 2, 28, 23, 59, 59), 1677628799u},
                      // The last second of each later month of a common year.
                      ConversionCase{Time(2023, 3, 31, 23, 59, 59), 1680307199u},
                      ConversionCase{Time(2023, 5, 31, 23, 59, 59), 1685577599u},
                      ConversionCase{Time(2023, 6, 30, 23, 59, 59), 1688169599u},
                      ConversionCase{Time(2023, 7, 31, 23, 59, 59), 1690847999u},
                      ConversionCase{Time(2023, 8, 31, 23, 59, 59), 1693526399u},
                      ConversionCase{Time(2023, 9, 30, 23, 59, 59), 1696118399u},
                      ConversionCase{Time(2023, 10, 31, 23, 59, 59), 1698796799u},
                      ConversionCase{Time(2023, 11, 30, 23, 59, 59), 1701388799u},
                      ConversionCase{Time(2023, 12, 31, 23, 59, 59), 1704067199u},
                      ConversionCase{Time(2024, 1, 31), 1706659200u},
                      ConversionCase{Time(2024, 4, 30), 1714435200u},
                      ConversionCase{Time(2024, 2, 29, 12, 0, 0), 1709208000u},
                      ConversionCase{Time(2024, 3, 1), 1709251200u},
                      ConversionCase{Time(2100, 2, 28, 23, 59, 59), 4107542399u},
                      ConversionCase{Time(2100, 3, 1), 4107542400u},
                      ConversionCase{Time(2106, 2, 7, 6, 28, 15), 4294967295u},
                      ConversionCase{Time(2106, 2, 7, 6, 28, 16), 0u}));

TEST(SelTimeConversion, TimeZoneDaylightAndNanosecondsAreIgnored) {
  EFI_TIME time = Time(2024, 3, 1);
  time.TimeZone = -60;
  time.Daylight = 1;
  time.Nanosecond = 999999999;
  uint32_t seconds = 0;
  ASSERT_EQ(EfiTimeToSelSeconds(&time, &seconds), EFI_SUCCESS);
  EXPECT_EQ(seconds, 1709251200u);
}

TEST(SelTimeConversion, RefusesReadingsWithNoSelTime) {
  const EFI_TIME refused[] = {
      Time(1969, 12, 31, 23, 59, 59),
      Time(1900, 1, 1),
      Time(2024, 0, 1),
      Time(2024, 13, 1),
      Time(2024, 1, 0),
      Time(2024, 1, 32),
      Time(2024, 1, 1, 24, 0, 0),
      Time(2024, 1, 1, 0, 60),
      Time(2024, 1, 1, 0, 0, 60),
  };
  // Days past the end of their month, which would otherwise count into the
  // next: 29 February outside leap years (2100 is none), the 31st of the
  // 30-day months and the 32nd of the others.
  const EFI_TIME pastMonthEnd[] = {
      Time(2023, 2, 29),  Time(2023, 2, 30),  Time(2024, 2, 30), Time(2100, 2, 29),
      Time(2023, 4, 31),  Time(2024, 6, 31),  Time(2024, 9, 31), Time(2024, 11, 31),
      Time(2023, 3, 32),  Time(2023, 5, 32),  Time(2023, 7, 32), Time(2023, 8, 32),
      Time(2023, 10, 32), Time(2023, 12, 32),
  };
  for (const auto &times :
       {std::vector<EFI_TIME>(std::begin(refused), std::end(refused)),
        std::vector<EFI_TIME>(std::begin(pastMonthEnd), std::end(pastMonthEnd))}) {
    for (const EFI_TIME &time : times) {
      uint32_t seconds = 0xDEADBEEF;
      EXPECT_EQ(EfiTimeToSelSeconds(&time, &seconds), EFI_INVALID_PARAMETER)
          << time.Year << "-" << int(time.Month) << "-" << int(time.Day) << " " << int(time.Hour)
          << ":" << int(time.Minute) << ":" << int(time.Second);
      EXPECT_EQ(seconds, 0xDEADBEEF);
    }
  }
  const EFI_TIME fine = Time(2024, 1, 1);
  EXPECT_EQ(EfiTimeToSelSeconds(&fine, nullptr), EFI_INVALID_PARAMETER);
  uint32_t seconds = 0;
  EXPECT_EQ(EfiTimeToSelSeconds(nullptr, &seconds), EFI_INVALID_PARAMETER);
}

TEST_F(SelTimeTest, NotificationWaitsForTheClockProtocolAndRunsOnce) {
  SetClocks(kRtc, 0);
  void *registration = nullptr;
  CreateProtocolNotify(&kRealTimeClockArchProtocolGuid, OnRtcReady, &registration);
  EXPECT_TRUE(bmc.Log().empty()) << "ran before the real-time clock existed";

  InstallDummy(kRealTimeClockArchProtocolGuid);
  EXPECT_EQ(CommandTrace(), kSyncTrace);
  EXPECT_EQ(SelTimeNow(), kRtcSeconds);
  for (const sim::EventInfo &event : firmware->LiveEvents()) {
    EXPECT_NE(event.notify, &OnRtcReady) << "the event stays open after its work";
  }

  bmc.ClearLog();
  bmc.storage.SetSelTime(0, clock.NowNs());
  InstallDummy(kRealTimeClockArchProtocolGuid);
  EXPECT_TRUE(bmc.Log().empty()) << "synchronised twice in one boot";
}

TEST_F(SelTimeTest, NotificationRunsAtOnceWhenTheClockIsAlreadyThere) {
  SetClocks(kRtc, 0);
  InstallDummy(kRealTimeClockArchProtocolGuid);
  void *registration = nullptr;
  CreateProtocolNotify(&kRealTimeClockArchProtocolGuid, OnRtcReady, &registration);
  EXPECT_EQ(CommandTrace(), kSyncTrace);
}

}  // namespace
}  // namespace hktest

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SEL-full policy: an overflowed SEL cleared, trimmed or left alone, the
// reservation it needs, and the bounded polling of the erasure.
#include <gtest/gtest.h>

#include <set>

#include "housekeeping/sel_erase.h"
#include "housekeeping/sel_time.h"
#include "tests/unit/housekeeping/housekeeping_fixture.h"

namespace hktest {
namespace {

using Trace = std::vector<std::string>;

constexpr uint32_t kRtcSeconds = 1797955964u;  // 2026-12-22 16:12:44
constexpr size_t kCapacity = 8;

class SelEraseTest : public HousekeepingTest {
 protected:
  IpmiTransport *Transport() { return &instance.Transport; }

  // A full SEL whose overflow flag is set: one more event was dropped.
  void FillSel() {
    bmc.storage.SetCapacity(kCapacity);
    bmc.storage.Fill(kRtcSeconds - 86400);
    ASSERT_FALSE(bmc.storage.LogRecord(sim::SelRecord{}, kRtcSeconds - 60).has_value());
    ASSERT_TRUE(bmc.storage.Overflow());
  }

  // The reservation IDs the BMC handed out, in order.
  std::vector<std::vector<uint8_t>> ReservationsGranted() const {
    std::vector<std::vector<uint8_t>> out;
    for (const sim::IpmiExchange &exchange : bmc.Log()) {
      if (exchange.request.command == 0x42 && exchange.response &&
          exchange.response->completionCode == 0) {
        out.push_back(exchange.response->data);
      }
    }
    return out;
  }

  // Clear SEL requests with the given action byte.
  std::vector<std::vector<uint8_t>> ClearRequests(uint8_t action) const {
    std::vector<std::vector<uint8_t>> out;
    for (const sim::IpmiRequest &request : Requests(0x0A, 0x47)) {
      if (request.data.size() == 6 && request.data[5] == action) out.push_back(request.data);
    }
    return out;
  }
};

struct PolicyCase {
  const char *name;
  uint8_t policy;
  EFI_STATUS status;
  Trace trace;
  size_t entriesAfter;
  bool selTimeSet;
};

class SelFullPolicyTest : public SelEraseTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(SelFullPolicyTest, SynchronisationAppliesThePolicyBeforeEachRecord) {
  const PolicyCase c = GetParam();
  FillSel();
  PutServerSetup(c.policy);
  bmc.storage.SetClearInProgressAnswers(2);
  firmware->SetRtc(Time(2026, 12, 22, 16, 12, 44));
  bmc.storage.SetSelTime(kRtcSeconds - 600, clock.NowNs());

  EXPECT_EQ(SyncSelTime(), c.status);

  EXPECT_EQ(CommandTrace(), c.trace);
  EXPECT_EQ(bmc.storage.Entries().size(), c.entriesAfter);
  EXPECT_EQ(bmc.storage.SelTimeAt(clock.NowNs()), c.selTimeSet ? kRtcSeconds : kRtcSeconds - 600);
  if (c.selTimeSet) {
    // The pair closes the SEL, whatever the policy removed before it.
    const auto &entries = bmc.storage.Entries();
    EXPECT_EQ(entries[entries.size() - 2][14], 0x00);
    EXPECT_EQ(entries[entries.size() - 1][14], 0x80);
    EXPECT_EQ(entries[entries.size() - 1][13], 0x05);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Policies, SelFullPolicyTest,
    ::testing::Values(
        // Clear SEL: the start and two status queries, the third answer "complete";
        // the second look finds the overflow gone.
        PolicyCase{"ClearWholeSel",
                   1,
                   EFI_SUCCESS,
                   {"0a:5c", "0a:48", "0a:40", "0a:40", "0a:42", "0a:47", "0a:47", "0a:47", "0a:44",
                    "0a:49", "0a:40", "0a:44"},
                   2,
                   true},
        // Delete the first entry, before each record: the overflow flag stays.
        PolicyCase{"DeleteFirstEntry",
                   2,
                   EFI_SUCCESS,
                   {"0a:5c", "0a:48", "0a:40", "0a:40", "0a:42", "0a:46", "0a:44", "0a:49", "0a:40",
                    "0a:40", "0a:42", "0a:46", "0a:44"},
                   kCapacity,
                   true},
        // Left alone: the full SEL refuses the record (0xC4), the clock stays.
        PolicyCase{"LeaveAlonePolicy0",
                   0,
                   EFI_DEVICE_ERROR,
                   {"0a:5c", "0a:48", "0a:40", "0a:44"},
                   kCapacity,
                   false},
        PolicyCase{"LeaveAlonePolicy3",
                   3,
                   EFI_DEVICE_ERROR,
                   {"0a:5c", "0a:48", "0a:40", "0a:44"},
                   kCapacity,
                   false}),
    [](const ::testing::TestParamInfo<PolicyCase> &info) { return info.param.name; });

TEST_F(SelEraseTest, ClearAndDeleteCarryTheGrantedReservation) {
  FillSel();
  // Both bytes of the ID are told apart: the next ones granted are 0x12FF and 0x1300.
  bmc.storage.Configure({{"reservation", 0x12FE}});
  PutServerSetup(1);
  SelFullCleanup();
  ASSERT_EQ(ReservationsGranted().size(), 1u);
  const std::vector<uint8_t> id = ReservationsGranted()[0];
  ASSERT_EQ(id, Bytes({0xFF, 0x12}));
  EXPECT_EQ(ClearRequests(0xAA),
            (std::vector<std::vector<uint8_t>>{Bytes({id[0], id[1], 0x43, 0x4C, 0x52, 0xAA})}));
  EXPECT_TRUE(bmc.storage.Entries().empty());

  bmc.ClearLog();
  FillSel();
  PutServerSetup(2);
  SelFullCleanup();
  ASSERT_EQ(ReservationsGranted().size(), 1u);
  const std::vector<uint8_t> id2 = ReservationsGranted()[0];
  ASSERT_EQ(id2, Bytes({0x00, 0x13}));
  const std::vector<sim::IpmiRequest> deletes = Requests(0x0A, 0x46);
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].data, Bytes({id2[0], id2[1], 0x00, 0x00}));
  EXPECT_EQ(bmc.storage.Entries().size(), kCapacity - 1);
}

TEST_F(SelEraseTest, SelThatHasNotOverflowedIsNotTouched) {
  bmc.storage.SetCapacity(kCapacity);
  bmc.storage.Fill(kRtcSeconds);  // full, but nothing dropped yet
  PutServerSetup(1);
  SelFullCleanup();
  EXPECT_EQ(CommandTrace(), Trace({"0a:40"}));
  EXPECT_TRUE(firmware->VariableCalls().empty()) << "setup read without an overflow";
  EXPECT_EQ(bmc.storage.Entries().size(), kCapacity);
}

TEST_F(SelEraseTest, UnreadableOrShortSetupErasesNothing) {
  FillSel();
  SelFullCleanup();  // no "ServerSetup" at all
  EXPECT_EQ(CommandTrace(), Trace({"0a:40"}));

  bmc.ClearLog();
  PutServerSetup(1);
  firmware->FailGetVariable(kServerSetupName, EFI_DEVICE_ERROR);
  SelFullCleanup();
  EXPECT_EQ(CommandTrace(), Trace({"0a:40"}));

  // A variable that ends before the policy byte holds no policy.
  bmc.ClearLog();
  std::vector<uint8_t> shortSetup(551, 1);
  firmware->PutVariable(kServerSetupName, kServerSetupGuid, 7, shortSetup);
  SelFullCleanup();
  EXPECT_EQ(CommandTrace(), Trace({"0a:40"}));
  EXPECT_EQ(bmc.storage.Entries().size(), kCapacity);
}

TEST_F(SelEraseTest, ClearThatCompletesAtOnceNeedsNoStatusQuery) {
  FillSel();
  EXPECT_EQ(EraseSel(Transport(), 1), EFI_SUCCESS);
  EXPECT_EQ(CommandTrace(), Trace({"0a:40", "0a:42", "0a:47"}));
  EXPECT_EQ(ResponseCapacities(), Bytes({15, 3, 2}));
  EXPECT_TRUE(bmc.storage.Entries().empty());
  EXPECT_FALSE(bmc.storage.Overflow());
}

struct ProgressCodeCase {
  const char *name;
  int answeredClearSel;  // which Clear SEL request (1: the start) gets the answer
  Trace trace;
};

void PrintTo(const ProgressCodeCase &c, std::ostream *os) { *os << c.name; }

class SelEraseProgressCodeTest : public SelEraseTest,
                                 public ::testing::WithParamInterface<ProgressCodeCase> {};

// "Erasure completed" counts only with completion code 0: 0x81 (erase in
// progress) reaches the driver as a success status, with a progress byte
// that means nothing, and the polling goes on.
TEST_P(SelEraseProgressCodeTest, CompletedProgressWithANonZeroCodeIsNotTheEnd) {
  const ProgressCodeCase &c = GetParam();
  FillSel();
  bmc.storage.SetClearInProgressAnswers(1);  // the start in progress, then completed
  bmc.AddScriptRule(Rule::Answer(0x0A, 0x47, 0x81, {0x01}).Nth(c.answeredClearSel));

  EXPECT_EQ(EraseSel(Transport(), 1), EFI_SUCCESS);

  EXPECT_EQ(CommandTrace(), c.trace);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, SelEraseProgressCodeTest,
    ::testing::Values(
        ProgressCodeCase{"AnswerToTheStart", 1, {"0a:40", "0a:42", "0a:47", "0a:47"}},
        ProgressCodeCase{"AnswerToAStatusQuery", 2, {"0a:40", "0a:42", "0a:47", "0a:47", "0a:47"}}),
    [](const ::testing::TestParamInfo<ProgressCodeCase> &info) { return info.param.name; });

struct ClearAnswerCase {
  const char *name;
  // Scripted answers to Clear SEL by request (1: the start), the latest
  // first: a rule counts only the requests that reach it.
  std::vector<Rule> rules;
  std::set<uint32_t> cancelAtQueries;
  Trace trace;
};

void PrintTo(const ClearAnswerCase &c, std::ostream *os) { *os << c.name; }

class SelEraseClearAnswerTest : public SelEraseTest,
                                public ::testing::WithParamInterface<ClearAnswerCase> {};

// Only completion code 0 with progress "completed" ends the erasure, each
// answer judged on its own bytes; only a cancelled reservation (0xC5) is
// renewed. The model starts the erasure in progress and completes it at its
// next status query.
TEST_P(SelEraseClearAnswerTest, EachAnswerIsJudgedOnItsOwnBytes) {
  const ClearAnswerCase &c = GetParam();
  FillSel();
  bmc.storage.SetClearInProgressAnswers(1);
  bmc.storage.CancelReservationAtStatusQueries(c.cancelAtQueries);
  for (const Rule &rule : c.rules) bmc.AddScriptRule(rule);

  EXPECT_EQ(EraseSel(Transport(), 1), EFI_SUCCESS);

  EXPECT_EQ(CommandTrace(), c.trace);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SelEraseClearAnswerTest,
    ::testing::Values(
        // A start answered without its progress byte has not completed the erasure.
        ClearAnswerCase{"StartWithoutProgress",
                        {Rule::Answer(0x0A, 0x47, 0x00).Nth(1)},
                        {},
                        {"0a:40", "0a:42", "0a:47", "0a:47"}},
        // Nor has a status answer without it, after one whose byte read "completed".
        ClearAnswerCase{
            "QueryWithoutProgressAfterACompletedByte",
            {Rule::Answer(0x0A, 0x47, 0x00).Nth(3), Rule::Answer(0x0A, 0x47, 0x81, {0x01}).Nth(2)},
            {},
            {"0a:40", "0a:42", "0a:47", "0a:47", "0a:47", "0a:47"}},
        // A query that failed otherwise is asked again with the same reservation.
        ClearAnswerCase{"SilentQuery",
                        {Rule::Silence(0x0A, 0x47).Nth(2)},
                        {},
                        {"0a:40", "0a:42", "0a:47", "0a:47", "0a:47"}},
        ClearAnswerCase{"RefusedQuery",
                        {Rule::Answer(0x0A, 0x47, 0xC0).Nth(2)},
                        {},
                        {"0a:40", "0a:42", "0a:47", "0a:47", "0a:47"}},
        // Also just after a renewal: the cancellation is not remembered.
        ClearAnswerCase{"SilentQueryAfterACancelledOne",
                        {Rule::Silence(0x0A, 0x47).Nth(3)},
                        {1},
                        {"0a:40", "0a:42", "0a:47", "0a:47", "0a:42", "0a:47", "0a:47"}}),
    [](const ::testing::TestParamInfo<ClearAnswerCase> &info) { return info.param.name; });

TEST_F(SelEraseTest, CancelledReservationIsRenewedAndTheFollowingQueriesCarryIt) {
  FillSel();
  // Start, query 1 in progress; query 2 finds the reservation cancelled;
  // query 3 in progress; query 4 complete.
  bmc.storage.SetClearInProgressAnswers(3);
  bmc.storage.CancelReservationAtStatusQueries({2});

  EXPECT_EQ(EraseSel(Transport(), 1), EFI_SUCCESS);

  EXPECT_EQ(CommandTrace(),
            Trace({"0a:40", "0a:42", "0a:47", "0a:47", "0a:47", "0a:42", "0a:47", "0a:47"}));
  const auto granted = ReservationsGranted();
  ASSERT_EQ(granted.size(), 2u);
  ASSERT_NE(granted[0], granted[1]);
  const auto queries = ClearRequests(0x00);
  ASSERT_EQ(queries.size(), 4u);
  for (size_t i = 0; i < queries.size(); ++i) {
    const std::vector<uint8_t> &id = i < 2 ? granted[0] : granted[1];
    EXPECT_EQ(queries[i], Bytes({id[0], id[1], 0x43, 0x4C, 0x52, 0x00})) << "query " << i + 1;
  }
  EXPECT_TRUE(bmc.storage.Entries().empty());
}

TEST_F(SelEraseTest, RenewedReservationDoesNotRenewTheQueryBudget) {
  FillSel();
  bmc.storage.SetClearInProgressAnswers(1000000);  // never completes
  bmc.storage.CancelReservationAtStatusQueries({100});

  EXPECT_EQ(EraseSel(Transport(), 1), EFI_NO_RESPONSE);

  EXPECT_EQ(ClearRequests(0x00).size(), 512u);
  EXPECT_EQ(ReservationsGranted().size(), 2u);
}

struct BoundCase {
  uint32_t inProgressAnswers;
  EFI_STATUS status;
  size_t statusQueries;
};

class SelEraseBoundTest : public SelEraseTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(SelEraseBoundTest, PollsAtMost512Times) {
  const BoundCase c = GetParam();
  FillSel();
  bmc.storage.SetClearInProgressAnswers(c.inProgressAnswers);
  const uint64_t start = clock.NowNs();

  EXPECT_EQ(EraseSel(Transport(), 1), c.status);

  EXPECT_EQ(ClearRequests(0x00).size(), c.statusQueries);
  EXPECT_EQ(clock.NowNs(), start) << "the polling has no pause of its own";
  EXPECT_EQ(bmc.storage.EraseInProgress(), c.status != EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Budget, SelEraseBoundTest,
                         ::testing::Values(BoundCase{1, EFI_SUCCESS, 1},
                                           BoundCase{512, EFI_SUCCESS, 512},
                                           BoundCase{513, EFI_NO_RESPONSE, 512}));

TEST_F(SelEraseTest, BmcWithoutReservationsGetsIdZero) {
  FillSel();
  bmc.storage.SetReserveSupported(false);
  EXPECT_EQ(EraseSel(Transport(), 1), EFI_SUCCESS);
  EXPECT_EQ(CommandTrace(), Trace({"0a:40", "0a:47"}));
  EXPECT_EQ(ClearRequests(0xAA),
            (std::vector<std::vector<uint8_t>>{Bytes({0x00, 0x00, 0x43, 0x4C, 0x52, 0xAA})}));

  bmc.ClearLog();
  FillSel();
  EXPECT_EQ(EraseSel(Transport(), 2), EFI_SUCCESS);
  EXPECT_EQ(CommandTrace(), Trace({"0a:40", "0a:46"}));
  EXPECT_EQ(Requests(0x0A, 0x46)[0].data, Bytes({0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(bmc.storage.Entries().size(), kCapacity - 1);
}

struct DeleteCase {
  const char *name;
  bool deleteSupported;
  int completionCode;  // -1: the model's own answer
  EFI_STATUS status;
  Trace trace;
  size_t entriesAfter;
};

class SelDeleteTest : public SelEraseTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(SelDeleteTest, DeleteFirstEntryOutcomes) {
  const DeleteCase c = GetParam();
  FillSel();
  bmc.storage.SetDeleteSupported(c.deleteSupported);
  if (c.completionCode >= 0) {
    bmc.storage.QueueDeleteCompletionCode(static_cast<uint8_t>(c.completionCode));
  }
  EXPECT_EQ(EraseSel(Transport(), 2), c.status);
  EXPECT_EQ(CommandTrace(), c.trace);
  EXPECT_EQ(bmc.storage.Entries().size(), c.entriesAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SelDeleteTest,
    ::testing::Values(
        DeleteCase{"Deleted", true, -1, EFI_SUCCESS, {"0a:40", "0a:42", "0a:46"}, kCapacity - 1},
        DeleteCase{
            "NotSupportedBit3Clear", false, -1, EFI_UNSUPPORTED, {"0a:40", "0a:42"}, kCapacity},
        DeleteCase{"NotSupportedForRecordType",
                   true,
                   0x80,
                   EFI_UNSUPPORTED,
                   {"0a:40", "0a:42", "0a:46"},
                   kCapacity},
        DeleteCase{
            "EraseInProgress", true, 0x81, EFI_NOT_READY, {"0a:40", "0a:42", "0a:46"}, kCapacity},
        DeleteCase{"TransportError",
                   true,
                   0xC0,
                   EFI_DEVICE_ERROR,
                   {"0a:40", "0a:42", "0a:46"},
                   kCapacity}),
    [](const ::testing::TestParamInfo<DeleteCase> &info) { return info.param.name; });

TEST_F(SelEraseTest, FailingInfoOrReservationErasesNothing) {
  FillSel();
  bmc.AddScriptRule(Rule::Answer(0x0A, 0x40, 0xC0));
  EXPECT_EQ(EraseSel(Transport(), 1), EFI_DEVICE_ERROR);
  EXPECT_EQ(CommandTrace(), Trace({"0a:40"}));
  EXPECT_FALSE(SelOverflowed(Transport()));

  bmc.ClearOverrides();
  bmc.ClearLog();
  bmc.AddScriptRule(Rule::Silence(0x0A, 0x42));
  EXPECT_EQ(EraseSel(Transport(), 2), EFI_TIMEOUT);
  EXPECT_EQ(CommandTrace(), Trace({"0a:40", "0a:42"}));
  EXPECT_EQ(bmc.storage.Entries().size(), kCapacity);
}

TEST_F(SelEraseTest, FailingRenewalEndsThePolling) {
  FillSel();
  bmc.storage.SetClearInProgressAnswers(5);
  bmc.storage.CancelReservationAtStatusQueries({1});
  bmc.AddScriptRule(Rule::Answer(0x0A, 0x42, 0xC0).Nth(2));
  EXPECT_EQ(EraseSel(Transport(), 1), EFI_DEVICE_ERROR);
  EXPECT_EQ(CommandTrace(), Trace({"0a:40", "0a:42", "0a:47", "0a:47", "0a:42"}));
}

// Get SEL Info data: version, entries, free space, last addition, last
// erase, then the operation-support byte.
std::vector<uint8_t> SelInfoData(uint8_t support) {
  return Bytes(
      {0x51, 0x08, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, support});
}

// Bit 0 (allocation information) and bit 2 (partial add) say nothing of an
// overflow, reservations or deletion.
TEST_F(SelEraseTest, OtherOperationSupportBitsOfferNothing) {
  FillSel();
  PutServerSetup(1);
  bmc.storage.SetReserveSupported(false);
  bmc.storage.SetDeleteSupported(false);
  bmc.AddScriptRule(Rule::Answer(0x0A, 0x40, 0x00, SelInfoData(0x05)));

  SelFullCleanup();
  EXPECT_EQ(CommandTrace(), Trace({"0a:40"}));
  EXPECT_TRUE(firmware->VariableCalls().empty()) << "setup read without an overflow";

  bmc.ClearLog();
  EXPECT_EQ(EraseSel(Transport(), 2), EFI_UNSUPPORTED);
  EXPECT_EQ(CommandTrace(), Trace({"0a:40"}));
  EXPECT_EQ(bmc.storage.Entries().size(), kCapacity);
}

// An answer that ends before the operation-support byte offers nothing,
// whatever the answer before it offered.
TEST_F(SelEraseTest, SelInfoAnswerWithoutTheSupportByteOffersNothing) {
  FillSel();
  bmc.storage.SetReserveSupported(false);
  // Full and short answers in turn; the latest first, as a rule counts only
  // the requests that reach it.
  bmc.AddScriptRule(Rule::Answer(0x0A, 0x40, 0x00, {0x51}).Nth(4));
  bmc.AddScriptRule(Rule::Answer(0x0A, 0x40, 0x00, SelInfoData(0xFF)).Nth(3));
  bmc.AddScriptRule(Rule::Answer(0x0A, 0x40, 0x00, {0x51}).Nth(2));
  bmc.AddScriptRule(Rule::Answer(0x0A, 0x40, 0x00, SelInfoData(0xFF)).Nth(1));

  const bool overflowedFirst = SelOverflowed(Transport());
  const bool overflowedThen = SelOverflowed(Transport());
  EXPECT_TRUE(overflowedFirst);
  EXPECT_FALSE(overflowedThen);

  // The first refused for its reservation; the second, on a short answer,
  // takes none and deletes nothing: a support byte that never came is no
  // answer at all, not "delete unsupported".
  const EFI_STATUS first = EraseSel(Transport(), 2);
  const EFI_STATUS then = EraseSel(Transport(), 2);
  EXPECT_EQ(first, EFI_DEVICE_ERROR);
  EXPECT_EQ(then, EFI_DEVICE_ERROR);
  EXPECT_EQ(CommandTrace(), Trace({"0a:40", "0a:40", "0a:40", "0a:42", "0a:40"}));
  EXPECT_EQ(bmc.storage.Entries().size(), kCapacity);
}

// An answer is used only when its completion code is 0 and it is long
// enough. A SEL that has not overflowed, whose first Get SEL Info is
// refused with data that reads "overflow": nothing is erased, under either
// policy, and the refused answer's support bits offer nothing either.
struct RefusedAnswerCase {
  const char *name;
  uint8_t policy;
  std::vector<Rule> rules;
  Trace cleanupTrace;  // SelFullCleanup
  EFI_STATUS eraseStatus;
  Trace eraseTrace;  // EraseSel on its own, the rules renewed
};

void PrintTo(const RefusedAnswerCase &c, std::ostream *os) { *os << c.name; }

class SelEraseRefusedAnswerTest : public SelEraseTest,
                                  public ::testing::WithParamInterface<RefusedAnswerCase> {};

TEST_P(SelEraseRefusedAnswerTest, RefusedOrShortAnswersEraseNothing) {
  const RefusedAnswerCase &c = GetParam();
  bmc.storage.SetCapacity(kCapacity);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(bmc.storage.LogRecord(sim::SelRecord{}, kRtcSeconds - 60).has_value());
  }
  ASSERT_FALSE(bmc.storage.Overflow());
  PutServerSetup(c.policy);
  for (const Rule &rule : c.rules) bmc.AddScriptRule(rule);
  SelFullCleanup();
  EXPECT_EQ(CommandTrace(), c.cleanupTrace);
  EXPECT_EQ(bmc.storage.Entries().size(), 3u);

  bmc.ClearOverrides();
  bmc.ClearLog();
  for (const Rule &rule : c.rules) bmc.AddScriptRule(rule);
  EXPECT_EQ(EraseSel(Transport(), c.policy), c.eraseStatus);
  EXPECT_EQ(CommandTrace(), c.eraseTrace);
  EXPECT_EQ(bmc.storage.Entries().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SelEraseRefusedAnswerTest,
    ::testing::Values(
        // Erase in progress (0x81), with data whose support byte reads overflow,
        // delete and reserve.
        RefusedAnswerCase{"InfoRefusedClear",
                          1,
                          {Rule::Answer(0x0A, 0x40, 0x81, SelInfoData(0x8A)).Times(1)},
                          {"0a:40"},
                          EFI_DEVICE_ERROR,
                          {"0a:40"}},
        RefusedAnswerCase{"InfoRefusedDelete",
                          2,
                          {Rule::Answer(0x0A, 0x40, 0x81, SelInfoData(0x8A)).Times(1)},
                          {"0a:40"},
                          EFI_DEVICE_ERROR,
                          {"0a:40"}},
        RefusedAnswerCase{"InfoNotSupported",
                          1,
                          {Rule::Answer(0x0A, 0x40, 0x80, SelInfoData(0xFF)).Times(1)},
                          {"0a:40"},
                          EFI_DEVICE_ERROR,
                          {"0a:40"}},
        // A reservation refused, or granted without its ID: no erasure under it.
        RefusedAnswerCase{"ReservationRefused",
                          1,
                          {Rule::Answer(0x0A, 0x40, 0x00, SelInfoData(0x8A)),
                           Rule::Answer(0x0A, 0x42, 0x81, {0x34, 0x12})},
                          {"0a:40", "0a:40", "0a:42"},
                          EFI_DEVICE_ERROR,
                          {"0a:40", "0a:42"}},
        RefusedAnswerCase{"ReservationWithoutItsId",
                          2,
                          {Rule::Answer(0x0A, 0x40, 0x00, SelInfoData(0x8A)),
                           Rule::Answer(0x0A, 0x42, 0x00, {0x34})},
                          {"0a:40", "0a:40", "0a:42"},
                          EFI_DEVICE_ERROR,
                          {"0a:40", "0a:42"}}),
    [](const ::testing::TestParamInfo<RefusedAnswerCase> &info) { return info.param.name; });

// A renewal refused while the erasure runs keeps the ID the queries had.
TEST_F(SelEraseTest, RefusedRenewalKeepsTheIdAndThePollingGoesOn) {
  FillSel();
  bmc.storage.SetClearInProgressAnswers(3);
  bmc.storage.CancelReservationAtStatusQueries({1});
  bmc.AddScriptRule(Rule::Answer(0x0A, 0x42, 0x81, {0x77, 0x66}).Nth(2));
  EXPECT_EQ(EraseSel(Transport(), 1), EFI_SUCCESS);
  for (const std::vector<uint8_t> &query : ClearRequests(0x00)) {
    EXPECT_NE(query[0] | query[1] << 8, 0x6677) << "a refused ID was used";
  }
}

TEST_F(SelEraseTest, CleanupWithoutAnInstanceSendsNothing) {
  FillSel();
  PutServerSetup(1);
  driver.SetInstance(nullptr);
  SelFullCleanup();
  EXPECT_TRUE(bmc.Log().empty());
  EXPECT_TRUE(firmware->VariableCalls().empty());
  EXPECT_EQ(bmc.storage.Entries().size(), kCapacity);
}

TEST_F(SelEraseTest, RefusedArgumentsSendNothing) {
  uint8_t reservation[3] = {0, 0, 0};
  EXPECT_EQ(EraseSel(nullptr, 1), EFI_INVALID_PARAMETER);
  for (uint8_t policy : {0, 3, 0xFF}) {
    EXPECT_EQ(EraseSel(Transport(), policy), EFI_INVALID_PARAMETER) << int(policy);
  }
  EXPECT_EQ(WaitSelEraseDone(nullptr, reservation), EFI_INVALID_PARAMETER);
  EXPECT_EQ(WaitSelEraseDone(Transport(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(SelOverflowed(nullptr));
  EXPECT_TRUE(bmc.Log().empty());
}

}  // namespace
}  // namespace hktest

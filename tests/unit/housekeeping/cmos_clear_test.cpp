// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC's CMOS-clear request across two boots: recorded, acknowledged to
// the BMC before the warm reset, and forgotten on the next boot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/protocol_notify.h"
#include "housekeeping/cmos_clear.h"
#include "tests/unit/housekeeping/housekeeping_fixture.h"
#include "uefi/protocols/well_known_guids.h"

namespace hktest {
namespace {

using Trace = std::vector<std::string>;

const std::u16string kVariable = u"IpmiCmosClear";
const std::u16string kMarker = u"IpmiCmosClearUnacked";
const EFI_GUID kVariableGuid = {
    0x675B8766, 0x7F03, 0x4181, {0x9B, 0xE1, 0x73, 0xBC, 0x45, 0xDF, 0xF7, 0x99}};

// Get set-in-progress, get boot flags, get set-in-progress, set boot flags.
const Trace kRequestTrace = {"00:09", "00:09", "00:09", "00:08"};
const Trace kNoRequestTrace = {"00:09", "00:09"};

// A rule of Get System Boot Options narrowed to one parameter (0: set in
// progress, 5: boot flags).
Rule ForParameter(Rule rule, uint8_t parameter) {
  rule.requestData = std::vector<uint8_t>{parameter};
  return rule;
}
Rule BootOptionAnswer(uint8_t parameter, uint8_t completionCode, std::vector<uint8_t> data) {
  return ForParameter(Rule::Answer(0x00, 0x09, completionCode, std::move(data)), parameter);
}

class CmosClearTest : public HousekeepingTest {
 protected:
  void RequestCmosClear(std::array<uint8_t, 5> flags = {0x80, 0x80, 0x00, 0x00, 0x00}) {
    bmc.chassis.SetBootFlags(flags);
  }
  std::optional<sim::Variable> Recorded() const {
    return firmware->FindVariable(kVariable, kVariableGuid);
  }
  std::optional<sim::Variable> Marker() const {
    return firmware->FindVariable(kMarker, kVariableGuid);
  }
  // The variable service calls that name "IpmiCmosClear" itself.
  std::vector<sim::ServiceCall> RequestVariableCalls() const {
    std::vector<sim::ServiceCall> out;
    for (const auto &call : firmware->VariableCalls()) {
      if (call.detail.find("\"IpmiCmosClear\" ") != std::string::npos) out.push_back(call);
    }
    return out;
  }
  // Runs the check expecting the warm reset to end it.
  void CheckExpectingReset() {
    try {
      (void)CheckCmosClearRequest();  // a reset never returns
      ADD_FAILURE() << "no reset";
    } catch (const sim::SystemReset &reset) {
      EXPECT_EQ(reset.type, EfiResetWarm);
      EXPECT_EQ(reset.status, EFI_SUCCESS);
    }
  }
  void ExpectRecorded() const {
    const std::optional<sim::Variable> variable = Recorded();
    ASSERT_TRUE(variable.has_value());
    EXPECT_EQ(variable->attributes, 3u);
    EXPECT_EQ(variable->data, Bytes({0x01}));
  }
  void ExpectAcknowledged(const std::vector<uint8_t> &ack) const {
    const std::vector<sim::IpmiRequest> sets = Requests(0x00, 0x08);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].data, ack);
  }
};

TEST_F(CmosClearTest, TwoBootsWithTheResetServiceAlreadyInstalled) {
  RequestCmosClear();
  InstallDummy(kResetArchProtocolGuid);

  // Boot n: at TPL_APPLICATION, as from the entry point.
  CheckExpectingReset();
  ExpectRecorded();
  EXPECT_EQ(CommandTrace(), kRequestTrace) << "the BMC must hear of it before the reset";
  ExpectAcknowledged(Bytes({0x05, 0x80, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Requests()[0].data, Bytes({0x00, 0x00, 0x00}));
  EXPECT_EQ(Requests()[1].data, Bytes({0x05, 0x00, 0x00}));
  EXPECT_EQ(ResponseCapacities(), Bytes({4, 8, 4, 1}));
  EXPECT_EQ(bmc.chassis.BootFlags()[1], 0x00);
  for (const sim::IpmiRequest &request : Requests()) EXPECT_EQ(request.lun, 0);

  // Boot n + 1: the request is gone on the BMC; the variable is deleted.
  NextBoot();
  ASSERT_TRUE(Recorded().has_value());
  InstallDummy(kResetArchProtocolGuid);
  EXPECT_EQ(CheckCmosClearRequest(), EFI_SUCCESS);
  EXPECT_FALSE(Recorded().has_value());
  EXPECT_EQ(CommandTrace(), kNoRequestTrace);
}

TEST_F(CmosClearTest, ResetWaitsForTheResetService) {
  RequestCmosClear();
  EXPECT_EQ(CheckCmosClearRequest(), EFI_SUCCESS);
  ExpectRecorded();
  EXPECT_EQ(CommandTrace(), kRequestTrace);
  ExpectAcknowledged(Bytes({0x05, 0x80, 0x00, 0x00, 0x00, 0x00}));

  const size_t sent = bmc.Log().size();
  EXPECT_THROW(InstallDummy(kResetArchProtocolGuid), sim::SystemReset);
  EXPECT_EQ(bmc.Log().size(), sent);
}

TEST_F(CmosClearTest, AtCallbackLevelTheResetFollowsOnceTheLevelDrops) {
  RequestCmosClear();
  InstallDummy(kResetArchProtocolGuid);
  const EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(CheckCmosClearRequest(), EFI_SUCCESS);
  EXPECT_EQ(CommandTrace(), kRequestTrace);
  EXPECT_THROW(gBS->RestoreTPL(old), sim::SystemReset);
}

struct FlagsCase {
  const char *name;
  std::array<uint8_t, 5> flags;
  bool request;
  std::vector<uint8_t> ack;
};

class CmosClearFlagsTest : public CmosClearTest, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(CmosClearFlagsTest, OnlyValidFlagsWithTheClearBitAreARequest) {
  const FlagsCase c = GetParam();
  RequestCmosClear(c.flags);
  EXPECT_EQ(CheckCmosClearRequest(), EFI_SUCCESS);
  if (c.request) {
    ExpectRecorded();
    EXPECT_EQ(CommandTrace(), kRequestTrace);
    ExpectAcknowledged(c.ack);
  } else {
    EXPECT_FALSE(Recorded().has_value());
    EXPECT_EQ(CommandTrace(), kNoRequestTrace);
    EXPECT_TRUE(firmware->VariableCalls().size() == 2)
        << "only the looks for an old request and for one the BMC was not told about";
    EXPECT_FALSE(Marker().has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Flags, CmosClearFlagsTest,
    ::testing::Values(FlagsCase{"Request",
                                {0x80, 0x80, 0x00, 0x00, 0x00},
                                true,
                                Bytes({0x05, 0x80, 0x00, 0x00, 0x00, 0x00})},
                      // Every other bit is written back as read.
                      FlagsCase{"RequestOtherBitsKept",
                                {0xC4, 0xFF, 0x12, 0x34, 0x56},
                                true,
                                Bytes({0x05, 0xC4, 0x7F, 0x12, 0x34, 0x56})},
                      FlagsCase{"FlagsNotValid", {0x00, 0x80, 0x00, 0x00, 0x00}, false, {}},
                      // Only bit 7 of data byte 1 marks the flags valid.
                      FlagsCase{
                          "OtherBitsAreNoValidMark", {0x7F, 0x80, 0x00, 0x00, 0x00}, false, {}},
                      FlagsCase{"NoClearBit", {0x80, 0x7F, 0xFF, 0xFF, 0xFF}, false, {}},
                      FlagsCase{"Nothing", {0x00, 0x00, 0x00, 0x00, 0x00}, false, {}}),
    [](const ::testing::TestParamInfo<FlagsCase> &info) { return info.param.name; });

TEST_F(CmosClearTest, OldRequestIsDeletedAndANewOneRecordedInTheSameRun) {
  firmware->PutVariable(kVariable, kVariableGuid, 3, {0x01});
  RequestCmosClear();
  EXPECT_EQ(CheckCmosClearRequest(), EFI_SUCCESS);
  ExpectRecorded();
  const std::vector<sim::ServiceCall> calls = RequestVariableCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].service, "GetVariable");
  EXPECT_EQ(calls[1].service, "SetVariable");
  EXPECT_EQ(calls[2].service, "SetVariable");
  EXPECT_EQ(calls[1].status, EFI_SUCCESS);
  // Deleted with the attributes it was written with and no data.
  EXPECT_THAT(calls[1].detail, ::testing::HasSubstr("\"IpmiCmosClear\" "));
  EXPECT_THAT(calls[1].detail, ::testing::HasSubstr(", attributes 0x3, size 0 (delete)"));
  EXPECT_THAT(calls[2].detail, ::testing::HasSubstr(", attributes 0x3, size 1"));
}

TEST_F(CmosClearTest, TwoByteVariableIsNotDeletedButTheFlagsAreStillRead) {
  firmware->PutVariable(kVariable, kVariableGuid, 3, {0x01, 0x02});
  EXPECT_EQ(CheckCmosClearRequest(), EFI_SUCCESS);
  ASSERT_TRUE(Recorded().has_value());
  EXPECT_EQ(Recorded()->data, Bytes({0x01, 0x02}));
  EXPECT_EQ(CommandTrace(), kNoRequestTrace);
}

TEST_F(CmosClearTest, UndeletableVariableEndsTheCheck) {
  firmware->PutVariable(kVariable, kVariableGuid, 3, {0x01});
  firmware->FailSetVariable(kVariable, EFI_WRITE_PROTECTED);
  RequestCmosClear();
  EXPECT_EQ(CheckCmosClearRequest(), EFI_WRITE_PROTECTED);
  EXPECT_TRUE(bmc.Log().empty());
  EXPECT_TRUE(Recorded().has_value());
}

TEST_F(CmosClearTest, UnwritableVariableArmsNoResetAndSendsNoAcknowledgement) {
  RequestCmosClear();
  firmware->FailSetVariable(kVariable, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(CheckCmosClearRequest(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(CommandTrace(), kNoRequestTrace);
  EXPECT_NO_THROW(InstallDummy(kResetArchProtocolGuid));
}

TEST_F(CmosClearTest, BusySetInProgressStallsOneMillisecondPerBusyAnswer) {
  for (int i = 0; i < 3; ++i) bmc.chassis.QueueSetInProgressAnswer(1);
  const uint64_t start = clock.NowNs();
  EXPECT_EQ(CheckCmosClearRequest(), EFI_SUCCESS);
  EXPECT_EQ(clock.NowNs() - start, 3000000u);
  EXPECT_EQ(CommandTrace(), Trace({"00:09", "00:09", "00:09", "00:09", "00:09"}));
  EXPECT_EQ(Requests().back().data, Bytes({0x05, 0x00, 0x00}));
}

TEST_F(CmosClearTest, SetInProgressThatNeverEndsTimesOutBeforeTheFlagsAreRead) {
  bmc.chassis.SetSetInProgress(1);
  RequestCmosClear();
  const uint64_t start = clock.NowNs();
  EXPECT_EQ(CheckCmosClearRequest(), EFI_TIMEOUT);
  EXPECT_EQ(clock.NowNs() - start, 10000000u);
  EXPECT_EQ(CommandTrace(), Trace(10, "00:09"));
  for (const sim::IpmiRequest &request : Requests()) {
    EXPECT_EQ(request.data, Bytes({0x00, 0x00, 0x00}));
  }
  EXPECT_FALSE(Recorded().has_value());
}

TEST_F(CmosClearTest, BusyBeforeTheAcknowledgementStillRecordsAndArmsTheReset) {
  RequestCmosClear();
  bmc.chassis.QueueSetInProgressAnswer(0);  // the first wait passes
  for (int i = 0; i < 10; ++i) bmc.chassis.QueueSetInProgressAnswer(2);
  EXPECT_EQ(CheckCmosClearRequest(), EFI_TIMEOUT);
  ExpectRecorded();
  ASSERT_TRUE(Marker().has_value());
  EXPECT_EQ(Marker()->attributes, 3u);
  EXPECT_EQ(Marker()->data, Bytes({0x01}));
  EXPECT_TRUE(Requests(0x00, 0x08).empty());
  EXPECT_THROW(InstallDummy(kResetArchProtocolGuid), sim::SystemReset);
}

// The BMC keeps showing a request it could not be told about: the board
// resets for it once, and the boots after that neither record it again nor
// reset; they only try to tell the BMC. Once the BMC takes it, the marker
// goes, and a later request is served as usual.
struct UnackedCase {
  const char *name;
  void (*failAck)(sim::BmcModel &bmc);  // on each boot, before the check
  EFI_STATUS status;
};
void PrintTo(const UnackedCase &c, std::ostream *os) { *os << c.name; }

class CmosClearUnackedTest : public CmosClearTest,
                             public ::testing::WithParamInterface<UnackedCase> {};

TEST_P(CmosClearUnackedTest, ResetsOnceAndNeverAgainForTheSameRequest) {
  const UnackedCase &c = GetParam();
  RequestCmosClear({0x80, 0x80, 0x00, 0x00, 0x00});

  // Boot 1: recorded, marked, one reset.
  c.failAck(bmc);
  EXPECT_EQ(CheckCmosClearRequest(), c.status);
  ExpectRecorded();
  ASSERT_TRUE(Marker().has_value());
  EXPECT_THROW(InstallDummy(kResetArchProtocolGuid), sim::SystemReset);

  // Boots 2 and 3: the old record goes, no new one, the BMC is asked again.
  for (int boot = 2; boot <= 3; ++boot) {
    NextBoot();
    c.failAck(bmc);
    InstallDummy(kResetArchProtocolGuid);  // a reset would fire at once
    EXPECT_EQ(CheckCmosClearRequest(), c.status) << "boot " << boot;
    EXPECT_FALSE(Recorded().has_value()) << "boot " << boot;
    EXPECT_TRUE(Marker().has_value()) << "boot " << boot;
    EXPECT_EQ(CommandTrace()[1], "00:09");
    EXPECT_EQ(bmc.chassis.BootFlags()[1], 0x80);
  }

  // Boot 4: the BMC takes the acknowledgement; nothing is left.
  NextBoot();
  bmc.ClearOverrides();
  InstallDummy(kResetArchProtocolGuid);
  EXPECT_EQ(CheckCmosClearRequest(), EFI_SUCCESS);
  EXPECT_EQ(CommandTrace(), kRequestTrace);
  ExpectAcknowledged(Bytes({0x05, 0x80, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_FALSE(Recorded().has_value());
  EXPECT_FALSE(Marker().has_value());

  // Boot 5: a new request is recorded, acknowledged and reset for.
  NextBoot();
  RequestCmosClear();
  InstallDummy(kResetArchProtocolGuid);
  CheckExpectingReset();
  ExpectRecorded();
  EXPECT_FALSE(Marker().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CmosClearUnackedTest,
    ::testing::Values(UnackedCase{"Refused",
                                  [](sim::BmcModel &bmc) {
                                    bmc.ClearOverrides();
                                    bmc.AddScriptRule(Rule::Answer(0x00, 0x08, 0xD5));
                                  },
                                  EFI_DEVICE_ERROR},
                      // A code the transport passes on is a refusal too.
                      UnackedCase{"RefusedWithACommandCode",
                                  [](sim::BmcModel &bmc) {
                                    bmc.ClearOverrides();
                                    bmc.AddScriptRule(Rule::Answer(0x00, 0x08, 0x81));
                                  },
                                  EFI_DEVICE_ERROR},
                      // The wait before the acknowledgement is refused.
                      UnackedCase{"SetInProgressRefused",
                                  [](sim::BmcModel &bmc) {
                                    bmc.ClearOverrides();
                                    bmc.AddScriptRule(BootOptionAnswer(0, 0x81, {}).Nth(2));
                                  },
                                  EFI_DEVICE_ERROR},
                      UnackedCase{"SetInProgressNeverEnds",
                                  [](sim::BmcModel &bmc) {
                                    bmc.chassis.QueueSetInProgressAnswer(0);
                                    for (int i = 0; i < 10; ++i) {
                                      bmc.chassis.QueueSetInProgressAnswer(1);
                                    }
                                  },
                                  EFI_TIMEOUT}),
    [](const ::testing::TestParamInfo<UnackedCase> &info) { return info.param.name; });

TEST_F(CmosClearTest, RefusedAcknowledgementResetsOnceAndNotOnTheNextBoot) {
  RequestCmosClear();
  bmc.AddScriptRule(Rule::Answer(0x00, 0x08, 0xD5));
  EXPECT_EQ(CheckCmosClearRequest(), EFI_DEVICE_ERROR);
  ExpectRecorded();
  EXPECT_THROW(InstallDummy(kResetArchProtocolGuid), sim::SystemReset);

  NextBoot();
  InstallDummy(kResetArchProtocolGuid);
  EXPECT_EQ(CheckCmosClearRequest(), EFI_DEVICE_ERROR);
  EXPECT_EQ(CommandTrace(), kRequestTrace) << "the acknowledgement is tried again";
  EXPECT_FALSE(Recorded().has_value());
}

// Without the marker the boots after could not know: no reset at all, the
// record stays for the platform to act on at the next reset.
TEST_F(CmosClearTest, UnwritableMarkerArmsNoReset) {
  RequestCmosClear();
  bmc.AddScriptRule(Rule::Answer(0x00, 0x08, 0xD5));
  firmware->FailSetVariable(kMarker, EFI_OUT_OF_RESOURCES);
  InstallDummy(kResetArchProtocolGuid);
  EXPECT_EQ(CheckCmosClearRequest(), EFI_DEVICE_ERROR);
  ExpectRecorded();
  EXPECT_FALSE(Marker().has_value());
}

// A request the BMC dropped by itself (its boot-flags valid bit timed out)
// leaves nothing that would swallow a later one.
TEST_F(CmosClearTest, MarkerOfARequestTheBmcDroppedIsDeleted) {
  firmware->PutVariable(kMarker, kVariableGuid, 3, {0x01});
  EXPECT_EQ(CheckCmosClearRequest(), EFI_SUCCESS);
  EXPECT_FALSE(Marker().has_value());
  EXPECT_EQ(CommandTrace(), kNoRequestTrace);

  NextBoot();
  RequestCmosClear();
  InstallDummy(kResetArchProtocolGuid);
  CheckExpectingReset();
  ExpectRecorded();
}

TEST_F(CmosClearTest, FailingFlagsReadRecordsNothing) {
  RequestCmosClear();
  bmc.AddScriptRule(Rule::Answer(0x00, 0x09, 0xC0).Nth(2));
  EXPECT_EQ(CheckCmosClearRequest(), EFI_DEVICE_ERROR);
  EXPECT_EQ(CommandTrace(), kNoRequestTrace);
  EXPECT_FALSE(Recorded().has_value());
}

// Only a successful boot-flags answer with all five data bytes is acted on.
// A refusal whose data carry the clear-CMOS bit is no request: nothing is
// recorded, the board does not reset, and the BMC's flags are not written.
// A short answer is no request either: an acknowledgement made from it would
// carry bytes the BMC never sent. Neither says whether a request served
// earlier is still shown, so its marker stays.
struct RefusedFlagsCase {
  const char *name;
  uint8_t completionCode;
  std::vector<uint8_t> data;  // parameter version, selector, data bytes
  bool marker;                // a request served earlier without the BMC being told
  bool silent = false;        // no answer at all: the transport's status
};
void PrintTo(const RefusedFlagsCase &c, std::ostream *os) { *os << c.name; }

class CmosClearRefusedFlagsTest : public CmosClearTest,
                                  public ::testing::WithParamInterface<RefusedFlagsCase> {};

TEST_P(CmosClearRefusedFlagsTest, IsNoRequest) {
  const RefusedFlagsCase &c = GetParam();
  RequestCmosClear({0x80, 0x80, 0x11, 0x22, 0x33});
  bmc.AddScriptRule(c.silent ? ForParameter(Rule::Silence(0x00, 0x09), 5)
                             : BootOptionAnswer(5, c.completionCode, c.data));
  if (c.marker) firmware->PutVariable(kMarker, kVariableGuid, 3, {0x01});
  InstallDummy(kResetArchProtocolGuid);  // a reset would fire at once
  EFI_STATUS status = EFI_SUCCESS;
  EXPECT_NO_THROW(status = CheckCmosClearRequest());
  EXPECT_EQ(status, c.silent ? EFI_TIMEOUT : EFI_DEVICE_ERROR);
  EXPECT_EQ(CommandTrace(), kNoRequestTrace);
  EXPECT_FALSE(Recorded().has_value());
  EXPECT_EQ(Marker().has_value(), c.marker);
  EXPECT_EQ(bmc.chassis.BootFlags(), (std::array<uint8_t, 5>{0x80, 0x80, 0x11, 0x22, 0x33}));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CmosClearRefusedFlagsTest,
    ::testing::Values(
        RefusedFlagsCase{
            "ParameterNotSupported", 0x80, {0x01, 0x05, 0x80, 0x80, 0x00, 0x00, 0x00}, false},
        RefusedFlagsCase{
            "CommandSpecificCode", 0x81, {0x01, 0x05, 0x80, 0x80, 0x11, 0x22, 0x33}, false},
        RefusedFlagsCase{
            "RefusedWithAServedRequest", 0x80, {0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00}, true},
        RefusedFlagsCase{"TwoDataBytes", 0x00, {0x01, 0x05, 0x80, 0x80}, false},
        RefusedFlagsCase{"FourDataBytes", 0x00, {0x01, 0x05, 0x80, 0x80, 0x11, 0x22}, false},
        RefusedFlagsCase{"CompletionCodeOnly", 0x00, {}, false},
        RefusedFlagsCase{"ShortWithAServedRequest", 0x00, {0x01, 0x05}, true},
        RefusedFlagsCase{"NoAnswer", 0x00, {}, true, true}),
    [](const ::testing::TestParamInfo<RefusedFlagsCase> &info) { return info.param.name; });

TEST_F(CmosClearTest, FailingSetInProgressCheckEndsTheCheckBeforeTheFlags) {
  RequestCmosClear();
  bmc.AddScriptRule(Rule::Answer(0x00, 0x09, 0xC0).Nth(1));
  EXPECT_EQ(CheckCmosClearRequest(), EFI_DEVICE_ERROR);
  EXPECT_EQ(CommandTrace(), Trace({"00:09"}));
  EXPECT_FALSE(Recorded().has_value());
}

// 0x80 (parameter not supported) passes as an answer without data: a BMC
// without the set-in-progress parameter has no set to wait for.
TEST_F(CmosClearTest, SetInProgressAnswerWithoutDataIsIdle) {
  RequestCmosClear();
  bmc.AddScriptRule(Rule::Answer(0x00, 0x09, 0x80).Nth(1));
  const uint64_t start = clock.NowNs();
  EXPECT_EQ(CheckCmosClearRequest(), EFI_SUCCESS);
  EXPECT_EQ(clock.NowNs(), start);
  EXPECT_EQ(CommandTrace(), kRequestTrace);
}

// Any other answer to the set-in-progress read says nothing about a set in
// progress: its zeroed slots are not taken for "idle", and the boot flags
// are not read. A failed transfer ends the check with its own status.
struct SetInProgressCase {
  const char *name;
  Rule answer;  // to the first set-in-progress read
  EFI_STATUS status;
};
void PrintTo(const SetInProgressCase &c, std::ostream *os) { *os << c.name; }

class CmosClearSetInProgressTest : public CmosClearTest,
                                   public ::testing::WithParamInterface<SetInProgressCase> {};

TEST_P(CmosClearSetInProgressTest, UnusableAnswerIsNotIdle) {
  const SetInProgressCase &c = GetParam();
  RequestCmosClear();
  bmc.AddScriptRule(c.answer.Nth(1));
  InstallDummy(kResetArchProtocolGuid);
  EFI_STATUS status = EFI_SUCCESS;
  EXPECT_NO_THROW(status = CheckCmosClearRequest());
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(CommandTrace(), Trace({"00:09"}));
  EXPECT_FALSE(Recorded().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CmosClearSetInProgressTest,
    ::testing::Values(
        SetInProgressCase{"RefusedWithoutData", BootOptionAnswer(0, 0x81, {}), EFI_DEVICE_ERROR},
        SetInProgressCase{"RefusedWithIdleData", BootOptionAnswer(0, 0x01, {0x01, 0x00, 0x00}),
                          EFI_DEVICE_ERROR},
        SetInProgressCase{"NoStateByte", BootOptionAnswer(0, 0x00, {0x01, 0x00}), EFI_DEVICE_ERROR},
        SetInProgressCase{"CompletionCodeOnly", BootOptionAnswer(0, 0x00, {}), EFI_DEVICE_ERROR},
        SetInProgressCase{"NoAnswer", Rule::Silence(0x00, 0x09), EFI_TIMEOUT}),
    [](const ::testing::TestParamInfo<SetInProgressCase> &info) { return info.param.name; });

TEST_F(CmosClearTest, RefusedArgumentsSendNothing) {
  EXPECT_EQ(WaitBootOptionsIdle(nullptr), EFI_INVALID_PARAMETER);
  driver.SetInstance(nullptr);
  EXPECT_EQ(CheckCmosClearRequest(), EFI_NOT_READY);
  EXPECT_TRUE(bmc.Log().empty());
  EXPECT_TRUE(firmware->VariableCalls().empty());
}

TEST_F(CmosClearTest, ResetNotificationAloneWaitsForTheProtocol) {
  void *registration = nullptr;
  EXPECT_NO_THROW(CreateProtocolNotify(&kResetArchProtocolGuid, OnResetReady, &registration));
  EXPECT_THROW(InstallDummy(kResetArchProtocolGuid), sim::SystemReset);
}

}  // namespace
}  // namespace hktest

// SPDX-License-Identifier: BSD-2-Clause-Patent
// Transport: dispatch over the back-end table, the size and interface-type
// rules, the command-activity pad around each request, GetBmcStatus and
// GetDeviceId, the instance header and the pointer conversion.
#include <gtest/gtest.h>

#include <cstring>

#include "base/pool.h"
#include "core/runtime_mmio.h"
#include "core/transport.h"
#include "core_fixture.h"
#include "include/ipmi_types.h"
#include "uefi/protocols/well_known_guids.h"

namespace coretest {
namespace {

using TransportTest = CoreTest;

// Answers any request with completion code 0 and two data bytes. Tests that use it therefore
// expect a response size of 3, since the completion code counts as part of the response.
EFI_STATUS AnswerOk(const SentRequest &, std::vector<uint8_t> &response) {
  response = {0x00, 0x11, 0x22};
  return EFI_SUCCESS;
}

// One row of the dispatch rules. The selected type is the instance's own and is used when the
// requested type is 0. The pad column tells two kinds of EFI_UNSUPPORTED apart: a request refused
// by the size or type rules never touches the pad, while one that walks the table and finds no
// carrier does.
struct InterfaceCase {
  const char *name;
  uint32_t selected;
  uint32_t requested;
  uint32_t requestSize;
  uint32_t responseSize;
  EFI_STATUS expected;
  const char *carrier;  // back-end that carried it, "" for none
  int offers;           // back-ends the request was offered to
  bool padTouched;
};

class SendOnInterfaceTest : public CoreTest, public testing::WithParamInterface<InterfaceCase> {};

TEST_P(SendOnInterfaceTest, DispatchesBySizeAndType) {
  const InterfaceCase &c = GetParam();
  IpmiInstance *instance = MakeInstance(c.selected);
  gTrace.clear();
  // Only pad writes made by the request itself may count for padTouched below.
  ClearBus();
  gBmc = AnswerOk;

  std::vector<uint8_t> request(c.requestSize, 0x5A);
  std::vector<uint8_t> response(c.responseSize + 1, 0);
  uint32_t size = c.responseSize;
  // A value the script never returns, so reading 0x00 afterwards proves that the completion code
  // was passed through.
  uint8_t completionCode = 0xEE;
  EFI_STATUS status = instance->Transport.SendCommandOnInterface(
      &instance->Transport, 0x06, 0, 0x01, request.data(), c.requestSize, response.data(), &size,
      &completionCode, c.requested);

  EXPECT_EQ(status, c.expected);
  int offers = gStubKcs.offers + gStubIpmb.offers + gStubUsb.offers;
  EXPECT_EQ(offers, c.offers);
  if (*c.carrier != '\0') {
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].backEnd, c.carrier);
    EXPECT_EQ(gSent[0].data.size(), c.requestSize);
    EXPECT_EQ(gSent[0].capacity, c.responseSize);
    EXPECT_TRUE(gSent[0].completionCodeGiven);
    EXPECT_EQ(gSent[0].reserved, 0u);
    EXPECT_EQ(completionCode, 0x00);
    EXPECT_EQ(size, 3u);
    // The stub samples the pad while it carries the request, so this catches a transport that
    // drives the pad low too late or high too early.
    EXPECT_EQ(gSent[0].activityPadDw0, 0x84000200u) << "pad must be low while the BMC works";
  } else {
    EXPECT_TRUE(gSent.empty());
  }
  EXPECT_EQ(!MmioWrites(kActivityPadDw0).empty(), c.padTouched);
}

// The offer counts follow from the table order KCS, IPMB, USB. A type 6 request is turned down by
// KCS and IPMB before USB takes it, which makes 3 offers; type 5 stops at the second and type 1 at
// the first. The 255-byte limit goes by the type in effect: with IPMB selected, a 256-byte request
// for type 1 is carried, and with SSIF selected, type 0 becomes 4 and a 256-byte response is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Rules, SendOnInterfaceTest,
    testing::Values(
        InterfaceCase{"TypeZeroUsesSelected", 1, 0, 2, 8, EFI_SUCCESS, "KCS", 1, true},
        InterfaceCase{"UsbWhileKcsSelected", 1, 6, 2, 8, EFI_SUCCESS, "USB", 3, true},
        InterfaceCase{"IpmbWhileKcsSelected", 1, 5, 2, 8, EFI_SUCCESS, "IPMB", 2, true},
        InterfaceCase{"BtHasNoBackEnd", 1, 3, 2, 8, EFI_UNSUPPORTED, "", 3, true},
        InterfaceCase{"TypeEightWalksAll", 1, 8, 2, 8, EFI_UNSUPPORTED, "", 3, true},
        InterfaceCase{"TypeNineRefused", 1, 9, 2, 8, EFI_UNSUPPORTED, "", 0, false},
        InterfaceCase{"LargeTypeRefused", 1, 0x7FFFFFFF, 2, 8, EFI_UNSUPPORTED, "", 0, false},
        // Compared as a signed number: a "negative" type passes the range
        // check and no back-end claims it.
        InterfaceCase{"NegativeTypeWalksAll", 1, 0xFFFFFFFF, 2, 8, EFI_UNSUPPORTED, "", 3, true},
        InterfaceCase{"IpmbRequestOf256Refused", 1, 5, 256, 8, EFI_UNSUPPORTED, "", 0, false},
        InterfaceCase{"IpmbResponseOf256Refused", 1, 5, 2, 256, EFI_UNSUPPORTED, "", 0, false},
        InterfaceCase{"IpmbAt255Carried", 1, 5, 255, 255, EFI_SUCCESS, "IPMB", 2, true},
        InterfaceCase{"SsifResponseOf256Refused", 4, 0, 0, 256, EFI_UNSUPPORTED, "", 0, false},
        InterfaceCase{"KcsRequestOf256Carried", 5, 1, 256, 8, EFI_SUCCESS, "KCS", 1, true},
        InterfaceCase{"UsbResponseOf300Carried", 1, 6, 2, 300, EFI_SUCCESS, "USB", 3, true}),
    [](const testing::TestParamInfo<InterfaceCase> &info) { return std::string(info.param.name); });

// The response size is both the capacity going in and the length coming out, so neither send
// operation can work without it. A null instance is tested through the free functions. The empty
// trace at the end shows that the arguments are checked before the table is walked.
TEST_F(TransportTest, NullResponseSizeIsRefusedBeforeAnyTraffic) {
  IpmiInstance *instance = MakeInstance(InterfaceTypeKcs);
  gTrace.clear();
  FailOnAnyTraffic();
  uint8_t response[4];
  EXPECT_EQ(instance->Transport.SendCommand(&instance->Transport, 0x06, 0, 0x01, nullptr, 0,
                                            response, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(instance->Transport.SendCommandOnInterface(&instance->Transport, 0x06, 0, 0x01, nullptr,
                                                       0, response, nullptr, nullptr, 1),
            EFI_INVALID_PARAMETER);
  uint8_t size8 = 4;
  uint32_t size32 = 4;
  EXPECT_EQ(SendCommand(nullptr, 0x06, 0, 0x01, nullptr, 0, response, &size8),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(
      SendCommandOnInterface(nullptr, 0x06, 0, 0x01, nullptr, 0, response, &size32, nullptr, 1),
      EFI_INVALID_PARAMETER);
  EXPECT_TRUE(gTrace.empty());
}

// SendCommand takes its sizes as single bytes and passes them on as 32-bit values, with the
// instance's own type (6 here) as the interface type. On the way back only the low byte of the
// size fits: 300 is 0x12C, so the caller reads 0x2C, which is 44, although 255 bytes were copied.
// A caller can't tell such a long answer from a short one.
TEST_F(TransportTest, SendCommandWidensArgumentsAndKeepsLowSizeByte) {
  IpmiInstance *instance = MakeInstance(InterfaceTypeUsb);
  gBmc = [](const SentRequest &, std::vector<uint8_t> &response) {
    response.assign(300, 0x00);  // a carrier that returns more than 255 bytes
    return EFI_SUCCESS;
  };
  uint8_t request[2] = {0x01, 0x02};
  // Sized to the full capacity passed, because the stub fills all 255 bytes.
  std::vector<uint8_t> response(255);
  uint8_t size = 255;
  EXPECT_EQ(instance->Transport.SendCommand(&instance->Transport, 0x0A, 0x02, 0x42, request, 2,
                                            response.data(), &size),
            EFI_SUCCESS);
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(gSent[0].backEnd, "USB");
  EXPECT_EQ(gSent[0].netFn, 0x0A);
  EXPECT_EQ(gSent[0].lun, 0x02);
  EXPECT_EQ(gSent[0].command, 0x42);
  EXPECT_EQ(gSent[0].data, (std::vector<uint8_t>{0x01, 0x02}));
  EXPECT_EQ(gSent[0].capacity, 255u);
  EXPECT_EQ(gSent[0].interfaceType, 6u);
  EXPECT_TRUE(gSent[0].completionCodeGiven);
  EXPECT_EQ(size, 300 & 0xFF);
}

// A failing back-end may still have delivered bytes, and the caller gets them along with the
// error: the size is 1 and the buffer holds the completion code 0xC0. The release of the pad must
// not depend on the status, or one failed request would leave the pad low.
TEST_F(TransportTest, BackEndErrorIsReturnedAndPadStillGoesHigh) {
  IpmiInstance *instance = MakeInstance(InterfaceTypeKcs);
  gBmc = [](const SentRequest &, std::vector<uint8_t> &response) {
    response = {0xC0};
    return EFI_DEVICE_ERROR;
  };
  uint8_t response[8];
  uint8_t size = sizeof(response);
  EXPECT_EQ(instance->Transport.SendCommand(&instance->Transport, 0x06, 0, 0x01, nullptr, 0,
                                            response, &size),
            EFI_DEVICE_ERROR);
  EXPECT_EQ(size, 1);
  EXPECT_EQ(response[0], 0xC0);
  // Bit 0 of DW0 is the level the pad is driven to: 0x84000200 is low, 0x84000201 is high.
  EXPECT_EQ(ActivityDw0() & 1u, 1u);
  // No retry in the transport.
  EXPECT_EQ(gSent.size(), 1u);
}

// The pad is configured and driven low before the back-end runs, then
// configured again and driven high: DW0 words for a pad that starts at its
// reset value 0x44000300.
TEST_F(TransportTest, ActivityPadGoesLowAroundRequest) {
  IpmiInstance *instance = MakeInstance(InterfaceTypeKcs);
  ClearBus();
  board.ClearTraffic();
  gBmc = AnswerOk;
  uint8_t response[8];
  uint8_t size = sizeof(response);
  ASSERT_EQ(instance->Transport.SendCommand(&instance->Transport, 0x06, 0, 0x01, nullptr, 0,
                                            response, &size),
            EFI_SUCCESS);
  // The first and third words are the configuration, the second and fourth the level. The
  // configuration word already has bit 0 set, so the pad is written high just before it is driven
  // low, and the last two words are equal.
  EXPECT_EQ(MmioWriteValues(kActivityPadDw0),
            (std::vector<uint32_t>{0x84000201, 0x84000200, 0x84000201, 0x84000201}));
  // One write of DW1 for each of the two configurations.
  EXPECT_EQ(MmioWriteValues(kActivityPadDw1), (std::vector<uint32_t>{0x00000000, 0x00000000}));
  // Each time the pad is configured first (DW0, then DW1) and driven after.
  std::vector<uint64_t> order;
  // The two value lists above can't show how DW0 and DW1 writes interleave, so the order is
  // rebuilt from the raw traffic, leaving out reads and other addresses.
  for (const sim::BusAccess &a : board.Traffic()) {
    if (a.space != sim::BusSpace::Mmio || !a.write) continue;
    if (a.address != kActivityPadDw0 && a.address != kActivityPadDw1) continue;
    // One record can stand for several equal accesses in a row; it is unrolled so that none of
    // them is missed.
    for (uint64_t i = 0; i < a.repeat; ++i) order.push_back(a.address);
  }
  EXPECT_EQ(order, (std::vector<uint64_t>{kActivityPadDw0, kActivityPadDw1, kActivityPadDw0,
                                          kActivityPadDw0, kActivityPadDw1, kActivityPadDw0}));
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(gSent[0].activityPadDw0, 0x84000200u) << "pad must be low while the BMC works";
  EXPECT_EQ(ActivityDw0(), 0x84000201u);
}

// The pad is made a GPIO without termination on every request, whatever
// mode and termination the platform left it in.
TEST_F(TransportTest, ActivityPadIsReprogrammedFromNativeModeAndTermination) {
  IpmiInstance *instance = MakeInstance(InterfaceTypeKcs);
  gBmc = AnswerOk;
  // Set after MakeInstance, so this is the state the request finds, whatever the set-up did to the
  // pad.
  chipset.gpio.SetPadDw(kActivityPad, 0, 0x44000700);  // native function 1
  chipset.gpio.SetPadDw(kActivityPad, 1, 0x00003000);  // a pull-up
  uint8_t response[8];
  uint8_t size = sizeof(response);
  ASSERT_EQ(instance->Transport.SendCommand(&instance->Transport, 0x06, 0, 0x01, nullptr, 0,
                                            response, &size),
            EFI_SUCCESS);
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(gSent[0].activityPadDw0, 0x84000200u);
  EXPECT_EQ(ActivityDw0(), 0x84000201u);
  // The pull-up is gone: the configuration overwrites DW1 as a whole instead of keeping its old
  // bits.
  EXPECT_EQ(chipset.gpio.PadDw(kActivityPad, 1), 0u);
}

// One command and whether the pad must stay low once it has been carried.
struct KeepLowCase {
  uint8_t netFn;
  uint8_t command;
  bool leftLow;
};

class ActivityKeepLowTest : public CoreTest, public testing::WithParamInterface<KeepLowCase> {};

// Checks the one exception to the release of the pad. It hangs on the request alone, so AnswerOk
// serves for every row, and both send operations have to keep it.
TEST_P(ActivityKeepLowTest, OnlyNetFn3ACommand80LeavesPadLow) {
  const KeepLowCase &c = GetParam();
  IpmiInstance *instance = MakeInstance(InterfaceTypeKcs);
  gBmc = AnswerOk;
  ClearBus();
  uint8_t response[8];
  uint8_t size = sizeof(response);
  instance->Transport.SendCommand(&instance->Transport, c.netFn, 0, c.command, nullptr, 0, response,
                                  &size);
  if (c.leftLow) {
    // The whole second half is missing, the configuration included. Configuring the pad again
    // would already raise it, as that word has bit 0 set.
    EXPECT_EQ(MmioWriteValues(kActivityPadDw0), (std::vector<uint32_t>{0x84000201, 0x84000200}));
  } else {
    EXPECT_EQ(MmioWriteValues(kActivityPadDw0),
              (std::vector<uint32_t>{0x84000201, 0x84000200, 0x84000201, 0x84000201}));
  }
  // The same rule on the other operation.
  ClearBus();
  // Type 0 falls back to the selected KCS interface, so the same stub carries the request here.
  // The completion code pointer is null, which this operation accepts.
  uint32_t size32 = sizeof(response);
  instance->Transport.SendCommandOnInterface(&instance->Transport, c.netFn, 0, c.command, nullptr,
                                             0, response, &size32, nullptr, 0);
  EXPECT_EQ(ActivityDw0() & 1u, c.leftLow ? 0u : 1u);
}

// Both bytes have to match. The second row changes only the command and the last two only the
// network function, so a rule that looked at just one of them would fail here.
INSTANTIATE_TEST_SUITE_P(Commands, ActivityKeepLowTest,
                         testing::Values(KeepLowCase{0x3A, 0x80, true},
                                         KeepLowCase{0x3A, 0x81, false},
                                         KeepLowCase{0x06, 0x80, false},
                                         KeepLowCase{0x3B, 0x80, false}));

// A pad left low by the exception must not disturb the next request, which writes the same four
// words as from the reset state. The configuration doesn't keep the old level, so the pad goes
// high for a moment before it is driven low again.
TEST_F(TransportTest, RequestAfterKeepLowDrivesLowThenHigh) {
  IpmiInstance *instance = MakeInstance(InterfaceTypeKcs);
  gBmc = AnswerOk;
  uint8_t response[8];
  uint8_t size = sizeof(response);
  instance->Transport.SendCommand(&instance->Transport, 0x3A, 0, 0x80, nullptr, 0, response, &size);
  EXPECT_EQ(ActivityDw0(), 0x84000200u);
  ClearBus();
  // The first call stored the response length 3 in size, so the capacity has to be set again.
  size = sizeof(response);
  instance->Transport.SendCommand(&instance->Transport, 0x06, 0, 0x01, nullptr, 0, response, &size);
  EXPECT_EQ(MmioWriteValues(kActivityPadDw0),
            (std::vector<uint32_t>{0x84000201, 0x84000200, 0x84000201, 0x84000201}));
  EXPECT_EQ(gSent.back().activityPadDw0, 0x84000200u);
}

// BT is a valid type but has no send operation in the table. The three stubs are asked and turn it
// down, and the pad goes through its full low and high sequence all the same, because it is driven
// around the walk and not around a carrier that was found.
TEST_F(TransportTest, NoBackEndForTypeStillTogglesPad) {
  IpmiInstance *instance = MakeInstance(InterfaceTypeBt);
  gTrace.clear();
  ClearBus();
  uint8_t response[8];
  uint8_t size = sizeof(response);
  EXPECT_EQ(instance->Transport.SendCommand(&instance->Transport, 0x06, 0, 0x01, nullptr, 0,
                                            response, &size),
            EFI_UNSUPPORTED);
  EXPECT_EQ(gTrace, (std::vector<std::string>{"offer:KCS", "offer:IPMB", "offer:USB"}));
  EXPECT_EQ(MmioWriteValues(kActivityPadDw0),
            (std::vector<uint32_t>{0x84000201, 0x84000200, 0x84000201, 0x84000201}));
}

// A pad the host does not own cannot be programmed; the request goes on.
TEST_F(TransportTest, PadThatCannotBeProgrammedDoesNotStopRequest) {
  IpmiInstance *instance = MakeInstance(InterfaceTypeKcs);
  gBmc = AnswerOk;
  chipset.gpio.SetOwner(kActivityPad, 3);
  ClearBus();
  uint8_t response[8];
  uint8_t size = sizeof(response);
  EXPECT_EQ(instance->Transport.SendCommand(&instance->Transport, 0x06, 0, 0x01, nullptr, 0,
                                            response, &size),
            EFI_SUCCESS);
  EXPECT_EQ(gSent.size(), 1u);
  // Not a single word is written, so the failure to program the pad is seen before the registers
  // are touched and is not passed to the caller.
  EXPECT_TRUE(MmioWrites(kActivityPadDw0).empty());
}

// One silent or answering BMC and the status that must come out. The failure count matters only
// when Get Device ID fails; it then decides between a soft and a hard failure, by the rule of the
// selected interface.
struct StatusCase {
  const char *name;
  uint32_t interfaceType;
  bool answers;          // Get Device ID succeeds (carried by a stub)
  uint8_t failureCount;  // of the selected interface
  bool kcsContext;       // KCS context pointer set
  uint32_t expected;
};

class GetBmcStatusTest : public CoreTest, public testing::WithParamInterface<StatusCase> {};

// Runs GetBmcStatus with a stale status in the instance and checks that the result comes from the
// Device ID answer and the failure count of this call. The computed value must arrive both in the
// caller's variable and in the instance.
TEST_P(GetBmcStatusTest, WorksStatusOutAfresh) {
  const StatusCase &c = GetParam();
  KcsContext kcs{};
  UsbContext usb{};
  IpmiInstance *instance = MakeInstance(c.interfaceType);
  InterfaceArea &area = instance->Area;
  if (c.kcsContext) area.Kcs = &kcs;
  area.Usb = &usb;
  // The same count goes into each of these interfaces, so a row needs no code of its own for the
  // type it selects. USB gets none, as its rule doesn't look at a count.
  kcs.FailureCount = c.failureCount;
  area.Bt.FailureCount = c.failureCount;
  area.Ssif.FailureCount = c.failureCount;
  area.Ipmb.FailureCount = c.failureCount;
  area.Type7.FailureCount = c.failureCount;
  area.Type8.FailureCount = c.failureCount;
  BmcAnswers answers;
  if (!c.answers) answers.deviceId.clear();
  gBmc = ScriptFor(answers);
  instance->BmcStatus = BmcStatusUpdateMode;  // a stale value is not kept

  uint32_t status = 0xFFFF;
  BmcComAddress address;
  // The pattern makes bytes that are not written visible: the last two must still be 0xAA, so
  // GetBmcStatus fills the first six bytes and leaves the tail alone.
  memset(&address, 0xAA, sizeof(address));
  EXPECT_EQ(instance->Transport.GetBmcStatus(&instance->Transport, &status, &address), EFI_SUCCESS);
  EXPECT_EQ(status, c.expected);
  EXPECT_EQ(instance->BmcStatus, c.expected);
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&address);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8),
            (std::vector<uint8_t>{0x0C, 0x00, 0x00, 0x00, 0x20, 0x00, 0xAA, 0xAA}));
  // Both contexts live on this function's stack while the area lives on, so the pointers are
  // cleared before the function returns. Otherwise later clean-up could follow them into dead
  // memory.
  area.Kcs = nullptr;
  area.Usb = nullptr;
}

// The limit is ten failures: nine is still soft, ten is hard. KCS keeps its count in a context, so
// without one there is no count to read and the result stays soft even in the row with ten. IPMB
// stays soft at 200, USB is hard at 0, and type 2, which has no record in the table, is soft.
INSTANTIATE_TEST_SUITE_P(
    Interfaces, GetBmcStatusTest,
    testing::Values(StatusCase{"KcsAnswers", 1, true, 0, true, BmcStatusOk},
                    StatusCase{"KcsSilentNine", 1, false, 9, true, BmcStatusSoftFail},
                    StatusCase{"KcsSilentTen", 1, false, 10, true, BmcStatusHardFail},
                    StatusCase{"KcsSilentNoContext", 1, false, 10, false, BmcStatusSoftFail},
                    StatusCase{"BtSilentTen", 3, false, 10, true, BmcStatusHardFail},
                    StatusCase{"BtSilentNine", 3, false, 9, true, BmcStatusSoftFail},
                    StatusCase{"SsifSilentTen", 4, false, 10, true, BmcStatusHardFail},
                    StatusCase{"IpmbAnswers", 5, true, 0, true, BmcStatusOk},
                    StatusCase{"IpmbSilentStaysSoft", 5, false, 200, true, BmcStatusSoftFail},
                    StatusCase{"UsbAnswers", 6, true, 0, true, BmcStatusOk},
                    StatusCase{"UsbSilentIsHard", 6, false, 0, true, BmcStatusHardFail},
                    StatusCase{"Type7SilentTen", 7, false, 10, true, BmcStatusHardFail},
                    StatusCase{"Type8SilentNine", 8, false, 9, true, BmcStatusSoftFail},
                    StatusCase{"UnknownTypeSoft", 2, false, 10, true, BmcStatusSoftFail}),
    [](const testing::TestParamInfo<StatusCase> &info) { return std::string(info.param.name); });

// Update mode must come and go with the BMC's answer. The first answer sets the status and the
// second, without the bit, clears it again.
TEST_F(TransportTest, GetBmcStatusReportsUpdateModeAndLeavesIt) {
  IpmiInstance *instance = MakeInstance(InterfaceTypeKcs);
  BmcAnswers answers;
  // The response starts with the completion code, so index 3 is the third data byte. The update
  // flag is its top bit: 0x82 is 0x80 plus the 0x02 used below.
  answers.deviceId[3] = 0x82;  // firmware revision 1 with the update bit
  gBmc = ScriptFor(answers);
  uint32_t status = 0;
  BmcComAddress address{};
  EXPECT_EQ(instance->Transport.GetBmcStatus(&instance->Transport, &status, &address), EFI_SUCCESS);
  EXPECT_EQ(status, BmcStatusUpdateMode);
  // Changing answers after the script was made works because the script refers to this object. It
  // must therefore outlive the script.
  answers.deviceId[3] = 0x02;
  EXPECT_EQ(instance->Transport.GetBmcStatus(&instance->Transport, &status, &address), EFI_SUCCESS);
  EXPECT_EQ(status, BmcStatusOk);
  // One request for each call: the status is asked for again and not taken from the first answer.
  EXPECT_EQ(answers.deviceIdRequests, 2);
}

// The two output pointers and the instance are checked before anything is sent, so a refused call
// costs no traffic.
TEST_F(TransportTest, GetBmcStatusNullArgumentsSendNothing) {
  IpmiInstance *instance = MakeInstance(InterfaceTypeKcs);
  gTrace.clear();
  uint32_t status = 0;
  BmcComAddress address{};
  EXPECT_EQ(instance->Transport.GetBmcStatus(&instance->Transport, nullptr, &address),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(instance->Transport.GetBmcStatus(&instance->Transport, &status, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetBmcStatus(nullptr, &status, &address), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(gTrace.empty());
}

// GetDeviceId sends network function 0x06, command 0x01 without data and offers the caller's
// buffer as 16 bytes, so the buffer must be at least that long. Besides filling it, the call
// updates the status kept in the instance, here from the update bit alone (0x80).
TEST_F(TransportTest, GetDeviceIdSendsGetDeviceIdAndSetsUpdateMode) {
  IpmiInstance *instance = MakeInstance(InterfaceTypeKcs);
  BmcAnswers answers;
  answers.deviceId[3] = 0x80;
  gBmc = ScriptFor(answers);
  uint8_t buffer[16] = {};
  EXPECT_EQ(GetDeviceId(&instance->Transport, buffer), EFI_SUCCESS);
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(gSent[0].netFn, 0x06);
  EXPECT_EQ(gSent[0].lun, 0);
  EXPECT_EQ(gSent[0].command, 0x01);
  EXPECT_TRUE(gSent[0].data.empty());
  EXPECT_EQ(gSent[0].capacity, 16u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 16), answers.deviceId);
  EXPECT_EQ(instance->BmcStatus, BmcStatusUpdateMode);

  EXPECT_EQ(GetDeviceId(nullptr, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetDeviceId(&instance->Transport, nullptr), EFI_INVALID_PARAMETER);
  // Still the one request from above: the two refused calls sent nothing.
  EXPECT_EQ(gSent.size(), 1u);
}

// Only an answer with completion code 0 and at least the twelve bytes up to
// the product ID is a Device ID; anything else is no Device ID, and its bytes
// (the update bit among them) are not looked at. The buffer starts out with
// the update bit set, as a caller's stale buffer might.
struct DeviceIdAnswerCase {
  const char *name;
  std::vector<uint8_t> response;
  EFI_STATUS expected;
  // What GetDeviceId leaves in the instance, which starts at BmcStatusOk. A rejected answer must
  // not change it, even when its fourth byte carries the update bit.
  uint32_t bmcStatus;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the object's raw bytes.
void PrintTo(const DeviceIdAnswerCase &c, std::ostream *os) { *os << c.name; }

class GetDeviceIdAnswerTest : public CoreTest,
                              public testing::WithParamInterface<DeviceIdAnswerCase> {};

TEST_P(GetDeviceIdAnswerTest, OnlyACompleteAcceptedAnswerIsADeviceId) {
  const DeviceIdAnswerCase &c = GetParam();
  IpmiInstance *instance = MakeInstance(InterfaceTypeKcs);
  // The script reports success whatever the bytes are, so a failure can only come from
  // GetDeviceId's own check of the answer.
  gBmc = [&c](const SentRequest &, std::vector<uint8_t> &response) {
    response = c.response;
    return EFI_SUCCESS;
  };
  uint8_t buffer[16];
  memset(buffer, 0xFF, sizeof(buffer));
  instance->BmcStatus = BmcStatusOk;
  EXPECT_EQ(GetDeviceId(&instance->Transport, buffer), c.expected);
  EXPECT_EQ(instance->BmcStatus, c.bmcStatus);

  // GetBmcStatus takes no Device ID as a BMC that did not answer.
  uint32_t status = 0xFFFF;
  BmcComAddress address{};
  EXPECT_EQ(instance->Transport.GetBmcStatus(&instance->Transport, &status, &address), EFI_SUCCESS);
  // With KCS selected and no failures counted, a rejected Device ID gives a soft failure. An
  // accepted one gives the same status as the direct call.
  EXPECT_EQ(status, c.expected == EFI_SUCCESS ? c.bmcStatus : BmcStatusSoftFail);
}

// Eleven bytes with completion code 0 are refused and twelve are accepted, which pins the minimum
// length. The two refused codes come with enough bytes, so only the completion code can turn them
// down.
INSTANTIATE_TEST_SUITE_P(
    Answers, GetDeviceIdAnswerTest,
    testing::Values(
        DeviceIdAnswerCase{"CompletionCodeOnly", {0x00}, EFI_DEVICE_ERROR, BmcStatusOk},
        DeviceIdAnswerCase{"TwoBytes", {0x00, 0x20}, EFI_DEVICE_ERROR, BmcStatusOk},
        DeviceIdAnswerCase{
            "UpToTheUpdateBit", {0x00, 0x20, 0x01, 0x82}, EFI_DEVICE_ERROR, BmcStatusOk},
        DeviceIdAnswerCase{"OneShortOfTheProductId",
                           {0x00, 0x20, 0x01, 0x02, 0x10, 0x02, 0xBF, 0x57, 0x01, 0x00, 0x34},
                           EFI_DEVICE_ERROR,
                           BmcStatusOk},
        // 0x80 (and the other codes below 0xC0) comes back as a success status.
        DeviceIdAnswerCase{"RefusedWithElevenDataBytes",
                           {0x80, 0x20, 0x01, 0x82, 0x10, 0x02, 0xBF, 0x57, 0x01, 0x00, 0x34, 0x12},
                           EFI_DEVICE_ERROR,
                           BmcStatusOk},
        DeviceIdAnswerCase{"RefusedWithAllBytes",
                           {0x81, 0x20, 0x01, 0x02, 0x10, 0x02, 0xBF, 0x57, 0x01, 0x00, 0x34, 0x12,
                            0x01, 0x02, 0x03, 0x04},
                           EFI_DEVICE_ERROR,
                           BmcStatusOk},
        // The auxiliary firmware revision is optional.
        DeviceIdAnswerCase{"WithoutTheAuxiliaryRevision",
                           {0x00, 0x20, 0x01, 0x02, 0x10, 0x02, 0xBF, 0x57, 0x01, 0x00, 0x34, 0x12},
                           EFI_SUCCESS,
                           BmcStatusOk},
        DeviceIdAnswerCase{"UpdateInProgressWithoutTheAuxiliaryRevision",
                           {0x00, 0x20, 0x01, 0x82, 0x10, 0x02, 0xBF, 0x57, 0x01, 0x00, 0x34, 0x12},
                           EFI_SUCCESS,
                           BmcStatusUpdateMode}),
    [](const testing::TestParamInfo<DeviceIdAnswerCase> &info) {
      return std::string(info.param.name);
    });

// Runs InitializeTransport on an instance that has no header yet and then once more on the
// finished one. The first run must fill in the header before it walks the table, and must leave
// alone the fields that don't belong to it.
TEST_F(TransportTest, InitializeTransportWritesHeaderThenRunsInitsInOrder) {
  auto *instance =
      static_cast<IpmiInstance *>(AllocateZeroPool(EfiRuntimeServicesData, sizeof(IpmiInstance)));
  // Preset values that the initialisation must not touch; they are compared again at the end of
  // the first run. Type 5 also steers the request sent from the KCS init to the IPMB stub.
  instance->InterfaceType = 5;
  instance->Transport.Revision = 0x77;
  instance->Area.Bt.State = 2;
  driver.SetInstance(instance);
  // The first init already sends through the transport: the header must be
  // complete by then.
  EFI_STATUS sentFromInit = EFI_NOT_STARTED;
  // Sends from inside the first init. The hook gets only the area and finds its way back to the
  // instance from there, which the back-ends can do only because the area is embedded in the
  // instance.
  gStubKcs.onInit = [&](InterfaceArea *area) {
    IpmiInstance *owner = InstanceFromArea(area);
    EXPECT_EQ(owner->Signature, 0x494D5049u);
    EXPECT_EQ(owner->BmcAddress, 0x20);
    uint8_t response[5];
    uint8_t size = sizeof(response);
    sentFromInit =
        owner->Transport.SendCommand(&owner->Transport, 0x06, 0, 0x57, nullptr, 0, response, &size);
  };
  gBmc = AnswerOk;
  EXPECT_EQ(InitializeTransport(), EFI_SUCCESS);
  EXPECT_EQ(sentFromInit, EFI_SUCCESS);
  // The two offers sit between the first and second init: KCS turns the type 5 request down and
  // IPMB carries it, although its own init has not run yet.
  EXPECT_EQ(gTrace, (std::vector<std::string>{"init:KCS", "offer:KCS", "offer:IPMB", "init:IPMB",
                                              "init:USB"}));
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(instance);
  // The signature 0x494D5049 is stored low byte first: 0x49, 0x50, 0x4D, 0x49, which reads IPMI.
  // The field takes eight bytes, the upper four being zero.
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8),
            (std::vector<uint8_t>{'I', 'P', 'M', 'I', 0, 0, 0, 0}));
  EXPECT_EQ(instance->BmcStatus, 0u);
  EXPECT_EQ(instance->Transport.SendCommand, &SendCommand);
  EXPECT_EQ(instance->Transport.GetBmcStatus, &GetBmcStatus);
  EXPECT_EQ(instance->Transport.SendCommandOnInterface, &SendCommandOnInterface);
  EXPECT_EQ(instance->Transport.Revision, 0x77u);
  EXPECT_EQ(instance->InterfaceType, 5u);
  EXPECT_EQ(instance->Area.Bt.State, 2);

  // A second run leaves the header (and the status it holds) alone.
  instance->BmcStatus = BmcStatusHardFail;
  // Differs from the 0x20 that the first run wrote, so a header written a second time would show.
  instance->BmcAddress = 0x22;
  gStubKcs.onInit = nullptr;
  gTrace.clear();
  EXPECT_EQ(InitializeTransport(), EFI_SUCCESS);
  EXPECT_EQ(instance->BmcStatus, BmcStatusHardFail);
  EXPECT_EQ(instance->BmcAddress, 0x22);
  EXPECT_EQ(gTrace, (std::vector<std::string>{"init:KCS", "init:IPMB", "init:USB"}));
}

// Running out of resources is the one failure here that ends the walk: after IPMB reports it, the
// USB init is not called and the status is handed back.
TEST_F(TransportTest, InitializeTransportStopsAfterOutOfResources) {
  MakeInstance(InterfaceTypeKcs);
  gTrace.clear();
  gStubIpmb.initStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(InitializeTransport(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(gTrace, (std::vector<std::string>{"init:KCS", "init:IPMB"}));

  // Other failures do not stop the walk; the last init's status is returned.
  gStubIpmb.initStatus = EFI_NOT_FOUND;
  gStubUsb.initStatus = EFI_DEVICE_ERROR;
  gTrace.clear();
  // The IPMB status EFI_NOT_FOUND is lost, as USB comes later and its status replaces it. A caller
  // therefore can't conclude from the result that the earlier inits went well.
  EXPECT_EQ(InitializeTransport(), EFI_DEVICE_ERROR);
  EXPECT_EQ(gTrace, (std::vector<std::string>{"init:KCS", "init:IPMB", "init:USB"}));
}

TEST_F(TransportTest, InitializeTransportWithoutInstanceDoesNothing) {
  EXPECT_EQ(InitializeTransport(), EFI_NOT_READY);
  EXPECT_TRUE(gTrace.empty());
}

void EFIAPI CallConvert(EFI_EVENT event, void *context) {
  ConvertTransportPointers(event, context);
}

// Runs the conversion the way the firmware does, through an event of the virtual address change
// group, and checks both the order and the results. The order matters because a pointer can't be
// followed through its old address path once it has been converted.
TEST_F(TransportTest, ConvertTransportPointersConvertsSlotsThenInstancePointer) {
  fw.SetPointerConversion(sim::SimFirmware::PointerConversion::AddVirtualOffset);
  IpmiInstance *instance = MakeInstance(InterfaceTypeKcs);
  // A KCS context with its buffer, as the KCS back-end leaves them.
  auto *kcs =
      static_cast<KcsContext *>(AllocateZeroPool(EfiRuntimeServicesData, sizeof(KcsContext)));
  kcs->Buffer = static_cast<uint8_t *>(AllocateZeroPool(EfiRuntimeServicesData, 255));
  // Kept aside, since the field in the context holds the virtual address after the conversion and
  // the check below needs the original one.
  uint8_t *kcsBuffer = kcs->Buffer;
  instance->Area.Kcs = kcs;
  EFI_EVENT event = nullptr;
  ASSERT_EQ(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CallConvert, nullptr,
                               &kEventGroupVirtualAddressChangeGuid, &event),
            EFI_SUCCESS);
  // UEFI allows SetVirtualAddressMap only after boot services have ended, so the two calls have to
  // come in this order. The second one signals the event.
  fw.ExitBootServices();
  fw.SetVirtualAddressMap();

  // The three slots, then the KCS buffer and context (reached through the
  // instance, so before it), and the instance pointer last.
  EXPECT_EQ(fw.ConvertedPointers(),
            (std::vector<uint64_t>{
                reinterpret_cast<uint64_t>(&SendCommand), reinterpret_cast<uint64_t>(&GetBmcStatus),
                reinterpret_cast<uint64_t>(&SendCommandOnInterface),
                reinterpret_cast<uint64_t>(kcsBuffer), reinterpret_cast<uint64_t>(kcs),
                reinterpret_cast<uint64_t>(instance)}));
  const uint64_t offset = sim::SimFirmware::kVirtualOffset;
  // The global now holds an address that is not mapped in this process. The checks below read the
  // slots through the local pointer, which still has the old address.
  EXPECT_EQ(reinterpret_cast<uint64_t>(gIpmiInstance),
            reinterpret_cast<uint64_t>(instance) + offset);
  EXPECT_EQ(reinterpret_cast<uint64_t>(instance->Transport.SendCommand),
            reinterpret_cast<uint64_t>(&SendCommand) + offset);
  EXPECT_EQ(reinterpret_cast<uint64_t>(instance->Transport.GetBmcStatus),
            reinterpret_cast<uint64_t>(&GetBmcStatus) + offset);
  EXPECT_EQ(reinterpret_cast<uint64_t>(instance->Transport.SendCommandOnInterface),
            reinterpret_cast<uint64_t>(&SendCommandOnInterface) + offset);
}

// Without an instance the notification has nothing to convert, not even
// the pad's pages.
TEST_F(TransportTest, ConvertTransportPointersWithoutInstanceConvertsNothing) {
  EFI_EVENT event = nullptr;
  ASSERT_EQ(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CallConvert, nullptr,
                               &kEventGroupVirtualAddressChangeGuid, &event),
            EFI_SUCCESS);
  fw.ExitBootServices();
  fw.SetVirtualAddressMap();
  EXPECT_TRUE(fw.ConvertedPointers().empty());
}

// Adds up the calls to four memory space services, so that a test can compare the sum before and
// after a step and see whether the firmware was asked at all.
uint64_t GcdCalls(const sim::SimFirmware &fw) {
  uint64_t calls = 0;
  for (const char *service : {"AddMemorySpace", "GetMemorySpaceDescriptor",
                              "SetMemorySpaceAttributes", "SetMemorySpaceCapabilities"}) {
    calls += fw.CallCount(service);
  }
  return calls;
}

TEST_F(TransportTest, PadPagesAreDeclaredOnceAndNeedTheDxeServices) {
  // Without the DXE services the declaration fails, and the failure is not remembered: the same
  // call succeeds once they are provided.
  EXPECT_EQ(TransportDeclareRuntimeMmio(), EFI_NOT_FOUND);
  fw.ProvideDxeServices();
  ASSERT_EQ(TransportDeclareRuntimeMmio(), EFI_SUCCESS);
  EXPECT_GT(GcdCalls(fw), 0u);
  // Done already: the second call asks the firmware nothing, even where
  // the table is not to be found any more.
  const uint64_t calls = GcdCalls(fw);
  // Flipping one bit of the signature makes the table unrecognisable, so the success that follows
  // can only come from the remembered result.
  LocateDxeServices(fw.SystemTable())->Hdr.Signature ^= 1;
  EXPECT_EQ(TransportDeclareRuntimeMmio(), EFI_SUCCESS);
  EXPECT_EQ(GcdCalls(fw), calls);
}

}  // namespace
}  // namespace coretest

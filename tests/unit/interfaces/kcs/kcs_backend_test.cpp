// SPDX-License-Identifier: BSD-2-Clause-Patent
// KcsSendCommand and KcsInitialize on the simulated board: bytes on the
// wire to the KCS device, what the BMC model received, statuses, the
// context's failure count and buffer, and the firmware calls made. The rules
// every back-end keeps (interface type, null arguments, busy, re-entry, the
// failure limit, completion codes) are in tests/unit/interfaces/backends.
#include "core/transport.h"
#include "include/ipmi_commands.h"
#include "include/ipmi_types.h"
#include "tests/unit/interfaces/kcs/kcs_fixture.h"

namespace kcstest {
namespace {

nlohmann::json Faults(const char *faults) {
  return nlohmann::json{{"faults", nlohmann::json::parse(faults)}};
}

class KcsSend : public KcsBench {};

// --- the wire ------------------------------------------------------------

TEST_F(KcsSend, RequestWithoutDataSendsNetFnLunAndCommandAroundWriteEnd) {
  Ready();
  const SendResult r = Send(kNetFnApp, 0, IpmiApp::kGetDeviceId, {}, 16);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  const std::vector<Access> writes = KcsWrites();
  ASSERT_GE(writes.size(), 4u);
  EXPECT_EQ(writes[0], W(kStatus, 0x61));
  EXPECT_EQ(writes[1], W(kData, 0x18));
  EXPECT_EQ(writes[2], W(kStatus, 0x62));
  EXPECT_EQ(writes[3], W(kData, 0x01));
  // The response image is NetFn/LUN, command, completion code and 15 data
  // bytes: one READ after each of its 18 bytes, nothing else.
  EXPECT_EQ(writes.size(), 4u + 18u);
  EXPECT_EQ(CountWrites(kData, 0x68), 18u);
  ASSERT_EQ(bmc.Log().size(), 1u);
  EXPECT_EQ(bmc.Log()[0].carrier, "kcs");
  EXPECT_EQ(bmc.Log()[0].request.netFn, 0x06);
  EXPECT_EQ(bmc.Log()[0].request.command, 0x01);
  EXPECT_TRUE(bmc.Log()[0].request.data.empty());
  // Completion code and the 15 bytes of the model's Get Device ID answer.
  EXPECT_EQ(r.size, 16u);
  EXPECT_EQ(r.completionCode, 0x00);
  EXPECT_EQ(r.response[0], 0x00);
  for (size_t i = 0; i < 15; ++i) EXPECT_EQ(r.response[1 + i], bmc.app.deviceId[i]) << i;
  EXPECT_EQ(r.response[16], 0x5A) << "written beyond the response";
}

// A BMC that sets OBF after every write-phase byte: the driver's reads of
// the data register in the write phase keep a stale byte out of the response.
TEST_F(KcsSend, StaleBytesOfTheWritePhaseStayOutOfTheResponse) {
  kcs.SetObfDuringWrite(true);
  kcs.SetResponseLatencyNs(5000000);  // the answer comes well after the last IBF poll
  Ready();
  const SendResult r = Send(kNetFnApp, 0, IpmiApp::kGetDeviceId, {}, 16);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.size, 16u);
  for (size_t i = 0; i < 15; ++i) EXPECT_EQ(r.response[1 + i], bmc.app.deviceId[i]) << i;
}

TEST_F(KcsSend, RequestDataFollowsTheCommandAndTheLastByteFollowsWriteEnd) {
  Ready();
  bmc.AddScriptRule(Rule::Answer(0x0A, 0x49, 0x00));
  const SendResult r = Send(0x0A, 0, 0x49, {0x10, 0x20, 0x30, 0x40}, 1);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  const std::vector<Access> writes = KcsWrites();
  const std::vector<Access> expected = {W(kStatus, 0x61), W(kData, 0x28), W(kData, 0x49),
                                        W(kData, 0x10),   W(kData, 0x20), W(kData, 0x30),
                                        W(kStatus, 0x62), W(kData, 0x40)};
  ASSERT_GE(writes.size(), expected.size());
  EXPECT_EQ(std::vector<Access>(writes.begin(), writes.begin() + 8), expected);
  ASSERT_EQ(bmc.Log().size(), 1u);
  EXPECT_EQ(bmc.Log()[0].request.data, (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x40}));
  EXPECT_EQ(r.size, 1u);
}

struct NetFnLunCase {
  uint8_t netFn;
  uint8_t lun;
  uint8_t firstByte;
};

TEST_F(KcsSend, NetFnLunByteDropsLunBitsAboveTheLowTwo) {
  const NetFnLunCase cases[] = {
      {0x06, 0x05, 0x19}, {0x06, 0x00, 0x18}, {0x0A, 0x03, 0x2B},
      {0x00, 0xFE, 0x02}, {0x2C, 0x01, 0xB1}, {0x3F, 0xFF, 0xFF},
  };
  Ready();
  for (const NetFnLunCase &c : cases) {
    Clear();
    Send(c.netFn, c.lun, 0x01, {}, 32);
    const std::vector<Access> writes = KcsWrites();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[1], W(kData, c.firstByte))
        << "NetFn " << int(c.netFn) << " LUN " << int(c.lun);
  }
}

// --- response length -----------------------------------------------------

TEST_F(KcsSend, BmcGoingIdleAfterTwoBytesIsADeviceErrorButNoTransferFailure) {
  Ready();
  kcs.Configure(Faults(R"([{"kind":"idle-after","bytes":2}])"));
  const SendResult r = Send(0x06, 0, 0x01, {}, 16);
  EXPECT_EQ(r.status, EFI_DEVICE_ERROR);
  EXPECT_EQ(r.completionCode, 0xA5) << "completion code written without one received";
  EXPECT_EQ(r.size, 16u);
  EXPECT_EQ(r.response[0], 0x5A);
  EXPECT_EQ(Context()->FailureCount, 0);
}

// Capacity of the read phase is the response size + 2 (NetFn/LUN, command).
TEST_F(KcsSend, ResponseCapacityEdges) {
  struct Case {
    const char *name;
    uint32_t responseSize;  // capacity the caller offers
    EFI_STATUS status;
    uint8_t failuresAdded;
  };
  // The answer: completion code 0x01 (a success) and three data bytes, 4
  // bytes for the caller; no image byte is 0, so a stray store shows.
  const Case cases[] = {
      {"size 0: the completion code already exceeds", 0, EFI_DEVICE_ERROR, 1},
      {"one byte short", 3, EFI_DEVICE_ERROR, 1},
      {"exactly the capacity", 4, EFI_SUCCESS, 0},
      {"room to spare", 40, EFI_SUCCESS, 0},
  };
  Ready();
  bmc.AddScriptRule(Rule::Answer(0x06, 0x31, 0x01, {0xD1, 0xD2, 0xD3}));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t failuresBefore = Context()->FailureCount;
    std::memset(Context()->Buffer, 0x00, Context()->BufferSize);
    const SendResult r = Send(0x06, 0, 0x31, {}, c.responseSize);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(Context()->FailureCount, failuresBefore + c.failuresAdded);
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(r.size, 4u);
      EXPECT_EQ(r.response[3], 0xD3);
    } else {
      EXPECT_EQ(r.size, c.responseSize) << "size changed on a failure";
      EXPECT_EQ(r.response[0], 0x5A) << "caller's buffer written on a failure";
      // Nothing stored beyond the read capacity in the transfer buffer.
      EXPECT_EQ(Context()->Buffer[c.responseSize + 2], 0x00);
    }
  }
}

TEST_F(KcsSend, OverLongResponseIsReadToItsEndAndTheNextRequestGoesThrough) {
  Ready();
  kcs.Configure(Faults(R"([{"kind":"extra-bytes","bytes":100,"times":1}])"));
  const SendResult r = Send(0x06, 0, 0x01, {}, 16);
  EXPECT_EQ(r.status, EFI_DEVICE_ERROR);
  EXPECT_EQ(Context()->FailureCount, 1);
  // 18 image bytes fit (16 + 2); the other 100 are read, acknowledged and
  // dropped, and so is the BMC's return to IDLE.
  EXPECT_EQ(CountWrites(kData, 0x68), 118u);
  EXPECT_EQ(kcs.PeekStatus() & 0xC1, 0x00) << "the BMC is not IDLE with nothing to read";
  const SendResult next = Send(0x06, 0, 0x01, {}, 16);
  EXPECT_EQ(next.status, EFI_SUCCESS);
  EXPECT_EQ(bmc.Log().size(), 2u);
}

// --- the failure table ---------------------------------------------------

struct FaultCase {
  const char *name;
  const char *kcsConfig;  // the device's "faults"
  EFI_STATUS status;
  uint8_t failuresAdded;
  double minSeconds;
  double maxSeconds;
};

class KcsSendFault : public KcsBench, public ::testing::WithParamInterface<FaultCase> {};
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

TEST_P(KcsSendFault, StatusFailureCountAndTime) {
  const FaultCase &c = GetParam();
  Ready();
  kcs.Configure(nlohmann::json::parse(c.kcsConfig));
  const double start = Seconds();
  const SendResult r = Send(0x06, 0, 0x01, {}, 16);
  const double elapsed = Seconds() - start;
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(Context()->FailureCount, c.failuresAdded);
  EXPECT_GE(elapsed, c.minSeconds);
  EXPECT_LE(elapsed, c.maxSeconds);
  EXPECT_EQ(r.response[0], 0x5A) << "response written on a failure";
  EXPECT_EQ(r.completionCode, 0xA5);
  EXPECT_EQ(Context()->Busy, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KcsSendFault,
    ::testing::Values(
        // One wait of 3334 pauses of 1500 us: five seconds.
        FaultCase{"IbfStuckOnTheNetFnByte", R"({"faults":[{"kind":"ibf-stuck","atByte":1}]})",
                  EFI_TIMEOUT, 1, 5.0, 5.2},
        FaultCase{"BmcNeverAnswers", R"({"faults":[{"kind":"no-answer"}]})", EFI_TIMEOUT, 1, 5.0,
                  5.2},
        FaultCase{"IdleDuringTheWritePhase",
                  R"({"faults":[{"kind":"unexpected-state","atByte":1,"state":"idle"}]})",
                  EFI_ABORTED, 1, 0.0, 0.2},
        FaultCase{"ReadStateDuringTheWritePhase",
                  R"({"faults":[{"kind":"unexpected-state","atByte":2,"state":"read"}]})",
                  EFI_ABORTED, 1, 0.0, 0.2},
        FaultCase{"ErrorStateTheErrorExitClears",
                  R"({"faults":[{"kind":"error-state","recover":true}]})", EFI_ABORTED, 1, 0.0,
                  0.2},
        FaultCase{"ErrorStateThatStays", R"({"faults":[{"kind":"error-state","recover":false}]})",
                  EFI_DEVICE_ERROR, 1, 0.0, 0.5},
        FaultCase{"WriteStateDuringTheReadPhase",
                  R"({"faults":[{"kind":"unexpected-state","atByte":5,"state":"write"}]})",
                  EFI_ABORTED, 1, 0.0, 0.2},
        // OBF reads set before the BMC has answered: the driver reads a stale
        // byte, its READ is illegal there, and the error exit recovers.
        FaultCase{"StuckObf", R"({"responseLatencyUs":10000,"faults":[{"kind":"obf-stuck"}]})",
                  EFI_ABORTED, 1, 0.0, 0.5}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(KcsSend, NoBmcTimesOutOnTheFloatingBusWithoutWriting) {
  Ready();
  kcs.SetPresent(false);
  const double start = Seconds();
  const SendResult r = Send(0x06, 0, 0x01, {}, 16);
  EXPECT_EQ(r.status, EFI_TIMEOUT);
  EXPECT_EQ(Context()->FailureCount, 1);
  EXPECT_GE(Seconds() - start, 5.0);
  EXPECT_LE(Seconds() - start, 5.1);
  const std::vector<Access> traffic = KcsTraffic();
  EXPECT_EQ(traffic.size(), 3335u);
  EXPECT_TRUE(KcsWrites().empty());
}

TEST_F(KcsSend, ErrorExitThatStaysInErrorAbortsTenTimes) {
  Ready();
  kcs.Configure(Faults(R"([{"kind":"error-state","recover":false}])"));
  EXPECT_EQ(Send(0x06, 0, 0x01, {}, 16).status, EFI_DEVICE_ERROR);
  EXPECT_EQ(CountWrites(kStatus, 0x60), 10u);
}

TEST_F(KcsSend, AbortedTransferIsFollowedByAWorkingOne) {
  Ready();
  kcs.Configure(Faults(R"([{"kind":"unexpected-state","times":1,"atByte":1,"state":"idle"}])"));
  EXPECT_EQ(Send(0x06, 0, 0x01, {}, 16).status, EFI_ABORTED);
  const std::vector<Access> writes = KcsWrites();
  // WRITE_START, NetFn/LUN, then the error exit: GET_STATUS/ABORT, 0x00, READ.
  const std::vector<Access> expected = {W(kStatus, 0x61), W(kData, 0x18), W(kStatus, 0x60),
                                        W(kData, 0x00), W(kData, 0x68)};
  EXPECT_EQ(writes, expected);
  const SendResult r = Send(0x06, 0, 0x01, {}, 16);
  EXPECT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.size, 16u);
  EXPECT_EQ(Context()->FailureCount, 1);
}

// --- guards: a refused call touches nothing ------------------------------

TEST_F(KcsSend, RefusedRequestsTouchNoRegisterAndNoFirmware) {
  bmc.app.inputMaxMessageSize = 0xFE;  // a 255-byte buffer
  Ready();
  uint8_t response[300] = {};
  uint8_t request[300] = {};
  struct Case {
    const char *name;
    std::function<EFI_STATUS()> call;
    EFI_STATUS status;
  };
  uint32_t size = 16;
  uint32_t big = 256;
  const Case cases[] = {
      {"image of 256 bytes in a 255-byte buffer",
       [&] {
         return KcsSendCommand(Area(), 6, 0, 1, request, 254, response, &size, nullptr, 1, 0);
       },
       EFI_BAD_BUFFER_SIZE},
      {"response of 256 bytes in a 255-byte buffer",
       [&] { return KcsSendCommand(Area(), 6, 0, 1, nullptr, 0, response, &big, nullptr, 1, 0); },
       EFI_BAD_BUFFER_SIZE},
      {"null area",
       [&] { return KcsSendCommand(nullptr, 6, 0, 1, nullptr, 0, response, &size, nullptr, 1, 0); },
       EFI_NOT_READY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t accesses = board.AccessCount();
    const uint64_t poolCalls = PoolCalls();
    size = 16;
    big = 256;
    EXPECT_EQ(c.call(), c.status);
    EXPECT_EQ(board.AccessCount(), accesses) << "registers touched";
    EXPECT_EQ(PoolCalls(), poolCalls) << "pool touched";
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(Context()->Busy, 0);
    EXPECT_EQ(Context()->FailureCount, 0);
    EXPECT_EQ(Context()->BufferSize, 255u);
  }
}

// --- initialisation and buffer sizing ------------------------------------

TEST_F(KcsSend, InitialisationAsksForTheInterfaceCapabilitiesOnTheWire) {
  ASSERT_EQ(KcsInitialize(Area()), EFI_SUCCESS);
  const std::vector<Access> writes = KcsWrites();
  // NetFn App, command 0x57, one data byte 0x01 (KCS).
  const std::vector<Access> expected = {W(kStatus, 0x61), W(kData, 0x18), W(kData, 0x57),
                                        W(kStatus, 0x62), W(kData, 0x01)};
  ASSERT_GE(writes.size(), expected.size());
  EXPECT_EQ(std::vector<Access>(writes.begin(), writes.begin() + 5), expected);
  ASSERT_EQ(bmc.Log().size(), 1u);
  EXPECT_EQ(bmc.Log()[0].request.data, std::vector<uint8_t>{0x01});
  KcsContext *c = Context();
  EXPECT_EQ(c->State, 1);
  EXPECT_EQ(c->DataPort, 0xCA2);
  EXPECT_EQ(c->StatusCommandPort, 0xCA3);
  EXPECT_EQ(c->WaitCount, 3334);
  EXPECT_EQ(c->PollDelay, 1500);
  EXPECT_EQ(c->AccessMode, 1);
  EXPECT_EQ(c->MmioBase, 0u);
  EXPECT_EQ(c->MmioStatusOffset, 0u);
  EXPECT_EQ(c->FailureCount, 0);
  EXPECT_EQ(c->Busy, 0);
}

TEST_F(KcsSend, BufferSizeFollowsTheInputMaximumMessageSize) {
  struct Case {
    const char *name;
    const char *bmcConfig;
    uint32_t bufferSize;
  };
  const Case cases[] = {
      {"0xFF: any size", R"({"app":{"interfaceCapabilities":{"inputMaxMessageSize":255}}})", 4096},
      {"0xFE", R"({"app":{"interfaceCapabilities":{"inputMaxMessageSize":254}}})", 255},
      {"0x40", R"({"app":{"interfaceCapabilities":{"inputMaxMessageSize":64}}})", 255},
      {"invalid command",
       R"({"overrides":[{"netFn":6,"command":87,"completionCode":193,"data":[0,0,255]}]})", 255},
      {"command-specific code with 0xFF",
       R"({"overrides":[{"netFn":6,"command":87,"completionCode":128,"data":[0,0,255]}]})", 255},
      {"three response bytes", R"({"overrides":[{"netFn":6,"command":87,"data":[0,255]}]})", 255},
      // The answer is read into 5 bytes: one more byte still fits, two do not.
      {"five response bytes", R"({"overrides":[{"netFn":6,"command":87,"data":[0,0,255,0]}]})",
       4096},
      {"six response bytes", R"({"overrides":[{"netFn":6,"command":87,"data":[0,0,255,0,0]}]})",
       255},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    bmc.ClearOverrides();
    bmc.Configure(nlohmann::json::parse(c.bmcConfig));
    ASSERT_EQ(KcsInitialize(Area()), EFI_SUCCESS);
    EXPECT_EQ(Context()->BufferSize, c.bufferSize);
    size_t runtimeBlocks = 0;
    for (const sim::PoolBlock &block : firmware.LiveBlocks()) {
      EXPECT_EQ(block.type, EfiRuntimeServicesData);
      if (block.address == Context()->Buffer) {
        EXPECT_EQ(block.size, c.bufferSize);
      }
      ++runtimeBlocks;
    }
    EXPECT_EQ(runtimeBlocks, 2u) << "context and buffer";
    KcsShutdown(Area());
  }
}

TEST_F(KcsSend, BufferOf255TakesAnImageOf255AndRefusesOneMore) {
  bmc.app.inputMaxMessageSize = 0xFE;
  Ready();
  bmc.AddScriptRule(Rule::Answer(0x06, 0x58, 0x00));
  std::vector<uint8_t> data(253, 0x3C);
  EXPECT_EQ(Send(0x06, 0, 0x58, data, 1).status, EFI_SUCCESS);
  ASSERT_EQ(bmc.Log().size(), 1u);
  EXPECT_EQ(bmc.Log()[0].request.data, data);
  data.push_back(0x3C);
  EXPECT_EQ(Send(0x06, 0, 0x58, data, 1).status, EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(bmc.Log().size(), 1u);
}

TEST_F(KcsSend, SecondInitialisationOfAReadyContextSendsNothing) {
  Ready();
  KcsContext *context = Context();
  const uint64_t poolCalls = PoolCalls();
  const uint64_t accesses = board.AccessCount();
  EXPECT_EQ(KcsInitialize(Area()), EFI_SUCCESS);
  EXPECT_EQ(Context(), context);
  EXPECT_EQ(board.AccessCount(), accesses);
  EXPECT_EQ(PoolCalls(), poolCalls);
  EXPECT_EQ(firmware.CallCount("CreateEventEx"), 1u);
}

// With the driver's own transport in the instance, the capabilities request
// goes out through its dispatch to this back-end, and the failure count
// this back-end keeps is what GetBmcStatus reads.
TEST_F(KcsSend, InitialisationAndFailureCountThroughTheDriversTransport) {
  instance->Transport.SendCommand = SendCommand;
  instance->Transport.GetBmcStatus = GetBmcStatus;
  instance->Transport.SendCommandOnInterface = SendCommandOnInterface;
  ASSERT_EQ(KcsInitialize(Area()), EFI_SUCCESS);
  EXPECT_EQ(Context()->BufferSize, 4096u);
  ASSERT_EQ(bmc.Log().size(), 1u);
  EXPECT_EQ(bmc.Log()[0].request.command, 0x57);

  kcs.Configure(Faults(R"([{"kind":"unexpected-state","atByte":1,"state":"idle"}])"));
  uint32_t status = 0xFF;
  BmcComAddress address{};
  for (int failures = 1; failures <= 10; ++failures) {
    ASSERT_EQ(GetBmcStatus(&instance->Transport, &status, &address), EFI_SUCCESS);
    EXPECT_EQ(Context()->FailureCount, failures);
    EXPECT_EQ(status, failures < 10 ? 1u : 2u) << failures << " failed transfers";
  }
}

TEST_F(KcsSend, CapabilitiesRequestTravelsOnTheSelectedInterface) {
  instance->InterfaceType = 5;  // IPMB selected: the KCS back-end declines the request
  EXPECT_EQ(KcsInitialize(Area()), EFI_SUCCESS);
  EXPECT_EQ(Context()->State, 1);
  EXPECT_EQ(Context()->BufferSize, 255u);
  EXPECT_TRUE(KcsTraffic().empty());
}

// --- whether a KCS device is there -------------------------------------

// KcsShownPresent on a ready context. With KCS selected it is ready as
// initialised; with another carrier one status read decides, once.
struct PresenceCase {
  const char *name;
  uint32_t selected;
  bool device;            // a KCS device at the ports (else the bus floats)
  const char *kcsConfig;  // the device's configuration, "" for none
  bool shown;
  bool statusRead;  // the status register was read, once
};
void PrintTo(const PresenceCase &c, std::ostream *os) { *os << c.name; }

class KcsPresence : public KcsBench, public ::testing::WithParamInterface<PresenceCase> {};

TEST_P(KcsPresence, ShownByTheSelectionOrByALiveStatusRegister) {
  const PresenceCase &c = GetParam();
  instance->InterfaceType = c.selected;
  Ready();
  kcs.SetPresent(c.device);
  if (c.kcsConfig[0] != '\0') kcs.Configure(nlohmann::json::parse(c.kcsConfig));
  const double start = Seconds();
  EXPECT_EQ(KcsShownPresent(Area()), c.shown);
  // One port access at most: no wait, no write, nothing to the BMC.
  EXPECT_LE(Seconds() - start, 0.00001);
  EXPECT_TRUE(bmc.Log().empty());
  const std::vector<Access> traffic = KcsTraffic();
  if (c.statusRead) {
    ASSERT_EQ(traffic.size(), 1u);
    EXPECT_EQ(traffic[0].address, kStatus);
    EXPECT_FALSE(traffic[0].write);
    EXPECT_EQ(traffic[0].value == 0xFF, !c.shown);
  } else {
    EXPECT_TRUE(traffic.empty()) << "KCS selected: its registers are not looked at";
  }

  // Looked at once: the answer stays, and the bus is left alone.
  Clear();
  kcs.SetPresent(!c.device);
  EXPECT_EQ(KcsShownPresent(Area()), c.shown);
  EXPECT_TRUE(KcsTraffic().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, KcsPresence,
                         ::testing::Values(
                             // The KCS board: as initialised, without a look at the registers.
                             PresenceCase{"KcsSelected", 1, true, "", true, false},
                             PresenceCase{"KcsSelectedEvenWhileTheBusFloats", 1, false, "", true,
                                          false},
                             // Another carrier: the floating bus reads 0xFF.
                             PresenceCase{"IpmbWithoutKcsDevice", 5, false, "", false, true},
                             PresenceCase{"UsbWithoutKcsDevice", 6, false, "", false, true},
                             PresenceCase{"IpmbWithKcsDevice", 5, true, "", true, true},
                             PresenceCase{"UsbWithKcsDevice", 6, true, "", true, true},
                             // The interface is there, whatever its BMC makes of requests.
                             PresenceCase{"UsbWithKcsDeviceWhoseBmcNeverAnswers", 6, true,
                                          R"({"faults":[{"kind":"no-answer"}]})", true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(KcsSend, InitialisationAllocationFailures) {
  // The context itself: nothing is left behind.
  firmware.FailAllocationAt(1);
  EXPECT_EQ(KcsInitialize(Area()), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Context(), nullptr);
  EXPECT_TRUE(firmware.LiveBlocks().empty());
  EXPECT_TRUE(firmware.LiveEvents().empty());
  // The buffer: the context stays, not ready, and nothing is sent.
  firmware.FailAllocationAt(2);
  EXPECT_EQ(KcsInitialize(Area()), EFI_OUT_OF_RESOURCES);
  ASSERT_NE(Context(), nullptr);
  EXPECT_EQ(Context()->State, 0);
  EXPECT_EQ(Context()->Buffer, nullptr);
  EXPECT_TRUE(KcsTraffic().empty());
  // The next initialisation allocates what is missing and goes on.
  Context()->FailureCount = 3;
  EXPECT_EQ(KcsInitialize(Area()), EFI_SUCCESS);
  EXPECT_EQ(Context()->State, 1);
  EXPECT_EQ(Context()->FailureCount, 3) << "kept over a new initialisation";
  EXPECT_EQ(Context()->BufferSize, 4096u);
  EXPECT_EQ(firmware.CallCount("CreateEventEx"), 1u);
}

TEST_F(KcsSend, FailedEnlargementAtInitialisationKeepsTheFirstBuffer) {
  // Allocations: context, 255-byte buffer, then the 4096-byte one fails.
  firmware.FailAllocationAt(3);
  EXPECT_EQ(KcsInitialize(Area()), EFI_OUT_OF_RESOURCES);
  ASSERT_NE(Context(), nullptr);
  EXPECT_EQ(Context()->State, 1);
  ASSERT_NE(Context()->Buffer, nullptr);
  EXPECT_EQ(Context()->BufferSize, 255u);
  ASSERT_TRUE(Block(Context()->Buffer).has_value());
  EXPECT_EQ(Block(Context()->Buffer)->size, 255u);
  // The interface goes on with what it has: requests that fit are carried,
  // longer ones meet the rule of a small buffer.
  Clear();
  const SendResult r = Send(0x06, 0, 0x01, {}, 16);
  EXPECT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.size, 16u);
  ASSERT_EQ(bmc.Log().size(), 1u);
  EXPECT_EQ(Send(0x06, 0, 0x01, std::vector<uint8_t>(254, 0x11), 16).status, EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Context()->BufferSize, 255u);
}

// --- enlargement on demand -----------------------------------------------

TEST_F(KcsSend, LargeRequestReplacesTheBufferByOneOfTwoBytesMore) {
  Ready();
  ASSERT_EQ(Context()->BufferSize, 4096u);
  bmc.AddScriptRule(Rule::Answer(0x0A, 0x44, 0x00, {0x01, 0x00}));
  const std::vector<uint8_t> data(5000, 0xA7);
  const SendResult r = Send(0x0A, 0, 0x44, data, 3);
  EXPECT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(Context()->BufferSize, 5002u);
  ASSERT_TRUE(Block(Context()->Buffer).has_value());
  EXPECT_EQ(Block(Context()->Buffer)->size, 5002u);
  EXPECT_EQ(Block(Context()->Buffer)->type, EfiRuntimeServicesData);
  EXPECT_EQ(firmware.LiveBlocks().size(), 2u) << "the old buffer was not freed";
  ASSERT_EQ(bmc.Log().size(), 1u);
  EXPECT_EQ(bmc.Log()[0].request.data, data);
  // A larger response capacity enlarges again; the buffer never shrinks.
  EXPECT_EQ(Send(0x0A, 0, 0x44, {0x00}, 6000).status, EFI_SUCCESS);
  EXPECT_EQ(Context()->BufferSize, 6002u);
  EXPECT_EQ(Send(0x0A, 0, 0x44, {0x00}, 16).status, EFI_SUCCESS);
  EXPECT_EQ(Context()->BufferSize, 6002u);
}

// A caller asks for a capacity the pool cannot give: that request fails,
// and the buffer the interface had keeps serving everyone else, also after
// ExitBootServices, when no later enlargement could bring it back.
TEST_F(KcsSend, FailedEnlargementFailsOnlyTheOversizedRequest) {
  instance->Transport.SendCommand = SendCommand;
  instance->Transport.SendCommandOnInterface = SendCommandOnInterface;
  Ready();
  ASSERT_EQ(Context()->BufferSize, 4096u);
  uint8_t *buffer = Context()->Buffer;
  IpmiTransport *t = &instance->Transport;

  firmware.FailAllocationAt(1);
  std::vector<uint8_t> large(0x100000, 0xEE);
  uint32_t largeSize = static_cast<uint32_t>(large.size());
  uint8_t code = 0xA5;
  EXPECT_EQ(t->SendCommandOnInterface(t, 0x06, 0, 0x01, nullptr, 0, large.data(), &largeSize, &code,
                                      InterfaceTypeKcs),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(code, 0xA5);
  EXPECT_TRUE(KcsTraffic().empty());
  EXPECT_TRUE(bmc.Log().empty());
  EXPECT_EQ(Context()->Buffer, buffer);
  EXPECT_EQ(Context()->BufferSize, 4096u);
  ASSERT_TRUE(Block(buffer).has_value()) << "the old buffer was freed";
  EXPECT_EQ(Context()->Busy, 0);
  EXPECT_EQ(Context()->FailureCount, 0);

  // Ordinary requests go on, through both transport operations.
  uint8_t response[16];
  uint8_t size = sizeof(response);
  EXPECT_EQ(t->SendCommand(t, 0x06, 0, 0x01, nullptr, 0, response, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 16u);
  uint32_t size32 = sizeof(response);
  EXPECT_EQ(t->SendCommandOnInterface(t, 0x06, 0, 0x01, nullptr, 0, response, &size32, &code,
                                      InterfaceTypeKcs),
            EFI_SUCCESS);
  EXPECT_EQ(size32, 16u);
  EXPECT_EQ(bmc.Log().size(), 2u);

  // An enlargement the pool can give still succeeds and frees the old buffer.
  bmc.AddScriptRule(Rule::Answer(0x0A, 0x44, 0x00, {0x01, 0x00}));
  EXPECT_EQ(Send(0x0A, 0, 0x44, std::vector<uint8_t>(5000, 0x11), 16).status, EFI_SUCCESS);
  EXPECT_EQ(Context()->BufferSize, 5002u);
  EXPECT_FALSE(Block(buffer).has_value());

  // A failure again, then the operating system takes over: the interface
  // keeps its buffer for good.
  firmware.FailAllocationAt(1);
  EXPECT_EQ(Send(0x0A, 0, 0x44, std::vector<uint8_t>(6000, 0x11), 16).status, EFI_OUT_OF_RESOURCES);
  firmware.ExitBootServices();
  size = sizeof(response);
  EXPECT_EQ(t->SendCommand(t, 0x06, 0, 0x01, nullptr, 0, response, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(Context()->BufferSize, 5002u);
}

TEST_F(KcsSend, AfterExitBootServicesALargerBufferIsRefusedWithoutBootServices) {
  Ready();
  ASSERT_EQ(firmware.LiveEvents().size(), 1u);
  const sim::EventInfo event = firmware.LiveEvents().front();
  EXPECT_EQ(event.type, EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(event.notifyTpl, TPL_NOTIFY);
  ASSERT_TRUE(event.group.has_value());
  EXPECT_TRUE(GuidEqual(*event.group, kEventGroupExitBootServicesGuid));

  firmware.ExitBootServices();  // any boot-service call from here on throws
  const uint64_t poolCalls = PoolCalls();
  EXPECT_EQ(Send(0x06, 0, 0x01, std::vector<uint8_t>(5000, 0x11), 16).status, EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Send(0x06, 0, 0x01, {}, 5000).status, EFI_BAD_BUFFER_SIZE);
  EXPECT_TRUE(KcsTraffic().empty());
  EXPECT_EQ(Context()->BufferSize, 4096u);
  // What fits is still carried at runtime.
  EXPECT_EQ(Send(0x06, 0, 0x01, {}, 4096).status, EFI_SUCCESS);
  EXPECT_EQ(PoolCalls(), poolCalls);
}

TEST_F(KcsSend, WithoutTheExitBootServicesEventTheBufferIsNeverEnlargedOnDemand) {
  firmware.FailService("CreateEventEx", EFI_OUT_OF_RESOURCES, 1, true);
  Ready();
  EXPECT_EQ(Context()->BufferSize, 4096u);
  const uint64_t poolCalls = PoolCalls();
  EXPECT_EQ(Send(0x06, 0, 0x01, std::vector<uint8_t>(5000, 0x11), 16).status, EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(PoolCalls(), poolCalls);
}

// --- pointers and unload -------------------------------------------------

// What the core's virtual-address-change handler does for this unit.
void EFIAPI ConvertKcsPointers(EFI_EVENT, void *) { KcsConvertPointers(&gIpmiInstance->Area); }

void ArmPointerConversion() {
  EFI_EVENT event = nullptr;
  ASSERT_EQ(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ConvertKcsPointers, nullptr,
                               &kEventGroupVirtualAddressChangeGuid, &event),
            EFI_SUCCESS);
}

TEST_F(KcsSend, ConvertPointersConvertsTheBufferThenTheContext) {
  Ready();
  ArmPointerConversion();
  firmware.SetPointerConversion(sim::SimFirmware::PointerConversion::AddVirtualOffset);
  KcsContext *context = Context();
  uint8_t *buffer = context->Buffer;
  firmware.ExitBootServices();
  firmware.SetVirtualAddressMap();
  const std::vector<uint64_t> expected = {reinterpret_cast<uint64_t>(buffer),
                                          reinterpret_cast<uint64_t>(context)};
  EXPECT_EQ(firmware.ConvertedPointers(), expected);
  EXPECT_EQ(firmware.ConvertPointerRefusals(), 0u);
  EXPECT_EQ(reinterpret_cast<uint64_t>(instance->Area.Kcs),
            reinterpret_cast<uint64_t>(context) + sim::SimFirmware::kVirtualOffset);
  EXPECT_EQ(reinterpret_cast<uint64_t>(context->Buffer),
            reinterpret_cast<uint64_t>(buffer) + sim::SimFirmware::kVirtualOffset);
  // Back to host addresses for the rest of the bench.
  context->Buffer = buffer;
  instance->Area.Kcs = context;
}

// With conversion that keeps host addresses usable, a runtime caller after
// the address change is served without any firmware service.
TEST_F(KcsSend, RuntimeRequestAfterTheAddressChangeNeedsNoFirmware) {
  Ready();
  ArmPointerConversion();
  firmware.ExitBootServices();
  firmware.SetVirtualAddressMap();
  const size_t calls = firmware.Calls().size();
  const SendResult r = Send(0x06, 0, 0x01, {}, 16);
  EXPECT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.size, 16u);
  EXPECT_EQ(firmware.Calls().size(), calls);
}

TEST_F(KcsSend, ConvertPointersWithoutContextConvertsNothing) {
  KcsConvertPointers(Area());
  EXPECT_TRUE(firmware.ConvertedPointers().empty());
}

TEST_F(KcsSend, ShutdownClosesTheEventAndFreesContextAndBuffer) {
  Ready();
  KcsShutdown(Area());
  EXPECT_TRUE(firmware.LiveEvents().empty());
  EXPECT_TRUE(firmware.LiveBlocks().empty());
  EXPECT_EQ(Context(), nullptr);
  KcsShutdown(Area());  // a second call is harmless
}

// A response capacity that the buffer holds but not with the two header
// bytes: the read stops at the buffer's end.
TEST_F(KcsSend, ReadCapacityIsCutToTheTransferBuffer) {
  Ready();
  ASSERT_EQ(Context()->BufferSize, 4096u);
  bmc.AddScriptRule(Rule::Answer(0x06, 0x31, 0x00, std::vector<uint8_t>(4093, 0x3C)).Times(1));
  const SendResult fits = Send(0x06, 0, 0x31, {}, 4096);
  EXPECT_EQ(fits.status, EFI_SUCCESS);
  EXPECT_EQ(fits.size, 4094u);
  bmc.AddScriptRule(Rule::Answer(0x06, 0x31, 0x00, std::vector<uint8_t>(4094, 0x3C)).Times(1));
  EXPECT_EQ(Send(0x06, 0, 0x31, {}, 4096).status, EFI_DEVICE_ERROR);
  EXPECT_EQ(Context()->BufferSize, 4096u);
}

// A capacity whose buffer would not fit 32 bits is refused before anything
// happens; one just below is asked of the pool.
TEST_F(KcsSend, ResponseCapacitiesNearFourGigabytes) {
  Ready();
  uint8_t *buffer = Context()->Buffer;
  const uint64_t poolCalls = PoolCalls();
  uint8_t response[16];
  for (uint32_t capacity : {0xFFFFFFFFu, 0xFFFFFFFEu}) {
    uint32_t size = capacity;
    EXPECT_EQ(KcsSendCommand(Area(), 6, 0, 1, nullptr, 0, response, &size, nullptr, 1, 0),
              EFI_BAD_BUFFER_SIZE)
        << std::hex << capacity;
    EXPECT_EQ(size, capacity);
  }
  EXPECT_EQ(PoolCalls(), poolCalls);
  firmware.FailAllocationAt(1);
  uint32_t size = 0xFFFFFFFDu;
  EXPECT_EQ(KcsSendCommand(Area(), 6, 0, 1, nullptr, 0, response, &size, nullptr, 1, 0),
            EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(KcsTraffic().empty());
  EXPECT_EQ(Context()->Buffer, buffer);
  EXPECT_EQ(Context()->BufferSize, 4096u);
}

TEST_F(KcsSend, NullAreaIsRefusedAtInitialisation) {
  EXPECT_EQ(KcsInitialize(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(firmware.LiveBlocks().empty());
}

// Without an area or the runtime services there is nothing to convert.
TEST_F(KcsSend, ConvertPointersWithoutAreaOrRuntimeServicesConvertsNothing) {
  Ready();
  KcsConvertPointers(nullptr);
  gRT = nullptr;
  KcsConvertPointers(Area());
  gRT = firmware.RuntimeServices();
  EXPECT_TRUE(firmware.ConvertedPointers().empty());
}

}  // namespace
}  // namespace kcstest

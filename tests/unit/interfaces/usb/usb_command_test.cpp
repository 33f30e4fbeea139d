// SPDX-License-Identifier: BSD-2-Clause-Patent
// The IPMI command exchange over the BMC's virtual USB device: the command
// header, busy polling, the BMC's status values, response sizes, the final
// header, and the guards only this send back-end has. The rules every
// back-end keeps (interface type, null arguments, busy, completion codes)
// are in tests/unit/interfaces/backends.
#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

#include "board_profile.h"
#include "core/transport.h"
#include "include/ipmi_types.h"
#include "interfaces/usb_command.h"
#include "usb_fixture.h"

namespace usbtest {
namespace {

// The 36-byte header the host writes for a payload of n bytes.
Bytes HostHeader(uint8_t n) {
  Bytes header = {'$', 'Q', '7', '-', 'C', 'O', 'N', 'F', 'I', 'G', '-', 'H', 'O', 'S', 'T', '$'};
  Bytes rest = {0x00, 0x00, 0x00, 0x00, n,    0x00, 0x00, 0x00, 0x00, 0x00,
                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  header.insert(header.end(), rest.begin(), rest.end());
  return header;
}

TEST_F(UsbTest, GetDeviceIdWritesHeaderAndPayloadAndReadsTheResponse) {
  Ready();
  Bytes response;
  uint8_t completionCode = 0xEE;
  ASSERT_EQ(GetDeviceId(&response, &completionCode), EFI_SUCCESS);
  ASSERT_EQ(function().HostHeaders().size(), 1u);
  EXPECT_EQ(function().HostHeaders()[0], HostHeader(2));
  ASSERT_EQ(function().RequestPayloads().size(), 1u);
  EXPECT_EQ(function().RequestPayloads()[0], (Bytes{0x18, 0x01}));
  Bytes expected = {0x00};
  expected.insert(expected.end(), bmc.app.deviceId.begin(), bmc.app.deviceId.end());
  EXPECT_EQ(response, expected);
  EXPECT_EQ(completionCode, 0x00);
  // Header write, payload write, one poll, payload read, final header.
  std::vector<uint32_t> blocks;
  std::vector<uint8_t> opcodes;
  for (const sim::UsbCbwRecord &cbw : function().Cbws()) {
    blocks.push_back(cbw.block);
    opcodes.push_back(cbw.opcode);
  }
  EXPECT_EQ(blocks, (std::vector<uint32_t>{1, 2, 1, 2, 1}));
  EXPECT_EQ(opcodes, (std::vector<uint8_t>{0xE2, 0xE2, 0xE3, 0xE3, 0xE3}));
  EXPECT_EQ(function().HeaderReads(), 2u);
  ASSERT_EQ(bmc.Log().size(), 1u);
  EXPECT_EQ(bmc.Log()[0].carrier, "usb");
  EXPECT_EQ(area()->Usb->Busy, 0);
}

TEST_F(UsbTest, LunBitsAboveTheLowTwoAreDropped) {
  Ready();
  uint8_t response[16];
  uint32_t size = sizeof(response);
  Send(0x2C, 0x06, 0x01, {}, response, &size);
  ASSERT_EQ(function().RequestPayloads().size(), 1u);
  EXPECT_EQ(function().RequestPayloads()[0], (Bytes{0xB2, 0x01}));
  ASSERT_EQ(bmc.Log().size(), 1u);
  EXPECT_EQ(bmc.Log()[0].request.netFn, 0x2C);
  EXPECT_EQ(bmc.Log()[0].request.lun, 0x02);
}

TEST_F(UsbTest, RequestAndResponseAbove255BytesComeBackByteExact) {
  Ready();
  Bytes request(1000);
  for (size_t i = 0; i < request.size(); ++i) request[i] = static_cast<uint8_t>(i ^ 0x3C);
  Bytes answer(599);
  for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(0xF0 - i * 3);
  bmc.AddScriptRule(Rule::Answer(0x2E, 0x33, 0x00, answer));
  std::vector<uint8_t> response(700, 0xEE);
  uint32_t size = static_cast<uint32_t>(response.size());
  uint8_t completionCode = 0xEE;
  ASSERT_EQ(Send(0x2E, 3, 0x33, request, response.data(), &size, &completionCode), EFI_SUCCESS);
  ASSERT_EQ(bmc.Log().size(), 1u);
  EXPECT_EQ(bmc.Log()[0].request.lun, 3);
  EXPECT_EQ(bmc.Log()[0].request.data, request);
  ASSERT_EQ(size, 600u);
  EXPECT_EQ(completionCode, 0x00);
  EXPECT_EQ(response[0], 0x00);
  EXPECT_TRUE(std::equal(answer.begin(), answer.end(), response.begin() + 1));
  EXPECT_EQ(response[600], 0xEE);
}

struct BusyCase {
  const char *name;
  nlohmann::json function;
  EFI_STATUS status;
  uint64_t headerReads;
  uint64_t minimumMs;  // virtual time the polls took at least
};

void PrintTo(const BusyCase &c, std::ostream *os) { *os << c.name; }

class UsbBusyTest : public UsbTest, public testing::WithParamInterface<BusyCase> {};

TEST_P(UsbBusyTest, HeaderIsPolledWhileTheBmcIsBusy) {
  Ready();
  const BusyCase &c = GetParam();
  function().Configure(c.function);
  const uint64_t start = board.Clock().NowNs();
  EXPECT_EQ(GetDeviceId(), c.status);
  const uint64_t elapsedMs = (board.Clock().NowNs() - start) / 1000000;
  EXPECT_EQ(function().HeaderReads(), c.headerReads);
  // One millisecond pause after every busy answer but the last poll's.
  EXPECT_GE(elapsedMs, c.minimumMs);
}

TEST_F(UsbTest, EachBusyAnswerCostsAMillisecond) {
  Ready();
  function().Configure({{"busyPolls", 3}});
  const uint64_t start = board.Clock().NowNs();
  EXPECT_EQ(GetDeviceId(), EFI_SUCCESS);
  const uint64_t elapsedUs = (board.Clock().NowNs() - start) / 1000;
  EXPECT_GE(elapsedUs, 3000u);
  EXPECT_LE(elapsedUs, 3100u);
}

INSTANTIATE_TEST_SUITE_P(
    Polls, UsbBusyTest,
    testing::Values(
        // Polls, plus the final header after the response.
        BusyCase{"NotBusy", {{"busyPolls", 0}}, EFI_SUCCESS, 2, 0},
        BusyCase{"ThreeBusyAnswers", {{"busyPolls", 3}}, EFI_SUCCESS, 5, 3},
        // The 2000th poll is the last one: a result there still counts.
        BusyCase{"ResultOnTheLastPoll", {{"busyPolls", 1999}}, EFI_SUCCESS, 2001, 1999},
        BusyCase{"BusyOnEveryPoll", {{"busyPolls", "forever"}}, EFI_DEVICE_ERROR, 2000, 1999}),
    [](const testing::TestParamInfo<BusyCase> &info) { return std::string(info.param.name); });

TEST_F(UsbTest, StillBusyAfter2000PollsReadsNoResponse) {
  Ready();
  function().Configure({{"busyPolls", "forever"}});
  EXPECT_EQ(GetDeviceId(), EFI_DEVICE_ERROR);
  // Header write, payload write, 2000 polls; no payload read.
  EXPECT_EQ(function().Cbws().size(), 2002u);
  EXPECT_TRUE(function().PayloadReads().empty());
  EXPECT_EQ(area()->Usb->Busy, 0);
}

struct StatusCase {
  uint16_t status;
  EFI_STATUS result;
};

void PrintTo(const StatusCase &c, std::ostream *os) { *os << "status " << c.status; }

class UsbStatusTest : public UsbTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(UsbStatusTest, BmcStatusBecomesTheResult) {
  Ready();
  const StatusCase &c = GetParam();
  function().Configure({{"status", c.status}});
  uint8_t response[16];
  std::memset(response, 0xEE, sizeof(response));
  uint32_t size = sizeof(response);
  EXPECT_EQ(Send(0x06, 0, 0x01, {}, response, &size), c.result);
  EXPECT_EQ(size, sizeof(response));
  EXPECT_EQ(response[0], 0xEE);
  // Nothing is read after a failed poll.
  EXPECT_EQ(function().Cbws().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Values, UsbStatusTest,
                         testing::Values(StatusCase{1, EFI_INVALID_PARAMETER},
                                         StatusCase{2, EFI_INVALID_PARAMETER},
                                         StatusCase{3, EFI_UNSUPPORTED},
                                         StatusCase{4, EFI_DEVICE_ERROR},
                                         StatusCase{0x7FFF, EFI_DEVICE_ERROR}));

TEST_F(UsbTest, ResponseLongerThanTheCapacityIsNotRead) {
  Ready();
  bmc.AddScriptRule(Rule::Answer(0x2E, 0x33, 0x00, Bytes(299, 0x77)));
  std::vector<uint8_t> response(300, 0xEE);
  uint32_t size = 255;
  EXPECT_EQ(Send(0x2E, 0, 0x33, {}, response.data(), &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 300u);
  EXPECT_EQ(response[0], 0xEE);
  EXPECT_EQ(function().Cbws().size(), 3u);
  EXPECT_TRUE(function().PayloadReads().empty());

  size = 300;
  EXPECT_EQ(Send(0x2E, 0, 0x33, {}, response.data(), &size), EFI_SUCCESS);
  EXPECT_EQ(size, 300u);
  EXPECT_EQ(response[299], 0x77);
}

struct FinalHeaderCase {
  const char *name;
  nlohmann::json function;
  uint32_t capacity;
  EFI_STATUS status;
  uint32_t size;  // response size afterwards
};

void PrintTo(const FinalHeaderCase &c, std::ostream *os) { *os << c.name; }

class UsbFinalHeaderTest : public UsbTest, public testing::WithParamInterface<FinalHeaderCase> {};

TEST_P(UsbFinalHeaderTest, FinalHeaderDecides) {
  Ready();
  const FinalHeaderCase &c = GetParam();
  function().Configure(c.function);
  std::vector<uint8_t> response(64, 0xEE);
  uint32_t size = c.capacity;
  EXPECT_EQ(Send(0x06, 0, 0x01, {}, response.data(), &size), c.status);
  EXPECT_EQ(size, c.size);
  if (c.status == EFI_SUCCESS) {
    // Every byte reported is one the device sent: completion code, then
    // Get Device ID data.
    Bytes sent = {0x00};
    sent.insert(sent.end(), bmc.app.deviceId.begin(), bmc.app.deviceId.end());
    ASSERT_LE(size, sent.size());
    EXPECT_EQ(Bytes(response.begin(), response.begin() + size),
              Bytes(sent.begin(), sent.begin() + size));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, UsbFinalHeaderTest,
    testing::Values(
        FinalHeaderCase{"Consistent", nlohmann::json::object(), 32, EFI_SUCCESS, 16},
        FinalHeaderCase{"StatusNotZero", {{"finalStatus", 1}}, 32, EFI_DEVICE_ERROR, 32},
        FinalHeaderCase{"StatusTwo", {{"finalStatus", 2}}, 32, EFI_DEVICE_ERROR, 32},
        // Busy is no answer in the final header.
        FinalHeaderCase{"StatusBusy", {{"finalStatus", 0x8000}}, 32, EFI_DEVICE_ERROR, 32},
        FinalHeaderCase{"LengthZero", {{"finalResponseLength", 0}}, 32, EFI_DEVICE_ERROR, 32},
        // A final length beyond the caller's buffer is never reported.
        FinalHeaderCase{
            "LengthBeyondTheCapacity", {{"finalResponseLength", 40}}, 32, EFI_DEVICE_ERROR, 32},
        // Nor one beyond the bytes that were read into it.
        FinalHeaderCase{
            "LengthBeyondWhatWasRead", {{"finalResponseLength", 20}}, 32, EFI_DEVICE_ERROR, 32},
        // Both headers announce 17 bytes and the device sends its 16: the
        // read ends one byte short, and the final header claims the byte
        // that never came.
        FinalHeaderCase{"LengthBeyondWhatArrived",
                        {{"responseLength", 17}, {"finalResponseLength", 17}},
                        32,
                        EFI_DEVICE_ERROR,
                        32},
        FinalHeaderCase{"OneByteShortAndSaidSo",
                        {{"responseLength", 17}, {"finalResponseLength", 16}},
                        32,
                        EFI_SUCCESS,
                        16},
        // Nothing announced, nothing read, one byte claimed: no completion
        // code is taken from the caller's buffer.
        FinalHeaderCase{"NothingReadOneClaimed",
                        {{"responseLength", 0}, {"finalResponseLength", 1}},
                        32,
                        EFI_DEVICE_ERROR,
                        32},
        FinalHeaderCase{"ShorterLength", {{"finalResponseLength", 10}}, 32, EFI_SUCCESS, 10},
        // One byte announced: only the completion code is read, so a final
        // header that claims two is not believed.
        FinalHeaderCase{"OneReadTwoClaimed",
                        {{"responseLength", 1}, {"finalResponseLength", 2}},
                        32,
                        EFI_DEVICE_ERROR,
                        32}),
    [](const testing::TestParamInfo<FinalHeaderCase> &info) {
      return std::string(info.param.name);
    });

// Between the host and the BMC's device: the final header comes as a short
// packet of its first `keep` bytes (the device's status wrapper after it
// is whole).
class ShortFinalHeader : public sim::UsbFunction {
 public:
  explicit ShortFinalHeader(sim::UsbFunction &inner) : inner_(inner) {}
  EFI_STATUS Control(const EFI_USB_DEVICE_REQUEST &request, uint32_t *usbStatus) override {
    return inner_.Control(request, usbStatus);
  }
  EFI_STATUS Bulk(uint8_t endpoint, uint8_t *data, UINTN *length, uint32_t *usbStatus) override {
    if (!armed || (endpoint & 0x80) == 0 || *length != sizeof(ConfigHostHeader)) {
      return inner_.Bulk(endpoint, data, length, usbStatus);
    }
    armed = false;
    uint8_t header[sizeof(ConfigHostHeader)];
    UINTN moved = sizeof(header);
    const EFI_STATUS status = inner_.Bulk(endpoint, header, &moved, usbStatus);
    *length = std::min<UINTN>(moved, keep);
    std::memcpy(data, header, *length);
    return status;
  }
  bool armed = false;
  UINTN keep = 0;

 private:
  sim::UsbFunction &inner_;
};

// Fills the stack below the caller with 0xFF, so that a local the next call
// fails to initialise reads as 0xFF rather than as whatever lay there.
__attribute__((noinline)) void PaintStackBelow() {
  uint8_t area[16384];
  std::memset(area, 0xFF, sizeof(area));
  asm volatile("" : : "r"(area) : "memory");  // the fill is not optimised away
}

// The final header starts out as the signature and zeros: the fields a
// short final header does not deliver read as 0 (status 0, response
// length 0), and a response length whose high bytes are missing keeps its
// low ones.
TEST_F(UsbTest, FinalHeaderFieldsNotDeliveredReadAsZero) {
  struct Case {
    const char *name;
    UINTN keep;
    uint32_t length;  // the response length afterwards
  };
  const Case cases[] = {
      {"no byte of the header", 0, 0},
      {"up to the status", 20, 0},
      {"the low half of the response length", 26, 16},
      {"all but the reserved tail", 28, 16},
  };
  Ready();
  ShortFinalHeader shortHeader(function());
  device().SetFunction(&shortHeader);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    area()->Usb->TransferBuffer[0] = 0x18;  // Get Device ID
    area()->Usb->TransferBuffer[1] = 0x01;
    uint32_t length = 2;
    ASSERT_EQ(UsbWriteRequest(area(), nullptr, &length), EFI_SUCCESS);
    ASSERT_EQ(length, 16u);
    shortHeader.armed = true;
    shortHeader.keep = c.keep;
    uint8_t response[32] = {};
    uint8_t completionCode = 0xEE;
    uint32_t stored = 0;
    PaintStackBelow();
    const EFI_STATUS status = UsbReadResponse(area(), response, &length, &completionCode, &stored);
    EXPECT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(length, c.length);
    EXPECT_FALSE(shortHeader.armed) << "the final header was not read";
    EXPECT_EQ(stored, 16u);
    EXPECT_EQ(completionCode, 0x00);
  }
  device().SetFunction(&function());
}

struct GuardCase {
  const char *name;
  uint32_t type;
  int setup;  // what to break, see below
  EFI_STATUS status;
};

enum GuardSetup {
  kNoUsbIo,
  kZeroSize,
  kPayloadLengthOverflow,
  kAfterExitBootServices,
};

void PrintTo(const GuardCase &c, std::ostream *os) { *os << c.name; }

class UsbGuardTest : public UsbTest, public testing::WithParamInterface<GuardCase> {};

TEST_P(UsbGuardTest, RefusedRequestsMoveNothing) {
  Ready();
  const GuardCase &c = GetParam();
  UsbContext *context = area()->Usb;
  uint8_t request[4] = {1, 2, 3, 4};
  uint8_t response[16];
  uint32_t size = sizeof(response);
  uint32_t requestSize = sizeof(request);
  switch (c.setup) {
    case kNoUsbIo:
      context->UsbIo = nullptr;
      break;
    case kZeroSize:
      size = 0;
      break;
    case kPayloadLengthOverflow:
      requestSize = 0xFFFFFFFE;
      break;
    case kAfterExitBootServices:
      ExitBootServices();
      break;
    default:
      break;
  }
  EXPECT_EQ(UsbSendCommand(area(), 0x06, 0, 0x01, request, requestSize, response, &size, nullptr,
                           c.type, 0),
            c.status);
  EXPECT_TRUE(device().Log().empty());
  EXPECT_EQ(context->Tag, 0u);
  EXPECT_EQ(context->Busy, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Guards, UsbGuardTest,
    testing::Values(GuardCase{"NoUsbIo", 6, kNoUsbIo, EFI_UNSUPPORTED},
                    GuardCase{"ZeroSize", 6, kZeroSize, EFI_INVALID_PARAMETER},
                    GuardCase{"PayloadLengthOverflow", 6, kPayloadLengthOverflow,
                              EFI_BAD_BUFFER_SIZE},
                    // USB I/O is a boot-time protocol: the operating system owns the
                    // controller from then on.
                    GuardCase{"AfterExitBootServices", 6, kAfterExitBootServices, EFI_NOT_READY}),
    [](const testing::TestParamInfo<GuardCase> &info) { return std::string(info.param.name); });

TEST_F(UsbTest, FailedTransactionEndsTheRequestAndClearsBusy) {
  Ready();
  // The status wrapper of the payload write reports a failed command.
  function().Configure({{"cswStatus", {{"value", 1}, {"times", 1}, {"skip", 1}}}});
  EXPECT_EQ(GetDeviceId(), EFI_DEVICE_ERROR);
  EXPECT_EQ(function().Cbws().size(), 2u);
  EXPECT_EQ(area()->Usb->Busy, 0);
  EXPECT_EQ(GetDeviceId(), EFI_SUCCESS);
}

}  // namespace
}  // namespace usbtest

namespace usbtest {
namespace {

// Through the transport's SendCommandOnInterface, as other drivers call it:
// sizes above 255 pass to this back-end.
TEST_F(UsbTest, TransportCarriesType6RequestsByteExact) {
  Ready();
  instance.InterfaceType = InterfaceTypeKcs;
  instance.Transport.SendCommandOnInterface = &SendCommandOnInterface;
  Bytes request(3000);
  for (size_t i = 0; i < request.size(); ++i) request[i] = static_cast<uint8_t>(i * 11 + 3);
  Bytes answer(1499);
  for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(0x5A ^ (i >> 2));
  bmc.AddScriptRule(Rule::Answer(0x2E, 0x33, 0x00, answer));
  std::vector<uint8_t> response(2048, 0xEE);
  uint32_t size = static_cast<uint32_t>(response.size());
  uint8_t completionCode = 0xEE;
  ASSERT_EQ(instance.Transport.SendCommandOnInterface(&instance.Transport, 0x2E, 0, 0x33,
                                                      request.data(), 3000, response.data(), &size,
                                                      &completionCode, InterfaceTypeUsb),
            EFI_SUCCESS);
  ASSERT_EQ(bmc.Log().size(), 1u);
  EXPECT_EQ(bmc.Log()[0].carrier, "usb");
  EXPECT_EQ(bmc.Log()[0].request.data, request);
  ASSERT_EQ(size, 1500u);
  EXPECT_EQ(completionCode, 0x00);
  EXPECT_EQ(response[0], 0x00);
  EXPECT_TRUE(std::equal(answer.begin(), answer.end(), response.begin() + 1));
}

}  // namespace
}  // namespace usbtest

namespace usbtest {
namespace {

// The longest request whose payload length fits 32 bits is carried (here
// the command wrapper of its header fails, before any data byte is read);
// one byte more is refused.
TEST_F(UsbTest, LongestRequestFittingThirtyTwoBitsIsCarried) {
  Ready();
  uint8_t request[4] = {1, 2, 3, 4};
  uint8_t response[16];
  struct Case {
    uint32_t requestSize;
    EFI_STATUS status;
    size_t recoveries;
  } cases[] = {{0xFFFFFFFDu, EFI_DEVICE_ERROR, 3}, {0xFFFFFFFEu, EFI_BAD_BUFFER_SIZE, 0}};
  for (const Case &c : cases) {
    function().ClearLogs();
    function().Configure({{"cbwFail", 1}});
    uint32_t size = sizeof(response);
    EXPECT_EQ(UsbSendCommand(area(), 0x06, 0, 0x01, request, c.requestSize, response, &size,
                             nullptr, 6, 0),
              c.status)
        << std::hex << c.requestSize;
    EXPECT_EQ(function().Recoveries().size(), c.recoveries);
    EXPECT_TRUE(function().RequestPayloads().empty());
    function().Configure({{"cbwFail", 0}});
  }
}

// Packets of 40 bytes for 82: 40 and 80 are still short of 81, so a third
// packet brings the last 2 bytes and the whole response comes back.
TEST_F(UsbTest, ShortPacketsStillBringTheWholeResponse) {
  Ready();
  Bytes data(81);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x40 + i);
  bmc.AddScriptRule(Rule::Answer(0x2E, 0x33, 0x00, data));
  function().Configure({{"maxBulkIn", 40}});
  uint8_t response[100];
  uint32_t size = sizeof(response);
  ASSERT_EQ(Send(0x2E, 0, 0x33, {}, response, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 82u);
  EXPECT_EQ(response[81], data[80]);
  EXPECT_EQ(function().PayloadReads().size(), 3u);
}

// The pause after a busy answer is 1000 us to the tick: with the PM timer
// advancing one tick per reading, each wait runs from its start reading to
// the first reading past 3579 ticks, 3580 ticks later.
TEST_F(UsbTest, EachBusyPauseWaitsExactlyAMillisecondOfTicks) {
  Ready();
  function().Configure({{"busyPolls", 3}});
  pmTimer.SetStepPerRead(1);
  // A wait reads its start and then tests the timer with no pause between;
  // every further test follows a pause.
  std::vector<uint32_t> waits;
  uint32_t start = 0;
  bool pendingStart = false;
  uint64_t pauses = board.PauseCount();
  board.onAccess = [&](const sim::BusAccess &a) {
    if (a.space != sim::BusSpace::Io || a.address != kBoard.PmTimerPort || a.write) return;
    const uint32_t value = a.value & 0xFFFFFF;
    const bool paused = board.PauseCount() != pauses;
    pauses = board.PauseCount();
    if (paused) {
      if (!waits.empty()) waits.back() = (value - start) & 0xFFFFFF;
    } else if (pendingStart) {
      waits.push_back((value - start) & 0xFFFFFF);
      pendingStart = false;
    } else {
      start = value;
      pendingStart = true;
    }
  };
  EXPECT_EQ(GetDeviceId(), EFI_SUCCESS);
  board.onAccess = nullptr;
  EXPECT_EQ(waits, (std::vector<uint32_t>{3580, 3580, 3580}));
}

}  // namespace
}  // namespace usbtest

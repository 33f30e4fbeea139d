// SPDX-License-Identifier: BSD-2-Clause-Patent
// The IPMB back-end on the simulated I2C bus: frames on the wire, checksum
// and length checks of the response, sizes, and what counts as an I2C
// failure. The rules every back-end keeps (interface type, null arguments,
// busy, the failure limit, completion codes) are in tests/unit/interfaces/backends.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/transport.h"
#include "include/ipmi_types.h"
#include "tests/unit/interfaces/ipmb/ipmb_fixture.h"
#include "uefi/protocols/i2c_master.h"

namespace ipmbtest {
namespace {

TEST_F(IpmbTest, InitialisationWaitsForAnI2cMasterAndThenTakesIt) {
  EXPECT_EQ(IpmbInitialize(area()), EFI_NOT_FOUND);
  EXPECT_EQ(area()->Ipmb.State, 2);
  const EFI_GUID expected = {
      0xCD72881F, 0x45B5, 0x4FEB, {0x98, 0xC8, 0x31, 0x3D, 0xA8, 0x11, 0x74, 0x62}};
  EXPECT_TRUE(GuidEqual(area()->Ipmb.ProtocolGuid, expected));
  uint32_t size = 16;
  uint8_t response[16];
  EXPECT_EQ(Send(0x06, 0, 0x01, {}, response, &size), EFI_NOT_READY);

  master.Install(fw);
  EXPECT_EQ(IpmbInitialize(area()), EFI_SUCCESS);
  EXPECT_EQ(area()->Ipmb.State, 1);
  EXPECT_EQ(area()->Ipmb.I2cMaster, master.Protocol());
  // A ready back-end is left alone by a later initialisation.
  area()->Ipmb.FailureCount = 3;
  EXPECT_EQ(IpmbInitialize(area()), EFI_SUCCESS);
  EXPECT_EQ(area()->Ipmb.FailureCount, 3);
}

TEST_F(IpmbTest, GetDeviceIdIsOneWriteAndOneReadOfFramesAtAddress0x20) {
  Ready();
  Bytes response;
  uint8_t completionCode = 0xEE;
  ASSERT_EQ(GetDeviceId(&response, &completionCode), EFI_SUCCESS);

  ASSERT_EQ(master.Log().size(), 2u);
  EXPECT_EQ(master.StartRequestCalls(), 2u);
  EXPECT_EQ(Op(0).slaveAddress, 0x20u);
  EXPECT_FALSE(Op(0).read);
  EXPECT_EQ(Op(0).flags, 0u);
  EXPECT_EQ(Op(0).bytes, (Bytes{0x20, 0x18, 0xC8, 0x20, 0x00, 0x01, 0xDF}));
  EXPECT_EQ(Op(1).slaveAddress, 0x20u);
  EXPECT_TRUE(Op(1).read);
  EXPECT_EQ(Op(1).flags, 1u);

  // Completion code and the 15 data bytes, without the frame around them.
  Bytes expected = {0x00};
  expected.insert(expected.end(), bmc.app.deviceId.begin(), bmc.app.deviceId.end());
  EXPECT_EQ(response, expected);
  EXPECT_EQ(completionCode, 0x00);
  ASSERT_EQ(bmc.Log().size(), 1u);
  EXPECT_EQ(bmc.Log()[0].carrier, "ipmb");
}

struct FrameCase {
  const char *name;
  uint8_t netFn;
  uint8_t lun;
  uint8_t command;
  Bytes data;
  Bytes frame;
};

void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.name; }

class IpmbFrameTest : public IpmbTest, public testing::WithParamInterface<FrameCase> {};

TEST_P(IpmbFrameTest, RequestFrameBytes) {
  Ready();
  const FrameCase &c = GetParam();
  uint8_t response[64];
  uint32_t size = sizeof(response);
  Send(c.netFn, c.lun, c.command, c.data, response, &size);
  ASSERT_GE(master.Log().size(), 1u);
  EXPECT_EQ(Op(0).bytes, c.frame);
  EXPECT_EQ(Op(0).requestedLength, c.frame.size());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, IpmbFrameTest,
    testing::Values(
        FrameCase{"GetDeviceId", 0x06, 0, 0x01, {}, {0x20, 0x18, 0xC8, 0x20, 0x00, 0x01, 0xDF}},
        FrameCase{"LunAboveTwoBitsDropped",
                  0x06,
                  0x05,
                  0x04,
                  {},
                  {0x20, 0x19, 0xC7, 0x20, 0x00, 0x04, 0xDC}},
        FrameCase{"WithData",
                  0x0A,
                  0,
                  0x48,
                  {0x01, 0x02, 0x03, 0x04},
                  {0x20, 0x28, 0xB8, 0x20, 0x00, 0x48, 0x01, 0x02, 0x03, 0x04, 0x8E}},
        FrameCase{"ChassisNetFnZero",
                  0x00,
                  0x03,
                  0x09,
                  {0x05, 0x00, 0x00},
                  {0x20, 0x03, 0xDD, 0x20, 0x00, 0x09, 0x05, 0x00, 0x00, 0xD2}},
        FrameCase{"OneDataByte",
                  0x06,
                  0,
                  0x24,
                  {0x5A},
                  {0x20, 0x18, 0xC8, 0x20, 0x00, 0x24, 0x5A, 0x62}}),
    [](const testing::TestParamInfo<FrameCase> &info) { return std::string(info.param.name); });

TEST_F(IpmbTest, RequestOf248BytesFillsTheFrameAnd249AreRefused) {
  Ready();
  Bytes data(248);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  uint8_t response[255];
  uint32_t size = sizeof(response);
  Send(0x2E, 0, 0x10, data, response, &size);
  ASSERT_EQ(master.Log().size(), 2u);
  ASSERT_EQ(Op(0).bytes.size(), 255u);
  EXPECT_EQ(Op(0).bytes[6], 0x00);
  EXPECT_EQ(Op(0).bytes[253], 247);
  // 0x20 + 0x00 + 0x10 + (0 + 1 + ... + 247) = 0x77D4: checksum 0x2C.
  EXPECT_EQ(Op(0).bytes[254], 0x2C);
  ASSERT_EQ(bmc.Log().size(), 1u);
  EXPECT_EQ(bmc.Log()[0].request.data, data);

  master.ClearLog();
  data.push_back(248);
  size = sizeof(response);
  EXPECT_EQ(Send(0x2E, 0, 0x10, data, response, &size), EFI_BAD_BUFFER_SIZE);
  EXPECT_TRUE(master.Log().empty());
  EXPECT_EQ(area()->Ipmb.FailureCount, 0);
  EXPECT_EQ(area()->Ipmb.Busy, 0);
}

TEST_F(IpmbTest, RequestAndResponseComeBackByteExact) {
  Ready();
  Bytes request(120);
  for (size_t i = 0; i < request.size(); ++i) request[i] = static_cast<uint8_t>(0xA5 ^ (i * 7));
  Bytes answer(200);
  for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(0xFF - i);
  bmc.AddScriptRule(Rule::Answer(0x2E, 0x33, 0x00, answer));

  uint8_t response[255];
  uint32_t size = sizeof(response);
  uint8_t completionCode = 0xEE;
  ASSERT_EQ(Send(0x2E, 1, 0x33, request, response, &size, &completionCode), EFI_SUCCESS);
  ASSERT_EQ(bmc.Log().size(), 1u);
  EXPECT_EQ(bmc.Log()[0].request.netFn, 0x2E);
  EXPECT_EQ(bmc.Log()[0].request.lun, 1);
  EXPECT_EQ(bmc.Log()[0].request.data, request);
  ASSERT_EQ(size, 201u);
  EXPECT_EQ(response[0], 0x00);
  EXPECT_EQ(Bytes(response + 1, response + size), answer);
  // The master reported the whole response frame: header, code, data, checksum.
  EXPECT_EQ(Op(1).reportedLength, 208u);
}

struct ResponseFault {
  const char *name;
  nlohmann::json responder;
  nlohmann::json master;
  EFI_STATUS status;
  Bytes response;  // expected content when the status carries one
};

void PrintTo(const ResponseFault &c, std::ostream *os) { *os << c.name; }

class IpmbResponseFaultTest : public IpmbTest, public testing::WithParamInterface<ResponseFault> {};

TEST_P(IpmbResponseFaultTest, ResponseChecks) {
  Ready();
  const ResponseFault &c = GetParam();
  responder.Configure(c.responder);
  master.Configure(c.master);
  uint8_t response[32];
  std::memset(response, 0xEE, sizeof(response));
  uint32_t size = sizeof(response);
  uint8_t completionCode = 0xEE;
  EXPECT_EQ(Send(0x06, 0, 0x01, {}, response, &size, &completionCode), c.status);
  if (c.status == EFI_SUCCESS) {
    EXPECT_EQ(Bytes(response, response + size), c.response);
    EXPECT_EQ(completionCode, c.response[0]);
  } else {
    // Nothing reaches the caller from a frame that failed its checks.
    EXPECT_EQ(size, sizeof(response));
    EXPECT_EQ(response[0], 0xEE);
    EXPECT_EQ(completionCode, 0xEE);
  }
  // Frame faults are not I2C failures.
  EXPECT_EQ(area()->Ipmb.FailureCount, 0);
  EXPECT_EQ(area()->Ipmb.Busy, 0);

  // The next, clean exchange works.
  responder.Configure({{"headerChecksumError", 0},
                       {"dataChecksumError", 0},
                       {"shortFrame", {{"length", 0}, {"times", 0}}}});
  master.Configure({{"readLength", nullptr}});
  EXPECT_EQ(GetDeviceId(), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, IpmbResponseFaultTest,
    testing::Values(
        ResponseFault{"WrongHeaderChecksum",
                      {{"headerChecksumError", 1}},
                      nlohmann::json::object(),
                      EFI_INVALID_PARAMETER,
                      {}},
        ResponseFault{"WrongDataChecksum",
                      {{"dataChecksumError", 1}},
                      nlohmann::json::object(),
                      EFI_INVALID_PARAMETER,
                      {}},
        // Seven bytes with valid checksums: no room for a completion code.
        ResponseFault{"SevenByteFrame",
                      {{"shortFrame", {{"length", 7}, {"times", 1}}}},
                      nlohmann::json::object(),
                      EFI_DEVICE_ERROR,
                      {}},
        ResponseFault{"ExactlyEightBytes",
                      {{"shortFrame", {{"length", 8}, {"times", 1}}}},
                      nlohmann::json::object(),
                      EFI_SUCCESS,
                      {0x00}},
        ResponseFault{"CutWithoutFixingTheChecksum",
                      {{"shortFrame", {{"length", 12}, {"times", 1}, {"fixChecksums", false}}}},
                      nlohmann::json::object(),
                      EFI_INVALID_PARAMETER,
                      {}},
        ResponseFault{
            "EmptyRead", nlohmann::json::object(), {{"readLength", 0}}, EFI_INVALID_PARAMETER, {}},
        ResponseFault{"TwoByteRead",
                      nlohmann::json::object(),
                      {{"readLength", 2}},
                      EFI_INVALID_PARAMETER,
                      {}},
        // The platform reports less than the frame: the checksum is looked
        // for on a data byte.
        ResponseFault{"ShorterLengthReported",
                      nlohmann::json::object(),
                      {{"readLength", 22}},
                      EFI_INVALID_PARAMETER,
                      {}},
        // Only the low 8 bits of the reported length count: 264 reads as 8.
        ResponseFault{"LengthTakenModulo256",
                      {{"shortFrame", {{"length", 8}, {"times", 1}}}},
                      {{"readLength", 264}},
                      EFI_SUCCESS,
                      {0x00}}),
    [](const testing::TestParamInfo<ResponseFault> &info) { return std::string(info.param.name); });

TEST_F(IpmbTest, ResponseThatDoesNotFitReportsTheNeededSize) {
  Ready();
  // Size 0 with no buffer is a valid question for the size.
  uint32_t size = 0;
  EXPECT_EQ(Send(0x06, 0, 0x01, {}, nullptr, &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 16u);

  uint8_t response[8];
  std::memset(response, 0xEE, sizeof(response));
  size = 4;
  EXPECT_EQ(Send(0x06, 0, 0x01, {}, response, &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(response[0], 0xEE);

  // A failure code with size 0 is reported without touching the buffer.
  bmc.AddScriptRule(Rule::Answer(0x06, 0x01, 0xC3).Times(1));
  size = 0;
  EXPECT_EQ(Send(0x06, 0, 0x01, {}, nullptr, &size), EFI_DEVICE_ERROR);
  EXPECT_EQ(size, 0u);

  // Exactly the capacity fits.
  uint8_t exact[16];
  size = sizeof(exact);
  EXPECT_EQ(Send(0x06, 0, 0x01, {}, exact, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 16u);
}

// The I2C master is a boot-time protocol: after ExitBootServices a request
// is refused before it reaches the master.
TEST_F(IpmbTest, AfterExitBootServicesRequestsAreRefusedOffTheBus) {
  Ready();
  ExitBootServices();
  uint8_t response[16];
  uint32_t size = sizeof(response);
  uint8_t request[4] = {1, 2, 3, 4};
  EXPECT_EQ(IpmbSendCommand(area(), 0x06, 0, 0x01, request, 4, response, &size, nullptr, 5, 0),
            EFI_NOT_READY);
  EXPECT_EQ(master.StartRequestCalls(), 0u);
  EXPECT_EQ(area()->Ipmb.FailureCount, 0);
  EXPECT_EQ(area()->Ipmb.Busy, 0);
}

TEST_F(IpmbTest, I2cFailuresReturnTheMasterStatusAndCount) {
  Ready();
  master.Configure({{"failWrite", {{"status", "EFI_NO_RESPONSE"}, {"times", 1}}}});
  EXPECT_EQ(GetDeviceId(), EFI_NO_RESPONSE);
  EXPECT_EQ(area()->Ipmb.FailureCount, 1);
  EXPECT_EQ(master.Log().size(), 1u);  // no read after a failed write

  master.Configure({{"failRead", {{"status", "EFI_TIMEOUT"}, {"times", 1}}}});
  EXPECT_EQ(GetDeviceId(), EFI_TIMEOUT);
  EXPECT_EQ(area()->Ipmb.FailureCount, 2);

  // A BMC that takes the frame and never answers: the read is not acknowledged.
  responder.Configure({{"silent", 1}});
  EXPECT_EQ(GetDeviceId(), EFI_NO_RESPONSE);
  EXPECT_EQ(area()->Ipmb.FailureCount, 3);

  EXPECT_EQ(GetDeviceId(), EFI_SUCCESS);
  EXPECT_EQ(area()->Ipmb.FailureCount, 3);

  // A ready back-end without a master pointer counts as an I2C failure.
  area()->Ipmb.I2cMaster = nullptr;
  master.ClearLog();
  EXPECT_EQ(GetDeviceId(), EFI_NOT_FOUND);
  EXPECT_EQ(area()->Ipmb.FailureCount, 4);
  EXPECT_TRUE(master.Log().empty());
}

TEST_F(IpmbTest, ConfigureNamesUnknownKeys) {
  for (const auto &config : {nlohmann::json{{"failwrite", true}}, nlohmann::json{{"bogus", 1}}}) {
    try {
      master.Configure(config);
      ADD_FAILURE() << "accepted " << config.dump();
    } catch (const std::runtime_error &error) {
      EXPECT_NE(std::string(error.what()).find(config.begin().key()), std::string::npos);
    }
  }
  try {
    responder.Configure({{"dataChecksum", 1}});
    ADD_FAILURE() << "accepted dataChecksum";
  } catch (const std::runtime_error &error) {
    EXPECT_NE(std::string(error.what()).find("dataChecksum"), std::string::npos);
  }
}

}  // namespace
}  // namespace ipmbtest

namespace ipmbtest {
namespace {

// Through the transport's SendCommandOnInterface, as other drivers call it.
TEST_F(IpmbTest, TransportCarriesType5RequestsByteExact) {
  Ready();
  instance.InterfaceType = InterfaceTypeKcs;
  instance.Transport.SendCommandOnInterface = &SendCommandOnInterface;
  Bytes request(200);
  for (size_t i = 0; i < request.size(); ++i) request[i] = static_cast<uint8_t>(i * 5 + 1);
  Bytes answer(240);
  for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(0x99 ^ i);
  bmc.AddScriptRule(Rule::Answer(0x30, 0x44, 0x00, answer));

  uint8_t response[255];
  uint32_t size = sizeof(response);
  uint8_t completionCode = 0xEE;
  ASSERT_EQ(instance.Transport.SendCommandOnInterface(&instance.Transport, 0x30, 0, 0x44,
                                                      request.data(), 200, response, &size,
                                                      &completionCode, InterfaceTypeIpmb),
            EFI_SUCCESS);
  ASSERT_EQ(bmc.Log().size(), 1u);
  EXPECT_EQ(bmc.Log()[0].carrier, "ipmb");
  EXPECT_EQ(bmc.Log()[0].request.data, request);
  ASSERT_EQ(size, 241u);
  EXPECT_EQ(completionCode, 0x00);
  EXPECT_EQ(Bytes(response + 1, response + size), answer);
}

}  // namespace
}  // namespace ipmbtest

namespace ipmbtest {
namespace {

// A BMC that answers every read with the same frame, byte for byte.
class CannedFrame : public sim::I2cTarget {
 public:
  explicit CannedFrame(Bytes frame) : frame_(std::move(frame)) {}
  bool Write(const std::vector<uint8_t> &) override { return true; }
  std::optional<std::vector<uint8_t>> Read(uint32_t maxLength) override {
    Bytes frame = frame_;
    if (frame.size() > maxLength) frame.resize(maxLength);
    return frame;
  }

 private:
  Bytes frame_;
};

// Frames too short for a completion code: with both checksums right they are
// a device error, otherwise malformed. The checks read nothing past the
// frame's end (where the request frame's bytes, 0xC8 at byte 2 for Get
// Device ID, are still in the buffer).
TEST_F(IpmbTest, ShortFramesAreJudgedOnTheirOwnBytes) {
  struct Case {
    Bytes frame;
    EFI_STATUS status;
  } cases[] = {
      {{0x38, 0x00}, EFI_INVALID_PARAMETER},
      {{0x20, 0xE0, 0x00}, EFI_DEVICE_ERROR},
      {{0x20, 0xE0, 0x00, 0x00}, EFI_DEVICE_ERROR},
      {{0x20, 0xE0, 0x00, 0x80}, EFI_INVALID_PARAMETER},
      {{0x20, 0xE0, 0x00, 0x20, 0xE0}, EFI_DEVICE_ERROR},
      {{0x20, 0xE0, 0x00, 0x20, 0x00}, EFI_INVALID_PARAMETER},
  };
  Ready();
  for (const Case &c : cases) {
    CannedFrame bmcFrame(c.frame);
    master.Attach(0x20, &bmcFrame);
    uint8_t response[32];
    uint32_t size = sizeof(response);
    EXPECT_EQ(Send(0x06, 0, 0x01, {}, response, &size), c.status) << c.frame.size() << " bytes";
    EXPECT_EQ(size, sizeof(response));
  }
  master.Attach(0x20, &responder);
}

TEST_F(IpmbTest, InitialisationRefusesANullAreaAndLocatesOnlyOnce) {
  EXPECT_EQ(IpmbInitialize(nullptr), EFI_INVALID_PARAMETER);
  Ready();
  const uint64_t locates = fw.CallCount("LocateProtocol");
  EXPECT_EQ(IpmbInitialize(area()), EFI_SUCCESS);
  EXPECT_EQ(fw.CallCount("LocateProtocol"), locates);
}

// An I2C master protocol installed without an interface is not a master.
TEST_F(IpmbTest, MasterProtocolWithoutAnInterfaceIsNotTaken) {
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&handle, const_cast<EFI_GUID *>(&kI2cMasterProtocolGuid),
                                          EFI_NATIVE_INTERFACE, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(IpmbInitialize(area()), EFI_NOT_FOUND);
  EXPECT_EQ(area()->Ipmb.State, 2);
}

}  // namespace
}  // namespace ipmbtest

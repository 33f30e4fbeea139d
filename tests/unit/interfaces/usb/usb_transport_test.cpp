// SPDX-License-Identifier: BSD-2-Clause-Patent
// Discovery of the BMC's virtual USB device and the bulk-only transport:
// wrappers on the wire, tags, status-wrapper checks with their recovery, the
// chunked payload phases and the bound on a payload read.
#include <cstring>
#include <ostream>
#include <string>

#include "base/pool.h"
#include "board_profile.h"
#include "interfaces/usb_transport.h"
#include "usb_fixture.h"

namespace usbtest {
namespace {

bool IsCbw(const sim::UsbTransferRecord &r) {
  return r.requestedLength == 31 && r.bytes.size() == 31 && r.bytes[0] == 0x55 &&
         r.bytes[1] == 0x53 && r.bytes[2] == 0x42 && r.bytes[3] == 0x43;
}

// Lengths of the OUT data-phase transfers that follow the n-th (0-based)
// command wrapper.
std::vector<UINTN> DataOutAfterCbw(const std::vector<sim::UsbTransferRecord> &out, size_t n) {
  std::vector<UINTN> lengths;
  size_t seen = 0;
  bool inside = false;
  for (const sim::UsbTransferRecord &r : out) {
    if (IsCbw(r)) {
      inside = seen++ == n;
      continue;
    }
    if (inside) lengths.push_back(r.movedLength);
  }
  return lengths;
}

TEST_F(UsbTest, DiscoveryFindsTheBmcDeviceBehindAnotherDevice) {
  Ready();
  UsbContext *context = area()->Usb;
  const EFI_GUID usbIo = {
      0x2B2F68D6, 0x0CD2, 0x44CF, {0x8E, 0x8B, 0xBB, 0xA2, 0x0B, 0x1B, 0x5B, 0x75}};
  EXPECT_TRUE(GuidEqual(context->ProtocolGuid, usbIo));
  std::vector<EFI_HANDLE> handles = fw.HandlesWith(usbIo);
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(handles[1], device().Handle());
  EXPECT_EQ(context->DeviceHandle, device().Handle());
  EXPECT_EQ(context->UsbIo, device().Protocol());
  // The interrupt endpoint 0x83 listed first is passed over.
  EXPECT_EQ(context->BulkInEndpoint, 0x81);
  EXPECT_EQ(context->BulkOutEndpoint, 0x02);
  EXPECT_EQ(context->Tag, 0u);
  EXPECT_EQ(context->Timeout, 1234);
  EXPECT_EQ(context->Busy, 0);
  EXPECT_EQ(bus.OtherDevices()[0]->DeviceDescriptorReads(), 1u);

  // What stays allocated: the context and its 32768-byte buffer, both in
  // runtime memory; the handle list of the search is given back.
  std::vector<size_t> runtime;
  for (const sim::PoolBlock &block : fw.LiveBlocks()) {
    EXPECT_EQ(block.type, EfiRuntimeServicesData) << block.size << " bytes";
    runtime.push_back(block.size);
  }
  EXPECT_EQ(runtime, (std::vector<size_t>{sizeof(UsbContext), 32768}));

  // A ready back-end is not searched again.
  EXPECT_EQ(UsbInitialize(area()), EFI_SUCCESS);
  EXPECT_EQ(device().DeviceDescriptorReads(), 1u);
}

struct DiscoveryCase {
  const char *name;
  nlohmann::json usb;
  bool installDevices;
  EFI_STATUS status;
  uint8_t state;
};

void PrintTo(const DiscoveryCase &c, std::ostream *os) { *os << c.name; }

class UsbDiscoveryTest : public UsbTest, public testing::WithParamInterface<DiscoveryCase> {};

TEST_P(UsbDiscoveryTest, Outcome) {
  const DiscoveryCase &c = GetParam();
  pcd.Install(fw);
  bus.Configure(c.usb);
  if (c.installDevices) bus.Install(fw);
  EXPECT_EQ(UsbInitialize(area()), c.status);
  ASSERT_NE(area()->Usb, nullptr);
  EXPECT_EQ(area()->Usb->State, c.state);
  EXPECT_EQ(area()->Usb->Busy, 0);
  // No transfer of any kind during discovery.
  EXPECT_TRUE(device().Log().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Devices, UsbDiscoveryTest,
    testing::Values(
        DiscoveryCase{"NoUsbDevice", nlohmann::json::object(), false, EFI_NOT_FOUND, 2},
        DiscoveryCase{
            "BmcDeviceAlone", {{"otherDevices", nlohmann::json::array()}}, true, EFI_SUCCESS, 1},
        DiscoveryCase{"BmcDeviceThirdOfThree",
                      {{"otherDevices",
                        {{{"vendorId", 0x0A0A}, {"productId", 1}},
                         {{"vendorId", kBoard.BmcUsbVendorId}, {"productId", 0xFF21}}}},
                       {"bmcPosition", 2}},
                      true,
                      EFI_SUCCESS,
                      1},
        // The search ends at a device whose descriptor cannot be read, even
        // though the BMC's device comes next.
        DiscoveryCase{"DescriptorFailureEndsTheSearch",
                      {{"otherDevices",
                        {{{"vendorId", 0x0A0A},
                          {"productId", 1},
                          {"failDeviceDescriptor", "EFI_DEVICE_ERROR"}}}}},
                      true,
                      EFI_NOT_FOUND,
                      2},
        // A failing device behind the match is never reached.
        DiscoveryCase{"DescriptorFailureAfterTheMatch",
                      {{"otherDevices",
                        {{{"vendorId", 0x0A0A},
                          {"productId", 1},
                          {"failDeviceDescriptor", "EFI_DEVICE_ERROR"}}}},
                       {"bmcPosition", 0}},
                      true,
                      EFI_SUCCESS,
                      1},
        DiscoveryCase{
            "OtherProductId", {{"device", {{"productId", 0xFF21}}}}, true, EFI_NOT_FOUND, 2},
        DiscoveryCase{"OtherVendorId",
                      {{"device", {{"vendorId", kBoard.BmcUsbVendorId ^ 0x0100}}}},
                      true,
                      EFI_NOT_FOUND,
                      2},
        DiscoveryCase{"InterfaceDescriptorFails",
                      {{"device", {{"failInterfaceDescriptor", "EFI_DEVICE_ERROR"}}}},
                      true,
                      EFI_DEVICE_ERROR,
                      2},
        // EFI_UNSUPPORTED leaves the state as it was.
        DiscoveryCase{"InterfaceDescriptorUnsupported",
                      {{"device", {{"failInterfaceDescriptor", "EFI_UNSUPPORTED"}}}},
                      true,
                      EFI_UNSUPPORTED,
                      0},
        DiscoveryCase{
            "EndpointDescriptorFails",
            {{"device", {{"failEndpointDescriptor", {{"index", 1}, {"status", "EFI_TIMEOUT"}}}}}},
            true,
            EFI_TIMEOUT,
            2},
        DiscoveryCase{"NoBulkOut",
                      {{"device",
                        {{"endpoints",
                          {{{"address", 0x83}, {"attributes", 3}},
                           {{"address", 0x81}, {"attributes", 2}},
                           {{"address", 0x02}, {"attributes", 3}}}}}}},
                      true,
                      EFI_NOT_FOUND,
                      2}),
    [](const testing::TestParamInfo<DiscoveryCase> &info) { return std::string(info.param.name); });

EFI_STATUS EFIAPI SuccessWithoutHandleList(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID *, void *,
                                           UINTN *count, EFI_HANDLE **buffer) {
  *count = 1;
  *buffer = nullptr;
  return EFI_SUCCESS;
}

// What the firmware hands the search must be usable before the search goes
// on: a handle list it says it found but did not give, a USB I/O handle that
// cannot be opened, or one that opens to no interface, ends the search as
// not found (the interface then waits for a later USB I/O protocol), before
// any descriptor of the BMC's device is read.
struct UnusableSearchCase {
  const char *name;
  bool nullInterfaceFirst;   // a USB I/O handle without an interface ahead of the device
  bool handleProtocolFails;  // opening the first handle's USB I/O fails
  bool noHandleList;         // LocateHandleBuffer succeeds without giving its list
};

void PrintTo(const UnusableSearchCase &c, std::ostream *os) { *os << c.name; }

class UsbUnusableSearchTest : public UsbTest,
                              public testing::WithParamInterface<UnusableSearchCase> {};

TEST_P(UsbUnusableSearchTest, EndsAsNotFound) {
  const UnusableSearchCase &c = GetParam();
  pcd.Install(fw);
  if (c.nullInterfaceFirst) fw.InstallProtocol(nullptr, kUsbIoProtocolGuid, nullptr);
  bus.Configure({{"otherDevices", nlohmann::json::array()}});
  bus.Install(fw);
  if (c.handleProtocolFails) fw.FailService("HandleProtocol", EFI_DEVICE_ERROR);
  EFI_BOOT_SERVICES *services = fw.BootServices();
  const EFI_LOCATE_HANDLE_BUFFER locate = services->LocateHandleBuffer;
  if (c.noHandleList) services->LocateHandleBuffer = SuccessWithoutHandleList;
  const EFI_STATUS status = UsbInitialize(area());
  services->LocateHandleBuffer = locate;
  EXPECT_EQ(status, EFI_NOT_FOUND);
  ASSERT_NE(area()->Usb, nullptr);
  EXPECT_EQ(area()->Usb->State, 2);
  EXPECT_EQ(area()->Usb->UsbIo, nullptr);
  EXPECT_EQ(device().DeviceDescriptorReads(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Handles, UsbUnusableSearchTest,
    testing::Values(UnusableSearchCase{"UsbIoWithoutInterface", true, false, false},
                    UnusableSearchCase{"UsbIoCannotBeOpened", false, true, false},
                    UnusableSearchCase{"HandleListNotGiven", false, false, true}),
    [](const testing::TestParamInfo<UnusableSearchCase> &info) {
      return std::string(info.param.name);
    });

// A PCD protocol installed without an interface gives no timeout: the bulk
// transfers use the USB stack's default, as without the protocol.
TEST_F(UsbTest, PcdProtocolWithoutAnInterfaceLeavesTheBulkTimeoutAtTheDefault) {
  fw.InstallProtocol(nullptr, kPcdProtocolGuid, nullptr);
  bus.Install(fw);
  ASSERT_EQ(UsbInitialize(area()), EFI_SUCCESS);
  EXPECT_EQ(area()->Usb->Timeout, 0);
  ASSERT_EQ(GetDeviceId(), EFI_SUCCESS);
  for (const sim::UsbTransferRecord &r : device().Log()) EXPECT_EQ(r.timeout, 0u);
}

TEST_F(UsbTest, FirstBulkEndpointOfEachDirectionIsTaken) {
  bus.Configure({{"device",
                  {{"endpoints",
                    {{{"address", 0x84}, {"attributes", 2}},
                     {{"address", 0x85}, {"attributes", 2}},
                     {{"address", 0x01}, {"attributes", 1}},
                     {{"address", 0x06}, {"attributes", 2}},
                     {{"address", 0x07}, {"attributes", 2}}}}}}});
  Ready();
  EXPECT_EQ(area()->Usb->BulkInEndpoint, 0x84);
  EXPECT_EQ(area()->Usb->BulkOutEndpoint, 0x06);
}

// Only bmAttributes 0x02 is a bulk endpoint: the bulk type bits with
// anything else set are passed over, in either direction.
TEST_F(UsbTest, OnlyAttributesOfExactlyBulkAreTaken) {
  bus.Configure({{"device",
                  {{"endpoints",
                    {{{"address", 0x84}, {"attributes", 0x06}},
                     {{"address", 0x85}, {"attributes", 0x42}},
                     {{"address", 0x03}, {"attributes", 0x12}},
                     {{"address", 0x04}, {"attributes", 0x82}},
                     {{"address", 0x81}, {"attributes", 0x02}},
                     {{"address", 0x02}, {"attributes", 0x02}}}}}}});
  Ready();
  EXPECT_EQ(area()->Usb->BulkInEndpoint, 0x81);
  EXPECT_EQ(area()->Usb->BulkOutEndpoint, 0x02);
  EXPECT_EQ(GetDeviceId(), EFI_SUCCESS);
}

TEST_F(UsbTest, WaitingInterfaceComesUpOnALaterInitialisation) {
  pcd.Install(fw);
  EXPECT_EQ(UsbInitialize(area()), EFI_NOT_FOUND);
  ASSERT_NE(area()->Usb, nullptr);
  UsbContext *context = area()->Usb;
  EXPECT_EQ(context->State, 2);
  bus.Install(fw);
  EXPECT_EQ(UsbInitialize(area()), EFI_SUCCESS);
  EXPECT_EQ(area()->Usb, context);
  EXPECT_EQ(context->State, 1);
  EXPECT_EQ(GetDeviceId(), EFI_SUCCESS);
}

TEST_F(UsbTest, AllocationFailuresLeaveTheStateAsItWas) {
  pcd.Install(fw);
  bus.Install(fw);
  // 1: the context.
  fw.FailAllocationAt(1);
  EXPECT_EQ(UsbInitialize(area()), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(area()->Usb, nullptr);
  // 1: the context, 2: the handle list of the search, 3: the transfer buffer.
  fw.FailAllocationAt(3);
  EXPECT_EQ(UsbInitialize(area()), EFI_OUT_OF_RESOURCES);
  ASSERT_NE(area()->Usb, nullptr);
  EXPECT_EQ(area()->Usb->State, 0);
  EXPECT_EQ(area()->Usb->TransferBuffer, nullptr);
  uint8_t response[16];
  uint32_t size = sizeof(response);
  EXPECT_EQ(Send(0x06, 0, 0x01, {}, response, &size), EFI_NOT_READY);

  EXPECT_EQ(UsbInitialize(area()), EFI_SUCCESS);
  EXPECT_EQ(area()->Usb->State, 1);
  EXPECT_EQ(GetDeviceId(), EFI_SUCCESS);
}

TEST_F(UsbTest, WrappersOnTheWireCarryIncreasingTagsFromOne) {
  Ready();
  ASSERT_EQ(GetDeviceId(), EFI_SUCCESS);
  std::vector<sim::UsbTransferRecord> out = BulkOn(0x02);
  std::vector<sim::UsbTransferRecord> cbws;
  for (const auto &r : out) {
    if (IsCbw(r)) cbws.push_back(r);
  }
  ASSERT_EQ(cbws.size(), 5u);
  // Header write: tag 1, 36 bytes host to BMC, vendor write of block 1.
  EXPECT_EQ(cbws[0].bytes, (Bytes{0x55, 0x53, 0x42, 0x43, 0x01, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x0A, 0xE2, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                                  0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  // Request payload: tag 2, 2 bytes, block 2.
  EXPECT_EQ(cbws[1].bytes, (Bytes{0x55, 0x53, 0x42, 0x43, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x0A, 0xE2, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00,
                                  0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  // Header poll: tag 3, 36 bytes BMC to host, vendor read of block 1.
  EXPECT_EQ(cbws[2].bytes, (Bytes{0x55, 0x53, 0x42, 0x43, 0x03, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00,
                                  0x00, 0x80, 0x00, 0x0A, 0xE3, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                                  0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  // Response payload: tag 4, the 16 bytes the header announced, block 2.
  EXPECT_EQ(cbws[3].bytes, (Bytes{0x55, 0x53, 0x42, 0x43, 0x04, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,
                                  0x00, 0x80, 0x00, 0x0A, 0xE3, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00,
                                  0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(function().Cbws()[4].tag, 5u);
  // Every status wrapper is read as 13 bytes from the bulk IN endpoint.
  size_t statusReads = 0;
  for (const auto &r : BulkOn(0x81)) statusReads += r.requestedLength == 13 ? 1 : 0;
  EXPECT_EQ(statusReads, 5u);

  // The tag goes on counting across requests.
  ASSERT_EQ(GetDeviceId(), EFI_SUCCESS);
  EXPECT_EQ(function().Cbws()[5].tag, 6u);
  EXPECT_EQ(area()->Usb->Tag, 10u);
  EXPECT_TRUE(Recoveries().empty());
}

struct WrapperFault {
  const char *name;
  nlohmann::json function;
  EFI_STATUS status;
  std::vector<std::string> recoveries;
  size_t wrappers;  // command wrappers the device received
};

void PrintTo(const WrapperFault &c, std::ostream *os) { *os << c.name; }

class UsbWrapperFaultTest : public UsbTest, public testing::WithParamInterface<WrapperFault> {};

TEST_P(UsbWrapperFaultTest, StatusWrapperChecksAndRecovery) {
  Ready();
  const WrapperFault &c = GetParam();
  function().Configure(c.function);
  EXPECT_EQ(GetDeviceId(), c.status);
  EXPECT_EQ(Recoveries(), c.recoveries);
  EXPECT_EQ(function().Cbws().size(), c.wrappers);
  EXPECT_EQ(area()->Usb->Busy, 0);
  // Recovery puts the transport back in order: the next request works.
  EXPECT_EQ(GetDeviceId(), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UsbWrapperFaultTest,
    testing::Values(
        WrapperFault{"TagZero",
                     {{"cswTag", {{"value", 0}, {"times", 1}}}},
                     EFI_DEVICE_ERROR,
                     FullRecovery(),
                     1},
        WrapperFault{"TagOfTheNextWrapper",
                     {{"cswTag", {{"value", 2}, {"times", 1}}}},
                     EFI_DEVICE_ERROR,
                     FullRecovery(),
                     1},
        WrapperFault{"CommandSignature",
                     {{"cswSignature", {{"value", 0x43425355}, {"times", 1}}}},
                     EFI_DEVICE_ERROR,
                     FullRecovery(),
                     1},
        WrapperFault{"TwelveBytes",
                     {{"cswLength", {{"value", 12}, {"times", 1}}}},
                     EFI_DEVICE_ERROR,
                     FullRecovery(),
                     1},
        WrapperFault{"CommandFailed",
                     {{"cswStatus", {{"value", 1}, {"times", 1}}}},
                     EFI_DEVICE_ERROR,
                     {},
                     1},
        WrapperFault{"PhaseError",
                     {{"cswStatus", {{"value", 2}, {"times", 1}}}},
                     EFI_DEVICE_ERROR,
                     FullRecovery(),
                     1},
        WrapperFault{"UnknownStatus",
                     {{"cswStatus", {{"value", 3}, {"times", 1}}}},
                     EFI_DEVICE_ERROR,
                     {},
                     1},
        WrapperFault{"PhaseErrorOnThePoll",
                     {{"cswStatus", {{"value", 2}, {"times", 1}, {"skip", 2}}}},
                     EFI_DEVICE_ERROR,
                     FullRecovery(),
                     3},
        // A stalled status stage is cleared and read again.
        WrapperFault{"StallOnce", {{"cswStall", 1}}, EFI_SUCCESS, {"clearHalt 81"}, 5},
        WrapperFault{"StallOnThePoll",
                     {{"cswStall", {{"times", 1}, {"skip", 2}}}},
                     EFI_SUCCESS,
                     {"clearHalt 81"},
                     5},
        WrapperFault{"StallTwice",
                     {{"cswStall", 2}},
                     EFI_DEVICE_ERROR,
                     {"clearHalt 81", "reset", "clearHalt 81", "clearHalt 02"},
                     1},
        // The command wrapper itself does not go out.
        WrapperFault{"CommandWrapperFails", {{"cbwFail", 1}}, EFI_DEVICE_ERROR, FullRecovery(), 0},
        // Halts are cleared only after a successful reset request.
        WrapperFault{"ResetRequestFails",
                     {{"cswTag", {{"value", 0}, {"times", 1}}}, {"resetFails", 1}},
                     EFI_DEVICE_ERROR,
                     {"reset"},
                     1},
        // A status stage that fails without a stall is not read again.
        WrapperFault{"StatusReadTimesOut", {{"cswFail", 1}}, EFI_DEVICE_ERROR, FullRecovery(), 1}),
    [](const testing::TestParamInfo<WrapperFault> &info) { return std::string(info.param.name); });

TEST_F(UsbTest, BulkTransfersUseThePcdTimeoutAndControlRequests3000Ms) {
  Ready(4321);
  function().Configure({{"cswTag", {{"value", 0}, {"times", 1}}}});
  EXPECT_EQ(GetDeviceId(), EFI_DEVICE_ERROR);
  EXPECT_EQ(GetDeviceId(), EFI_SUCCESS);
  size_t bulk = 0;
  size_t control = 0;
  for (const sim::UsbTransferRecord &r : device().Log()) {
    if (r.control) {
      ++control;
      EXPECT_EQ(r.timeout, 3000u);
      EXPECT_EQ(static_cast<int>(r.setup.Length), 0);
    } else {
      ++bulk;
      EXPECT_EQ(r.timeout, 4321u);
    }
  }
  EXPECT_EQ(control, 3u);
  EXPECT_GT(bulk, 10u);
  // The reset request and the halt clears, as set up on the wire.
  const auto &log = device().Log();
  std::vector<EFI_USB_DEVICE_REQUEST> setups;
  for (const auto &r : log) {
    if (r.control) setups.push_back(r.setup);
  }
  ASSERT_EQ(setups.size(), 3u);
  EXPECT_EQ(setups[0].RequestType, 0x21);
  EXPECT_EQ(setups[0].Request, 0xFF);
  EXPECT_EQ(static_cast<int>(setups[0].Value), 0);
  EXPECT_EQ(static_cast<int>(setups[0].Index), 0);
  EXPECT_EQ(setups[1].RequestType, 0x02);
  EXPECT_EQ(setups[1].Request, 0x01);
  EXPECT_EQ(static_cast<int>(setups[1].Value), 0);
  EXPECT_EQ(static_cast<int>(setups[1].Index), 0x81);
  EXPECT_EQ(static_cast<int>(setups[2].Index), 0x02);
}

TEST_F(UsbTest, WithoutPcdProtocolTheBulkTimeoutIsTheUsbStacksDefault) {
  bus.Install(fw);
  ASSERT_EQ(UsbInitialize(area()), EFI_SUCCESS);
  EXPECT_EQ(area()->Usb->Timeout, 0);
  Bytes response;
  ASSERT_EQ(GetDeviceId(&response), EFI_SUCCESS);
  EXPECT_EQ(response.size(), 16u);
  for (const sim::UsbTransferRecord &r : device().Log()) EXPECT_EQ(r.timeout, 0u);
}

struct WriteChunkCase {
  uint32_t dataSize;
  std::vector<UINTN> chunks;
};

void PrintTo(const WriteChunkCase &c, std::ostream *os) { *os << c.dataSize << " data bytes"; }

class UsbWriteChunkTest : public UsbTest, public testing::WithParamInterface<WriteChunkCase> {};

TEST_P(UsbWriteChunkTest, PayloadGoesOutIn32768ByteChunks) {
  Ready();
  const WriteChunkCase &c = GetParam();
  bmc.AddScriptRule(Rule::Answer(0x2E, 0x33, 0x00, {0x01}));
  Bytes data(c.dataSize);
  // No data byte is 0: the fresh transfer buffer holds zeros already.
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<uint8_t>(0xA5 + i * 13 + (i >> 8));
    if (data[i] == 0) data[i] = 0x5A;
  }
  uint8_t response[8];
  uint32_t size = sizeof(response);
  ASSERT_EQ(Send(0x2E, 0, 0x33, data, response, &size), EFI_SUCCESS);
  EXPECT_EQ(DataOutAfterCbw(BulkOn(0x02), 1), c.chunks);
  // The BMC assembled exactly NetFn/LUN, command and the data.
  Bytes expected = {0xB8, 0x33};
  expected.insert(expected.end(), data.begin(), data.end());
  ASSERT_EQ(function().RequestPayloads().size(), 1u);
  EXPECT_EQ(function().RequestPayloads()[0], expected);
  // The header announced the payload length.
  const Bytes &header = function().HostHeaders()[0];
  const uint32_t announced = header[20] | (header[21] << 8) | (header[22] << 16) |
                             (static_cast<uint32_t>(header[23]) << 24);
  EXPECT_EQ(announced, c.dataSize + 2);
}

INSTANTIATE_TEST_SUITE_P(Sizes, UsbWriteChunkTest,
                         testing::Values(WriteChunkCase{0, {2}}, WriteChunkCase{32766, {32768}},
                                         WriteChunkCase{32768, {32768, 2}},
                                         WriteChunkCase{40000, {32768, 7234}},
                                         WriteChunkCase{1, {3}},
                                         WriteChunkCase{70000, {32768, 32768, 4466}}));

TEST_F(UsbTest, FirstWriteChunkCarriesNetFnAndCommandAheadOfTheData) {
  Ready();
  bmc.AddScriptRule(Rule::Answer(0x2E, 0x33, 0x00));
  Bytes data(32768);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x80 ^ i);
  uint8_t response[8];
  uint32_t size = sizeof(response);
  ASSERT_EQ(Send(0x2E, 0, 0x33, data, response, &size), EFI_SUCCESS);
  std::vector<sim::UsbTransferRecord> out = BulkOn(0x02);
  // CBW, header, CBW, then the two chunks.
  ASSERT_GE(out.size(), 5u);
  const Bytes &first = out[3].bytes;
  const Bytes &second = out[4].bytes;
  ASSERT_EQ(first.size(), 32768u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(first[0], 0xB8);
  EXPECT_EQ(first[1], 0x33);
  EXPECT_TRUE(std::equal(first.begin() + 2, first.end(), data.begin()));
  EXPECT_EQ(second, (Bytes{data[32766], data[32767]}));
}

struct ReadChunkCase {
  uint32_t responseLength;
  std::vector<UINTN> requested;
};

void PrintTo(const ReadChunkCase &c, std::ostream *os) { *os << c.responseLength << " bytes"; }

class UsbReadChunkTest : public UsbTest, public testing::WithParamInterface<ReadChunkCase> {};

TEST_P(UsbReadChunkTest, PayloadComesInIn32768ByteChunks) {
  Ready();
  const ReadChunkCase &c = GetParam();
  Bytes data(c.responseLength - 1);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  bmc.AddScriptRule(Rule::Answer(0x2E, 0x33, 0x00, data));
  std::vector<uint8_t> response(c.responseLength + 16, 0xEE);
  uint32_t size = static_cast<uint32_t>(response.size());
  ASSERT_EQ(Send(0x2E, 0, 0x33, {}, response.data(), &size), EFI_SUCCESS);
  ASSERT_EQ(size, c.responseLength);
  EXPECT_EQ(response[0], 0x00);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), response.begin() + 1));
  EXPECT_EQ(response[c.responseLength], 0xEE);
  std::vector<UINTN> requested;
  for (const auto &read : function().PayloadReads()) {
    requested.push_back(read.requested);
    EXPECT_EQ(read.delivered, read.requested);
  }
  EXPECT_EQ(requested, c.requested);
}

INSTANTIATE_TEST_SUITE_P(Sizes, UsbReadChunkTest,
                         testing::Values(ReadChunkCase{1, {1}}, ReadChunkCase{16, {16}},
                                         ReadChunkCase{32768, {32768}},
                                         ReadChunkCase{40000, {32768, 7232}}));

TEST_F(UsbTest, ResponseAnnouncedAsEmptyIsNotRead) {
  Ready();
  function().Configure({{"responseLength", 0}, {"finalResponseLength", 0}});
  uint8_t response[16];
  uint32_t size = sizeof(response);
  EXPECT_EQ(Send(0x06, 0, 0x01, {}, response, &size), EFI_DEVICE_ERROR);
  EXPECT_TRUE(function().PayloadReads().empty());
  // The payload transaction still runs, with a data length of 0.
  ASSERT_EQ(function().Cbws().size(), 5u);
  EXPECT_EQ(function().Cbws()[3].block, 2u);
  EXPECT_EQ(function().Cbws()[3].dataLength, 0u);
}

TEST_F(UsbTest, FailureCodeInTheFirstChunkEndsThePayloadRead) {
  Ready();
  bmc.AddScriptRule(Rule::Answer(0x2E, 0x33, 0xC1, Bytes(15, 0x5A)));
  uint8_t response[32];
  std::memset(response, 0xEE, sizeof(response));
  uint32_t size = sizeof(response);
  uint8_t completionCode = 0;
  EXPECT_EQ(Send(0x2E, 0, 0x33, {}, response, &size, &completionCode), EFI_DEVICE_ERROR);
  EXPECT_EQ(completionCode, 0xC1);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(response[0], 0xC1);
  for (size_t i = 1; i < sizeof(response); ++i) EXPECT_EQ(response[i], 0xEE) << i;
  ASSERT_EQ(function().PayloadReads().size(), 1u);
  // Straight after the payload chunk the status wrapper is read.
  std::vector<sim::UsbTransferRecord> in = BulkOn(0x81);
  size_t payload = 0;
  while (payload < in.size() && in[payload].requestedLength != 16) ++payload;
  ASSERT_LT(payload + 1, in.size());
  EXPECT_EQ(in[payload + 1].requestedLength, 13u);
  EXPECT_TRUE(Recoveries().empty());
}

// An empty packet ahead of the payload carries no completion code: the code
// is the first byte that arrives. The transfer buffer still holds the
// request's NetFn/LUN byte, which for NetFn 0x30 is 0xC0 and would read as
// a failure code.
TEST_F(UsbTest, EmptyFirstPacketCarriesNoCompletionCode) {
  Ready();
  bmc.AddScriptRule(Rule::Answer(0x30, 0x01, 0x00, {0x5A, 0x5B}));
  function().Configure({{"emptyPackets", 1}});
  uint8_t response[16];
  std::memset(response, 0xEE, sizeof(response));
  uint32_t size = sizeof(response);
  uint8_t completionCode = 0xEE;
  ASSERT_EQ(Send(0x30, 0, 0x01, {}, response, &size, &completionCode), EFI_SUCCESS);
  ASSERT_EQ(function().RequestPayloads().size(), 1u);
  EXPECT_EQ(function().RequestPayloads()[0], (Bytes{0xC0, 0x01}));
  EXPECT_EQ(completionCode, 0x00);
  EXPECT_EQ(Bytes(response, response + size), (Bytes{0x00, 0x5A, 0x5B}));
  ASSERT_EQ(function().PayloadReads().size(), 2u);
  EXPECT_EQ(function().PayloadReads()[0].delivered, 0u);
  EXPECT_EQ(function().PayloadReads()[1].delivered, 3u);
  EXPECT_TRUE(Recoveries().empty());
}

struct ReadBoundCase {
  const char *name;
  uint32_t responseLength;
  nlohmann::json function;
  EFI_STATUS status;
  size_t reads;
};

void PrintTo(const ReadBoundCase &c, std::ostream *os) { *os << c.name; }

class UsbReadBoundTest : public UsbTest, public testing::WithParamInterface<ReadBoundCase> {};

TEST_P(UsbReadBoundTest, PayloadReadIsBounded) {
  Ready();
  const ReadBoundCase &c = GetParam();
  bmc.AddScriptRule(Rule::Answer(0x2E, 0x33, 0x00, Bytes(c.responseLength - 1, 0x11)));
  function().Configure(c.function);
  std::vector<uint8_t> response(c.responseLength);
  uint32_t size = c.responseLength;
  EXPECT_EQ(Send(0x2E, 0, 0x33, {}, response.data(), &size), c.status);
  EXPECT_EQ(function().PayloadReads().size(), c.reads);
  if (c.status == EFI_SUCCESS) {
    EXPECT_EQ(size, c.responseLength);
    EXPECT_TRUE(Recoveries().empty());
  } else {
    // The device is left mid-phase: the transport is reset before the next
    // request, and no status wrapper is read.
    EXPECT_EQ(Recoveries(), FullRecovery());
    EXPECT_EQ(function().Cbws().size(), 4u);
    function().Configure({{"emptyPackets", 0}, {"maxBulkIn", 0}});
    size = c.responseLength;
    EXPECT_EQ(Send(0x2E, 0, 0x33, {}, response.data(), &size), EFI_SUCCESS);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, UsbReadBoundTest,
    testing::Values(
        // ceil(length / 32768) + 2 reads at most.
        ReadBoundCase{"EmptyPacketsSmall", 16, {{"emptyPackets", "forever"}}, EFI_DEVICE_ERROR, 3},
        ReadBoundCase{
            "EmptyPacketsTwoChunks", 40000, {{"emptyPackets", "forever"}}, EFI_DEVICE_ERROR, 4},
        ReadBoundCase{"EmptyPacketsExactlyTwoChunks",
                      65536,
                      {{"emptyPackets", "forever"}},
                      EFI_DEVICE_ERROR,
                      4},
        ReadBoundCase{"TwoEmptyPacketsAreTolerated", 16, {{"emptyPackets", 2}}, EFI_SUCCESS, 3},
        ReadBoundCase{"ShortPacketsWithinTheBound", 40000, {{"maxBulkIn", 10000}}, EFI_SUCCESS, 4},
        ReadBoundCase{
            "ShortPacketsBeyondTheBound", 40000, {{"maxBulkIn", 8000}}, EFI_DEVICE_ERROR, 4}),
    [](const testing::TestParamInfo<ReadBoundCase> &info) { return std::string(info.param.name); });

TEST_F(UsbTest, ConfigureNamesUnknownKeys) {
  struct Target {
    std::function<void(const nlohmann::json &)> configure;
    nlohmann::json config;
    const char *key;
  };
  std::vector<Target> targets = {
      {[&](const nlohmann::json &j) { function().Configure(j); }, {{"cswtag", 1}}, "cswtag"},
      {[&](const nlohmann::json &j) { function().Configure(j); },
       {{"cswTag", {{"value", 0}, {"count", 1}}}},
       "count"},
      {[&](const nlohmann::json &j) { device().Configure(j); }, {{"vendor", 1}}, "vendor"},
      {[&](const nlohmann::json &j) { bus.Configure(j); }, {{"devices", 1}}, "devices"},
  };
  for (const Target &t : targets) {
    try {
      t.configure(t.config);
      ADD_FAILURE() << "accepted " << t.config.dump();
    } catch (const std::runtime_error &error) {
      EXPECT_NE(std::string(error.what()).find(t.key), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace usbtest

namespace usbtest {
namespace {

// The transport's own operations refuse a context that is not ready, and
// data that is missing, before anything crosses the bus.
TEST_F(UsbTest, TransportOperationsRefuseAnUnreadyContextAndMissingData) {
  EXPECT_EQ(UsbInitialize(nullptr), EFI_INVALID_PARAMETER);
  Ready();
  UsbContext *context = area()->Usb;
  uint8_t data[64] = {};
  uint32_t stored = 0;
  auto refusals = [&](EFI_STATUS expected) {
    EXPECT_EQ(
        UsbTransfer(area(), kUsbDirectionRead, kUsbBlockHeader, 0x81, data, 36, nullptr, nullptr),
        expected);
    EXPECT_EQ(UsbWriteData(area(), 0x02, 4, data), expected);
    EXPECT_EQ(UsbReadData(area(), 0x81, 4, data, nullptr, &stored), expected);
  };
  {
    SCOPED_TRACE("no transfer buffer");
    uint8_t *buffer = context->TransferBuffer;
    context->TransferBuffer = nullptr;
    refusals(EFI_NOT_READY);
    context->TransferBuffer = buffer;
  }
  {
    SCOPED_TRACE("no USB I/O");
    EFI_USB_IO_PROTOCOL *usbIo = context->UsbIo;
    context->UsbIo = nullptr;
    refusals(EFI_NOT_READY);
    context->UsbIo = usbIo;
  }
  {
    SCOPED_TRACE("no context");
    area()->Usb = nullptr;
    refusals(EFI_NOT_READY);
    area()->Usb = context;
  }
  EXPECT_EQ(
      UsbTransfer(nullptr, kUsbDirectionRead, kUsbBlockHeader, 0x81, data, 36, nullptr, nullptr),
      EFI_NOT_READY);
  // Without data only a payload write of NetFn/LUN and command alone goes.
  EXPECT_EQ(
      UsbTransfer(area(), kUsbDirectionRead, kUsbBlockPayload, 0x81, nullptr, 2, nullptr, &stored),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(
      UsbTransfer(area(), kUsbDirectionWrite, kUsbBlockPayload, 0x02, nullptr, 3, nullptr, nullptr),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(
      UsbTransfer(area(), kUsbDirectionWrite, kUsbBlockHeader, 0x02, nullptr, 36, nullptr, nullptr),
      EFI_INVALID_PARAMETER);
  EXPECT_TRUE(device().Log().empty());
  EXPECT_EQ(context->Tag, 0u);
}

// Two OUT endpoints before the IN one: the first OUT stays.
TEST_F(UsbTest, FirstBulkOutEndpointStaysWhileTheInIsStillMissing) {
  bus.Configure({{"device",
                  {{"endpoints",
                    {{{"address", 0x06}, {"attributes", 2}},
                     {{"address", 0x07}, {"attributes", 2}},
                     {{"address", 0x84}, {"attributes", 2}}}}}}});
  Ready();
  EXPECT_EQ(area()->Usb->BulkOutEndpoint, 0x06);
  EXPECT_EQ(area()->Usb->BulkInEndpoint, 0x84);
}

// A device without its bulk pair gets no transfer buffer.
TEST_F(UsbTest, DeviceWithoutBulkEndpointsGetsNoTransferBuffer) {
  bus.Configure({{"device", {{"endpoints", {{{"address", 0x83}, {"attributes", 3}}}}}}});
  pcd.Install(fw);
  bus.Install(fw);
  const size_t blocks = fw.LiveBlocks().size();
  EXPECT_EQ(UsbInitialize(area()), EFI_NOT_FOUND);
  ASSERT_NE(area()->Usb, nullptr);
  EXPECT_EQ(area()->Usb->TransferBuffer, nullptr);
  EXPECT_EQ(fw.LiveBlocks().size(), blocks + 1) << "the context only";
}

// Every packet of a long response is data: only the first byte is the
// completion code, whatever value the first byte of a later packet has.
TEST_F(UsbTest, OnlyTheFirstPacketCarriesTheCompletionCode) {
  Ready();
  Bytes data(39999, 0x11);
  data[32767] = 0xFF;  // the first byte of the second packet
  bmc.AddScriptRule(Rule::Answer(0x2E, 0x33, 0x00, data));
  std::vector<uint8_t> response(40000, 0xEE);
  uint32_t size = static_cast<uint32_t>(response.size());
  uint8_t completionCode = 0xEE;
  ASSERT_EQ(Send(0x2E, 0, 0x33, {}, response.data(), &size, &completionCode), EFI_SUCCESS);
  EXPECT_EQ(size, 40000u);
  EXPECT_EQ(completionCode, 0x00);
  EXPECT_EQ(response[32768], 0xFF);
  EXPECT_EQ(response[39999], 0x11);
}

// A data phase that fails leaves the device inside its transaction: after a
// timed-out write it would take the next command wrapper as payload, after a
// timed-out read it would stall the next one. The failure's status comes
// back, the transport is reset, and the next request reaches the BMC intact.
struct DataFailCase {
  const char *name;
  uint32_t skip;  // good data phases before the failing one
  size_t wrappers;
};

void PrintTo(const DataFailCase &c, std::ostream *os) { *os << c.name; }

class UsbDataFailTest : public UsbTest, public testing::WithParamInterface<DataFailCase> {};

TEST_P(UsbDataFailTest, FailedDataPhaseIsFollowedByResetRecovery) {
  Ready();
  const DataFailCase &c = GetParam();
  function().Configure({{"dataFail", {{"times", 1}, {"skip", c.skip}}}});
  uint8_t response[32];
  std::memset(response, 0xEE, sizeof(response));
  uint32_t size = sizeof(response);
  EXPECT_EQ(Send(0x06, 0, 0x01, {}, response, &size), EFI_TIMEOUT);
  EXPECT_EQ(size, sizeof(response));
  EXPECT_EQ(function().Cbws().size(), c.wrappers);
  EXPECT_EQ(Recoveries(), FullRecovery());
  EXPECT_EQ(area()->Usb->Busy, 0);

  // The next request, with data of its own, is the one the BMC executes.
  bmc.AddScriptRule(Rule::Answer(0x2E, 0x33, 0x00, {0x5A, 0x6B}));
  bmc.ClearLog();
  size = sizeof(response);
  EXPECT_EQ(Send(0x2E, 0, 0x33, {0xA1, 0xA2, 0xA3}, response, &size), EFI_SUCCESS);
  ASSERT_EQ(bmc.Log().size(), 1u);
  EXPECT_EQ(bmc.Log()[0].request.netFn, 0x2E);
  EXPECT_EQ(bmc.Log()[0].request.command, 0x33);
  EXPECT_EQ(bmc.Log()[0].request.data, (Bytes{0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(Bytes(response, response + size), (Bytes{0x00, 0x5A, 0x6B}));
  EXPECT_EQ(Recoveries(), FullRecovery()) << "no further recovery";
}

// The recovery after the failed data phase is refused twice: the device is
// still inside the old transaction, so no command wrapper may reach it (it
// would be taken as payload) until a recovery succeeds.
TEST_F(UsbTest, AFailedRecoveryIsRetriedBeforeTheNextWrapperGoesOut) {
  Ready();
  function().Configure({{"dataFail", {{"times", 1}, {"skip", 1}}}, {"resetFails", 2}});
  uint8_t response[32];
  uint32_t size = sizeof(response);
  EXPECT_EQ(Send(0x06, 0, 0x01, {}, response, &size), EFI_TIMEOUT);
  const size_t wrappers = function().Cbws().size();

  // The second recovery is refused too: the request fails and sends nothing.
  bmc.ClearLog();
  size = sizeof(response);
  EXPECT_EQ(Send(0x2E, 0, 0x33, {0xA1, 0xA2, 0xA3}, response, &size), EFI_DEVICE_ERROR);
  EXPECT_EQ(function().Cbws().size(), wrappers);
  EXPECT_TRUE(bmc.Log().empty());

  // The third succeeds, and the request after it is the one the BMC runs.
  bmc.AddScriptRule(Rule::Answer(0x2E, 0x33, 0x00, {0x5A, 0x6B}));
  size = sizeof(response);
  EXPECT_EQ(Send(0x2E, 0, 0x33, {0xA1, 0xA2, 0xA3}, response, &size), EFI_SUCCESS);
  ASSERT_EQ(bmc.Log().size(), 1u);
  EXPECT_EQ(bmc.Log()[0].request.netFn, 0x2E);
  EXPECT_EQ(bmc.Log()[0].request.data, (Bytes{0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(Bytes(response, response + size), (Bytes{0x00, 0x5A, 0x6B}));
}

INSTANTIATE_TEST_SUITE_P(
    Phases, UsbDataFailTest,
    testing::Values(DataFailCase{"HeaderWrite", 0, 1}, DataFailCase{"PayloadWrite", 1, 2},
                    DataFailCase{"HeaderPoll", 2, 3}, DataFailCase{"PayloadRead", 3, 4},
                    DataFailCase{"FinalHeader", 4, 5}),
    [](const testing::TestParamInfo<DataFailCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace usbtest

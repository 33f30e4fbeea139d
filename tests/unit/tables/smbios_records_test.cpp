// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SMBIOS records describing the BMC: their bytes as published, the
// find-or-add of type 38, the Get Device ID data behind them, and the
// failures that skip one record but not the others.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/protocol_notify.h"
#include "tables/smbios_records.h"
#include "tests/unit/tables/tables_fixture.h"

namespace tablestest {
namespace {

using Record = sim::SimSmbios::Record;

class SmbiosTest : public TablesTest {
 protected:
  // Arms the records as the self-test does and returns the event.
  EFI_EVENT Arm() {
    void *registration = nullptr;
    return CreateProtocolNotify(&kSmbiosProtocolGuid, SmbiosNotify, &registration);
  }

  bool EventLive(EFI_EVENT event) const {
    for (const sim::EventInfo &e : firmware->LiveEvents()) {
      if (e.event == event) return true;
    }
    return false;
  }

  std::vector<Record> OfType(uint8_t type) const { return smbios->RecordsOfType(type); }

  // Every structure of the published table, the end-of-table structure
  // that the firmware appends included, has a handle of its own.
  void ExpectHandlesOfTheirOwn() const {
    const std::vector<EFI_SMBIOS_HANDLE> handles = PublishedHandles(*smbios);
    EXPECT_EQ(std::set<EFI_SMBIOS_HANDLE>(handles.begin(), handles.end()).size(), handles.size())
        << ::testing::PrintToString(handles);
  }

  // The formatted area of the only record of a type.
  std::vector<uint8_t> Only(uint8_t type) const {
    const auto records = OfType(type);
    EXPECT_EQ(records.size(), 1u) << "records of type " << int(type);
    return records.empty() ? std::vector<uint8_t>{} : records[0].Formatted();
  }
};

uint8_t Lo(EFI_SMBIOS_HANDLE h) { return static_cast<uint8_t>(h); }
uint8_t Hi(EFI_SMBIOS_HANDLE h) { return static_cast<uint8_t>(h >> 8); }

TEST_F(SmbiosTest, KcsBmcOnAFreshTable) {
  InstallSmbios();
  InstallSelfTestLog(0x83, 0x15, 0x02, 0x57, 0x01);
  SelectInterface(InterfaceTypeKcs, true);
  EFI_EVENT event = Arm();

  const auto t38 = OfType(38);
  ASSERT_EQ(t38.size(), 1u);
  const EFI_SMBIOS_HANDLE h38 = t38[0].handle;
  EXPECT_EQ(t38[0].Formatted(), Bytes({0x26, 0x12, Lo(h38), Hi(h38), 0x01, 0x20, 0x20, 0xFF, 0xA3,
                                       0x0C, 0, 0, 0, 0, 0, 0, 0x00, 0x00}));
  EXPECT_TRUE(t38[0].Strings().empty());

  const auto t45 = OfType(45);
  ASSERT_EQ(t45.size(), 1u);
  const EFI_SMBIOS_HANDLE h45 = t45[0].handle;
  EXPECT_EQ(t45[0].Formatted(),
            Bytes({0x2D, 0x1A, Lo(h45), Hi(h45), 0x01, 0x02, 0x01,    0x00,   0x00,
                   0x00, 0x03, 0x00,    0xFF,    0xFF, 0xFF, 0xFF,    0xFF,   0xFF,
                   0xFF, 0xFF, 0x01,    0x00,    0x04, 0x01, Lo(h38), Hi(h38)}));
  EXPECT_EQ(t45[0].Strings(), (std::vector<std::string>{"BMC Firmware", "3.15", "157"}));

  const auto t42 = OfType(42);
  ASSERT_EQ(t42.size(), 1u);
  const EFI_SMBIOS_HANDLE h42 = t42[0].handle;
  EXPECT_EQ(t42[0].Formatted(), Bytes({0x2A, 0x11, Lo(h42), Hi(h42), 0x02, 0x04, 0xFF, 0x00, 0x00,
                                       0x00, 0x01, 0x02, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(t42[0].Strings().empty());

  // The buffers as the driver handed them to Add, handles not yet assigned.
  const auto &added = smbios->AddedRecords();
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(added[0].size(), 20u);
  EXPECT_EQ(std::vector<uint8_t>(added[0].begin(), added[0].begin() + 4),
            Bytes({0x26, 0x12, 0xFF, 0xFF}));
  EXPECT_EQ(std::vector<uint8_t>(added[1].begin(), added[1].begin() + 4),
            Bytes({0x2D, 0x1A, 0x00, 0x00}));
  EXPECT_EQ(added[1].size(), 26u + 13 + 5 + 4 + 1);
  EXPECT_EQ(std::vector<uint8_t>(added[2].begin(), added[2].begin() + 4),
            Bytes({0x2A, 0x11, 0xFF, 0xFF}));
  EXPECT_EQ(added[2].size(), 19u);

  ExpectHandlesOfTheirOwn();

  // Then the version report, and the handler is done for good.
  EXPECT_EQ(bmc.sysInfo.String(1), std::optional<std::string>("1.00.0001"));
  EXPECT_FALSE(EventLive(event));
  EXPECT_EQ(LiveBootServicesBytes(), 0u);
}

struct InterfaceCase {
  uint32_t selected;
  uint8_t type38Interface;
  uint64_t baseAddress;
  uint8_t type42Interface;
};

class SmbiosInterfaces : public SmbiosTest, public ::testing::WithParamInterface<InterfaceCase> {};

TEST_P(SmbiosInterfaces, InterfaceTypeAndBaseAddressPerSelectedInterface) {
  const InterfaceCase &c = GetParam();
  InstallSmbios();
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x00, 0x00);
  SelectInterface(c.selected, false);
  Arm();
  const std::vector<uint8_t> t38 = Only(38);
  ASSERT_EQ(t38.size(), 0x12u);
  EXPECT_EQ(t38[4], c.type38Interface);
  uint64_t base = 0;
  for (int i = 0; i < 8; ++i) base |= static_cast<uint64_t>(t38[8 + i]) << (8 * i);
  EXPECT_EQ(base, c.baseAddress);
  EXPECT_EQ(t38[0x10], 0x00);
  const std::vector<uint8_t> t42 = Only(42);
  ASSERT_EQ(t42.size(), 0x11u);
  EXPECT_EQ(t42[4], c.type42Interface);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmbiosInterfaces,
    ::testing::Values(InterfaceCase{1, 0x01, 0xCA3, 0x02}, InterfaceCase{3, 0x03, 0xE5, 0xF0},
                      InterfaceCase{4, 0x04, 0x20, 0xF0}, InterfaceCase{5, 0x00, 0x0, 0xF0},
                      InterfaceCase{6, 0x00, 0x0, 0xF0}, InterfaceCase{8, 0x00, 0x0, 0xF0}));

TEST_F(SmbiosTest, PlatformType38IsUpdatedInPlaceNotDuplicated) {
  InstallSmbios({{"type38",
                  {{"handle", 0x3000},
                   {"interfaceType", 1},
                   {"specRevision", 0x15},
                   {"i2cAddress", 0x22},
                   {"nvStorageAddress", 0x10},
                   {"baseAddress", 0x1234},
                   {"modifier", 0x10},
                   {"interrupt", 5}}}});
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x00, 0x00);
  SelectInterface(InterfaceTypeIpmb, false);
  Arm();
  const auto t38 = OfType(38);
  ASSERT_EQ(t38.size(), 1u);
  EXPECT_EQ(t38[0].handle, 0x3000);
  // Interface unknown, base address left as found, the rest rewritten.
  EXPECT_EQ(t38[0].Formatted(), Bytes({0x26, 0x12, 0x00, 0x30, 0x00, 0x20, 0x20, 0xFF, 0x34, 0x12,
                                       0, 0, 0, 0, 0, 0, 0x00, 0x00}));
  const std::vector<uint8_t> t45 = Only(45);
  ASSERT_EQ(t45.size(), 0x1Au);
  EXPECT_EQ(t45[0x18], 0x00);
  EXPECT_EQ(t45[0x19], 0x30);
  // Only types 45 and 42 were added.
  ASSERT_EQ(smbios->AddedRecords().size(), 2u);
  ExpectHandlesOfTheirOwn();
}

TEST_F(SmbiosTest, PlatformType38KeepsItsRevisionWithoutUsableDeviceId) {
  InstallSmbios({{"type38", {{"specRevision", 0x15}, {"interrupt", 5}}}});
  SelectInterface(InterfaceTypeKcs, true);
  Arm();
  const std::vector<uint8_t> t38 = Only(38);
  ASSERT_EQ(t38.size(), 0x12u);
  EXPECT_EQ(t38[5], 0x15);
  EXPECT_EQ(t38[0x11], 0x00);
}

struct ShortCase {
  uint8_t length;
  std::vector<uint8_t> formatted;  // after the run (handle bytes as configured)
};

class SmbiosShortType38 : public SmbiosTest, public ::testing::WithParamInterface<ShortCase> {};

// A record shorter than 0x12 gets only the fields inside its formatted area;
// the string set after it stays intact.
TEST_P(SmbiosShortType38, WritesOnlyInsideTheFormattedArea) {
  const ShortCase &c = GetParam();
  InstallSmbios({{"type38",
                  {{"handle", 0x0040},
                   {"length", c.length},
                   {"interfaceType", 3},
                   {"specRevision", 0x15},
                   {"i2cAddress", 0x22},
                   {"nvStorageAddress", 0x10},
                   {"baseAddress", 0x1234}}}});
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x00, 0x00);
  SelectInterface(InterfaceTypeKcs, true);
  Arm();
  const auto t38 = OfType(38);
  ASSERT_EQ(t38.size(), 1u);
  EXPECT_EQ(t38[0].Formatted(), c.formatted);
  EXPECT_EQ(t38[0].bytes.size(), c.length + 2u);
  EXPECT_EQ(t38[0].bytes[c.length], 0x00);
  EXPECT_EQ(t38[0].bytes[c.length + 1], 0x00);
  EXPECT_EQ(OfType(45).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmbiosShortType38,
    ::testing::Values(ShortCase{0x10, Bytes({0x26, 0x10, 0x40, 0x00, 0x01, 0x20, 0x20, 0xFF, 0xA3,
                                             0x0C, 0, 0, 0, 0, 0, 0})},
                      ShortCase{0x11, Bytes({0x26, 0x11, 0x40, 0x00, 0x01, 0x20, 0x20, 0xFF, 0xA3,
                                             0x0C, 0, 0, 0, 0, 0, 0, 0x00})},
                      // No room for the 8-byte Base Address: it is not written at all.
                      ShortCase{0x0C, Bytes({0x26, 0x0C, 0x40, 0x00, 0x01, 0x20, 0x20, 0xFF, 0x34,
                                             0x12, 0, 0})},
                      ShortCase{0x06, Bytes({0x26, 0x06, 0x40, 0x00, 0x01, 0x20})}));

struct DeviceIdCase {
  const char *what;
  bool log;
  bool valid;
  uint8_t fw1, fw2, mfg1, mfg2;
  std::vector<std::string> strings;
  uint8_t type38Revision;
};

class SmbiosDeviceId : public SmbiosTest, public ::testing::WithParamInterface<DeviceIdCase> {};

TEST_P(SmbiosDeviceId, VersionAndManufacturerStrings) {
  const DeviceIdCase &c = GetParam();
  InstallSmbios();
  if (c.log) InstallSelfTestLog(c.fw1, c.fw2, 0x51, c.mfg1, c.mfg2, c.valid);
  Arm();
  const auto t45 = OfType(45);
  ASSERT_EQ(t45.size(), 1u) << c.what;
  EXPECT_EQ(t45[0].Strings(), c.strings) << c.what;
  const std::vector<uint8_t> f = t45[0].Formatted();
  const bool usable = c.strings.size() == 3;
  EXPECT_EQ(f[0x04], 1) << c.what;
  EXPECT_EQ(f[0x05], usable ? 2 : 0) << c.what;
  EXPECT_EQ(f[0x06], usable ? 1 : 0) << c.what;
  EXPECT_EQ(f[0x0A], usable ? 3 : 0) << c.what;
  if (!usable) {
    EXPECT_EQ(t45[0].bytes.size(), 40u) << c.what;
  }
  EXPECT_EQ(Only(38)[5], c.type38Revision) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmbiosDeviceId,
    ::testing::Values(
        DeviceIdCase{"revision 3.15, manufacturer 0x0157",
                     true,
                     true,
                     0x03,
                     0x15,
                     0x57,
                     0x01,
                     {"BMC Firmware", "3.15", "157"},
                     0x15},
        DeviceIdCase{"update bit masked off",
                     true,
                     true,
                     0x83,
                     0x15,
                     0x57,
                     0x01,
                     {"BMC Firmware", "3.15", "157"},
                     0x15},
        DeviceIdCase{
            "zeros", true, true, 0x00, 0x00, 0x00, 0x00, {"BMC Firmware", "0.00", "0"}, 0x15},
        DeviceIdCase{"largest values",
                     true,
                     true,
                     0x7F,
                     0x99,
                     0xFF,
                     0xFF,
                     {"BMC Firmware", "127.99", "ffff"},
                     0x15},
        DeviceIdCase{"minor digits as hex",
                     true,
                     true,
                     0x02,
                     0x0A,
                     0x34,
                     0x12,
                     {"BMC Firmware", "2.0a", "1234"},
                     0x15},
        DeviceIdCase{"log without a valid response",
                     true,
                     false,
                     0x03,
                     0x15,
                     0x57,
                     0x01,
                     {"BMC Firmware"},
                     0x00},
        DeviceIdCase{"no log", false, false, 0, 0, 0, 0, {"BMC Firmware"}, 0x00}));

TEST_F(SmbiosTest, NoSmbiosProtocolWaitsForItsInstallation) {
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x00, 0x00);
  EFI_EVENT event = Arm();
  EXPECT_TRUE(EventLive(event));
  EXPECT_TRUE(bmc.Log().empty());
  InstallSmbios();
  EXPECT_EQ(OfType(38).size(), 1u);
  EXPECT_EQ(OfType(45).size(), 1u);
  EXPECT_EQ(OfType(42).size(), 1u);
  EXPECT_FALSE(EventLive(event));
}

TEST_F(SmbiosTest, Type38AddFailingSkipsType45Only) {
  InstallSmbios();
  smbios->FailAdd(38, EFI_OUT_OF_RESOURCES);
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x00, 0x00);
  EFI_EVENT event = Arm();
  EXPECT_TRUE(OfType(38).empty());
  EXPECT_TRUE(OfType(45).empty());
  EXPECT_EQ(OfType(42).size(), 1u);
  EXPECT_TRUE(bmc.sysInfo.String(1).has_value()) << "the version report still runs";
  EXPECT_FALSE(EventLive(event));
  EXPECT_EQ(LiveBootServicesBytes(), 0u);
}

TEST_F(SmbiosTest, Type38LookupFailingAfterTheAddSkipsType45) {
  InstallSmbios();
  smbios->FailGetNextAfter(38, 0);
  Arm();
  EXPECT_EQ(OfType(38).size(), 1u) << "added, but never found again";
  EXPECT_TRUE(OfType(45).empty());
  EXPECT_EQ(OfType(42).size(), 1u);
}

struct AllocationCase {
  const char *what;
  uint64_t failing;  // n-th allocation of the run
  size_t type38, type45, type42;
};

class SmbiosAllocation : public SmbiosTest, public ::testing::WithParamInterface<AllocationCase> {};

TEST_P(SmbiosAllocation, OutOfMemorySkipsThatRecord) {
  const AllocationCase &c = GetParam();
  InstallSmbios();
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x00, 0x00);
  firmware->FailAllocationAt(c.failing);
  Arm();
  EXPECT_EQ(OfType(38).size(), c.type38) << c.what;
  EXPECT_EQ(OfType(45).size(), c.type45) << c.what;
  EXPECT_EQ(OfType(42).size(), c.type42) << c.what;
  EXPECT_EQ(LiveBootServicesBytes(), 0u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, SmbiosAllocation,
                         ::testing::Values(AllocationCase{"type 38 buffer", 1, 0, 0, 1},
                                           AllocationCase{"type 45 buffer", 2, 1, 0, 1},
                                           AllocationCase{"type 42 buffer", 3, 1, 1, 0}));

TEST_F(SmbiosTest, OperationsReportTheirOwnFailures) {
  InstallSmbios();
  EFI_SMBIOS_PROTOCOL *protocol = smbios->Protocol();
  EFI_SMBIOS_HANDLE handle = 0;
  EXPECT_EQ(UpdateIpmiDeviceRecord(nullptr, nullptr, &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(UpdateIpmiDeviceRecord(protocol, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AddFirmwareInventoryRecord(nullptr, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AddHostInterfaceRecord(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(smbios->AddCalls(), 0u);

  smbios->FailAdd(45, EFI_DEVICE_ERROR);
  EXPECT_EQ(AddFirmwareInventoryRecord(protocol, nullptr, 0x0102), EFI_DEVICE_ERROR);
  smbios->FailAdd(42, EFI_ALREADY_STARTED);
  EXPECT_EQ(AddHostInterfaceRecord(protocol), EFI_ALREADY_STARTED);
  firmware->FailAllocationAt(1);
  EXPECT_EQ(AddHostInterfaceRecord(protocol), EFI_OUT_OF_RESOURCES);
  firmware->FailAllocationAt(1);
  EXPECT_EQ(AddFirmwareInventoryRecord(protocol, nullptr, 0x0102), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(LiveBootServicesBytes(), 0u);
  EXPECT_TRUE(OfType(45).empty());
  EXPECT_TRUE(OfType(42).empty());

  // With no type 38 and no memory, the status of the lookup comes back.
  firmware->FailAllocationAt(1);
  EXPECT_EQ(UpdateIpmiDeviceRecord(protocol, nullptr, &handle), EFI_NOT_FOUND);
  smbios->FailAdd(38, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(UpdateIpmiDeviceRecord(protocol, nullptr, &handle), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(UpdateIpmiDeviceRecord(protocol, nullptr, &handle), EFI_SUCCESS);
  EXPECT_EQ(handle, OfType(38).at(0).handle);
}

// Records added one after the other each end their string set right after
// their own strings, whatever the longer strings of the one before were.
TEST_F(SmbiosTest, EachType45EndsItsStringSetAfterItsOwnStrings) {
  InstallSmbios();
  InstallSelfTestLog(0x7F, 0x99, 0x02, 0xFF, 0xFF);
  Arm();  // finds the log: its Device ID data is usable from now on
  BmcSelfTestLog shorter = selfTestLog;
  shorter.DeviceIdResponse[3] = 0x01;
  shorter.DeviceIdResponse[4] = 0x00;
  shorter.DeviceIdResponse[7] = 0x00;
  shorter.DeviceIdResponse[8] = 0x00;
  EFI_SMBIOS_PROTOCOL *protocol = smbios->Protocol();
  const EFI_STATUS longerStatus = AddFirmwareInventoryRecord(protocol, &selfTestLog, 0x0102);
  const EFI_STATUS shorterStatus = AddFirmwareInventoryRecord(protocol, &shorter, 0x0102);
  EXPECT_EQ(longerStatus, EFI_SUCCESS);
  EXPECT_EQ(shorterStatus, EFI_SUCCESS);
  const auto t45 = OfType(45);
  ASSERT_EQ(t45.size(), 3u);
  EXPECT_EQ(t45[1].Strings(), (std::vector<std::string>{"BMC Firmware", "127.99", "ffff"}));
  EXPECT_EQ(t45[2].Strings(), (std::vector<std::string>{"BMC Firmware", "1.00", "0"}));
  EXPECT_EQ(t45[2].bytes.size(), 26u + 13 + 5 + 2 + 1);
}

// Without an IpmiInstance there is nothing to describe: no record is
// touched or added.
TEST_F(SmbiosTest, WithoutAnInstanceNothingIsWritten) {
  InstallSmbios({{"type38", {{"handle", 0x3000}, {"interrupt", 5}}}});
  const std::vector<uint8_t> before = Only(38);
  driver.SetInstance(nullptr);
  EFI_SMBIOS_HANDLE handle = 0x1234;
  EXPECT_EQ(UpdateIpmiDeviceRecord(smbios->Protocol(), nullptr, &handle), EFI_NOT_READY);
  EXPECT_EQ(handle, 0x1234);
  EXPECT_EQ(AddHostInterfaceRecord(smbios->Protocol()), EFI_NOT_READY);
  EXPECT_EQ(Only(38), before);
  EXPECT_EQ(smbios->AddCalls(), 0u);
  EXPECT_EQ(LiveBootServicesBytes(), 0u);
}

// A notification that runs before the image has its boot services table
// looks nothing up and changes nothing.
TEST_F(SmbiosTest, WithoutBootServicesTheNotificationDoesNothing) {
  InstallSmbios();
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x00, 0x00);
  gBS = nullptr;
  SmbiosNotify(nullptr, nullptr);
  driver.Bind(*firmware);
  EXPECT_EQ(smbios->AddCalls(), 0u);
  EXPECT_TRUE(bmc.Log().empty());
}

// An SMBIOS protocol installed without an interface is not the platform's
// SMBIOS support yet: the notification waits for the next installation.
TEST_F(SmbiosTest, AProtocolWithoutAnInterfaceIsWaitedOn) {
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x00, 0x00);
  EFI_EVENT event = Arm();
  firmware->InstallProtocol(nullptr, kSmbiosProtocolGuid, nullptr);
  EXPECT_TRUE(EventLive(event));
  EXPECT_TRUE(bmc.Log().empty());
  EXPECT_EQ(smbios->AddCalls(), 0u);
}

}  // namespace
}  // namespace tablestest

namespace tablestest {
namespace {

class SmbiosShortType38Fields : public SmbiosTest, public ::testing::WithParamInterface<uint8_t> {};

// A platform record of every length, each field set to a value the driver
// does not write, and a string set behind it: a field is rewritten exactly
// when it lies whole inside the formatted area, every other byte (the
// strings included) is the platform's.
TEST_P(SmbiosShortType38Fields, EachFieldIsWrittenOnlyWhenWholeInside) {
  const uint8_t length = GetParam();
  InstallSmbios();
  const std::vector<uint8_t> platform = {0x26, length, 0x40, 0x00, 0x03, 0x15, 0x22, 0x10, 0x34,
                                         0x12, 0,      0,    0,    0,    0,    0,    0x10, 0x05};
  smbios->AddPlatformRecord(std::vector<uint8_t>(platform.begin(), platform.begin() + length),
                            {"platform"}, 0x0040);
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x00, 0x00);
  SelectInterface(InterfaceTypeKcs, true);
  Arm();
  const std::vector<uint8_t> driver = {0x26, length, 0x40, 0x00, 0x01, 0x20, 0x20, 0xFF, 0xA3,
                                       0x0C, 0,      0,    0,    0,    0,    0,    0x00, 0x00};
  // Fields: offset and width.
  const std::pair<uint8_t, uint8_t> fields[] = {{4, 1}, {5, 1},  {6, 1}, {7, 1},
                                                {8, 8}, {16, 1}, {17, 1}};
  std::vector<uint8_t> expected(platform.begin(), platform.begin() + length);
  for (const auto &[offset, width] : fields) {
    if (offset + width > length) continue;
    for (uint8_t k = offset; k < offset + width; ++k) expected[k] = driver[k];
  }
  const auto t38 = OfType(38);
  ASSERT_EQ(t38.size(), 1u);
  EXPECT_EQ(t38[0].Formatted(), expected);
  EXPECT_EQ(t38[0].Strings(), std::vector<std::string>{"platform"});
  ASSERT_EQ(t38[0].bytes.size(), length + sizeof("platform") + 1u);
  EXPECT_EQ(t38[0].bytes.back(), 0x00);
}

INSTANTIATE_TEST_SUITE_P(Lengths, SmbiosShortType38Fields,
                         ::testing::Values(4, 5, 6, 7, 8, 0x0F, 0x10, 0x11, 0x12));

}  // namespace
}  // namespace tablestest

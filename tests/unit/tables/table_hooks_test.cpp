// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform hook lists, with the test lists linked in place of the empty
// default ones and steered through TestHookControl: what each hook
// receives, and what its result and replacements do to what is published
// and sent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/protocol_notify.h"
#include "housekeeping/firmware_version.h"
#include "tables/platform_hooks.h"
#include "tables/smbios_records.h"
#include "tables/spmi_table.h"
#include "tests/support/hooks/test_hook_control.h"
#include "tests/unit/tables/tables_fixture.h"

namespace tablestest {
namespace {

class HooksTest : public TablesTest {
 protected:
  HooksTest() { firmware->InstallProtocol(nullptr, kTestHookControlGuid, &control); }

  void RunSmbios() {
    void *registration = nullptr;
    CreateProtocolNotify(&kSmbiosProtocolGuid, SmbiosNotify, &registration);
  }

  static uint64_t BaseAddress(const std::vector<uint8_t> &t38) {
    uint64_t base = 0;
    for (int i = 0; i < 8; ++i) base |= static_cast<uint64_t>(t38[8 + i]) << (8 * i);
    return base;
  }

  TestHookControl control{};
};

TEST_F(HooksTest, SmbiosHooksSeeEveryRecordAndTheStatusBeforeThem) {
  InstallSmbios();
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x00, 0x00);
  control.SmbiosFirstResult = EFI_UNSUPPORTED;
  control.SmbiosSecondResult = EFI_SUCCESS;
  RunSmbios();
  ASSERT_EQ(control.SmbiosCalls, 3u);
  EXPECT_EQ(control.SmbiosTypes[0], 38);
  EXPECT_EQ(control.SmbiosTypes[1], 45);
  EXPECT_EQ(control.SmbiosTypes[2], 42);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(control.SmbiosFirstPrevious[i], EFI_SUCCESS);
    EXPECT_EQ(control.SmbiosSecondPrevious[i], EFI_UNSUPPORTED);
  }
  // The list's result is its last hook's: success, the address stays.
  const auto t38 = smbios->RecordsOfType(38);
  ASSERT_EQ(t38.size(), 1u);
  EXPECT_EQ(BaseAddress(t38[0].Formatted()), 0xCA3u);
  EXPECT_EQ(smbios->RecordsOfType(45).size(), 1u);
}

TEST_F(HooksTest, AFailingListClearsTheType38AddressAndSkipsType45) {
  InstallSmbios();
  control.SmbiosSecondResult = EFI_DEVICE_ERROR;
  control.SmbiosFailType = 38;
  RunSmbios();
  const auto t38 = smbios->RecordsOfType(38);
  ASSERT_EQ(t38.size(), 1u);
  const std::vector<uint8_t> f = t38[0].Formatted();
  EXPECT_EQ(BaseAddress(f), 0u);
  EXPECT_EQ(f[0x10], 0x00);
  EXPECT_EQ(f[0x04], 0x01) << "the rest of the record stays";
  EXPECT_EQ(f[0x06], 0x20);
  EXPECT_TRUE(smbios->RecordsOfType(45).empty());
  EXPECT_EQ(smbios->RecordsOfType(42).size(), 1u);
}

// The published type 38 is the table's own copy, filled in place; a hook that
// fails after putting another record (or none) in its place does not save
// that copy from losing its address.
struct FailingType38Case {
  const char *name;
  bool withdraw;
};

void PrintTo(const FailingType38Case &c, std::ostream *os) { *os << c.name; }

class FailingType38Hooks : public HooksTest,
                           public ::testing::WithParamInterface<FailingType38Case> {};

TEST_P(FailingType38Hooks, ClearTheAddressOfThePublishedRecord) {
  InstallSmbios();
  uint8_t replacement[0x12] = {0x26, 0x12, 0xFF, 0xFF, 0x01, 0x20, 0x20, 0xFF, 0xA3,
                               0x0C, 0,    0,    0,    0,    0,    0,    0x01, 0x00};
  const std::vector<uint8_t> replacementBefore(replacement, replacement + sizeof(replacement));
  control.SmbiosSecondResult = EFI_DEVICE_ERROR;
  control.SmbiosFailType = 38;
  control.SmbiosReplaceType = 38;
  control.SmbiosReplacement =
      GetParam().withdraw ? nullptr : reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(replacement);
  RunSmbios();
  const auto t38 = smbios->RecordsOfType(38);
  ASSERT_EQ(t38.size(), 1u);
  const std::vector<uint8_t> f = t38[0].Formatted();
  EXPECT_EQ(BaseAddress(f), 0u);
  EXPECT_EQ(f[0x10], 0x00);
  EXPECT_EQ(f[0x04], 0x01);
  EXPECT_TRUE(smbios->RecordsOfType(45).empty());
  EXPECT_EQ(std::vector<uint8_t>(replacement, replacement + sizeof(replacement)),
            replacementBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingType38Hooks,
                         ::testing::Values(FailingType38Case{"Withdrawn", true},
                                           FailingType38Case{"Replaced", false}));

TEST_F(HooksTest, AFailingListDoesNotStopType45Or42) {
  InstallSmbios();
  control.SmbiosSecondResult = EFI_DEVICE_ERROR;
  control.SmbiosFailType = 45;
  RunSmbios();
  EXPECT_EQ(BaseAddress(smbios->RecordsOfType(38).at(0).Formatted()), 0xCA3u);
  EXPECT_EQ(smbios->RecordsOfType(45).size(), 1u);
  control.SmbiosFailType = 42;
  EXPECT_EQ(AddHostInterfaceRecord(smbios->Protocol()), EFI_SUCCESS);
  EXPECT_EQ(smbios->RecordsOfType(42).size(), 2u);
}

TEST_F(HooksTest, AReplacementRecordIsWhatGetsAdded) {
  InstallSmbios();
  // A type 42 of the platform's own: network host interface, no data.
  uint8_t replacement[] = {0x2A, 0x08, 0xFF, 0xFF, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00};
  control.SmbiosReplaceType = 42;
  control.SmbiosReplacement = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(replacement);
  RunSmbios();
  const auto t42 = smbios->RecordsOfType(42);
  ASSERT_EQ(t42.size(), 1u);
  EXPECT_EQ(t42[0].Length(), 0x08);
  EXPECT_EQ(t42[0].Formatted()[4], 0x40);
  // The driver freed its own buffer, not the replacement.
  EXPECT_EQ(LiveBootServicesBytes(), 0u);
}

TEST_F(HooksTest, AWithdrawnRecordIsNotAdded) {
  InstallSmbios();
  control.SmbiosReplaceType = 45;
  control.SmbiosReplacement = nullptr;
  EXPECT_EQ(AddFirmwareInventoryRecord(smbios->Protocol(), nullptr, 0x0001), EFI_ABORTED);
  EXPECT_TRUE(smbios->RecordsOfType(45).empty());
  EXPECT_EQ(smbios->AddCalls(), 0u);
  EXPECT_EQ(LiveBootServicesBytes(), 0u);
}

TEST_F(HooksTest, SpmiHookSeesEachTableAndBootServices) {
  InstallAcpi();
  SelectInterface(InterfaceTypeKcs, true, false, true);
  control.SpmiResult = EFI_DEVICE_ERROR;
  control.SpmiFailInterfaceType = 4;
  InstallSpmiTables(nullptr, nullptr);
  ASSERT_EQ(control.SpmiCalls, 2u);
  EXPECT_EQ(control.SpmiInterfaceTypes[0], 1);
  EXPECT_EQ(control.SpmiInterfaceTypes[1], 4);
  EXPECT_EQ(control.SpmiBootServices, gBS);
  const auto tables = acpi->TablesWithSignature("SPMI");
  ASSERT_EQ(tables.size(), 2u) << "a refused table is installed all the same";
  const std::vector<uint8_t> kcsTable = tables[0].Bytes();
  const std::vector<uint8_t> ssifTable = tables[1].Bytes();
  EXPECT_EQ(std::vector<uint8_t>(kcsTable.begin() + 48, kcsTable.begin() + 60),
            Bytes({0x01, 0x08, 0x00, 0x01, 0xA2, 0x0C, 0, 0, 0, 0, 0, 0}));
  // Address and its space cleared, width and access size as they were.
  EXPECT_EQ(std::vector<uint8_t>(ssifTable.begin() + 48, ssifTable.begin() + 60),
            Bytes({0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(HooksTest, SpmiReplacementIsInstalledWithItsOwnLength) {
  InstallAcpi();
  std::vector<uint8_t> replacement(80, 0);
  std::memcpy(replacement.data(), "SPMI", 4);
  replacement[4] = 80;
  replacement[8] = 5;
  replacement[36] = 0x01;
  control.SpmiReplacement = reinterpret_cast<SpmiTable *>(replacement.data());
  InstallSpmiTables(nullptr, nullptr);
  ASSERT_EQ(acpi->InstallCalls().size(), 1u);
  EXPECT_EQ(acpi->InstallCalls()[0].size, 80u);
  EXPECT_EQ(acpi->TablesWithSignature("SPMI").at(0).length, 80u);
  EXPECT_EQ(firmware->LiveBytes(EfiRuntimeServicesData), 0u);
}

TEST_F(HooksTest, SystemInfoHooksSupplyFurtherStrings) {
  InstallSmbios({{"biosVersion", "SIM.1.2.3"}});
  const char systemName[] = "sim-board-07";
  control.SystemInfoString[0] = systemName;
  control.SystemInfoSelector[0] = 0x102;  // only the low 8 bits count: parameter 2
  control.SystemInfoEncoding[0] = 1;
  control.SystemInfoResult[1] = EFI_SUCCESS;  // the second supplies nothing
  EXPECT_EQ(ReportFirmwareVersion(smbios->Protocol()), EFI_SUCCESS);
  EXPECT_EQ(control.SystemInfoCalls[0], 1u);
  EXPECT_EQ(control.SystemInfoCalls[1], 1u);
  EXPECT_TRUE(control.SystemInfoStringWasNull[0]);
  EXPECT_TRUE(control.SystemInfoStringWasNull[1]);
  EXPECT_EQ(bmc.sysInfo.String(1), std::optional<std::string>("SIM.1.2.3"));
  EXPECT_EQ(bmc.sysInfo.String(2), std::optional<std::string>(systemName));
  EXPECT_EQ(bmc.sysInfo.Parameter(2)->encoding, 1);
}

// The low 8 bits of the selector, all of them: an OEM parameter.
TEST_F(HooksTest, SystemInfoHookSelectorKeepsItsLowByte) {
  InstallSmbios({{"biosVersion", "SIM.1.2.3"}});
  control.SystemInfoString[0] = "oem-string";
  control.SystemInfoSelector[0] = 0x1C3;
  EXPECT_EQ(ReportFirmwareVersion(smbios->Protocol()), EFI_SUCCESS);
  EXPECT_EQ(bmc.sysInfo.String(0xC3), std::optional<std::string>("oem-string"));
  EXPECT_FALSE(bmc.sysInfo.Parameter(0xC2).has_value());
}

struct ResultCase {
  const char *what;
  const char *firstString;
  EFI_STATUS firstResult;
  EFI_STATUS secondResult;
  EFI_STATUS report;
  bool parameter2Sent;
};

class SystemInfoResults : public HooksTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(SystemInfoResults, TheLastHookOrItsSendDecides) {
  const ResultCase &c = GetParam();
  InstallSmbios();
  control.SystemInfoString[0] = c.firstString;
  control.SystemInfoSelector[0] = 2;
  control.SystemInfoResult[0] = c.firstResult;
  control.SystemInfoResult[1] = c.secondResult;
  EXPECT_EQ(ReportFirmwareVersion(smbios->Protocol()), c.report) << c.what;
  EXPECT_EQ(bmc.sysInfo.Parameter(2).has_value(), c.parameter2Sent) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemInfoResults,
    ::testing::Values(
        ResultCase{"both succeed", "name-one", EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, true},
        ResultCase{"last hook fails", "name-one", EFI_SUCCESS, EFI_NOT_FOUND, EFI_NOT_FOUND, true},
        ResultCase{"a failing hook's string is not sent", "name-one", EFI_UNSUPPORTED, EFI_SUCCESS,
                   EFI_SUCCESS, false},
        ResultCase{"a refused send is overtaken by the last hook", "ab", EFI_SUCCESS, EFI_SUCCESS,
                   EFI_SUCCESS, false}));

TEST_F(HooksTest, AFailedVersionSendSkipsTheHooks) {
  InstallSmbios({{"biosVersion", "V1"}});
  control.SystemInfoString[0] = "name-one";
  EXPECT_EQ(ReportFirmwareVersion(smbios->Protocol()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(control.SystemInfoCalls[0], 0u);
  EXPECT_EQ(control.SystemInfoCalls[1], 0u);
  EXPECT_TRUE(bmc.Log().empty());
}

TEST_F(HooksTest, WithoutAControlBlockTheHooksChangeNothing) {
  firmware->UninstallProtocol(firmware->HandlesWith(kTestHookControlGuid).at(0),
                              kTestHookControlGuid);
  InstallSmbios();
  InstallAcpi();
  RunSmbios();
  InstallSpmiTables(nullptr, nullptr);
  EXPECT_EQ(BaseAddress(smbios->RecordsOfType(38).at(0).Formatted()), 0xCA3u);
  EXPECT_EQ(smbios->RecordsOfType(45).size(), 1u);
  EXPECT_EQ(acpi->TablesWithSignature("SPMI").size(), 1u);
  EXPECT_EQ(control.SmbiosCalls, 0u);
}

}  // namespace
}  // namespace tablestest

namespace tablestest {
namespace {

// A hook that withdraws the table leaves nothing to install, and the
// buffer is still given back.
TEST_F(HooksTest, AWithdrawnSpmiTableIsNotInstalled) {
  InstallAcpi();
  control.SpmiWithdraw = true;
  InstallSpmiTables(nullptr, nullptr);
  EXPECT_EQ(control.SpmiCalls, 1u);
  EXPECT_TRUE(acpi->InstallCalls().empty());
  EXPECT_EQ(firmware->LiveBytes(EfiRuntimeServicesData), 0u);
}

// The list may be run without asking whether any hook ran.
TEST_F(HooksTest, SpmiHooksRunWithoutTheRanFlag) {
  SpmiTable table{};
  SpmiTable *pointer = &table;
  control.SpmiResult = EFI_DEVICE_ERROR;
  EXPECT_EQ(RunSpmiTableHooks(gBS, &pointer, nullptr), EFI_DEVICE_ERROR);
  EXPECT_EQ(control.SpmiCalls, 1u);
  EXPECT_EQ(pointer, &table);
}

// Every SPMI hook runs on every table, in order; the list's result is its
// last hook's, so a failure of the first alone leaves the address.
TEST_F(HooksTest, EverySpmiHookRunsAndTheLastOneDecides) {
  InstallAcpi();
  SelectInterface(InterfaceTypeKcs, true, true, false);
  control.SpmiFirstResult = EFI_DEVICE_ERROR;
  InstallSpmiTables(nullptr, nullptr);
  EXPECT_EQ(control.SpmiFirstCalls, 2u);
  ASSERT_EQ(control.SpmiCalls, 2u);
  EXPECT_EQ(control.SpmiInterfaceTypes[0], 1);
  EXPECT_EQ(control.SpmiInterfaceTypes[1], 3);
  const auto tables = acpi->TablesWithSignature("SPMI");
  ASSERT_EQ(tables.size(), 2u);
  const std::vector<uint8_t> kcsTable = tables[0].Bytes();
  const std::vector<uint8_t> btTable = tables[1].Bytes();
  EXPECT_EQ(std::vector<uint8_t>(kcsTable.begin() + 48, kcsTable.begin() + 60),
            Bytes({0x01, 0x08, 0x00, 0x01, 0xA2, 0x0C, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(btTable.begin() + 48, btTable.begin() + 60),
            Bytes({0x01, 0x08, 0x00, 0x01, 0xE4, 0x00, 0, 0, 0, 0, 0, 0}));
}

// A refused platform record shorter than the structure loses its address
// (and the modifier a hook wrote) only where each lies whole inside its
// formatted area; the bytes after that area (a string set here) stay the
// platform's.
class RefusedShortType38 : public HooksTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(RefusedShortType38, IsClearedOnlyInsideItsFormattedArea) {
  const uint8_t length = GetParam();
  InstallSmbios();
  const std::vector<uint8_t> platform = {0x26, length, 0x40, 0x00, 0x03, 0x15, 0x22, 0x10, 0x34,
                                         0x12, 0,      0,    0,    0,    0,    0,    0x10, 0x05};
  smbios->AddPlatformRecord(std::vector<uint8_t>(platform.begin(), platform.begin() + length),
                            {"platform"}, 0x0040);
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x00, 0x00);
  control.SmbiosSecondResult = EFI_DEVICE_ERROR;
  control.SmbiosFailType = 38;
  control.SmbiosSetModifier = 0x10;
  RunSmbios();
  // As filled (KCS, IPMI 2.0, BMC 0x20, no NV storage), then cleared: no
  // address, modifier 0.
  const std::vector<uint8_t> refused = {0x26, length, 0x40, 0x00, 0x01, 0x20, 0x20, 0xFF, 0,
                                        0,    0,      0,    0,    0,    0,    0,    0x00, 0x00};
  const std::pair<uint8_t, uint8_t> fields[] = {{4, 1}, {5, 1},  {6, 1}, {7, 1},
                                                {8, 8}, {16, 1}, {17, 1}};
  std::vector<uint8_t> expected(platform.begin(), platform.begin() + length);
  for (const auto &[offset, width] : fields) {
    if (offset + width > length) continue;
    for (uint8_t k = offset; k < offset + width; ++k) expected[k] = refused[k];
  }
  const auto t38 = smbios->RecordsOfType(38);
  ASSERT_EQ(t38.size(), 1u);
  EXPECT_EQ(t38[0].Formatted(), expected);
  EXPECT_EQ(t38[0].Strings(), std::vector<std::string>{"platform"});
  EXPECT_TRUE(smbios->RecordsOfType(45).empty());
}

INSTANTIATE_TEST_SUITE_P(Lengths, RefusedShortType38,
                         ::testing::Values(0x08, 0x0C, 0x0F, 0x10, 0x11, 0x12));

// The caller's handle is written only for a type 38 the hooks accepted.
TEST_F(HooksTest, ARefusedType38GivesNoHandle) {
  InstallSmbios();
  control.SmbiosSecondResult = EFI_DEVICE_ERROR;
  control.SmbiosFailType = 38;
  EFI_SMBIOS_HANDLE handle = 0x1234;
  EXPECT_EQ(UpdateIpmiDeviceRecord(smbios->Protocol(), nullptr, &handle), EFI_DEVICE_ERROR);
  EXPECT_EQ(handle, 0x1234);
  ASSERT_EQ(smbios->RecordsOfType(38).size(), 1u) << "the record itself stays";
  control.SmbiosSecondResult = EFI_SUCCESS;
  EXPECT_EQ(UpdateIpmiDeviceRecord(smbios->Protocol(), nullptr, &handle), EFI_SUCCESS);
  EXPECT_EQ(handle, smbios->RecordsOfType(38).at(0).handle);
}

// A type 38 the driver had to add and the hooks refused still makes way for
// the platform's when that comes later: the table ends with one type 38,
// the platform's, carrying the driver's fields, its Base Address cleared by
// the hooks' refusal as it would be had it been there first.
TEST_F(HooksTest, ARefusedType38OfTheDriversMakesWayForTheLatePlatformOne) {
  InstallSmbios();
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x00, 0x00);
  control.SmbiosSecondResult = EFI_DEVICE_ERROR;
  control.SmbiosFailType = 38;
  RunSmbios();
  ASSERT_EQ(smbios->RecordsOfType(38).size(), 1u);
  ASSERT_TRUE(smbios->RecordsOfType(45).empty());

  std::vector<uint8_t> platform = {0x26, 0x12, 0x00, 0x30, 0x01, 0x20, 0x20, 0x00, 0xA3, 0x0C,
                                   0,    0,    0,    0,    0,    0,    0x00, 0x05, 0x00, 0x00};
  EFI_SMBIOS_HANDLE handle = 0x3000;
  EFI_SMBIOS_PROTOCOL *protocol = smbios->Protocol();
  ASSERT_EQ(protocol->Add(protocol, nullptr, &handle,
                          reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(platform.data())),
            EFI_SUCCESS);

  const auto t38 = smbios->RecordsOfType(38);
  ASSERT_EQ(t38.size(), 1u);
  EXPECT_EQ(t38[0].handle, 0x3000);
  const std::vector<uint8_t> f = t38[0].Formatted();
  EXPECT_EQ(BaseAddress(f), 0u);
  EXPECT_EQ(f[0x07], 0xFF);
  EXPECT_EQ(f[0x11], 0x00);
}

// A hook may put a shorter type 45 in place of the driver's. When the
// platform's type 38 arrives later, the merge points the driver's type 45
// at it only where that record has room for the handle.
TEST_F(HooksTest, ALateType38LeavesAShortType45AsItIs) {
  InstallSmbios();
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x00, 0x00);
  // 0x18 bytes: everything up to the component count, one string.
  uint8_t replacement[0x18 + 4] = {0x2D, 0x18, 0xFF, 0xFF, 0x01};
  replacement[0x17] = 1;
  replacement[0x18] = 'A';
  replacement[0x19] = 'B';
  control.SmbiosReplaceType = 45;
  control.SmbiosReplacement = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(replacement);
  RunSmbios();
  const auto before = smbios->RecordsOfType(45);
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(before[0].Length(), 0x18);
  ASSERT_EQ(smbios->RecordsOfType(38).size(), 1u);

  std::vector<uint8_t> platform = {0x26, 0x12, 0x00, 0x30, 0x01, 0x20, 0x20, 0x00, 0xA3, 0x0C,
                                   0,    0,    0,    0,    0,    0,    0x00, 0x05, 0x00, 0x00};
  EFI_SMBIOS_HANDLE handle = 0x3000;
  EFI_SMBIOS_PROTOCOL *protocol = smbios->Protocol();
  ASSERT_EQ(protocol->Add(protocol, nullptr, &handle,
                          reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(platform.data())),
            EFI_SUCCESS);

  const auto t38 = smbios->RecordsOfType(38);
  ASSERT_EQ(t38.size(), 1u);
  EXPECT_EQ(t38[0].handle, 0x3000);
  const auto after = smbios->RecordsOfType(45);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].bytes, before[0].bytes);
  EXPECT_EQ(after[0].Strings(), std::vector<std::string>{"AB"});
}

}  // namespace
}  // namespace tablestest

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SPMI tables: one per ready interface, their bytes, the template's
// OEM fields and revision, the EndOfDxe registration, and the runs that
// must wait for the next ACPI table signal.
#include <gtest/gtest.h>

#include <vector>

#include "interfaces/kcs.h"
#include "tables/dsdt_patch.h"
#include "tables/spmi_table.h"
#include "tests/unit/tables/tables_fixture.h"
#include "uefi/protocols/well_known_guids.h"

namespace tablestest {
namespace {

class SpmiTest : public TablesTest {
 protected:
  // Arms the tables as the self-test does: an event in the ACPI 2.0 table
  // group, then one direct call with it.
  EFI_EVENT Arm() {
    EFI_EVENT event = nullptr;
    EXPECT_EQ(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, InstallSpmiTables, nullptr,
                                 &kAcpi20TableGuid, &event),
              EFI_SUCCESS);
    InstallSpmiTables(event, nullptr);
    return event;
  }

  bool EventLive(EFI_EVENT event) const {
    for (const sim::EventInfo &e : firmware->LiveEvents()) {
      if (e.event == event) return true;
    }
    return false;
  }

  int EndOfDxePatchEvents() const {
    int count = 0;
    for (const sim::EventInfo &e : firmware->LiveEvents()) {
      if (e.group && GuidEqual(*e.group, kEventGroupEndOfDxeGuid) && e.notify == PatchDsdtObjects &&
          e.notifyTpl == TPL_CALLBACK && e.context == nullptr) {
        ++count;
      }
    }
    return count;
  }

  std::vector<std::vector<uint8_t>> SpmiTables() const {
    std::vector<std::vector<uint8_t>> out;
    for (const sim::SimAcpi::Table &t : acpi->TablesWithSignature("SPMI")) out.push_back(t.Bytes());
    return out;
  }
};

// The whole KCS table for IPMI 2.0, checksum byte aside.
const std::vector<uint8_t> kKcsTable = Bytes({
    'S',  'P',  'M',  'I',  0x41, 0x00, 0x00, 0x00,  // signature, length 65
    0x05, 0x00,                                      // revision 5, checksum (not compared)
    'M',  'O',  'L',  'T',  'E',  'N',               // OEM ID
    'V',  ' ',  'O',  ' ',  'K',  ' ',  0x00, 0x00,  // OEM Table ID
    0x00, 0x00, 0x00, 0x00,                          // OEM revision
    'V',  'O',  'K',  '.',                           // creator ID
    0x00, 0x00, 0x00, 0x00,                          // creator revision
    0x01, 0x01, 0x00, 0x02,                          // KCS, reserved 1, revision 2.0
    0x00, 0x00, 0x00, 0x00,                          // interrupt type, GPE, reserved, PCI flag
    0x00, 0x00, 0x00, 0x00,                          // global system interrupt
    0x01, 0x08, 0x00, 0x01,                          // system I/O, 8 bits, offset 0, byte access
    0xA2, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
});

TEST_F(SpmiTest, KcsTableBytes) {
  InstallAcpi();
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x57, 0x01);
  Arm();
  const auto tables = SpmiTables();
  ASSERT_EQ(tables.size(), 1u);
  std::vector<uint8_t> table = tables[0];
  EXPECT_TRUE(sim::SimAcpi::ChecksumValid(table));
  table[9] = 0x00;
  EXPECT_EQ(table, kKcsTable);
  ASSERT_EQ(acpi->InstallCalls().size(), 1u);
  EXPECT_EQ(acpi->InstallCalls()[0].size, 65u);
}

struct ReadinessCase {
  const char *what;
  uint32_t selected;
  bool kcs, bt, ssif;
  std::vector<uint8_t> interfaces;  // Interface Type of each table, in order
  // What the KCS back-end found of a KCS device (read only with another
  // carrier selected).
  uint8_t kcsPresence = kKcsPresenceShown;
};

class SpmiReadiness : public SpmiTest, public ::testing::WithParamInterface<ReadinessCase> {};

TEST_P(SpmiReadiness, OneTablePerReadyInterfaceInOrder) {
  const ReadinessCase &c = GetParam();
  InstallAcpi();
  SelectInterface(c.selected, c.kcs, c.bt, c.ssif);
  kcs.Presence = c.kcsPresence;
  EFI_EVENT event = Arm();
  const auto tables = SpmiTables();
  ASSERT_EQ(tables.size(), c.interfaces.size()) << c.what;
  for (size_t i = 0; i < tables.size(); ++i) {
    const std::vector<uint8_t> &t = tables[i];
    EXPECT_EQ(t[36], c.interfaces[i]) << c.what;
    EXPECT_EQ(t[37], 0x01) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(t.begin() + 10, t.begin() + 16),
              Bytes({'M', 'O', 'L', 'T', 'E', 'N'}));
    EXPECT_EQ(std::vector<uint8_t>(t.begin() + 16, t.begin() + 24),
              Bytes({'V', ' ', 'O', ' ', 'K', ' ', 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(t.begin() + 28, t.begin() + 32), Bytes({'V', 'O', 'K', '.'}));
    EXPECT_TRUE(sim::SimAcpi::ChecksumValid(t));
    const std::vector<uint8_t> gas(t.begin() + 48, t.begin() + 60);
    switch (c.interfaces[i]) {
      case 1:
        EXPECT_EQ(gas, Bytes({0x01, 0x08, 0x00, 0x01, 0xA2, 0x0C, 0, 0, 0, 0, 0, 0})) << c.what;
        break;
      case 3:
        EXPECT_EQ(gas, Bytes({0x01, 0x08, 0x00, 0x01, 0xE4, 0x00, 0, 0, 0, 0, 0, 0})) << c.what;
        break;
      case 4:
        EXPECT_EQ(gas, Bytes({0x04, 0x00, 0x00, 0x01, 0x10, 0x00, 0, 0, 0, 0, 0, 0})) << c.what;
        break;
      default:
        ADD_FAILURE() << "unexpected interface " << int(c.interfaces[i]);
    }
  }
  // The run did its work: its own event is closed, the DSDT patch armed.
  EXPECT_FALSE(EventLive(event)) << c.what;
  EXPECT_EQ(EndOfDxePatchEvents(), 1) << c.what;
  EXPECT_EQ(firmware->LiveBytes(EfiRuntimeServicesData), 0u) << "the buffer is freed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpmiReadiness,
    ::testing::Values(ReadinessCase{"KCS only", 1, true, false, false, {1}},
                      ReadinessCase{"KCS and SSIF, not BT", 1, true, false, true, {1, 4}},
                      ReadinessCase{"KCS selected, BT ready too", 1, true, true, false, {1, 3}},
                      ReadinessCase{"all three", 4, true, true, true, {1, 3, 4}},
                      ReadinessCase{"KCS selected but not ready", 1, false, false, false, {}},
                      ReadinessCase{
                          "IPMB selected, nothing of the three ready", 5, false, false, false, {}},
                      ReadinessCase{"USB selected, BT ready", 6, false, true, false, {3}},
                      ReadinessCase{"IPMB selected, KCS initialised, no KCS device",
                                    5,
                                    true,
                                    false,
                                    false,
                                    {},
                                    kKcsPresenceAbsent},
                      ReadinessCase{"USB selected, a KCS device shown, BT ready",
                                    6,
                                    true,
                                    true,
                                    false,
                                    {1, 3},
                                    kKcsPresenceShown},
                      ReadinessCase{"KCS selected, its status never read",
                                    1,
                                    true,
                                    false,
                                    false,
                                    {1},
                                    kKcsPresenceUnknown}));

TEST_F(SpmiTest, NoKcsContextMeansKcsIsNotReady) {
  InstallAcpi();
  SelectInterface(InterfaceTypeBt, false, true, false);
  instance.Area.Kcs = nullptr;
  Arm();
  const auto tables = SpmiTables();
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0][36], 3);
}

struct RevisionCase {
  uint8_t ipmiVersion;
  bool valid;
  uint16_t revision;
  uint8_t byte38, byte39;
};

class SpmiRevision : public SpmiTest, public ::testing::WithParamInterface<RevisionCase> {};

TEST_P(SpmiRevision, FromTheIpmiVersionOfGetDeviceId) {
  const RevisionCase &c = GetParam();
  InstallAcpi();
  InstallSelfTestLog(0x01, 0x00, c.ipmiVersion, 0, 0, c.valid);
  Arm();
  EXPECT_EQ(GetIpmiSpecRevision(), c.revision);
  const auto tables = SpmiTables();
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0][38], c.byte38);
  EXPECT_EQ(tables[0][39], c.byte39);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpmiRevision,
                         ::testing::Values(RevisionCase{0x02, true, 0x0200, 0x00, 0x02},
                                           RevisionCase{0x51, true, 0x0150, 0x50, 0x01},
                                           RevisionCase{0x00, true, 0x0000, 0x00, 0x00},
                                           // The valid flag is not consulted.
                                           RevisionCase{0x02, false, 0x0200, 0x00, 0x02}));

TEST_F(SpmiTest, WithoutSelfTestLogTheRevisionOfAnEarlierRunStays) {
  InstallAcpi();
  Arm();
  EXPECT_EQ(GetIpmiSpecRevision(), 0);
  ASSERT_EQ(SpmiTables().size(), 1u);
  EXPECT_EQ(SpmiTables()[0][38], 0x00);
  EXPECT_EQ(SpmiTables()[0][39], 0x00);

  // A second run (as another boot path could make) with a log, then one without.
  InstallSelfTestLog(0x01, 0x00, 0x02, 0, 0);
  Arm();
  firmware->UninstallProtocol(firmware->HandlesWith(kBmcSelfTestLogProtocolGuid)[0],
                              kBmcSelfTestLogProtocolGuid);
  Arm();
  const auto tables = SpmiTables();
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[2][39], 0x02);
  EXPECT_EQ(GetIpmiSpecRevision(), 0x0200);
}

// Installing a table reinstalls the ACPI configuration table, which signals
// the group the armed event listens to, inside the run that installs.
TEST_F(SpmiTest, GroupSignalDuringTheRunInstallsNothingTwice) {
  InstallAcpi();
  SelectInterface(InterfaceTypeKcs, true, true, true);
  EFI_EVENT event = Arm();
  EXPECT_EQ(SpmiTables().size(), 3u);
  EXPECT_EQ(acpi->InstallCalls().size(), 3u);
  EXPECT_EQ(EndOfDxePatchEvents(), 1);
  EXPECT_FALSE(EventLive(event));
  // Later signals of the group find the event closed.
  firmware->SignalEventGroup(kAcpi20TableGuid);
  EXPECT_EQ(SpmiTables().size(), 3u);
}

TEST_F(SpmiTest, NoTableProtocolWaitsForTheNextSignal) {
  acpi->Configure(nlohmann::json::object());
  acpi->Install(false, true);
  EFI_EVENT event = Arm();
  EXPECT_TRUE(SpmiTables().empty());
  EXPECT_TRUE(EventLive(event));
  EXPECT_EQ(EndOfDxePatchEvents(), 0);

  // The platform's ACPI support arrives and publishes the ACPI 2.0 table.
  firmware->InstallProtocol(nullptr, kAcpiTableProtocolGuid, acpi->TableProtocol());
  firmware->InstallConfigurationTable(kAcpi20TableGuid, nullptr);
  EXPECT_EQ(SpmiTables().size(), 1u);
  EXPECT_FALSE(EventLive(event));
  EXPECT_EQ(EndOfDxePatchEvents(), 1);
}

// An ACPI table protocol installed without an interface is not the
// platform's ACPI support yet: nothing is allocated or armed.
TEST_F(SpmiTest, ATableProtocolWithoutAnInterfaceWaits) {
  acpi->Configure(nlohmann::json::object());
  acpi->Install(false, true);
  firmware->InstallProtocol(nullptr, kAcpiTableProtocolGuid, nullptr);
  EFI_EVENT event = Arm();
  EXPECT_TRUE(acpi->InstallCalls().empty());
  EXPECT_TRUE(EventLive(event));
  EXPECT_EQ(EndOfDxePatchEvents(), 0);
  EXPECT_EQ(firmware->LiveBytes(EfiRuntimeServicesData), 0u);
}

TEST_F(SpmiTest, NoMemoryWaitsForTheNextSignal) {
  InstallAcpi();
  firmware->FailAllocationAt(1);
  EFI_EVENT event = Arm();
  EXPECT_TRUE(SpmiTables().empty());
  EXPECT_TRUE(EventLive(event));
  EXPECT_EQ(EndOfDxePatchEvents(), 0);
  firmware->SignalEventGroup(kAcpi20TableGuid);
  EXPECT_EQ(SpmiTables().size(), 1u);
  EXPECT_FALSE(EventLive(event));
}

TEST_F(SpmiTest, NoEndOfDxeEventFreesTheBufferAndWaits) {
  InstallAcpi();
  EFI_EVENT event = nullptr;
  ASSERT_EQ(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, InstallSpmiTables, nullptr,
                               &kAcpi20TableGuid, &event),
            EFI_SUCCESS);
  firmware->FailService("CreateEventEx", EFI_OUT_OF_RESOURCES);
  InstallSpmiTables(event, nullptr);
  EXPECT_TRUE(SpmiTables().empty());
  EXPECT_TRUE(EventLive(event));
  EXPECT_EQ(firmware->LiveBytes(EfiRuntimeServicesData), 0u);
  firmware->SignalEventGroup(kAcpi20TableGuid);
  EXPECT_EQ(SpmiTables().size(), 1u);
  EXPECT_EQ(EndOfDxePatchEvents(), 1);
}

TEST_F(SpmiTest, AFailedInstallIsNotRetriedAndTheOthersGoOn) {
  InstallAcpi();
  SelectInterface(InterfaceTypeKcs, true, true, false);
  acpi->FailInstall(EFI_OUT_OF_RESOURCES);
  EFI_EVENT event = Arm();
  ASSERT_EQ(acpi->InstallCalls().size(), 2u);
  EXPECT_EQ(acpi->InstallCalls()[0].status, EFI_OUT_OF_RESOURCES);
  const auto tables = SpmiTables();
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0][36], 3);
  EXPECT_FALSE(EventLive(event));
}

}  // namespace
}  // namespace tablestest

// SPDX-License-Identifier: BSD-2-Clause-Patent
// A driver started early by the DXE dispatcher meets an SMBIOS table that
// the platform is still filling: the platform's own type 38 and its type 0
// arrive after the driver's notification ran. The table must still end up
// with exactly one type 38 (the platform's, with the driver's fields, type
// 45 pointing at it), and the BMC must still learn the firmware version.
// The simulated SMBIOS protocol publishes the table anew on every change,
// as firmware does; that is what the driver watches.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/driver_events.h"
#include "base/protocol_notify.h"
#include "include/ipmi_commands.h"
#include "tables/smbios_records.h"
#include "tests/unit/tables/tables_fixture.h"
#include "uefi/protocols/well_known_guids.h"

namespace tablestest {
namespace {

constexpr EFI_SMBIOS_HANDLE kPlatformType38 = 0x3000;
// The watch: the two table event groups and ReadyToBoot.
constexpr uint32_t kWatchEvents = 3;
// Type 38 Interface Type values.
constexpr uint8_t kSmbiosKcs = 0x01;
constexpr uint8_t kSmbiosBt = 0x03;
constexpr uint8_t kSmbiosSsif = 0x04;
// The driver's fields in the platform's record at 0x3000: KCS at 0xCA3, IPMI
// 2.0, BMC at 0x20, no NV storage, no interrupt.
std::vector<uint8_t> MergedType38() {
  return {0x26, 0x12, 0x00, 0x30, 0x01, 0x20, 0x20, 0xFF, 0xA3, 0x0C, 0, 0, 0, 0, 0, 0, 0x00, 0x00};
}

class LatePlatformRecordsTest : public TablesTest {
 protected:
  void Arm() {
    void *registration = nullptr;
    CreateProtocolNotify(&kSmbiosProtocolGuid, SmbiosNotify, &registration);
  }

  // The platform's IPMI record as the machine's firmware publishes it:
  // KCS at 0xCA3, NV storage 0, interrupt 5, added through the protocol.
  void PlatformAddsType38(EFI_SMBIOS_HANDLE handle = kPlatformType38,
                          uint8_t interfaceType = kSmbiosKcs) {
    ASSERT_EQ(PlatformAdds(PlatformType38(handle, interfaceType), {}, handle), EFI_SUCCESS);
  }

  // Adds a record (its formatted area and strings) through the protocol
  // under this handle, as firmware that copies a table built elsewhere
  // does; its status.
  EFI_STATUS PlatformAdds(std::vector<uint8_t> record, const std::vector<std::string> &strings,
                          EFI_SMBIOS_HANDLE handle) {
    record[1] = static_cast<uint8_t>(record.size());
    for (const std::string &text : strings) {
      record.insert(record.end(), text.begin(), text.end());
      record.push_back(0);
    }
    if (strings.empty()) record.push_back(0);
    record.push_back(0);
    EFI_SMBIOS_PROTOCOL *protocol = smbios->Protocol();
    return protocol->Add(protocol, nullptr, &handle,
                         reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(record.data()));
  }

  // Its formatted area.
  static std::vector<uint8_t> PlatformType38(EFI_SMBIOS_HANDLE handle = kPlatformType38,
                                             uint8_t interfaceType = kSmbiosKcs) {
    return {0x26,
            0x12,
            static_cast<uint8_t>(handle),
            static_cast<uint8_t>(handle >> 8),
            interfaceType,
            0x20,
            0x20,
            0x00,
            0xA3,
            0x0C,
            0,
            0,
            0,
            0,
            0,
            0,
            0x00,
            0x05};
  }

  void PlatformAddsType0(const std::string &version) {
    std::vector<uint8_t> t0(0x1A, 0);
    t0[0x04] = 1;  // vendor
    t0[0x05] = 2;  // BIOS version
    smbios->AddPlatformRecord(t0, {"Vendor", version});
  }

  void PlatformAddsType1() { smbios->AddPlatformRecord(std::vector<uint8_t>(0x1B, 0x01), {"x"}); }

  void PlatformRemoves(EFI_SMBIOS_HANDLE handle) {
    EFI_SMBIOS_PROTOCOL *protocol = smbios->Protocol();
    ASSERT_EQ(protocol->Remove(protocol, handle), EFI_SUCCESS);
  }

  std::vector<sim::SimSmbios::Record> OfType(uint8_t type) const {
    return smbios->RecordsOfType(type);
  }

  std::vector<std::string> SystemInfoTrace() const {
    std::vector<std::string> out;
    for (const std::string &c : CommandTrace()) {
      if (c == "06:58" || c == "06:59") out.push_back(c);
    }
    return out;
  }
};

TEST_F(LatePlatformRecordsTest, PlatformType38AfterTheDriversTakesItsFieldsAndTheDriversGoes) {
  InstallSmbios();
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x00, 0x00);
  Arm();
  const auto own = OfType(38);
  ASSERT_EQ(own.size(), 1u);
  ASSERT_NE(own[0].handle, kPlatformType38);

  PlatformAddsType38();

  const auto t38 = OfType(38);
  ASSERT_EQ(t38.size(), 1u);
  EXPECT_EQ(t38[0].handle, kPlatformType38);
  EXPECT_EQ(t38[0].Formatted(), MergedType38());
  const auto t45 = OfType(45);
  ASSERT_EQ(t45.size(), 1u);
  const std::vector<uint8_t> f45 = t45[0].Formatted();
  ASSERT_EQ(f45.size(), 0x1Au);
  EXPECT_EQ(f45[0x18], 0x00);
  EXPECT_EQ(f45[0x19], 0x30);
  EXPECT_EQ(OfType(42).size(), 1u);

  // Settled: the watch is gone, and later changes are the platform's alone.
  EXPECT_EQ(TrackedDriverEventCount(), 0u);
  PlatformAddsType1();
  EXPECT_EQ(OfType(38).size(), 1u);
}

TEST_F(LatePlatformRecordsTest, OtherLaterRecordsLeaveTheDriversType38) {
  InstallSmbios();
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x00, 0x00);
  Arm();
  const auto own = OfType(38);
  ASSERT_EQ(own.size(), 1u);
  PlatformAddsType1();
  const auto t38 = OfType(38);
  ASSERT_EQ(t38.size(), 1u);
  EXPECT_EQ(t38[0].handle, own[0].handle);
  EXPECT_EQ(t38[0].Formatted(), own[0].Formatted());
  const std::vector<uint8_t> f45 = OfType(45)[0].Formatted();
  EXPECT_EQ(f45[0x18] | (f45[0x19] << 8), own[0].handle);
  // Still watching: the platform's type 38 may yet come. The version was
  // reported once, by the notification.
  EXPECT_EQ(TrackedDriverEventCount(), kWatchEvents);
  EXPECT_EQ(SystemInfoTrace(), (std::vector<std::string>{"06:59", "06:58"}));
}

TEST_F(LatePlatformRecordsTest, FirmwareVersionIsReportedWhenTheType0RecordArrives) {
  InstallSmbios({{"type0", false}, {"type38", {{"handle", kPlatformType38}}}});
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x00, 0x00);
  Arm();
  EXPECT_TRUE(SystemInfoTrace().empty());
  EXPECT_EQ(OfType(38).size(), 1u);

  PlatformAddsType1();  // no type 0 yet: still nothing to report
  EXPECT_TRUE(SystemInfoTrace().empty());

  PlatformAddsType0("2.07");
  EXPECT_EQ(SystemInfoTrace(), (std::vector<std::string>{"06:59", "06:58"}));
  const auto sets = Requests(kNetFnApp, 0x58);
  ASSERT_EQ(sets.size(), 1u);
  // Parameter 1, set 0, ASCII, 4 bytes, "2.07".
  EXPECT_EQ(std::vector<uint8_t>(sets[0].data.begin(), sets[0].data.begin() + 8),
            Bytes({0x01, 0x00, 0x00, 0x04, '2', '.', '0', '7'}));

  EXPECT_EQ(TrackedDriverEventCount(), 0u);
  PlatformAddsType0("9.99");
  EXPECT_EQ(Requests(kNetFnApp, 0x58).size(), 1u);
}

TEST_F(LatePlatformRecordsTest, CompleteTableArmsNothing) {
  InstallSmbios({{"type38", {{"handle", kPlatformType38}}}});
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x00, 0x00);
  Arm();
  EXPECT_EQ(OfType(38).size(), 1u);
  EXPECT_EQ(SystemInfoTrace(), (std::vector<std::string>{"06:59", "06:58"}));
  EXPECT_EQ(TrackedDriverEventCount(), 0u);
}

// The platform replaces the driver's type 38: it removes it, then adds its
// own. The watch goes on over the removal, and the platform's record takes
// the driver's fields with the type 45 pointing at it, as in a merge.
TEST_F(LatePlatformRecordsTest, ADriverRecordThePlatformReplacedHasType45FollowToTheNewOne) {
  InstallSmbios();
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x00, 0x00);
  Arm();
  ASSERT_EQ(TrackedDriverEventCount(), kWatchEvents);
  PlatformRemoves(OfType(38).at(0).handle);
  EXPECT_EQ(TrackedDriverEventCount(), kWatchEvents) << "the replacement is still to come";
  PlatformAddsType38();
  const auto t38 = OfType(38);
  ASSERT_EQ(t38.size(), 1u);
  EXPECT_EQ(t38[0].handle, kPlatformType38);
  EXPECT_EQ(t38[0].Formatted(), MergedType38());
  const std::vector<uint8_t> f45 = OfType(45).at(0).Formatted();
  EXPECT_EQ(f45[0x18] | (f45[0x19] << 8), kPlatformType38);
  EXPECT_EQ(TrackedDriverEventCount(), 0u);
}

// Firmware that copies a table its hypervisor built installs every
// structure under the handle it came with (type 0 at 0x0000, type 1 at
// 0x0100, type 38 at 0x3000), after the driver's notification when the
// driver was dispatched first. Each of them still finds its handle free, no
// two structures of the table share one, and the BMC learns the version
// from that type 0.
TEST_F(LatePlatformRecordsTest, RecordsUnderTheirOwnHandlesAllFindTheirHandlesFree) {
  InstallSmbios({{"type0", false}});
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x00, 0x00);
  Arm();
  ASSERT_EQ(OfType(38).size(), 1u);
  EXPECT_TRUE(SystemInfoTrace().empty());

  std::vector<uint8_t> type0(0x1A, 0);
  type0[0x04] = 1;  // vendor
  type0[0x05] = 2;  // BIOS version
  EXPECT_EQ(PlatformAdds(type0, {"Vendor", "2.07"}, 0x0000), EFI_SUCCESS);
  std::vector<uint8_t> type1(0x1B, 0);
  type1[0] = 1;
  EXPECT_EQ(PlatformAdds(type1, {}, 0x0100), EFI_SUCCESS);
  EXPECT_EQ(PlatformAdds(PlatformType38(), {}, kPlatformType38), EFI_SUCCESS);

  const auto t0 = OfType(0);
  ASSERT_EQ(t0.size(), 1u);
  EXPECT_EQ(t0[0].handle, 0x0000);
  EXPECT_EQ(t0[0].String(2), std::optional<std::string>("2.07"));
  EXPECT_EQ(bmc.sysInfo.String(1), std::optional<std::string>("2.07"));
  ASSERT_EQ(OfType(38).size(), 1u);
  EXPECT_EQ(OfType(38)[0].Formatted(), MergedType38());
  const std::vector<EFI_SMBIOS_HANDLE> handles = PublishedHandles(*smbios);
  EXPECT_EQ(std::set<EFI_SMBIOS_HANDLE>(handles.begin(), handles.end()).size(), handles.size())
      << ::testing::PrintToString(handles);
  EXPECT_EQ(TrackedDriverEventCount(), 0u);
}

// A type 38 the platform adds later is merged only when it describes the
// interface the driver describes, and only until ReadyToBoot: one for
// another interface, or one that comes when the boot option is already
// being started, stays as the platform made it beside the driver's.
struct LaterType38Case {
  const char *name;
  uint8_t interfaceType;  // of the platform's record
  bool afterReadyToBoot;
  bool merged;
};

void PrintTo(const LaterType38Case &c, std::ostream *os) { *os << c.name; }

class LaterPlatformType38 : public LatePlatformRecordsTest,
                            public ::testing::WithParamInterface<LaterType38Case> {};

TEST_P(LaterPlatformType38, IsMergedOnlyForTheDriversInterfaceBeforeReadyToBoot) {
  const LaterType38Case &c = GetParam();
  InstallSmbios();
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x00, 0x00);
  Arm();
  const auto own = OfType(38);
  ASSERT_EQ(own.size(), 1u);
  ASSERT_EQ(TrackedDriverEventCount(), kWatchEvents);
  if (c.afterReadyToBoot) {
    firmware->SignalEventGroup(kEventGroupReadyToBootGuid);
    EXPECT_EQ(TrackedDriverEventCount(), 0u) << "the watch ends at ReadyToBoot";
  }

  PlatformAddsType38(kPlatformType38, c.interfaceType);

  const auto t38 = OfType(38);
  const std::vector<uint8_t> f45 = OfType(45).at(0).Formatted();
  const EFI_SMBIOS_HANDLE pointedAt = static_cast<EFI_SMBIOS_HANDLE>(f45[0x18] | (f45[0x19] << 8));
  if (c.merged) {
    ASSERT_EQ(t38.size(), 1u);
    EXPECT_EQ(t38[0].handle, kPlatformType38);
    EXPECT_EQ(t38[0].Formatted(), MergedType38());
    EXPECT_EQ(pointedAt, kPlatformType38);
    EXPECT_EQ(TrackedDriverEventCount(), 0u);
  } else {
    ASSERT_EQ(t38.size(), 2u);
    EXPECT_EQ(t38[0].handle, own[0].handle);
    EXPECT_EQ(t38[0].Formatted(), own[0].Formatted());
    EXPECT_EQ(t38[1].Formatted(), PlatformType38(kPlatformType38, c.interfaceType));
    EXPECT_EQ(pointedAt, own[0].handle);
    EXPECT_EQ(TrackedDriverEventCount(), c.afterReadyToBoot ? 0u : kWatchEvents);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaterPlatformType38,
    ::testing::Values(LaterType38Case{"Kcs", kSmbiosKcs, false, true},
                      LaterType38Case{"Ssif", kSmbiosSsif, false, false},
                      LaterType38Case{"Bt", kSmbiosBt, false, false},
                      LaterType38Case{"KcsAfterReadyToBoot", kSmbiosKcs, true, false}),
    [](const ::testing::TestParamInfo<LaterType38Case> &info) { return info.param.name; });

// ReadyToBoot also ends a watch that waits for the type 0: the version is
// reported from the table the platform had by then, or not at all.
TEST_F(LatePlatformRecordsTest, ReadyToBootEndsTheWaitForType0) {
  InstallSmbios({{"type0", false}, {"type38", {{"handle", kPlatformType38}}}});
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x00, 0x00);
  Arm();
  ASSERT_EQ(TrackedDriverEventCount(), kWatchEvents);
  firmware->SignalEventGroup(kEventGroupReadyToBootGuid);
  EXPECT_EQ(TrackedDriverEventCount(), 0u);
  PlatformAddsType0("2.07");
  EXPECT_TRUE(SystemInfoTrace().empty());
}

// The merge looks for the driver's own type 45 by its handle, among the
// platform's firmware inventory records, and leaves those alone; a type
// 45 the platform removed is not looked for again.
struct Type45Case {
  const char *name;
  bool removeDriversType45;
};

void PrintTo(const Type45Case &c, std::ostream *os) { *os << c.name; }

class LateType38WithPlatformType45 : public LatePlatformRecordsTest,
                                     public ::testing::WithParamInterface<Type45Case> {};

TEST_P(LateType38WithPlatformType45, OnlyTheDriversType45PointsAtThePlatformsType38) {
  InstallSmbios();
  // The platform's own firmware record, naming component 0x1111.
  std::vector<uint8_t> platform45(0x1A, 0);
  platform45[0x00] = 45;
  platform45[0x04] = 1;
  platform45[0x17] = 1;
  platform45[0x18] = 0x11;
  platform45[0x19] = 0x11;
  const EFI_SMBIOS_HANDLE platform45Handle =
      smbios->AddPlatformRecord(platform45, {"Platform Firmware"}, 0x2000);
  const std::vector<uint8_t> platform45Before = OfType(45).at(0).bytes;
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x00, 0x00);
  Arm();
  const auto t45 = OfType(45);
  ASSERT_EQ(t45.size(), 2u);
  ASSERT_EQ(t45[0].handle, platform45Handle);
  const EFI_SMBIOS_HANDLE own45 = t45[1].handle;
  if (GetParam().removeDriversType45) PlatformRemoves(own45);

  PlatformAddsType38();

  const auto t38 = OfType(38);
  ASSERT_EQ(t38.size(), 1u);
  EXPECT_EQ(t38[0].handle, kPlatformType38);
  const auto after = OfType(45);
  ASSERT_EQ(after.size(), GetParam().removeDriversType45 ? 1u : 2u);
  EXPECT_EQ(after[0].bytes, platform45Before);
  if (!GetParam().removeDriversType45) {
    EXPECT_EQ(after[1].handle, own45);
    const std::vector<uint8_t> f45 = after[1].Formatted();
    EXPECT_EQ(f45[0x18] | (f45[0x19] << 8), kPlatformType38);
  }
  EXPECT_EQ(TrackedDriverEventCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, LateType38WithPlatformType45,
                         ::testing::Values(Type45Case{"DriversType45Present", false},
                                           Type45Case{"DriversType45Removed", true}));

// The log is looked up again when the platform's record arrives: a log
// installed after the notification still gives the record its revision.
TEST_F(LatePlatformRecordsTest, ThePlatformsType38TakesTheRevisionOfTheLogFoundThen) {
  InstallSmbios();
  Arm();
  ASSERT_EQ(OfType(38).size(), 1u);
  EXPECT_EQ(OfType(38)[0].Formatted()[5], 0x00) << "no log yet: no revision";
  InstallSelfTestLog(0x01, 0x00, 0x51, 0x00, 0x00);
  PlatformAddsType38();
  const auto t38 = OfType(38);
  ASSERT_EQ(t38.size(), 1u);
  EXPECT_EQ(t38[0].handle, kPlatformType38);
  EXPECT_EQ(t38[0].Formatted()[5], 0x15);
}

// The platform's type 38 was there for the notification, only type 0 is
// still to come: a second type 38 the platform adds meanwhile is the
// platform's own business, and the first keeps its place.
TEST_F(LatePlatformRecordsTest, ASecondPlatformType38WhileTheVersionWaitsIsLeftAlone) {
  InstallSmbios({{"type0", false}, {"type38", {{"handle", kPlatformType38}}}});
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x00, 0x00);
  Arm();
  ASSERT_EQ(TrackedDriverEventCount(), kWatchEvents);
  const std::vector<uint8_t> first = OfType(38).at(0).Formatted();

  PlatformAddsType38(0x3001);

  const auto t38 = OfType(38);
  ASSERT_EQ(t38.size(), 2u);
  EXPECT_EQ(t38[0].handle, kPlatformType38);
  EXPECT_EQ(t38[0].Formatted(), first);
  EXPECT_EQ(t38[1].handle, 0x3001);
  EXPECT_EQ(t38[1].Formatted(), PlatformType38(0x3001));
  const std::vector<uint8_t> f45 = OfType(45).at(0).Formatted();
  EXPECT_EQ(f45[0x18] | (f45[0x19] << 8), kPlatformType38);
}

// A table signal that finds no instance, or an SMBIOS protocol without an
// interface, has nothing to work with: the records stay as they are and
// the watch goes on.
enum class Unreachable { NoInstance, NoInterface };

class LateSignalWithoutMeans : public LatePlatformRecordsTest,
                               public ::testing::WithParamInterface<Unreachable> {};

TEST_P(LateSignalWithoutMeans, ChangesNoRecord) {
  InstallSmbios();
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x00, 0x00);
  Arm();
  const auto own = OfType(38);
  ASSERT_EQ(own.size(), 1u);
  if (GetParam() == Unreachable::NoInstance) {
    driver.SetInstance(nullptr);
  } else {
    firmware->UninstallProtocol(firmware->HandlesWith(kSmbiosProtocolGuid).at(0),
                                kSmbiosProtocolGuid);
    firmware->InstallProtocol(nullptr, kSmbiosProtocolGuid, nullptr);
  }

  PlatformAddsType38();

  const auto t38 = OfType(38);
  ASSERT_EQ(t38.size(), 2u);
  EXPECT_EQ(t38[0].handle, own[0].handle);
  EXPECT_EQ(t38[0].Formatted(), own[0].Formatted());
  EXPECT_EQ(t38[1].Formatted(), PlatformType38());
  EXPECT_EQ(TrackedDriverEventCount(), kWatchEvents);
  driver.SetInstance(&instance);
}

INSTANTIATE_TEST_SUITE_P(Cases, LateSignalWithoutMeans,
                         ::testing::Values(Unreachable::NoInstance, Unreachable::NoInterface),
                         [](const ::testing::TestParamInfo<Unreachable> &info) {
                           return info.param == Unreachable::NoInstance ? "NoInstance"
                                                                        : "NoInterface";
                         });

}  // namespace
}  // namespace tablestest

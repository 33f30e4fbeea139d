// A driver started early by the DXE dispatcher meets an SMBIOS table that
// the platform is still filling: the platform's own type 38 and its type 0
// arrive after the driver's notification ran. The table must still end up
// with exactly one type 38 (the platform's, with the driver's fields, type
// 45 pointing at it), and the BMC must still learn the firmware version.
// The simulated SMBIOS protocol publishes the table anew on every change,
// as firmware does; that is what the driver watches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/driver_events.h"
#include "base/protocol_notify.h"
#include "tables/smbios_records.h"
#include "tests/tables/tables_fixture.h"

namespace tablestest {
namespace {

constexpr EFI_SMBIOS_HANDLE kPlatformType38 = 0x3000;

class LatePlatformRecordsTest : public TablesTest {
 protected:
  void Arm() {
    void *registration = nullptr;
    CreateProtocolNotify(&kSmbiosProtocolGuid, SmbiosNotify, &registration);
  }

  // The platform's IPMI record as the machine's firmware publishes it:
  // KCS at 0xCA3, NV storage 0, interrupt 5, added through the protocol.
  void PlatformAddsType38() {
    std::vector<uint8_t> record = {0x26, 0x12, 0x00, 0x30, 0x01, 0x20, 0x20, 0x00, 0xA3, 0x0C,
                                   0,    0,    0,    0,    0,    0,    0x00, 0x05, 0x00, 0x00};
    EFI_SMBIOS_HANDLE handle = kPlatformType38;
    EFI_SMBIOS_PROTOCOL *protocol = smbios->Protocol();
    ASSERT_EQ(protocol->Add(protocol, nullptr, &handle,
                            reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(record.data())),
              EFI_SUCCESS);
  }

  void PlatformAddsType0(const std::string &version) {
    std::vector<uint8_t> t0(0x1A, 0);
    t0[0x04] = 1;  // vendor
    t0[0x05] = 2;  // BIOS version
    smbios->AddPlatformRecord(t0, {"Vendor", version});
  }

  void PlatformAddsType1() { smbios->AddPlatformRecord(std::vector<uint8_t>(0x1B, 0x01), {"x"}); }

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
  // KCS at 0xCA3, IPMI 2.0, BMC at 0x20, no NV storage, no interrupt.
  EXPECT_EQ(t38[0].Formatted(), Bytes({0x26, 0x12, 0x00, 0x30, 0x01, 0x20, 0x20, 0xFF, 0xA3, 0x0C,
                                       0, 0, 0, 0, 0, 0, 0x00, 0x00}));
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
  // Still watching: the platform's type 38 may yet come.
  EXPECT_EQ(TrackedDriverEventCount(), 2u);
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

}  // namespace
}  // namespace tablestest

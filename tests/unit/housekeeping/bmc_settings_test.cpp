// SPDX-License-Identifier: BSD-2-Clause-Patent
// BmcSettingsProtocol: the seven BMC bytes of "ServerSetup" read, changed
// and written back, and the BMC identity taken from the self-test record.
#include <gtest/gtest.h>

#include <cstring>

#include "housekeeping/bmc_settings_protocol.h"
#include "include/bmc_self_test_log.h"
#include "tests/unit/housekeeping/housekeeping_fixture.h"

namespace hktest {
namespace {

constexpr uint32_t kSetupAttributes = 7;  // NV | BS | RT

std::vector<uint8_t> SetupImage(size_t size = 624) {
  std::vector<uint8_t> setup(size);
  for (size_t i = 0; i < setup.size(); ++i) setup[i] = static_cast<uint8_t>(i * 7 + 3);
  setup[0] = 1;  // BmcSupport
  if (size > 548) {
    setup[543] = 1;   // Group1Enable
    setup[544] = 10;  // Group1Value
    setup[545] = 2;   // Group1Option
    setup[546] = 0;   // Group2Enable
    setup[547] = 25;  // Group2Value
    setup[548] = 3;   // Group2Option
  }
  return setup;
}

BmcSettings Record(std::array<uint8_t, 7> bytes) {
  BmcSettings settings;
  std::memcpy(&settings, bytes.data(), sizeof(settings));
  return settings;
}

std::array<uint8_t, 7> BytesOf(const BmcSettings &settings) {
  std::array<uint8_t, 7> bytes;
  std::memcpy(bytes.data(), &settings, sizeof(settings));
  return bytes;
}

class BmcSettingsTest : public HousekeepingTest {
 protected:
  void PutSetup(std::vector<uint8_t> image, uint32_t attributes = kSetupAttributes) {
    firmware->PutVariable(u"ServerSetup", kServerSetupGuid, attributes, std::move(image));
  }
  std::vector<uint8_t> StoredSetup() const {
    return firmware->FindVariable(u"ServerSetup", kServerSetupGuid)->data;
  }
  size_t SetVariableCalls() const {
    size_t n = 0;
    for (const sim::ServiceCall &call : firmware->VariableCalls()) {
      if (call.service == "SetVariable") ++n;
    }
    return n;
  }
};

TEST_F(BmcSettingsTest, ReadsTheSevenBytesInRecordOrder) {
  PutSetup(SetupImage());
  BmcSettings settings = Record({0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
  EXPECT_EQ(GetBmcSettings(&settings), EFI_SUCCESS);
  // Switch, option, value per group: from offsets 0, 543, 545, 544, 546, 548, 547.
  EXPECT_EQ(BytesOf(settings), (std::array<uint8_t, 7>{1, 1, 2, 10, 0, 3, 25}));
  EXPECT_EQ(SetVariableCalls(), 0u);
}

TEST_F(BmcSettingsTest, ChangedRecordIsWrittenBackIntoItsOwnBytesOnly) {
  const std::vector<uint8_t> before = SetupImage();
  PutSetup(before);
  BmcSettings settings;
  ASSERT_EQ(GetBmcSettings(&settings), EFI_SUCCESS);

  settings = Record({0, 0, 3, 30, 1, 0, 1});
  EXPECT_EQ(SetBmcSettings(&settings), EFI_SUCCESS);

  const std::optional<sim::Variable> after =
      firmware->FindVariable(u"ServerSetup", kServerSetupGuid);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->attributes, kSetupAttributes);
  ASSERT_EQ(after->data.size(), 624u);
  std::vector<uint8_t> expected = before;
  expected[0] = 0;
  expected[543] = 0;
  expected[544] = 30;
  expected[545] = 3;
  expected[546] = 1;
  expected[547] = 1;
  expected[548] = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(after->data[i], expected[i]) << "byte " << i;
  }
}

TEST_F(BmcSettingsTest, AttributesOfTheVariableAreKept) {
  PutSetup(SetupImage(), 3);  // NV | BS only
  BmcSettings settings = Record({1, 0, 0, 1, 0, 0, 1});
  EXPECT_EQ(SetBmcSettings(&settings), EFI_SUCCESS);
  EXPECT_EQ(firmware->FindVariable(u"ServerSetup", kServerSetupGuid)->attributes, 3u);
}

TEST_F(BmcSettingsTest, UnchangedRecordIsNotWritten) {
  PutSetup(SetupImage());
  BmcSettings settings;
  ASSERT_EQ(GetBmcSettings(&settings), EFI_SUCCESS);
  EXPECT_EQ(SetBmcSettings(&settings), EFI_SUCCESS);
  EXPECT_EQ(SetVariableCalls(), 0u);
  EXPECT_EQ(StoredSetup(), SetupImage());
}

// What counts is the variable as it is when the record is set: the record
// last read, a record set before, or no read at all make no difference.
TEST_F(BmcSettingsTest, WritesWhateverTheVariableDoesNotHoldYet) {
  PutSetup(SetupImage());
  BmcSettings original;
  ASSERT_EQ(GetBmcSettings(&original), EFI_SUCCESS);
  BmcSettings changed = Record({1, 1, 2, 11, 0, 3, 25});
  EXPECT_EQ(SetBmcSettings(&changed), EFI_SUCCESS);
  EXPECT_EQ(SetVariableCalls(), 1u);
  EXPECT_EQ(StoredSetup()[544], 11);
  // Held already: not written again.
  EXPECT_EQ(SetBmcSettings(&changed), EFI_SUCCESS);
  EXPECT_EQ(SetVariableCalls(), 1u);
  // Back to what was first read: the variable holds 11, so it is written.
  EXPECT_EQ(SetBmcSettings(&original), EFI_SUCCESS);
  EXPECT_EQ(SetVariableCalls(), 2u);
  EXPECT_EQ(StoredSetup(), SetupImage());
}

struct InterleavedCase {
  const char *name;
  std::array<uint8_t, 7> read;       // in the variable at GetBmcSettings
  std::array<uint8_t, 7> meanwhile;  // written by another component after the read
  std::array<uint8_t, 7> set;        // passed to SetBmcSettings
  bool written;
};

void PrintTo(const InterleavedCase &c, std::ostream *os) { *os << c.name; }

class BmcSettingsInterleavedTest : public BmcSettingsTest,
                                   public ::testing::WithParamInterface<InterleavedCase> {
 protected:
  // The seven bytes as "ServerSetup" holds them, in record order.
  std::array<uint8_t, 7> StoredRecord() const {
    const std::vector<uint8_t> setup = StoredSetup();
    return {setup[0], setup[543], setup[545], setup[544], setup[546], setup[548], setup[547]};
  }
  void PutRecord(const std::array<uint8_t, 7> &record) {
    std::vector<uint8_t> setup = SetupImage();
    setup[0] = record[0];
    setup[543] = record[1];
    setup[545] = record[2];
    setup[544] = record[3];
    setup[546] = record[4];
    setup[548] = record[5];
    setup[547] = record[6];
    PutSetup(setup);
  }
};

TEST_P(BmcSettingsInterleavedTest, ChangeByAnotherComponentSinceTheReadIsSeen) {
  const InterleavedCase &c = GetParam();
  PutRecord(c.read);
  BmcSettings settings;
  ASSERT_EQ(GetBmcSettings(&settings), EFI_SUCCESS);
  ASSERT_EQ(BytesOf(settings), c.read);
  PutRecord(c.meanwhile);
  const size_t writesBefore = SetVariableCalls();

  settings = Record(c.set);
  EXPECT_EQ(SetBmcSettings(&settings), EFI_SUCCESS);

  EXPECT_EQ(StoredRecord(), c.set);
  EXPECT_EQ(SetVariableCalls() - writesBefore, c.written ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Interleaved, BmcSettingsInterleavedTest,
    ::testing::Values(
        // The record read is set back over the other component's change.
        InterleavedCase{"ReadRecordSetBack",
                        {1, 1, 2, 10, 0, 3, 25},
                        {0, 0, 1, 5, 1, 0, 7},
                        {1, 1, 2, 10, 0, 3, 25},
                        true},
        // The first byte counts as much as the others.
        InterleavedCase{"BmcSupportChangedMeanwhile",
                        {1, 1, 2, 10, 0, 3, 25},
                        {0, 1, 2, 10, 0, 3, 25},
                        {1, 1, 2, 10, 0, 3, 25},
                        true},
        InterleavedCase{"OneByteChangedMeanwhile",
                        {1, 1, 2, 10, 0, 3, 25},
                        {1, 1, 2, 10, 0, 3, 26},
                        {1, 1, 2, 10, 0, 3, 25},
                        true},
        // The other component wrote what this caller sets: nothing left to write.
        InterleavedCase{"SameChangeMeanwhile",
                        {1, 1, 2, 10, 0, 3, 25},
                        {0, 0, 1, 5, 1, 0, 7},
                        {0, 0, 1, 5, 1, 0, 7},
                        false}),
    [](const ::testing::TestParamInfo<InterleavedCase> &info) { return info.param.name; });

TEST_F(BmcSettingsTest, RecordEqualToTheVariableIsNotWrittenBeforeAnyRead) {
  PutSetup(SetupImage());
  BmcSettings settings = Record({1, 1, 2, 10, 0, 3, 25});  // the stored values
  EXPECT_EQ(SetBmcSettings(&settings), EFI_SUCCESS);
  EXPECT_EQ(SetVariableCalls(), 0u);

  settings = Record({1, 1, 2, 10, 0, 3, 24});
  EXPECT_EQ(SetBmcSettings(&settings), EFI_SUCCESS);
  EXPECT_EQ(SetVariableCalls(), 1u);
  EXPECT_EQ(StoredSetup()[547], 24);
}

struct RangeCase {
  const char *name;
  std::array<uint8_t, 7> record;
  bool accepted;
};

class BmcSettingsRangeTest : public BmcSettingsTest,
                             public ::testing::WithParamInterface<RangeCase> {};

TEST_P(BmcSettingsRangeTest, FieldsOutsideTheirValuesTouchNothing) {
  const RangeCase c = GetParam();
  PutSetup(SetupImage());
  BmcSettings settings = Record(c.record);
  if (c.accepted) {
    EXPECT_EQ(SetBmcSettings(&settings), EFI_SUCCESS);
    const std::vector<uint8_t> setup = StoredSetup();
    EXPECT_EQ((std::array<uint8_t, 7>{setup[0], setup[543], setup[545], setup[544], setup[546],
                                      setup[548], setup[547]}),
              c.record);
  } else {
    EXPECT_EQ(SetBmcSettings(&settings), EFI_INVALID_PARAMETER);
    EXPECT_TRUE(firmware->VariableCalls().empty());
    EXPECT_EQ(StoredSetup(), SetupImage());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, BmcSettingsRangeTest,
    ::testing::Values(RangeCase{"AllLow", {0, 0, 0, 1, 0, 0, 1}, true},
                      RangeCase{"AllHigh", {1, 1, 3, 30, 1, 3, 30}, true},
                      RangeCase{"BmcSupport2", {2, 1, 3, 30, 1, 3, 30}, false},
                      RangeCase{"Group1Enable2", {1, 2, 3, 30, 1, 3, 30}, false},
                      RangeCase{"Group1Option4", {1, 1, 4, 30, 1, 3, 30}, false},
                      RangeCase{"Group1Value0", {1, 1, 3, 0, 1, 3, 30}, false},
                      RangeCase{"Group1Value31", {1, 1, 3, 31, 1, 3, 30}, false},
                      RangeCase{"Group2Enable2", {1, 1, 3, 30, 2, 3, 30}, false},
                      RangeCase{"Group2Option4", {1, 1, 3, 30, 1, 4, 30}, false},
                      RangeCase{"Group2Value0", {1, 1, 3, 30, 1, 3, 0}, false},
                      RangeCase{"Group2Value31", {1, 1, 3, 30, 1, 3, 31}, false}),
    [](const ::testing::TestParamInfo<RangeCase> &info) { return info.param.name; });

TEST_F(BmcSettingsTest, VariableTooShortForTheBytesIsRefused) {
  PutSetup(SetupImage(548));  // ends just before Group2Option
  BmcSettings settings = Record({0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
  EXPECT_EQ(GetBmcSettings(&settings), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(BytesOf(settings), (std::array<uint8_t, 7>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

  settings = Record({1, 1, 3, 30, 1, 3, 30});
  EXPECT_EQ(SetBmcSettings(&settings), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(SetVariableCalls(), 0u);
  EXPECT_EQ(StoredSetup(), SetupImage(548));
}

TEST_F(BmcSettingsTest, VariableJustLongEnoughKeepsItsSize) {
  PutSetup(SetupImage(549));
  BmcSettings settings = Record({0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
  EXPECT_EQ(GetBmcSettings(&settings), EFI_SUCCESS);
  EXPECT_EQ(BytesOf(settings), (std::array<uint8_t, 7>{1, 1, 2, 10, 0, 3, 25}));
  settings = Record({1, 1, 3, 30, 1, 3, 30});
  EXPECT_EQ(SetBmcSettings(&settings), EFI_SUCCESS);
  const std::vector<uint8_t> setup = StoredSetup();
  ASSERT_EQ(setup.size(), 549u);
  EXPECT_EQ(setup[548], 3);
}

TEST_F(BmcSettingsTest, VariableServiceFailuresAreReturned) {
  BmcSettings settings = Record({0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
  EXPECT_EQ(GetBmcSettings(&settings), EFI_NOT_FOUND);  // no variable
  EXPECT_EQ(BytesOf(settings), (std::array<uint8_t, 7>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

  PutSetup(SetupImage());
  firmware->FailGetVariable(u"ServerSetup", EFI_DEVICE_ERROR);
  EXPECT_EQ(GetBmcSettings(&settings), EFI_DEVICE_ERROR);
  EXPECT_EQ(BytesOf(settings), (std::array<uint8_t, 7>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

  settings = Record({0, 0, 0, 1, 0, 0, 1});
  firmware->FailGetVariable(u"ServerSetup", EFI_DEVICE_ERROR);
  EXPECT_EQ(SetBmcSettings(&settings), EFI_DEVICE_ERROR);
  EXPECT_EQ(SetVariableCalls(), 0u);

  firmware->FailSetVariable(u"ServerSetup", EFI_WRITE_PROTECTED);
  EXPECT_EQ(SetBmcSettings(&settings), EFI_WRITE_PROTECTED);
  EXPECT_EQ(StoredSetup(), SetupImage());
}

TEST_F(BmcSettingsTest, MissingVariableIsNotCreatedBySet) {
  BmcSettings settings = Record({0, 0, 0, 1, 0, 0, 1});
  EXPECT_EQ(SetBmcSettings(&settings), EFI_NOT_FOUND);
  EXPECT_EQ(SetVariableCalls(), 0u);
  EXPECT_FALSE(firmware->FindVariable(u"ServerSetup", kServerSetupGuid).has_value());
}

// A variable service that fills in no attributes: the write-back, with
// none, would delete the variable.
EFI_GET_VARIABLE gRealGetVariable = nullptr;
EFI_STATUS EFIAPI GetVariableWithoutAttributes(const CHAR16 *name, const EFI_GUID *guid, uint32_t *,
                                               UINTN *size, void *data) {
  return gRealGetVariable(name, guid, nullptr, size, data);
}

TEST_F(BmcSettingsTest, VariableServiceReportingNoAttributesGetsNoWrite) {
  PutSetup(SetupImage());
  gRealGetVariable = gRT->GetVariable;
  gRT->GetVariable = &GetVariableWithoutAttributes;
  BmcSettings settings = Record({0, 0, 0, 1, 0, 0, 1});
  EXPECT_EQ(SetBmcSettings(&settings), EFI_DEVICE_ERROR);
  gRT->GetVariable = gRealGetVariable;
  EXPECT_EQ(SetVariableCalls(), 0u);
  EXPECT_EQ(StoredSetup(), SetupImage());
}

EFI_STATUS EFIAPI FailingCrc32(const void *, UINTN, uint32_t *) { return EFI_DEVICE_ERROR; }

// The checksum belongs to the read; the write compares the bytes themselves.
TEST_F(BmcSettingsTest, FailingCrcFailsTheReadOnly) {
  PutSetup(SetupImage());
  EFI_CALCULATE_CRC32 real = gBS->CalculateCrc32;
  gBS->CalculateCrc32 = &FailingCrc32;
  BmcSettings settings = Record({0, 0, 0, 1, 0, 0, 1});
  EXPECT_EQ(SetBmcSettings(&settings), EFI_SUCCESS);
  EXPECT_EQ(StoredSetup()[544], 1);
  EXPECT_EQ(GetBmcSettings(&settings), EFI_DEVICE_ERROR);
  gBS->CalculateCrc32 = real;
}

TEST_F(BmcSettingsTest, NullRecordsAreRefused) {
  EXPECT_EQ(GetBmcSettings(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetBmcSettings(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetBmcInfo(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(firmware->VariableCalls().empty());
}

class BmcInfoTest : public HousekeepingTest {
 protected:
  void InstallLog(bool deviceIdValid, uint32_t bmcStatus) {
    std::memset(&log_, 0, sizeof(log_));
    log_.DeviceIdValid = deviceIdValid ? 1 : 0;
    if (deviceIdValid) {
      // cc, device ID, revision (SDR bit 7), firmware 1 (update bit 7),
      // firmware 2 (BCD), IPMI version 2.0, ...
      const uint8_t response[16] = {0x00, 0x21, 0x83, 0x85, 0x47, 0x02, 0xBF, 0x57,
                                    0x01, 0x00, 0x34, 0x12, 0x01, 0x02, 0x03, 0x04};
      std::memcpy(log_.DeviceIdResponse, response, sizeof(response));
    }
    log_.BmcStatus = bmcStatus;
    firmware->InstallProtocol(nullptr, kBmcSelfTestLogProtocolGuid, &log_);
  }
  BmcSelfTestLog log_{};
};

BmcInfo FilledInfo() {
  BmcInfo info;
  std::memset(&info, 0xAA, sizeof(info));
  return info;
}

TEST_F(BmcInfoTest, TakesTheIdentityFromTheSelfTestRecord) {
  instance.InterfaceType = InterfaceTypeUsb;
  instance.BmcStatus = BmcStatusOk;  // the record's value counts
  InstallLog(true, BmcStatusSoftFail);
  BmcInfo info = FilledInfo();
  EXPECT_EQ(GetBmcInfo(&info), EFI_SUCCESS);
  EXPECT_EQ(info.DeviceId, 0x21);
  EXPECT_EQ(info.DeviceRevision, 0x03);
  EXPECT_EQ(info.FirmwareMajorRevision, 0x05);
  EXPECT_EQ(info.FirmwareMinorRevision, 0x47);
  EXPECT_EQ(info.IpmiVersion, 0x02);
  EXPECT_EQ(info.InterfaceType, 6);
  EXPECT_EQ(info.BmcStatus, 1u);
}

TEST_F(BmcInfoTest, WithoutAValidDeviceIdOnlyInterfaceAndStatusChange) {
  InstallLog(false, BmcStatusUpdateMode);
  BmcInfo info = FilledInfo();
  EXPECT_EQ(GetBmcInfo(&info), EFI_SUCCESS);
  EXPECT_EQ(info.DeviceId, 0xAA);
  EXPECT_EQ(info.DeviceRevision, 0xAA);
  EXPECT_EQ(info.FirmwareMajorRevision, 0xAA);
  EXPECT_EQ(info.FirmwareMinorRevision, 0xAA);
  EXPECT_EQ(info.IpmiVersion, 0xAA);
  EXPECT_EQ(info.InterfaceType, 1);
  EXPECT_EQ(info.BmcStatus, 3u);
}

TEST_F(BmcInfoTest, MissingRecordLeavesTheCallersRecordAlone) {
  BmcInfo info = FilledInfo();
  EXPECT_EQ(GetBmcInfo(&info), EFI_NOT_FOUND);
  const BmcInfo untouched = FilledInfo();
  EXPECT_EQ(std::memcmp(&info, &untouched, sizeof(info)), 0);
}

// Each way to the record that fails: the status, and the caller's record
// untouched.
TEST_F(BmcInfoTest, FailuresBeforeTheRecordLeaveTheCallersRecordAlone) {
  const BmcInfo untouched = FilledInfo();
  InstallLog(true, BmcStatusOk);

  BmcInfo info = FilledInfo();
  driver.SetInstance(nullptr);
  EXPECT_EQ(GetBmcInfo(&info), EFI_NOT_READY);
  EXPECT_EQ(std::memcmp(&info, &untouched, sizeof(info)), 0);
  driver.SetInstance(&instance);

  firmware->FailService("LocateProtocol", EFI_DEVICE_ERROR);
  EXPECT_EQ(GetBmcInfo(&info), EFI_DEVICE_ERROR);
  EXPECT_EQ(std::memcmp(&info, &untouched, sizeof(info)), 0);
}

TEST_F(BmcInfoTest, RecordInstalledWithoutAnInterfaceIsNotFound) {
  firmware->InstallProtocol(nullptr, kBmcSelfTestLogProtocolGuid, nullptr);
  BmcInfo info = FilledInfo();
  EXPECT_EQ(GetBmcInfo(&info), EFI_NOT_FOUND);
  const BmcInfo untouched = FilledInfo();
  EXPECT_EQ(std::memcmp(&info, &untouched, sizeof(info)), 0);
}

}  // namespace
}  // namespace hktest

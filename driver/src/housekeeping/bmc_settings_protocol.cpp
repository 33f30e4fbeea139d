// SPDX-License-Identifier: BSD-2-Clause-Patent
// BmcSettingsProtocol: the BMC identity as the self-test found it, and seven
// BMC bytes of "ServerSetup" that setup code reads and changes without
// knowing where they lie. In the record each group is switch, option, value;
// in the variable it is switch, value, option.
#include "housekeeping/bmc_settings_protocol.h"

#include "base/driver_globals.h"
#include "base/mem.h"
#include "base/status_code_reporter.h"
#include "include/bmc_self_test_log.h"
#include "include/server_setup.h"

namespace {

// CRC32 of the BmcSettings record that GetBmcSettings last returned; 0 at
// load.
uint32_t SettingsCrc = 0;

// Where each record byte lives in "ServerSetup", in record order.
constexpr uint16_t kSettingOffsets[sizeof(BmcSettings)] = {
    ServerSetup::BmcSupport,  ServerSetup::Group1Enable, ServerSetup::Group1Option,
    ServerSetup::Group1Value, ServerSetup::Group2Enable, ServerSetup::Group2Option,
    ServerSetup::Group2Value,
};
static_assert(offsetof(BmcSettings, BmcSupport) == 0, "BmcSettings layout");
static_assert(offsetof(BmcSettings, Group1Enable) == 1, "BmcSettings layout");
static_assert(offsetof(BmcSettings, Group1Option) == 2, "BmcSettings layout");
static_assert(offsetof(BmcSettings, Group1Value) == 3, "BmcSettings layout");
static_assert(offsetof(BmcSettings, Group2Enable) == 4, "BmcSettings layout");
static_assert(offsetof(BmcSettings, Group2Option) == 5, "BmcSettings layout");
static_assert(offsetof(BmcSettings, Group2Value) == 6, "BmcSettings layout");

// The variable must reach the highest of the offsets.
constexpr UINTN kMinimumSetupSize = ServerSetup::Group2Option + 1;

// Accepted values of each record byte, in record order.
struct Range {
  uint8_t Low;
  uint8_t High;
};
constexpr Range kSettingRanges[sizeof(BmcSettings)] = {
    {0, 1}, {0, 1}, {0, 3}, {1, 30}, {0, 1}, {0, 3}, {1, 30},
};

// Get Device ID bytes in the log's response (index 0 is the completion code).
constexpr uint32_t kDeviceIdByte = 1;
constexpr uint32_t kDeviceRevisionByte = 2;
constexpr uint32_t kFirmwareRevision1Byte = 3;
constexpr uint32_t kFirmwareRevision2Byte = 4;
constexpr uint32_t kIpmiVersionByte = 5;

bool SettingsValid(const BmcSettings *settings) {
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(settings);
  for (UINTN i = 0; i < sizeof(BmcSettings); ++i) {
    if (bytes[i] < kSettingRanges[i].Low || bytes[i] > kSettingRanges[i].High) return false;
  }
  return true;
}

[[nodiscard]] EFI_STATUS SettingsCrc32(const BmcSettings *settings, uint32_t *crc) {
  return gBS->CalculateCrc32(settings, sizeof(BmcSettings), crc);
}

// Reads "ServerSetup" into setup, zero-filled first, with its size in
// *size; a variable shorter than the highest of the offsets is refused.
[[nodiscard]] EFI_STATUS ReadServerSetup(uint8_t (&setup)[kServerSetupSize], UINTN *size,
                                         uint32_t *attributes) {
  ZeroMem(setup, sizeof(setup));
  *size = sizeof(setup);
  const EFI_STATUS status =
      gRT->GetVariable(kServerSetupName, &kServerSetupGuid, attributes, size, setup);
  if (EfiError(status)) return status;
  return *size < kMinimumSetupSize ? EFI_BAD_BUFFER_SIZE : EFI_SUCCESS;
}

}  // namespace

// The three operations are boot-time only: they look up the self-test log
// and compute checksums through boot services and reach "ServerSetup"
// through the runtime-services pointer, which this driver does not convert.
// The protocol record is runtime memory, so a runtime caller may still hold
// it; from ExitBootServices on every operation answers EFI_UNSUPPORTED and
// touches nothing.
EFI_STATUS EFIAPI GetBmcInfo(BmcInfo *info) {
  if (StatusCodeReporterBootServicesGone()) return EFI_UNSUPPORTED;
  if (info == nullptr) return EFI_INVALID_PARAMETER;
  if (gIpmiInstance == nullptr) return EFI_NOT_READY;
  void *interface = nullptr;
  EFI_STATUS status = gBS->LocateProtocol(&kBmcSelfTestLogProtocolGuid, nullptr, &interface);
  if (EfiError(status)) return status;
  if (interface == nullptr) return EFI_NOT_FOUND;
  const BmcSelfTestLog *log = static_cast<const BmcSelfTestLog *>(interface);

  if (log->DeviceIdValid != 0) {
    const uint8_t *deviceId = log->DeviceIdResponse;
    info->DeviceId = deviceId[kDeviceIdByte];
    info->DeviceRevision = deviceId[kDeviceRevisionByte] & 0x0F;
    info->FirmwareMajorRevision = deviceId[kFirmwareRevision1Byte] & 0x7F;
    info->FirmwareMinorRevision = deviceId[kFirmwareRevision2Byte];
    info->IpmiVersion = deviceId[kIpmiVersionByte];
  }
  info->InterfaceType = static_cast<uint8_t>(gIpmiInstance->InterfaceType & 0xFF);
  info->BmcStatus = log->BmcStatus;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetBmcSettings(BmcSettings *settings) {
  if (StatusCodeReporterBootServicesGone()) return EFI_UNSUPPORTED;
  if (settings == nullptr) return EFI_INVALID_PARAMETER;
  uint8_t setup[kServerSetupSize];
  UINTN size = 0;
  EFI_STATUS status = ReadServerSetup(setup, &size, nullptr);
  if (EfiError(status)) return status;

  uint8_t *bytes = reinterpret_cast<uint8_t *>(settings);
  for (UINTN i = 0; i < sizeof(BmcSettings); ++i) bytes[i] = setup[kSettingOffsets[i]];

  uint32_t crc = 0;
  status = SettingsCrc32(settings, &crc);
  if (!EfiError(status)) SettingsCrc = crc;
  return status;
}

EFI_STATUS EFIAPI SetBmcSettings(BmcSettings *settings) {
  if (StatusCodeReporterBootServicesGone()) return EFI_UNSUPPORTED;
  if (settings == nullptr || !SettingsValid(settings)) return EFI_INVALID_PARAMETER;

  uint8_t setup[kServerSetupSize];
  UINTN size = 0;
  uint32_t attributes = 0;
  // A short variable is refused: writing the bytes past its end would grow
  // it with zeros.
  EFI_STATUS status = ReadServerSetup(setup, &size, &attributes);
  if (EfiError(status)) return status;

  // Whether there is anything to write is decided by what the variable
  // holds now, byte for byte: another component may have changed it since
  // the caller's read, and a checksum match would still let a different
  // record through as "unchanged".
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(settings);
  bool unchanged = true;
  for (UINTN i = 0; i < sizeof(BmcSettings); ++i) {
    if (setup[kSettingOffsets[i]] != bytes[i]) unchanged = false;
  }
  if (unchanged) return EFI_SUCCESS;

  // SetVariable with no attributes deletes the variable: a variable service
  // that reports none must not make this write-back wipe the whole setup.
  if (attributes == 0) return EFI_DEVICE_ERROR;

  for (UINTN i = 0; i < sizeof(BmcSettings); ++i) setup[kSettingOffsets[i]] = bytes[i];
  return gRT->SetVariable(kServerSetupName, &kServerSetupGuid, attributes, size, setup);
}

void ResetBmcSettingsState() { SettingsCrc = 0; }

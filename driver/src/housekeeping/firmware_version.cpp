// SPDX-License-Identifier: BSD-2-Clause-Patent
// Tells the BMC which system firmware runs: the BIOS Version string of the
// SMBIOS type 0 record goes out as System Info parameter 1 with Set System
// Info Parameters, cut into blocks, each sent once the BMC reports that no
// other set is in progress. Platform hooks may add further strings.
#include "housekeeping/firmware_version.h"

#include "base/ascii_format.h"
#include "base/driver_globals.h"
#include "base/mem.h"
#include "housekeeping/platform_hooks.h"
#include "include/ipmi_commands.h"

namespace {

// Set request: selector, set selector, then 16 data bytes. Block 0 spends
// two of them on the encoding and the total length.
constexpr UINTN kSetRequestSize = 18;
constexpr UINTN kFirstBlockStringBytes = 14;
constexpr UINTN kBlockStringBytes = 16;

// Get answer: completion code, parameter revision, parameter data.
constexpr uint8_t kGetResponseSize = 19;
constexpr UINTN kGetParameterDataIndex = 2;

constexpr uint32_t kSetInProgressPolls = 11;  // the first request and 10 repeats
constexpr UINTN kSetInProgressStallUs = 1000;

constexpr UINTN kMaxCountedUnits = 256;  // the length count never goes past this

// Counts 16-bit units up to the first zero unit, at most max.
UINTN Ucs2Length(const uint8_t *text, UINTN max) {
  UINTN count = 0;
  while (count < max && (text[2 * count] != 0 || text[2 * count + 1] != 0)) ++count;
  return count;
}

[[nodiscard]] EFI_STATUS SendApp(uint8_t command, uint8_t *request, uint8_t requestSize,
                                 uint8_t *response, uint8_t *responseSize) {
  IpmiTransport *transport = &gIpmiInstance->Transport;
  if (transport->SendCommand == nullptr) return EFI_NOT_READY;
  return transport->SendCommand(transport, kNetFnApp, 0, command, request, requestSize, response,
                                responseSize);
}

// Polls Set In Progress until the BMC reports no set in progress.
[[nodiscard]] EFI_STATUS WaitForSetComplete() {
  for (uint32_t poll = 0; poll < kSetInProgressPolls; ++poll) {
    if (poll != 0) (void)gBS->Stall(kSetInProgressStallUs);  // Stall has nothing to report
    // Get the parameter (not the revision only), Set In Progress, set 0, block 0.
    uint8_t request[4] = {0x00, kSystemInfoParameterSetInProgress, 0x00, 0x00};
    uint8_t response[kGetResponseSize];
    uint8_t responseSize = sizeof(response);
    ZeroMem(response, sizeof(response));
    const EFI_STATUS status = SendApp(IpmiApp::kGetSystemInfoParameters, request, sizeof(request),
                                      response, &responseSize);
    if (EfiError(status)) return status;
    // A BMC without a Set In Progress flag has no set to wait for: its
    // parameters are written one request at a time.
    if (responseSize >= 1 && response[0] == kCcParameterNotSupported) return EFI_SUCCESS;
    // Any other answer without parameter data (a completion code alone, or
    // a refusal) says nothing about the set in progress.
    if (responseSize <= kGetParameterDataIndex || response[0] != 0) return EFI_DEVICE_ERROR;
    if ((response[kGetParameterDataIndex] & kSetInProgressMask) == 0) return EFI_SUCCESS;
  }
  return EFI_TIMEOUT;
}

}  // namespace

EFI_STATUS SendSystemInfoString(const void *string, uint8_t parameterSelector, uint32_t encoding) {
  if (string == nullptr || encoding > kSystemInfoEncodingUcs2) return EFI_INVALID_PARAMETER;
  const uint8_t *bytes = static_cast<const uint8_t *>(string);

  UINTN total = 0;
  if (encoding == kSystemInfoEncodingUcs2) {
    const UINTN units = Ucs2Length(bytes, kMaxCountedUnits);
    // 128 units would be 256 bytes, which the one-byte length of block 0
    // cannot carry; such a string is refused rather than sent as length 0.
    if (units < 2 || units > 127) return EFI_INVALID_PARAMETER;
    total = 2 * units;
  } else {
    total = AsciiLength(static_cast<const char *>(string), kMaxCountedUnits);
    if (total < 3 || total > 255) return EFI_INVALID_PARAMETER;
  }
  if (gBS == nullptr || gIpmiInstance == nullptr) return EFI_NOT_READY;

  UINTN position = 0;
  for (uint32_t setSelector = 0;; ++setSelector) {
    // Block 0: selector | set 0 | encoding | total length | 14 string bytes
    // Block n: selector | set n | 16 string bytes
    uint8_t request[kSetRequestSize];
    ZeroMem(request, sizeof(request));
    request[0] = parameterSelector;
    request[1] = static_cast<uint8_t>(setSelector);
    UINTN offset = 2;
    UINTN take = kBlockStringBytes;
    if (setSelector == 0) {
      request[2] = static_cast<uint8_t>(encoding);
      request[3] = static_cast<uint8_t>(total);
      offset = 4;
      take = kFirstBlockStringBytes;
    }
    if (take > total - position) take = total - position;
    CopyMem(request + offset, bytes + position, take);
    position += take;

    EFI_STATUS status = WaitForSetComplete();
    if (EfiError(status)) return status;

    uint8_t response[1] = {0xFF};
    uint8_t responseSize = sizeof(response);
    status = SendApp(IpmiApp::kSetSystemInfoParameters, request, sizeof(request), response,
                     &responseSize);
    if (EfiError(status) || responseSize < 1 || response[0] != 0) return EFI_DEVICE_ERROR;

    if (position >= total) return EFI_SUCCESS;
  }
}

EFI_STATUS ReportFirmwareVersion(EFI_SMBIOS_PROTOCOL *smbios) {
  if (smbios == nullptr) return EFI_INVALID_PARAMETER;

  EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TYPE type = SMBIOS_TYPE_BIOS_INFORMATION;
  EFI_SMBIOS_TABLE_HEADER *record = nullptr;
  EFI_STATUS status = smbios->GetNext(smbios, &handle, &type, &record, nullptr);
  if (EfiError(status)) return status;
  if (record == nullptr || record->Length <= kSmbiosType0BiosVersionOffset) return EFI_NOT_FOUND;

  const uint8_t *formatted = reinterpret_cast<const uint8_t *>(record);
  const uint8_t stringNumber = formatted[kSmbiosType0BiosVersionOffset];
  if (stringNumber == 0) return EFI_NOT_FOUND;

  // The string set follows the formatted area; it ends in a double zero, so
  // an empty string here is the end of the set.
  const char *text = reinterpret_cast<const char *>(formatted + record->Length);
  for (uint8_t number = 1; number < stringNumber; ++number) {
    if (*text == '\0') return EFI_NOT_FOUND;
    while (*text != '\0') ++text;
    ++text;
  }
  if (*text == '\0') return EFI_NOT_FOUND;

  status =
      SendSystemInfoString(text, kSystemInfoParameterFirmwareVersion, kSystemInfoEncodingAscii);
  if (EfiError(status)) return status;

  for (const SystemInfoStringHook *hook = SystemInfoStringHooks; *hook != nullptr; ++hook) {
    const void *extra = nullptr;
    uint32_t selector = 0;
    uint32_t encoding = 0;
    status = (*hook)(&extra, &selector, &encoding);
    if (!EfiError(status) && extra != nullptr) {
      status = SendSystemInfoString(extra, static_cast<uint8_t>(selector & 0xFF), encoding);
    }
  }
  return status;
}

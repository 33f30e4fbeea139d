// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/uefi/names.h"

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "include/bmc_self_test_log.h"
#include "include/bmc_settings.h"
#include "include/ipmi_transport.h"
#include "include/server_setup.h"
#include "sim/uefi/firmware_state.h"
#include "uefi/protocols/acpi.h"
#include "uefi/protocols/i2c_master.h"
#include "uefi/protocols/pcd.h"
#include "uefi/protocols/post_message.h"
#include "uefi/protocols/smbios.h"
#include "uefi/protocols/status_code.h"
#include "uefi/protocols/usb_io.h"
#include "uefi/protocols/well_known_guids.h"

namespace sim {

namespace {

// Turns GUIDs, task priority levels, memory types, pointers and CHAR16 text into readable strings.
// GUID names live in one process-wide table, filled with built-in entries when first used.
// GuidName searches it and falls back to GuidToString, while NameGuid adds or replaces entries;
// both hold the table's lock for the whole search. The remaining functions keep no state and work
// from their arguments alone.
struct GuidNames {
  std::mutex lock;
  std::vector<std::pair<EFI_GUID, std::string>> names;
  GuidNames() {
    names = {
        {kIpmiTransportProtocolGuid, "IpmiTransport"},
        {kBmcSelfTestLogProtocolGuid, "BmcSelfTestLog"},
        {kBmcSettingsProtocolGuid, "BmcSettingsProtocol"},
        {kServerSetupGuid, "ServerSetup vendor"},
        {kPcdProtocolGuid, "PCD"},
        {kPiPcdProtocolGuid, "PI PCD"},
        {kIpmiPcdTokenSpaceGuid, "IpmiDxe PCD token space"},
        {kPostMessageProtocolGuid, "PostMessageProtocol"},
        {kStatusCodeRuntimeProtocolGuid, "StatusCodeRuntime"},
        {kRealTimeClockArchProtocolGuid, "RealTimeClockArch"},
        {kResetArchProtocolGuid, "ResetArch"},
        {kEventGroupExitBootServicesGuid, "ExitBootServices group"},
        {kEventGroupVirtualAddressChangeGuid, "VirtualAddressChange group"},
        {kEventGroupEndOfDxeGuid, "EndOfDxe group"},
        {kAcpi20TableGuid, "ACPI 2.0 table"},
        {kIpmiDxeCallerIdGuid, "IpmiDxe caller id"},
        {kSmbiosProtocolGuid, "SMBIOS"},
        {kAcpiTableProtocolGuid, "ACPI table"},
        {kAcpiSdtProtocolGuid, "ACPI SDT"},
        {kI2cMasterProtocolGuid, "I2cMaster"},
        {kUsbIoProtocolGuid, "UsbIo"},
    };
  }
};

// A local static is built on the first call, and the language makes that thread-safe, so code
// running during static initialisation can use the table too.
GuidNames &Names() {
  static GuidNames names;
  return names;
}

}  // namespace

std::string TplName(EFI_TPL tpl) {
  switch (tpl) {
    case TPL_APPLICATION:
      return "TPL_APPLICATION";
    case TPL_CALLBACK:
      return "TPL_CALLBACK";
    case TPL_NOTIFY:
      return "TPL_NOTIFY";
    case TPL_HIGH_LEVEL:
      return "TPL_HIGH_LEVEL";
    default:
      // Levels without a name keep their number, so level 10 gives "TPL 10".
      return "TPL " + std::to_string(tpl);
  }
}

std::string GuidToString(const EFI_GUID &g) {
  // The text takes 36 characters and a terminator, which fits in 40.
  char text[40];
  // The first three fields print as numbers, not in memory byte order. kLoadedImageProtocolGuid
  // gives 5B1B31A1-9562-11D2-8E3F-00A0C969723B.
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::string GuidName(const EFI_GUID &guid) {
  GuidNames &names = Names();
  std::lock_guard<std::mutex> hold(names.lock);
  for (const auto &entry : names.names) {
    // The name is copied into the result while the lock is still held, so a NameGuid call on
    // another thread cannot change it midway.
    if (GuidEqual(entry.first, guid)) return entry.second;
  }
  return GuidToString(guid);
}

void NameGuid(const EFI_GUID &guid, const std::string &name) {
  GuidNames &names = Names();
  std::lock_guard<std::mutex> hold(names.lock);
  for (auto &entry : names.names) {
    if (GuidEqual(entry.first, guid)) {
      // Replacing the name in place matters because GuidName stops at the first match: an entry
      // appended for a known GUID would never be found.
      entry.second = name;
      return;
    }
  }
  names.names.emplace_back(guid, name);
}

std::string Narrow(const std::u16string &text) {
  std::string out;
  out.reserve(text.size());
  // One character comes out per code unit, so the length is kept. Tabs and line breaks become '?',
  // and a surrogate pair becomes two of them.
  for (char16_t c : text) out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  return out;
}

std::string FirmwareState::Hex(uint64_t value) {
  // The longest result is "0x", 16 digits and a terminator, 19 bytes in all.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string FirmwareState::Ptr(const void *p) {
  return p == nullptr ? "null" : Hex(reinterpret_cast<uintptr_t>(p));
}

std::string FirmwareState::MemoryTypeName(EFI_MEMORY_TYPE type) {
  switch (type) {
    case EfiBootServicesData:
      return "EfiBootServicesData";
    case EfiRuntimeServicesData:
      return "EfiRuntimeServicesData";
    case EfiBootServicesCode:
      return "EfiBootServicesCode";
    case EfiRuntimeServicesCode:
      return "EfiRuntimeServicesCode";
    case EfiLoaderData:
      return "EfiLoaderData";
    case EfiACPIReclaimMemory:
      return "EfiACPIReclaimMemory";
    case EfiACPIMemoryNVS:
      return "EfiACPIMemoryNVS";
    default:
      return "memory type " + std::to_string(static_cast<uint32_t>(type));
  }
}

std::u16string FirmwareState::NameOf(const CHAR16 *name) {
  std::u16string text;
  if (name == nullptr) return text;
  // The result holds at most 4096 code units, which bounds the copy when a name has no terminator.
  for (size_t i = 0; name[i] != 0 && i < 4096; ++i) text.push_back(name[i]);
  return text;
}

}  // namespace sim

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SMBIOS structures that describe the BMC to the operating system:
// type 38 (found or added, then filled in place), type 45 "BMC Firmware" and
// type 42. Everything written comes from the IpmiInstance and from the Get
// Device ID response kept in the BmcSelfTestLog.
#include "tables/smbios_records.h"

#include "base/ascii_format.h"
#include "base/debug_console.h"
#include "base/driver_events.h"
#include "base/driver_globals.h"
#include "base/mem.h"
#include "base/pool.h"
#include "housekeeping/firmware_version.h"
#include "include/bmc_self_test_log.h"
#include "include/ipmi_types.h"
#include "tables/platform_hooks.h"
#include "tables/smbios_layouts.h"
#include "uefi/protocols/well_known_guids.h"

namespace {

// Status of locating the BmcSelfTestLog, taken once per run of SmbiosNotify.
// Get Device ID data is used only when it is a success and the log's
// DeviceIdValid flag is non-zero.
EFI_STATUS SelfTestLogStatus = EFI_NOT_FOUND;

// A platform may add its own records after the SMBIOS protocol appeared, so
// a driver that starts early can find the table still incomplete: it adds a
// type 38 of its own where the platform's is still to come, and finds no
// type 0 to take the firmware version from. What is left to settle then is
// kept here, and the driver looks again each time the table is published
// anew (after every change), until both are settled or the platform has had
// its chance: at ReadyToBoot the table is what the boot option will see.
struct LateRecords {
  bool Type38Pending;           // the driver's own type 38 may meet the platform's
  EFI_SMBIOS_HANDLE OwnType38;  // that record's handle (the platform may have removed it)
  bool Type45Known;             // the type 45 that points at it was added
  EFI_SMBIOS_HANDLE Type45;     // and its handle
  bool VersionReportPending;    // no type 0 yet to report the version from
  EFI_EVENT TableEvents[2];     // the two SMBIOS table event groups
  EFI_EVENT ReadyToBootEvent;   // ends the watch
};
LateRecords mLateRecords;

// Indices into BmcSelfTestLog::DeviceIdResponse (index 0 is the completion code).
constexpr UINTN kDeviceIdFirmwareRevision1 = 3;
constexpr UINTN kDeviceIdFirmwareRevision2 = 4;
constexpr UINTN kDeviceIdIpmiVersion = 5;
constexpr UINTN kDeviceIdManufacturerId = 7;

constexpr char kFirmwareComponentName[] = "BMC Firmware";
constexpr UINTN kFormattedStringSize = 256;  // each formatted string: at most 255 characters

// The 18-byte formatted area and the empty string set of a new type 38.
constexpr UINTN kType38AllocationSize = sizeof(SmbiosType38) + 2;
// The 17-byte formatted area and the empty string set of type 42.
constexpr UINTN kType42AllocationSize = sizeof(SmbiosType42) + 2;

// Handles of the records this driver adds: it picks them itself, from the top
// of the assignable range down. A protocol that assigns a handle takes its
// lowest free one, and a platform that copies a table built elsewhere (a
// hypervisor's, type 0 at 0x0000, type 38 at 0x3000) installs each record
// under the handle it came with, maybe after this driver ran: a record whose
// handle the driver took then fails to be added and is lost. The top handle
// itself, 0xFEFF, is the one firmware gives the end-of-table structure when
// it builds the table, and 0xFF00 and above are reserved.
constexpr EFI_SMBIOS_HANDLE kDriverHandleTop = 0xFEFE;
constexpr uint32_t kDriverHandleCount = 0xFF;  // 0xFE00 to 0xFEFE

// Base Address values of type 38 (bit 0 set: I/O space).
constexpr uint64_t kType38KcsBaseAddress = 0xCA3;  // data port 0xCA2
constexpr uint64_t kType38BtBaseAddress = 0xE5;    // BT base 0xE4
constexpr uint64_t kType38SsifBaseAddress = 0x20;  // the BMC's 8-bit SMBus address

bool DeviceIdUsable(const BmcSelfTestLog *log) {
  return !EfiError(SelfTestLogStatus) && log != nullptr && log->DeviceIdValid != 0;
}

// A record found in the table may be shorter than the structure this driver
// knows; only the fields inside its formatted area are touched.
bool FieldInside(const EFI_SMBIOS_TABLE_HEADER *record, UINTN offset, UINTN width) {
  return offset + width <= record->Length;
}

void ClearType38BaseAddress(EFI_SMBIOS_TABLE_HEADER *header) {
  SmbiosType38 *record = reinterpret_cast<SmbiosType38 *>(header);
  if (FieldInside(header, offsetof(SmbiosType38, BaseAddress), sizeof(uint64_t))) {
    record->BaseAddress = 0;
  }
  if (FieldInside(header, offsetof(SmbiosType38, BaseAddressModifier), 1)) {
    record->BaseAddressModifier = 0;
  }
}

// The type 38 Interface Type of the selected interface.
uint8_t Type38InterfaceOf(uint32_t interfaceType) {
  switch (interfaceType) {
    case InterfaceTypeKcs:
      return kSmbiosIpmiInterfaceKcs;
    case InterfaceTypeBt:
      return kSmbiosIpmiInterfaceBt;
    case InterfaceTypeSsif:
      return kSmbiosIpmiInterfaceSsif;
    default:
      return kSmbiosIpmiInterfaceUnknown;
  }
}

void FillType38(EFI_SMBIOS_TABLE_HEADER *header, const BmcSelfTestLog *log) {
  SmbiosType38 *record = reinterpret_cast<SmbiosType38 *>(header);
  const uint32_t interfaceType = gIpmiInstance->InterfaceType;

  if (DeviceIdUsable(log) &&
      FieldInside(header, offsetof(SmbiosType38, IpmiSpecificationRevision), 1)) {
    // Get Device ID holds the major digit in the low nibble; type 38 wants it high.
    const uint8_t version = log->DeviceIdResponse[kDeviceIdIpmiVersion];
    record->IpmiSpecificationRevision =
        static_cast<uint8_t>(((version & 0x0F) << 4) | ((version & 0xF0) >> 4));
  }

  const uint8_t smbiosInterface = Type38InterfaceOf(interfaceType);
  bool hasBaseAddress = true;
  uint64_t baseAddress = 0;
  switch (interfaceType) {
    case InterfaceTypeKcs:
      baseAddress = kType38KcsBaseAddress;
      break;
    case InterfaceTypeBt:
      baseAddress = kType38BtBaseAddress;
      break;
    case InterfaceTypeSsif:
      baseAddress = kType38SsifBaseAddress;
      break;
    default:
      // No SMBIOS interface type of its own: the Base Address stays as found.
      hasBaseAddress = false;
      break;
  }
  if (FieldInside(header, offsetof(SmbiosType38, InterfaceType), 1)) {
    record->InterfaceType = smbiosInterface;
  }
  if (FieldInside(header, offsetof(SmbiosType38, BaseAddressModifier), 1)) {
    record->BaseAddressModifier = 0;
  }
  if (hasBaseAddress &&
      FieldInside(header, offsetof(SmbiosType38, BaseAddress), sizeof(uint64_t))) {
    record->BaseAddress = baseAddress;
  }
  if (FieldInside(header, offsetof(SmbiosType38, I2cTargetAddress), 1)) {
    record->I2cTargetAddress = gIpmiInstance->BmcAddress;
  }
  if (FieldInside(header, offsetof(SmbiosType38, NvStorageDeviceAddress), 1)) {
    record->NvStorageDeviceAddress = 0xFF;  // none
  }
  if (FieldInside(header, offsetof(SmbiosType38, InterruptNumber), 1)) {
    record->InterruptNumber = 0;
  }
}

[[nodiscard]] EFI_STATUS FindFirstType38(EFI_SMBIOS_PROTOCOL *smbios, EFI_SMBIOS_HANDLE *handle,
                                         EFI_SMBIOS_TABLE_HEADER **record) {
  EFI_SMBIOS_TYPE type = SMBIOS_TYPE_IPMI_DEVICE_INFORMATION;
  *handle = SMBIOS_HANDLE_PI_RESERVED;
  *record = nullptr;
  EFI_STATUS status = smbios->GetNext(smbios, handle, &type, record, nullptr);
  if (!EfiError(status) && *record == nullptr) status = EFI_NOT_FOUND;
  return status;
}

bool HandleInUse(EFI_SMBIOS_PROTOCOL *smbios, EFI_SMBIOS_HANDLE handle) {
  EFI_SMBIOS_HANDLE at = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER *record = nullptr;
  while (!EfiError(smbios->GetNext(smbios, &at, nullptr, &record, nullptr)) && record != nullptr) {
    if (at == handle) return true;
  }
  return false;
}

// The highest free handle of the driver's range; when all of them are
// taken, the protocol assigns one.
EFI_SMBIOS_HANDLE ChooseDriverHandle(EFI_SMBIOS_PROTOCOL *smbios) {
  for (uint32_t i = 0; i < kDriverHandleCount; ++i) {
    const EFI_SMBIOS_HANDLE handle = static_cast<EFI_SMBIOS_HANDLE>(kDriverHandleTop - i);
    if (!HandleInUse(smbios, handle)) return handle;
  }
  return SMBIOS_HANDLE_PI_RESERVED;
}

// Adds a record built by this driver; the protocol copies it. The buffer is
// the caller's to free whatever the hooks did with the record pointer. The
// handle the record was added under goes to *added when asked for.
[[nodiscard]] EFI_STATUS AddRecord(EFI_SMBIOS_PROTOCOL *smbios, EFI_SMBIOS_TABLE_HEADER *record,
                                   EFI_SMBIOS_HANDLE *added = nullptr) {
  if (record == nullptr) return EFI_ABORTED;  // a hook withdrew the record
  EFI_SMBIOS_HANDLE handle = ChooseDriverHandle(smbios);
  const EFI_STATUS status = smbios->Add(smbios, nullptr, &handle, record);
  if (added != nullptr) *added = handle;
  return status;
}

// Writes the driver's fields into a type 38 record of the table and runs the
// record hooks on it; a refusal of the hooks clears the Base Address.
[[nodiscard]] EFI_STATUS FillAndHookType38(EFI_SMBIOS_TABLE_HEADER *record,
                                           const BmcSelfTestLog *log) {
  FillType38(record, log);
  EFI_SMBIOS_TABLE_HEADER *hooked = record;
  const EFI_STATUS status = RunSmbiosRecordHooks(&hooked);
  // A platform that refuses the record must not leave an address that
  // points the operating system at an interface. The record published is the
  // table's own copy, whatever a hook put in its place.
  if (EfiError(status)) ClearType38BaseAddress(record);
  return status;
}

// *ownRecord gets the handle of a type 38 this driver had to add itself
// (whatever the hooks then said of it), and stays as it was otherwise.
[[nodiscard]] EFI_STATUS UpdateType38(EFI_SMBIOS_PROTOCOL *smbios, const BmcSelfTestLog *log,
                                      EFI_SMBIOS_HANDLE *handle, EFI_SMBIOS_HANDLE *ownRecord) {
  if (smbios == nullptr || handle == nullptr) return EFI_INVALID_PARAMETER;
  if (gIpmiInstance == nullptr) return EFI_NOT_READY;

  EFI_SMBIOS_HANDLE found = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER *record = nullptr;
  EFI_STATUS status = FindFirstType38(smbios, &found, &record);
  if (EfiError(status)) {
    const EFI_STATUS lookupStatus = status;
    SmbiosType38 *fresh =
        static_cast<SmbiosType38 *>(AllocateZeroPool(EfiBootServicesData, kType38AllocationSize));
    if (fresh == nullptr) return lookupStatus;
    fresh->Header.Type = SMBIOS_TYPE_IPMI_DEVICE_INFORMATION;
    fresh->Header.Length = sizeof(SmbiosType38);
    fresh->Header.Handle = SMBIOS_HANDLE_UNASSIGNED;
    status = AddRecord(smbios, &fresh->Header);
    FreePoolBuffer(fresh);
    if (EfiError(status)) return status;
    // Fill the protocol's stored copy, not the buffer that was just freed.
    status = FindFirstType38(smbios, &found, &record);
    if (EfiError(status)) return status;
    if (ownRecord != nullptr) *ownRecord = found;
  }

  status = FillAndHookType38(record, log);
  if (!EfiError(status)) *handle = found;
  return status;
}

void CloseLateRecordWatch() {
  for (EFI_EVENT &event : mLateRecords.TableEvents) {
    CloseDriverEventIfOpen(event);
    event = nullptr;
  }
  CloseDriverEventIfOpen(mLateRecords.ReadyToBootEvent);
  mLateRecords.ReadyToBootEvent = nullptr;
}

// A type 38 the platform added for the interface this driver describes. One
// for another interface (a board that also wires its BMC over SSIF, say) is
// the platform's own record of that interface and keeps its fields.
bool IsPlatformType38ForOurInterface(EFI_SMBIOS_HANDLE handle,
                                     const EFI_SMBIOS_TABLE_HEADER *record) {
  if (handle == mLateRecords.OwnType38) return false;
  if (!FieldInside(record, offsetof(SmbiosType38, InterfaceType), 1)) return false;
  return reinterpret_cast<const SmbiosType38 *>(record)->InterfaceType ==
         Type38InterfaceOf(gIpmiInstance->InterfaceType);
}

// The platform's type 38 arrived after the driver's: the platform's record
// takes the driver's fields (as it would have, had it been there first), the
// type 45 points at it, and the driver's own record goes. A platform that
// replaces the driver's record removes it first and adds its own after: the
// watch goes on over the removal, and the type 45 follows to the new record.
void MergeLateType38(EFI_SMBIOS_PROTOCOL *smbios, const BmcSelfTestLog *log) {
  EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TYPE type = SMBIOS_TYPE_IPMI_DEVICE_INFORMATION;
  EFI_SMBIOS_TABLE_HEADER *platform = nullptr;
  for (;;) {
    EFI_SMBIOS_TABLE_HEADER *record = nullptr;
    if (EfiError(smbios->GetNext(smbios, &handle, &type, &record, nullptr)) || record == nullptr) {
      break;
    }
    if (IsPlatformType38ForOurInterface(handle, record)) {
      platform = record;
      break;
    }
  }
  if (platform == nullptr) return;  // nothing came yet
  const EFI_SMBIOS_HANDLE platformHandle = handle;
  // The platform's record takes the driver's place whatever the hooks say;
  // a refusal has already cleared its Base Address.
  (void)FillAndHookType38(platform, log);

  if (mLateRecords.Type45Known) {
    EFI_SMBIOS_HANDLE at = SMBIOS_HANDLE_PI_RESERVED;
    EFI_SMBIOS_TYPE type45 = SMBIOS_TYPE_FIRMWARE_INVENTORY_INFORMATION;
    EFI_SMBIOS_TABLE_HEADER *record = nullptr;
    while (!EfiError(smbios->GetNext(smbios, &at, &type45, &record, nullptr)) &&
           record != nullptr) {
      if (at != mLateRecords.Type45) continue;
      if (FieldInside(record, offsetof(SmbiosType45, AssociatedComponentHandle),
                      sizeof(EFI_SMBIOS_HANDLE))) {
        reinterpret_cast<SmbiosType45 *>(record)->AssociatedComponentHandle = platformHandle;
      }
      break;
    }
  }
  // A record the platform removed already is as good as removed here.
  const EFI_STATUS removed = smbios->Remove(smbios, mLateRecords.OwnType38);
  DebugConsoleLine("SMBIOS table published: platform type 38 0x%04X updated, own 0x%04X %s",
                   platformHandle, mLateRecords.OwnType38,
                   EfiError(removed) ? "gone already" : "removed");
  mLateRecords.Type38Pending = false;
}

// The boot option is about to start: what the platform added by now is the
// table it boots with, and a type 38 that comes later is the platform's
// business alone.
void EFIAPI OnReadyToBootSmbios(EFI_EVENT, void *) {
  DebugConsoleLine("OnReadyToBootSmbios: table watch ended%s%s",
                   mLateRecords.Type38Pending ? ", no platform type 38 came" : "",
                   mLateRecords.VersionReportPending ? ", no type 0 came" : "");
  mLateRecords.Type38Pending = false;
  mLateRecords.VersionReportPending = false;
  CloseLateRecordWatch();
}

void EFIAPI OnSmbiosTablePublished(EFI_EVENT, void *) {
  if (gBS == nullptr || gIpmiInstance == nullptr) return;
  EFI_SMBIOS_PROTOCOL *smbios = nullptr;
  if (EfiError(
          gBS->LocateProtocol(&kSmbiosProtocolGuid, nullptr, reinterpret_cast<void **>(&smbios))) ||
      smbios == nullptr) {
    return;
  }
  if (mLateRecords.Type38Pending) {
    BmcSelfTestLog *log = nullptr;
    SelfTestLogStatus =
        gBS->LocateProtocol(&kBmcSelfTestLogProtocolGuid, nullptr, reinterpret_cast<void **>(&log));
    MergeLateType38(smbios, log);
  }
  if (mLateRecords.VersionReportPending) {
    const EFI_STATUS reported = ReportFirmwareVersion(smbios);
    if (reported != EFI_NOT_FOUND) {
      mLateRecords.VersionReportPending = false;
      DebugConsoleLine("SMBIOS table published: version report %s",
                       EfiError(reported) ? "failed" : "sent");
    }
  }
  if (!mLateRecords.Type38Pending && !mLateRecords.VersionReportPending) CloseLateRecordWatch();
}

// Creates the event of one group of the watch into *slot, kept with the
// driver's events. A group whose event cannot be created is not watched.
void WatchGroup(EFI_EVENT_NOTIFY notify, const EFI_GUID *group, EFI_EVENT *slot) {
  EFI_EVENT event = nullptr;
  if (EfiError(
          gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, notify, nullptr, group, &event))) {
    return;
  }
  *slot = event;
  TrackDriverEvent(event, slot);
}

void ArmLateRecordWatch() {
  WatchGroup(OnSmbiosTablePublished, &kSmbiosTableGuid, &mLateRecords.TableEvents[0]);
  WatchGroup(OnSmbiosTablePublished, &kSmbios3TableGuid, &mLateRecords.TableEvents[1]);
  WatchGroup(OnReadyToBootSmbios, &kEventGroupReadyToBootGuid, &mLateRecords.ReadyToBootEvent);
}

}  // namespace

EFI_STATUS RunSmbiosRecordHooks(EFI_SMBIOS_TABLE_HEADER **record) {
  EFI_STATUS status = EFI_SUCCESS;
  for (const SmbiosRecordHook *hook = SmbiosRecordHooks; *hook != nullptr; ++hook) {
    status = (*hook)(record, status);
  }
  return status;
}

EFI_STATUS UpdateIpmiDeviceRecord(EFI_SMBIOS_PROTOCOL *smbios, const BmcSelfTestLog *log,
                                  EFI_SMBIOS_HANDLE *handle) {
  return UpdateType38(smbios, log, handle, nullptr);
}

namespace {

[[nodiscard]] EFI_STATUS AddType45(EFI_SMBIOS_PROTOCOL *smbios, const BmcSelfTestLog *log,
                                   EFI_SMBIOS_HANDLE type38Handle, EFI_SMBIOS_HANDLE *added) {
  if (smbios == nullptr) return EFI_INVALID_PARAMETER;

  const bool usable = DeviceIdUsable(log);
  char version[kFormattedStringSize];
  char manufacturer[kFormattedStringSize];
  UINTN versionLength = 0;
  UINTN manufacturerLength = 0;
  if (usable) {
    const uint8_t *deviceId = log->DeviceIdResponse;
    // Bit 7 of Firmware Revision 1 reports an update in progress, not a digit.
    versionLength = AsciiFormat(version, sizeof(version), "%d.%02x",
                                static_cast<int>(deviceId[kDeviceIdFirmwareRevision1] & 0x7F),
                                static_cast<unsigned>(deviceId[kDeviceIdFirmwareRevision2]));
    const unsigned manufacturerId =
        static_cast<unsigned>(deviceId[kDeviceIdManufacturerId]) |
        (static_cast<unsigned>(deviceId[kDeviceIdManufacturerId + 1]) << 8);
    manufacturerLength = AsciiFormat(manufacturer, sizeof(manufacturer), "%x", manufacturerId);
  }

  const UINTN nameSize = sizeof(kFirmwareComponentName);  // with its zero byte
  UINTN size = sizeof(SmbiosType45) + nameSize + 1;
  if (usable) size += versionLength + 1 + manufacturerLength + 1;

  uint8_t *buffer = static_cast<uint8_t *>(AllocateZeroPool(EfiBootServicesData, size));
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  SmbiosType45 *record = reinterpret_cast<SmbiosType45 *>(buffer);
  record->Header.Type = SMBIOS_TYPE_FIRMWARE_INVENTORY_INFORMATION;
  record->Header.Length = sizeof(SmbiosType45);
  record->Header.Handle = 0;

  uint8_t *strings = buffer + sizeof(SmbiosType45);
  CopyMem(strings, kFirmwareComponentName, nameSize);
  strings += nameSize;
  record->FirmwareComponentName = 1;
  if (usable) {
    CopyMem(strings, version, versionLength + 1);
    strings += versionLength + 1;
    CopyMem(strings, manufacturer, manufacturerLength + 1);
    record->FirmwareVersion = 2;
    record->VersionFormat = kSmbiosVersionFormatMajorMinor;
    record->Manufacturer = 3;
  }
  // The final zero of the string set is already there: the buffer is zero-filled.

  record->ImageSize = ~static_cast<uint64_t>(0);
  record->Characteristics |= kSmbiosFirmwareCharacteristicUpdatable;
  record->State = kSmbiosFirmwareStateEnabled;
  record->NumberOfAssociatedComponents = 1;
  record->AssociatedComponentHandle = type38Handle;

  // Only the type 38 record acts on the hooks' result; this one is added
  // as the hooks leave it.
  EFI_SMBIOS_TABLE_HEADER *hooked = &record->Header;
  (void)RunSmbiosRecordHooks(&hooked);
  const EFI_STATUS status = AddRecord(smbios, hooked, added);
  FreePoolBuffer(buffer);
  return status;
}

}  // namespace

EFI_STATUS AddFirmwareInventoryRecord(EFI_SMBIOS_PROTOCOL *smbios, const BmcSelfTestLog *log,
                                      EFI_SMBIOS_HANDLE type38Handle) {
  return AddType45(smbios, log, type38Handle, nullptr);
}

EFI_STATUS AddHostInterfaceRecord(EFI_SMBIOS_PROTOCOL *smbios) {
  if (smbios == nullptr) return EFI_INVALID_PARAMETER;
  if (gIpmiInstance == nullptr) return EFI_NOT_READY;

  SmbiosType42 *record =
      static_cast<SmbiosType42 *>(AllocateZeroPool(EfiBootServicesData, kType42AllocationSize));
  if (record == nullptr) return EFI_OUT_OF_RESOURCES;
  record->Header.Type = SMBIOS_TYPE_MANAGEMENT_CONTROLLER_HOST_INTERFACE;
  record->Header.Length = sizeof(SmbiosType42);
  record->Header.Handle = SMBIOS_HANDLE_UNASSIGNED;
  record->InterfaceType = gIpmiInstance->InterfaceType == InterfaceTypeKcs
                              ? kSmbiosHostInterfaceKcs
                              : kSmbiosHostInterfaceOem;
  record->InterfaceTypeSpecificDataLength = sizeof(record->InterfaceTypeSpecificData);
  record->InterfaceTypeSpecificData[0] = 0xFF;
  record->NumberOfProtocolRecords = 1;
  record->ProtocolType = kSmbiosHostProtocolIpmi;
  record->ProtocolTypeSpecificDataLength = sizeof(record->ProtocolTypeSpecificData);
  SetMem(record->ProtocolTypeSpecificData, sizeof(record->ProtocolTypeSpecificData), 0xFF);

  // As for type 45: added as the hooks leave it.
  EFI_SMBIOS_TABLE_HEADER *hooked = &record->Header;
  (void)RunSmbiosRecordHooks(&hooked);
  const EFI_STATUS status = AddRecord(smbios, hooked);
  FreePoolBuffer(record);
  return status;
}

void EFIAPI SmbiosNotify(EFI_EVENT event, void *) {
  if (gBS == nullptr) return;
  EFI_SMBIOS_PROTOCOL *smbios = nullptr;
  EFI_STATUS status =
      gBS->LocateProtocol(&kSmbiosProtocolGuid, nullptr, reinterpret_cast<void **>(&smbios));
  if (EfiError(status) || smbios == nullptr) {
    DebugConsoleLine("SmbiosNotify: SMBIOS protocol absent, waiting");
    return;  // runs again on the protocol's installation
  }

  BmcSelfTestLog *log = nullptr;
  SelfTestLogStatus =
      gBS->LocateProtocol(&kBmcSelfTestLogProtocolGuid, nullptr, reinterpret_cast<void **>(&log));

  EFI_SMBIOS_HANDLE type38Handle = 0;
  EFI_SMBIOS_HANDLE ownType38 = SMBIOS_HANDLE_PI_RESERVED;
  mLateRecords = LateRecords{};
  if (!EfiError(UpdateType38(smbios, log, &type38Handle, &ownType38))) {
    EFI_SMBIOS_HANDLE type45Handle = SMBIOS_HANDLE_PI_RESERVED;
    mLateRecords.Type45Known = !EfiError(AddType45(smbios, log, type38Handle, &type45Handle));
    mLateRecords.Type45 = type45Handle;
  }
  // A record of the driver's own makes way for the platform's when that
  // comes, whether the hooks took it or refused it: either way the table is
  // to hold one type 38.
  const bool addedOwn = ownType38 != SMBIOS_HANDLE_PI_RESERVED;
  if (addedOwn) type38Handle = ownType38;
  mLateRecords.Type38Pending = addedOwn;
  mLateRecords.OwnType38 = ownType38;
  // Each record stands on its own: a type 42 that cannot be added costs
  // nothing else.
  (void)AddHostInterfaceRecord(smbios);
  const EFI_STATUS reported = ReportFirmwareVersion(smbios);
  mLateRecords.VersionReportPending = reported == EFI_NOT_FOUND;
  DebugConsoleLine("SmbiosNotify: records published, type 38 handle 0x%04X %s, version report %s",
                   type38Handle, addedOwn ? "added" : "updated in place",
                   EfiError(reported) ? "failed" : "sent");
  if (mLateRecords.Type38Pending || mLateRecords.VersionReportPending) ArmLateRecordWatch();

  // Through the core, which keeps the driver's events.
  if (event != nullptr) CloseDriverEvent(event);
}

void ResetSmbiosRecordsState() {
  SelfTestLogStatus = EFI_NOT_FOUND;
  mLateRecords = LateRecords{};
}

// SPDX-License-Identifier: BSD-2-Clause-Patent
// One ACPI SPMI table per ready system interface of the BMC (KCS, BT, SSIF,
// in that order), each a copy of SpmiTemplate with the interface's fields
// filled in. The successful run also arms the DSDT patch on EndOfDxe.
#include "tables/spmi_table.h"

#include "base/debug_console.h"
#include "base/driver_events.h"
#include "base/driver_globals.h"
#include "base/mem.h"
#include "base/pool.h"
#include "include/bmc_self_test_log.h"
#include "include/ipmi_types.h"
#include "tables/dsdt_patch.h"
#include "tables/interface_readiness.h"
#include "tables/ipmi_revision.h"
#include "tables/platform_hooks.h"
#include "tables/spmi_layout.h"
#include "uefi/protocols/well_known_guids.h"

namespace {

// The template as the image is loaded: six blank OEM ID bytes, eight zero
// OEM Table ID bytes, Specification Revision 0.
constexpr SpmiTable kSpmiTemplateAtLoad = {
    {
        AcpiSignature('S', 'P', 'M', 'I'),
        sizeof(SpmiTable),
        kSpmiRevision,
        0,  // the ACPI table protocol computes the checksum at install
        {' ', ' ', ' ', ' ', ' ', ' '},
        {0, 0, 0, 0, 0, 0, 0, 0},
        0,
        AcpiSignature('V', 'O', 'K', '.'),
        0,
    },
    0,                                                          // InterfaceType, per table
    0x01,                                                       // Reserved0
    0,                                                          // SpecificationRevision
    0,                                                          // InterruptType
    0,                                                          // Gpe
    0,                                                          // Reserved1
    0,                                                          // PciDeviceFlag
    0,                                                          // GlobalSystemInterrupt
    {kAcpiAddressSpaceSystemIo, 8, 0, kAcpiAccessSizeByte, 0},  // BaseAddress, per table
    0,                                                          // PciSegmentGroupOrUid1
    0,                                                          // PciBusOrUid2
    0,                                                          // PciDeviceOrUid3
    0,                                                          // PciFunctionOrUid4
    0,                                                          // Reserved2
};

// The template every table is copied from. Each run writes the OEM ID, the
// OEM Table ID and (once known) the Specification Revision into it.
SpmiTable SpmiTemplate = kSpmiTemplateAtLoad;

constexpr uint8_t kSpmiOemId[6] = {'M', 'O', 'L', 'T', 'E', 'N'};
constexpr uint8_t kSpmiOemTableId[8] = {'V', ' ', 'O', ' ', 'K', ' ', 0, 0};

constexpr uint64_t kSpmiKcsAddress = 0xCA2;  // KCS data port
constexpr uint64_t kSpmiBtAddress = 0xE4;    // BT base port
constexpr uint64_t kSpmiSsifAddress = 0x10;  // the BMC's 7-bit SMBus address

constexpr UINTN kDeviceIdIpmiVersion = 5;  // index into DeviceIdResponse

// The ACPI table protocol, kept once located.
EFI_ACPI_TABLE_PROTOCOL *mAcpiTable = nullptr;

// Set while a run is inside InstallSpmiTables. Installing a table makes the
// firmware reinstall the ACPI configuration table, which signals the very
// event group this function listens to; a nested run would install every
// table twice and close the event under the outer run.
bool mSpmiInstallRunning = false;

// Fills the per-interface fields of a fresh copy of the template. False:
// nothing is installed for this interface number.
bool PrepareTable(uint32_t interfaceNumber, SpmiTable *table) {
  switch (interfaceNumber) {
    case InterfaceTypeKcs:
      if (!InterfaceReady(InterfaceTypeKcs)) return false;
      table->InterfaceType = kSpmiInterfaceKcs;
      table->BaseAddress.Address = kSpmiKcsAddress;
      return true;
    case InterfaceTypeBt:
      if (!InterfaceReady(InterfaceTypeBt)) return false;
      table->InterfaceType = kSpmiInterfaceBt;
      table->BaseAddress.Address = kSpmiBtAddress;
      return true;
    case InterfaceTypeSsif:
      if (!InterfaceReady(InterfaceTypeSsif)) return false;
      table->InterfaceType = kSpmiInterfaceSsif;
      table->BaseAddress.Address = kSpmiSsifAddress;
      table->BaseAddress.AddressSpaceId = kAcpiAddressSpaceSmbus;
      table->BaseAddress.RegisterBitWidth = 0;
      return true;
    default:
      return false;  // no SPMI interface of its own
  }
}

void InstallOneTable(SpmiTable *buffer) {
  SpmiTable *table = buffer;
  bool ran = false;
  const EFI_STATUS hookStatus = RunSpmiTableHooks(gBS, &table, &ran);
  if (table == nullptr) return;  // a hook withdrew the table
  if (ran && EfiError(hookStatus)) {
    table->BaseAddress.Address = 0;
    table->BaseAddress.AddressSpaceId = 0;
  }
  // The protocol refuses a size that differs from the header's Length; a
  // table a hook put in place may be longer than ours.
  const UINTN size = table == buffer ? sizeof(SpmiTable) : table->Header.Length;
  UINTN tableKey = 0;
  // One table that the protocol refuses does not stop the others.
  (void)mAcpiTable->InstallAcpiTable(mAcpiTable, table, size, &tableKey);
}

}  // namespace

EFI_STATUS RunSpmiTableHooks(EFI_BOOT_SERVICES *bootServices, SpmiTable **table, bool *ran) {
  EFI_STATUS status = EFI_SUCCESS;
  bool any = false;
  for (const SpmiTableHook *hook = SpmiTableHooks; *hook != nullptr; ++hook) {
    status = (*hook)(bootServices, table);
    any = true;
  }
  if (ran != nullptr) *ran = any;
  return status;
}

void EFIAPI InstallSpmiTables(EFI_EVENT event, void *) {
  if (gBS == nullptr || mSpmiInstallRunning) return;

  EFI_ACPI_TABLE_PROTOCOL *acpiTable = nullptr;
  EFI_STATUS status =
      gBS->LocateProtocol(&kAcpiTableProtocolGuid, nullptr, reinterpret_cast<void **>(&acpiTable));
  if (EfiError(status) || acpiTable == nullptr) {
    DebugConsoleLine("InstallSpmiTables: ACPI table protocol absent, waiting");
    return;  // the next ACPI table signal retries
  }
  mAcpiTable = acpiTable;

  SpmiTable *buffer =
      static_cast<SpmiTable *>(AllocateZeroPool(EfiRuntimeServicesData, sizeof(SpmiTable)));
  if (buffer == nullptr) return;
  mSpmiInstallRunning = true;

  CopyMem(SpmiTemplate.Header.OemId, kSpmiOemId, sizeof(kSpmiOemId));
  CopyMem(SpmiTemplate.Header.OemTableId, kSpmiOemTableId, sizeof(kSpmiOemTableId));

  // Only the pointer is tested: a log without a valid response holds zeros.
  BmcSelfTestLog *log = nullptr;
  (void)gBS->LocateProtocol(&kBmcSelfTestLogProtocolGuid, nullptr, reinterpret_cast<void **>(&log));
  if (log != nullptr) {
    // Major digit in the high byte, minor digit in the high nibble of the low byte.
    const uint8_t version = log->DeviceIdResponse[kDeviceIdIpmiVersion];
    const uint16_t revision = static_cast<uint16_t>(((version & 0x0F) << 8) | (version & 0xF0));
    SetIpmiSpecRevision(revision);
    SpmiTemplate.SpecificationRevision = revision;
  }

  EFI_EVENT endOfDxe = nullptr;
  status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PatchDsdtObjects, nullptr,
                              &kEventGroupEndOfDxeGuid, &endOfDxe);
  // Recorded so that the entry point can close it if the image unloads.
  if (!EfiError(status)) TrackDriverEvent(endOfDxe);
  if (EfiError(status)) {
    FreePoolBuffer(buffer);
    mSpmiInstallRunning = false;
    return;
  }

  uint32_t installed = 0;
  for (uint32_t interfaceNumber = 1; interfaceNumber <= 8; ++interfaceNumber) {
    CopyMem(buffer, &SpmiTemplate, sizeof(SpmiTable));
    if (!PrepareTable(interfaceNumber, buffer)) continue;
    InstallOneTable(buffer);
    ++installed;
  }
  DebugConsoleLine("InstallSpmiTables: %u tables installed, DSDT patch armed on EndOfDxe",
                   installed);

  FreePoolBuffer(buffer);
  mSpmiInstallRunning = false;
  // Through the core, which keeps the driver's events.
  if (event != nullptr) CloseDriverEvent(event);
}

void ResetSpmiTableState() {
  SpmiTemplate = kSpmiTemplateAtLoad;
  mAcpiTable = nullptr;
  mSpmiInstallRunning = false;
}

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC's boot-device request (the device selector of the boot flags),
// honoured in UEFI terms, on boards whose profile sets
// Policy.BootDeviceOverride:
//
//   PXE, the drives, removable and remote media: BootNext is set to the
//     boot option of that class and instance that ChooseBootOption picks
//     from BootOrder and the Boot#### options. BootOrder is never written,
//     so a persistent request is honoured anew on every boot.
//   BIOS setup: EFI_OS_INDICATIONS_BOOT_TO_FW_UI is added to OsIndications
//     (its other bits kept) when OsIndicationsSupported offers it.
//   No override, or flags that are not valid: nothing.
//   Safe mode, diagnostic partition, reserved selectors: no UEFI
//     equivalent; nothing is set.
//
// The boot type bit (EFI or legacy) does not matter: a UEFI firmware boots
// the asked device the UEFI way either way.
//
// An honoured request is acknowledged: a next-boot-only one by writing the
// flags back with the valid bit clear (every other bit as read), then, for
// either kind, boot info acknowledge "BIOS/POST handled". A request that is
// not honoured is not acknowledged: the BMC keeps it valid, and a boot that
// has such an option honours it. It is reported as status code
// kBootOverrideCodeNotHonoured and a SEL entry (BootOverrideSelRecord); a
// write-back the BMC refuses is not repeated, and is reported as
// kBootOverrideCodeWriteBackRefused with its SEL entry.
//
// Device facts: the unit runs during DXE dispatch, before the boot manager
// connects the controllers, so no boot device is there to look at yet. The
// nodes of a device path cannot tell a SATA, ATAPI or SCSI DVD drive from a
// disk (firmware names both by their port), so the devices are looked at
// where they are connected, at ReadyToBoot: for each option in BootOrder
// whose drive the classification asks about, the Block I/O device on its
// path says whether it is optical (a removable medium with 2048-byte blocks,
// or a removable read-only one), and "IpmiBootOptionMedia" keeps the answer
// for the next boot's choice. An option the list does not name, or whose
// Boot#### bytes changed since, is a hard drive, as before. A USB device is
// the BMC's only when its path names the BMC's vendor ID.
#pragma once

#include "housekeeping/boot_device.h"
#include "housekeeping/cmos_clear.h"
#include "include/ipmi_dxe_boot_override.h"
#include "uefi/efi_base.h"
#include "uefi/protocols/status_code.h"

#include "board_profile.h"

// "IpmiBootOptionMedia" (the vendor GUID of the driver's variables,
// non-volatile, boot-service access): what the last ReadyToBoot saw of the
// drives of the options in BootOrder, 8 bytes an option: UINT16 option
// number, UINT8 bit 0 optical, UINT8 0, UINT32 FNV-1a hash of the Boot####
// bytes then. Written only when it changes.
constexpr const CHAR16 *kBootOptionMediaName = u"IpmiBootOptionMedia";
constexpr uint32_t kBootOptionMediaAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// Status codes (computing unit, firmware processor, subclass-specific
// range), error, minor severity.
constexpr EFI_STATUS_CODE_VALUE kBootOverrideCodeNotHonoured = 0x0002100E;
constexpr EFI_STATUS_CODE_VALUE kBootOverrideCodeWriteBackRefused = 0x0002100F;

// The Add SEL Entry request of one boot-device request not honoured, or
// whose acknowledgement the BMC refused: a system event record of the
// System Event sensor type, offset 01h ("OEM System Boot Event"), with the
// reason (IPMI_BOOT_OVERRIDE_REASON_*) in event data 2 and the request's
// device selector in event data 3. The BMC fills in the record ID and the
// timestamp.
struct BootOverrideSelRecord {
  uint8_t RecordId[2];
  uint8_t RecordType;  // 0x02: system event record
  uint8_t Timestamp[4];
  uint8_t GeneratorId[2];        // 0x01 0x00: system firmware (software ID 0), channel 0, LUN 0
  uint8_t EventMessageRevision;  // 0x04
  uint8_t SensorType;            // 0x12: System Event
  uint8_t SensorNumber;          // kBootOverrideSensorNumber
  uint8_t EventDirType;          // 0x6F: assertion, sensor-specific
  uint8_t EventData1;            // 0xA1: OEM codes in data 2 and 3, offset 01h
  uint8_t EventData2;            // the reason
  uint8_t EventData3;            // the device selector (flags data byte 2 bits 5:2)
};
static_assert(sizeof(BootOverrideSelRecord) == 16, "an Add SEL Entry request is 16 bytes");
static_assert(offsetof(BootOverrideSelRecord, RecordType) == 2, "record layout");
static_assert(offsetof(BootOverrideSelRecord, Timestamp) == 3, "record layout");
static_assert(offsetof(BootOverrideSelRecord, GeneratorId) == 7, "record layout");
static_assert(offsetof(BootOverrideSelRecord, EventMessageRevision) == 9, "record layout");
static_assert(offsetof(BootOverrideSelRecord, SensorType) == 10, "record layout");
static_assert(offsetof(BootOverrideSelRecord, SensorNumber) == 11, "record layout");
static_assert(offsetof(BootOverrideSelRecord, EventDirType) == 12, "record layout");
static_assert(offsetof(BootOverrideSelRecord, EventData1) == 13, "record layout");
static_assert(offsetof(BootOverrideSelRecord, EventData2) == 14, "record layout");
static_assert(offsetof(BootOverrideSelRecord, EventData3) == 15, "record layout");

// The sensor number of the driver's System Event entries for boot-device
// requests (the timestamp-clock-synch entries use sensor 0).
constexpr uint8_t kBootOverrideSensorNumber = 0x02;

// Fills *record for a reason and a device selector.
void BuildBootOverrideSelRecord(uint8_t reason, uint8_t selector, BootOverrideSelRecord *record);

// Acts on the boot flags the CMOS-clear check read (nothing when it read
// none, or while a CMOS-clear reset is pending: the flags still carry the
// request on the boot after it), and installs IpmiBootOverride on the
// driver handle with what was asked and
// done. Needs the driver's instance and variable services (TPL_CALLBACK or
// below).
void RunBootOverrideUnit(const BootFlagsReading &reading);

// The start-up's entry: the CMOS-clear check and, on a board with the unit,
// the boot-device request from the same read of the flags. A failed check
// leaves its request with the BMC for the next boot; nobody is told.
inline void CheckCmosClearAndBootOverride() {
  if constexpr (kBoard.Policy.BootDeviceOverride) {
    BootFlagsReading reading;
    (void)CheckCmosClearRequest(&reading);
    RunBootOverrideUnit(reading);
  } else {
    (void)CheckCmosClearRequest();
  }
}

// Uninstalls and frees the record installed on the driver handle (the image
// is unloading). true when none is left installed.
bool WithdrawBootOverride();

// The unit's reset entry: forgets the installed record (entry point).
void ResetBootOverrideState();

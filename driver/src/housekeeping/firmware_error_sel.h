// SPDX-License-Identifier: BSD-2-Clause-Patent
// Firmware errors in the SEL: every error status code of major severity or
// worse that the platform reports during the boot becomes one "System
// Firmware Error" entry of the BMC's System Event Log.
//
// The status-code router calls the handler directly, at any TPL, possibly
// while a request to the BMC is in progress. So the handler only notes the
// code in a small ring and signals an event; the entries go to the BMC at
// the next safe point: that event's notification (TPL_CALLBACK), ReadyToBoot
// and ExitBootServices. At ExitBootServices the handler is unregistered and
// stopped; its events stay open, as no ExitBootServices notification may
// close one.
//
// While the BMC's event receiver takes the boot's progress events
// (progress_events.h), an entry goes as a Platform Event Message instead,
// logged by the BMC into the same record; after a refusal, as Add SEL
// Entry. The same handler notes the router's progress codes for those
// events, and its flush event sends them.
#pragma once

#include "uefi/protocols/rsc_handler.h"

// The Add SEL Entry request of one firmware error: a system event record of
// the System Firmware Progress sensor type, offset 00h (System Firmware
// Error), with the operation of the status code value in event data 2 and 3
// (marked as OEM codes). The BMC fills in the record ID and the timestamp.
struct FirmwareErrorSelRecord {
  uint8_t RecordId[2];
  uint8_t RecordType;  // 0x02: system event record
  uint8_t Timestamp[4];
  uint8_t GeneratorId[2];        // 0x01 0x00: system firmware (software ID 0), channel 0, LUN 0
  uint8_t EventMessageRevision;  // 0x04
  uint8_t SensorType;            // 0x0F: System Firmware Progress
  uint8_t SensorNumber;          // kFirmwareErrorSensorNumber
  uint8_t EventDirType;          // 0x6F: assertion, sensor-specific
  uint8_t EventData1;            // 0xA0: OEM codes in data 2 and 3, offset 00h
  uint8_t EventData2;            // operation, bits 7:0
  uint8_t EventData3;            // operation, bits 15:8
};
static_assert(sizeof(FirmwareErrorSelRecord) == 16, "an Add SEL Entry request is 16 bytes");
static_assert(offsetof(FirmwareErrorSelRecord, RecordId) == 0, "record layout");
static_assert(offsetof(FirmwareErrorSelRecord, RecordType) == 2, "record layout");
static_assert(offsetof(FirmwareErrorSelRecord, Timestamp) == 3, "record layout");
static_assert(offsetof(FirmwareErrorSelRecord, GeneratorId) == 7, "record layout");
static_assert(offsetof(FirmwareErrorSelRecord, EventMessageRevision) == 9, "record layout");
static_assert(offsetof(FirmwareErrorSelRecord, SensorType) == 10, "record layout");
static_assert(offsetof(FirmwareErrorSelRecord, SensorNumber) == 11, "record layout");
static_assert(offsetof(FirmwareErrorSelRecord, EventDirType) == 12, "record layout");
static_assert(offsetof(FirmwareErrorSelRecord, EventData1) == 13, "record layout");
static_assert(offsetof(FirmwareErrorSelRecord, EventData2) == 14, "record layout");
static_assert(offsetof(FirmwareErrorSelRecord, EventData3) == 15, "record layout");

// The sensor number of the driver's System Firmware Progress entries (the
// timestamp-clock-synch records use sensor 0 of the System Event type).
constexpr uint8_t kFirmwareErrorSensorNumber = 0x01;

// Codes the ring holds before the oldest is dropped.
constexpr uint32_t kFirmwareErrorRingSize = 8;
static_assert((kFirmwareErrorRingSize & (kFirmwareErrorRingSize - 1)) == 0,
              "the ring indexes by the low bits of a running count");

// True for an error code (type bits 7:0 = 2) of major, unrecovered or
// uncontained severity; minor errors, progress and debug codes are not logged.
bool IsFirmwareErrorForSel(EFI_STATUS_CODE_TYPE type);

// Fills *record for a status code value.
void BuildFirmwareErrorSelRecord(EFI_STATUS_CODE_VALUE value, FirmwareErrorSelRecord *record);

// Armed by the self-test for a usable BMC when the board profile switches
// the unit or the progress events on: StartFirmwareErrorSel().
void ArmFirmwareErrorSel();

// Registers the handler with the status-code router (at TPL_HIGH_LEVEL)
// when the router's protocol is there, otherwise waits for it with a
// protocol notification. Its events (the flush event, ReadyToBoot,
// ExitBootServices, and while it waits the notification) are recorded in the
// driver's event record. When the router refuses the handler, or an event
// the unit cannot do without cannot be created, nothing stays armed.
void StartFirmwareErrorSel();

// The handler registered with the router: notes a code that IsFirmwareErrorForSel
// accepts and signals the flush event. Calls no other service; always EFI_SUCCESS.
[[nodiscard]] EFI_STATUS EFIAPI OnFirmwareStatusCode(EFI_STATUS_CODE_TYPE type,
                                                     EFI_STATUS_CODE_VALUE value, uint32_t instance,
                                                     EFI_GUID *callerId,
                                                     EFI_STATUS_CODE_DATA *data);

// Sends the noted codes, oldest first, each once, as Add SEL Entry requests
// (the SEL-full policy applied once before the first). Leaves them noted
// while a back-end is busy with a request, drops one that a back-end
// refuses for good (EFI_NOT_READY: boot services gone under IPMB or USB, or
// its failure limit reached), and discards them for a hard-failed BMC.
// Called at TPL_CALLBACK.
void FlushFirmwareErrors();

// Codes noted and not yet sent, and codes dropped because the ring was full.
uint32_t FirmwareErrorsPending();
uint32_t FirmwareErrorsDropped();

// Unregisters the handler and closes every event of the unit that is still
// open (the image is unloading). Nothing in a profile without the unit.
void WithdrawFirmwareErrorSel();

// The unit's reset entry: forgets the module state (entry point, first
// thing, through the self-test's). Nothing in a profile without the unit,
// which never touches the state.
void ResetFirmwareErrorSelState();

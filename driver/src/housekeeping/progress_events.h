// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot's progress, reported to the BMC's event receiver: System
// Firmware Progress events (Platform Event Messages) at the milestones the
// driver sees, each progress code at most once per boot:
//   - the driver's own start, once the transport is installed: management
//     controller initialization (0x0D);
//   - EndOfDxe: baseboard initialization (0x14), the platform's own drivers
//     being done;
//   - ReadyToBoot: starting the operating system boot process (0x13);
//   - the progress codes of the status-code router that map onto IPMI's
//     codes (kProgressCodeMap).
// The BMC's answer to the first event decides the route for the boot: an
// accepted one lets firmware errors go as events too; a refused or failed
// one (0xC1 from a BMC without an event receiver, a short answer, a
// transport error) ends the events, and firmware errors go to Add SEL
// Entry as before. Nothing is sent once boot services are gone.
#pragma once

#include "uefi/protocols/status_code.h"

// The Platform Event Message of the system interface: generator ID, event
// message revision, sensor type, sensor number, event direction and type,
// event data 1 to 3. Over IPMB the generator ID byte is left out: the
// requester's address stands for it.
struct PlatformEventRequest {
  uint8_t GeneratorId;           // 0x01: system firmware (software ID 0)
  uint8_t EventMessageRevision;  // 0x04
  uint8_t SensorType;            // 0x0F: System Firmware Progress
  uint8_t SensorNumber;          // kProgressSensorNumber
  uint8_t EventDirType;          // 0x6F: assertion, sensor-specific
  uint8_t EventData1;
  uint8_t EventData2;
  uint8_t EventData3;
};
static_assert(sizeof(PlatformEventRequest) == 8, "a system-interface Platform Event is 8 bytes");
static_assert(offsetof(PlatformEventRequest, EventMessageRevision) == 1, "request layout");
static_assert(offsetof(PlatformEventRequest, SensorType) == 2, "request layout");
static_assert(offsetof(PlatformEventRequest, SensorNumber) == 3, "request layout");
static_assert(offsetof(PlatformEventRequest, EventDirType) == 4, "request layout");
static_assert(offsetof(PlatformEventRequest, EventData1) == 5, "request layout");
static_assert(offsetof(PlatformEventRequest, EventData2) == 6, "request layout");
static_assert(offsetof(PlatformEventRequest, EventData3) == 7, "request layout");

// The System Firmware Progress sensor of the driver: the same sensor
// number as its firmware-error entries, one sensor asserting offset 00h
// (error) or 02h (progress).
constexpr uint8_t kProgressSensorNumber = 0x01;

// IPMI's System Firmware Progress codes (event data 2 of offset 02h) the
// driver sends.
namespace IpmiProgress {
constexpr uint8_t kUnspecified = 0x00;
constexpr uint8_t kMemoryInit = 0x01;
constexpr uint8_t kHardDiskInit = 0x02;
constexpr uint8_t kSecondaryProcessorInit = 0x03;
constexpr uint8_t kUserAuthentication = 0x04;
constexpr uint8_t kUserSetup = 0x05;
constexpr uint8_t kUsbResourceConfig = 0x06;
constexpr uint8_t kPciResourceConfig = 0x07;
constexpr uint8_t kOptionRomInit = 0x08;
constexpr uint8_t kVideoInit = 0x09;
constexpr uint8_t kCacheInit = 0x0A;
constexpr uint8_t kSmbusInit = 0x0B;
constexpr uint8_t kKeyboardControllerInit = 0x0C;
constexpr uint8_t kManagementControllerInit = 0x0D;
constexpr uint8_t kOsBootStart = 0x13;
constexpr uint8_t kBaseboardInit = 0x14;
constexpr uint8_t kKeyboardTest = 0x17;
constexpr uint8_t kPointingDeviceTest = 0x18;
constexpr uint8_t kPrimaryProcessorInit = 0x19;
// Codes run from 0x00 to 0x19: one bit each in a 32-bit set.
constexpr uint8_t kLast = 0x19;
}  // namespace IpmiProgress
static_assert(IpmiProgress::kLast < 32, "one bit per progress code");

// The IPMI progress code of a status code (type, value) of the router;
// kNoProgressCode for one that maps onto none (not a progress code, or one
// without an IPMI equivalent).
constexpr uint8_t kNoProgressCode = 0xFF;
uint8_t IpmiProgressCodeFor(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value);

// Fills *request with the progress event of one IPMI progress code: event
// data 1 0xC2 (sensor-specific extension code in data 2, data 3
// unspecified, offset 02h), data 2 the code, data 3 0xFF.
void BuildProgressEvent(uint8_t progressCode, PlatformEventRequest *request);

// Armed by the self-test for a usable BMC, right after the transport is
// installed, when the board profile switches the unit on: sends the start
// event (its answer decides the route), then creates the EndOfDxe and
// ReadyToBoot notifications (TPL_CALLBACK), recorded in the driver's event
// record; each runs once and closes its event.
void ArmProgressEvents();

// The outcome of one Platform Event Message.
enum class PlatformEventResult {
  Sent,     // the BMC accepted it
  Busy,     // a back-end was carrying a request: nothing went out, try later
  Dropped,  // the back-end refused for good (EFI_NOT_READY): nothing went out
  Refused,  // the route failed (any completion code but 0, a short answer,
            // a transport error): events are over for the boot
};

// Sends one event on the transport (gIpmiInstance), in the system-interface
// or IPMB form of the selected interface; a refusal ends the route.
PlatformEventResult SendPlatformEvent(const PlatformEventRequest *request);

// True while firmware errors are to go as events: the start event was
// accepted and no event since refused. False in a profile without the unit.
bool PlatformEventsAccepted();

// Called by the status-code router's handler, at any TPL: notes the IPMI
// progress code of a router code for the next flush. True when the code
// maps onto one that is still to be sent (the caller then signals the
// flush event). Calls no service.
bool NoteProgressStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value);

// Sends the noted progress codes, lowest first, each once per boot, at
// TPL_CALLBACK; leaves them noted while a back-end is busy. Nothing once
// events are over or boot services are gone.
void FlushProgressEvents();

// Progress codes sent in this boot, one bit each.
uint32_t ProgressCodesSent();

// Closes the unit's notifications that have not run (the image is unloading).
void WithdrawProgressEvents();

// The unit's reset entry: forgets the module state. Nothing in a profile
// without the unit, which never touches the state.
void ResetProgressEventsState();

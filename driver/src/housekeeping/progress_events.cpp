// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot's progress as System Firmware Progress events. The router's
// handler may run at any TPL, even inside a request to the BMC, so it only
// sets the code's bit in the pending set (one atomic OR) and has the
// firmware-error unit's flush event signalled; the events go out at
// TPL_CALLBACK, from that flush and from the unit's own milestone
// notifications. A bit is sent once: the sent set only grows in a boot.
#include "housekeeping/progress_events.h"

#include "base/debug_console.h"
#include "base/driver_events.h"
#include "base/driver_globals.h"
#include "base/mem.h"
#include "base/status_code_reporter.h"
#include "board_profile.h"
#include "include/interface_area.h"
#include "include/ipmi_commands.h"
#include "include/ipmi_types.h"
#include "uefi/protocols/well_known_guids.h"

namespace {

constexpr uint8_t kGeneratorSystemFirmware = 0x01;  // software ID 0, a system software ID
constexpr uint8_t kEventMessageRevision = 0x04;
constexpr uint8_t kSensorTypeSystemFirmwareProgress = 0x0F;
constexpr uint8_t kEventTypeSensorSpecific = 0x6F;  // assertion
// Event data 1: bits 7:6 = 11b (sensor-specific extension code in data 2),
// bits 5:4 = 00b (data 3 unspecified), offset 02h System Firmware Progress.
constexpr uint8_t kEventData1Progress = 0xC2;
constexpr uint8_t kEventDataUnspecified = 0xFF;

// Status code values of the PI status-code classes the table uses: class
// in bits 31:24, subclass in 23:16, operation in 15:0.
constexpr uint32_t kComputingUnit = 0x00000000;
constexpr uint32_t kPeripheral = 0x01000000;
constexpr uint32_t kIoBus = 0x02000000;
constexpr uint32_t kSoftware = 0x03000000;
// Subclasses.
constexpr uint32_t kCuHostProcessor = kComputingUnit | 0x00010000;
constexpr uint32_t kCuCache = kComputingUnit | 0x00040000;
constexpr uint32_t kCuMemory = kComputingUnit | 0x00050000;
constexpr uint32_t kPKeyboard = kPeripheral | 0x00010000;
constexpr uint32_t kPMouse = kPeripheral | 0x00020000;
constexpr uint32_t kPLocalConsole = kPeripheral | 0x00030000;
constexpr uint32_t kPFixedMedia = kPeripheral | 0x00070000;
constexpr uint32_t kIobPci = kIoBus | 0x00010000;
constexpr uint32_t kIobUsb = kIoBus | 0x00020000;
constexpr uint32_t kIobAtaAtapi = kIoBus | 0x00080000;
constexpr uint32_t kIobSmbus = kIoBus | 0x000B0000;
constexpr uint32_t kSwDxeBsDriver = kSoftware | 0x00050000;

// One row: a router progress code and the IPMI code it stands for.
struct ProgressCodeRow {
  EFI_STATUS_CODE_VALUE Value;
  uint8_t IpmiCode;
};

// Every row matches one value exactly; the first match wins.
constexpr ProgressCodeRow kProgressCodeMap[] = {
    // Host processor: initialization begins (the boot processor).
    {kCuHostProcessor | 0x0000, IpmiProgress::kPrimaryProcessorInit},
    // Host processor: its cache initialized.
    {kCuHostProcessor | 0x1001, IpmiProgress::kCacheInit},
    // Host processor: the application processors started.
    {kCuHostProcessor | 0x1007, IpmiProgress::kSecondaryProcessorInit},
    // Cache: initialization begins.
    {kCuCache | 0x0000, IpmiProgress::kCacheInit},
    // Memory: initialization begins, and the memory-specific "init" step.
    {kCuMemory | 0x0000, IpmiProgress::kMemoryInit},
    {kCuMemory | 0x1005, IpmiProgress::kMemoryInit},
    // Keyboard: initialized, and its self-test.
    {kPKeyboard | 0x0000, IpmiProgress::kKeyboardControllerInit},
    {kPKeyboard | 0x1001, IpmiProgress::kKeyboardTest},
    // Mouse: its self-test.
    {kPMouse | 0x1000, IpmiProgress::kPointingDeviceTest},
    // Local console (video): initialized, and enabled.
    {kPLocalConsole | 0x0000, IpmiProgress::kVideoInit},
    {kPLocalConsole | 0x0004, IpmiProgress::kVideoInit},
    // Fixed media: initialized.
    {kPFixedMedia | 0x0000, IpmiProgress::kHardDiskInit},
    // PCI: bus enumeration, and resource allocation.
    {kIobPci | 0x1000, IpmiProgress::kPciResourceConfig},
    {kIobPci | 0x1001, IpmiProgress::kPciResourceConfig},
    // USB bus: initialized.
    {kIobUsb | 0x0000, IpmiProgress::kUsbResourceConfig},
    // ATA/ATAPI bus: initialized.
    {kIobAtaAtapi | 0x0000, IpmiProgress::kHardDiskInit},
    // SMBus: initialized.
    {kIobSmbus | 0x0000, IpmiProgress::kSmbusInit},
    // DXE boot-service driver: user authentication begins.
    {kSwDxeBsDriver | 0x0004, IpmiProgress::kUserAuthentication},
    // DXE boot-service driver: the user entered setup.
    {kSwDxeBsDriver | 0x0007, IpmiProgress::kUserSetup},
    // DXE boot-service driver: the ReadyToBoot event.
    {kSwDxeBsDriver | 0x1000, IpmiProgress::kOsBootStart},
    // DXE boot-service driver: legacy option ROMs initialized.
    {kSwDxeBsDriver | 0x1004, IpmiProgress::kOptionRomInit},
};

constexpr bool RowsValid() {
  for (const ProgressCodeRow &row : kProgressCodeMap) {
    if (row.IpmiCode > IpmiProgress::kLast) return false;
  }
  return true;
}
static_assert(RowsValid(), "every row maps onto an IPMI progress code");

// The route the BMC's answers chose.
enum class Route : uint8_t {
  Unknown,   // no event accepted yet
  Accepted,  // an event accepted, none refused
  Refused,   // events are over for the boot
};

// Module state of the unit.
struct ProgressEventsState {
  EFI_EVENT EndOfDxeEvent;
  EFI_EVENT ReadyToBootEvent;
  Route EventRoute;
  uint32_t Pending;  // noted, not yet sent (the handler ORs bits in)
  uint32_t Sent;     // sent in this boot (written by the flush alone)
};
ProgressEventsState mProgress;

constexpr uint32_t Bit(uint8_t code) { return 1u << code; }

uint32_t Load(const uint32_t *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }

bool TransportBusy(const IpmiInstance *instance) {
  const InterfaceArea &area = instance->Area;
  return (area.Kcs != nullptr && area.Kcs->Busy != 0) || area.Ipmb.Busy != 0 ||
         (area.Usb != nullptr && area.Usb->Busy != 0);
}

void NoteCode(uint8_t code) {
  (void)__atomic_fetch_or(&mProgress.Pending, Bit(code), __ATOMIC_ACQ_REL);
}

// A milestone notification: notes its code, sends what is noted, and is done.
void Milestone(EFI_EVENT event, EFI_EVENT *holder, uint8_t code) {
  NoteCode(code);
  FlushProgressEvents();
  *holder = nullptr;
  CloseDriverEvent(event);
}

void EFIAPI OnEndOfDxeProgress(EFI_EVENT event, void *) {
  Milestone(event, &mProgress.EndOfDxeEvent, IpmiProgress::kBaseboardInit);
}

void EFIAPI OnReadyToBootProgress(EFI_EVENT event, void *) {
  Milestone(event, &mProgress.ReadyToBootEvent, IpmiProgress::kOsBootStart);
}

void CreateMilestone(EFI_EVENT_NOTIFY notify, const EFI_GUID *group, EFI_EVENT *holder) {
  EFI_EVENT event = nullptr;
  if (EfiError(
          gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, notify, nullptr, group, &event))) {
    return;  // that milestone goes unreported; the boot goes on
  }
  *holder = event;
  TrackDriverEvent(event, holder);
}

}  // namespace

uint8_t IpmiProgressCodeFor(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value) {
  if ((type & EFI_STATUS_CODE_TYPE_MASK) != EFI_PROGRESS_CODE) return kNoProgressCode;
  for (const ProgressCodeRow &row : kProgressCodeMap) {
    if (row.Value == value) return row.IpmiCode;
  }
  return kNoProgressCode;
}

void BuildProgressEvent(uint8_t progressCode, PlatformEventRequest *request) {
  request->GeneratorId = kGeneratorSystemFirmware;
  request->EventMessageRevision = kEventMessageRevision;
  request->SensorType = kSensorTypeSystemFirmwareProgress;
  request->SensorNumber = kProgressSensorNumber;
  request->EventDirType = kEventTypeSensorSpecific;
  request->EventData1 = kEventData1Progress;
  request->EventData2 = progressCode;
  request->EventData3 = kEventDataUnspecified;
}

void ArmProgressEvents() {
  if (!kBoard.Policy.ProgressEventsToBmc) return;
  if (mProgress.EndOfDxeEvent != nullptr || mProgress.ReadyToBootEvent != nullptr) return;
  NoteCode(IpmiProgress::kManagementControllerInit);
  FlushProgressEvents();
  if (mProgress.EventRoute == Route::Refused) return;
  CreateMilestone(OnEndOfDxeProgress, &kEventGroupEndOfDxeGuid, &mProgress.EndOfDxeEvent);
  CreateMilestone(OnReadyToBootProgress, &kEventGroupReadyToBootGuid, &mProgress.ReadyToBootEvent);
}

PlatformEventResult SendPlatformEvent(const PlatformEventRequest *request) {
  IpmiInstance *instance = gIpmiInstance;
  if (instance == nullptr || mProgress.EventRoute == Route::Refused) {
    return PlatformEventResult::Refused;
  }
  if (TransportBusy(instance)) return PlatformEventResult::Busy;
  // Over IPMB the requester's address is the generator: no ID byte.
  const bool ipmb = instance->InterfaceType == InterfaceTypeIpmb;
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(request);
  uint8_t data[sizeof(PlatformEventRequest)];
  CopyMem(data, bytes + (ipmb ? 1 : 0), sizeof(data) - (ipmb ? 1 : 0));
  uint8_t response[1] = {0xFF};  // completion code
  uint8_t size = sizeof(response);
  IpmiTransport *transport = &instance->Transport;
  const EFI_STATUS status =
      transport->SendCommand(transport, kNetFnSensorEvent, 0, IpmiSensorEvent::kPlatformEvent, data,
                             static_cast<uint8_t>(sizeof(data) - (ipmb ? 1 : 0)), response, &size);
  // As for every request of the boot duties: busy carried nothing and waits,
  // a refusal for good carried nothing and is dropped.
  if (status == EFI_ACCESS_DENIED) return PlatformEventResult::Busy;
  if (status == EFI_NOT_READY) return PlatformEventResult::Dropped;
  if (EfiError(status) || size < 1 || response[0] != 0) {
    // No event receiver (0xC1), or one that cannot be relied on: no retry,
    // and no more events this boot.
    mProgress.EventRoute = Route::Refused;
    __atomic_store_n(&mProgress.Pending, 0u, __ATOMIC_RELEASE);
    DebugConsoleLine("SendPlatformEvent: refused (completion code %x); events off for the boot",
                     size < 1 ? 0xFFu : static_cast<unsigned>(response[0]));
    return PlatformEventResult::Refused;
  }
  mProgress.EventRoute = Route::Accepted;
  return PlatformEventResult::Sent;
}

bool PlatformEventsAccepted() {
  return kBoard.Policy.ProgressEventsToBmc && mProgress.EventRoute == Route::Accepted;
}

bool NoteProgressStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value) {
  if (!kBoard.Policy.ProgressEventsToBmc || mProgress.EventRoute == Route::Refused) return false;
  const uint8_t code = IpmiProgressCodeFor(type, value);
  if (code == kNoProgressCode || (Load(&mProgress.Sent) & Bit(code)) != 0) return false;
  NoteCode(code);
  return true;
}

void FlushProgressEvents() {
  if (!kBoard.Policy.ProgressEventsToBmc) return;
  IpmiInstance *instance = gIpmiInstance;
  if (instance == nullptr || mProgress.EventRoute == Route::Refused) return;
  // Boot-time only: once the operating system owns the machine, its own
  // drivers talk to the BMC.
  if (instance->BmcStatus == BmcStatusHardFail || StatusCodeReporterBootServicesGone()) return;
  for (uint8_t code = 0; code <= IpmiProgress::kLast; ++code) {
    const uint32_t bit = Bit(code);
    if ((Load(&mProgress.Pending) & bit) == 0) continue;
    if ((mProgress.Sent & bit) == 0) {
      PlatformEventRequest request;
      BuildProgressEvent(code, &request);
      const PlatformEventResult result = SendPlatformEvent(&request);
      if (result == PlatformEventResult::Busy) return;  // noted still: the next point sends it
      if (result == PlatformEventResult::Refused) return;
      // Sent, or refused for good by the back-end: either way not again.
      __atomic_store_n(&mProgress.Sent, mProgress.Sent | bit, __ATOMIC_RELEASE);
      if (result == PlatformEventResult::Sent) {
        DebugConsoleLine("FlushProgressEvents: progress %x sent", static_cast<unsigned>(code));
      }
    }
    (void)__atomic_fetch_and(&mProgress.Pending, ~bit, __ATOMIC_ACQ_REL);
  }
}

uint32_t ProgressCodesSent() { return Load(&mProgress.Sent); }

void WithdrawProgressEvents() {
  if (!kBoard.Policy.ProgressEventsToBmc) return;
  CloseDriverEventIfOpen(mProgress.EndOfDxeEvent);
  mProgress.EndOfDxeEvent = nullptr;
  CloseDriverEventIfOpen(mProgress.ReadyToBootEvent);
  mProgress.ReadyToBootEvent = nullptr;
}

void ResetProgressEventsState() {
  if (kBoard.Policy.ProgressEventsToBmc) ZeroMem(&mProgress, sizeof(mProgress));
}

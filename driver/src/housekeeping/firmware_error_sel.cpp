// SPDX-License-Identifier: BSD-2-Clause-Patent
// Firmware errors in the SEL. The ring is written by the handler and read by
// the flush; there is one processor, but the handler may interrupt the flush
// (an error reported from an interrupt) and even itself (a report made
// inside the handler's caller at a higher TPL). So each slot is one 64-bit
// word, the code's sequence number beside its value, read and written
// whole. The handler takes its sequence with one atomic increment of the
// running count, and writes its slot only while the slot holds an older
// code: a handler interrupted long enough for eight newer codes to lap the
// ring finds its slot newer when it resumes and leaves it, its own code
// being the oldest, which the flush counts as dropped. The flush alone moves
// the read position and takes a slot only when it holds the sequence
// expected there. A full ring overwrites the oldest slot; the flush counts
// what was overwritten before it could be sent.
#include "housekeeping/firmware_error_sel.h"

#include "base/debug_console.h"
#include "base/driver_events.h"
#include "base/driver_globals.h"
#include "base/mem.h"
#include "board_profile.h"
#include "housekeeping/progress_events.h"
#include "housekeeping/sel_erase.h"
#include "include/interface_area.h"
#include "include/ipmi_commands.h"
#include "include/ipmi_types.h"
#include "uefi/protocols/well_known_guids.h"

namespace {

// The router's handler serves both duties: firmware errors, and the
// progress codes of the boot's progress events.
constexpr bool kHandlerInProfile =
    kBoard.Policy.FirmwareErrorsToSel || kBoard.Policy.ProgressEventsToBmc;

constexpr uint8_t kRecordTypeSystemEvent = 0x02;
constexpr uint8_t kGeneratorSystemFirmware = 0x01;  // software ID 0, a system software ID
constexpr uint8_t kEventMessageRevision = 0x04;
constexpr uint8_t kSensorTypeSystemFirmwareProgress = 0x0F;
constexpr uint8_t kEventTypeSensorSpecific = 0x6F;  // assertion
// Event data 1: bits 7:6 = 10b and 5:4 = 10b (OEM codes in data 2 and 3),
// offset 00h System Firmware Error.
constexpr uint8_t kEventData1FirmwareErrorOemCodes = 0xA0;

// A slot: bits 63:32 the running count of its code + 1 (0: never written),
// bits 31:0 the status code value.
using RingSlot = uint64_t;
static_assert(__atomic_always_lock_free(sizeof(RingSlot), 0),
              "a slot is read and written in one access");

constexpr uint32_t SlotSequence(RingSlot slot) { return static_cast<uint32_t>(slot >> 32); }
constexpr uint32_t SlotValue(RingSlot slot) { return static_cast<uint32_t>(slot); }
constexpr RingSlot MakeSlot(uint32_t sequence, uint32_t value) {
  return (static_cast<RingSlot>(sequence) << 32) | value;
}
// True when a slot's sequence is later than another's (the running count may wrap).
constexpr bool Later(uint32_t sequence, uint32_t than) {
  return static_cast<int32_t>(sequence - than) > 0;
}

// Module state of the unit.
struct FirmwareErrorSelState {
  EFI_RSC_HANDLER_PROTOCOL *Router;  // registered with, null when not
  EFI_EVENT RouterNotifyEvent;       // waiting for the router
  void *RouterRegistration;
  EFI_EVENT FlushEvent;
  EFI_EVENT ReadyToBootEvent;
  EFI_EVENT ExitBootServicesEvent;
  bool Stopped;      // ExitBootServices passed: the handler only returns
  uint32_t Written;  // codes noted so far (the handler's running count)
  uint32_t Taken;    // codes sent or dropped so far (the flush's position)
  uint32_t Dropped;
  uint32_t Sent;  // entries sent to the BMC so far
  RingSlot Ring[kFirmwareErrorRingSize];
};
FirmwareErrorSelState mErrorSel;

uint32_t Load(const uint32_t *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
RingSlot LoadSlot(const RingSlot *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }

// Codes the handler overwrote before the flush reached them are dropped.
void CountOverwritten() {
  const uint32_t written = Load(&mErrorSel.Written);
  if (written - mErrorSel.Taken > kFirmwareErrorRingSize) {
    mErrorSel.Dropped += written - kFirmwareErrorRingSize - mErrorSel.Taken;
    mErrorSel.Taken = written - kFirmwareErrorRingSize;
  }
}

// The oldest code not sent yet. False when there is none, or when its
// handler has not finished writing it (that handler signals the flush again).
bool PeekOldest(uint32_t *value) {
  for (;;) {
    CountOverwritten();
    if (mErrorSel.Taken == Load(&mErrorSel.Written)) return false;
    const RingSlot slot = LoadSlot(&mErrorSel.Ring[mErrorSel.Taken & (kFirmwareErrorRingSize - 1)]);
    const uint32_t expected = mErrorSel.Taken + 1;
    if (SlotSequence(slot) == expected) {
      *value = SlotValue(slot);
      return true;
    }
    // An older code there: its handler, suspended beneath this flush, is
    // still to write it. A newer one: reports made since the count above
    // have lapped the ring, and counting again moves past what they
    // overwrote (each round moves the read position on, so the loop ends).
    if (!Later(SlotSequence(slot), expected)) return false;
  }
}

// Writes a code into its slot unless a newer code holds it already: eight
// newer reports lapped this one while its handler was interrupted, and this
// one, the oldest then, is counted as dropped by the flush. A report that
// interrupts between the look and the exchange is newer too (it took its
// sequence later), so when it changed the slot the exchange fails and
// leaves its code there.
void WriteSlot(RingSlot *slot, RingSlot mine) {
  RingSlot seen = LoadSlot(slot);
  if (Later(SlotSequence(seen), SlotSequence(mine))) return;
  (void)__atomic_compare_exchange_n(slot, &seen, mine, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// True while any back-end is carrying a request: a request sent now would
// interleave with it on the wire, and the command-activity pad would go
// high under it.
bool TransportBusy(const IpmiInstance *instance) {
  const InterfaceArea &area = instance->Area;
  return (area.Kcs != nullptr && area.Kcs->Busy != 0) || area.Ipmb.Busy != 0 ||
         (area.Usb != nullptr && area.Usb->Busy != 0);
}

void CloseUnitEvent(EFI_EVENT *event) {
  CloseDriverEventIfOpen(*event);
  *event = nullptr;
}

void CloseUnitEvents() {
  CloseUnitEvent(&mErrorSel.RouterNotifyEvent);
  CloseUnitEvent(&mErrorSel.FlushEvent);
  CloseUnitEvent(&mErrorSel.ReadyToBootEvent);
  CloseUnitEvent(&mErrorSel.ExitBootServicesEvent);
}

void EFIAPI OnFlushSignal(EFI_EVENT, void *) {
  FlushFirmwareErrors();
  FlushProgressEvents();
}

void EFIAPI OnReadyToBootSel(EFI_EVENT, void *) { FlushFirmwareErrors(); }

// The last safe point: afterwards there is no event to signal, so the
// handler leaves the router before the operating system takes over. The
// events stay open: closing one frees pool, which no ExitBootServices
// notification may do, and none of them can fire again (the handler, which
// alone signals the flush event, is stopped).
void EFIAPI OnExitBootServicesSel(EFI_EVENT, void *) {
  FlushFirmwareErrors();
  mErrorSel.Stopped = true;
  // A router that refuses, or cannot unregister, keeps a handler that only returns.
  EFI_RSC_HANDLER_PROTOCOL *router = mErrorSel.Router;
  if (router != nullptr && router->Unregister != nullptr) {
    (void)router->Unregister(OnFirmwareStatusCode);
  }
  mErrorSel.Router = nullptr;
  DebugConsoleLine("OnExitBootServicesSel: unregistered; %u entries sent, %u dropped",
                   mErrorSel.Sent, FirmwareErrorsDropped());
}

// Creates an event of the unit into *holder, recorded with it.
void CreateGroupEvent(EFI_EVENT_NOTIFY notify, const EFI_GUID *group, EFI_EVENT *holder) {
  EFI_EVENT event = nullptr;
  if (EfiError(
          gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, notify, nullptr, group, &event))) {
    return;
  }
  *holder = event;
  TrackDriverEvent(event, holder);
}

// Creates the unit's events and registers the handler.
void RegisterWithRouter(EFI_RSC_HANDLER_PROTOCOL *router) {
  if (router == nullptr || router->Register == nullptr || mErrorSel.Router != nullptr) return;
  // Without its ExitBootServices event the handler could not leave the
  // router in time: it would signal events once there are none.
  CreateGroupEvent(OnExitBootServicesSel, &kEventGroupExitBootServicesGuid,
                   &mErrorSel.ExitBootServicesEvent);
  if (mErrorSel.ExitBootServicesEvent == nullptr) return;
  CreateGroupEvent(OnReadyToBootSel, &kEventGroupReadyToBootGuid, &mErrorSel.ReadyToBootEvent);
  EFI_EVENT flush = nullptr;
  if (!EfiError(
          gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnFlushSignal, nullptr, &flush))) {
    mErrorSel.FlushEvent = flush;
    TrackDriverEvent(flush, &mErrorSel.FlushEvent);
  }
  if (EfiError(router->Register(OnFirmwareStatusCode, TPL_HIGH_LEVEL))) {
    DebugConsoleLine("StartFirmwareErrorSel: the router refused the handler");
    CloseUnitEvent(&mErrorSel.FlushEvent);
    CloseUnitEvent(&mErrorSel.ReadyToBootEvent);
    CloseUnitEvent(&mErrorSel.ExitBootServicesEvent);
    return;
  }
  DebugConsoleLine("StartFirmwareErrorSel: handler registered");
  mErrorSel.Router = router;
}

void EFIAPI OnRouterReady(EFI_EVENT event, void *) {
  EFI_RSC_HANDLER_PROTOCOL *router = nullptr;
  if (EfiError(gBS->LocateProtocol(&kRscHandlerProtocolGuid, nullptr,
                                   reinterpret_cast<void **>(&router))) ||
      router == nullptr) {
    DebugConsoleLine("StartFirmwareErrorSel: router absent, waiting");
    return;  // armed still: the router's installation signals again
  }
  RegisterWithRouter(router);
  mErrorSel.RouterNotifyEvent = nullptr;
  CloseDriverEvent(event);
}

}  // namespace

bool IsFirmwareErrorForSel(EFI_STATUS_CODE_TYPE type) {
  if ((type & EFI_STATUS_CODE_TYPE_MASK) != EFI_ERROR_CODE) return false;
  // Severity is a value: an unrecovered error (0x90) has the major bit set
  // too, and so has an uncontained one (0xA0); a minor one (0x40) has not.
  switch (type & EFI_STATUS_CODE_SEVERITY_MASK) {
    case EFI_ERROR_MAJOR:
    case EFI_ERROR_UNRECOVERED:
    case EFI_ERROR_UNCONTAINED:
      return true;
    default:
      return false;
  }
}

void BuildFirmwareErrorSelRecord(EFI_STATUS_CODE_VALUE value, FirmwareErrorSelRecord *record) {
  ZeroMem(record, sizeof(*record));
  const uint32_t operation = value & EFI_STATUS_CODE_OPERATION_MASK;
  record->RecordType = kRecordTypeSystemEvent;
  record->GeneratorId[0] = kGeneratorSystemFirmware;
  record->GeneratorId[1] = 0x00;
  record->EventMessageRevision = kEventMessageRevision;
  record->SensorType = kSensorTypeSystemFirmwareProgress;
  record->SensorNumber = kFirmwareErrorSensorNumber;
  record->EventDirType = kEventTypeSensorSpecific;
  record->EventData1 = kEventData1FirmwareErrorOemCodes;
  record->EventData2 = static_cast<uint8_t>(operation & 0xFF);
  record->EventData3 = static_cast<uint8_t>(operation >> 8);
}

void ArmFirmwareErrorSel() {
  if (kHandlerInProfile) StartFirmwareErrorSel();
}

void StartFirmwareErrorSel() {
  if (mErrorSel.Router != nullptr || mErrorSel.RouterNotifyEvent != nullptr) return;
  EFI_RSC_HANDLER_PROTOCOL *router = nullptr;
  if (!EfiError(gBS->LocateProtocol(&kRscHandlerProtocolGuid, nullptr,
                                    reinterpret_cast<void **>(&router))) &&
      router != nullptr) {
    RegisterWithRouter(router);
    return;
  }
  EFI_EVENT event = nullptr;
  if (EfiError(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnRouterReady, nullptr, &event))) {
    return;
  }
  if (EfiError(gBS->RegisterProtocolNotify(&kRscHandlerProtocolGuid, event,
                                           &mErrorSel.RouterRegistration))) {
    (void)gBS->CloseEvent(event);  // an event that can never fire is of no use
    return;
  }
  mErrorSel.RouterNotifyEvent = event;
  TrackDriverEvent(event, &mErrorSel.RouterNotifyEvent);
}

EFI_STATUS EFIAPI OnFirmwareStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                                       uint32_t /*instance*/, EFI_GUID * /*callerId*/,
                                       EFI_STATUS_CODE_DATA * /*data*/) {
  if (mErrorSel.Stopped) return EFI_SUCCESS;
  if (!kBoard.Policy.FirmwareErrorsToSel || !IsFirmwareErrorForSel(type)) {
    if (NoteProgressStatusCode(type, value) && mErrorSel.FlushEvent != nullptr) {
      (void)gBS->SignalEvent(mErrorSel.FlushEvent);
    }
    return EFI_SUCCESS;
  }
  const uint32_t sequence = __atomic_fetch_add(&mErrorSel.Written, 1u, __ATOMIC_ACQ_REL) + 1;
  WriteSlot(&mErrorSel.Ring[(sequence - 1) & (kFirmwareErrorRingSize - 1)],
            MakeSlot(sequence, value));
  // The one service the handler calls: signalling is allowed at every TPL,
  // and the notification runs once the TPL is below TPL_CALLBACK.
  // It fails only for a handle that is not an event.
  if (mErrorSel.FlushEvent != nullptr) (void)gBS->SignalEvent(mErrorSel.FlushEvent);
  return EFI_SUCCESS;
}

namespace {

// The entry as a Platform Event Message, while the BMC's event receiver
// takes events: the same generator, sensor and event data, logged by the
// BMC into the same SEL record. False when the route is not open or has just
// failed: the entry then goes to Add SEL Entry. *done: the code is finished
// with (sent, or dropped by the back-end); false with true returned: a busy
// back-end, the code waits.
bool SendAsPlatformEvent(const FirmwareErrorSelRecord &record, bool *done) {
  if (!PlatformEventsAccepted()) return false;
  PlatformEventRequest event;
  event.GeneratorId = record.GeneratorId[0];
  event.EventMessageRevision = record.EventMessageRevision;
  event.SensorType = record.SensorType;
  event.SensorNumber = record.SensorNumber;
  event.EventDirType = record.EventDirType;
  event.EventData1 = record.EventData1;
  event.EventData2 = record.EventData2;
  event.EventData3 = record.EventData3;
  switch (SendPlatformEvent(&event)) {
    case PlatformEventResult::Sent:
      mErrorSel.Taken += 1;
      mErrorSel.Sent += 1;
      *done = true;
      return true;
    case PlatformEventResult::Dropped:
      mErrorSel.Taken += 1;
      mErrorSel.Dropped += 1;
      *done = true;
      return true;
    case PlatformEventResult::Busy:
      *done = false;
      return true;
    case PlatformEventResult::Refused:
      break;
  }
  DebugConsoleLine("FlushFirmwareErrors: events refused, back to Add SEL Entry");
  return false;
}

}  // namespace

void FlushFirmwareErrors() {
  IpmiInstance *instance = gIpmiInstance;
  if (instance == nullptr) return;
  if (instance->BmcStatus == BmcStatusHardFail) {
    // A BMC given up for good gets no entries: forget what was noted.
    CountOverwritten();
    mErrorSel.Taken = Load(&mErrorSel.Written);
    return;
  }
  IpmiTransport *transport = &instance->Transport;
  bool cleanedUp = false;
  uint32_t value = 0;
  while (!TransportBusy(instance) && PeekOldest(&value)) {
    if (!cleanedUp) {
      SelFullCleanup();
      cleanedUp = true;
      if (TransportBusy(instance)) return;
    }
    FirmwareErrorSelRecord record;
    BuildFirmwareErrorSelRecord(value, &record);
    bool done = false;
    if (kBoard.Policy.ProgressEventsToBmc && SendAsPlatformEvent(record, &done)) {
      if (!done) return;
      continue;
    }
    uint8_t response[3] = {0xFF, 0, 0};  // completion code, record ID
    uint8_t size = sizeof(response);
    const EFI_STATUS status = transport->SendCommand(
        transport, kNetFnStorage, 0, IpmiStorage::kAddSelEntry,
        reinterpret_cast<uint8_t *>(&record), sizeof(record), response, &size);
    // A busy back-end carried nothing: the code waits for the next point.
    // One that refuses for good (boot services gone under IPMB or USB, or its
    // failure limit reached) carried nothing either: the code is dropped. Any
    // other outcome means the request went out, and it is not repeated.
    if (status == EFI_ACCESS_DENIED) return;
    mErrorSel.Taken += 1;
    if (status == EFI_NOT_READY) {
      mErrorSel.Dropped += 1;
    } else {
      mErrorSel.Sent += 1;
    }
  }
}

uint32_t FirmwareErrorsPending() {
  const uint32_t waiting = Load(&mErrorSel.Written) - mErrorSel.Taken;
  return waiting > kFirmwareErrorRingSize ? kFirmwareErrorRingSize : waiting;
}

uint32_t FirmwareErrorsDropped() {
  const uint32_t waiting = Load(&mErrorSel.Written) - mErrorSel.Taken;
  return mErrorSel.Dropped +
         (waiting > kFirmwareErrorRingSize ? waiting - kFirmwareErrorRingSize : 0);
}

void WithdrawFirmwareErrorSel() {
  // A profile without the unit keeps none of its code: nothing was armed.
  if (!kHandlerInProfile) return;
  mErrorSel.Stopped = true;
  if (mErrorSel.Router != nullptr && mErrorSel.Router->Unregister != nullptr) {
    // The image goes either way; the handler is stopped already.
    (void)mErrorSel.Router->Unregister(OnFirmwareStatusCode);
  }
  mErrorSel.Router = nullptr;
  CloseUnitEvents();
}

void ResetFirmwareErrorSelState() {
  if (kHandlerInProfile) ZeroMem(&mErrorSel, sizeof(mErrorSel));
}

#include "base/protocol_notify.h"

#include "base/driver_events.h"
#include "base/driver_globals.h"

EFI_EVENT CreateProtocolNotify(const EFI_GUID *protocolGuid, EFI_EVENT_NOTIFY notifyFunction,
                               void **registration, EFI_EVENT *holder) {
  // The three statuses are ignored: a notification that could not be
  // armed leaves its work undone for this boot, and the caller gets the
  // event (null when none was created) to keep or close.
  EFI_EVENT event = nullptr;
  (void)gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, notifyFunction, nullptr, &event);
  (void)gBS->RegisterProtocolNotify(protocolGuid, event, registration);
  // Recorded before the signal: the notification may finish its work and
  // close the event before this call returns.
  if (holder != nullptr) *holder = event;
  TrackDriverEvent(event, holder);
  (void)gBS->SignalEvent(event);
  return event;
}

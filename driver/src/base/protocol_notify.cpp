// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "base/protocol_notify.h"

#include "base/driver_events.h"
#include "base/driver_globals.h"

EFI_EVENT CreateProtocolNotify(const EFI_GUID *protocolGuid, EFI_EVENT_NOTIFY notifyFunction,
                               void **registration, EFI_EVENT *holder) {
  // A notification that could not be armed leaves its work undone for this
  // boot, and the caller gets the event (null when none was created) to
  // keep or close. The firmware leaves the handle of an event it could not
  // create undefined, so nothing is done with it.
  EFI_EVENT event = nullptr;
  if (EfiError(
          gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, notifyFunction, nullptr, &event))) {
    if (holder != nullptr) *holder = nullptr;
    return nullptr;
  }
  // A failed registration or signal is ignored: the signal below still does
  // the work once if the protocol is already there.
  (void)gBS->RegisterProtocolNotify(protocolGuid, event, registration);
  // Recorded before the signal: the notification may finish its work and
  // close the event before this call returns.
  if (holder != nullptr) *holder = event;
  TrackDriverEvent(event, holder);
  (void)gBS->SignalEvent(event);
  return event;
}

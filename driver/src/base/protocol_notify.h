// SPDX-License-Identifier: BSD-2-Clause-Patent
// A TPL_CALLBACK notification on a protocol's installation that also runs
// once at once, for a protocol that is already installed.
#pragma once

#include "uefi/efi_base.h"

// Creates an EVT_NOTIFY_SIGNAL event at TPL_CALLBACK with the function and a
// null context, registers it for the GUID (the key goes to *registration),
// signals it once and returns it. The results of the three calls are ignored.
// The event is recorded in the driver's event record (base/driver_events.h)
// before it is signalled; a notification that has done its work closes it
// with CloseDriverEvent. A caller that keeps the handle passes its variable
// as holder: it receives the event before the signal and is cleared when the
// event is closed, also when the notification finishes inside this call.
EFI_EVENT CreateProtocolNotify(const EFI_GUID *protocolGuid, EFI_EVENT_NOTIFY notifyFunction,
                               void **registration, EFI_EVENT *holder = nullptr);

// SPDX-License-Identifier: BSD-2-Clause-Patent
// Module state of the driver: the events this driver image has created and not
// yet closed. When the entry point fails, the dispatcher unloads the image,
// so every event whose notification function lies in it must be closed
// first; this record is how the entry point finds them all. Events of the
// status-code reporter, the interface notifications, the self-test's armed
// notifications and the address-conversion event are recorded here, and a
// back-end may record its own events too.
#pragma once

#include "uefi/efi_base.h"

// Capacity of the record: the driver creates at most 19 events (two of the
// status-code reporter, five interface notifications, five of the self-test,
// two that watch the SMBIOS table for records the platform adds late, one of
// the boot watchdog, four of the firmware-error log).
constexpr uint32_t kMaxDriverEvents = 24;

// The unit's reset entry: empties the record without closing anything
// (start of the entry point).
void ResetDriverEventsState();

// Records an event (once: recording it again changes nothing). holder, when
// not null, is the variable in which its creator keeps the handle: whoever
// closes the event through this record sets it to null, so that no handle
// outlives its event (firmware may give the same handle to the next event
// created); a holder keeps one event at a time. False when the event is null
// or the record is full (the event then stays open but untracked).
bool TrackDriverEvent(EFI_EVENT event, EFI_EVENT *holder = nullptr);

// Closes an event and removes it from the record, clearing its holder. A
// notification that has done its work and closes its own event should use
// this instead of calling CloseEvent itself, so that a later cleanup does not
// close it a second time. A null event is ignored; an untracked one is still
// closed.
void CloseDriverEvent(EFI_EVENT event);

// Closes the event only while it is recorded, i.e. still open as far as the
// driver knows (a notification may have closed it through CloseDriverEvent
// already). True when it was closed here.
bool CloseDriverEventIfOpen(EFI_EVENT event);

// Closes every recorded event, newest first, clears their holders and
// empties the record.
void CloseTrackedDriverEvents();

// Number of recorded events and the event at an index (null beyond the end).
uint32_t TrackedDriverEventCount();
EFI_EVENT TrackedDriverEvent(uint32_t index);

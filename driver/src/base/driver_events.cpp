// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "base/driver_events.h"

#include "base/driver_globals.h"

namespace {

struct TrackedEvent {
  EFI_EVENT Event;
  EFI_EVENT *Holder;  // where the creator keeps the handle, or null
};

// Module state: the open events of the image, oldest first.
TrackedEvent mDriverEvents[kMaxDriverEvents];
uint32_t mDriverEventCount;

// The handle is gone: its holder must not keep it.
void ClearHolder(const TrackedEvent &tracked) {
  if (tracked.Holder != nullptr) *tracked.Holder = nullptr;
}

}  // namespace

void ResetDriverEventsState() {
  for (uint32_t i = 0; i < kMaxDriverEvents; ++i) mDriverEvents[i] = {nullptr, nullptr};
  mDriverEventCount = 0;
}

bool TrackDriverEvent(EFI_EVENT event, EFI_EVENT *holder) {
  if (event == nullptr) return false;
  for (uint32_t i = 0; i < mDriverEventCount; ++i) {
    if (mDriverEvents[i].Event == event) return true;
  }
  if (mDriverEventCount >= kMaxDriverEvents) return false;
  mDriverEvents[mDriverEventCount++] = {event, holder};
  return true;
}

namespace {

// Removes the event from the record and clears its holder; true when it was
// there.
bool Forget(EFI_EVENT event) {
  for (uint32_t i = 0; i < mDriverEventCount; ++i) {
    if (mDriverEvents[i].Event != event) continue;
    ClearHolder(mDriverEvents[i]);
    for (uint32_t j = i + 1; j < mDriverEventCount; ++j) mDriverEvents[j - 1] = mDriverEvents[j];
    mDriverEvents[--mDriverEventCount] = {nullptr, nullptr};
    return true;
  }
  return false;
}

}  // namespace

void CloseDriverEvent(EFI_EVENT event) {
  if (event == nullptr) return;
  Forget(event);
  // CloseEvent fails only for a handle that is not an event; the record has
  // let it go either way.
  if (gBS != nullptr) (void)gBS->CloseEvent(event);
}

bool CloseDriverEventIfOpen(EFI_EVENT event) {
  if (event == nullptr || !Forget(event)) return false;
  if (gBS != nullptr) (void)gBS->CloseEvent(event);  // as in CloseDriverEvent
  return true;
}

void CloseTrackedDriverEvents() {
  while (mDriverEventCount > 0) {
    const TrackedEvent tracked = mDriverEvents[--mDriverEventCount];
    mDriverEvents[mDriverEventCount] = {nullptr, nullptr};
    ClearHolder(tracked);
    if (gBS != nullptr) (void)gBS->CloseEvent(tracked.Event);  // as in CloseDriverEvent
  }
}

uint32_t TrackedDriverEventCount() { return mDriverEventCount; }

EFI_EVENT TrackedDriverEvent(uint32_t index) {
  return index < mDriverEventCount ? mDriverEvents[index].Event : nullptr;
}

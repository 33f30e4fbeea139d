#include "base/driver_events.h"

#include "base/driver_globals.h"

namespace {

struct TrackedEvent {
  EFI_EVENT Event;
  EFI_EVENT *Holder;  // where the creator keeps the handle, or null
};

// Module state: the open events of the image, oldest first.
TrackedEvent gDriverEvents[kMaxDriverEvents];
uint32_t gDriverEventCount;

// The handle is gone: its holder must not keep it.
void ClearHolder(const TrackedEvent &tracked) {
  if (tracked.Holder != nullptr) *tracked.Holder = nullptr;
}

}  // namespace

void ForgetDriverEvents() {
  for (uint32_t i = 0; i < kMaxDriverEvents; ++i) gDriverEvents[i] = {nullptr, nullptr};
  gDriverEventCount = 0;
}

bool TrackDriverEvent(EFI_EVENT event, EFI_EVENT *holder) {
  if (event == nullptr) return false;
  for (uint32_t i = 0; i < gDriverEventCount; ++i) {
    if (gDriverEvents[i].Event == event) return true;
  }
  if (gDriverEventCount >= kMaxDriverEvents) return false;
  gDriverEvents[gDriverEventCount++] = {event, holder};
  return true;
}

namespace {

// Removes the event from the record and clears its holder; true when it was
// there.
bool Forget(EFI_EVENT event) {
  for (uint32_t i = 0; i < gDriverEventCount; ++i) {
    if (gDriverEvents[i].Event != event) continue;
    ClearHolder(gDriverEvents[i]);
    for (uint32_t j = i + 1; j < gDriverEventCount; ++j) gDriverEvents[j - 1] = gDriverEvents[j];
    gDriverEvents[--gDriverEventCount] = {nullptr, nullptr};
    return true;
  }
  return false;
}

}  // namespace

void CloseDriverEvent(EFI_EVENT event) {
  if (event == nullptr) return;
  Forget(event);
  if (gBS != nullptr) gBS->CloseEvent(event);
}

bool CloseDriverEventIfOpen(EFI_EVENT event) {
  if (event == nullptr || !Forget(event)) return false;
  if (gBS != nullptr) gBS->CloseEvent(event);
  return true;
}

void CloseTrackedDriverEvents() {
  while (gDriverEventCount > 0) {
    const TrackedEvent tracked = gDriverEvents[--gDriverEventCount];
    gDriverEvents[gDriverEventCount] = {nullptr, nullptr};
    ClearHolder(tracked);
    if (gBS != nullptr) gBS->CloseEvent(tracked.Event);
  }
}

uint32_t TrackedDriverEventCount() { return gDriverEventCount; }

EFI_EVENT TrackedDriverEvent(uint32_t index) {
  return index < gDriverEventCount ? gDriverEvents[index].Event : nullptr;
}

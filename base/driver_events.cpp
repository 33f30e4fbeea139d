#include "base/driver_events.h"

#include "base/driver_globals.h"

namespace {

// Module state: the open events of the image, oldest first.
EFI_EVENT gDriverEvents[kMaxDriverEvents];
uint32_t gDriverEventCount;

}  // namespace

void ForgetDriverEvents() {
  for (uint32_t i = 0; i < kMaxDriverEvents; ++i) gDriverEvents[i] = nullptr;
  gDriverEventCount = 0;
}

bool TrackDriverEvent(EFI_EVENT event) {
  if (event == nullptr) return false;
  for (uint32_t i = 0; i < gDriverEventCount; ++i) {
    if (gDriverEvents[i] == event) return true;
  }
  if (gDriverEventCount >= kMaxDriverEvents) return false;
  gDriverEvents[gDriverEventCount++] = event;
  return true;
}

namespace {

// Removes the event from the record; true when it was there.
bool Forget(EFI_EVENT event) {
  for (uint32_t i = 0; i < gDriverEventCount; ++i) {
    if (gDriverEvents[i] != event) continue;
    for (uint32_t j = i + 1; j < gDriverEventCount; ++j) gDriverEvents[j - 1] = gDriverEvents[j];
    gDriverEvents[--gDriverEventCount] = nullptr;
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
    EFI_EVENT event = gDriverEvents[--gDriverEventCount];
    gDriverEvents[gDriverEventCount] = nullptr;
    if (gBS != nullptr) gBS->CloseEvent(event);
  }
}

uint32_t TrackedDriverEventCount() { return gDriverEventCount; }

EFI_EVENT TrackedDriverEvent(uint32_t index) {
  return index < gDriverEventCount ? gDriverEvents[index] : nullptr;
}

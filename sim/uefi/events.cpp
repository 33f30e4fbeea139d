// SPDX-License-Identifier: BSD-2-Clause-Patent
// TPL and events: notifications queued per TPL and run, highest first, when
// the TPL drops below their level; event groups; closed events refused.
#include <algorithm>
#include <string>
#include <utility>

#include "sim/uefi/firmware_state.h"
#include "sim/uefi/sim_firmware.h"
#include "uefi/protocols/well_known_guids.h"

namespace sim {

EFI_TPL FirmwareState::RaiseTpl(EFI_TPL newTpl) {
  EnterBoot("RaiseTPL", kAnyTpl);
  if (newTpl > TPL_HIGH_LEVEL) Violation("RaiseTPL to " + TplName(newTpl));
  // Raising to the current level is allowed and changes nothing. The returned level is what the
  // caller later hands to RestoreTpl.
  if (newTpl < tpl) Violation("RaiseTPL to " + TplName(newTpl) + " below " + TplName(tpl));
  const EFI_TPL old = tpl;
  tpl = newTpl;
  Log("RaiseTPL", TplName(newTpl), EFI_SUCCESS);
  return old;
}

void FirmwareState::RestoreTpl(EFI_TPL oldTpl) {
  EnterBoot("RestoreTPL", kAnyTpl);
  if (oldTpl > tpl) Violation("RestoreTPL to " + TplName(oldTpl) + " above " + TplName(tpl));
  Log("RestoreTPL", TplName(oldTpl), EFI_SUCCESS);
  // Lowering the level is what releases waiting notifications; DispatchDownTo also sets the final
  // TPL, even when nothing is queued.
  DispatchDownTo(oldTpl);
}

// Runs every queued notification above target, highest level first and in
// queue order within a level, each at its own TPL; ends at target.
void FirmwareState::DispatchDownTo(EFI_TPL target) {
  // The queues are searched from the top again after every notification, because a notify function
  // may itself queue something at a higher level.
  for (;;) {
    size_t level = kTplLevels;
    // The test comes before the decrement, so l runs from kTplLevels - 1 down to target + 1. With
    // target 8, level 9 is the last one looked at and level 8 stays queued.
    for (size_t l = kTplLevels; l-- > target + 1;) {
      if (!queue[l].empty()) {
        level = l;
        break;
      }
    }
    if (level == kTplLevels) break;
    Event *event = queue[level].front();
    queue[level].pop_front();
    // Both flags are cleared before the call, so a notify function can signal its own event again
    // and have it queued for another run.
    event->queued = false;
    if (event->type & EVT_NOTIFY_SIGNAL) event->signalled = false;
    tpl = level;
    event->notify(event, event->context);
    // A notify function must undo its own TPL changes. The level is put back before the violation
    // is raised, while the message still names the level it left behind.
    if (tpl != level) {
      const EFI_TPL left = tpl;
      tpl = level;
      Violation("notify function " + Ptr(reinterpret_cast<const void *>(event->notify)) +
                " returned at " + TplName(left) + " instead of " + TplName(level));
    }
  }
  tpl = target;
}

// Turns a handle into an open event. Closed events stay in the events list, which is how using a
// closed handle is told apart from passing something that never was an event. Callers use the
// result unchecked, so this relies on Violation not returning.
FirmwareState::Event *FirmwareState::OpenEvent(const char *service, EFI_EVENT handle) {
  auto it = openEvents.find(handle);
  if (it != openEvents.end()) return it->second;
  for (const auto &event : events) {
    if (event.get() == handle) {
      Violation(std::string(service) + " of event " + Ptr(handle) + ", which is closed");
    }
  }
  Violation(std::string(service) + " of " + Ptr(handle) + ", which is not an event");
}

void FirmwareState::SignalOne(Event *event) {
  // Signalling an event that is already signalled has no effect, so two signals before dispatch
  // give one notification. DispatchDownTo clears the flag for EVT_NOTIFY_SIGNAL events.
  if (event->signalled) return;
  event->signalled = true;
  if ((event->type & EVT_NOTIFY_SIGNAL) && !event->queued) {
    event->queued = true;
    queue[event->tpl].push_back(event);
  }
}

// Signals the event, or every open event of its group.
void FirmwareState::SignalGroupOrOne(Event *event) {
  if (!event->group) {
    SignalOne(event);
    return;
  }
  SignalGroup(*event->group);
}

// Only marks and queues the events; the caller has to run DispatchPending for any notification to
// happen.
void FirmwareState::SignalGroup(const EFI_GUID &group) {
  // Creation order: the order real firmware keeps its signal list in.
  for (const auto &e : events) {
    if (!e->closed && e->group && GuidEqual(*e->group, group)) SignalOne(e.get());
  }
}

bool FirmwareState::PendingAbove(EFI_TPL level) const {
  for (size_t l = level + 1; l < kTplLevels; ++l) {
    if (!queue[l].empty()) return true;
  }
  return false;
}

void FirmwareState::DispatchPending() {
  // Only levels strictly above the current one run. At TPL_CALLBACK, a TPL_NOTIFY event runs at
  // once while a TPL_CALLBACK event waits for RestoreTpl. The TPL ends where it began.
  if (PendingAbove(tpl)) DispatchDownTo(tpl);
}

bool FirmwareState::ValidEventType(uint32_t type) {
  // These two types are accepted as exact values because they carry bits outside the mask below,
  // which would otherwise refuse them.
  if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    return true;
  }
  constexpr uint32_t kKnown = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;
  if (type & ~kKnown) return false;
  // An event may notify on wait or on signal but not both; having neither is valid.
  return (type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL);
}

EFI_STATUS FirmwareState::CreateEventCommon(const char *service, uint32_t type, EFI_TPL notifyTpl,
                                            EFI_EVENT_NOTIFY notify, const void *context,
                                            const EFI_GUID *group, EFI_EVENT *out,
                                            std::string &detail) {
  // Built before the checks, so refused calls are logged with their arguments too.
  detail = Hex(type) + ", " + TplName(notifyTpl) + ", notify " +
           Ptr(reinterpret_cast<const void *>(notify)) + ", context " + Ptr(context);
  if (group != nullptr) detail += ", group " + GuidName(*group);
  if (out == nullptr || !ValidEventType(type)) return EFI_INVALID_PARAMETER;
  *out = nullptr;
  if (type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) {
    // The notify level must lie strictly between application and high level. Events without a
    // notify function skip this test, as their level is not used for queueing.
    if (notify == nullptr || notifyTpl <= TPL_APPLICATION || notifyTpl >= TPL_HIGH_LEVEL) {
      return EFI_INVALID_PARAMETER;
    }
  }
  std::optional<EFI_GUID> eventGroup;
  if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    if (group != nullptr) return EFI_INVALID_PARAMETER;
    // The two special types become members of the matching event group, so signalling that group
    // reaches them together with events created through CreateEventEx. Naming a group as well is
    // refused.
    eventGroup = type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? kEventGroupExitBootServicesGuid
                                                       : kEventGroupVirtualAddressChangeGuid;
  } else if (group != nullptr) {
    eventGroup = *group;
  }
  // Comes after validation and before anything is allocated, so an injected failure leaves no
  // event behind and *out null.
  if (auto injected = Injected(service)) return *injected;
  Event *raw = nullptr;
  if (reuseClosedEvents && !closedEvents.empty()) {
    // The most recently closed event is reused first, so a stale handle soon names a different,
    // open event. It still gets a new id.
    raw = closedEvents.back();
    closedEvents.pop_back();
    *raw = Event{};
  } else {
    events.push_back(std::make_unique<Event>());
    raw = events.back().get();
  }
  raw->id = nextId++;
  raw->type = type;
  raw->tpl = notifyTpl;
  raw->notify = notify;
  raw->context = const_cast<void *>(context);
  raw->group = eventGroup;
  openEvents.emplace(raw, raw);
  *out = raw;
  detail += " -> " + Ptr(raw);
  return EFI_SUCCESS;
}

EFI_STATUS FirmwareState::CreateEvent(uint32_t type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify,
                                      void *context, EFI_EVENT *out) {
  EnterBoot("CreateEvent", kEventServicesTpl);
  std::string detail;
  const EFI_STATUS status =
      CreateEventCommon("CreateEvent", type, notifyTpl, notify, context, nullptr, out, detail);
  return Log("CreateEvent", std::move(detail), status);
}

EFI_STATUS FirmwareState::CreateEventEx(uint32_t type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify,
                                        const void *context, const EFI_GUID *group,
                                        EFI_EVENT *out) {
  EnterBoot("CreateEventEx", kEventServicesTpl);
  std::string detail;
  const EFI_STATUS status =
      CreateEventCommon("CreateEventEx", type, notifyTpl, notify, context, group, out, detail);
  return Log("CreateEventEx", std::move(detail), status);
}

EFI_STATUS FirmwareState::SignalEvent(EFI_EVENT handle) {
  EnterBoot("SignalEvent", kAnyTpl);
  if (handle == nullptr) return Log("SignalEvent", "null", EFI_INVALID_PARAMETER);
  Event *event = OpenEvent("SignalEvent", handle);
  if (auto injected = Injected("SignalEvent")) return Log("SignalEvent", Ptr(handle), *injected);
  // Logged before dispatching, so the entry precedes those made by the notify functions it sets
  // off.
  Log("SignalEvent", Ptr(handle), EFI_SUCCESS);
  SignalGroupOrOne(event);
  DispatchPending();
  return EFI_SUCCESS;
}

void FirmwareState::Close(Event *event) {
  event->closed = true;
  event->signalled = false;
  // A queued notification is dropped, so closing an event before its level is reached means its
  // notify function does not run.
  if (event->queued) {
    auto &q = queue[event->tpl];
    q.erase(std::remove(q.begin(), q.end(), event), q.end());
    event->queued = false;
  }
  openEvents.erase(event);
  if (reuseClosedEvents) closedEvents.push_back(event);
  // Closing an event withdraws its protocol-notify registrations.
  for (auto &reg : registrations) {
    if (reg->live && reg->event == event) {
      reg->live = false;
      reg->pending.clear();
      liveRegistrations.erase(reg.get());
    }
  }
}

EFI_STATUS FirmwareState::CloseEvent(EFI_EVENT handle) {
  EnterBoot("CloseEvent", kEventServicesTpl);
  // Closing an event frees its pool, which the memory map handed to the
  // loader must not see change.
  if (inExitBootServicesNotify) Violation("CloseEvent inside an ExitBootServices notification");
  if (handle == nullptr) return Log("CloseEvent", "null", EFI_INVALID_PARAMETER);
  Event *event = OpenEvent("CloseEvent", handle);
  if (auto injected = Injected("CloseEvent")) return Log("CloseEvent", Ptr(handle), *injected);
  Close(event);
  return Log("CloseEvent", Ptr(handle), EFI_SUCCESS);
}

std::vector<EventInfo> SimFirmware::LiveEvents() const {
  std::vector<EventInfo> out;
  for (const auto &e : impl_->events) {
    if (e->closed) continue;
    // The last field tells whether the event is pending: queued for its notify function, or
    // signalled when it is not of the EVT_NOTIFY_SIGNAL kind.
    out.push_back(EventInfo{e.get(), e->type, e->tpl, e->notify, e->context, e->group,
                            e->queued || (e->signalled && !(e->type & EVT_NOTIFY_SIGNAL))});
  }
  return out;
}

void SimFirmware::ReuseClosedEventHandles(bool on) {
  impl_->reuseClosedEvents = on;
  // Turning reuse off forgets the collected handles, so turning it on again offers only events
  // closed after that.
  if (!on) impl_->closedEvents.clear();
}

void SimFirmware::SignalEventGroup(const EFI_GUID &group) {
  FirmwareState &fw = *impl_;
  if (fw.reset) throw std::logic_error("SignalEventGroup after ResetSystem");
  // Only the firmware's own address switch signals anything once the boot
  // services are gone: EndOfDxe, configuration-table groups and the like
  // belong to the boot.
  if (fw.exited) {
    throw std::logic_error("SignalEventGroup of " + GuidName(group) + " after ExitBootServices");
  }
  fw.SignalGroup(group);
  fw.DispatchPending();
}

EFI_TPL SimFirmware::CurrentTpl() const { return impl_->tpl; }

}  // namespace sim

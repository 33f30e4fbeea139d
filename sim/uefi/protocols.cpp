// SPDX-License-Identifier: BSD-2-Clause-Patent
// The protocol database: handles, their protocols, RegisterProtocolNotify
// and the searches; an installation signals the registered events.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "sim/uefi/firmware_state.h"
#include "sim/uefi/sim_firmware.h"

namespace sim {

// Stores each handle as a record whose address serves as the EFI_HANDLE, next to an index of the
// handles that still carry protocols. An installation adds the protocol to its record, queues it
// for the live registrations of the same GUID and signals their events; an uninstallation takes it
// out of the record and those queues. The boot services wrap this work in an entry check, argument
// checks, a possible injected fault and a log entry. The SimFirmware methods at the end reach the
// same database without these steps.
FirmwareState::Handle *FirmwareState::LiveHandle(const void *handle) {
  auto it = liveHandles.find(handle);
  return it == liveHandles.end() ? nullptr : it->second;
}

// The record is on the heap, so the pointer given out as an EFI_HANDLE stays valid when the list
// grows and moves its owning pointers.
FirmwareState::Handle *FirmwareState::NewHandle() {
  auto handle = std::make_unique<Handle>();
  handle->id = nextId++;
  Handle *raw = handle.get();
  handles.push_back(std::move(handle));
  liveHandles.emplace(raw, raw);
  return raw;
}

void *FirmwareState::Find(const Handle &handle, const EFI_GUID &guid) {
  for (const auto &p : handle.protocols) {
    if (GuidEqual(p.first, guid)) return p.second;
  }
  return nullptr;
}

// Needed beside Find because a protocol may be installed with a null interface: Find then returns
// null just as it does for a missing protocol, and only Has tells the two apart.
bool FirmwareState::Has(const Handle &handle, const EFI_GUID &guid) {
  for (const auto &p : handle.protocols) {
    if (GuidEqual(p.first, guid)) return true;
  }
  return false;
}

// The database part of an installation; notifications are signalled, and
// dispatched before returning when the caller's TPL allows.
EFI_STATUS FirmwareState::Install(EFI_HANDLE *handle, const EFI_GUID &guid, void *interface) {
  Handle *target = nullptr;
  if (*handle != nullptr) {
    target = LiveHandle(*handle);
    if (target == nullptr) return EFI_INVALID_PARAMETER;
    // A handle carries a GUID at most once, so Find and Uninstall by GUID alone have a single
    // candidate.
    if (Has(*target, guid)) return EFI_INVALID_PARAMETER;
  } else {
    target = NewHandle();
    *handle = target;
  }
  // The entry must be in place before the events are signalled: a notification function that
  // searches the database has to see the new protocol.
  target->protocols.emplace_back(guid, interface);
  for (auto &reg : registrations) {
    if (reg->live && GuidEqual(reg->guid, guid)) {
      // Each matching registration gets an entry of its own. With two registrations for one GUID,
      // a search that consumes the entry of the first leaves that of the second waiting.
      reg->pending.emplace_back(target, interface);
      SignalGroupOrOne(reg->event);
    }
  }
  DispatchPending();
  return EFI_SUCCESS;
}

EFI_STATUS FirmwareState::Uninstall(EFI_HANDLE handle, const EFI_GUID &guid, void *interface,
                                    bool anyInterface) {
  Handle *target = LiveHandle(handle);
  if (target == nullptr) return EFI_INVALID_PARAMETER;
  auto &list = target->protocols;
  // The interface pointer must match as well as the GUID, unless anyInterface is set; a mismatch
  // ends in EFI_NOT_FOUND, like a missing protocol.
  auto it = std::find_if(list.begin(), list.end(), [&](const auto &p) {
    return GuidEqual(p.first, guid) && (anyInterface || p.second == interface);
  });
  if (it == list.end()) return EFI_NOT_FOUND;
  // Saved before the erase, which invalidates the iterator. The parameter cannot stand in for it,
  // since with anyInterface it need not be the installed pointer.
  void *removed = it->second;
  list.erase(it);
  for (auto &reg : registrations) {
    auto &pending = reg->pending;
    // Drops notifications not yet collected for this protocol; otherwise a later search with the
    // key would return an interface that is gone.
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&](const auto &p) {
                                   return p.first == target && p.second == removed &&
                                          GuidEqual(reg->guid, guid);
                                 }),
                  pending.end());
  }
  // A handle exists only as long as it has a protocol. If it carries A and B, removing A keeps it
  // alive and removing B retires it. The record stays in the list marked dead, which is why the
  // loops over handles test live.
  if (list.empty()) {
    target->live = false;
    liveHandles.erase(target);
  }
  return EFI_SUCCESS;
}

EFI_STATUS FirmwareState::InstallProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *guid,
                                                   EFI_INTERFACE_TYPE type, void *interface) {
  EnterBoot("InstallProtocolInterface", kProtocolServicesTpl);
  std::string detail = (guid ? GuidName(*guid) : std::string("null")) + ", interface " +
                       Ptr(interface) + ", handle " + (handle ? Ptr(*handle) : "null");
  if (handle == nullptr || guid == nullptr || type != EFI_NATIVE_INTERFACE) {
    return Log("InstallProtocolInterface", std::move(detail), EFI_INVALID_PARAMETER);
  }
  // Comes after the argument checks and before the database is touched: an injected failure
  // installs nothing, and a call with bad arguments does not reach the fault.
  if (auto injected = Injected("InstallProtocolInterface")) {
    return Log("InstallProtocolInterface", std::move(detail), *injected);
  }
  // Copied because Install can run notification functions, which may change the caller's GUID
  // before it is used again below.
  const EFI_GUID protocol = *guid;
  // Logged before the notifications run so that the log keeps call order.
  const size_t logIndex = calls.size();
  Log("InstallProtocolInterface", detail, EFI_SUCCESS);
  const EFI_STATUS status = Install(handle, protocol, interface);
  // Addressed by index, since notification functions may log calls of their own and make the
  // vector reallocate. If this call is entry 5 and a notification adds 6 and 7, the real status
  // still goes to entry 5.
  calls[logIndex].status = status;
  if (status == EFI_SUCCESS) {
    calls[logIndex].detail += " -> " + Ptr(*handle);
    // Runs only for installations made through the boot service; SimFirmware::InstallProtocol
    // calls Install directly and does not reach it.
    if (owner.onDriverInstall) owner.onDriverInstall(*handle, protocol, interface);
  }
  return status;
}

EFI_STATUS FirmwareState::UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *guid,
                                                     void *interface) {
  EnterBoot("UninstallProtocolInterface", kProtocolServicesTpl);
  std::string detail = (guid ? GuidName(*guid) : std::string("null")) + ", interface " +
                       Ptr(interface) + ", handle " + Ptr(handle);
  if (handle == nullptr || guid == nullptr) {
    return Log("UninstallProtocolInterface", std::move(detail), EFI_INVALID_PARAMETER);
  }
  if (auto injected = Injected("UninstallProtocolInterface")) {
    return Log("UninstallProtocolInterface", std::move(detail), *injected);
  }
  const EFI_STATUS status = Uninstall(handle, *guid, interface, false);
  return Log("UninstallProtocolInterface", std::move(detail), status);
}

EFI_STATUS FirmwareState::HandleProtocol(EFI_HANDLE handle, const EFI_GUID *guid,
                                         void **interface) {
  EnterBoot("HandleProtocol", kProtocolServicesTpl);
  std::string detail = (guid ? GuidName(*guid) : std::string("null")) + ", handle " + Ptr(handle);
  // Cleared ahead of the checks, so that every failing return leaves a null interface behind.
  if (interface != nullptr) *interface = nullptr;
  if (handle == nullptr || guid == nullptr || interface == nullptr) {
    return Log("HandleProtocol", std::move(detail), EFI_INVALID_PARAMETER);
  }
  if (auto injected = Injected("HandleProtocol")) {
    return Log("HandleProtocol", std::move(detail), *injected);
  }
  Handle *target = LiveHandle(handle);
  if (target == nullptr) return Log("HandleProtocol", std::move(detail), EFI_INVALID_PARAMETER);
  // A live handle without the protocol is EFI_UNSUPPORTED, while a pointer that is no live handle
  // was EFI_INVALID_PARAMETER. Has decides, so a null interface is still a success.
  if (!Has(*target, *guid)) return Log("HandleProtocol", std::move(detail), EFI_UNSUPPORTED);
  *interface = Find(*target, *guid);
  return Log("HandleProtocol", detail + " -> " + Ptr(*interface), EFI_SUCCESS);
}

EFI_STATUS FirmwareState::RegisterProtocolNotify(const EFI_GUID *guid, EFI_EVENT handle,
                                                 void **key) {
  EnterBoot("RegisterProtocolNotify", kProtocolServicesTpl);
  std::string detail = (guid ? GuidName(*guid) : std::string("null")) + ", event " + Ptr(handle);
  if (guid == nullptr || handle == nullptr || key == nullptr) {
    return Log("RegisterProtocolNotify", std::move(detail), EFI_INVALID_PARAMETER);
  }
  Event *event = OpenEvent("RegisterProtocolNotify", handle);
  if (auto injected = Injected("RegisterProtocolNotify")) {
    return Log("RegisterProtocolNotify", std::move(detail), *injected);
  }
  // Protocols that are already installed are not queued; the key reports only installations made
  // from here on.
  auto reg = std::make_unique<Registration>();
  reg->guid = *guid;
  reg->event = event;
  Registration *raw = reg.get();
  registrations.push_back(std::move(reg));
  liveRegistrations.emplace(raw, raw);
  *key = raw;
  return Log("RegisterProtocolNotify", detail + " -> key " + Ptr(raw), EFI_SUCCESS);
}

FirmwareState::Registration *FirmwareState::LiveRegistration(const char *service, const void *key) {
  auto it = liveRegistrations.find(key);
  if (it != liveRegistrations.end()) return it->second;
  // The key is only compared, not dereferenced, so an arbitrary pointer can be checked. This scan
  // just picks the message: a known record missing from the live index had its event closed.
  for (const auto &reg : registrations) {
    if (reg.get() == key) {
      Violation(std::string(service) + " with registration key " + Ptr(key) +
                " whose event is closed");
    }
  }
  Violation(std::string(service) + " with " + Ptr(key) + ", which is not a registration key");
}

// The handles a search finds. ByRegisterNotify yields the next handle
// installed since the last search with the key; consume removes it.
EFI_STATUS FirmwareState::Search(const char *service, EFI_LOCATE_SEARCH_TYPE type,
                                 const EFI_GUID *guid, void *key, bool consume,
                                 std::vector<EFI_HANDLE> &found) {
  // Lets a caller search twice with one vector: the consuming second search replaces the result of
  // the first.
  found.clear();
  switch (type) {
    case AllHandles:
      for (const auto &h : handles) {
        if (h->live) found.push_back(h.get());
      }
      break;
    case ByProtocol:
      if (guid == nullptr) return EFI_INVALID_PARAMETER;
      for (const auto &h : handles) {
        if (h->live && Has(*h, *guid)) found.push_back(h.get());
      }
      break;
    case ByRegisterNotify: {
      if (key == nullptr) return EFI_INVALID_PARAMETER;
      Registration *reg = LiveRegistration(service, key);
      // Yields at most one handle. With h1 and h2 pending, searches without consume keep returning
      // h1; one with consume returns h1 and makes h2 the next.
      if (!reg->pending.empty()) {
        found.push_back(reg->pending.front().first);
        if (consume) reg->pending.pop_front();
      }
      break;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
  return found.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

std::string FirmwareState::SearchDetail(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid,
                                        void *key) {
  switch (type) {
    case AllHandles:
      return "AllHandles";
    case ByProtocol:
      return "ByProtocol " + (guid ? GuidName(*guid) : std::string("null"));
    case ByRegisterNotify:
      return "ByRegisterNotify key " + Ptr(key);
    default:
      return "search type " + std::to_string(static_cast<uint32_t>(type));
  }
}

EFI_STATUS FirmwareState::LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, void *key,
                                       UINTN *bufferSize, EFI_HANDLE *buffer) {
  EnterBoot("LocateHandle", kProtocolServicesTpl);
  std::string detail = SearchDetail(type, guid, key);
  // A null buffer is accepted with a size of zero, which is how a caller asks for the size needed.
  if (bufferSize == nullptr || (*bufferSize > 0 && buffer == nullptr)) {
    return Log("LocateHandle", std::move(detail), EFI_INVALID_PARAMETER);
  }
  if (auto injected = Injected("LocateHandle")) {
    return Log("LocateHandle", std::move(detail), *injected);
  }
  std::vector<EFI_HANDLE> found;
  EFI_STATUS status = Search("LocateHandle", type, guid, key, false, found);
  if (status != EFI_SUCCESS) return Log("LocateHandle", std::move(detail), status);
  const UINTN needed = found.size() * sizeof(EFI_HANDLE);
  // With three handles of 8 bytes each, needed is 24; a caller offering 16 gets 24 written back
  // and no handles.
  if (*bufferSize < needed) {
    *bufferSize = needed;
    return Log("LocateHandle", detail + ", needs " + std::to_string(needed), EFI_BUFFER_TOO_SMALL);
  }
  if (buffer == nullptr) return Log("LocateHandle", std::move(detail), EFI_INVALID_PARAMETER);
  // The first search only peeked. The notification is consumed once the buffer is known to be
  // large enough, so a size query does not lose it.
  if (type == ByRegisterNotify) Search("LocateHandle", type, guid, key, true, found);
  std::memcpy(buffer, found.data(), needed);
  *bufferSize = needed;
  return Log("LocateHandle", detail + " -> " + std::to_string(found.size()) + " handles",
             EFI_SUCCESS);
}

EFI_STATUS FirmwareState::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid,
                                             void *key, UINTN *count, EFI_HANDLE **buffer) {
  EnterBoot("LocateHandleBuffer", kProtocolServicesTpl);
  std::string detail = SearchDetail(type, guid, key);
  if (count == nullptr || buffer == nullptr) {
    return Log("LocateHandleBuffer", std::move(detail), EFI_INVALID_PARAMETER);
  }
  *count = 0;
  *buffer = nullptr;
  if (auto injected = Injected("LocateHandleBuffer")) {
    return Log("LocateHandleBuffer", std::move(detail), *injected);
  }
  std::vector<EFI_HANDLE> found;
  EFI_STATUS status = Search("LocateHandleBuffer", type, guid, key, false, found);
  if (status != EFI_SUCCESS) return Log("LocateHandleBuffer", std::move(detail), status);
  void *block = nullptr;
  // Allocated before the notification is consumed, so a failed allocation leaves it pending. On
  // success the block belongs to the caller, who releases it with FreePool.
  status = Allocate(EfiBootServicesData, found.size() * sizeof(EFI_HANDLE), &block,
                    "LocateHandleBuffer");
  if (status != EFI_SUCCESS) return Log("LocateHandleBuffer", std::move(detail), status);
  if (type == ByRegisterNotify) Search("LocateHandleBuffer", type, guid, key, true, found);
  std::memcpy(block, found.data(), found.size() * sizeof(EFI_HANDLE));
  *buffer = static_cast<EFI_HANDLE *>(block);
  *count = found.size();
  return Log("LocateHandleBuffer",
             detail + " -> " + std::to_string(found.size()) + " handles at " + Ptr(block),
             EFI_SUCCESS);
}

EFI_STATUS FirmwareState::LocateProtocol(const EFI_GUID *guid, void *key, void **interface) {
  EnterBoot("LocateProtocol", kProtocolServicesTpl);
  std::string detail = guid ? GuidName(*guid) : std::string("null");
  if (key != nullptr) detail += ", key " + Ptr(key);
  if (guid == nullptr || interface == nullptr) {
    return Log("LocateProtocol", std::move(detail), EFI_INVALID_PARAMETER);
  }
  *interface = nullptr;
  if (auto injected = Injected("LocateProtocol")) {
    return Log("LocateProtocol", std::move(detail), *injected);
  }
  if (key != nullptr) {
    Registration *reg = LiveRegistration("LocateProtocol", key);
    // The queue holds interfaces of the registered GUID only, so another GUID would hand the
    // caller a pointer of the wrong type.
    if (!GuidEqual(reg->guid, *guid)) {
      Violation("LocateProtocol of " + GuidName(*guid) + " with the registration key of " +
                GuidName(reg->guid));
    }
    if (reg->pending.empty()) return Log("LocateProtocol", std::move(detail), EFI_NOT_FOUND);
    *interface = reg->pending.front().second;
    // Shares the queue with the ByRegisterNotify searches: what is taken here is no longer found
    // there, and the reverse.
    reg->pending.pop_front();
    return Log("LocateProtocol", detail + " -> " + Ptr(*interface), EFI_SUCCESS);
  }
  // Without a key the oldest handle wins, not the oldest installation: if the protocol went onto
  // the second handle first and onto the first one later, the first one's interface is returned.
  for (const auto &h : handles) {
    if (h->live && Has(*h, *guid)) {
      *interface = Find(*h, *guid);
      return Log("LocateProtocol", detail + " -> " + Ptr(*interface), EFI_SUCCESS);
    }
  }
  return Log("LocateProtocol", std::move(detail), EFI_NOT_FOUND);
}

EFI_HANDLE SimFirmware::InstallProtocol(EFI_HANDLE handle, const EFI_GUID &guid, void *interface) {
  FirmwareState &fw = *impl_;
  if (fw.exited) throw std::logic_error("InstallProtocol after ExitBootServices");
  // Install writes a newly created handle into this copy when the argument is null; the error text
  // still shows the handle passed in.
  EFI_HANDLE h = handle;
  const EFI_STATUS status = fw.Install(&h, guid, interface);
  if (status != EFI_SUCCESS) {
    throw std::logic_error("InstallProtocol of " + GuidName(guid) + " on " +
                           FirmwareState::Ptr(handle) + ": " + StatusName(status));
  }
  return h;
}

void SimFirmware::UninstallProtocol(EFI_HANDLE handle, const EFI_GUID &guid) {
  // Matches by GUID alone, so the null passed as interface is ignored.
  if (impl_->Uninstall(handle, guid, nullptr, true) != EFI_SUCCESS) {
    throw std::logic_error("UninstallProtocol: " + GuidName(guid) + " is not on " +
                           FirmwareState::Ptr(handle));
  }
}

void *SimFirmware::FindProtocol(const EFI_GUID &guid) const {
  for (const auto &h : impl_->handles) {
    if (h->live && FirmwareState::Has(*h, guid)) return FirmwareState::Find(*h, guid);
  }
  return nullptr;
}

std::vector<EFI_HANDLE> SimFirmware::HandlesWith(const EFI_GUID &guid) const {
  std::vector<EFI_HANDLE> out;
  for (const auto &h : impl_->handles) {
    if (h->live && FirmwareState::Has(*h, guid)) out.push_back(h.get());
  }
  return out;
}

// Returns a copy of the list, which later installations do not change; a handle that is not live
// gives an empty one.
std::vector<std::pair<EFI_GUID, void *>> SimFirmware::ProtocolsOn(EFI_HANDLE handle) const {
  FirmwareState::Handle *h = impl_->LiveHandle(handle);
  if (h == nullptr) return {};
  return h->protocols;
}

std::vector<EFI_HANDLE> SimFirmware::Handles() const {
  std::vector<EFI_HANDLE> out;
  for (const auto &h : impl_->handles) {
    if (h->live) out.push_back(h.get());
  }
  return out;
}

}  // namespace sim

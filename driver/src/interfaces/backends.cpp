// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading the back-end records: the lookup by interface type and where each
// type keeps its state in the area.
#include "interfaces/backends.h"

#include "include/ipmi_types.h"

const BackEnd *BackEndFor(uint32_t type) {
  if (type == 0) return nullptr;  // the table's end marker is no interface
  for (const BackEnd *backEnd = BackEndTable; backEnd->Type != 0; ++backEnd) {
    if (backEnd->Type == type) return backEnd;
  }
  return nullptr;
}

bool InterfaceIsReady(const InterfaceArea &area, uint32_t type) {
  const BackEnd *backEnd = BackEndFor(type);
  if (backEnd == nullptr) return false;
  const uint8_t *state = backEnd->StateOf(area).State;
  return state != nullptr && *state == kInterfaceStateReady;
}

void GiveUpAbsentInterface(uint8_t *failureCount) {
  if (*failureCount < kBackEndFailureLimit) *failureCount = kBackEndFailureLimit;
}

bool InterfaceFoundAbsent(const InterfaceArea &area, uint32_t type) {
  switch (type) {
    case InterfaceTypeKcs:
      return KcsFoundAbsent(&area);
    case InterfaceTypeIpmb:
      return IpmbFoundAbsent(&area);
    default:
      return false;
  }
}

InterfaceStateView KcsStateView(const InterfaceArea &area) {
  if (area.Kcs == nullptr) return {nullptr, nullptr, nullptr};
  return {&area.Kcs->State, &area.Kcs->FailureCount, nullptr};
}

InterfaceStateView BtStateView(const InterfaceArea &area) {
  return {&area.Bt.State, &area.Bt.FailureCount, nullptr};
}

InterfaceStateView SsifStateView(const InterfaceArea &area) {
  return {&area.Ssif.State, &area.Ssif.FailureCount, &area.Ssif.ProtocolGuid};
}

InterfaceStateView IpmbStateView(const InterfaceArea &area) {
  return {&area.Ipmb.State, &area.Ipmb.FailureCount, &area.Ipmb.ProtocolGuid};
}

// The USB context counts no failures: a silent BMC there is hard-failed at once.
InterfaceStateView UsbStateView(const InterfaceArea &area) {
  if (area.Usb == nullptr) return {nullptr, nullptr, nullptr};
  return {&area.Usb->State, nullptr, &area.Usb->ProtocolGuid};
}

InterfaceStateView Type7StateView(const InterfaceArea &area) {
  return {&area.Type7.State, &area.Type7.FailureCount, &area.Type7.ProtocolGuid};
}

InterfaceStateView Type8StateView(const InterfaceArea &area) {
  return {&area.Type8.State, &area.Type8.FailureCount, &area.Type8.ProtocolGuid};
}

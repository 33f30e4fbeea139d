// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SEL-full policy. Both ways of erasing hold a SEL reservation when the
// BMC offers them (a BMC without reservations takes ID 0x0000); a reservation
// that an interleaved SEL change cancels is renewed while the erasure is polled.
#include "housekeeping/sel_erase.h"

#include "base/driver_globals.h"
#include "base/mem.h"
#include "housekeeping/sel_commands.h"
#include "include/ipmi_commands.h"
#include "include/server_setup.h"

namespace {

// Clear SEL request: reservation ID (2), 'C' 'L' 'R', action.
constexpr uint8_t kClearSelInitiate = 0xAA;
constexpr uint8_t kClearSelGetStatus = 0x00;
constexpr uint8_t kClearSelResponseSize = 2;  // completion code, erasure progress
constexpr uint8_t kEraseProgressMask = 0x0F;
constexpr uint8_t kEraseCompleted = 0x01;

// *received, when given, is the response size the transport reported.
[[nodiscard]] EFI_STATUS SendStorage(IpmiTransport *transport, uint8_t command, uint8_t *request,
                                     uint8_t requestSize, uint8_t *response, uint8_t responseSize,
                                     uint8_t *received = nullptr) {
  uint8_t size = responseSize;
  const EFI_STATUS status = transport->SendCommand(transport, kNetFnStorage, 0, command, request,
                                                   requestSize, response, &size);
  if (received != nullptr) *received = size;
  return status;
}

// Get SEL Info. *usable is true only for an answer with completion code 0
// that reaches the operation-support byte: a refused or short answer says
// nothing of an overflow, and its data bytes are not the BMC's SEL.
[[nodiscard]] EFI_STATUS GetSelInfo(IpmiTransport *transport, uint8_t *info, bool *usable) {
  ZeroMem(info, kGetSelInfoResponseSize);
  uint8_t received = 0;
  const EFI_STATUS status = SendStorage(transport, IpmiStorage::kGetSelInfo, nullptr, 0, info,
                                        kGetSelInfoResponseSize, &received);
  *usable = !EfiError(status) && info[0] == 0 && received >= kGetSelInfoResponseSize;
  return status;
}

// Reserve SEL. Only a granted reservation (completion code 0 with both ID
// bytes) replaces what *reservation held; *granted tells whether one did.
[[nodiscard]] EFI_STATUS ReserveSel(IpmiTransport *transport, uint8_t *reservation, bool *granted) {
  uint8_t answer[kReservationSize] = {0, 0, 0};
  uint8_t received = 0;
  const EFI_STATUS status = SendStorage(transport, IpmiStorage::kReserveSel, nullptr, 0, answer,
                                        kReservationSize, &received);
  *granted = !EfiError(status) && answer[0] == 0 && received >= kReservationSize;
  if (*granted) CopyMem(reservation, answer, kReservationSize);
  return status;
}

// One Clear SEL exchange; *complete is true when the BMC answered completion
// code 0 with progress "erasure completed". response[0] keeps the completion code.
[[nodiscard]] EFI_STATUS SendClearSel(IpmiTransport *transport, const uint8_t *reservation,
                                      uint8_t action, uint8_t *response, bool *complete) {
  uint8_t request[6] = {reservation[1], reservation[2], 'C', 'L', 'R', action};
  response[0] = 0;
  response[1] = 0;
  uint8_t received = 0;
  EFI_STATUS status = SendStorage(transport, IpmiStorage::kClearSel, request, sizeof(request),
                                  response, kClearSelResponseSize, &received);
  *complete = !EfiError(status) && response[0] == 0 && received >= kClearSelResponseSize &&
              (response[1] & kEraseProgressMask) == kEraseCompleted;
  return status;
}

}  // namespace

bool SelOverflowed(IpmiTransport *transport) {
  if (transport == nullptr) return false;
  uint8_t info[kGetSelInfoResponseSize];
  bool usable = false;
  if (EfiError(GetSelInfo(transport, info, &usable)) || !usable) return false;
  return (info[kSelInfoOperationSupportByte] & kSelSupportOverflow) != 0;
}

void SelFullCleanup() {
  if (gIpmiInstance == nullptr) return;
  IpmiTransport *transport = &gIpmiInstance->Transport;
  if (!SelOverflowed(transport)) return;

  // Read afresh: setup may have changed the policy since start-up.
  uint8_t setup[kServerSetupSize];
  ZeroMem(setup, sizeof(setup));
  UINTN size = sizeof(setup);
  EFI_STATUS status = gRT->GetVariable(kServerSetupName, &kServerSetupGuid, nullptr, &size, setup);
  if (EfiError(status) || size <= ServerSetup::SelFullPolicy) return;

  const uint8_t policy = setup[ServerSetup::SelFullPolicy];
  if (policy == kSelFullPolicyClear || policy == kSelFullPolicyDeleteFirst) {
    // Nobody waits on the cleanup: a SEL still full is found again at the
    // next run.
    (void)EraseSel(transport, policy);
  }
}

EFI_STATUS EraseSel(IpmiTransport *transport, uint8_t policy) {
  if (transport == nullptr ||
      (policy != kSelFullPolicyClear && policy != kSelFullPolicyDeleteFirst)) {
    return EFI_INVALID_PARAMETER;
  }

  uint8_t info[kGetSelInfoResponseSize];
  bool usable = false;
  EFI_STATUS status = GetSelInfo(transport, info, &usable);
  if (EfiError(status)) return status;
  if (!usable) return EFI_DEVICE_ERROR;
  const uint8_t support = info[kSelInfoOperationSupportByte];

  // Stays all zeros, reservation ID 0x0000, on a BMC without reservations.
  uint8_t reservation[kReservationSize] = {0, 0, 0};
  if ((support & kSelSupportReserve) != 0) {
    bool granted = false;
    status = ReserveSel(transport, reservation, &granted);
    if (EfiError(status)) return status;
    // A refused reservation has no ID to erase under.
    if (!granted) return EFI_DEVICE_ERROR;
  }

  switch (policy) {
    case kSelFullPolicyClear: {
      uint8_t response[kClearSelResponseSize];
      bool complete = false;
      // Only a finished erasure counts here; whatever else the start
      // returned, the status polls below find out.
      (void)SendClearSel(transport, reservation, kClearSelInitiate, response, &complete);
      if (complete) return EFI_SUCCESS;
      return WaitSelEraseDone(transport, reservation);
    }
    case kSelFullPolicyDeleteFirst: {
      if ((support & kSelSupportDeleteEntry) == 0) return EFI_UNSUPPORTED;
      // Reservation ID, then record ID 0x0000: the first entry.
      uint8_t request[4] = {reservation[1], reservation[2], 0x00, 0x00};
      uint8_t response[3] = {0, 0, 0};  // completion code, deleted record ID
      status = SendStorage(transport, IpmiStorage::kDeleteSelEntry, request, sizeof(request),
                           response, sizeof(response));
      if (EfiError(status)) return status;
      if (response[0] == kCcSelNotSupportedForRecord) return EFI_UNSUPPORTED;
      if (response[0] == kCcSelEraseInProgress) return EFI_NOT_READY;
      return status;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS WaitSelEraseDone(IpmiTransport *transport, uint8_t *reservation) {
  if (transport == nullptr || reservation == nullptr) return EFI_INVALID_PARAMETER;
  // No pause of its own: each query is one full exchange with the BMC.
  for (uint32_t attempt = 0; attempt < kSelEraseStatusQueries; ++attempt) {
    uint8_t response[kClearSelResponseSize];
    bool complete = false;
    EFI_STATUS status =
        SendClearSel(transport, reservation, kClearSelGetStatus, response, &complete);
    if (complete) return EFI_SUCCESS;
    if (EfiError(status) && response[0] == kCcReservationCancelled) {
      // Something changed the SEL meanwhile; the budget is not renewed. A
      // refused renewal leaves the ID as it was (the BMC may refuse while
      // its erasure runs) and the queries go on.
      bool granted = false;
      status = ReserveSel(transport, reservation, &granted);
      if (EfiError(status)) return status;
    }
  }
  return EFI_NO_RESPONSE;
}

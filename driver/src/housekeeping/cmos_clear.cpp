// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC asks for a CMOS clear through the clear-CMOS bit of the boot flags.
// The driver does not clear anything itself: it records the request for the
// component that does, tells the BMC the request was taken, and resets the
// board so that the request is acted on.
//
// The acknowledgement is sent before the reset is armed: arming signals the
// notification at once, and with the reset service present and the caller
// below TPL_CALLBACK the reset fires right there. Were the BMC not yet told,
// it would ask again on the next boot, which would record the request and
// reset again, without end. For the same reason a request whose
// acknowledgement fails leaves a marker before its one reset: the BMC keeps
// showing it, and the boots that follow must know it has been served.
#include "housekeeping/cmos_clear.h"

#include "base/debug_console.h"
#include "base/driver_globals.h"
#include "base/mem.h"
#include "base/protocol_notify.h"
#include "include/ipmi_commands.h"
#include "uefi/protocols/well_known_guids.h"

namespace {

constexpr uint8_t kBootParamSetInProgress = 0;
constexpr uint8_t kBootParamBootFlags = 5;

// Get System Boot Options response: completion code, parameter version,
// parameter selector, then the parameter data.
constexpr uint8_t kSetInProgressResponseSize = 4;
constexpr uint8_t kSetInProgressByte = 3;

constexpr uint8_t kBootFlagsResponseSize = 8;
constexpr uint8_t kBootFlagsDataStart = 3;    // data bytes 1 to 5 at response bytes 3 to 7
constexpr uint8_t kBootFlagsValid = 0x80;     // data byte 1
constexpr uint8_t kBootFlagClearCmos = 0x80;  // data byte 2

// The marker of a request served without the BMC being told.
[[nodiscard]] bool UnackedMarkerPresent() {
  uint8_t marker = 0;
  UINTN size = sizeof(marker);
  return !EfiError(
      gRT->GetVariable(kIpmiCmosClearUnackedName, &kIpmiCmosClearGuid, nullptr, &size, &marker));
}

[[nodiscard]] EFI_STATUS DeleteUnackedMarker() {
  return gRT->SetVariable(kIpmiCmosClearUnackedName, &kIpmiCmosClearGuid, kIpmiCmosClearAttributes,
                          0, nullptr);
}

// On entry *responseSize is the buffer's size; on return the answer's.
[[nodiscard]] EFI_STATUS SendChassis(IpmiTransport *transport, uint8_t command, uint8_t *request,
                                     uint8_t requestSize, uint8_t *response,
                                     uint8_t *responseSize) {
  return transport->SendCommand(transport, kNetFnChassis, 0, command, request, requestSize,
                                response, responseSize);
}

}  // namespace

EFI_STATUS WaitBootOptionsIdle(IpmiTransport *transport) {
  if (transport == nullptr) return EFI_INVALID_PARAMETER;
  for (uint32_t check = 0; check < kBootOptionsIdleChecks; ++check) {
    // Parameter 0, set selector 0, block selector 0.
    uint8_t request[3] = {kBootParamSetInProgress, 0x00, 0x00};
    uint8_t response[kSetInProgressResponseSize] = {0, 0, 0, 0};
    uint8_t size = sizeof(response);
    EFI_STATUS status = SendChassis(transport, IpmiChassis::kGetSystemBootOptions, request,
                                    sizeof(request), response, &size);
    if (EfiError(status)) return status;
    // A BMC without the set-in-progress parameter has no set to wait for.
    if (size >= 1 && response[0] == kCcParameterNotSupported) return EFI_SUCCESS;
    // Any other refusal, or an answer without the state byte, says nothing
    // about a set in progress: its zeroed slots are not read as "idle".
    if (size < kSetInProgressResponseSize || response[0] != 0) return EFI_DEVICE_ERROR;
    if ((response[kSetInProgressByte] & kSetInProgressMask) == 0) return EFI_SUCCESS;
    (void)gBS->Stall(kBootOptionsIdleStallUs);  // Stall has nothing to report
  }
  return EFI_TIMEOUT;
}

namespace {

// The check, and with kKeep what it read in *reading (not null then): one
// body for both, and the image of a board that reads the flags for this
// check alone holds none of the keeping.
template <bool kKeep>
EFI_STATUS CheckCmosClear(BootFlagsReading *reading) {
  if constexpr (kKeep) ZeroMem(reading, sizeof(*reading));
  if (gIpmiInstance == nullptr) return EFI_NOT_READY;
  IpmiTransport *transport = &gIpmiInstance->Transport;

  // A request recorded on the previous boot has been acted on by now.
  uint8_t recorded = 0;
  UINTN size = sizeof(recorded);
  EFI_STATUS status =
      gRT->GetVariable(kIpmiCmosClearName, &kIpmiCmosClearGuid, nullptr, &size, &recorded);
  if (!EfiError(status)) {
    status = gRT->SetVariable(kIpmiCmosClearName, &kIpmiCmosClearGuid, kIpmiCmosClearAttributes, 0,
                              nullptr);
    if (EfiError(status)) return status;
    DebugConsoleLine("CheckCmosClearRequest: IpmiCmosClear of the last boot deleted");
  }

  status = WaitBootOptionsIdle(transport);
  if (EfiError(status)) return status;

  // Parameter 5, set selector 0, block selector 0. Only a successful answer
  // with all five data bytes is acted on: a refusal's data are no request
  // (clearing the platform's settings on one would be destructive), and the
  // acknowledgement writes back only bytes the BMC sent. Such an answer says
  // nothing either about a request served earlier: its marker stays.
  uint8_t request[3] = {kBootParamBootFlags, 0x00, 0x00};
  uint8_t flags[kBootFlagsResponseSize] = {0, 0, 0, 0, 0, 0, 0, 0};
  uint8_t flagsSize = sizeof(flags);
  status = SendChassis(transport, IpmiChassis::kGetSystemBootOptions, request, sizeof(request),
                       flags, &flagsSize);
  if (EfiError(status)) return status;
  if (flagsSize < kBootFlagsResponseSize || flags[0] != 0) {
    DebugConsoleLine("CheckCmosClearRequest: boot flags refused or short, nothing done");
    return EFI_DEVICE_ERROR;
  }
  const uint8_t *data = &flags[kBootFlagsDataStart];
  if constexpr (kKeep) {
    reading->Read = true;
    CopyMem(reading->Data, data, kBootFlagsDataSize);
  }
  const bool asked = (data[0] & kBootFlagsValid) != 0 && (data[1] & kBootFlagClearCmos) != 0;
  const bool served = UnackedMarkerPresent();
  if (!asked) {
    if constexpr (kKeep) reading->OthersMayAct = true;
    // The BMC dropped a request it was never told about: nothing is left of it.
    return served ? DeleteUnackedMarker() : EFI_SUCCESS;
  }

  if (!served) {
    uint8_t value = 0x01;
    status = gRT->SetVariable(kIpmiCmosClearName, &kIpmiCmosClearGuid, kIpmiCmosClearAttributes,
                              sizeof(value), &value);
    if (EfiError(status)) return status;
    DebugConsoleLine("CheckCmosClearRequest: request recorded in IpmiCmosClear");
  }

  // Acknowledge: the flags written back as read, without the clear-CMOS bit;
  // selector 0x05 marks the parameter valid.
  EFI_STATUS ackStatus = WaitBootOptionsIdle(transport);
  if (!EfiError(ackStatus)) {
    uint8_t ack[1 + kBootFlagsDataSize] = {kBootParamBootFlags,
                                           data[0],
                                           static_cast<uint8_t>(data[1] & ~kBootFlagClearCmos),
                                           data[2],
                                           data[3],
                                           data[4]};
    uint8_t response[1] = {0};
    uint8_t responseSize = sizeof(response);
    ackStatus = SendChassis(transport, IpmiChassis::kSetSystemBootOptions, ack, sizeof(ack),
                            response, &responseSize);
    // A completion code the transport passes on (set in progress, read-only
    // parameter) is a refusal all the same: the BMC still shows the request.
    if (!EfiError(ackStatus) && (responseSize < 1 || response[0] != 0)) {
      ackStatus = EFI_DEVICE_ERROR;
    }
  }

  if (served) {
    // Recorded and reset for on an earlier boot: no second reset, whatever
    // the BMC answers now.
    DebugConsoleLine("CheckCmosClearRequest: request served already, acknowledgement %s",
                     EfiError(ackStatus) ? "refused again" : "taken");
    if constexpr (kKeep) reading->OthersMayAct = true;
    if (EfiError(ackStatus)) return ackStatus;
    if constexpr (kKeep) {
      reading->Data[1] = static_cast<uint8_t>(reading->Data[1] & ~kBootFlagClearCmos);
    }
    return DeleteUnackedMarker();
  }
  if (EfiError(ackStatus)) {
    // The BMC will show this request again: the boots that follow must know
    // that it has had its reset. Without the marker there is no reset at all
    // (the record stays for the platform to act on at the next one).
    uint8_t marker = 0x01;
    if (EfiError(gRT->SetVariable(kIpmiCmosClearUnackedName, &kIpmiCmosClearGuid,
                                  kIpmiCmosClearAttributes, sizeof(marker), &marker))) {
      return ackStatus;
    }
    DebugConsoleLine("CheckCmosClearRequest: not acknowledged, reset once");
  }

  // Only now the reset: it may fire inside this call. The key is not needed
  // afterwards; OnResetReady looks the protocol up by GUID.
  void *registration = nullptr;
  CreateProtocolNotify(&kResetArchProtocolGuid, OnResetReady, &registration);
  return ackStatus;
}

}  // namespace

EFI_STATUS CheckCmosClearRequest() { return CheckCmosClear<false>(nullptr); }

EFI_STATUS CheckCmosClearRequest(BootFlagsReading *reading) {
  return reading != nullptr ? CheckCmosClear<true>(reading) : CheckCmosClear<false>(nullptr);
}

void EFIAPI OnResetReady(EFI_EVENT /*event*/, void * /*context*/) {
  void *reset = nullptr;
  if (EfiError(gBS->LocateProtocol(&kResetArchProtocolGuid, nullptr, &reset))) {
    DebugConsoleLine("OnResetReady: reset protocol absent, waiting");
    return;  // armed still: the protocol's installation signals again
  }
  DebugConsoleLine("OnResetReady: warm reset");
  gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
}

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC's CMOS-clear request: recorded in "IpmiCmosClear", acknowledged,
// followed by a warm reset.
#pragma once

#include "housekeeping/boot_device.h"
#include "include/ipmi_transport.h"
#include "uefi/efi_base.h"

// "IpmiCmosClear": present (one byte 0x01, non-volatile, boot-service
// access) from the boot on which the BMC's request is seen until the check
// on the next boot deletes it.
constexpr EFI_GUID kIpmiCmosClearGuid = {
    0x675B8766, 0x7F03, 0x4181, {0x9B, 0xE1, 0x73, 0xBC, 0x45, 0xDF, 0xF7, 0x99}};
constexpr const CHAR16 *kIpmiCmosClearName = u"IpmiCmosClear";
constexpr uint32_t kIpmiCmosClearAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// "IpmiCmosClearUnacked" (same vendor GUID, one byte 0x01, non-volatile,
// boot-service access): the request the BMC still shows was recorded, and
// the board reset for it, on an earlier boot, but the BMC could not be told.
// Written before that one reset is armed; deleted once the BMC takes the
// acknowledgement or no longer shows the request.
constexpr const CHAR16 *kIpmiCmosClearUnackedName = u"IpmiCmosClearUnacked";

// Bound of the set-in-progress wait: ten checks, 1 ms apart.
constexpr uint32_t kBootOptionsIdleChecks = 10;
constexpr UINTN kBootOptionsIdleStallUs = 1000;

// Deletes a request left by the previous boot, then reads the boot flags and,
// when the BMC asks for a CMOS clear, records the request, acknowledges it
// to the BMC and arms the warm reset (after the acknowledgement, so that the
// BMC is told before the board resets).
// When the acknowledgement fails (refused, or set in progress throughout),
// the BMC will show the same request on every later boot, so a request it
// could not be told about resets the board once only: "IpmiCmosClearUnacked"
// is written before the reset is armed (no marker, no reset), and a later
// boot that finds it neither records the request again nor resets; it only
// tries the acknowledgement again, and deletes the marker once that is
// taken or the BMC no longer shows the request.
// EFI_SUCCESS: no request, or the request recorded (or already served) and
//   acknowledged.
// EFI_NOT_READY: there is no IpmiInstance; nothing is read or written.
// EFI_DEVICE_ERROR: the boot-flags answer had a non-zero completion code or
//   fewer than its five data bytes (nothing recorded, acknowledged or reset
//   for, a marker left as it was), or the acknowledgement was refused.
// EFI_TIMEOUT: the boot options stayed "set in progress".
// Otherwise the failing variable service or transport status (that of the
// acknowledgement when it failed).
// When the reset service exists and the caller runs below TPL_CALLBACK, the
// reset fires before this returns.
[[nodiscard]] EFI_STATUS CheckCmosClearRequest();

// The boot flags as the CMOS-clear check found them, for the other duty
// that reads them: the boot flags are read once per boot.
struct BootFlagsReading {
  // The five data bytes below came in a successful answer with all of them.
  bool Read;
  // Nothing of a CMOS clear is pending on this boot: the flags ask for
  // none, or the one they ask for was served on an earlier boot. false
  // while a reset for a request is armed (or a request could not be
  // recorded): another duty acting on the flags would act before the reset
  // and would change what the BMC shows for the request.
  bool OthersMayAct;
  // Data bytes 1 to 5 as the BMC holds them now: as read, without the
  // clear-CMOS bit when this check's acknowledgement was taken.
  uint8_t Data[kBootFlagsDataSize];
};

// CheckCmosClearRequest, the same requests and the same outcome, and what
// it read in *reading (all zero when the flags were not read, or reading
// is null).
[[nodiscard]] EFI_STATUS CheckCmosClearRequest(BootFlagsReading *reading);

// Notification armed on the reset architectural protocol: once the protocol
// is found, a warm reset.
void EFIAPI OnResetReady(EFI_EVENT event, void *context);

// Waits until the BMC's boot options are not "set in progress".
// EFI_SUCCESS: idle, or a BMC without the parameter (completion code 0x80).
// EFI_DEVICE_ERROR: any other non-zero completion code, or an answer without
//   the set-in-progress byte.
// EFI_INVALID_PARAMETER: null transport; nothing sent.
// EFI_TIMEOUT: busy on each of the ten checks (each followed by a 1 ms stall).
// Otherwise the failing transport status.
[[nodiscard]] EFI_STATUS WaitBootOptionsIdle(IpmiTransport *transport);

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The status-code reporter: the small facility through which the driver's
// PI status codes reach the platform. It caches the status-code runtime
// protocol, keeps looking for it until ExitBootServices, and converts the
// cached pointer at the virtual-address change.
#pragma once

#include "uefi/protocols/status_code.h"

// The unit's reset entry: no protocol known, boot services not yet gone.
void ResetStatusCodeReporterState();

// Resets the reporter's module state, makes a first attempt to locate the
// protocol, then creates its two group events (ExitBootServices and
// virtual-address change, both EVT_NOTIFY_SIGNAL at TPL_NOTIFY), records them
// in the driver's event record and returns them through the two pointers
// (either may be null). Returns the first failing CreateEventEx status, or
// EFI_SUCCESS.
[[nodiscard]] EFI_STATUS StatusCodeReporterInitialize(EFI_EVENT *exitBootServicesEvent,
                                                      EFI_EVENT *virtualAddressChangeEvent);

// Looks the protocol up when none is cached yet and boot services are still
// there; on failure the cache stays empty.
void StatusCodeReporterLocate();

// ReportStatusCode(type, value, instance 0, callerId, no data) through the
// cached protocol. EFI_NOT_READY (nothing reported) when no protocol is
// known; otherwise the protocol's status.
[[nodiscard]] EFI_STATUS StatusCodeReporterReport(EFI_STATUS_CODE_TYPE type,
                                                  EFI_STATUS_CODE_VALUE value,
                                                  const EFI_GUID *callerId);

// The cached protocol (null until found) and whether ExitBootServices has
// passed, for reports of the driver's state. The flag is also the driver's
// one record of the end of boot services: the IPMB and USB back-ends and the
// settings protocol's operations consult it to refuse work that needs boot
// services or a boot-time protocol once the operating system owns the
// machine.
EFI_STATUS_CODE_PROTOCOL *StatusCodeReporterProtocol();
bool StatusCodeReporterBootServicesGone();

// The two notification functions.
void EFIAPI StatusCodeReporterOnExitBootServices(EFI_EVENT event, void *context);
void EFIAPI StatusCodeReporterOnVirtualAddressChange(EFI_EVENT event, void *context);

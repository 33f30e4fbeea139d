// SPDX-License-Identifier: BSD-2-Clause-Patent
// Driver entry and start-up: reads "ServerSetup", creates the IpmiInstance,
// lets the back-ends initialise, arranges a retry for interfaces whose
// protocol is not there yet, and starts the BMC once the selected interface
// is ready.
#pragma once

#include "include/server_setup.h"
#include "uefi/efi_tables.h"
#include "uefi/protocols/status_code.h"

// Module global: "ServerSetup" as read at start-up (defaults when it cannot
// be read). Every start-up reads it afresh, so the unit needs no reset entry.
extern uint8_t gServerSetup[kServerSetupSize];

// Reported (error code, major severity) when the start-up failed after
// IpmiTransport was installed and the transport cannot be uninstalled: the
// image stays loaded and the entry point returns EFI_SUCCESS.
constexpr EFI_STATUS_CODE_VALUE kBmcCodeStartIncomplete = 0x0002100C;
constexpr EFI_STATUS_CODE_TYPE kStartIncompleteCodeType = EFI_ERROR_MAJOR | EFI_ERROR_CODE;

// The image entry point. On an error return nothing of the driver is left
// behind: its events are closed and its protocols uninstalled. Without the
// status-code reporter's ExitBootServices event (the driver's record of the
// end of boot services) the start fails. When the start-up fails but its
// IpmiTransport stays installed, the driver stays loaded instead, with all
// it armed and installed, reports kBmcCodeStartIncomplete and returns
// EFI_SUCCESS.
extern "C" [[nodiscard]] EFI_IMAGE_EXPORT EFI_STATUS EFIAPI
IpmiDxeEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The start-up after the tables are stored and the status-code reporter is
// set up. EFI_UNSUPPORTED: the driver is switched off in "ServerSetup".
// EFI_OUT_OF_RESOURCES: no instance, or a back-end ran out of memory.
// EFI_SUCCESS with the selected interface not ready: the start continues in
// OnInterfaceProtocol. Otherwise the status of SelfTestAndInstall.
[[nodiscard]] EFI_STATUS IpmiMainStartup(EFI_SYSTEM_TABLE *SystemTable);

// Arms OnInterfaceProtocol (EVT_NOTIFY_SIGNAL, TPL_NOTIFY) on later
// installations of the protocol named by guid; not signalled now.
// EFI_INVALID_PARAMETER: null or all-zero GUID. Otherwise the status of
// CreateEvent (on failure) or of RegisterProtocolNotify.
[[nodiscard]] EFI_STATUS RegisterInterfaceNotify(const EFI_GUID *guid);

// Re-initialises the back-ends and, when the selected interface is now ready
// and the self-test has never started, runs it (without the readiness wait).
void EFIAPI OnInterfaceProtocol(EFI_EVENT Event, void *Context);

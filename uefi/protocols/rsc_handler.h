// SPDX-License-Identifier: BSD-2-Clause-Patent
// The PI report-status-code handler protocol: the status-code router's
// registry of handlers. Every status code reported through the router
// (ReportStatusCode of the status-code runtime protocol) is passed to each
// registered callback.
#pragma once

#include "uefi/protocols/status_code.h"

inline constexpr EFI_GUID kRscHandlerProtocolGuid = {
    0x86212936, 0x0E76, 0x41C8, {0xA0, 0x3A, 0x2A, 0xF2, 0xFC, 0x1C, 0x39, 0xE2}};

// Receives one status code as it was reported. Data may be null.
typedef EFI_STATUS(EFIAPI *EFI_RSC_HANDLER_CALLBACK)(EFI_STATUS_CODE_TYPE CodeType,
                                                     EFI_STATUS_CODE_VALUE Value, uint32_t Instance,
                                                     EFI_GUID *CallerId,
                                                     EFI_STATUS_CODE_DATA *Data);

// Registers a callback; Tpl is the highest TPL at which the callback may be
// called. A callback registered at TPL_HIGH_LEVEL is called directly, at
// whatever TPL the report is made. EFI_INVALID_PARAMETER for a null
// callback, EFI_ALREADY_STARTED when it is registered already,
// EFI_OUT_OF_RESOURCES when the router has no room for it.
typedef EFI_STATUS(EFIAPI *EFI_RSC_HANDLER_REGISTER)(EFI_RSC_HANDLER_CALLBACK Callback,
                                                     EFI_TPL Tpl);

// Removes a callback. EFI_INVALID_PARAMETER for a null callback,
// EFI_NOT_FOUND when it is not registered.
typedef EFI_STATUS(EFIAPI *EFI_RSC_HANDLER_UNREGISTER)(EFI_RSC_HANDLER_CALLBACK Callback);

struct EFI_RSC_HANDLER_PROTOCOL {
  EFI_RSC_HANDLER_REGISTER Register;
  EFI_RSC_HANDLER_UNREGISTER Unregister;
};
static_assert(sizeof(EFI_RSC_HANDLER_PROTOCOL) == 16, "EFI_RSC_HANDLER_PROTOCOL layout");
static_assert(offsetof(EFI_RSC_HANDLER_PROTOCOL, Register) == 0x00,
              "EFI_RSC_HANDLER_PROTOCOL layout");
static_assert(offsetof(EFI_RSC_HANDLER_PROTOCOL, Unregister) == 0x08,
              "EFI_RSC_HANDLER_PROTOCOL layout");

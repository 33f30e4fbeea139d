// SPDX-License-Identifier: BSD-2-Clause-Patent
// The PI status-code runtime protocol.
#pragma once

#include "uefi/efi_base.h"

inline constexpr EFI_GUID kStatusCodeRuntimeProtocolGuid = {
    0xD2B2B828, 0x0826, 0x48A7, {0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0}};

using EFI_STATUS_CODE_TYPE = uint32_t;
using EFI_STATUS_CODE_VALUE = uint32_t;

// A status code type: the kind of code in bits 7:0, the severity of an
// error code in bits 31:24. The severities are values, not flags: an
// unrecovered error (0x90) has the major bit (0x80) set too.
constexpr EFI_STATUS_CODE_TYPE EFI_STATUS_CODE_TYPE_MASK = 0x000000FF;
constexpr EFI_STATUS_CODE_TYPE EFI_STATUS_CODE_SEVERITY_MASK = 0xFF000000;
constexpr EFI_STATUS_CODE_TYPE EFI_PROGRESS_CODE = 0x00000001;
constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_CODE = 0x00000002;
constexpr EFI_STATUS_CODE_TYPE EFI_DEBUG_CODE = 0x00000003;
constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MINOR = 0x40000000;
constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MAJOR = 0x80000000;
constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_UNRECOVERED = 0x90000000;
constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_UNCONTAINED = 0xA0000000;

// A status code value: class in bits 31:24, subclass in bits 23:16, the
// operation in bits 15:0.
constexpr EFI_STATUS_CODE_VALUE EFI_STATUS_CODE_CLASS_MASK = 0xFF000000;
constexpr EFI_STATUS_CODE_VALUE EFI_STATUS_CODE_SUBCLASS_MASK = 0x00FF0000;
constexpr EFI_STATUS_CODE_VALUE EFI_STATUS_CODE_OPERATION_MASK = 0x0000FFFF;

struct EFI_STATUS_CODE_DATA {
  uint16_t HeaderSize;
  uint16_t Size;
  EFI_GUID Type;
};
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20, "EFI_STATUS_CODE_DATA layout");

typedef EFI_STATUS(EFIAPI *EFI_REPORT_STATUS_CODE)(EFI_STATUS_CODE_TYPE Type,
                                                   EFI_STATUS_CODE_VALUE Value, uint32_t Instance,
                                                   const EFI_GUID *CallerId,
                                                   EFI_STATUS_CODE_DATA *Data);

struct EFI_STATUS_CODE_PROTOCOL {
  EFI_REPORT_STATUS_CODE ReportStatusCode;
};
static_assert(sizeof(EFI_STATUS_CODE_PROTOCOL) == 8, "EFI_STATUS_CODE_PROTOCOL layout");

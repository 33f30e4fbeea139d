// The PI status-code runtime protocol.
#pragma once

#include "platform/uefi/efi_base.h"

// Gives callers the GUID that identifies the protocol and a one-entry function table through which
// they report a status code, with a data header describing any extra payload.
constexpr EFI_GUID kStatusCodeRuntimeProtocolGuid = {
    0xD2B2B828, 0x0826, 0x48A7, {0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0}};

using EFI_STATUS_CODE_TYPE = uint32_t;
using EFI_STATUS_CODE_VALUE = uint32_t;

constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_CODE = 0x00000002;
// Severity sits in the top byte and the code class in the low byte, so the two are ORed:
// 0x40000000 | 0x00000002 = 0x40000002, a minor error.
constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MINOR = 0x40000000;

struct EFI_STATUS_CODE_DATA {
  uint16_t HeaderSize;
  // Counts only the payload bytes that follow the header, not the header itself.
  uint16_t Size;
  EFI_GUID Type;
};
// 2 + 2 + 16 bytes: the GUID starts at offset 4, so no padding is inserted.
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20, "EFI_STATUS_CODE_DATA layout");

typedef EFI_STATUS(EFIAPI *EFI_REPORT_STATUS_CODE)(EFI_STATUS_CODE_TYPE Type,
                                                   EFI_STATUS_CODE_VALUE Value, uint32_t Instance,
                                                   const EFI_GUID *CallerId,
                                                   EFI_STATUS_CODE_DATA *Data);

struct EFI_STATUS_CODE_PROTOCOL {
  EFI_REPORT_STATUS_CODE ReportStatusCode;
};
// One function pointer, so this holds only for 64-bit builds.
static_assert(sizeof(EFI_STATUS_CODE_PROTOCOL) == 8, "EFI_STATUS_CODE_PROTOCOL layout");

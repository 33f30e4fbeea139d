// SPDX-License-Identifier: BSD-2-Clause-Patent
// The token-number PCD protocol, 11B34006-... (EDK2's gPcdProtocolGuid):
// dynamic platform configuration values by token number. It is not the PI
// specification's PCD protocol (13A3F0F6-264A-3EF0-F2E0-DEC512342F34,
// EDK2's gEfiPcdProtocolGuid), which has other members. EDK2's PCD driver
// installs both; the driver's dependency expression waits for this one, so
// a firmware with only the PI protocol never dispatches the driver.
// Only the members up to Set8 and Get16 are called by the driver, but the
// record carries every member in order so that offsets match real firmware.
#pragma once

#include "uefi/efi_base.h"

constexpr EFI_GUID kPcdProtocolGuid = {
    0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};

typedef void(EFIAPI *PCD_PROTOCOL_SET_SKU)(UINTN SkuId);
typedef uint8_t(EFIAPI *PCD_PROTOCOL_GET8)(UINTN TokenNumber);
typedef uint16_t(EFIAPI *PCD_PROTOCOL_GET16)(UINTN TokenNumber);
typedef uint32_t(EFIAPI *PCD_PROTOCOL_GET32)(UINTN TokenNumber);
typedef uint64_t(EFIAPI *PCD_PROTOCOL_GET64)(UINTN TokenNumber);
typedef void *(EFIAPI *PCD_PROTOCOL_GET_POINTER)(UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_PROTOCOL_GET_BOOLEAN)(UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_PROTOCOL_GET_SIZE)(UINTN TokenNumber);
typedef uint8_t(EFIAPI *PCD_PROTOCOL_GET_EX_8)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef uint16_t(EFIAPI *PCD_PROTOCOL_GET_EX_16)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef uint32_t(EFIAPI *PCD_PROTOCOL_GET_EX_32)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef uint64_t(EFIAPI *PCD_PROTOCOL_GET_EX_64)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef void *(EFIAPI *PCD_PROTOCOL_GET_EX_POINTER)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_PROTOCOL_GET_EX_BOOLEAN)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_PROTOCOL_GET_EX_SIZE)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET8)(UINTN TokenNumber, uint8_t Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET16)(UINTN TokenNumber, uint16_t Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET32)(UINTN TokenNumber, uint32_t Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET64)(UINTN TokenNumber, uint64_t Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_POINTER)(UINTN TokenNumber, UINTN *SizeOfBuffer,
                                                     void *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_BOOLEAN)(UINTN TokenNumber, BOOLEAN Value);

struct PCD_PROTOCOL {
  PCD_PROTOCOL_SET_SKU SetSku;
  PCD_PROTOCOL_GET8 Get8;
  PCD_PROTOCOL_GET16 Get16;
  PCD_PROTOCOL_GET32 Get32;
  PCD_PROTOCOL_GET64 Get64;
  PCD_PROTOCOL_GET_POINTER GetPtr;
  PCD_PROTOCOL_GET_BOOLEAN GetBool;
  PCD_PROTOCOL_GET_SIZE GetSize;
  PCD_PROTOCOL_GET_EX_8 Get8Ex;
  PCD_PROTOCOL_GET_EX_16 Get16Ex;
  PCD_PROTOCOL_GET_EX_32 Get32Ex;
  PCD_PROTOCOL_GET_EX_64 Get64Ex;
  PCD_PROTOCOL_GET_EX_POINTER GetPtrEx;
  PCD_PROTOCOL_GET_EX_BOOLEAN GetBoolEx;
  PCD_PROTOCOL_GET_EX_SIZE GetSizeEx;
  PCD_PROTOCOL_SET8 Set8;
  PCD_PROTOCOL_SET16 Set16;
  PCD_PROTOCOL_SET32 Set32;
  PCD_PROTOCOL_SET64 Set64;
  PCD_PROTOCOL_SET_POINTER SetPtr;
  PCD_PROTOCOL_SET_BOOLEAN SetBool;
  // The Ex setters and the callback members follow in the PI specification;
  // they are not called here and are carried as opaque slots.
  void *SetEx[6];
  void *CallbackOnSet;
  void *CancelCallback;
  void *GetNextToken;
  void *GetNextTokenSpace;
};
static_assert(offsetof(PCD_PROTOCOL, Get16) == 0x10, "PCD_PROTOCOL layout");
static_assert(offsetof(PCD_PROTOCOL, Set8) == 0x78, "PCD_PROTOCOL layout");
static_assert(sizeof(PCD_PROTOCOL) == 0xF8, "PCD_PROTOCOL has 31 members");

// Token numbers of this platform.
constexpr UINTN kPcdTokenUsbBulkTimeout = 20;     // read: USB bulk-transfer timeout, ms
constexpr UINTN kPcdTokenIpmiInterfaceType = 21;  // written: the selected InterfaceType

// The PI PCD protocol (EFI_PCD_PROTOCOL), which addresses every value by a
// token-space GUID and a token number within that space. Every PI-conformant
// PCD service installs it (EDK2's PCD driver beside the token-number protocol
// above). The driver reaches its own values through it on every profile that
// keeps them in its token space: a GUID of ours cannot collide with another
// package's value, where the bare numbers of the protocol above are handed
// out by the platform's build.
constexpr EFI_GUID kPiPcdProtocolGuid = {
    0x13A3F0F6, 0x264A, 0x3EF0, {0xF2, 0xE0, 0xDE, 0xC5, 0x12, 0x34, 0x2F, 0x34}};

typedef void(EFIAPI *EFI_PCD_PROTOCOL_SET_SKU)(UINTN SkuId);
typedef uint8_t(EFIAPI *EFI_PCD_PROTOCOL_GET_8)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef uint16_t(EFIAPI *EFI_PCD_PROTOCOL_GET_16)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef uint32_t(EFIAPI *EFI_PCD_PROTOCOL_GET_32)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef uint64_t(EFIAPI *EFI_PCD_PROTOCOL_GET_64)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef void *(EFIAPI *EFI_PCD_PROTOCOL_GET_POINTER)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *EFI_PCD_PROTOCOL_GET_BOOLEAN)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINTN(EFIAPI *EFI_PCD_PROTOCOL_GET_SIZE)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_SET_8)(const EFI_GUID *Guid, UINTN TokenNumber,
                                                   uint8_t Value);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_SET_16)(const EFI_GUID *Guid, UINTN TokenNumber,
                                                    uint16_t Value);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_SET_32)(const EFI_GUID *Guid, UINTN TokenNumber,
                                                    uint32_t Value);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_SET_64)(const EFI_GUID *Guid, UINTN TokenNumber,
                                                    uint64_t Value);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_SET_POINTER)(const EFI_GUID *Guid, UINTN TokenNumber,
                                                         UINTN *SizeOfValue, void *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_SET_BOOLEAN)(const EFI_GUID *Guid, UINTN TokenNumber,
                                                         BOOLEAN Value);
typedef void(EFIAPI *EFI_PCD_PROTOCOL_CALLBACK)(const EFI_GUID *Guid, UINTN CallBackToken,
                                                void *TokenData, UINTN TokenDataSize);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_CALLBACK_ON_SET)(const EFI_GUID *Guid,
                                                             UINTN CallBackToken,
                                                             EFI_PCD_PROTOCOL_CALLBACK CallBack);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_CANCEL_CALLBACK)(const EFI_GUID *Guid,
                                                             UINTN CallBackToken,
                                                             EFI_PCD_PROTOCOL_CALLBACK CallBack);
// TokenNumber 0 asks for the first token of the space; EFI_NOT_FOUND past
// the last one, or for a space the database does not hold.
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_GET_NEXT_TOKEN)(const EFI_GUID *Guid,
                                                            UINTN *TokenNumber);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_GET_NEXT_TOKEN_SPACE)(const EFI_GUID **Guid);

struct EFI_PCD_PROTOCOL {
  EFI_PCD_PROTOCOL_SET_SKU SetSku;
  EFI_PCD_PROTOCOL_GET_8 Get8;
  EFI_PCD_PROTOCOL_GET_16 Get16;
  EFI_PCD_PROTOCOL_GET_32 Get32;
  EFI_PCD_PROTOCOL_GET_64 Get64;
  EFI_PCD_PROTOCOL_GET_POINTER GetPtr;
  EFI_PCD_PROTOCOL_GET_BOOLEAN GetBool;
  EFI_PCD_PROTOCOL_GET_SIZE GetSize;
  EFI_PCD_PROTOCOL_SET_8 Set8;
  EFI_PCD_PROTOCOL_SET_16 Set16;
  EFI_PCD_PROTOCOL_SET_32 Set32;
  EFI_PCD_PROTOCOL_SET_64 Set64;
  EFI_PCD_PROTOCOL_SET_POINTER SetPtr;
  EFI_PCD_PROTOCOL_SET_BOOLEAN SetBool;
  EFI_PCD_PROTOCOL_CALLBACK_ON_SET CallbackOnSet;
  EFI_PCD_PROTOCOL_CANCEL_CALLBACK CancelCallback;
  EFI_PCD_PROTOCOL_GET_NEXT_TOKEN GetNextToken;
  EFI_PCD_PROTOCOL_GET_NEXT_TOKEN_SPACE GetNextTokenSpace;
};
static_assert(offsetof(EFI_PCD_PROTOCOL, SetSku) == 0x00, "EFI_PCD_PROTOCOL layout");
static_assert(offsetof(EFI_PCD_PROTOCOL, Get8) == 0x08, "EFI_PCD_PROTOCOL layout");
static_assert(offsetof(EFI_PCD_PROTOCOL, Get16) == 0x10, "EFI_PCD_PROTOCOL layout");
static_assert(offsetof(EFI_PCD_PROTOCOL, Get32) == 0x18, "EFI_PCD_PROTOCOL layout");
static_assert(offsetof(EFI_PCD_PROTOCOL, Get64) == 0x20, "EFI_PCD_PROTOCOL layout");
static_assert(offsetof(EFI_PCD_PROTOCOL, GetPtr) == 0x28, "EFI_PCD_PROTOCOL layout");
static_assert(offsetof(EFI_PCD_PROTOCOL, GetBool) == 0x30, "EFI_PCD_PROTOCOL layout");
static_assert(offsetof(EFI_PCD_PROTOCOL, GetSize) == 0x38, "EFI_PCD_PROTOCOL layout");
static_assert(offsetof(EFI_PCD_PROTOCOL, Set8) == 0x40, "EFI_PCD_PROTOCOL layout");
static_assert(offsetof(EFI_PCD_PROTOCOL, Set16) == 0x48, "EFI_PCD_PROTOCOL layout");
static_assert(offsetof(EFI_PCD_PROTOCOL, Set32) == 0x50, "EFI_PCD_PROTOCOL layout");
static_assert(offsetof(EFI_PCD_PROTOCOL, Set64) == 0x58, "EFI_PCD_PROTOCOL layout");
static_assert(offsetof(EFI_PCD_PROTOCOL, SetPtr) == 0x60, "EFI_PCD_PROTOCOL layout");
static_assert(offsetof(EFI_PCD_PROTOCOL, SetBool) == 0x68, "EFI_PCD_PROTOCOL layout");
static_assert(offsetof(EFI_PCD_PROTOCOL, CallbackOnSet) == 0x70, "EFI_PCD_PROTOCOL layout");
static_assert(offsetof(EFI_PCD_PROTOCOL, CancelCallback) == 0x78, "EFI_PCD_PROTOCOL layout");
static_assert(offsetof(EFI_PCD_PROTOCOL, GetNextToken) == 0x80, "EFI_PCD_PROTOCOL layout");
static_assert(offsetof(EFI_PCD_PROTOCOL, GetNextTokenSpace) == 0x88, "EFI_PCD_PROTOCOL layout");
static_assert(sizeof(EFI_PCD_PROTOCOL) == 0x90, "EFI_PCD_PROTOCOL has 18 members");

// The driver's own token space (gIpmiPcdTokenSpaceGuid of its package
// declaration) and its DynamicEx values there, with the numbers the package
// declaration gives them.
constexpr EFI_GUID kIpmiPcdTokenSpaceGuid = {
    0x70C04A79, 0x3BFE, 0x445B, {0x9D, 0x59, 0x20, 0x1D, 0x26, 0xD2, 0x8B, 0xD6}};
// UINT16, read: USB bulk-transfer timeout in milliseconds (0: the driver's
// bounded default).
constexpr UINTN kIpmiPcdUsbBulkTimeoutMs = 0x00000001;
// UINT8, written: the selected InterfaceType.
constexpr UINTN kIpmiPcdInterfaceType = 0x00000002;

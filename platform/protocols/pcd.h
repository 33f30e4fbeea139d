// The token-number PCD protocol, 11B34006-... (EDK2's gPcdProtocolGuid):
// dynamic platform configuration values by token number. It is not the PI
// specification's PCD protocol (13A3F0F6-264A-3EF0-F2E0-DEC512342F34,
// EDK2's gEfiPcdProtocolGuid), which has other members. EDK2's PCD driver
// installs both; the driver's dependency expression waits for this one, so
// a firmware with only the PI protocol never dispatches the driver.
// Only the members up to Set8 and Get16 are called by the driver, but the
// record carries every member in order so that offsets match real firmware.
#pragma once

#include "platform/uefi/efi_base.h"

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

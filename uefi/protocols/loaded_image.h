// SPDX-License-Identifier: BSD-2-Clause-Patent
// The loaded-image protocol: where an image sits in memory. The Shell tool
// uses it to find the driver's image (the one that holds the IpmiTransport
// functions) and read the identity record there.
#pragma once

#include "uefi/efi_base.h"
#include "uefi/efi_tables.h"

constexpr EFI_GUID kLoadedImageProtocolGuid = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_LOADED_IMAGE_PROTOCOL {
  uint32_t Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  void *FilePath;
  void *Reserved;
  uint32_t LoadOptionsSize;
  void *LoadOptions;
  void *ImageBase;
  uint64_t ImageSize;
  uint32_t ImageCodeType;
  uint32_t ImageDataType;
  void *Unload;
};
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 0x40, "loaded image layout");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 0x48, "loaded image layout");
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 0x60, "loaded image layout");

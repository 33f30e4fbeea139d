// SPDX-License-Identifier: BSD-2-Clause-Patent
// The UEFI Block I/O protocol of one block device and the media record it
// points to, written for this driver from the public UEFI standard. The
// driver reads only the media record; the services are declared so that the
// layout matches the firmware's.
#pragma once

#include "uefi/efi_base.h"

inline constexpr EFI_GUID kBlockIoProtocolGuid = {
    0x964E5B21, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// The device-path protocol: the handle's device path (its nodes and end node).
inline constexpr EFI_GUID kDevicePathProtocolGuid = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_BLOCK_IO_MEDIA {
  uint32_t MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  uint32_t BlockSize;
  uint32_t IoAlign;
  uint64_t LastBlock;
  // Revision 2 and later.
  uint64_t LowestAlignedLba;
  uint32_t LogicalBlocksPerPhysicalBlock;
  // Revision 3 and later.
  uint32_t OptimalTransferLengthGranularity;
};
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, RemovableMedia) == 4, "block I/O media layout");
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, ReadOnly) == 7, "block I/O media layout");
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, BlockSize) == 12, "block I/O media layout");
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, IoAlign) == 16, "block I/O media layout");
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, LastBlock) == 24, "block I/O media layout");
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, LowestAlignedLba) == 32, "block I/O media layout");
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, LogicalBlocksPerPhysicalBlock) == 40,
              "block I/O media layout");
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, OptimalTransferLengthGranularity) == 44,
              "block I/O media layout");
static_assert(sizeof(EFI_BLOCK_IO_MEDIA) == 48, "block I/O media layout");

struct EFI_BLOCK_IO_PROTOCOL;
using EFI_BLOCK_RESET = EFI_STATUS(EFIAPI *)(EFI_BLOCK_IO_PROTOCOL *This,
                                             BOOLEAN ExtendedVerification);
using EFI_BLOCK_READ = EFI_STATUS(EFIAPI *)(EFI_BLOCK_IO_PROTOCOL *This, uint32_t MediaId,
                                            uint64_t Lba, UINTN BufferSize, void *Buffer);
using EFI_BLOCK_WRITE = EFI_STATUS(EFIAPI *)(EFI_BLOCK_IO_PROTOCOL *This, uint32_t MediaId,
                                             uint64_t Lba, UINTN BufferSize, void *Buffer);
using EFI_BLOCK_FLUSH = EFI_STATUS(EFIAPI *)(EFI_BLOCK_IO_PROTOCOL *This);

struct EFI_BLOCK_IO_PROTOCOL {
  uint64_t Revision;
  EFI_BLOCK_IO_MEDIA *Media;
  EFI_BLOCK_RESET Reset;
  EFI_BLOCK_READ ReadBlocks;
  EFI_BLOCK_WRITE WriteBlocks;
  EFI_BLOCK_FLUSH FlushBlocks;
};
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, Media) == 8, "block I/O protocol layout");
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, Reset) == 16, "block I/O protocol layout");
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, ReadBlocks) == 24, "block I/O protocol layout");
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, WriteBlocks) == 32, "block I/O protocol layout");
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, FlushBlocks) == 40, "block I/O protocol layout");
static_assert(sizeof(EFI_BLOCK_IO_PROTOCOL) == 48, "block I/O protocol layout");

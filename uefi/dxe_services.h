// SPDX-License-Identifier: BSD-2-Clause-Patent
// The DXE Services Table of the PI architecture: the part the driver uses is
// the global coherency domain (GCD) memory space map, through which a
// driver declares a range of memory-mapped I/O and gives it the runtime
// attribute, so that the range appears in the UEFI memory map and the
// operating system maps it for runtime services. The table is found in the
// system table's configuration table under its GUID.
#pragma once

#include "uefi/efi_tables.h"

inline constexpr EFI_GUID kDxeServicesTableGuid = {
    0x05AD34BA, 0x6F02, 0x4214, {0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9}};

constexpr uint64_t DXE_SERVICES_SIGNATURE = 0x565245535f455844ull;  // "DXE_SERV"

// Memory attributes, also used as GCD capabilities.
constexpr uint64_t EFI_MEMORY_UC = 0x0000000000000001ull;
constexpr uint64_t EFI_MEMORY_WC = 0x0000000000000002ull;
constexpr uint64_t EFI_MEMORY_WT = 0x0000000000000004ull;
constexpr uint64_t EFI_MEMORY_WB = 0x0000000000000008ull;
constexpr uint64_t EFI_MEMORY_UCE = 0x0000000000000010ull;
constexpr uint64_t EFI_MEMORY_WP = 0x0000000000001000ull;
constexpr uint64_t EFI_MEMORY_RP = 0x0000000000002000ull;
constexpr uint64_t EFI_MEMORY_XP = 0x0000000000004000ull;
constexpr uint64_t EFI_MEMORY_RUNTIME = 0x8000000000000000ull;
// The cacheability attributes: exactly one of them applies to a range.
constexpr uint64_t EFI_MEMORY_CACHETYPE_MASK =
    EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB | EFI_MEMORY_UCE;

enum EFI_GCD_MEMORY_TYPE : uint32_t {
  EfiGcdMemoryTypeNonExistent = 0,
  EfiGcdMemoryTypeReserved = 1,
  EfiGcdMemoryTypeSystemMemory = 2,
  EfiGcdMemoryTypeMemoryMappedIo = 3,
  EfiGcdMemoryTypePersistent = 4,
  EfiGcdMemoryTypeMoreReliable = 5,
  EfiGcdMemoryTypeMaximum = 7,
};

enum EFI_GCD_ALLOCATE_TYPE : uint32_t {
  EfiGcdAllocateAnySearchBottomUp = 0,
  EfiGcdAllocateMaxAddressSearchBottomUp = 1,
  EfiGcdAllocateAddress = 2,
  EfiGcdAllocateAnySearchTopDown = 3,
  EfiGcdAllocateMaxAddressSearchTopDown = 4,
  EfiGcdMaxAllocateType = 5,
};

enum EFI_GCD_IO_TYPE : uint32_t {
  EfiGcdIoTypeNonExistent = 0,
  EfiGcdIoTypeReserved = 1,
  EfiGcdIoTypeIo = 2,
  EfiGcdIoTypeMaximum = 3,
};

// One entry of the GCD memory space map: a range of one type with the same
// capabilities, attributes and owner throughout.
struct EFI_GCD_MEMORY_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  uint64_t Length;
  uint64_t Capabilities;
  uint64_t Attributes;
  EFI_GCD_MEMORY_TYPE GcdMemoryType;
  uint32_t Reserved0;  // alignment gap before the handles
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};
static_assert(sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR) == 0x38, "GCD memory descriptor size");
static_assert(offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, Length) == 0x08, "GCD descriptor layout");
static_assert(offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, Capabilities) == 0x10,
              "GCD descriptor layout");
static_assert(offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, Attributes) == 0x18,
              "GCD descriptor layout");
static_assert(offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, GcdMemoryType) == 0x20,
              "GCD descriptor layout");
static_assert(offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, ImageHandle) == 0x28,
              "GCD descriptor layout");
static_assert(offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, DeviceHandle) == 0x30,
              "GCD descriptor layout");

struct EFI_GCD_IO_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  uint64_t Length;
  EFI_GCD_IO_TYPE GcdIoType;
  uint32_t Reserved0;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};
static_assert(sizeof(EFI_GCD_IO_SPACE_DESCRIPTOR) == 0x28, "GCD I/O descriptor size");
static_assert(offsetof(EFI_GCD_IO_SPACE_DESCRIPTOR, GcdIoType) == 0x10, "GCD I/O layout");
static_assert(offsetof(EFI_GCD_IO_SPACE_DESCRIPTOR, ImageHandle) == 0x18, "GCD I/O layout");

// GCD memory space services.
typedef EFI_STATUS(EFIAPI *EFI_ADD_MEMORY_SPACE)(EFI_GCD_MEMORY_TYPE GcdMemoryType,
                                                 EFI_PHYSICAL_ADDRESS BaseAddress, uint64_t Length,
                                                 uint64_t Capabilities);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_MEMORY_SPACE)(EFI_GCD_ALLOCATE_TYPE GcdAllocateType,
                                                      EFI_GCD_MEMORY_TYPE GcdMemoryType,
                                                      UINTN Alignment, uint64_t Length,
                                                      EFI_PHYSICAL_ADDRESS *BaseAddress,
                                                      EFI_HANDLE ImageHandle,
                                                      EFI_HANDLE DeviceHandle);
typedef EFI_STATUS(EFIAPI *EFI_FREE_MEMORY_SPACE)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                  uint64_t Length);
typedef EFI_STATUS(EFIAPI *EFI_REMOVE_MEMORY_SPACE)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                    uint64_t Length);
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_SPACE_DESCRIPTOR)(
    EFI_PHYSICAL_ADDRESS BaseAddress, EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor);
typedef EFI_STATUS(EFIAPI *EFI_SET_MEMORY_SPACE_ATTRIBUTES)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                            uint64_t Length, uint64_t Attributes);
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_SPACE_MAP)(
    UINTN *NumberOfDescriptors, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap);
typedef EFI_STATUS(EFIAPI *EFI_SET_MEMORY_SPACE_CAPABILITIES)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                              uint64_t Length,
                                                              uint64_t Capabilities);

// GCD I/O space services.
typedef EFI_STATUS(EFIAPI *EFI_ADD_IO_SPACE)(EFI_GCD_IO_TYPE GcdIoType,
                                             EFI_PHYSICAL_ADDRESS BaseAddress, uint64_t Length);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_IO_SPACE)(EFI_GCD_ALLOCATE_TYPE GcdAllocateType,
                                                  EFI_GCD_IO_TYPE GcdIoType, UINTN Alignment,
                                                  uint64_t Length,
                                                  EFI_PHYSICAL_ADDRESS *BaseAddress,
                                                  EFI_HANDLE ImageHandle, EFI_HANDLE DeviceHandle);
typedef EFI_STATUS(EFIAPI *EFI_FREE_IO_SPACE)(EFI_PHYSICAL_ADDRESS BaseAddress, uint64_t Length);
typedef EFI_STATUS(EFIAPI *EFI_REMOVE_IO_SPACE)(EFI_PHYSICAL_ADDRESS BaseAddress, uint64_t Length);
typedef EFI_STATUS(EFIAPI *EFI_GET_IO_SPACE_DESCRIPTOR)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                        EFI_GCD_IO_SPACE_DESCRIPTOR *Descriptor);
typedef EFI_STATUS(EFIAPI *EFI_GET_IO_SPACE_MAP)(UINTN *NumberOfDescriptors,
                                                 EFI_GCD_IO_SPACE_DESCRIPTOR **IoSpaceMap);

// Dispatcher services.
typedef EFI_STATUS(EFIAPI *EFI_DISPATCH)(void);
typedef EFI_STATUS(EFIAPI *EFI_SCHEDULE)(EFI_HANDLE FirmwareVolumeHandle, const EFI_GUID *FileName);
typedef EFI_STATUS(EFIAPI *EFI_TRUST)(EFI_HANDLE FirmwareVolumeHandle, const EFI_GUID *FileName);
typedef EFI_STATUS(EFIAPI *EFI_PROCESS_FIRMWARE_VOLUME)(const void *FirmwareVolumeHeader,
                                                        UINTN Size,
                                                        EFI_HANDLE *FirmwareVolumeHandle);

struct EFI_DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_ADD_MEMORY_SPACE AddMemorySpace;
  EFI_ALLOCATE_MEMORY_SPACE AllocateMemorySpace;
  EFI_FREE_MEMORY_SPACE FreeMemorySpace;
  EFI_REMOVE_MEMORY_SPACE RemoveMemorySpace;
  EFI_GET_MEMORY_SPACE_DESCRIPTOR GetMemorySpaceDescriptor;
  EFI_SET_MEMORY_SPACE_ATTRIBUTES SetMemorySpaceAttributes;
  EFI_GET_MEMORY_SPACE_MAP GetMemorySpaceMap;
  EFI_ADD_IO_SPACE AddIoSpace;
  EFI_ALLOCATE_IO_SPACE AllocateIoSpace;
  EFI_FREE_IO_SPACE FreeIoSpace;
  EFI_REMOVE_IO_SPACE RemoveIoSpace;
  EFI_GET_IO_SPACE_DESCRIPTOR GetIoSpaceDescriptor;
  EFI_GET_IO_SPACE_MAP GetIoSpaceMap;
  EFI_DISPATCH Dispatch;
  EFI_SCHEDULE Schedule;
  EFI_TRUST Trust;
  EFI_PROCESS_FIRMWARE_VOLUME ProcessFirmwareVolume;
  // A later addition: present only when Hdr.HeaderSize covers it.
  EFI_SET_MEMORY_SPACE_CAPABILITIES SetMemorySpaceCapabilities;
};
static_assert(sizeof(EFI_DXE_SERVICES) == 0xA8, "DXE services table size");
static_assert(offsetof(EFI_DXE_SERVICES, AddMemorySpace) == 0x18, "DXE services layout");
static_assert(offsetof(EFI_DXE_SERVICES, AllocateMemorySpace) == 0x20, "DXE services layout");
static_assert(offsetof(EFI_DXE_SERVICES, FreeMemorySpace) == 0x28, "DXE services layout");
static_assert(offsetof(EFI_DXE_SERVICES, RemoveMemorySpace) == 0x30, "DXE services layout");
static_assert(offsetof(EFI_DXE_SERVICES, GetMemorySpaceDescriptor) == 0x38, "DXE services layout");
static_assert(offsetof(EFI_DXE_SERVICES, SetMemorySpaceAttributes) == 0x40, "DXE services layout");
static_assert(offsetof(EFI_DXE_SERVICES, GetMemorySpaceMap) == 0x48, "DXE services layout");
static_assert(offsetof(EFI_DXE_SERVICES, AddIoSpace) == 0x50, "DXE services layout");
static_assert(offsetof(EFI_DXE_SERVICES, AllocateIoSpace) == 0x58, "DXE services layout");
static_assert(offsetof(EFI_DXE_SERVICES, FreeIoSpace) == 0x60, "DXE services layout");
static_assert(offsetof(EFI_DXE_SERVICES, RemoveIoSpace) == 0x68, "DXE services layout");
static_assert(offsetof(EFI_DXE_SERVICES, GetIoSpaceDescriptor) == 0x70, "DXE services layout");
static_assert(offsetof(EFI_DXE_SERVICES, GetIoSpaceMap) == 0x78, "DXE services layout");
static_assert(offsetof(EFI_DXE_SERVICES, Dispatch) == 0x80, "DXE services layout");
static_assert(offsetof(EFI_DXE_SERVICES, Schedule) == 0x88, "DXE services layout");
static_assert(offsetof(EFI_DXE_SERVICES, Trust) == 0x90, "DXE services layout");
static_assert(offsetof(EFI_DXE_SERVICES, ProcessFirmwareVolume) == 0x98, "DXE services layout");
static_assert(offsetof(EFI_DXE_SERVICES, SetMemorySpaceCapabilities) == 0xA0,
              "DXE services layout");

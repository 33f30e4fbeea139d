// SPDX-License-Identifier: BSD-2-Clause-Patent
// Base types of the UEFI and PI specifications, written from the public
// specifications for this driver. Only compiler-provided headers are used:
// this file is part of the freestanding firmware build.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Every function pointer reached through a UEFI table uses the firmware
// calling convention, in the firmware image and in the host build alike.
#define EFIAPI __attribute__((ms_abi))

// The image entry point is the one symbol the host build exports from the
// driver module; the PE image names it with /entry instead.
#if defined(_WIN32)
#define EFI_IMAGE_EXPORT
#else
#define EFI_IMAGE_EXPORT __attribute__((visibility("default")))
#endif

using UINTN = uint64_t;
using INTN = int64_t;
using BOOLEAN = uint8_t;
using CHAR8 = char;
using CHAR16 = char16_t;

using EFI_STATUS = UINTN;
using EFI_HANDLE = void *;
using EFI_EVENT = void *;
using EFI_TPL = UINTN;
using EFI_PHYSICAL_ADDRESS = uint64_t;
using EFI_VIRTUAL_ADDRESS = uint64_t;

static_assert(sizeof(UINTN) == 8, "x86-64 only");
static_assert(sizeof(CHAR16) == 2, "UCS-2 code units");
static_assert(sizeof(void *) == 8, "x86-64 only");

constexpr EFI_STATUS kEfiErrorBit = 0x8000000000000000ull;

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = kEfiErrorBit | 1;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = kEfiErrorBit | 2;
constexpr EFI_STATUS EFI_UNSUPPORTED = kEfiErrorBit | 3;
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = kEfiErrorBit | 4;
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = kEfiErrorBit | 5;
constexpr EFI_STATUS EFI_NOT_READY = kEfiErrorBit | 6;
constexpr EFI_STATUS EFI_DEVICE_ERROR = kEfiErrorBit | 7;
constexpr EFI_STATUS EFI_WRITE_PROTECTED = kEfiErrorBit | 8;
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = kEfiErrorBit | 9;
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = kEfiErrorBit | 10;
constexpr EFI_STATUS EFI_VOLUME_FULL = kEfiErrorBit | 11;
constexpr EFI_STATUS EFI_NO_MEDIA = kEfiErrorBit | 12;
constexpr EFI_STATUS EFI_MEDIA_CHANGED = kEfiErrorBit | 13;
constexpr EFI_STATUS EFI_NOT_FOUND = kEfiErrorBit | 14;
constexpr EFI_STATUS EFI_ACCESS_DENIED = kEfiErrorBit | 15;
constexpr EFI_STATUS EFI_NO_RESPONSE = kEfiErrorBit | 16;
constexpr EFI_STATUS EFI_NO_MAPPING = kEfiErrorBit | 17;
constexpr EFI_STATUS EFI_TIMEOUT = kEfiErrorBit | 18;
constexpr EFI_STATUS EFI_NOT_STARTED = kEfiErrorBit | 19;
constexpr EFI_STATUS EFI_ALREADY_STARTED = kEfiErrorBit | 20;
constexpr EFI_STATUS EFI_ABORTED = kEfiErrorBit | 21;
constexpr EFI_STATUS EFI_PROTOCOL_ERROR = kEfiErrorBit | 24;
constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = kEfiErrorBit | 25;
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = kEfiErrorBit | 26;
constexpr EFI_STATUS EFI_CRC_ERROR = kEfiErrorBit | 27;

constexpr bool EfiError(EFI_STATUS status) { return (status & kEfiErrorBit) != 0; }

struct EFI_GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");
static_assert(offsetof(EFI_GUID, Data2) == 4, "EFI_GUID layout");
static_assert(offsetof(EFI_GUID, Data3) == 6, "EFI_GUID layout");
static_assert(offsetof(EFI_GUID, Data4) == 8, "EFI_GUID layout");

inline bool GuidEqual(const EFI_GUID &a, const EFI_GUID &b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

struct EFI_TABLE_HEADER {
  uint64_t Signature;
  uint32_t Revision;
  uint32_t HeaderSize;
  uint32_t CRC32;
  uint32_t Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER is 24 bytes");
static_assert(offsetof(EFI_TABLE_HEADER, Revision) == 8, "EFI_TABLE_HEADER layout");
static_assert(offsetof(EFI_TABLE_HEADER, HeaderSize) == 12, "EFI_TABLE_HEADER layout");
static_assert(offsetof(EFI_TABLE_HEADER, CRC32) == 16, "EFI_TABLE_HEADER layout");
static_assert(offsetof(EFI_TABLE_HEADER, Reserved) == 20, "EFI_TABLE_HEADER layout");

// Task priority levels.
constexpr EFI_TPL TPL_APPLICATION = 4;
constexpr EFI_TPL TPL_CALLBACK = 8;
constexpr EFI_TPL TPL_NOTIFY = 16;
constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

// Event types.
constexpr uint32_t EVT_TIMER = 0x80000000u;
constexpr uint32_t EVT_RUNTIME = 0x40000000u;
constexpr uint32_t EVT_NOTIFY_WAIT = 0x00000100u;
constexpr uint32_t EVT_NOTIFY_SIGNAL = 0x00000200u;
constexpr uint32_t EVT_SIGNAL_EXIT_BOOT_SERVICES = 0x00000201u;
constexpr uint32_t EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE = 0x60000202u;

typedef void(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, void *Context);

enum EFI_MEMORY_TYPE : uint32_t {
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  EfiLoaderData = 2,
  EfiBootServicesCode = 3,
  EfiBootServicesData = 4,
  EfiRuntimeServicesCode = 5,
  EfiRuntimeServicesData = 6,
  EfiConventionalMemory = 7,
  EfiUnusableMemory = 8,
  EfiACPIReclaimMemory = 9,
  EfiACPIMemoryNVS = 10,
  EfiMemoryMappedIO = 11,
  EfiMemoryMappedIOPortSpace = 12,
  EfiPalCode = 13,
  EfiPersistentMemory = 14,
  EfiMaxMemoryType = 15,
};

enum EFI_ALLOCATE_TYPE : uint32_t {
  AllocateAnyPages = 0,
  AllocateMaxAddress = 1,
  AllocateAddress = 2,
};

enum EFI_TIMER_DELAY : uint32_t {
  TimerCancel = 0,
  TimerPeriodic = 1,
  TimerRelative = 2,
};

enum EFI_INTERFACE_TYPE : uint32_t {
  EFI_NATIVE_INTERFACE = 0,
};

enum EFI_LOCATE_SEARCH_TYPE : uint32_t {
  AllHandles = 0,
  ByRegisterNotify = 1,
  ByProtocol = 2,
};

enum EFI_RESET_TYPE : uint32_t {
  EfiResetCold = 0,
  EfiResetWarm = 1,
  EfiResetShutdown = 2,
  EfiResetPlatformSpecific = 3,
};

// Variable attributes.
constexpr uint32_t EFI_VARIABLE_NON_VOLATILE = 0x00000001u;
constexpr uint32_t EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x00000002u;
constexpr uint32_t EFI_VARIABLE_RUNTIME_ACCESS = 0x00000004u;

// ConvertPointer flag.
constexpr UINTN EFI_OPTIONAL_PTR = 0x00000001;

struct EFI_MEMORY_DESCRIPTOR {
  uint32_t Type;
  uint32_t Pad;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  uint64_t NumberOfPages;
  uint64_t Attribute;
};
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40, "EFI_MEMORY_DESCRIPTOR is 40 bytes");
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8, "descriptor layout");
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart) == 16, "descriptor layout");
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24, "descriptor layout");
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32, "descriptor layout");

struct EFI_TIME {
  uint16_t Year;
  uint8_t Month;
  uint8_t Day;
  uint8_t Hour;
  uint8_t Minute;
  uint8_t Second;
  uint8_t Pad1;
  uint32_t Nanosecond;
  int16_t TimeZone;
  uint8_t Daylight;
  uint8_t Pad2;
};
static_assert(sizeof(EFI_TIME) == 16, "EFI_TIME is 16 bytes");
static_assert(offsetof(EFI_TIME, Second) == 6, "EFI_TIME layout");
static_assert(offsetof(EFI_TIME, Nanosecond) == 8, "EFI_TIME layout");
static_assert(offsetof(EFI_TIME, TimeZone) == 12, "EFI_TIME layout");
static_assert(offsetof(EFI_TIME, Daylight) == 14, "EFI_TIME layout");

struct EFI_TIME_CAPABILITIES {
  uint32_t Resolution;
  uint32_t Accuracy;
  BOOLEAN SetsToZero;
};
static_assert(sizeof(EFI_TIME_CAPABILITIES) == 12, "EFI_TIME_CAPABILITIES is 12 bytes");

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  void *VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24, "EFI_CONFIGURATION_TABLE is 24 bytes");

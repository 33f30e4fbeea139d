// SPDX-License-Identifier: BSD-2-Clause-Patent
// EFI_SYSTEM_TABLE, EFI_BOOT_SERVICES and EFI_RUNTIME_SERVICES with every
// member in the order the UEFI specification gives. Real firmware calls
// through these offsets, so each one is checked below.
#pragma once

#include "uefi/efi_base.h"

struct EFI_DEVICE_PATH_PROTOCOL;
struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY;
struct EFI_CAPSULE_HEADER;
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

// Boot services.
typedef EFI_TPL(EFIAPI *EFI_RAISE_TPL)(EFI_TPL NewTpl);
typedef void(EFIAPI *EFI_RESTORE_TPL)(EFI_TPL OldTpl);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_PAGES)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                               UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
typedef EFI_STATUS(EFIAPI *EFI_FREE_PAGES)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_MAP)(UINTN *MemoryMapSize,
                                               EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                               UINTN *DescriptorSize, uint32_t *DescriptorVersion);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, void **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(void *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT)(uint32_t Type, EFI_TPL NotifyTpl,
                                             EFI_EVENT_NOTIFY NotifyFunction, void *NotifyContext,
                                             EFI_EVENT *Event);
typedef EFI_STATUS(EFIAPI *EFI_SET_TIMER)(EFI_EVENT Event, EFI_TIMER_DELAY Type,
                                          uint64_t TriggerTime);
typedef EFI_STATUS(EFIAPI *EFI_WAIT_FOR_EVENT)(UINTN NumberOfEvents, EFI_EVENT *Event,
                                               UINTN *Index);
typedef EFI_STATUS(EFIAPI *EFI_SIGNAL_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_CHECK_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE *Handle,
                                                           const EFI_GUID *Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType,
                                                           void *Interface);
typedef EFI_STATUS(EFIAPI *EFI_REINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle,
                                                             const EFI_GUID *Protocol,
                                                             void *OldInterface,
                                                             void *NewInterface);
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle,
                                                             const EFI_GUID *Protocol,
                                                             void *Interface);
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                void **Interface);
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_PROTOCOL_NOTIFY)(const EFI_GUID *Protocol, EFI_EVENT Event,
                                                         void **Registration);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE)(EFI_LOCATE_SEARCH_TYPE SearchType,
                                              const EFI_GUID *Protocol, void *SearchKey,
                                              UINTN *BufferSize, EFI_HANDLE *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_DEVICE_PATH)(const EFI_GUID *Protocol,
                                                   EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                                   EFI_HANDLE *Device);
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_CONFIGURATION_TABLE)(const EFI_GUID *Guid, void *Table);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_LOAD)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                           EFI_DEVICE_PATH_PROTOCOL *DevicePath, void *SourceBuffer,
                                           UINTN SourceSize, EFI_HANDLE *ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_START)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize,
                                            CHAR16 **ExitData);
typedef EFI_STATUS(EFIAPI *EFI_EXIT)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus,
                                     UINTN ExitDataSize, CHAR16 *ExitData);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_UNLOAD)(EFI_HANDLE ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_EXIT_BOOT_SERVICES)(EFI_HANDLE ImageHandle, UINTN MapKey);
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_MONOTONIC_COUNT)(uint64_t *Count);
typedef EFI_STATUS(EFIAPI *EFI_STALL)(UINTN Microseconds);
typedef EFI_STATUS(EFIAPI *EFI_SET_WATCHDOG_TIMER)(UINTN Timeout, uint64_t WatchdogCode,
                                                   UINTN DataSize, CHAR16 *WatchdogData);
typedef EFI_STATUS(EFIAPI *EFI_CONNECT_CONTROLLER)(EFI_HANDLE ControllerHandle,
                                                   EFI_HANDLE *DriverImageHandle,
                                                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                                   BOOLEAN Recursive);
typedef EFI_STATUS(EFIAPI *EFI_DISCONNECT_CONTROLLER)(EFI_HANDLE ControllerHandle,
                                                      EFI_HANDLE DriverImageHandle,
                                                      EFI_HANDLE ChildHandle);
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                              void **Interface, EFI_HANDLE AgentHandle,
                                              EFI_HANDLE ControllerHandle, uint32_t Attributes);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                               EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle);
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL_INFORMATION)(
    EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
    UINTN *EntryCount);
typedef EFI_STATUS(EFIAPI *EFI_PROTOCOLS_PER_HANDLE)(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                                     UINTN *ProtocolBufferCount);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE_BUFFER)(EFI_LOCATE_SEARCH_TYPE SearchType,
                                                     const EFI_GUID *Protocol, void *SearchKey,
                                                     UINTN *NoHandles, EFI_HANDLE **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(const EFI_GUID *Protocol, void *Registration,
                                                void **Interface);
// The two multiple-interface services are variadic in the UEFI specification; the
// driver never calls them, so the slots are typed only as opaque pointers.
typedef void *EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES;
typedef void *EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES;
typedef EFI_STATUS(EFIAPI *EFI_CALCULATE_CRC32)(const void *Data, UINTN DataSize, uint32_t *Crc32);
typedef void(EFIAPI *EFI_COPY_MEM)(void *Destination, const void *Source, UINTN Length);
typedef void(EFIAPI *EFI_SET_MEM)(void *Buffer, UINTN Size, uint8_t Value);
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT_EX)(uint32_t Type, EFI_TPL NotifyTpl,
                                                EFI_EVENT_NOTIFY NotifyFunction,
                                                const void *NotifyContext,
                                                const EFI_GUID *EventGroup, EFI_EVENT *Event);

struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;
  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES FreePages;
  EFI_GET_MEMORY_MAP GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  EFI_CREATE_EVENT CreateEvent;
  EFI_SET_TIMER SetTimer;
  EFI_WAIT_FOR_EVENT WaitForEvent;
  EFI_SIGNAL_EVENT SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  EFI_CHECK_EVENT CheckEvent;
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  EFI_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  void *Reserved;
  EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;
  EFI_LOCATE_HANDLE LocateHandle;
  EFI_LOCATE_DEVICE_PATH LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;
  EFI_IMAGE_LOAD LoadImage;
  EFI_IMAGE_START StartImage;
  EFI_EXIT Exit;
  EFI_IMAGE_UNLOAD UnloadImage;
  EFI_EXIT_BOOT_SERVICES ExitBootServices;
  EFI_GET_NEXT_MONOTONIC_COUNT GetNextMonotonicCount;
  EFI_STALL Stall;
  EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;
  EFI_CONNECT_CONTROLLER ConnectController;
  EFI_DISCONNECT_CONTROLLER DisconnectController;
  EFI_OPEN_PROTOCOL OpenProtocol;
  EFI_CLOSE_PROTOCOL CloseProtocol;
  EFI_OPEN_PROTOCOL_INFORMATION OpenProtocolInformation;
  EFI_PROTOCOLS_PER_HANDLE ProtocolsPerHandle;
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES InstallMultipleProtocolInterfaces;
  EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES UninstallMultipleProtocolInterfaces;
  EFI_CALCULATE_CRC32 CalculateCrc32;
  EFI_COPY_MEM CopyMem;
  EFI_SET_MEM SetMem;
  EFI_CREATE_EVENT_EX CreateEventEx;
};
static_assert(sizeof(EFI_BOOT_SERVICES) == 376, "EFI_BOOT_SERVICES is 376 bytes");
static_assert(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 0x18, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, RestoreTPL) == 0x20, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePages) == 0x28, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, FreePages) == 0x30, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, GetMemoryMap) == 0x38, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 0x40, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 0x48, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 0x50, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, SetTimer) == 0x58, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, WaitForEvent) == 0x60, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, SignalEvent) == 0x68, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, CloseEvent) == 0x70, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, CheckEvent) == 0x78, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == 0x80,
              "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, ReinstallProtocolInterface) == 0x88,
              "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, UninstallProtocolInterface) == 0x90,
              "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 0x98, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, Reserved) == 0xA0, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify) == 0xA8, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandle) == 0xB0, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, LocateDevicePath) == 0xB8, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 0xC0,
              "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, LoadImage) == 0xC8, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, StartImage) == 0xD0, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, Exit) == 0xD8, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, UnloadImage) == 0xE0, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, ExitBootServices) == 0xE8, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, GetNextMonotonicCount) == 0xF0, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, Stall) == 0xF8, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, SetWatchdogTimer) == 0x100, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, ConnectController) == 0x108, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, DisconnectController) == 0x110, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, OpenProtocol) == 0x118, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, CloseProtocol) == 0x120, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, OpenProtocolInformation) == 0x128,
              "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, ProtocolsPerHandle) == 0x130, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == 0x138, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 0x140, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces) == 0x148,
              "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, UninstallMultipleProtocolInterfaces) == 0x150,
              "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, CalculateCrc32) == 0x158, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, CopyMem) == 0x160, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, SetMem) == 0x168, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 0x170, "boot services layout");

// Runtime services.
typedef EFI_STATUS(EFIAPI *EFI_GET_TIME)(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
typedef EFI_STATUS(EFIAPI *EFI_SET_TIME)(EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_GET_WAKEUP_TIME)(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_SET_WAKEUP_TIME)(BOOLEAN Enable, EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_SET_VIRTUAL_ADDRESS_MAP)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                                        uint32_t DescriptorVersion,
                                                        EFI_MEMORY_DESCRIPTOR *VirtualMap);
typedef EFI_STATUS(EFIAPI *EFI_CONVERT_POINTER)(UINTN DebugDisposition, void **Address);
typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                             uint32_t *Attributes, UINTN *DataSize, void *Data);
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_VARIABLE_NAME)(UINTN *VariableNameSize,
                                                       CHAR16 *VariableName, EFI_GUID *VendorGuid);
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                             uint32_t Attributes, UINTN DataSize, const void *Data);
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_HIGH_MONO_COUNT)(uint32_t *HighCount);
typedef void(EFIAPI *EFI_RESET_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus,
                                       UINTN DataSize, const void *ResetData);
typedef EFI_STATUS(EFIAPI *EFI_UPDATE_CAPSULE)(EFI_CAPSULE_HEADER **CapsuleHeaderArray,
                                               UINTN CapsuleCount,
                                               EFI_PHYSICAL_ADDRESS ScatterGatherList);
typedef EFI_STATUS(EFIAPI *EFI_QUERY_CAPSULE_CAPABILITIES)(EFI_CAPSULE_HEADER **CapsuleHeaderArray,
                                                           UINTN CapsuleCount,
                                                           uint64_t *MaximumCapsuleSize,
                                                           EFI_RESET_TYPE *ResetType);
typedef EFI_STATUS(EFIAPI *EFI_QUERY_VARIABLE_INFO)(uint32_t Attributes,
                                                    uint64_t *MaximumVariableStorageSize,
                                                    uint64_t *RemainingVariableStorageSize,
                                                    uint64_t *MaximumVariableSize);

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_GET_TIME GetTime;
  EFI_SET_TIME SetTime;
  EFI_GET_WAKEUP_TIME GetWakeupTime;
  EFI_SET_WAKEUP_TIME SetWakeupTime;
  EFI_SET_VIRTUAL_ADDRESS_MAP SetVirtualAddressMap;
  EFI_CONVERT_POINTER ConvertPointer;
  EFI_GET_VARIABLE GetVariable;
  EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;
  EFI_GET_NEXT_HIGH_MONO_COUNT GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;
  EFI_UPDATE_CAPSULE UpdateCapsule;
  EFI_QUERY_CAPSULE_CAPABILITIES QueryCapsuleCapabilities;
  EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
};
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 136, "EFI_RUNTIME_SERVICES is 136 bytes");
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetTime) == 0x18, "runtime services layout");
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetTime) == 0x20, "runtime services layout");
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetWakeupTime) == 0x28, "runtime services layout");
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetWakeupTime) == 0x30, "runtime services layout");
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap) == 0x38,
              "runtime services layout");
static_assert(offsetof(EFI_RUNTIME_SERVICES, ConvertPointer) == 0x40, "runtime services layout");
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 0x48, "runtime services layout");
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetNextVariableName) == 0x50,
              "runtime services layout");
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 0x58, "runtime services layout");
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetNextHighMonotonicCount) == 0x60,
              "runtime services layout");
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 0x68, "runtime services layout");
static_assert(offsetof(EFI_RUNTIME_SERVICES, UpdateCapsule) == 0x70, "runtime services layout");
static_assert(offsetof(EFI_RUNTIME_SERVICES, QueryCapsuleCapabilities) == 0x78,
              "runtime services layout");
static_assert(offsetof(EFI_RUNTIME_SERVICES, QueryVariableInfo) == 0x80, "runtime services layout");

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  uint32_t FirmwareRevision;
  uint32_t Reserved0;  // alignment gap before the next pointer
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
};
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120, "EFI_SYSTEM_TABLE is 120 bytes");
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareVendor) == 0x18, "system table layout");
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) == 0x20, "system table layout");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConsoleInHandle) == 0x28, "system table layout");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConIn) == 0x30, "system table layout");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConsoleOutHandle) == 0x38, "system table layout");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 0x40, "system table layout");
static_assert(offsetof(EFI_SYSTEM_TABLE, StandardErrorHandle) == 0x48, "system table layout");
static_assert(offsetof(EFI_SYSTEM_TABLE, StdErr) == 0x50, "system table layout");
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 0x58, "system table layout");
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 0x60, "system table layout");
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 0x68, "system table layout");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 0x70, "system table layout");

constexpr uint64_t EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;      // "IBI SYST"
constexpr uint64_t EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ull;     // "BOOTSERV"
constexpr uint64_t EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ull;  // "RUNTSERV"

typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE *SystemTable);

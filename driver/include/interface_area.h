// SPDX-License-Identifier: BSD-2-Clause-Patent
// The per-interface state area of the IpmiInstance and the back-end contexts
// it holds or points to. The back-ends own their members; the core and the
// table publishers (SPMI, the DSDT values) only read the State bytes, GUIDs and
// failure counts.
#pragma once

#include "uefi/efi_base.h"

struct EFI_I2C_MASTER_PROTOCOL;
struct EFI_USB_IO_PROTOCOL;

struct KcsContext {
  uint8_t State;  // 0 not initialised, 1 ready
  uint16_t DataPort;
  uint16_t StatusCommandPort;
  uint64_t MmioBase;
  uint64_t MmioStatusOffset;
  uint8_t AccessMode;  // 1 port I/O, anything else memory-mapped
  uint16_t WaitCount;
  uint8_t FailureCount;
  uint8_t Busy;
  uint32_t BufferSize;
  uint8_t *Buffer;
  uint16_t PollDelay;  // microseconds between two status polls
  // Whether a KCS device has shown itself on a board whose selected carrier
  // is another one (kKcsPresence* in interfaces/kcs.h); kept by KcsShownPresent.
  uint8_t Presence;
  // Kept only where the board profile takes a floating bus (0xFF) for an
  // absent interface: whether a request has been answered here, whether
  // the interface has read 0xFF since (a BMC gone away, perhaps resetting),
  // and the time of the last look at it then: the delays counted by then
  // and the PM timer's reading, with the ticks seen since.
  uint8_t Answered;
  uint8_t Vanished;
  uint32_t VanishedPmTicks;
  uint32_t VanishedTicksSeen;
  uint64_t VanishedDelayedUs;
};
static_assert(offsetof(KcsContext, State) == 0, "State leads every context");

// State of an interface that has no back-end here (SSIF, types 7 and 8).
struct InterfaceStateRecord {
  uint8_t State;
  EFI_GUID ProtocolGuid;
  uint8_t FailureCount;
};
static_assert(sizeof(InterfaceStateRecord) == 24, "InterfaceStateRecord layout");
static_assert(offsetof(InterfaceStateRecord, ProtocolGuid) == 4, "InterfaceStateRecord layout");
static_assert(offsetof(InterfaceStateRecord, FailureCount) == 20, "InterfaceStateRecord layout");

struct BtInterfaceState {
  uint8_t State;
  uint8_t Reserved0[3];
  uint8_t FailureCount;
  uint8_t Reserved1[3];
};
static_assert(sizeof(BtInterfaceState) == 8, "BtInterfaceState layout");

struct IpmbContext {
  uint8_t State;  // 0 not initialised, 1 ready, 2 initialisation failed
  EFI_GUID ProtocolGuid;
  EFI_I2C_MASTER_PROTOCOL *I2cMaster;
  uint8_t FailureCount;
  uint8_t Busy;
  // Kept only where the board profile takes a NACKed address for an absent
  // BMC: whether the BMC's address has been acknowledged in this boot, and
  // whether it never was and the interface was given up for that.
  uint8_t AddressAcknowledged;
  uint8_t Absent;
};
static_assert(offsetof(IpmbContext, ProtocolGuid) == 4, "IpmbContext layout");
static_assert(sizeof(IpmbContext) == 40, "IpmbContext: the area's USB pointer follows at byte 80");

struct UsbContext {
  uint8_t State;  // 0 not initialised, 1 ready, 2 initialisation failed
  EFI_GUID ProtocolGuid;
  EFI_USB_IO_PROTOCOL *UsbIo;
  uint8_t BulkInEndpoint;
  uint8_t BulkOutEndpoint;
  uint32_t Tag;
  uint16_t Timeout;  // milliseconds, every bulk transfer
  uint8_t *TransferBuffer;
  uint8_t Busy;
  EFI_HANDLE DeviceHandle;
  // Nonzero while a reset recovery the device needs has not succeeded: the
  // device may still be inside an old transaction, so no command wrapper
  // goes out until a recovery does.
  uint8_t RecoveryPending;
};
static_assert(offsetof(UsbContext, ProtocolGuid) == 4, "UsbContext: the GUID begins at byte 4");

struct InterfaceArea {
  KcsContext *Kcs;  // null until KcsInitialize allocates it
  BtInterfaceState Bt;
  InterfaceStateRecord Ssif;
  IpmbContext Ipmb;  // held in place
  UsbContext *Usb;   // null until UsbInitialize allocates it
  InterfaceStateRecord Type7;
  InterfaceStateRecord Type8;
};
static_assert(offsetof(InterfaceArea, Kcs) == 0, "InterfaceArea layout");
static_assert(offsetof(InterfaceArea, Bt) == 8, "InterfaceArea layout");
static_assert(offsetof(InterfaceArea, Ssif) == 16, "InterfaceArea layout");
static_assert(offsetof(InterfaceArea, Ipmb) == 40, "InterfaceArea layout");
static_assert(offsetof(InterfaceArea, Usb) == 80, "InterfaceArea layout");
static_assert(offsetof(InterfaceArea, Type7) == 88, "InterfaceArea layout");
static_assert(offsetof(InterfaceArea, Type8) == 112, "InterfaceArea layout");
static_assert(sizeof(InterfaceArea) == 136, "InterfaceArea layout");

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The PI I2C master protocol: one I2C bus controller, driven by request
// packets of read and write operations. Written for this driver from the
// public PI specification; every member is present in order.
#pragma once

#include "uefi/efi_base.h"

inline constexpr EFI_GUID kI2cMasterProtocolGuid = {
    0xCD72881F, 0x45B5, 0x4FEB, {0x98, 0xC8, 0x31, 0x3D, 0xA8, 0x11, 0x74, 0x62}};

// Flags of one I2C operation.
constexpr uint32_t I2C_FLAG_READ = 0x00000001u;
constexpr uint32_t I2C_FLAG_SMBUS_OPERATION = 0x00010000u;
constexpr uint32_t I2C_FLAG_SMBUS_BLOCK = 0x00020000u;
constexpr uint32_t I2C_FLAG_SMBUS_PEC = 0x00080000u;
constexpr uint32_t I2C_FLAG_SMBUS_PROCESS_CALL = 0x00100000u;
// Bit of the slave address that selects 10-bit addressing.
constexpr UINTN I2C_ADDRESSING_10_BIT = 0x80000000u;

struct EFI_I2C_OPERATION {
  uint32_t Flags;
  uint32_t LengthInBytes;  // in: bytes to move; a master may report fewer on return
  uint8_t *Buffer;
};
static_assert(sizeof(EFI_I2C_OPERATION) == 16, "EFI_I2C_OPERATION layout");
static_assert(offsetof(EFI_I2C_OPERATION, Flags) == 0, "EFI_I2C_OPERATION layout");
static_assert(offsetof(EFI_I2C_OPERATION, LengthInBytes) == 4, "EFI_I2C_OPERATION layout");
static_assert(offsetof(EFI_I2C_OPERATION, Buffer) == 8, "EFI_I2C_OPERATION layout");

// The packet is variable-length: OperationCount operations follow the count.
// This driver only ever sends packets of one operation.
struct EFI_I2C_REQUEST_PACKET {
  UINTN OperationCount;
  EFI_I2C_OPERATION Operation[1];
};
static_assert(sizeof(EFI_I2C_REQUEST_PACKET) == 24, "EFI_I2C_REQUEST_PACKET layout");
static_assert(offsetof(EFI_I2C_REQUEST_PACKET, OperationCount) == 0,
              "EFI_I2C_REQUEST_PACKET layout");
static_assert(offsetof(EFI_I2C_REQUEST_PACKET, Operation) == 8, "EFI_I2C_REQUEST_PACKET layout");

struct EFI_I2C_CONTROLLER_CAPABILITIES {
  uint32_t StructureSizeInBytes;
  uint32_t MaximumReceiveBytes;
  uint32_t MaximumTransmitBytes;
  uint32_t MaximumTotalBytes;
};
static_assert(sizeof(EFI_I2C_CONTROLLER_CAPABILITIES) == 16, "capabilities layout");
static_assert(offsetof(EFI_I2C_CONTROLLER_CAPABILITIES, StructureSizeInBytes) == 0,
              "capabilities layout");
static_assert(offsetof(EFI_I2C_CONTROLLER_CAPABILITIES, MaximumReceiveBytes) == 4,
              "capabilities layout");
static_assert(offsetof(EFI_I2C_CONTROLLER_CAPABILITIES, MaximumTransmitBytes) == 8,
              "capabilities layout");
static_assert(offsetof(EFI_I2C_CONTROLLER_CAPABILITIES, MaximumTotalBytes) == 12,
              "capabilities layout");

struct EFI_I2C_MASTER_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_I2C_MASTER_PROTOCOL_SET_BUS_FREQUENCY)(
    const EFI_I2C_MASTER_PROTOCOL *This, UINTN *BusClockHertz);
typedef EFI_STATUS(EFIAPI *EFI_I2C_MASTER_PROTOCOL_RESET)(const EFI_I2C_MASTER_PROTOCOL *This);
// Event null: the request completes before the call returns. I2cStatus may be null.
typedef EFI_STATUS(EFIAPI *EFI_I2C_MASTER_PROTOCOL_START_REQUEST)(
    const EFI_I2C_MASTER_PROTOCOL *This, UINTN SlaveAddress, EFI_I2C_REQUEST_PACKET *RequestPacket,
    EFI_EVENT Event, EFI_STATUS *I2cStatus);

struct EFI_I2C_MASTER_PROTOCOL {
  EFI_I2C_MASTER_PROTOCOL_SET_BUS_FREQUENCY SetBusFrequency;
  EFI_I2C_MASTER_PROTOCOL_RESET Reset;
  EFI_I2C_MASTER_PROTOCOL_START_REQUEST StartRequest;
  const EFI_I2C_CONTROLLER_CAPABILITIES *I2cControllerCapabilities;
};
static_assert(sizeof(EFI_I2C_MASTER_PROTOCOL) == 32, "EFI_I2C_MASTER_PROTOCOL layout");
static_assert(offsetof(EFI_I2C_MASTER_PROTOCOL, SetBusFrequency) == 0,
              "EFI_I2C_MASTER_PROTOCOL layout");
static_assert(offsetof(EFI_I2C_MASTER_PROTOCOL, Reset) == 8, "EFI_I2C_MASTER_PROTOCOL layout");
static_assert(offsetof(EFI_I2C_MASTER_PROTOCOL, StartRequest) == 16,
              "EFI_I2C_MASTER_PROTOCOL layout");
static_assert(offsetof(EFI_I2C_MASTER_PROTOCOL, I2cControllerCapabilities) == 24,
              "EFI_I2C_MASTER_PROTOCOL layout");

// SPDX-License-Identifier: BSD-2-Clause-Patent
// Discovery of the BMC's virtual USB device and the bulk-only transport
// that moves blocks of bytes to and from it: a command wrapper, an optional
// data phase and a status wrapper per transaction, with the bulk-only reset
// recovery when a wrapper stage or a data phase goes wrong.
#pragma once

#include "include/interface_area.h"
#include "uefi/protocols/usb_io.h"

// Identity of the BMC's virtual device; its vendor ID is a board setting.
constexpr uint16_t kBmcUsbProductId = 0xFF20;

// Command wrapper ("USBC") and status wrapper ("USBS") signatures.
constexpr uint32_t kUsbCbwSignature = 0x43425355;
constexpr uint32_t kUsbCswSignature = 0x53425355;
constexpr uint8_t kUsbCbwFlagsDataOut = 0x00;
constexpr uint8_t kUsbCbwFlagsDataIn = 0x80;
constexpr uint8_t kUsbCswStatusPassed = 0;
constexpr uint8_t kUsbCswStatusFailed = 1;
constexpr uint8_t kUsbCswStatusPhaseError = 2;

// Directions of UsbTransfer, named by the SCSI operations they stand for;
// the wire carries the device's vendor operation codes instead.
constexpr uint8_t kUsbDirectionWrite = 0x2A;  // WRITE(10): host to BMC
constexpr uint8_t kUsbDirectionRead = 0x28;   // READ(10): BMC to host
constexpr uint8_t kUsbOpcodeHostToBmc = 0xE2;
constexpr uint8_t kUsbOpcodeBmcToHost = 0xE3;

// Logical blocks of the device.
constexpr uint32_t kUsbBlockHeader = 1;   // the 36-byte command header
constexpr uint32_t kUsbBlockPayload = 2;  // request or response payload

// Payload data phases move at most this much per bulk transfer.
constexpr uint32_t kUsbTransferBufferSize = 32768;
// Control requests of the recovery use a fixed timeout, in milliseconds.
constexpr uint32_t kUsbControlTimeoutMs = 3000;
// A payload read may make ceil(length / 32768) bulk reads plus this many
// more (empty or short packets) before it gives up.
constexpr uint32_t kUsbPayloadReadExtraTransfers = 2;

#pragma pack(push, 1)

// The vendor command block inside the command wrapper. Its multi-byte fields
// are big-endian and kept as bytes; UsbTransfer fills them.
struct UsbCommandBlock {
  uint8_t OperationCode;
  uint8_t Reserved0;
  uint8_t BlockNumber[4];  // big-endian
  uint8_t Reserved1;
  uint8_t TransferLength[2];  // big-endian, in blocks: always 1
  uint8_t Reserved2;
};

struct UsbCommandBlockWrapper {
  uint32_t Signature;
  uint32_t Tag;
  uint32_t DataTransferLength;
  uint8_t Flags;
  uint8_t Lun;
  uint8_t CommandBlockLength;
  UsbCommandBlock CommandBlock;
  uint8_t Reserved[6];
};

struct UsbCommandStatusWrapper {
  uint32_t Signature;
  uint32_t Tag;
  uint32_t DataResidue;
  uint8_t Status;
};

#pragma pack(pop)

static_assert(sizeof(UsbCommandBlock) == 10, "UsbCommandBlock layout");
static_assert(offsetof(UsbCommandBlock, OperationCode) == 0, "UsbCommandBlock layout");
static_assert(offsetof(UsbCommandBlock, Reserved0) == 1, "UsbCommandBlock layout");
static_assert(offsetof(UsbCommandBlock, BlockNumber) == 2, "UsbCommandBlock layout");
static_assert(offsetof(UsbCommandBlock, Reserved1) == 6, "UsbCommandBlock layout");
static_assert(offsetof(UsbCommandBlock, TransferLength) == 7, "UsbCommandBlock layout");
static_assert(offsetof(UsbCommandBlock, Reserved2) == 9, "UsbCommandBlock layout");

static_assert(sizeof(UsbCommandBlockWrapper) == 31, "UsbCommandBlockWrapper layout");
static_assert(offsetof(UsbCommandBlockWrapper, Signature) == 0, "UsbCommandBlockWrapper layout");
static_assert(offsetof(UsbCommandBlockWrapper, Tag) == 4, "UsbCommandBlockWrapper layout");
static_assert(offsetof(UsbCommandBlockWrapper, DataTransferLength) == 8,
              "UsbCommandBlockWrapper layout");
static_assert(offsetof(UsbCommandBlockWrapper, Flags) == 12, "UsbCommandBlockWrapper layout");
static_assert(offsetof(UsbCommandBlockWrapper, Lun) == 13, "UsbCommandBlockWrapper layout");
static_assert(offsetof(UsbCommandBlockWrapper, CommandBlockLength) == 14,
              "UsbCommandBlockWrapper layout");
static_assert(offsetof(UsbCommandBlockWrapper, CommandBlock) == 15,
              "UsbCommandBlockWrapper layout");
static_assert(offsetof(UsbCommandBlockWrapper, Reserved) == 25, "UsbCommandBlockWrapper layout");

static_assert(sizeof(UsbCommandStatusWrapper) == 13, "UsbCommandStatusWrapper layout");
static_assert(offsetof(UsbCommandStatusWrapper, Signature) == 0, "UsbCommandStatusWrapper layout");
static_assert(offsetof(UsbCommandStatusWrapper, Tag) == 4, "UsbCommandStatusWrapper layout");
static_assert(offsetof(UsbCommandStatusWrapper, DataResidue) == 8,
              "UsbCommandStatusWrapper layout");
static_assert(offsetof(UsbCommandStatusWrapper, Status) == 12, "UsbCommandStatusWrapper layout");

// Creates or completes the context and finds the device, its endpoints and
// the bulk timeout. EFI_OUT_OF_RESOURCES when an allocation fails;
// EFI_NOT_FOUND when the device or a bulk endpoint is missing; the status of
// a failing descriptor call.
[[nodiscard]] EFI_STATUS UsbCreateContext(InterfaceArea *area);

// The record's shutdown, for when the driver does not stay loaded: frees the
// area's USB context and its transfer buffer (the area's pointer becomes
// null). The unit keeps nothing else; a null area or context is left alone.
void UsbShutdown(InterfaceArea *area);

// Searches the USB I/O handles, in order, for the BMC's device. A handle
// whose protocol or device descriptor cannot be read ends the search. True
// with the handle when found; false with a null handle otherwise.
bool UsbFindBmcDevice(EFI_HANDLE *handle);

// Finds the first bulk IN and the first bulk OUT endpoint of the device's
// interface. EFI_NOT_FOUND when either is missing; a descriptor call's status
// when it fails.
[[nodiscard]] EFI_STATUS UsbFindBulkEndpoints(UsbContext *context);

// Recovery requests; their outcome is not reported.
void UsbClearEndpointHalt(UsbContext *context, uint8_t endpoint);
void UsbResetRecovery(UsbContext *context);

// Reads the status wrapper of the current transaction. EFI_SUCCESS when it is
// well-formed, carries the current tag and reports "passed"; EFI_DEVICE_ERROR
// otherwise (after a reset recovery for transport faults).
[[nodiscard]] EFI_STATUS UsbReadCsw(UsbContext *context);

// One complete bulk-only transaction. direction is kUsbDirectionWrite or
// kUsbDirectionRead; block 2 transfers use the chunked payload phases. The
// completion code and the count of bytes stored (either may be null) are
// only written by a payload read, as UsbReadData writes them.
// EFI_NOT_READY without a ready context; EFI_INVALID_PARAMETER for another
// direction or a null buffer where bytes are to be moved; EFI_DEVICE_ERROR when a
// wrapper stage fails; a data-phase failure's own status, after a reset
// recovery (the device would otherwise still be inside this transaction).
[[nodiscard]] EFI_STATUS UsbTransfer(InterfaceArea *area, uint8_t direction, uint32_t block,
                                     uint8_t endpoint, void *data, uint32_t length,
                                     uint8_t *completionCode, uint32_t *stored);

// Payload data phases through the 32768-byte transfer buffer, whose first two
// bytes already hold the NetFn/LUN and command bytes: the source supplies
// length - 2 bytes.
[[nodiscard]] EFI_STATUS UsbWriteData(InterfaceArea *area, uint8_t endpoint, uint32_t length,
                                      const uint8_t *source);
// Reads up to length bytes into destination; the phase ends once length - 1
// bytes are there. A failure completion code in the first byte ends it with
// only that byte stored. *stored (may be null) becomes the number of bytes
// the device delivered into destination, so that the caller can tell a
// response that lacks its last byte. EFI_DEVICE_ERROR when the device keeps
// sending empty or short packets beyond the read bound. Neither data phase
// recovers the device itself: UsbTransfer does, after any failure.
[[nodiscard]] EFI_STATUS UsbReadData(InterfaceArea *area, uint8_t endpoint, uint32_t length,
                                     uint8_t *destination, uint8_t *completionCode,
                                     uint32_t *stored);

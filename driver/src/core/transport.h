// SPDX-License-Identifier: BSD-2-Clause-Patent
// The transport of the IpmiInstance: the three IpmiTransport operations, the
// dispatch of a request over the back-end table, the command-activity pad
// driven around every request, and the pointer conversion at the
// virtual-address change.
#pragma once

#include "include/ipmi_instance.h"

// The command-activity pad, driven low while a request is in flight, and its
// configuration are the board record's (kBoard.Pads).

// After this request the activity pad is left low (the BMC takes the line
// over for the action it starts).
constexpr uint8_t kActivityKeepLowNetFn = 0x3A;
constexpr uint8_t kActivityKeepLowCommand = 0x80;

// IPMI channel medium type of the system interface, reported by GetBmcStatus.
constexpr uint32_t kSystemInterfaceMediumType = 12;

// Writes the instance header when it is not there yet (signature, BMC status
// 0, the three operations, BMC address 0x20; Revision, InterfaceType and the
// interface area are left alone), then runs every back-end init in table
// order, stopping after one that reports EFI_OUT_OF_RESOURCES.
// Returns the status of the last init called (EFI_SUCCESS with no back-end);
// EFI_NOT_READY when no instance exists.
[[nodiscard]] EFI_STATUS InitializeTransport();

// Sends a request to the instance's selected interface.
// EFI_INVALID_PARAMETER: null This or null response size (pad untouched).
// Otherwise the status of the back-end that carried the request, or
// EFI_UNSUPPORTED when none claims the interface type. *ResponseDataSize
// receives the low 8 bits of the size the back-end returned.
[[nodiscard]] EFI_STATUS EFIAPI SendCommand(IpmiTransport *This, uint8_t NetFn, uint8_t Lun,
                                            uint8_t Command, uint8_t *RequestData,
                                            uint8_t RequestDataSize, uint8_t *ResponseData,
                                            uint8_t *ResponseDataSize);

// Sends a request to a given interface type (0: the selected one).
// EFI_INVALID_PARAMETER: null This or null response size (pad untouched).
// EFI_UNSUPPORTED: a type of 9 or more (as a signed number), or, for types
// other than KCS and USB, a request or response size above 255 (pad untouched);
// also when no back-end claims the type. Otherwise the back-end's status.
[[nodiscard]] EFI_STATUS EFIAPI
SendCommandOnInterface(IpmiTransport *This, uint8_t NetFn, uint8_t Lun, uint8_t Command,
                       uint8_t *RequestData, uint32_t RequestDataSize, uint8_t *ResponseData,
                       uint32_t *ResponseDataSize, uint8_t *CompletionCode, uint32_t InterfaceType);

// Works the BMC status out afresh from a Get Device ID, stores it in the
// instance and returns it with the system-interface address.
// EFI_INVALID_PARAMETER: a null argument. EFI_SUCCESS otherwise, also when
// the BMC does not answer.
[[nodiscard]] EFI_STATUS EFIAPI GetBmcStatus(IpmiTransport *This, uint32_t *Status,
                                             BmcComAddress *ComAddress);

// Get Device ID into a 16-byte buffer (completion code first). On success
// with the update-in-progress bit (bit 7 of byte 3) set, the instance's
// BmcStatus becomes BmcStatusUpdateMode.
// EFI_INVALID_PARAMETER: null This or Buffer. EFI_DEVICE_ERROR: the BMC
// answered with a non-zero completion code, or with fewer than the 12 bytes
// up to the product ID (completion code included); the buffer then holds no
// Device ID. Otherwise the send status.
[[nodiscard]] EFI_STATUS GetDeviceId(IpmiTransport *This, uint8_t *Buffer);

// Gives up what the back-ends hold beside the instance (their events, their
// contexts and buffers) before the instance itself is freed.
void ShutdownBackEnds();

// Gives the instance up: the back-ends' share first (ShutdownBackEnds), then
// the instance itself, freed; gIpmiInstance is null afterwards. Without an
// instance only the back-ends are shut down.
void ReleaseIpmiInstance();

// Declares, once, the pages that the command-activity pad's registers
// occupy (its PCR page and the sideband bridge's configuration page) as
// runtime MMIO and enters them in the chipset's address map, so that
// requests after ExitBootServices still drive the pad. Boot time only.
// Returns EFI_SUCCESS (also when already done); EFI_UNSUPPORTED when the
// board profile does without the pad at runtime; EFI_NOT_FOUND without a
// DXE services table; otherwise the failed declaration's status. Without
// success, requests from ExitBootServices on leave the pad alone.
[[nodiscard]] EFI_STATUS TransportDeclareRuntimeMmio();

// The unit's reset entry: the pad's pages not declared (the chipset's
// address map keeps its own state).
void ResetTransportState();

// Virtual-address-change notification: converts the mapped pages of the
// command-activity pad, the three operation slots of the transport, the
// back-end pointers that runtime requests use, and last the module-global
// instance pointer.
void EFIAPI ConvertTransportPointers(EFI_EVENT Event, void *Context);

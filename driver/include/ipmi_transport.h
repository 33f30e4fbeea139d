// SPDX-License-Identifier: BSD-2-Clause-Patent
// The IpmiTransport protocol: through it this driver and other firmware
// drivers send IPMI requests to the BMC. In every response buffer byte 0 is
// the completion code and the response data follow.
#pragma once

#include "uefi/efi_base.h"

inline constexpr EFI_GUID kIpmiTransportProtocolGuid = {
    0x4A1D0E66, 0x5271, 0x4E22, {0x83, 0xFE, 0x90, 0x92, 0x1B, 0x74, 0x82, 0x13}};

constexpr uint64_t kIpmiTransportRevision = 0x101;

// Filled by GetBmcStatus; only the first six bytes are written.
struct BmcComAddress {
  uint32_t ChannelMediumType;  // 12: system interface
  uint8_t SlaveAddress;
  uint8_t SlaveAddressHigh;  // second address byte, 0
  uint8_t Reserved0[2];
};
static_assert(sizeof(BmcComAddress) == 8, "BmcComAddress layout");
static_assert(offsetof(BmcComAddress, SlaveAddress) == 4, "BmcComAddress layout");
static_assert(offsetof(BmcComAddress, SlaveAddressHigh) == 5, "BmcComAddress layout");

struct IpmiTransport;

typedef EFI_STATUS(EFIAPI *IPMI_SEND_COMMAND)(IpmiTransport *This, uint8_t NetFn, uint8_t Lun,
                                              uint8_t Command, uint8_t *RequestData,
                                              uint8_t RequestDataSize, uint8_t *ResponseData,
                                              uint8_t *ResponseDataSize);
typedef EFI_STATUS(EFIAPI *IPMI_GET_BMC_STATUS)(IpmiTransport *This, uint32_t *BmcStatus,
                                                BmcComAddress *ComAddress);
typedef EFI_STATUS(EFIAPI *IPMI_SEND_COMMAND_ON_INTERFACE)(
    IpmiTransport *This, uint8_t NetFn, uint8_t Lun, uint8_t Command, uint8_t *RequestData,
    uint32_t RequestDataSize, uint8_t *ResponseData, uint32_t *ResponseDataSize,
    uint8_t *CompletionCode, uint32_t InterfaceType);

struct IpmiTransport {
  uint64_t Revision;  // 0x101 once the self-test has started
  IPMI_SEND_COMMAND SendCommand;
  IPMI_GET_BMC_STATUS GetBmcStatus;
  IPMI_SEND_COMMAND_ON_INTERFACE SendCommandOnInterface;
};
static_assert(sizeof(IpmiTransport) == 32, "IpmiTransport is four 64-bit slots");
static_assert(offsetof(IpmiTransport, SendCommand) == 8, "IpmiTransport layout");
static_assert(offsetof(IpmiTransport, GetBmcStatus) == 16, "IpmiTransport layout");
static_assert(offsetof(IpmiTransport, SendCommandOnInterface) == 24, "IpmiTransport layout");

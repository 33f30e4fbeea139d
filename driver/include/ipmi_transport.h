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

/**
  Sends one IPMI request to the instance's selected interface, with the
  command-activity pad driven low around it.

  @param[in]      This              The IpmiTransport interface.
  @param[in]      NetFn             Network function of the request.
  @param[in]      Lun               Logical unit number (low two bits).
  @param[in]      Command           Command code.
  @param[in]      RequestData       Request data; may be null when RequestDataSize is 0.
  @param[in]      RequestDataSize   Bytes of request data.
  @param[out]     ResponseData      Receives the completion code, then the response data.
  @param[in, out] ResponseDataSize  The buffer's size on input; the bytes returned, completion
                                    code included, on output (the low 8 bits of the back-end's
                                    32-bit size).

  @retval EFI_SUCCESS            The BMC answered with a completion code that is no failure.
  @retval EFI_INVALID_PARAMETER  This or ResponseDataSize is null (nothing touched); a null buffer
                                 with a nonzero size; IPMB: a response whose checksums fail; USB:
                                 a response size of 0, or the BMC's status 1 or 2.
  @retval EFI_DEVICE_ERROR       A failing completion code (the response is cut to it, size 1), or
                                 the BMC or its carrier answered wrongly.
  @retval EFI_TIMEOUT            A wait for the BMC ran out.
  @retval EFI_ABORTED            KCS: the error exit brought the BMC back to idle; the request is
                                 lost.
  @retval EFI_NO_RESPONSE        KCS, on a board that takes a floating bus (0xFF) for an absent
                                 interface: nothing drives the status register.
  @retval EFI_NOT_READY          The interface is not initialised, was given up after repeated
                                 failures, or (IPMB, USB) boot services are gone.
  @retval EFI_ACCESS_DENIED      A request on the same interface is in progress.
  @retval EFI_BAD_BUFFER_SIZE    KCS: the request or response exceeds a transfer buffer that may
                                 not grow (a BMC without long messages, or after
                                 ExitBootServices); IPMB: more than 248 request bytes.
  @retval EFI_BUFFER_TOO_SMALL   IPMB, USB: the response does not fit; the size says what it needs.
  @retval EFI_OUT_OF_RESOURCES   KCS: the transfer buffer could not be enlarged.
  @retval EFI_NOT_FOUND          IPMB: no I2C master.
  @retval EFI_UNSUPPORTED        No back-end carries the interface type; USB: no USB I/O, or the
                                 BMC's status 3; on a board that withdraws runtime access, every
                                 call from ExitBootServices on.
  @retval Others                 The status of the I2C master or USB I/O for a failed transfer.
**/
typedef EFI_STATUS(EFIAPI *IPMI_SEND_COMMAND)(IpmiTransport *This, uint8_t NetFn, uint8_t Lun,
                                              uint8_t Command, uint8_t *RequestData,
                                              uint8_t RequestDataSize, uint8_t *ResponseData,
                                              uint8_t *ResponseDataSize);

/**
  Works the BMC status out afresh from a Get Device ID and returns it with
  the BMC's system-interface address.

  @param[in]  This        The IpmiTransport interface.
  @param[out] BmcStatus   Receives BmcStatusOk or BmcStatusUpdateMode; when the BMC does not
                          answer, BmcStatusHardFail on USB or once KCS, BT, SSIF, type 7 or 8
                          has counted 10 failures, else BmcStatusSoftFail.
  @param[out] ComAddress  Receives medium type 12 and the BMC's slave address.

  @retval EFI_SUCCESS            Both filled, also when the BMC does not answer.
  @retval EFI_INVALID_PARAMETER  A null argument.
  @retval EFI_UNSUPPORTED        On a board that withdraws runtime access, from ExitBootServices
                                 on; the stored status stays as it was.
**/
typedef EFI_STATUS(EFIAPI *IPMI_GET_BMC_STATUS)(IpmiTransport *This, uint32_t *BmcStatus,
                                                BmcComAddress *ComAddress);

/**
  As IPMI_SEND_COMMAND, to a given interface, with 32-bit sizes and the
  completion code also returned apart.

  @param[in]      InterfaceType     The interface (InterfaceType); 0 for the selected one.
  @param[in, out] ResponseDataSize  The buffer's size on input; the bytes returned, completion
                                    code included, on output.
  @param[out]     CompletionCode    Receives the completion code when the BMC answered; may be
                                    null.

  The other parameters are those of IPMI_SEND_COMMAND.

  @retval EFI_UNSUPPORTED        Also for a type of 9 or more (compared as a signed number), and
                                 for types other than KCS and USB a request or response size above
                                 255; the pad is then not touched.
  @retval EFI_BAD_BUFFER_SIZE    Also, KCS and USB: a size too large for a 32-bit transfer length.
  @retval Others                 As IPMI_SEND_COMMAND.
**/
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

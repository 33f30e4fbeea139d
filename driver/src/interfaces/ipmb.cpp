// SPDX-License-Identifier: BSD-2-Clause-Patent
// The IPMB back-end: one IPMI request is one write of an IPMB request frame
// to the BMC's I2C address followed by one read of the response frame, both
// through the platform's I2C master protocol, both synchronous.
#include "base/driver_globals.h"
#include "base/mem.h"
#include "base/status_code_reporter.h"
#include "board_profile.h"
#include "chipset/timing.h"
#include "include/ipmi_types.h"
#include "interfaces/backends.h"
#include "interfaces/ipmb_frame.h"
#include "uefi/protocols/i2c_master.h"

namespace {

// The I2C address the frames go to; the platform's master decides whether
// it reads it as a 7-bit or an 8-bit address.
constexpr UINTN kIpmbBmcI2cAddress = kBmcSlaveAddress;

// Where the board takes a NACKed address for a bus without a BMC: the pause
// before the second write that confirms it, long enough for a frame of a
// BMC busy on the bus at 100 kHz to end.
constexpr bool kNackIsAbsent = kBoard.Policy.IpmbNackIsAbsent;
constexpr uint32_t kNackConfirmPauseUs = 1000;

// Builds the request frame in frame[] and returns its length, n + 7.
uint32_t IpmbBuildRequest(uint8_t *frame, uint8_t netFn, uint8_t lun, uint8_t command,
                          const uint8_t *requestData, uint32_t requestDataSize) {
  frame[offsetof(IpmbFrameHeader, ResponderAddress)] = kBmcSlaveAddress;
  frame[offsetof(IpmbFrameHeader, NetFnLun)] = static_cast<uint8_t>((netFn << 2) | (lun & 0x03));
  frame[offsetof(IpmbFrameHeader, HeaderChecksum)] = IpmbChecksum(frame, 2);
  frame[offsetof(IpmbFrameHeader, RequesterAddress)] = kBmcSlaveAddress;
  frame[offsetof(IpmbFrameHeader, SequenceLun)] = 0x00;
  frame[offsetof(IpmbFrameHeader, Command)] = command;
  if (requestDataSize != 0) CopyMem(frame + sizeof(IpmbFrameHeader), requestData, requestDataSize);
  uint32_t dataEnd = static_cast<uint32_t>(sizeof(IpmbFrameHeader)) + requestDataSize;
  frame[dataEnd] = IpmbChecksum(frame + kIpmbDataChecksumStart, dataEnd - kIpmbDataChecksumStart);
  return dataEnd + 1;
}

// One synchronous single-operation request to the BMC.
[[nodiscard]] EFI_STATUS IpmbStartOperation(EFI_I2C_MASTER_PROTOCOL *master, uint32_t flags,
                                            uint8_t *frame, uint32_t length,
                                            uint32_t *lengthAfter) {
  EFI_I2C_REQUEST_PACKET packet;
  packet.OperationCount = 1;
  packet.Operation[0].Flags = flags;
  packet.Operation[0].LengthInBytes = length;
  packet.Operation[0].Buffer = frame;
  EFI_STATUS status = master->StartRequest(master, kIpmbBmcI2cAddress, &packet, nullptr, nullptr);
  *lengthAfter = packet.Operation[0].LengthInBytes;
  return status;
}

// Both checksums of a response frame of length bytes. A frame too short to
// hold its header fails the header check.
bool IpmbResponseChecksumsValid(const uint8_t *frame, uint32_t length) {
  if (length < 3) return false;
  if (static_cast<uint8_t>(frame[0] + frame[1] + frame[2]) != 0) return false;
  uint32_t covered = length - 1 > kIpmbDataChecksumStart ? length - 1 - kIpmbDataChecksumStart : 0;
  return frame[length - 1] == IpmbChecksum(frame + kIpmbDataChecksumStart, covered);
}

[[nodiscard]] EFI_STATUS IpmbCarry(IpmbContext &ipmb, uint8_t netFn, uint8_t lun, uint8_t command,
                                   const uint8_t *requestData, uint32_t requestDataSize,
                                   uint8_t *responseData, uint32_t *responseSize,
                                   uint8_t *completionCode) {
  if (ipmb.FailureCount >= kBackEndFailureLimit) return EFI_NOT_READY;
  if (kNackIsAbsent && ipmb.Absent != 0) return EFI_NOT_READY;
  if (requestDataSize != 0) {
    if (requestData == nullptr) return EFI_INVALID_PARAMETER;
    if (requestDataSize > kIpmbMaxRequestData) return EFI_BAD_BUFFER_SIZE;
  }

  uint8_t frame[kIpmbFrameBufferSize];
  ZeroMem(frame, sizeof(frame));
  uint32_t requestLength =
      IpmbBuildRequest(frame, netFn, lun, command, requestData, requestDataSize);

  EFI_I2C_MASTER_PROTOCOL *master = ipmb.I2cMaster;
  if (master == nullptr) {
    ++ipmb.FailureCount;
    return EFI_NOT_FOUND;
  }
  uint32_t lengthAfter = 0;
  EFI_STATUS status = IpmbStartOperation(master, 0, frame, requestLength, &lengthAfter);
  // Nothing acknowledges the BMC's address, and nothing ever has: a second
  // write after a pause tells a bus without a BMC from one that was busy.
  // Without a BMC no later request could be answered either, so the
  // interface is given up for the boot at once instead of ten failures on.
  if (kNackIsAbsent && status == EFI_NO_RESPONSE && ipmb.AddressAcknowledged == 0) {
    DelayMicroseconds(kNackConfirmPauseUs);
    status = IpmbStartOperation(master, 0, frame, requestLength, &lengthAfter);
    if (status == EFI_NO_RESPONSE) {
      ipmb.Absent = 1;
      GiveUpAbsentInterface(&ipmb.FailureCount);
      return status;
    }
  }
  if (status != EFI_SUCCESS) {
    ++ipmb.FailureCount;
    return status;
  }
  if (kNackIsAbsent) ipmb.AddressAcknowledged = 1;
  // The read offers the whole frame buffer: a response is usually longer than
  // its request, and the master reports in the operation how many bytes the
  // BMC's frame really had.
  status = IpmbStartOperation(master, I2C_FLAG_READ, frame, kIpmbFrameBufferSize, &lengthAfter);
  if (status != EFI_SUCCESS) {
    ++ipmb.FailureCount;
    return status;
  }
  uint32_t length = lengthAfter & 0xFF;

  if (!IpmbResponseChecksumsValid(frame, length)) return EFI_INVALID_PARAMETER;
  if (length < kIpmbMinResponseFrame) return EFI_DEVICE_ERROR;

  uint8_t code = frame[offsetof(IpmbResponseHead, CompletionCode)];
  if (completionCode != nullptr) *completionCode = code;
  if (IpmiCompletionCodeIsFailure(code)) {
    if (*responseSize != 0) {
      responseData[0] = code;
      *responseSize = 1;
    }
    return EFI_DEVICE_ERROR;
  }
  // Completion code and data, without the trailing checksum.
  uint32_t responseLength = length - static_cast<uint32_t>(sizeof(IpmbFrameHeader)) - 1;
  if (responseLength > *responseSize) {
    *responseSize = responseLength;
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyMem(responseData, frame + offsetof(IpmbResponseHead, CompletionCode), responseLength);
  *responseSize = responseLength;
  return EFI_SUCCESS;
}

}  // namespace

// Carries a request of interface type 5 as IPMB frames.
// Returns EFI_UNSUPPORTED for any other interface type; EFI_NOT_READY when the
// back-end is not initialised, has seen 10 I2C-level failures, or boot
// services are gone (the I2C master is a boot-time protocol: after
// ExitBootServices its code and its unconverted pointer are not to be used);
// EFI_INVALID_PARAMETER for missing buffers or a response whose checksums do
// not hold; EFI_ACCESS_DENIED while another request is in progress;
// EFI_BAD_BUFFER_SIZE for more than 248 request bytes; EFI_NOT_FOUND without
// an I2C master; the I2C master's status when a transfer fails (where the
// board takes an unacknowledged address for absence, EFI_NO_RESPONSE once
// for the request that found no BMC, then EFI_NOT_READY for the boot);
// EFI_DEVICE_ERROR for a response without completion code or with a failure
// code; EFI_BUFFER_TOO_SMALL (with the needed size) when the response does not
// fit.
EFI_STATUS IpmbSendCommand(InterfaceArea *area, uint8_t netFn, uint8_t lun, uint8_t command,
                           uint8_t *requestData, uint32_t requestDataSize, uint8_t *responseData,
                           uint32_t *responseSize, uint8_t *completionCode, uint32_t interfaceType,
                           uint64_t) {
  if (interfaceType != InterfaceTypeIpmb) return EFI_UNSUPPORTED;
  if (StatusCodeReporterBootServicesGone()) return EFI_NOT_READY;
  if (area == nullptr || area->Ipmb.State != kInterfaceStateReady) return EFI_NOT_READY;
  IpmbContext &ipmb = area->Ipmb;
  if (responseSize == nullptr || (responseData == nullptr && *responseSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (ipmb.Busy != 0) return EFI_ACCESS_DENIED;
  ipmb.Busy = 1;
  EFI_STATUS status = IpmbCarry(ipmb, netFn, lun, command, requestData, requestDataSize,
                                responseData, responseSize, completionCode);
  ipmb.Busy = 0;
  return status;
}

bool IpmbFoundAbsent(const InterfaceArea *area) {
  return kNackIsAbsent && area != nullptr && area->Ipmb.Absent != 0;
}

// Finds the first I2C master protocol. Returns the status of that search.
EFI_STATUS IpmbInitialize(InterfaceArea *area) {
  if (area == nullptr) return EFI_INVALID_PARAMETER;
  IpmbContext &ipmb = area->Ipmb;
  if (ipmb.State == kInterfaceStateReady) return EFI_SUCCESS;
  ipmb.ProtocolGuid = kI2cMasterProtocolGuid;
  void *master = nullptr;
  EFI_STATUS status = gBS->LocateProtocol(&kI2cMasterProtocolGuid, nullptr, &master);
  if (!EfiError(status) && master != nullptr) {
    ipmb.I2cMaster = static_cast<EFI_I2C_MASTER_PROTOCOL *>(master);
    ipmb.Busy = 0;
    ipmb.State = kInterfaceStateReady;
    return status;
  }
  ipmb.State = kInterfaceStateWaiting;
  return EfiError(status) ? status : EFI_NOT_FOUND;
}

// Temporary stand-in for the driver entry point, linked into ipmi_dxe.efi
// only while core/entry.cpp does not exist yet (cmake/firmware.cmake
// decides). It lets the image pipeline run end to end on real firmware: a
// bare KCS exchange at the profile's ports, Get Self Test Results and Get
// Device ID, then BmcSelfTestLog and (unless the BMC failed) IpmiTransport
// on a new handle. It is not the driver and implements none of its rules
// beyond what the OVMF test looks at.
#include "board_profile.h"
#include "include/bmc_self_test_log.h"
#include "include/ipmi_transport.h"
#include "platform/hw_io.h"
#include "platform/uefi/efi_tables.h"

namespace {

EFI_BOOT_SERVICES *standInBootServices = nullptr;

constexpr uint8_t kObf = 0x01;
constexpr uint8_t kIbf = 0x02;
constexpr uint8_t kStateMask = 0xC0;
constexpr uint8_t kStateRead = 0x40;
constexpr uint8_t kStateWrite = 0x80;
constexpr uint8_t kWriteStart = 0x61;
constexpr uint8_t kWriteEnd = 0x62;
constexpr uint8_t kReadByte = 0x68;

// Waits, 10 us a poll through Stall, for the status bits to reach a value;
// five seconds at most (QEMU answers for a silent BMC after four).
bool WaitStatus(uint8_t mask, uint8_t value) {
  for (int i = 0; i < 500000; ++i) {
    if ((IoRead8(BoardProfile::kKcsStatusCommandPort) & mask) == value) return true;
    standInBootServices->Stall(10);
  }
  return false;
}

void ClearObf() {
  if (IoRead8(BoardProfile::kKcsStatusCommandPort) & kObf) IoRead8(BoardProfile::kKcsDataPort);
}

EFI_STATUS KcsExchange(const uint8_t *request, uint32_t requestSize, uint8_t *response,
                       uint32_t *responseSize) {
  if (!WaitStatus(kIbf, 0)) return EFI_TIMEOUT;
  ClearObf();
  IoWrite8(BoardProfile::kKcsStatusCommandPort, kWriteStart);
  for (uint32_t i = 0; i < requestSize; ++i) {
    if (!WaitStatus(kIbf, 0)) return EFI_TIMEOUT;
    if ((IoRead8(BoardProfile::kKcsStatusCommandPort) & kStateMask) != kStateWrite)
      return EFI_DEVICE_ERROR;
    ClearObf();
    if (i + 1 == requestSize) {
      IoWrite8(BoardProfile::kKcsStatusCommandPort, kWriteEnd);
      if (!WaitStatus(kIbf, 0)) return EFI_TIMEOUT;
      ClearObf();
    }
    IoWrite8(BoardProfile::kKcsDataPort, request[i]);
  }
  uint32_t count = 0;
  for (;;) {
    if (!WaitStatus(kIbf, 0)) return EFI_TIMEOUT;
    uint8_t state = IoRead8(BoardProfile::kKcsStatusCommandPort) & kStateMask;
    if (!WaitStatus(kObf, kObf)) return EFI_TIMEOUT;
    uint8_t byte = IoRead8(BoardProfile::kKcsDataPort);
    if (state != kStateRead) break;  // idle: the byte read was the dummy
    if (count < *responseSize) response[count++] = byte;
    IoWrite8(BoardProfile::kKcsDataPort, kReadByte);
  }
  *responseSize = count;
  return count >= 3 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// response: completion code then data, as the transport returns it.
EFI_STATUS Send(uint8_t netFn, uint8_t lun, uint8_t command, const uint8_t *data,
                uint32_t dataSize, uint8_t *response, uint32_t *responseSize) {
  uint8_t request[64];
  uint8_t reply[64];
  if (dataSize > sizeof(request) - 2) return EFI_BAD_BUFFER_SIZE;
  request[0] = static_cast<uint8_t>(netFn << 2 | (lun & 3));
  request[1] = command;
  for (uint32_t i = 0; i < dataSize; ++i) request[2 + i] = data[i];
  uint32_t replySize = sizeof(reply);
  EFI_STATUS status = KcsExchange(request, dataSize + 2, reply, &replySize);
  if (EfiError(status)) return status;
  uint32_t n = replySize - 2;
  if (n > *responseSize) n = *responseSize;
  for (uint32_t i = 0; i < n; ++i) response[i] = reply[2 + i];
  *responseSize = n;
  return reply[2] == 0x7F || reply[2] >= 0xBF ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS EFIAPI StandInSendCommand(IpmiTransport *, uint8_t netFn, uint8_t lun, uint8_t command,
                                     uint8_t *data, uint8_t dataSize, uint8_t *response,
                                     uint8_t *responseSize) {
  if (responseSize == nullptr) return EFI_INVALID_PARAMETER;
  uint32_t size = *responseSize;
  EFI_STATUS status = Send(netFn, lun, command, data, dataSize, response, &size);
  *responseSize = static_cast<uint8_t>(size);
  return status;
}

EFI_STATUS EFIAPI StandInSendOnInterface(IpmiTransport *, uint8_t netFn, uint8_t lun,
                                         uint8_t command, uint8_t *data, uint32_t dataSize,
                                         uint8_t *response, uint32_t *responseSize,
                                         uint8_t *completionCode, uint32_t) {
  if (responseSize == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = Send(netFn, lun, command, data, dataSize, response, responseSize);
  if (completionCode != nullptr && *responseSize > 0) *completionCode = response[0];
  return status;
}

EFI_STATUS EFIAPI StandInGetBmcStatus(IpmiTransport *, uint32_t *bmcStatus,
                                      BmcComAddress *address) {
  if (bmcStatus == nullptr || address == nullptr) return EFI_INVALID_PARAMETER;
  *bmcStatus = 0;
  address->ChannelMediumType = 12;
  address->SlaveAddress = 0x20;
  address->SlaveAddressHigh = 0;
  return EFI_SUCCESS;
}

IpmiTransport standInTransport = {0x101, StandInSendCommand, StandInGetBmcStatus,
                                  StandInSendOnInterface};
BmcSelfTestLog standInLog;

}  // namespace

extern "C" EFI_STATUS EFIAPI IpmiDxeEntryPoint(EFI_HANDLE, EFI_SYSTEM_TABLE *systemTable) {
  standInBootServices = systemTable->BootServices;
  uint8_t selfTest[3] = {};
  uint32_t size = sizeof(selfTest);
  bool passed = !EfiError(Send(0x06, 0, 0x04, nullptr, 0, selfTest, &size)) && size >= 2 &&
                (selfTest[1] == 0x55 || selfTest[1] == 0x56);
  if (passed) {
    uint32_t idSize = sizeof(standInLog.DeviceIdResponse);
    if (!EfiError(Send(0x06, 0, 0x01, nullptr, 0, standInLog.DeviceIdResponse, &idSize)))
      standInLog.DeviceIdValid = 1;
  } else {
    standInLog.SelfTestCodesCount = 2;
    standInLog.SelfTestCodes[0] = 0x00021002;
    standInLog.SelfTestCodes[1] = 0x00021000;
    standInLog.BmcStatus = 2;
  }
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = standInBootServices->InstallProtocolInterface(
      &handle, &kBmcSelfTestLogProtocolGuid, EFI_NATIVE_INTERFACE, &standInLog);
  if (passed && !EfiError(status)) {
    status = standInBootServices->InstallProtocolInterface(
        &handle, &kIpmiTransportProtocolGuid, EFI_NATIVE_INTERFACE, &standInTransport);
  }
  return status;
}

// The back-end operations the transport dispatches to, and the two
// null-terminated tables in KCS, IPMB over I2C, USB order.
#pragma once

#include "include/interface_area.h"

// Send: EFI_UNSUPPORTED when the interface type is not the back-end's own.
// On success the response buffer holds the completion code followed by the
// response data, and *responseSize counts both. The trailing 64-bit argument
// is always 0 and ignored.
typedef EFI_STATUS (*BackEndSend)(InterfaceArea *area, uint8_t netFn, uint8_t lun, uint8_t command,
                                  uint8_t *requestData, uint32_t requestDataSize,
                                  uint8_t *responseData, uint32_t *responseSize,
                                  uint8_t *completionCode, uint32_t interfaceType,
                                  uint64_t reserved);
// Init: EFI_OUT_OF_RESOURCES is the only result the transport acts on.
typedef EFI_STATUS (*BackEndInit)(InterfaceArea *area);

extern const BackEndSend BackEndSendTable[];
extern const BackEndInit BackEndInitTable[];

EFI_STATUS KcsSendCommand(InterfaceArea *area, uint8_t netFn, uint8_t lun, uint8_t command,
                          uint8_t *requestData, uint32_t requestDataSize, uint8_t *responseData,
                          uint32_t *responseSize, uint8_t *completionCode, uint32_t interfaceType,
                          uint64_t reserved);
EFI_STATUS KcsInitialize(InterfaceArea *area);

EFI_STATUS IpmbSendCommand(InterfaceArea *area, uint8_t netFn, uint8_t lun, uint8_t command,
                           uint8_t *requestData, uint32_t requestDataSize, uint8_t *responseData,
                           uint32_t *responseSize, uint8_t *completionCode, uint32_t interfaceType,
                           uint64_t reserved);
EFI_STATUS IpmbInitialize(InterfaceArea *area);

EFI_STATUS UsbSendCommand(InterfaceArea *area, uint8_t netFn, uint8_t lun, uint8_t command,
                          uint8_t *requestData, uint32_t requestDataSize, uint8_t *responseData,
                          uint32_t *responseSize, uint8_t *completionCode, uint32_t interfaceType,
                          uint64_t reserved);
EFI_STATUS UsbInitialize(InterfaceArea *area);

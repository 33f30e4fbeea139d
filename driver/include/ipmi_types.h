// SPDX-License-Identifier: BSD-2-Clause-Patent
// Shared IPMI conventions of the driver: interface types, BMC status values
// and the completion-code rule every back-end applies.
#pragma once

#include <stdint.h>

// The system interface a request goes to. 2 is never used; 3, 4, 7 and 8
// have a state in the instance but no back-end in this driver.
enum InterfaceType : uint32_t {
  InterfaceTypeKcs = 1,
  InterfaceTypeBt = 3,
  InterfaceTypeSsif = 4,
  InterfaceTypeIpmb = 5,
  InterfaceTypeUsb = 6,
  InterfaceType7 = 7,
  InterfaceType8 = 8,
};

enum BmcStatus : uint32_t {
  BmcStatusOk = 0,
  BmcStatusSoftFail = 1,
  BmcStatusHardFail = 2,
  BmcStatusUpdateMode = 3,
};

// Interface state byte of InterfaceArea and the back-end contexts.
constexpr uint8_t kInterfaceStateNotInitialised = 0;
constexpr uint8_t kInterfaceStateReady = 1;
constexpr uint8_t kInterfaceStateWaiting = 2;  // failed; the GUID beside it names what to wait for

// From this many failed transfers on, a back-end refuses every request, and
// a BMC that does not answer on an interface that counts its failures is
// hard-failed.
constexpr uint8_t kBackEndFailureLimit = 10;

// The BMC's slave address on every carrier.
constexpr uint8_t kBmcSlaveAddress = 0x20;

/**
  Whether a completion code is a failure on every carrier.

  @param[in] completionCode  The IPMI completion code of a response.

  @retval true   0x7F and 0xBF..0xFF: the back-ends return EFI_DEVICE_ERROR.
  @retval false  All others (0x00 and the command-specific 0x80..0xBE included): returned
                 with EFI_SUCCESS.
**/
constexpr bool IpmiCompletionCodeIsFailure(uint8_t completionCode) {
  return completionCode == 0x7F || completionCode >= 0xBF;
}

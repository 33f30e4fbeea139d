// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC self-test: the moment the driver commits to a BMC. It asks for the
// self-test results, derives BmcStatus, reports failures as status codes and
// publishes the BmcSelfTestLog. What a BMC that is not hard-failed gets then
// (the deferred work, IpmiTransport, BmcSettingsProtocol) is the start-up's
// (core/startup.h), which runs the self-test in two halves.
#pragma once

#include "include/bmc_self_test_log.h"
#include "include/ipmi_instance.h"
#include "uefi/protocols/status_code.h"

// Status codes (computing unit, firmware processor, subclass-specific range).
constexpr EFI_STATUS_CODE_VALUE kBmcCodeHardFail = 0x00021000;
constexpr EFI_STATUS_CODE_VALUE kBmcCodeSoftFail = 0x00021001;
constexpr EFI_STATUS_CODE_VALUE kBmcCodeCommunicationError = 0x00021002;
constexpr EFI_STATUS_CODE_VALUE kBmcCodeUpdateInProgress = 0x0002100B;
// The selected interface is not there: no KCS interface answers at the
// board's ports, the bus floats (boards whose profile sets
// Policy.KcsFloatingBusIsAbsent), or no BMC acknowledges its IPMB address
// (Policy.IpmbNackIsAbsent).
constexpr EFI_STATUS_CODE_VALUE kBmcCodeInterfaceAbsent = 0x0002100D;
// Error code, minor severity.
constexpr EFI_STATUS_CODE_TYPE kBmcStatusCodeType = EFI_ERROR_MINOR | EFI_ERROR_CODE;

// Code per error bit of a 0x57 result (index = bit number).
extern const uint32_t SelfTestErrorCodes[8];

// Get Self Test Results: attempts, and the result byte values.
constexpr uint32_t kSelfTestAttempts = 5;
constexpr uint8_t kSelfTestPassed = 0x55;
constexpr uint8_t kSelfTestNotImplemented = 0x56;
constexpr uint8_t kSelfTestCorruptedData = 0x57;
constexpr uint8_t kSelfTestFatalHardware = 0x58;
constexpr uint8_t kSelfTestNoError = 0xFF;

// What the first half of the self-test found, for the second: the status
// codes so far and the status of the last attempt.
struct SelfTestFindings {
  EFI_STATUS LastAttempt;
  uint32_t CodeCount;
  uint32_t Codes[kSelfTestLogMaxCodes];

  // Codes beyond the log's capacity are dropped.
  void Append(uint32_t code) {
    if (CodeCount < kSelfTestLogMaxCodes) Codes[CodeCount++] = code;
  }
};

// The first half: writes the transport's Revision mark (from here on no
// notification starts the self-test again), asks for the self-test results
// up to kSelfTestAttempts times back to back (the wait-bypass pad ends the
// attempts early), sets instance->BmcStatus and starts the code list, all
// of it in *out.
void AskSelfTestResults(IpmiInstance *instance, SelfTestFindings *out);

// The second half: for a BMC that is not hard-failed asks for the Device ID
// (which may report an update in progress), reports every code as a status
// code, and installs the BmcSelfTestLog on the driver handle
// (base/driver_handle.h), storing it in *installedLog; losing the log (no
// memory) loses nothing else. Returns the status of the log installation, or
// the status of the last attempt when the log could not be allocated.
[[nodiscard]] EFI_STATUS PublishSelfTestResults(IpmiInstance *instance, SelfTestFindings *findings,
                                                BmcSelfTestLog **installedLog);

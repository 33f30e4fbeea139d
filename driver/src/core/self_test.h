// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC self-test: the moment the driver commits to a BMC. It asks for the
// self-test results, derives BmcStatus, reports failures as status codes,
// publishes the BmcSelfTestLog and, unless the BMC is hard-failed, arms the
// deferred work and installs IpmiTransport and BmcSettingsProtocol on the
// driver handle.
#pragma once

#include "include/bmc_self_test_log.h"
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

// The unit's reset entry: forgets what an earlier run installed or armed,
// the driver handle included (entry point, first thing).
void ResetSelfTestState();

// Runs the self-test and the installations; at most once per boot (the
// callers check the transport's Revision mark). Returns, for a hard-failed
// BMC, the status of the log installation (or of the last self-test attempt
// when the log could not be allocated); a failed IpmiTransport installation
// (the instance is freed then); otherwise the status of creating the
// address-conversion event. EFI_NOT_READY when there is no instance.
// Called above TPL_CALLBACK (the deferred start), it leaves the CMOS-clear
// check to a TPL_CALLBACK event, since that check uses variable services.
[[nodiscard]] EFI_STATUS SelfTestAndInstall();

// What SelfTestAndInstall returned, once it has run.
[[nodiscard]] EFI_STATUS SelfTestResult();

// The handle that carries every protocol of the driver, null until the
// first installation creates it.
EFI_HANDLE IpmiDriverHandle();

// Closes the notifications armed by the self-test (SEL time, SPMI, SMBIOS,
// the CMOS-clear check waiting for a lower TPL, address conversion, the boot
// watchdog, the firmware-error log, whose handler also leaves the
// status-code router) that are still open.
void WithdrawSelfTestNotifications();

// Uninstalls every protocol the self-test installed and frees their
// interfaces (log, settings block); used when the image is about to unload.
// IpmiTransport goes first: when it cannot be uninstalled (another driver
// holds it) nothing else is touched and the result is false, as the image
// must then stay loaded. Another interface that cannot be uninstalled stays
// as it is.
bool WithdrawSelfTestInstallations();

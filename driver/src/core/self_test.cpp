// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "core/self_test.h"

#include "base/debug_console.h"
#include "base/driver_handle.h"
#include "base/mem.h"
#include "base/pool.h"
#include "base/status_code_reporter.h"
#include "core/readiness_wait.h"
#include "core/transport.h"
#include "include/ipmi_commands.h"
#include "include/ipmi_transport.h"
#include "include/ipmi_types.h"
#include "interfaces/backends.h"
#include "uefi/protocols/well_known_guids.h"

const uint32_t SelfTestErrorCodes[8] = {
    0x0002100A,  // bit 0: controller operational firmware corrupted
    0x00021009,  // bit 1: controller update boot-block firmware corrupted
    0x00021008,  // bit 2: internal use area of the BMC FRU corrupted
    0x00021007,  // bit 3: SDR repository empty
    0x00021006,  // bit 4: IPMB signal lines do not respond
    0x00021005,  // bit 5: cannot access the BMC FRU device
    0x00021004,  // bit 6: cannot access the SDR repository
    0x00021003,  // bit 7: cannot access the SEL device
};

void AskSelfTestResults(IpmiInstance *instance, SelfTestFindings *out) {
  IpmiTransport *transport = &instance->Transport;

  // The mark comes first: a notification arriving during the self-test must
  // not start it again.
  transport->Revision = kIpmiTransportRevision;

  // Get Self Test Results, back to back; the bypass pad gives up early.
  uint8_t result[3] = {};
  EFI_STATUS sendStatus = EFI_NOT_READY;
  bool answered = false;
  for (uint32_t attempt = 0; attempt < kSelfTestAttempts; ++attempt) {
    ZeroMem(result, sizeof(result));
    uint8_t size = sizeof(result);
    sendStatus = transport->SendCommand(transport, kNetFnApp, 0, IpmiApp::kGetSelfTestResults,
                                        nullptr, 0, result, &size);
    if (!EfiError(sendStatus)) {
      answered = true;
      break;
    }
    if (IsWaitBypassed()) break;
  }
  SelfTestFindings findings = {};
  findings.LastAttempt = sendStatus;

  if (!answered) {
    // No interface there is not a communication error, and the operator is
    // told so once.
    const bool absent =
        kAbsentInterfaceGivenUp && InterfaceFoundAbsent(instance->Area, instance->InterfaceType);
    findings.Append(absent ? kBmcCodeInterfaceAbsent : kBmcCodeCommunicationError);
    instance->BmcStatus = BmcStatusHardFail;
  } else {
    // Byte 0 is the completion code, not inspected: the back-ends already
    // turned failing codes into errors.
    switch (result[1]) {
      case kSelfTestPassed:
      case kSelfTestNotImplemented:
      case kSelfTestNoError:
        instance->BmcStatus = BmcStatusOk;
        break;
      case kSelfTestCorruptedData:
        instance->BmcStatus = BmcStatusSoftFail;
        break;
      default:  // 0x58 and every value without a defined meaning
        instance->BmcStatus = BmcStatusHardFail;
        break;
    }
  }
  if (instance->BmcStatus == BmcStatusSoftFail) {
    for (uint32_t bit = 0; bit < 8; ++bit) {
      if ((result[2] & (1u << bit)) != 0) findings.Append(SelfTestErrorCodes[bit]);
    }
    findings.Append(kBmcCodeSoftFail);
  } else if (instance->BmcStatus == BmcStatusHardFail) {
    findings.Append(kBmcCodeHardFail);
  }
  *out = findings;
}

EFI_STATUS PublishSelfTestResults(IpmiInstance *instance, SelfTestFindings *findings,
                                  BmcSelfTestLog **installedLog) {
  uint8_t deviceId[16] = {};
  EFI_STATUS deviceIdStatus = EFI_DEVICE_ERROR;  // a hard-failed BMC is not asked
  if (instance->BmcStatus != BmcStatusHardFail) {
    deviceIdStatus = GetDeviceId(&instance->Transport, deviceId);
    if (!EfiError(deviceIdStatus) && instance->BmcStatus == BmcStatusUpdateMode) {
      findings->Append(kBmcCodeUpdateInProgress);
    }
  }

  for (uint32_t i = 0; i < findings->CodeCount; ++i) {
    StatusCodeReporterLocate();
    // A code nobody receives is still in the log installed below.
    (void)StatusCodeReporterReport(kBmcStatusCodeType, findings->Codes[i], &kIpmiDxeCallerIdGuid);
  }

  // The log: losing it (no memory) loses nothing else.
  EFI_STATUS status = findings->LastAttempt;
  auto *log =
      static_cast<BmcSelfTestLog *>(AllocateZeroPool(EfiBootServicesData, sizeof(BmcSelfTestLog)));
  if (log != nullptr) {
    if (!EfiError(deviceIdStatus)) {
      log->DeviceIdValid = 1;
      CopyMem(log->DeviceIdResponse, deviceId, sizeof(log->DeviceIdResponse));
    }
    log->BmcStatus = instance->BmcStatus;
    log->SelfTestCodesCount = findings->CodeCount;
    CopyMem(log->SelfTestCodes, findings->Codes, sizeof(log->SelfTestCodes));
    status = InstallOnDriverHandle(&kBmcSelfTestLogProtocolGuid, log);
    if (EfiError(status)) {
      FreePoolBuffer(log);
    } else {
      *installedLog = log;
    }
  }

  DebugConsoleLine("SelfTestAndInstall: BmcStatus %u", instance->BmcStatus);
  return status;
}

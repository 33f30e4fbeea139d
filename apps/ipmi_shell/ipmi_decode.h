// SPDX-License-Identifier: BSD-2-Clause-Patent
// Answers of the BMC as text, in the layout ipmitool prints for the same
// commands, so that a person or a script that knows ipmitool reads the
// UEFI Shell tool's output at once. Every function takes the response data
// after the completion code. Freestanding.
#pragma once

#include <stdint.h>

#include "format/text.h"
#include "include/bmc_self_test_log.h"
#include "uefi/efi_base.h"

namespace shell {

// `mc info` from a Get Device ID answer (11 bytes, or 15 with the auxiliary
// firmware revision).
void FormatDeviceId(const uint8_t *data, uint32_t size, format::Text &out);

// `mc selftest` from a Get Self Test Results answer. False when the BMC
// reports a failure (ipmitool then exits with 1).
bool FormatSelfTest(const uint8_t *data, uint32_t size, format::Text &out);

// `sel info` from a Get SEL Info answer (14 bytes).
void FormatSelInfo(const uint8_t *data, uint32_t size, format::Text &out);

// `chassis bootparam get N` from a Get System Boot Options answer: the
// parameter version, the parameter selector with its invalid bit, the data.
void FormatBootParameter(const uint8_t *data, uint32_t size, format::Text &out);
// Whether a Get System Boot Options answer is for `parameter` and long
// enough for all that FormatBootParameter prints of it.
bool BootParameterAnswerComplete(uint8_t parameter, const uint8_t *data, uint32_t size);

// `raw`: the data bytes, 16 to a line, each line starting with a space.
void FormatRawResponse(const uint8_t *data, uint32_t size, format::Text &out);

// The BmcSelfTestLog record decoded, one "Label : value" line per field.
void FormatSelfTestLog(const BmcSelfTestLog &log, format::Text &out);

// The status name (format/status_text.h), or "EFI status 0x..." for one without a name.
void FormatEfiStatus(EFI_STATUS status, format::Text &out);
// The IPMI text of a completion code ("Invalid command"); null when unknown.
const char *CompletionCodeText(uint8_t completionCode);
// "Ok", "SoftFail", "HardFail", "UpdateMode" or "unknown".
const char *BmcStatusText(uint32_t status);
// The self-test status code's meaning ("soft fail"), "unknown" otherwise.
const char *SelfTestCodeText(uint32_t code);

}  // namespace shell

// SPDX-License-Identifier: BSD-2-Clause-Patent
// Answers a transport request straight from the BMC model, with the
// completion-code rule every back-end applies. Tests of the layers above
// the transport (tables, housekeeping) use it as their IpmiTransport: what
// the model receives is what the layer sent.
#pragma once

#include "sim/bmc/bmc_model.h"
#include "uefi/efi_base.h"

namespace sim {

// Arguments as SendCommand takes them. Null checks as the back-ends make
// them; no answer gives EFI_TIMEOUT; a failing completion code comes back
// alone with EFI_DEVICE_ERROR; a response longer than the capacity gives
// EFI_BUFFER_TOO_SMALL with the size it needs.
EFI_STATUS AnswerFromModel(BmcModel &bmc, uint8_t netFn, uint8_t lun, uint8_t command,
                           const uint8_t *requestData, uint8_t requestDataSize,
                           uint8_t *responseData, uint8_t *responseDataSize,
                           const char *carrier = "kcs");

}  // namespace sim

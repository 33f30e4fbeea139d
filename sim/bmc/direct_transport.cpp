// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/bmc/direct_transport.h"

#include <algorithm>

#include "include/ipmi_types.h"

namespace sim {

// Turns raw transport arguments into an IpmiRequest, runs it through bmc.Handle and packs the
// completion code and data into the caller's buffer, with *responseDataSize as the capacity on
// entry. The model has already run the command when the size check fails, so a repeat after
// EFI_BUFFER_TOO_SMALL runs it again.
EFI_STATUS AnswerFromModel(BmcModel &bmc, uint8_t netFn, uint8_t lun, uint8_t command,
                           const uint8_t *requestData, uint8_t requestDataSize,
                           uint8_t *responseData, uint8_t *responseDataSize, const char *carrier) {
  if (responseDataSize == nullptr || (responseData == nullptr && *responseDataSize != 0) ||
      (requestData == nullptr && requestDataSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  IpmiRequest request;
  request.netFn = netFn;
  request.lun = lun;
  request.command = command;
  if (requestDataSize != 0) request.data.assign(requestData, requestData + requestDataSize);
  std::optional<IpmiResponse> response = bmc.Handle(request, carrier);
  if (!response) return EFI_TIMEOUT;
  if (IpmiCompletionCodeIsFailure(response->completionCode)) {
    // A capacity of 0, which allows a null responseData, skips the store but still reports a size
    // of 1.
    if (*responseDataSize >= 1) responseData[0] = response->completionCode;
    *responseDataSize = 1;
    return EFI_DEVICE_ERROR;
  }
  // The completion code takes one byte: 15 data bytes need a capacity of 16.
  const size_t length = 1 + response->data.size();
  if (length > *responseDataSize) {
    *responseDataSize = static_cast<uint8_t>(length);
    return EFI_BUFFER_TOO_SMALL;
  }
  responseData[0] = response->completionCode;
  std::copy(response->data.begin(), response->data.end(), responseData + 1);
  *responseDataSize = static_cast<uint8_t>(length);
  return EFI_SUCCESS;
}

}  // namespace sim

// SPDX-License-Identifier: BSD-2-Clause-Patent
// EFI status values in the simulator's reports, logs and scenario files,
// named from the one table in format/status_text.h.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "uefi/efi_base.h"

namespace sim {

// Text of a status ("EFI_SUCCESS", "EFI_NOT_FOUND", or the hex value).
std::string StatusName(EFI_STATUS status);

// An EFI_STATUS given as its name ("EFI_DEVICE_ERROR") or as a number.
// Throws std::runtime_error naming the key for anything else.
EFI_STATUS EfiStatusFromJson(const nlohmann::json &value, const std::string &key);

}  // namespace sim

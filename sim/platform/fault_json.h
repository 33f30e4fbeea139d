// Small helpers shared by the simulated platform protocols to read their
// fault settings from scenario JSON.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/uefi/efi_base.h"

namespace sim {

// An EFI_STATUS given as its name ("EFI_DEVICE_ERROR") or as a number.
// Throws std::runtime_error naming the key for anything else.
EFI_STATUS EfiStatusFromJson(const nlohmann::json &value, const std::string &key);

// Name of an EFI_STATUS value ("EFI_TIMEOUT"), or its number in hex.
std::string EfiStatusName(EFI_STATUS status);

}  // namespace sim

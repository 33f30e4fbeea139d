/*
 * Converts EFI status values from scenario JSON and back to text, with one name table serving both
 * directions. A status without a name in the table can still be given as a number and is printed
 * in hex.
 */
#include "sim/platform/fault_json.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace sim {

namespace {

const std::pair<const char *, EFI_STATUS> kStatusNames[] = {
    {"EFI_SUCCESS", EFI_SUCCESS},
    {"EFI_LOAD_ERROR", EFI_LOAD_ERROR},
    {"EFI_INVALID_PARAMETER", EFI_INVALID_PARAMETER},
    {"EFI_UNSUPPORTED", EFI_UNSUPPORTED},
    {"EFI_BAD_BUFFER_SIZE", EFI_BAD_BUFFER_SIZE},
    {"EFI_BUFFER_TOO_SMALL", EFI_BUFFER_TOO_SMALL},
    {"EFI_NOT_READY", EFI_NOT_READY},
    {"EFI_DEVICE_ERROR", EFI_DEVICE_ERROR},
    {"EFI_OUT_OF_RESOURCES", EFI_OUT_OF_RESOURCES},
    {"EFI_NOT_FOUND", EFI_NOT_FOUND},
    {"EFI_ACCESS_DENIED", EFI_ACCESS_DENIED},
    {"EFI_NO_RESPONSE", EFI_NO_RESPONSE},
    {"EFI_TIMEOUT", EFI_TIMEOUT},
    {"EFI_NOT_STARTED", EFI_NOT_STARTED},
    {"EFI_ALREADY_STARTED", EFI_ALREADY_STARTED},
    {"EFI_ABORTED", EFI_ABORTED},
    {"EFI_PROTOCOL_ERROR", EFI_PROTOCOL_ERROR},
    {"EFI_CRC_ERROR", EFI_CRC_ERROR},
};

}  // namespace

EFI_STATUS EfiStatusFromJson(const nlohmann::json &value, const std::string &key) {
  // The second test admits a non-negative number that the JSON value holds as a signed integer. A
  // negative or fractional number falls through to the throw.
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0)) {
    return value.get<uint64_t>();
  }
  if (value.is_string()) {
    const std::string name = value.get<std::string>();
    for (const auto &entry : kStatusNames) {
      // The match is exact, so a number written as a string is rejected too.
      if (name == entry.first) return entry.second;
    }
  }
  throw std::runtime_error(key + ": not an EFI status: " + value.dump());
}

std::string EfiStatusName(EFI_STATUS status) {
  for (const auto &entry : kStatusNames) {
    if (status == entry.second) return entry.first;
  }
  char text[32];
  // The prefix, at most 16 digits and the terminator need 19 of the 32 bytes.
  std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(status));
  return text;
}

}  // namespace sim

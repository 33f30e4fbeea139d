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

// A non-negative integer no larger than max, given as a number or as a
// "0x..." string. Throws std::runtime_error naming the key otherwise.
uint64_t JsonNumber(const nlohmann::json &value, const std::string &key, uint64_t max);

// Name of an EFI_STATUS value ("EFI_TIMEOUT"), or its number in hex.
std::string EfiStatusName(EFI_STATUS status);

// How many of the next occurrences a fault affects: in JSON "forever" means
// every one from now on, 0 none, n > 0 the next n.
class FaultCount {
 public:
  static FaultCount FromJson(const nlohmann::json &value, const std::string &key);
  static FaultCount Always() { return FaultCount(-1); }
  static FaultCount Next(int64_t n) { return FaultCount(n); }
  FaultCount() = default;

  // True when this occurrence is affected; counts it down.
  bool Take();
  bool Armed() const { return remaining_ != 0; }

 private:
  explicit FaultCount(int64_t remaining) : remaining_(remaining) {}
  int64_t remaining_ = 0;  // < 0: always
};

}  // namespace sim

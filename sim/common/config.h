// SPDX-License-Identifier: BSD-2-Clause-Patent
// Helpers for the Configure() methods of every simulator model: key checking,
// numbers given either as JSON numbers or as "0x..." strings, and flags.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace sim {

// Throws std::runtime_error naming the first key of object that is not in
// allowed (or when config is not an object). Every reader of scenario JSON
// checks its object through this, so a typo never passes silently.
template <typename Names>
inline void CheckConfigKeys(const nlohmann::json &config, const char *model, const Names &allowed) {
  if (!config.is_object()) {
    throw std::runtime_error(std::string(model) + ": configuration must be an object");
  }
  for (auto it = config.begin(); it != config.end(); ++it) {
    bool known = false;
    for (const auto &key : allowed) {
      if (it.key() == key) {
        known = true;
        break;
      }
    }
    if (!known) {
      throw std::runtime_error(std::string(model) + ": unknown key \"" + it.key() + "\"");
    }
  }
}

inline void CheckConfigKeys(const nlohmann::json &config, const char *model,
                            std::initializer_list<const char *> allowed) {
  CheckConfigKeys<std::initializer_list<const char *>>(config, model, allowed);
}

// A non-negative integer: a JSON number or a string in C notation ("0x1F").
inline uint64_t ConfigNumber(const nlohmann::json &value, const char *what) {
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0)) {
    return value.get<uint64_t>();
  }
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    size_t used = 0;
    uint64_t parsed = 0;
    try {
      parsed = std::stoull(text, &used, 0);
    } catch (const std::exception &) {
      used = 0;
    }
    if (used == text.size() && !text.empty()) {
      return parsed;
    }
  }
  throw std::runtime_error(std::string(what) + ": expected a non-negative integer, got " +
                           value.dump());
}

// The same, no larger than max.
inline uint64_t ConfigNumber(const nlohmann::json &value, const std::string &what, uint64_t max) {
  const uint64_t number = ConfigNumber(value, what.c_str());
  if (number > max) throw std::runtime_error(what + ": out of range: " + value.dump());
  return number;
}

inline bool ConfigBool(const nlohmann::json &value, const char *what) {
  if (!value.is_boolean()) {
    throw std::runtime_error(std::string(what) + ": expected true or false, got " + value.dump());
  }
  return value.get<bool>();
}

// "How many times", written the same way by every model: a non-negative
// integer, or the string "forever" (kConfigForever here).
inline constexpr uint64_t kConfigForever = ~0ull;

inline uint64_t ConfigCount(const nlohmann::json &value, const char *what) {
  if (value.is_string() && value.get<std::string>() == "forever") {
    return kConfigForever;
  }
  try {
    return ConfigNumber(value, what);
  } catch (const std::runtime_error &) {
    throw std::runtime_error(std::string(what) +
                             ": expected a non-negative integer or \"forever\", got " +
                             value.dump());
  }
}

// The JSON ConfigCount reads back as count.
inline nlohmann::json ConfigCountJson(uint64_t count) {
  if (count == kConfigForever) {
    return "forever";
  }
  return count;
}

}  // namespace sim

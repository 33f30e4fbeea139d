// SPDX-License-Identifier: BSD-2-Clause-Patent
// A boot timeline in the Chrome trace-event format (JSON), which Perfetto
// and chrome://tracing open. Times are virtual.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

class BootTrace {
 public:
  // A complete event ("ph":"X") on the named track.
  void Span(const std::string &track, const std::string &name, uint64_t startNs, uint64_t endNs,
            nlohmann::json args = nlohmann::json::object());
  // An instant event ("ph":"i").
  void Instant(const std::string &track, const std::string &name, uint64_t atNs,
               nlohmann::json args = nlohmann::json::object());

  nlohmann::json ToJson() const;
  size_t EventCount() const { return events_.size(); }

 private:
  int TrackId(const std::string &track);
  std::vector<std::string> tracks_;
  std::vector<nlohmann::json> events_;
};

}  // namespace sim

// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/machine/trace.h"

namespace sim {

namespace {

// Trace-event timestamps are microseconds; keep the nanoseconds as fractions.
double Micros(uint64_t ns) { return static_cast<double>(ns) / 1000.0; }

}  // namespace

// Ids are positions in tracks_ plus one, so the first track named gets 1. Tracks are appended and
// not removed, which keeps an id valid for events already recorded.
int BootTrace::TrackId(const std::string &track) {
  for (size_t i = 0; i < tracks_.size(); ++i) {
    if (tracks_[i] == track) return static_cast<int>(i) + 1;
  }
  tracks_.push_back(track);
  return static_cast<int>(tracks_.size());
}

// An end before the start gives a duration of 0; plain unsigned subtraction would wrap to a huge
// value. A span from 1500 to 4000 ns is stored as ts 1.5 and dur 2.5.
void BootTrace::Span(const std::string &track, const std::string &name, uint64_t startNs,
                     uint64_t endNs, nlohmann::json args) {
  nlohmann::json event = {{"name", name},
                          {"cat", track},
                          {"ph", "X"},
                          {"ts", Micros(startNs)},
                          {"dur", Micros(endNs > startNs ? endNs - startNs : 0)},
                          {"pid", 1},
                          {"tid", TrackId(track)},
                          {"args", std::move(args)}};
  events_.push_back(std::move(event));
}

void BootTrace::Instant(const std::string &track, const std::string &name, uint64_t atNs,
                        nlohmann::json args) {
  // The scope "t" ties the mark to its own track instead of the whole process.
  nlohmann::json event = {{"name", name},
                          {"cat", track},
                          {"ph", "i"},
                          {"s", "t"},
                          {"ts", Micros(atNs)},
                          {"pid", 1},
                          {"tid", TrackId(track)},
                          {"args", std::move(args)}};
  events_.push_back(std::move(event));
}

nlohmann::json BootTrace::ToJson() const {
  nlohmann::json out;
  out["displayTimeUnit"] = "ns";
  nlohmann::json events = nlohmann::json::array();
  events.push_back(
      {{"name", "process_name"}, {"ph", "M"}, {"pid", 1}, {"args", {{"name", "simulated boot"}}}});
  // Names the tracks for the viewer. The tid must follow the same index-plus-one rule as TrackId,
  // or the names would land on other tracks.
  for (size_t i = 0; i < tracks_.size(); ++i) {
    events.push_back({{"name", "thread_name"},
                      {"ph", "M"},
                      {"pid", 1},
                      {"tid", static_cast<int>(i) + 1},
                      {"args", {{"name", tracks_[i]}}}});
  }
  // Events keep the order in which they were recorded; they are not sorted by time.
  for (const auto &event : events_) events.push_back(event);
  out["traceEvents"] = std::move(events);
  return out;
}

}  // namespace sim

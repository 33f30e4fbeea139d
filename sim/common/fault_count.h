// SPDX-License-Identifier: BSD-2-Clause-Patent
// Which occurrences of something a fault hits. Every fault model counts
// its occurrences its own way (transfers, requests, service calls, status
// reads); this decides which of them the fault hits: it lets the first
// `skip` pass untouched, then hits the next `times` (negative: every later
// one).
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace sim {

class FaultCount {
 public:
  static constexpr int64_t kForever = -1;

  // Whether occurrence nth (1: the first since the fault was armed) is hit,
  // for models that number their occurrences themselves.
  static constexpr bool Hits(uint64_t nth, uint64_t skip, int64_t times) {
    return nth > skip && (times < 0 || nth - skip <= static_cast<uint64_t>(times));
  }

  // One occurrence, for models that keep the fault's state in a record of
  // their own: skipLeft is what still passes before the first hit (counted
  // down here), hits what was hit so far (counted up when this one is).
  template <typename Skip, typename Count>
  static bool Take(Skip &skipLeft, int64_t times, Count &hits) {
    if (skipLeft > 0) {
      --skipLeft;
      return false;
    }
    if (times >= 0 && static_cast<uint64_t>(hits) >= static_cast<uint64_t>(times)) return false;
    ++hits;
    return true;
  }

  // A count as a scenario gives it: "forever" every occurrence from now on,
  // 0 none, n > 0 the next n (ConfigCount). Throws std::runtime_error
  // naming the key for anything else.
  static FaultCount FromJson(const nlohmann::json &value, const std::string &key);
  static FaultCount Always() { return FaultCount(0, kForever); }
  static FaultCount Next(int64_t n) { return FaultCount(0, n < 0 ? kForever : n); }
  // The first `skip` occurrences pass, the next `times` are hit.
  static FaultCount After(uint64_t skip, int64_t times) {
    return FaultCount(skip, times < 0 ? kForever : times);
  }
  FaultCount() = default;  // hits nothing

  // The same count with `skip` occurrences passing first.
  FaultCount AfterSkipping(uint64_t skip) const { return FaultCount(skip, times_); }

  // Counts one occurrence; true when the fault hits it.
  bool Take() { return Take(skipLeft_, times_, hits_); }
  // True while an occurrence still to come will be hit.
  bool Armed() const { return times_ < 0 || hits_ < static_cast<uint64_t>(times_); }

 private:
  FaultCount(uint64_t skip, int64_t times) : skipLeft_(skip), times_(times) {}

  uint64_t skipLeft_ = 0;
  int64_t times_ = 0;  // kForever: no end
  uint64_t hits_ = 0;
};

}  // namespace sim

// SPDX-License-Identifier: BSD-2-Clause-Patent
// Shared pieces of the benchmarks: a plain table printer, the scenarios of
// a healthy BMC on each carrier, a bus observer that splits the driver's
// PM-timer busy-waits into single delays and tells what preceded each, and
// a per-byte latency for the IPMB and USB carriers (whose simulated models
// answer in zero virtual time on their own).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/machine/machine.h"

namespace bench {

// --- output --------------------------------------------------------------

// A table printed as Markdown, so that the results page can take it as is.
class Table {
 public:
  explicit Table(std::vector<std::string> header) : header_(std::move(header)) {}
  void Row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  std::string Text() const;

 private:
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
};

std::string Fixed(double value, int decimals);
std::string Thousands(uint64_t value);
// "1.012" or "-" when the floor is 0 (and so is the figure).
std::string Ratio(double measured, double floor, int decimals = 3);

// Reads "--iterations N" style options: the value after name, or fallback.
uint64_t OptionNumber(int argc, char **argv, const std::string &name, uint64_t fallback);
bool OptionFlag(int argc, char **argv, const std::string &name);

// --- scenarios -----------------------------------------------------------

enum class Carrier { Kcs, Ipmb, Usb };
const char *CarrierName(Carrier carrier);
constexpr Carrier kCarriers[] = {Carrier::Kcs, Carrier::Ipmb, Carrier::Usb};

// A healthy BMC reached over the carrier (the driver's selected interface).
nlohmann::json CarrierScenario(Carrier carrier);

// --- latency of the IPMB and USB carriers --------------------------------

// Every byte that crosses the I2C bus or a USB pipe costs nsPerByte of
// virtual time, charged when the transfer returns. Installed through the
// machine's configurePlatform hook; 0 leaves the carriers instant.
void InjectCarrierLatency(sim::Machine &machine, uint64_t nsPerByte);
struct CarrierLatencyTotals {
  uint64_t bytes = 0;
  uint64_t ns = 0;
};
CarrierLatencyTotals CarrierLatencyCharged();
void ResetCarrierLatencyCharged();

// --- bus observer ---------------------------------------------------------

// What preceded a busy-wait on the PM timer.
enum class DelayCause {
  KcsIbfSet,    // a KCS status read with IBF still set
  KcsObfClear,  // a KCS status read in READ/IDLE state with IBF clear and no OBF yet
  Other,        // anything else (the USB busy pause, the readiness wait, ...)
};

struct Delay {
  uint64_t startNs;
  uint64_t endNs;
  uint32_t ticks;  // PM-timer ticks between the first and the last reading
  DelayCause cause;
};

// Chains itself behind the machine's own onAccess handler.
class BusObserver {
 public:
  explicit BusObserver(sim::Machine &machine);
  void Reset();

  const std::vector<Delay> &Delays();  // every wait seen so far
  uint64_t KcsStatusReads() const { return kcsStatusReads_; }
  uint64_t KcsDataReads() const { return kcsDataReads_; }
  uint64_t KcsDataWrites() const { return kcsDataWrites_; }
  uint64_t KcsCommandWrites() const { return kcsCommandWrites_; }
  uint64_t PmTimerReads() const { return pmTimerReads_; }
  uint64_t PortAccesses() const { return portAccesses_; }
  uint64_t Accesses() const { return accesses_; }
  // Memory writes to one address (e.g. a pad's DW0, written once per check
  // of the pad).
  void WatchMmioWrites(uint64_t address) { watchedAddress_ = address; }
  uint64_t WatchedMmioWrites() const { return watchedWrites_; }

 private:
  void See(const sim::BusAccess &access);
  void Flush();

  struct TimerRead {
    uint64_t timeNs;
    uint32_t reading;
    uint64_t pauses;  // the board's spin-loop hints so far
  };
  sim::Board &board_;
  std::vector<Delay> delays_;
  std::vector<TimerRead> reads_;  // since the last other access
  DelayCause sequenceCause_ = DelayCause::Other;
  bool havePrevious_ = false;
  sim::BusAccess previous_{};  // the last access that was not a PM-timer read
  uint64_t kcsStatusReads_ = 0;
  uint64_t kcsDataReads_ = 0;
  uint64_t kcsDataWrites_ = 0;
  uint64_t kcsCommandWrites_ = 0;
  uint64_t pmTimerReads_ = 0;
  uint64_t portAccesses_ = 0;
  uint64_t accesses_ = 0;
  uint64_t watchedAddress_ = ~0ull;
  uint64_t watchedWrites_ = 0;
};

// Bytes of the request and response images the KCS device saw (from its
// phase log: every request taken, every response placed).
struct KcsImageBytes {
  uint64_t transfers = 0;
  uint64_t requestBytes = 0;
  uint64_t responseBytes = 0;
};
KcsImageBytes KcsBytes(const sim::KcsDevice &kcs);

}  // namespace bench

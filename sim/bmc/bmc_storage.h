// SPDX-License-Identifier: BSD-2-Clause-Patent
// BMC model command group: the SEL with reservations and erase progress, SEL time and UTC offset.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/bmc/ipmi_message.h"

namespace sim {

class VirtualClock;

// One SEL record as the BMC stores it: 16 bytes, record ID in bytes 0-1 and
// (for record types below 0xE0) the BMC's timestamp in bytes 3-6.
using SelRecord = std::array<uint8_t, 16>;

class BmcStorage {
 public:
  static constexpr uint16_t kUtcOffsetUnspecified = 0x07FF;

  // True when the request belongs to this group; the answer is then in response.
  bool Handle(const IpmiRequest &request, IpmiResponse &response, const VirtualClock *clock);
  void Configure(const nlohmann::json &config);
  nlohmann::json Dump() const;

  // --- SEL contents ------------------------------------------------------
  const std::vector<SelRecord> &Entries() const { return entries_; }
  // Adds a record the way the BMC logs one of its own events: the next
  // record ID, and the timestamp for record types below 0xE0. Sets the
  // overflow flag and drops the record when the SEL is full. Returns the
  // record ID, or nullopt when dropped.
  std::optional<uint16_t> LogRecord(SelRecord record, uint32_t timestamp);
  // Fills the SEL up to its capacity with temperature threshold events.
  void Fill(uint32_t timestamp);
  void SetCapacity(size_t entries) { capacity_ = entries; }
  size_t Capacity() const { return capacity_; }
  bool Overflow() const { return overflow_; }
  void SetOverflow(bool overflow) { overflow_ = overflow; }

  // --- operation support ---------------------------------------------------
  void SetReserveSupported(bool supported) { reserveSupported_ = supported; }
  void SetDeleteSupported(bool supported) { deleteSupported_ = supported; }
  // Get SEL Info byte 14: bit 7 overflow, bit 3 delete, bit 1 reserve.
  uint8_t OperationSupport() const;

  // --- reservations --------------------------------------------------------
  // The valid reservation, if any.
  std::optional<uint16_t> Reservation() const;
  void CancelReservation() { reservationValid_ = false; }
  // The reservation is cancelled just before the listed erasure-status
  // queries (1-based, counted over the model's life) are handled.
  void CancelReservationAtStatusQueries(std::set<uint32_t> queries) {
    cancelAtStatusQuery_ = std::move(queries);
  }

  // --- erasure ---------------------------------------------------------------
  // Clear SEL answers (the start included) that report "erasure in
  // progress" before one reports it complete; 0: the start completes it.
  void SetClearInProgressAnswers(uint32_t answers) { clearInProgressAnswers_ = answers; }
  bool EraseInProgress() const { return erasing_; }
  uint32_t StatusQueries() const { return statusQueries_; }

  // The next Delete SEL Entry requests (with a valid reservation) are
  // answered with these completion codes, one each, before normal service.
  void QueueDeleteCompletionCode(uint8_t code) { deleteCodes_.push_back(code); }

  // --- clock -----------------------------------------------------------------
  // SEL time at virtual time nowNs; it advances one second per second.
  uint32_t SelTimeAt(uint64_t nowNs) const;
  void SetSelTime(uint32_t seconds, uint64_t nowNs);
  uint16_t UtcOffset() const { return utcOffset_; }
  void SetUtcOffset(uint16_t offset) { utcOffset_ = offset; }

 private:
  void HandleGetSelInfo(uint64_t nowNs, IpmiResponse &response) const;
  void HandleReserveSel(IpmiResponse &response);
  void HandleGetSelEntry(const std::vector<uint8_t> &data, IpmiResponse &response) const;
  void HandleAddSelEntry(const std::vector<uint8_t> &data, uint64_t nowNs, IpmiResponse &response);
  void HandleDeleteSelEntry(const std::vector<uint8_t> &data, uint64_t nowNs,
                            IpmiResponse &response);
  void HandleClearSel(const std::vector<uint8_t> &data, uint64_t nowNs, IpmiResponse &response);
  bool ReservationAccepted(uint16_t id) const;
  // Index of the record that a request's record ID names (0x0000 first,
  // 0xFFFF last), or nullopt.
  std::optional<size_t> FindRecord(uint16_t id) const;
  void CompleteErase(uint64_t nowNs);
  void SelChanged() { reservationValid_ = false; }

  std::vector<SelRecord> entries_;
  size_t capacity_ = 128;
  bool overflow_ = false;
  uint16_t nextRecordId_ = 1;
  uint32_t lastAddition_ = 0xFFFFFFFF;  // never
  uint32_t lastErase_ = 0xFFFFFFFF;     // never

  bool reserveSupported_ = true;
  bool deleteSupported_ = true;
  uint16_t reservationId_ = 0;
  bool reservationValid_ = false;
  std::set<uint32_t> cancelAtStatusQuery_;

  uint32_t clearInProgressAnswers_ = 0;
  uint32_t eraseAnswersLeft_ = 0;
  bool erasing_ = false;
  uint32_t statusQueries_ = 0;
  std::deque<uint8_t> deleteCodes_;

  uint32_t selTimeBase_ = 0;
  uint64_t selTimeBaseNs_ = 0;
  uint16_t utcOffset_ = kUtcOffsetUnspecified;
};

}  // namespace sim

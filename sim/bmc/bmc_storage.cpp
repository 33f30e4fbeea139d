// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC's System Event Log and SEL clock.
//
// A reservation is taken with Reserve SEL and cancelled by any change of the
// SEL (add, delete, completed erasure) or by the script; Clear SEL and Delete
// SEL Entry need the current reservation (0x0000 on a BMC without
// reservations) and answer 0xC5 otherwise. While an erasure is in progress
// every other SEL access answers 0x81.
#include "sim/bmc/bmc_storage.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "include/ipmi_commands.h"
#include "sim/bmc/sel_format.h"
#include "sim/common/config.h"
#include "sim/common/virtual_clock.h"

namespace sim {
namespace {

constexpr uint8_t kCcOk = 0x00;
constexpr uint8_t kCcEraseInProgress = 0x81;
constexpr uint8_t kCcInvalidCommand = 0xC1;
constexpr uint8_t kCcOutOfSpace = 0xC4;
constexpr uint8_t kCcReservationCancelled = 0xC5;
constexpr uint8_t kCcRequestLength = 0xC7;
constexpr uint8_t kCcParameterOutOfRange = 0xC9;
constexpr uint8_t kCcNotPresent = 0xCB;
constexpr uint8_t kCcInvalidField = 0xCC;

constexpr uint8_t kSelVersion = 0x51;
constexpr uint8_t kClearInitiate = 0xAA;
constexpr uint8_t kClearGetStatus = 0x00;
constexpr uint8_t kEraseInProgressProgress = 0x00;
constexpr uint8_t kEraseCompletedProgress = 0x01;
constexpr uint8_t kFirstNonTimestampedType = 0xE0;

uint16_t Le16(const std::vector<uint8_t> &data, size_t at) {
  return static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
}

void PutLe16(std::vector<uint8_t> &out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutLe32(std::vector<uint8_t> &out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint16_t RecordId(const SelRecord &record) {
  return static_cast<uint16_t>(record[0] | (record[1] << 8));
}

uint64_t NowNs(const VirtualClock *clock) { return clock != nullptr ? clock->NowNs() : 0; }

void Answer(IpmiResponse &response, uint8_t completionCode) {
  response.completionCode = completionCode;
  response.data.clear();
}

uint8_t ByteOf(const nlohmann::json &value, const char *key) {
  const uint64_t byte = ConfigNumber(value, (std::string("storage.") + key).c_str());
  if (byte > 0xFF) throw std::runtime_error(std::string("storage.") + key + ": not a byte");
  return static_cast<uint8_t>(byte);
}

}  // namespace

uint32_t BmcStorage::SelTimeAt(uint64_t nowNs) const {
  const uint64_t elapsed = nowNs >= selTimeBaseNs_ ? nowNs - selTimeBaseNs_ : 0;
  return static_cast<uint32_t>(selTimeBase_ + elapsed / 1000000000ull);
}

void BmcStorage::SetSelTime(uint32_t seconds, uint64_t nowNs) {
  selTimeBase_ = seconds;
  selTimeBaseNs_ = nowNs;
}

uint8_t BmcStorage::OperationSupport() const {
  return static_cast<uint8_t>((overflow_ ? 0x80 : 0) | (deleteSupported_ ? 0x08 : 0) |
                              (reserveSupported_ ? 0x02 : 0));
}

std::optional<uint16_t> BmcStorage::Reservation() const {
  if (!reservationValid_) return std::nullopt;
  return reservationId_;
}

std::optional<uint16_t> BmcStorage::LogRecord(SelRecord record, uint32_t timestamp) {
  if (entries_.size() >= capacity_) {
    overflow_ = true;
    return std::nullopt;
  }
  const uint16_t id = nextRecordId_;
  // 0x0000 and 0xFFFF name the first and the last record in requests.
  nextRecordId_ = static_cast<uint16_t>(nextRecordId_ + 1);
  if (nextRecordId_ == 0xFFFF) nextRecordId_ = 1;
  record[0] = static_cast<uint8_t>(id);
  record[1] = static_cast<uint8_t>(id >> 8);
  if (record[2] < kFirstNonTimestampedType) {
    for (int i = 0; i < 4; ++i) record[3 + i] = static_cast<uint8_t>(timestamp >> (8 * i));
  }
  entries_.push_back(record);
  lastAddition_ = timestamp;
  SelChanged();
  return id;
}

void BmcStorage::Fill(uint32_t timestamp) {
  // Temperature sensor 0x30, upper critical going high, as a BMC logs it.
  const SelRecord filler = {0,    0,    0x02, 0,    0,    0,    0,    0x20,
                            0x00, 0x04, 0x01, 0x30, 0x01, 0x59, 0x5A, 0x50};
  while (entries_.size() < capacity_) LogRecord(filler, timestamp);
}

bool BmcStorage::ReservationAccepted(uint16_t id) const {
  if (!reserveSupported_) return id == 0x0000;
  return reservationValid_ && id == reservationId_;
}

std::optional<size_t> BmcStorage::FindRecord(uint16_t id) const {
  if (entries_.empty()) return std::nullopt;
  if (id == 0x0000) return 0;
  if (id == 0xFFFF) return entries_.size() - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (RecordId(entries_[i]) == id) return i;
  }
  return std::nullopt;
}

void BmcStorage::CompleteErase(uint64_t nowNs) {
  entries_.clear();
  overflow_ = false;
  erasing_ = false;
  lastErase_ = SelTimeAt(nowNs);
  SelChanged();
}

bool BmcStorage::Handle(const IpmiRequest &request, IpmiResponse &response,
                        const VirtualClock *clock) {
  if (request.netFn != kNetFnStorage) return false;
  const uint64_t nowNs = NowNs(clock);
  const std::vector<uint8_t> &data = request.data;
  switch (request.command) {
    case IpmiStorage::kGetSelInfo:
      HandleGetSelInfo(nowNs, response);
      return true;
    case IpmiStorage::kReserveSel:
      HandleReserveSel(response);
      return true;
    case IpmiStorage::kGetSelEntry:
      HandleGetSelEntry(data, response);
      return true;
    case IpmiStorage::kAddSelEntry:
      HandleAddSelEntry(data, nowNs, response);
      return true;
    case IpmiStorage::kDeleteSelEntry:
      HandleDeleteSelEntry(data, nowNs, response);
      return true;
    case IpmiStorage::kClearSel:
      HandleClearSel(data, nowNs, response);
      return true;
    case IpmiStorage::kGetSelTime:
      Answer(response, kCcOk);
      PutLe32(response.data, SelTimeAt(nowNs));
      return true;
    case IpmiStorage::kSetSelTime:
      if (data.size() != 4) {
        Answer(response, kCcRequestLength);
      } else {
        SetSelTime(static_cast<uint32_t>(data[0] | (data[1] << 8) | (data[2] << 16)) |
                       (static_cast<uint32_t>(data[3]) << 24),
                   nowNs);
        Answer(response, kCcOk);
      }
      return true;
    case IpmiStorage::kGetSelTimeUtcOffset:
      Answer(response, kCcOk);
      PutLe16(response.data, utcOffset_);
      return true;
    case IpmiStorage::kSetSelTimeUtcOffset: {
      if (data.size() != 2) {
        Answer(response, kCcRequestLength);
        return true;
      }
      const uint16_t raw = Le16(data, 0);
      const int16_t minutes = static_cast<int16_t>(raw);
      if (raw != kUtcOffsetUnspecified && (minutes < -1440 || minutes > 1440)) {
        Answer(response, kCcInvalidField);
      } else {
        utcOffset_ = raw;
        Answer(response, kCcOk);
      }
      return true;
    }
    default:
      return false;
  }
}

void BmcStorage::HandleGetSelInfo(uint64_t nowNs, IpmiResponse &response) const {
  (void)nowNs;
  Answer(response, kCcOk);
  response.data.push_back(kSelVersion);
  PutLe16(response.data, static_cast<uint16_t>(entries_.size()));
  const size_t freeBytes = (capacity_ > entries_.size() ? capacity_ - entries_.size() : 0) * 16;
  PutLe16(response.data, static_cast<uint16_t>(freeBytes > 0xFFFF ? 0xFFFF : freeBytes));
  PutLe32(response.data, lastAddition_);
  PutLe32(response.data, lastErase_);
  response.data.push_back(OperationSupport());
}

void BmcStorage::HandleReserveSel(IpmiResponse &response) {
  if (!reserveSupported_) {
    Answer(response, kCcInvalidCommand);
    return;
  }
  reservationId_ = static_cast<uint16_t>(reservationId_ + 1);
  if (reservationId_ == 0) reservationId_ = 1;  // 0x0000 is "no reservation"
  reservationValid_ = true;
  Answer(response, kCcOk);
  PutLe16(response.data, reservationId_);
}

void BmcStorage::HandleGetSelEntry(const std::vector<uint8_t> &data, IpmiResponse &response) const {
  // Reservation ID (2), record ID (2), offset, bytes to read (0xFF: all).
  if (data.size() != 6) return Answer(response, kCcRequestLength);
  if (erasing_) return Answer(response, kCcEraseInProgress);
  const uint8_t offset = data[4];
  // A reservation is needed only to read a record in parts.
  if (offset != 0 && !ReservationAccepted(Le16(data, 0))) {
    return Answer(response, kCcReservationCancelled);
  }
  const std::optional<size_t> index = FindRecord(Le16(data, 2));
  if (!index) return Answer(response, kCcNotPresent);
  if (offset >= 16) return Answer(response, kCcParameterOutOfRange);
  size_t count = data[5] == 0xFF ? 16u - offset : data[5];
  if (offset + count > 16) return Answer(response, kCcParameterOutOfRange);
  Answer(response, kCcOk);
  const uint16_t next = *index + 1 < entries_.size() ? RecordId(entries_[*index + 1]) : 0xFFFF;
  PutLe16(response.data, next);
  const SelRecord &record = entries_[*index];
  response.data.insert(response.data.end(), record.begin() + offset,
                       record.begin() + offset + count);
}

void BmcStorage::HandleAddSelEntry(const std::vector<uint8_t> &data, uint64_t nowNs,
                                   IpmiResponse &response) {
  if (data.size() != 16) return Answer(response, kCcRequestLength);
  if (erasing_) return Answer(response, kCcEraseInProgress);
  SelRecord record;
  std::copy(data.begin(), data.end(), record.begin());
  const std::optional<uint16_t> id = LogRecord(record, SelTimeAt(nowNs));
  if (!id) return Answer(response, kCcOutOfSpace);
  Answer(response, kCcOk);
  PutLe16(response.data, *id);
}

void BmcStorage::HandleDeleteSelEntry(const std::vector<uint8_t> &data, uint64_t nowNs,
                                      IpmiResponse &response) {
  if (!deleteSupported_) return Answer(response, kCcInvalidCommand);
  // Reservation ID (2), record ID (2).
  if (data.size() != 4) return Answer(response, kCcRequestLength);
  if (erasing_) return Answer(response, kCcEraseInProgress);
  if (!ReservationAccepted(Le16(data, 0))) return Answer(response, kCcReservationCancelled);
  if (!deleteCodes_.empty()) {
    const uint8_t code = deleteCodes_.front();
    deleteCodes_.pop_front();
    return Answer(response, code);
  }
  const std::optional<size_t> index = FindRecord(Le16(data, 2));
  if (!index) return Answer(response, kCcNotPresent);
  const uint16_t id = RecordId(entries_[*index]);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*index));
  lastErase_ = SelTimeAt(nowNs);
  SelChanged();
  Answer(response, kCcOk);
  PutLe16(response.data, id);
}

void BmcStorage::HandleClearSel(const std::vector<uint8_t> &data, uint64_t nowNs,
                                IpmiResponse &response) {
  // Reservation ID (2), 'C' 'L' 'R', action: 0xAA start, 0x00 get status.
  if (data.size() != 6) return Answer(response, kCcRequestLength);
  if (data[2] != 'C' || data[3] != 'L' || data[4] != 'R') {
    return Answer(response, kCcInvalidField);
  }
  const uint8_t action = data[5];
  if (action != kClearInitiate && action != kClearGetStatus) {
    return Answer(response, kCcInvalidField);
  }
  if (action == kClearGetStatus) {
    ++statusQueries_;
    if (cancelAtStatusQuery_.count(statusQueries_) != 0) CancelReservation();
  }
  if (!ReservationAccepted(Le16(data, 0))) return Answer(response, kCcReservationCancelled);

  if (action == kClearInitiate && !erasing_) {
    erasing_ = true;
    eraseAnswersLeft_ = clearInProgressAnswers_;
  }
  uint8_t progress = kEraseCompletedProgress;
  if (erasing_) {
    if (eraseAnswersLeft_ == 0) {
      CompleteErase(nowNs);
    } else {
      --eraseAnswersLeft_;
      progress = kEraseInProgressProgress;
    }
  }
  Answer(response, kCcOk);
  response.data.push_back(progress);
}

namespace {

std::string Hex(const uint8_t *bytes, size_t size) {
  std::string out;
  char buffer[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(buffer, sizeof(buffer), "%02x", bytes[i]);
    out += buffer;
  }
  return out;
}

// A record given as 16 numbers, as 32 hex digits, or as an object whose
// "bytes" is one of these (its "text" is ignored).
SelRecord RecordFromJson(const nlohmann::json &entry) {
  if (entry.is_object()) CheckConfigKeys(entry, "storage.entries[]", {"bytes", "text"});
  const nlohmann::json &bytes = entry.is_object() ? entry.at("bytes") : entry;
  SelRecord record{};
  if (bytes.is_string()) {
    const std::string text = bytes.get<std::string>();
    if (text.size() != 32) throw std::runtime_error("storage.entries: 32 hex digits per record");
    for (size_t i = 0; i < 16; ++i) {
      size_t used = 0;
      unsigned long value = 0;
      try {
        value = std::stoul(text.substr(2 * i, 2), &used, 16);
      } catch (const std::exception &) {
        used = 0;
      }
      if (used != 2) throw std::runtime_error("storage.entries: not hex: " + text);
      record[i] = static_cast<uint8_t>(value);
    }
    return record;
  }
  if (!bytes.is_array() || bytes.size() != 16) {
    throw std::runtime_error("storage.entries: each record is 16 bytes");
  }
  for (size_t i = 0; i < 16; ++i) record[i] = ByteOf(bytes[i], "entries");
  return record;
}

}  // namespace

// Keys of the "storage" object, all optional; absent keys keep the current
// state. Dump writes the same shape, so a dump can be fed back.
//   "selTime": SEL time (seconds since 1970) at virtual time "selTimeAtNs" (default 0);
//   "utcOffset": SEL time UTC offset in signed minutes, or 2047 (0x07FF) for none;
//   "capacity": records the SEL holds (default 128);
//   "entries": the SEL's records, each 16 bytes (numbers, 32 hex digits, or
//              {"bytes": ...}); a record ID of 0 gets the next ID and, for
//              record types below 0xE0, a timestamp of 0 gets "selTime";
//   "fill": true to fill the SEL to capacity after "entries" (not dumped);
//   "nextRecordId": the ID the next record gets;
//   "overflow": the overflow flag;
//   "reserveSupported", "deleteSupported": operation support (default true);
//   "reservation": the valid reservation ID, or null;
//   "clearInProgressAnswers": Clear SEL answers, the start included, that
//              report "in progress" before an erasure completes (default 0);
//   "eraseInProgress", "eraseAnswersLeft": a running erasure;
//   "statusQueries": erasure-status queries answered so far;
//   "cancelReservationAtStatusQueries": status queries (1-based, counted
//              like "statusQueries") before which the reservation is cancelled;
//   "deleteCompletionCodes": completion codes for the next Delete SEL Entry requests;
//   "lastAddition", "lastErase": the times Get SEL Info reports (0xFFFFFFFF: never);
//   "operationSupport": written by Dump for readers, ignored here.
void BmcStorage::Configure(const nlohmann::json &config) {
  CheckConfigKeys(config, "storage",
                  {"selTime",
                   "selTimeAtNs",
                   "utcOffset",
                   "capacity",
                   "entries",
                   "fill",
                   "nextRecordId",
                   "overflow",
                   "reserveSupported",
                   "deleteSupported",
                   "reservation",
                   "clearInProgressAnswers",
                   "eraseInProgress",
                   "eraseAnswersLeft",
                   "statusQueries",
                   "cancelReservationAtStatusQueries",
                   "deleteCompletionCodes",
                   "lastAddition",
                   "lastErase",
                   "operationSupport"});
  auto number = [&](const char *key, uint64_t max) {
    const uint64_t value = ConfigNumber(config[key], (std::string("storage.") + key).c_str());
    if (value > max) throw std::runtime_error(std::string("storage.") + key + ": out of range");
    return value;
  };
  if (config.contains("selTime") || config.contains("selTimeAtNs")) {
    const uint32_t seconds = config.contains("selTime")
                                 ? static_cast<uint32_t>(number("selTime", 0xFFFFFFFF))
                                 : selTimeBase_;
    const uint64_t atNs = config.contains("selTimeAtNs") ? number("selTimeAtNs", UINT64_MAX) : 0;
    SetSelTime(seconds, atNs);
  }
  if (config.contains("utcOffset")) {
    const nlohmann::json &value = config["utcOffset"];
    if (!value.is_number_integer()) throw std::runtime_error("storage.utcOffset: minutes");
    const int64_t minutes = value.get<int64_t>();
    if (minutes != kUtcOffsetUnspecified && (minutes < -1440 || minutes > 1440)) {
      throw std::runtime_error("storage.utcOffset: -1440 to 1440, or 2047");
    }
    utcOffset_ = static_cast<uint16_t>(minutes);
  }
  if (config.contains("capacity")) capacity_ = number("capacity", 0xFFFF);
  if (config.contains("nextRecordId")) {
    nextRecordId_ = static_cast<uint16_t>(number("nextRecordId", 0xFFFE));
    if (nextRecordId_ == 0) throw std::runtime_error("storage.nextRecordId: 1 to 0xFFFE");
  }
  if (config.contains("overflow")) overflow_ = ConfigBool(config["overflow"], "storage.overflow");
  if (config.contains("reserveSupported")) {
    reserveSupported_ = ConfigBool(config["reserveSupported"], "storage.reserveSupported");
  }
  if (config.contains("deleteSupported")) {
    deleteSupported_ = ConfigBool(config["deleteSupported"], "storage.deleteSupported");
  }
  if (config.contains("clearInProgressAnswers")) {
    clearInProgressAnswers_ = static_cast<uint32_t>(number("clearInProgressAnswers", 0xFFFFFFFF));
  }
  if (config.contains("eraseInProgress")) {
    erasing_ = ConfigBool(config["eraseInProgress"], "storage.eraseInProgress");
  }
  if (config.contains("eraseAnswersLeft")) {
    eraseAnswersLeft_ = static_cast<uint32_t>(number("eraseAnswersLeft", 0xFFFFFFFF));
  }
  if (config.contains("statusQueries")) {
    statusQueries_ = static_cast<uint32_t>(number("statusQueries", 0xFFFFFFFF));
  }
  if (config.contains("cancelReservationAtStatusQueries")) {
    cancelAtStatusQuery_.clear();
    for (const auto &query : config["cancelReservationAtStatusQueries"]) {
      cancelAtStatusQuery_.insert(
          static_cast<uint32_t>(ConfigNumber(query, "storage.cancelReservationAtStatusQueries")));
    }
  }
  if (config.contains("deleteCompletionCodes")) {
    deleteCodes_.clear();
    for (const auto &code : config["deleteCompletionCodes"]) {
      deleteCodes_.push_back(ByteOf(code, "deleteCompletionCodes"));
    }
  }
  if (config.contains("entries")) {
    if (!config["entries"].is_array()) throw std::runtime_error("storage.entries: an array");
    entries_.clear();
    for (const auto &entry : config["entries"]) {
      SelRecord record = RecordFromJson(entry);
      const uint16_t id = RecordId(record);
      const bool stamped = record[2] < kFirstNonTimestampedType;
      const uint32_t timestamp =
          static_cast<uint32_t>(record[3] | (record[4] << 8) | (record[5] << 16)) |
          (static_cast<uint32_t>(record[6]) << 24);
      if (id == 0) {
        // Added as the BMC adds its own events (this may set the overflow flag).
        LogRecord(record, stamped && timestamp == 0 ? SelTimeAt(0) : timestamp);
        continue;
      }
      if (entries_.size() >= capacity_) throw std::runtime_error("storage.entries: over capacity");
      entries_.push_back(record);
      if (id >= nextRecordId_ && id < 0xFFFE) nextRecordId_ = static_cast<uint16_t>(id + 1);
    }
  }
  if (config.contains("fill") && ConfigBool(config["fill"], "storage.fill")) Fill(SelTimeAt(0));
  if (config.contains("lastAddition")) {
    lastAddition_ = static_cast<uint32_t>(number("lastAddition", 0xFFFFFFFF));
  }
  if (config.contains("lastErase"))
    lastErase_ = static_cast<uint32_t>(number("lastErase", 0xFFFFFFFF));
  // Last, as any change of the SEL above cancels it.
  if (config.contains("reservation")) {
    if (config["reservation"].is_null()) {
      reservationValid_ = false;
    } else {
      reservationId_ = static_cast<uint16_t>(number("reservation", 0xFFFF));
      reservationValid_ = true;
    }
  }
}

nlohmann::json BmcStorage::Dump() const {
  nlohmann::json entries = nlohmann::json::array();
  for (const SelRecord &record : entries_) {
    entries.push_back(
        {{"bytes", Hex(record.data(), record.size())}, {"text", FormatSelEntry(record)}});
  }
  nlohmann::json dump = {
      {"selTime", selTimeBase_},
      {"selTimeAtNs", selTimeBaseNs_},
      {"utcOffset", utcOffset_ == kUtcOffsetUnspecified
                        ? static_cast<int>(kUtcOffsetUnspecified)
                        : static_cast<int>(static_cast<int16_t>(utcOffset_))},
      {"capacity", capacity_},
      {"entries", entries},
      {"nextRecordId", nextRecordId_},
      {"overflow", overflow_},
      {"reserveSupported", reserveSupported_},
      {"deleteSupported", deleteSupported_},
      {"clearInProgressAnswers", clearInProgressAnswers_},
      {"eraseInProgress", erasing_},
      {"eraseAnswersLeft", eraseAnswersLeft_},
      {"statusQueries", statusQueries_},
      {"cancelReservationAtStatusQueries", cancelAtStatusQuery_},
      {"deleteCompletionCodes", std::vector<uint8_t>(deleteCodes_.begin(), deleteCodes_.end())},
      {"lastAddition", lastAddition_},
      {"lastErase", lastErase_},
      // Get SEL Info byte 14, for readers; derived, so ignored when fed back.
      {"operationSupport", OperationSupport()},
  };
  dump["reservation"] =
      reservationValid_ ? nlohmann::json(reservationId_) : nlohmann::json(nullptr);
  return dump;
}

}  // namespace sim

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC side of the KCS state machine, computed lazily from the virtual
// clock. Control codes and the request/response images as the host driver
// sends and expects them:
//   command register: 0x60 GET_STATUS/ABORT, 0x61 WRITE_START, 0x62 WRITE_END
//   data register:    request bytes, 0x68 READ, the 0x00 of the error exit
//   request  image: NetFn/LUN | command | data...
//   response image: NetFn+1/LUN | command | completion code | data...
#include "sim/bmc/kcs_device.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "board_profile.h"
#include "sim/common/config.h"
#include "sim/common/fault_count.h"

namespace sim {

namespace {

// Turns host accesses to two I/O ports into requests for a BmcModel and hands the answers back one
// byte at a time. Read, Write and PeekStatus first call Advance, which replays whatever has fallen
// due: input_ goes through Consume to the command or data handler, and responseReadyNs_ releases
// the first response byte. What a byte means depends on state_ together with abortStep_ and
// lastByteNext_. The last request byte leads to FinishRequest, which calls the model. Faults are
// matched by transfer number along the way, and phases_ records the course in virtual time.
constexpr uint8_t kStateIdle = 0;
constexpr uint8_t kStateRead = 1;
constexpr uint8_t kStateWrite = 2;
constexpr uint8_t kStateError = 3;

constexpr uint8_t kGetStatusAbort = 0x60;
constexpr uint8_t kWriteStart = 0x61;
constexpr uint8_t kWriteEnd = 0x62;
constexpr uint8_t kRead = 0x68;

// Status codes the BMC reports in the error exit.
constexpr uint8_t kStatusNoError = 0x00;
constexpr uint8_t kStatusAbortedByCommand = 0x01;
constexpr uint8_t kStatusIllegalControlCode = 0x02;
constexpr uint8_t kStatusLengthError = 0x06;
constexpr uint8_t kStatusUnspecified = 0xFF;

// Filler appended by the extra-bytes fault, easy to spot in a hex log.
constexpr uint8_t kExtraBytePattern = 0xEE;
// Stands for "no event due". As the largest value it loses against every real due time, and
// Advance returns when nothing else is left.
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

struct FaultName {
  KcsFaultKind kind;
  const char *name;
};
// Used in both directions, by ParseFault and FaultToJson, so a kind missing here could neither be
// configured nor dumped by name.
constexpr FaultName kFaultNames[] = {
    {KcsFaultKind::IbfStuck, "ibf-stuck"},     {KcsFaultKind::UnexpectedState, "unexpected-state"},
    {KcsFaultKind::IdleAfter, "idle-after"},   {KcsFaultKind::ExtraBytes, "extra-bytes"},
    {KcsFaultKind::NoAnswer, "no-answer"},     {KcsFaultKind::ObfStuck, "obf-stuck"},
    {KcsFaultKind::ErrorState, "error-state"},
};

// Indexed by the KCS state code, so the order must follow kStateIdle to kStateError.
constexpr const char *kStateNames[] = {"idle", "read", "write", "error"};

// Bytes are separated by single spaces, as in "18 01"; an empty vector gives an empty string. The
// buffer holds exactly a space, two digits and the terminator.
std::string Hex(const std::vector<uint8_t> &bytes) {
  std::string text;
  char part[4];
  for (uint8_t b : bytes) {
    std::snprintf(part, sizeof part, "%s%02X", text.empty() ? "" : " ", b);
    text += part;
  }
  return text;
}

std::string HexByte(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// Puts the key into the error text and rejects values above max, so that callers can narrow or
// multiply the result without overflow.
uint64_t Number(const nlohmann::json &value, const std::string &key, uint64_t max) {
  const uint64_t number = ConfigNumber(value, ("kcs: " + key).c_str());
  if (number > max) throw std::runtime_error("kcs: " + key + ": out of range");
  return number;
}

bool Bool(const nlohmann::json &value, const std::string &key) {
  return ConfigBool(value, ("kcs: " + key).c_str());
}

// One entry of "faults":
//   { "kind": "ibf-stuck" | "unexpected-state" | "idle-after" | "extra-bytes" |
//             "no-answer" | "obf-stuck" | "error-state",
//     "skip": n (transfers left alone first), "times": n or "forever"
//     (transfers affected, default "forever"), "atByte": n (host write of
//     the transfer, WRITE_START is 0), "state": "idle" | "read" | "write" |
//     "error", "bytes": n, "recover": bool, "forNs": n or "forever"
//     (ibf-stuck: how long, default "forever") }
KcsFault ParseFault(const nlohmann::json &item) {
  // Keys are checked before any value is read, so a misspelt one is reported instead of silently
  // leaving a default in place.
  CheckConfigKeys(item, "kcs: faults[]",
                  {"kind", "skip", "times", "atByte", "state", "bytes", "recover", "forNs"});
  KcsFault fault;
  bool haveKind = false;
  for (const auto &[key, value] : item.items()) {
    const std::string name = "faults." + key;
    if (key == "kind") {
      if (value.is_string()) {
        for (const FaultName &entry : kFaultNames) {
          if (value.get<std::string>() == entry.name) {
            fault.kind = entry.kind;
            haveKind = true;
          }
        }
      }
      if (!haveKind) throw std::runtime_error("kcs: faults.kind: unknown fault " + value.dump());
    } else if (key == "skip") {
      fault.skip = static_cast<uint32_t>(Number(value, name, 0xFFFFFFFFu));
    } else if (key == "times") {
      const uint64_t times = ConfigCount(value, ("kcs: " + name).c_str());
      // A negative count means every later transfer, so a large finite count is clamped:
      // 0xFFFFFFFF cast directly would turn into -1 and thus into "forever".
      fault.times = times == kConfigForever
                        ? -1
                        : static_cast<int32_t>(std::min<uint64_t>(times, 0x7FFFFFFF));
    } else if (key == "atByte") {
      fault.atByte = static_cast<uint32_t>(Number(value, name, 0xFFFFFFFFu));
    } else if (key == "state") {
      bool known = false;
      // The position of the matching name is itself the state code, so "write" stores 2.
      for (uint8_t s = 0; s < 4; ++s) {
        if (value.is_string() && value.get<std::string>() == kStateNames[s]) {
          fault.state = s;
          known = true;
        }
      }
      if (!known) throw std::runtime_error("kcs: faults.state: unknown state " + value.dump());
    } else if (key == "bytes") {
      fault.bytes = static_cast<uint32_t>(Number(value, name, 0xFFFFFFFFu));
    } else if (key == "recover") {
      fault.recover = Bool(value, name);
    } else if (key == "forNs") {
      // An empty forNs is how Write recognises a byte that is never taken. "forever" therefore
      // clears the field, and other values are read as plain nanoseconds.
      if (ConfigCount(value, ("kcs: " + name).c_str()) == kConfigForever) {
        fault.forNs.reset();
      } else {
        fault.forNs = Number(value, name, kNever - 1);
      }
    }
  }
  // Catches an entry with no "kind" key at all, which would otherwise pass as the default NoAnswer
  // fault.
  if (!haveKind) throw std::runtime_error("kcs: faults: a fault needs a kind");
  return fault;
}

// Writes the keys ParseFault accepts. armedAfterTransfer is left out because AddFault sets it anew
// when the fault is loaded.
nlohmann::json FaultToJson(const KcsFault &fault) {
  nlohmann::json item;
  for (const FaultName &entry : kFaultNames) {
    if (entry.kind == fault.kind) item["kind"] = entry.name;
  }
  item["skip"] = fault.skip;
  item["times"] = fault.times < 0 ? ConfigCountJson(kConfigForever)
                                  : ConfigCountJson(static_cast<uint64_t>(fault.times));
  item["atByte"] = fault.atByte;
  // The mask keeps the index within the four names even if a fault added from code carries a
  // larger state: 7 becomes 3, "error".
  item["state"] = kStateNames[fault.state & 3];
  item["bytes"] = fault.bytes;
  item["recover"] = fault.recover;
  // Leaving the key out stands for "forever", since a freshly parsed fault starts with forNs
  // empty.
  if (fault.forNs) item["forNs"] = *fault.forNs;
  return item;
}

}  // namespace

const char *KcsPhaseName(KcsPhase phase) {
  switch (phase) {
    case KcsPhase::WriteStart:
      return "write-start";
    case KcsPhase::WriteEnd:
      return "write-end";
    case KcsPhase::ReadStart:
      return "read-start";
    case KcsPhase::ReadEnd:
      return "read-end";
    case KcsPhase::NoAnswer:
      return "no-answer";
    case KcsPhase::ErrorExitStart:
      return "error-exit-start";
    case KcsPhase::ErrorExitEnd:
      return "error-exit-end";
    case KcsPhase::Error:
      return "error";
    case KcsPhase::Overrun:
      return "overrun";
    default:
      return "?";
  }
}

// present_ starts out false, so this call counts as a change and maps the ports.
KcsDevice::KcsDevice(Board &board, BmcModel &bmc) : board_(board), bmc_(bmc) { SetPresent(true); }

// The board was given this pointer in Map and must not keep it past the device's lifetime.
KcsDevice::~KcsDevice() {
  if (present_) board_.Unmap(this);
}

void KcsDevice::Map() {
  board_.Map(BusSpace::Io, kBoard.KcsDataPort, 1, this);
  board_.Map(BusSpace::Io, kBoard.KcsStatusCommandPort, 1, this);
}

// Acts only on a change, so the ports are not mapped or unmapped twice. Register contents, faults
// and counters are kept while the device is absent.
void KcsDevice::SetPresent(bool present) {
  if (present == present_) return;
  present_ = present;
  if (present) {
    Map();
  } else {
    board_.Unmap(this);
  }
}

void KcsDevice::Log(uint64_t timeNs, KcsPhase phase, std::string detail) {
  phases_.push_back(KcsPhaseEvent{timeNs, phase, std::move(detail)});
}

// Arming at the current count exempts the transfer under way: a fault added during transfer 5 sees
// transfer 6 as its first.
void KcsDevice::AddFault(const KcsFault &fault) {
  faults_.push_back(fault);
  faults_.back().armedAfterTransfer = transfers_;
}

bool KcsDevice::Affects(const KcsFault &fault, uint64_t transfer) const {
  if (transfer <= fault.armedAfterTransfer) return false;
  // 1 = the first transfer after arming
  return FaultCount::Hits(transfer - fault.armedAfterTransfer, fault.skip, fault.times);
}

// The earliest added fault of a kind wins when several apply. The pointer refers into faults_ and
// holds only until that vector changes.
const KcsFault *KcsDevice::ActiveFault(KcsFaultKind kind, uint64_t transfer) const {
  for (const KcsFault &fault : faults_) {
    if (fault.kind == kind && Affects(fault, transfer)) return &fault;
  }
  return nullptr;
}

// Packs the state into bits 7-6, C/D into bit 3, IBF into bit 1 and OBF into bit 0. In WRITE state
// with a command byte still pending and no output this gives 0x80 + 0x08 + 0x02 = 0x8A. The
// obf-stuck fault changes only this view, not obf_ itself.
uint8_t KcsDevice::Status() const {
  bool obf = obf_;
  if (ActiveFault(KcsFaultKind::ObfStuck, transfers_) != nullptr) obf = true;
  return static_cast<uint8_t>((state_ << 6) | (commandData_ ? 0x08 : 0) | (input_ ? 0x02 : 0) |
                              (obf ? 0x01 : 0));
}

// Runs the BMC up to the present: takes pending input and places the first
// response byte, in time order.
void KcsDevice::Advance() {
  const uint64_t now = board_.Clock().NowNs();
  // One event can cause another that is also past due, hence the loop. With the default latencies,
  // a last request byte written at 50000 is taken at 60000 and its response appears at 160000,
  // even if the host first looks at 500000. Each handler gets the due time, not the present, so
  // the log stays accurate.
  for (;;) {
    const uint64_t inputAt = input_ ? input_->readyNs : kNever;
    const uint64_t responseAt = responseReadyNs_ ? *responseReadyNs_ : kNever;
    const uint64_t next = inputAt < responseAt ? inputAt : responseAt;
    if (next == kNever || next > now) return;
    // On a tie the response goes first, so a READ taken at that same instant already finds
    // responseStarted_ set.
    if (responseAt <= inputAt) {
      responseReadyNs_.reset();
      PlaceFirstResponseByte(responseAt);
    } else {
      // Copied out because clearing input_, which drops IBF, ends the life of the stored value.
      const PendingInput input = *input_;
      input_.reset();
      Consume(input, inputAt);
    }
  }
}

uint8_t KcsDevice::PeekStatus() {
  Advance();
  return Status();
}

uint32_t KcsDevice::Read(BusSpace, uint64_t address, uint8_t) {
  Advance();
  if (address == kBoard.KcsStatusCommandPort) return Status();
  // Data register: the host takes the output byte.
  obf_ = false;
  return odr_;
}

void KcsDevice::Write(BusSpace, uint64_t address, uint8_t, uint32_t value) {
  Advance();
  const uint64_t now = board_.Clock().NowNs();
  const bool command = address == kBoard.KcsStatusCommandPort;
  const uint8_t byte = static_cast<uint8_t>(value);
  commandData_ = command;

  uint64_t transfer = transfers_;
  uint32_t index = 0;
  if (command && byte == kWriteStart) {
    transfer = ++transfers_;
    writesInTransfer_ = 0;
  } else {
    index = ++writesInTransfer_;
  }

  if (input_) {
    // The input register is overwritten before the BMC took it.
    ++overruns_;
    Log(now, KcsPhase::Overrun,
        "lost " + HexByte(input_->value) + ", now " + HexByte(byte) +
            (command ? " (command)" : ""));
    input_->value = byte;
    input_->command = command;
    input_->transfer = transfer;
    input_->index = index;
    return;
  }

  uint64_t readyNs = now + byteLatencyNs_;
  for (const KcsFault &fault : faults_) {
    if (fault.kind == KcsFaultKind::IbfStuck && fault.atByte == index && Affects(fault, transfer)) {
      readyNs = fault.forNs ? now + *fault.forNs : kNever;
    }
  }
  input_ = PendingInput{byte, command, readyNs, transfer, index};
  // A BMC without latency takes the byte at once, within the host's write.
  Advance();
}

void KcsDevice::Consume(const PendingInput &input, uint64_t timeNs) {
  if (input.command) {
    ConsumeCommand(input.value, timeNs);
  } else {
    ConsumeData(input.value, timeNs);
  }
  // Applied after the byte has been handled in the normal way, so the forced state overrides
  // whatever the handler chose.
  for (const KcsFault &fault : faults_) {
    if (fault.kind != KcsFaultKind::UnexpectedState || fault.atByte != input.index ||
        !Affects(fault, input.transfer)) {
      continue;
    }
    state_ = fault.state;
    // A BMC that left READ for another state will not answer any more.
    if (state_ != kStateRead) {
      responseReadyNs_.reset();
      response_.clear();
      responseIndex_ = 0;
      responseStarted_ = false;
    }
    if (state_ == kStateError) errorCode_ = kStatusUnspecified;
    Log(timeNs, KcsPhase::Error, std::string("fault: state ") + kStateNames[state_]);
  }
}

// Drops the answer and any half-done error exit. The code is kept in errorCode_ until the host
// fetches it through GET_STATUS/ABORT.
void KcsDevice::EnterError(uint8_t code, uint64_t timeNs, const std::string &why) {
  state_ = kStateError;
  errorCode_ = code;
  abortStep_ = AbortStep::None;
  responseReadyNs_.reset();
  response_.clear();
  responseStarted_ = false;
  Log(timeNs, KcsPhase::Error, HexByte(code) + " " + why);
}

void KcsDevice::ConsumeCommand(uint8_t code, uint64_t timeNs) {
  switch (code) {
    case kWriteStart: {
      // A new transfer starts from IDLE only. While a response is being
      // read out, WRITE_START is an illegal control code, as QEMU's KCS
      // model takes it: the BMC goes to ERROR and the host must run the
      // error exit, so the request it was about to write is lost.
      if (state_ == kStateRead && responseStarted_ && abortStep_ == AbortStep::None) {
        EnterError(kStatusIllegalControlCode, timeNs, "WRITE_START in READ state");
        return;
      }
      request_.clear();
      response_.clear();
      responseIndex_ = 0;
      responseStarted_ = false;
      responseReadyNs_.reset();
      lastByteNext_ = false;
      abortStep_ = AbortStep::None;
      errorCode_ = kStatusNoError;
      Log(timeNs, KcsPhase::WriteStart, "transfer " + std::to_string(transfers_));
      if (ActiveFault(KcsFaultKind::ErrorState, transfers_) != nullptr) {
        EnterError(kStatusUnspecified, timeNs, "fault: error state");
        return;
      }
      state_ = kStateWrite;
      PlaceWritePhaseByte();
      return;
    }
    case kWriteEnd:
      if (state_ != kStateWrite || abortStep_ != AbortStep::None) {
        EnterError(kStatusIllegalControlCode, timeNs, "WRITE_END outside a write phase");
        return;
      }
      lastByteNext_ = true;
      PlaceWritePhaseByte();
      return;
    case kGetStatusAbort: {
      Log(timeNs, KcsPhase::ErrorExitStart);
      const KcsFault *stuck = ActiveFault(KcsFaultKind::ErrorState, transfers_);
      if (stuck != nullptr && !stuck->recover) {
        state_ = kStateError;
        errorCode_ = kStatusUnspecified;
        abortStep_ = AbortStep::None;
        Log(timeNs, KcsPhase::Error, "fault: stays in error state");
        return;
      }
      // Anything under way is dropped; the status code says why.
      if (state_ != kStateError && (state_ != kStateIdle || !request_.empty())) {
        errorCode_ = kStatusAbortedByCommand;
      }
      request_.clear();
      response_.clear();
      responseIndex_ = 0;
      responseStarted_ = false;
      responseReadyNs_.reset();
      lastByteNext_ = false;
      abortStep_ = AbortStep::AwaitData;
      state_ = kStateWrite;
      return;
    }
    default:
      EnterError(kStatusIllegalControlCode, timeNs, "unknown control code " + HexByte(code));
      return;
  }
}

void KcsDevice::ConsumeData(uint8_t value, uint64_t timeNs) {
  switch (state_) {
    case kStateWrite:
      if (abortStep_ == AbortStep::AwaitData) {
        // The 0x00 of the error exit: answer with the status code.
        abortStep_ = AbortStep::AwaitRead;
        state_ = kStateRead;
        odr_ = errorCode_;
        obf_ = true;
        return;
      }
      request_.push_back(value);
      if (lastByteNext_) {
        FinishRequest(timeNs);
      } else {
        PlaceWritePhaseByte();
      }
      return;
    case kStateRead:
      // In READ state the host may send nothing but the READ code, and each one asks for the next
      // byte.
      if (value != kRead) {
        EnterError(kStatusIllegalControlCode, timeNs, "data " + HexByte(value) + " in READ state");
        return;
      }
      if (abortStep_ == AbortStep::AwaitRead) {
        abortStep_ = AbortStep::None;
        state_ = kStateIdle;
        odr_ = 0x00;
        obf_ = true;
        Log(timeNs, KcsPhase::ErrorExitEnd, "status " + HexByte(errorCode_));
        return;
      }
      // A READ sent before the response latency has passed, or after a request that got no answer,
      // ends in ERROR.
      if (!responseStarted_) {
        EnterError(kStatusIllegalControlCode, timeNs, "READ before the response");
        return;
      }
      // The first byte was placed without a READ. A four-byte response thus takes three READs for
      // the rest, and a fourth to reach IDLE.
      if (responseIndex_ < response_.size()) {
        odr_ = response_[responseIndex_++];
        obf_ = true;
        return;
      }
      // Past the last byte: IDLE, with a dummy byte to end the transfer.
      state_ = kStateIdle;
      odr_ = 0x00;
      obf_ = true;
      Log(timeNs, KcsPhase::ReadEnd, std::to_string(response_.size()) + " bytes");
      return;
    case kStateIdle:
      EnterError(kStatusIllegalControlCode, timeNs, "data " + HexByte(value) + " in IDLE state");
      return;
    case kStateError:
    default:
      // Only GET_STATUS/ABORT leads out of the error state.
      return;
  }
}

// NetFn/LUN and command are the minimum, so a one-byte request ends as a length error and does not
// reach the model.
void KcsDevice::FinishRequest(uint64_t timeNs) {
  lastByteNext_ = false;
  state_ = kStateRead;
  if (request_.size() < 2) {
    EnterError(kStatusLengthError, timeNs,
               "request of " + std::to_string(request_.size()) + " byte");
    return;
  }
  IpmiRequest request;
  // The first byte holds the NetFn in its upper six bits and the LUN in the lower two: 0x18 is
  // NetFn 6, LUN 0, and its response starts with (6 + 1) << 2 = 0x1C.
  request.netFn = static_cast<uint8_t>(request_[0] >> 2);
  request.lun = static_cast<uint8_t>(request_[0] & 0x03);
  request.command = request_[1];
  request.data.assign(request_.begin() + 2, request_.end());
  std::string name = IpmiCommandName(request.netFn, request.command);
  Log(timeNs, KcsPhase::WriteEnd, Hex(request_) + (name.empty() ? "" : " (" + name + ")"));

  // The model runs before the no-answer fault is looked at, so the command takes effect in the
  // model even when its reply is withheld.
  const std::optional<IpmiResponse> answer = bmc_.Handle(request, "kcs");
  const KcsFault *hung = ActiveFault(KcsFaultKind::NoAnswer, transfers_);
  if (!answer || hung != nullptr) {
    Log(timeNs, KcsPhase::NoAnswer, hung != nullptr ? "fault" : "model");
    // State stays READ with no response time set, so the host waits for an OBF that does not come
    // until it aborts or starts again.
    return;
  }
  response_.clear();
  response_.push_back(static_cast<uint8_t>(((request.netFn + 1) << 2) | request.lun));
  response_.push_back(request.command);
  response_.push_back(answer->completionCode);
  response_.insert(response_.end(), answer->data.begin(), answer->data.end());
  // Cutting comes before padding, so with both faults active the 0xEE bytes follow the shortened
  // response. A cut to 2 removes the completion code too.
  if (const KcsFault *cut = ActiveFault(KcsFaultKind::IdleAfter, transfers_)) {
    if (cut->bytes < response_.size()) response_.resize(cut->bytes);
  }
  if (const KcsFault *extra = ActiveFault(KcsFaultKind::ExtraBytes, transfers_)) {
    response_.insert(response_.end(), extra->bytes, kExtraBytePattern);
  }
  responseIndex_ = 0;
  responseStarted_ = false;
  responseReadyNs_ = timeNs + responseLatencyNs_;
}

// The byte's value carries no meaning; what counts is OBF, which the host has to clear by reading.
void KcsDevice::PlaceWritePhaseByte() {
  if (!obfDuringWrite_) return;
  odr_ = 0x00;
  obf_ = true;
}

void KcsDevice::PlaceFirstResponseByte(uint64_t timeNs) {
  if (state_ != kStateRead) return;
  responseStarted_ = true;
  Log(timeNs, KcsPhase::ReadStart, Hex(response_));
  // Reached when an idle-after fault cut the response to 0 bytes: the transfer ends at once,
  // without waiting for a READ.
  if (response_.empty()) {
    state_ = kStateIdle;
    odr_ = 0x00;
    obf_ = true;
    Log(timeNs, KcsPhase::ReadEnd, "0 bytes");
    return;
  }
  odr_ = response_[responseIndex_++];
  obf_ = true;
}

// Keys of the "kcs" object:
//   "present": bool (false: the ports are unmapped, the bus floats at 0xFF)
//   "byteLatencyNs" / "byteLatencyUs": time the BMC takes for each host byte
//   "responseLatencyNs" / "responseLatencyUs": from the last request byte
//       taken to the first response byte
//   "obfDuringWrite": bool, a byte placed (OBF set) after each write-phase
//       byte but the last
//   "faults": [faults, see ParseFault], replacing the faults; their
//       transfers count from this call on
void KcsDevice::Configure(const nlohmann::json &config) {
  // Keys that are not given keep their current settings, so a partial object changes only what it
  // names.
  CheckConfigKeys(config, "kcs",
                  {"present", "byteLatencyNs", "byteLatencyUs", "responseLatencyNs",
                   "responseLatencyUs", "obfDuringWrite", "faults"});
  for (const auto &[key, value] : config.items()) {
    if (key == "present") {
      SetPresent(Bool(value, key));
    } else if (key == "byteLatencyNs") {
      byteLatencyNs_ = Number(value, key, kNever / 2);
    } else if (key == "byteLatencyUs") {
      // The tighter limit leaves room for the factor of 1000, keeping the product at or below
      // kNever / 2 like the nanosecond form.
      byteLatencyNs_ = Number(value, key, kNever / 2000) * 1000;
    } else if (key == "responseLatencyNs") {
      responseLatencyNs_ = Number(value, key, kNever / 2);
    } else if (key == "responseLatencyUs") {
      responseLatencyNs_ = Number(value, key, kNever / 2000) * 1000;
    } else if (key == "obfDuringWrite") {
      obfDuringWrite_ = Bool(value, key);
    } else if (key == "faults") {
      if (!value.is_array()) throw std::runtime_error("kcs: faults must be an array");
      // The whole array is parsed before the old faults are dropped, so a bad entry throws with
      // the previous list intact.
      std::vector<KcsFault> faults;
      for (const auto &item : value) faults.push_back(ParseFault(item));
      faults_.clear();
      for (const KcsFault &fault : faults) AddFault(fault);
    }
  }
}

// Latencies come out in nanoseconds only, whichever unit they were set in. Run-time state such as
// registers and counters is not included.
nlohmann::json KcsDevice::Dump() const {
  nlohmann::json faults = nlohmann::json::array();
  for (const KcsFault &fault : faults_) faults.push_back(FaultToJson(fault));
  return {
      {"present", present_},
      {"byteLatencyNs", byteLatencyNs_},
      {"responseLatencyNs", responseLatencyNs_},
      {"obfDuringWrite", obfDuringWrite_},
      {"faults", faults},
  };
}

// Events keep the order in which they were logged, and reading them does not clear the list.
nlohmann::json KcsDevice::PhasesJson() const {
  nlohmann::json phases = nlohmann::json::array();
  for (const KcsPhaseEvent &event : phases_) {
    phases.push_back(
        {{"timeNs", event.timeNs}, {"phase", KcsPhaseName(event.phase)}, {"detail", event.detail}});
  }
  return phases;
}

}  // namespace sim

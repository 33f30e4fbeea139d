// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated KCS device: the BMC side of the KCS system interface at the
// board profile's data and status/command ports, in front of a BmcModel.
//
// Registers behave as on real hardware: a host write to either register
// sets IBF (and C/D for the command register); the BMC takes the byte one
// byte latency later and clears IBF; OBF is set when the BMC places a byte
// in the data register and cleared when the host reads it. The device has
// no thread: it works out what the BMC has done by then from the virtual
// clock whenever the host touches a register. As QEMU's KCS device does, it
// takes WRITE_START while a response is being read out as an illegal
// control code and goes to ERROR: a host that leaves an answer unread loses
// its next request to the error exit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/bmc/bmc_model.h"
#include "sim/board/board.h"

namespace sim {

// What the BMC side went through, for boot timelines.
enum class KcsPhase : uint8_t {
  WriteStart,      // WRITE_START taken: a transfer begins
  WriteEnd,        // the last request byte taken: the request goes to the model
  ReadStart,       // the first response byte placed
  ReadEnd,         // READ after the last response byte taken: back to IDLE
  NoAnswer,        // the model (or a fault) gave no answer: no byte will come
  ErrorExitStart,  // GET_STATUS/ABORT taken
  ErrorExitEnd,    // the error exit's READ taken: back to IDLE
  Error,           // the BMC entered its ERROR state (detail: status code)
  Overrun,         // the host wrote while IBF was set: the earlier byte is lost
};
const char *KcsPhaseName(KcsPhase phase);

struct KcsPhaseEvent {
  uint64_t timeNs;
  KcsPhase phase;
  std::string detail;
};

enum class KcsFaultKind : uint8_t {
  IbfStuck,         // the byte of host write atByte is never taken (or only after forNs)
  UnexpectedState,  // after host write atByte the BMC is in `state`
  IdleAfter,        // the response ends after `bytes` bytes (2: NetFn/LUN and command)
  ExtraBytes,       // `bytes` bytes of 0xEE follow the response
  NoAnswer,         // the request is taken but no response byte ever comes
  ObfStuck,         // OBF reads 1 whatever the host reads
  ErrorState,       // the BMC goes to ERROR on WRITE_START; with recover false
                    // GET_STATUS/ABORT does not bring it back
};

struct KcsFault {
  KcsFaultKind kind = KcsFaultKind::NoAnswer;
  uint32_t skip = 0;   // transfers (counted at WRITE_START from now) left alone first
  int32_t times = -1;  // transfers affected; negative: every later one
  // Host writes of a transfer are numbered from its WRITE_START (0): for a
  // request of NetFn/LUN and command only, 1 is NetFn/LUN, 2 WRITE_END,
  // 3 the command, 4 the first READ.
  uint32_t atByte = 0;
  uint8_t state = 0;  // UnexpectedState: KCS state code 0 IDLE, 1 READ, 2 WRITE, 3 ERROR
  uint32_t bytes = 2;
  bool recover = true;
  std::optional<uint64_t> forNs;  // IbfStuck: how long; nullopt for ever
  // Set when the fault is added: transfers are counted from then on.
  uint64_t armedAfterTransfer = 0;
};

class KcsDevice : public BusDevice {
 public:
  // Maps itself at kBoard.KcsDataPort and kBoard.KcsStatusCommandPort.
  KcsDevice(Board &board, BmcModel &bmc);
  ~KcsDevice() override;
  KcsDevice(const KcsDevice &) = delete;
  KcsDevice &operator=(const KcsDevice &) = delete;

  uint32_t Read(BusSpace space, uint64_t address, uint8_t width) override;
  void Write(BusSpace space, uint64_t address, uint8_t width, uint32_t value) override;

  // Reads the "kcs" object of a scenario; unknown keys are errors.
  void Configure(const nlohmann::json &config);
  // The same shape Configure reads.
  nlohmann::json Dump() const;

  // Absent: the ports are unmapped and the floating bus reads 0xFF.
  void SetPresent(bool present);
  bool Present() const { return present_; }
  void SetByteLatencyNs(uint64_t ns) { byteLatencyNs_ = ns; }
  void SetResponseLatencyNs(uint64_t ns) { responseLatencyNs_ = ns; }
  // Some BMCs (QEMU's among them) place a byte and set OBF after every byte
  // of the write phase; the host must clear it before the response comes.
  void SetObfDuringWrite(bool on) { obfDuringWrite_ = on; }
  // Transfers of a fault (skip, times) count from the moment it is added.
  void AddFault(const KcsFault &fault);
  void ClearFaults() { faults_.clear(); }

  const std::vector<KcsPhaseEvent> &Phases() const { return phases_; }
  void ClearPhases() { phases_.clear(); }
  nlohmann::json PhasesJson() const;
  // Host writes made while IBF was set (a correct driver makes none).
  uint64_t Overruns() const { return overruns_; }
  uint64_t Transfers() const { return transfers_; }
  // The status register as the host would read it now, without reading it.
  uint8_t PeekStatus();

 private:
  struct PendingInput {
    uint8_t value;
    bool command;
    uint64_t readyNs;
    uint64_t transfer;
    uint32_t index;
  };
  enum class AbortStep : uint8_t { None, AwaitData, AwaitRead };

  void Map();
  void Advance();
  void Consume(const PendingInput &input, uint64_t timeNs);
  void ConsumeCommand(uint8_t code, uint64_t timeNs);
  void ConsumeData(uint8_t value, uint64_t timeNs);
  void FinishRequest(uint64_t timeNs);
  void PlaceFirstResponseByte(uint64_t timeNs);
  void PlaceWritePhaseByte();
  void EnterError(uint8_t code, uint64_t timeNs, const std::string &why);
  void Log(uint64_t timeNs, KcsPhase phase, std::string detail = {});
  bool Affects(const KcsFault &fault, uint64_t transfer) const;
  const KcsFault *ActiveFault(KcsFaultKind kind, uint64_t transfer) const;
  uint8_t Status() const;

  Board &board_;
  BmcModel &bmc_;
  bool present_ = false;
  uint64_t byteLatencyNs_ = 10000;
  uint64_t responseLatencyNs_ = 100000;
  bool obfDuringWrite_ = false;
  std::vector<KcsFault> faults_;

  // BMC side
  uint8_t state_ = 0;  // KCS state code
  uint8_t odr_ = 0;    // output data register
  bool obf_ = false;
  bool commandData_ = false;  // C/D: the last write went to the command register
  std::optional<PendingInput> input_;
  AbortStep abortStep_ = AbortStep::None;
  uint8_t errorCode_ = 0;
  bool lastByteNext_ = false;
  std::vector<uint8_t> request_;
  std::vector<uint8_t> response_;
  size_t responseIndex_ = 0;
  bool responseStarted_ = false;
  std::optional<uint64_t> responseReadyNs_;

  uint64_t transfers_ = 0;  // WRITE_STARTs seen
  uint32_t writesInTransfer_ = 0;
  uint64_t overruns_ = 0;
  std::vector<KcsPhaseEvent> phases_;
};

}  // namespace sim

// SPDX-License-Identifier: BSD-2-Clause-Patent
// Shared pieces of the fuzz targets: the simulated firmware and board an
// input runs on, a byte stream the outside party (BMC, platform) plays from
// the input, and the check that turns a broken rule into a finding.
//
// Every target builds its world afresh for each input, so that one input
// never sees what another left behind, and tears it down again so that
// LeakSanitizer sees every pool block the driver kept without reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "base/driver_globals.h"
#include "include/ipmi_instance.h"
#include "sim/board/board.h"
#include "sim/uefi/sim_firmware.h"
#include "tests/support/driver_scope.h"

namespace fuzz {

// A broken rule of the driver: printed, then a crash that libFuzzer keeps.
[[noreturn]] void Fail(const char *file, int line, const char *what);
#define FUZZ_CHECK(condition)                                                                      \
  do {                                                                                             \
    if (!(condition)) ::fuzz::Fail(__FILE__, __LINE__, #condition);                                \
  } while (0)

// The bytes an outside party sends, in order; once they run out it keeps
// sending `tail`.
class ByteStream {
 public:
  ByteStream() = default;
  ByteStream(std::vector<uint8_t> bytes, uint8_t tail) : bytes_(std::move(bytes)), tail_(tail) {}
  uint8_t Next() { return position_ < bytes_.size() ? bytes_[position_++] : tail_; }
  bool Exhausted() const { return position_ >= bytes_.size(); }
  size_t Left() const { return bytes_.size() - position_; }
  // Up to n bytes (fewer when the stream runs out first).
  std::vector<uint8_t> Take(size_t n);
  uint32_t Next32();
  uint16_t Next16();

 private:
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
  uint8_t tail_ = 0;
};

// A PM timer that runs fast: every read is 0x8000 ticks (about 9 ms) later,
// so a delay costs a few reads and never the wait it asks for.
class FastPmTimer : public sim::BusDevice {
 public:
  explicit FastPmTimer(sim::Board &board);
  ~FastPmTimer() override;
  uint32_t Read(sim::BusSpace, uint64_t, uint8_t) override;
  void Write(sim::BusSpace, uint64_t, uint8_t, uint32_t) override {}

 private:
  sim::Board &board_;
  uint32_t ticks_ = 0;
};

// The simulated firmware and board of one input, with the driver's globals
// pointing at them and every unit's state as a loaded image has it.
// CheckNoLeak checks that the driver left no pool block behind except those
// the target declared as kept (Keep); the destructor clears the globals.
class World {
 public:
  World();
  ~World();
  World(const World &) = delete;
  World &operator=(const World &) = delete;

  sim::Board board;
  FastPmTimer timer{board};
  std::unique_ptr<sim::SimFirmware> firmware;
  test_support::DriverScope driver;

  // A block the driver keeps by design (a context, a runtime buffer).
  void Keep(const void *block);
  // Every live pool block is one that was kept.
  void CheckNoLeak() const;

 private:
  std::vector<const void *> kept_;
};

// An IpmiInstance in zero-filled memory, its header written as
// InitializeTransport writes it, with the transport's SendCommand set to
// send (which may be null). gIpmiInstance points at it while it lives.
class FakeInstance {
 public:
  FakeInstance(World &world, IPMI_SEND_COMMAND send);
  ~FakeInstance();
  FakeInstance(const FakeInstance &) = delete;
  FakeInstance &operator=(const FakeInstance &) = delete;
  IpmiInstance *operator->() { return instance_; }
  IpmiInstance *get() { return instance_; }

 private:
  World &world_;
  IpmiInstance *instance_;
};

// A transport whose answers come from a stream, as a BMC that may say
// anything: per request the stream gives a status selector, the number of
// bytes answered and those bytes. It writes no more than the capacity the
// caller gave (as every back-end), may report any size up to it, and logs
// the requests for targets that look at them.
class ScriptedTransport {
 public:
  explicit ScriptedTransport(ByteStream stream);
  ~ScriptedTransport();
  static EFI_STATUS EFIAPI SendCommand(IpmiTransport *This, uint8_t netFn, uint8_t lun,
                                       uint8_t command, uint8_t *requestData,
                                       uint8_t requestDataSize, uint8_t *responseData,
                                       uint8_t *responseDataSize);
  struct Request {
    uint8_t netFn;
    uint8_t command;
    std::vector<uint8_t> data;
  };
  const std::vector<Request> &Requests() const { return requests_; }
  // A bound on the requests of one input; past it every request fails, so
  // that a loop without end shows as a finding instead of a time-out.
  void SetLimit(size_t limit) { limit_ = limit; }

 private:
  static ScriptedTransport *active_;
  ByteStream stream_;
  std::vector<Request> requests_;
  size_t limit_ = 100000;
};

}  // namespace fuzz

// SPDX-License-Identifier: BSD-2-Clause-Patent
// A strict scripted bus: a device that claims address ranges of a board and
// plays an ordered script of expected register accesses, as a traffic test
// of one operation writes it down (each poll iteration one expected read).
// A read gets its scripted value; a write must carry its scripted value; an
// access out of turn fails the test where it happens, and a script that
// was not played to its end fails the test when the bus goes away, at the
// fixture's teardown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "sim/board/board.h"
#include "tests/support/register_access.h"

namespace test_support {

class ScriptedBus : public sim::BusDevice {
 public:
  explicit ScriptedBus(sim::Board &board) : board_(board) {}
  ~ScriptedBus() override;
  ScriptedBus(const ScriptedBus &) = delete;
  ScriptedBus &operator=(const ScriptedBus &) = delete;

  // Accesses to [base, base + length) of the space follow the script.
  ScriptedBus &Claim(sim::BusSpace space, uint64_t base, uint64_t length);

  // The next expected access, `times` times in a row; a read answers its
  // value each time.
  ScriptedBus &Expect(const RegisterAccess &access, uint32_t times = 1);

  bool Finished() const { return steps_.empty(); }
  // Expected accesses not yet made, repeats counted.
  size_t Left() const;

  uint32_t Read(sim::BusSpace space, uint64_t address, uint8_t width) override;
  void Write(sim::BusSpace space, uint64_t address, uint8_t width, uint32_t value) override;

 private:
  struct Step {
    RegisterAccess access;
    uint32_t times;
  };
  bool Matches(const RegisterAccess &made) const;
  void OutOfTurn(const RegisterAccess &made);
  std::string Next() const;

  sim::Board &board_;
  bool mapped_ = false;
  std::deque<Step> steps_;
};

// From now on every access on the board fails the test, with the access
// named: a refused call touches nothing. Replaces the board's access hook.
void FailOnAnyAccess(sim::Board &board);

}  // namespace test_support

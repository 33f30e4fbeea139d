// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tests/support/scripted_bus.h"

#include <gtest/gtest.h>

#include <sstream>

namespace test_support {

namespace {

// Width 4 is split off because shifting a 32-bit value by 32 is undefined; width 2 gives 0xFFFF.
uint32_t AllOnes(uint8_t width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (width * 8)) - 1; }

}  // namespace

ScriptedBus::~ScriptedBus() {
  if (mapped_) board_.Unmap(this);
  EXPECT_TRUE(Finished()) << Left() << " scripted accesses were not made; the next one: " << Next();
}

ScriptedBus &ScriptedBus::Claim(sim::BusSpace space, uint64_t base, uint64_t length) {
  board_.Map(space, base, length, this);
  mapped_ = true;
  return *this;
}

ScriptedBus &ScriptedBus::Expect(const RegisterAccess &access, uint32_t times) {
  // A step queued with zero repeats would wrap at the first decrement instead of being popped,
  // blocking the steps behind it.
  if (times > 0) steps_.push_back(Step{access, times});
  return *this;
}

size_t ScriptedBus::Left() const {
  size_t left = 0;
  for (const Step &step : steps_) left += step.times;
  return left;
}

bool ScriptedBus::Matches(const RegisterAccess &made) const {
  if (steps_.empty()) return false;
  const RegisterAccess &expected = steps_.front().access;
  // A read is matched by where it goes; what it returns is the script's.
  return made.write ? made == expected
                    : !expected.write && made.space == expected.space &&
                          made.address == expected.address && made.width == expected.width;
}

void ScriptedBus::OutOfTurn(const RegisterAccess &made) {
  ADD_FAILURE() << "unexpected access " << made << "; expected " << Next() << " (" << Left()
                << " scripted accesses left)";
}

std::string ScriptedBus::Next() const {
  if (steps_.empty()) return "none, the script is finished";
  std::ostringstream text;
  text << steps_.front().access;
  return text.str();
}

uint32_t ScriptedBus::Read(sim::BusSpace space, uint64_t address, uint8_t width) {
  // Out of turn the read gets what a floating bus gives, and is logged so.
  const RegisterAccess made{space, false, address, width, AllOnes(width)};
  if (!Matches(made)) {
    OutOfTurn(made);
    return made.value;
  }
  const uint32_t value = steps_.front().access.value;
  // A step with times 3 answers three reads with the same value before the next one moves up.
  if (--steps_.front().times == 0) steps_.pop_front();
  return value;
}

void ScriptedBus::Write(sim::BusSpace space, uint64_t address, uint8_t width, uint32_t value) {
  const RegisterAccess made{space, true, address, width, value};
  if (!Matches(made)) {
    OutOfTurn(made);
    return;
  }
  if (--steps_.front().times == 0) steps_.pop_front();
}

void FailOnAnyAccess(sim::Board &board) {
  // This replaces a handler set earlier. ADD_FAILURE is nonfatal, so the test runs on after the
  // report.
  board.onAccess = [](const sim::BusAccess &access) {
    ADD_FAILURE() << "unexpected access " << RegisterAccess::Of(access);
  };
}

}  // namespace test_support

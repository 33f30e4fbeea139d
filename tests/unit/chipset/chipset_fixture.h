// SPDX-License-Identifier: BSD-2-Clause-Patent
// Shared fixture of the chipset tests: a board with every chipset model,
// active for the hardware seam, and helpers to read its traffic.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/chipset_models.h"
#include "tests/support/register_access.h"
#include "tests/support/scripted_bus.h"

namespace chipset_test {

using Access = test_support::RegisterAccess;
using test_support::R16;
using test_support::R32;
using test_support::W16;
using test_support::W32;

class ChipsetTest : public ::testing::Test {
 protected:
  ChipsetTest() : chipset(board) { sim::SetActiveBoard(&board); }
  ~ChipsetTest() override { sim::SetActiveBoard(nullptr); }

  // Recorded traffic, an entry of folded repeats as one access.
  std::vector<Access> Traffic() const { return test_support::Traffic(board); }
  std::vector<Access> Writes() const { return test_support::Writes(Traffic()); }
  bool WasRead(uint64_t address) const {
    for (const Access &a : Traffic()) {
      if (!a.write && a.address == address) return true;
    }
    return false;
  }
  // From here on any access fails the test: a refused call touches nothing.
  void FailOnAnyAccess() { test_support::FailOnAnyAccess(board); }

  sim::Board board;
  sim::ChipsetModels chipset;
};

}  // namespace chipset_test

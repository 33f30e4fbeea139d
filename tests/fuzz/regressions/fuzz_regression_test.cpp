// SPDX-License-Identifier: BSD-2-Clause-Patent
// Driver faults found by fuzzing, each pinned by the smallest setting that
// showed it. The fuzz inputs that found them stay in the targets' seed
// corpora (tests/fuzz/corpus/<target>/regress-*).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/driver_globals.h"
#include "housekeeping/bmc_settings_protocol.h"
#include "include/server_setup.h"
#include "sim/board/board.h"
#include "sim/uefi/sim_firmware.h"
#include "tests/support/driver_scope.h"

namespace {

class RegressionTest : public ::testing::Test {
 protected:
  RegressionTest() : firmware(std::make_unique<sim::SimFirmware>(clock)), driver(*firmware) {}
  size_t SetVariableCalls() const {
    size_t n = 0;
    for (const sim::ServiceCall &call : firmware->VariableCalls())
      n += call.service == "SetVariable";
    return n;
  }

  sim::VirtualClock clock;
  std::unique_ptr<sim::SimFirmware> firmware;
  test_support::DriverScope driver;
};

// fuzz_boot: a variable service that reports "ServerSetup" with no
// attributes. Writing the settings back with the attributes as read was a
// SetVariable with attributes 0, which deletes the variable: the whole
// platform setup was gone after one change of a BMC setting.
TEST_F(RegressionTest, SettingsWriteBackNeverDeletesAVariableReportedWithoutAttributes) {
  std::vector<uint8_t> setup(594, 0x11);
  setup[ServerSetup::BmcSupport] = 1;
  firmware->PutVariable(kServerSetupName, kServerSetupGuid, 0, setup);
  BmcSettings settings = {1, 1, 2, 15, 0, 3, 20};

  EXPECT_EQ(SetBmcSettings(&settings), EFI_DEVICE_ERROR);

  EXPECT_EQ(SetVariableCalls(), 0u);
  const auto stored = firmware->FindVariable(kServerSetupName, kServerSetupGuid);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->data, setup);
}

// The same write-back with the attributes a real variable has goes through.
TEST_F(RegressionTest, SettingsWriteBackKeepsTheAttributesAsRead) {
  std::vector<uint8_t> setup(624, 0x11);
  firmware->PutVariable(kServerSetupName, kServerSetupGuid, 7, setup);
  BmcSettings settings = {1, 1, 2, 15, 0, 3, 20};

  EXPECT_EQ(SetBmcSettings(&settings), EFI_SUCCESS);

  const auto stored = firmware->FindVariable(kServerSetupName, kServerSetupGuid);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->attributes, 7u);
  EXPECT_EQ(stored->data.size(), 624u);
  EXPECT_EQ(stored->data[ServerSetup::Group1Value], 15);
}

}  // namespace

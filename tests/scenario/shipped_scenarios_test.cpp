// SPDX-License-Identifier: BSD-2-Clause-Patent
// Every scenario shipped with boardsim boots without breaking a firmware
// rule, and its report names what it is about.
#include <filesystem>

#include <gtest/gtest.h>

#include "scenario_fixture.h"
#include "sim/machine/report.h"

namespace {

std::vector<std::string> ShippedScenarios() {
  std::vector<std::string> files;
  for (const auto &entry : std::filesystem::directory_iterator(std::string(IPMI_SOURCE_DIR) +
                                                               "/tools/boardsim/scenarios")) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().string());
  }
  // directory_iterator gives entries in no specified order; sorting keeps the test order stable.
  std::sort(files.begin(), files.end());
  return files;
}

class ShippedScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(ShippedScenario, BootsCleanly) {
  const auto json = sim::Machine::LoadScenarioFile(GetParam());
  // json is const, and operator[] on a const object with an absent key is undefined behaviour, so
  // the lookup at the end relies on this assertion leaving the test.
  ASSERT_TRUE(json.contains("description"));
  auto b = scenario::Boot(json);
  for (const auto &o : b.outcomes) {
    // front() is evaluated only on failure, when the list has an element.
    EXPECT_TRUE(o.violations.empty()) << o.violations.front();
    EXPECT_TRUE(o.unloadViolations.empty());
  }
  const std::string report = sim::BootReport(b.m(), b.outcomes);
  EXPECT_NE(report.find(json["description"].get<std::string>()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Files, ShippedScenario, ::testing::ValuesIn(ShippedScenarios()),
                         [](const auto &info) {
                           std::string name = std::filesystem::path(info.param).stem().string();
                           for (char &c : name) {
                             // Test names must be alphanumeric or underscore, and unique: a-b.json
                             // and a_b.json would both give a_b and clash.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace

// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whole boots of the two places the driver's PCD values can live: the
// default image keeps token numbers 20 and 21 of the token-number PCD
// protocol; an image of a profile with the token space (the padless test
// image carries q35's choice) reads and writes only its own DynamicEx values
// through the PI PCD protocol, leaves every token number alone, and gives
// the USB bulk transfers a bounded timeout when the value is absent or 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "scenario_fixture.h"
#include "uefi/protocols/pcd.h"

namespace {

using scenario::Boot;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char *kDefaultImage = IPMI_DXE_HOST_MODULE;
constexpr const char *kTokenSpaceImage = IPMI_DXE_HOST_MODULE_PADLESS;

// The USB carrier selected and its device present, so that the bulk
// transfers show the timeout the back-end took.
nlohmann::json UsbBoot(const nlohmann::json &pcd) {
  nlohmann::json s;
  s["setup"]["bmcInterfaceType"] = 6;
  s["firmware"]["protocols"]["usbIo"] = true;
  if (!pcd.is_null()) s["pcd"] = pcd;
  return s;
}

// The timeouts of the boot's bulk transfers (each distinct value once).
std::set<UINTN> BulkTimeouts(scenario::Booted &b) {
  std::set<UINTN> timeouts;
  for (const auto &r : b.m().usb.BmcDevice().Log()) {
    if (!r.control) timeouts.insert(r.timeout);
  }
  return timeouts;
}

// A q35 database: tokens 20 and 21 are other drivers' 64-bit values.
const nlohmann::json kForeignTokens = {{"20", {{"size", 8}, {"value", 0x1122334455667788ull}}},
                                       {"21", {{"size", 8}, {"value", 0x0000000080000000ull}}}};

struct SpaceCase {
  const char *name;
  nlohmann::json tokenSpace;            // null: the database lacks the driver's space
  std::optional<uint64_t> publishedTo;  // the selected interface in the space afterwards
  UINTN bulkTimeout;
};
void PrintTo(const SpaceCase &c, std::ostream *os) { *os << c.name; }

const SpaceCase kSpaceCases[] = {
    {"both values declared",
     {{"1", {{"size", 2}, {"value", 4321}}}, {"2", {{"size", 1}, {"value", 0}}}},
     6,
     4321},
    {"timeout 0",
     {{"1", {{"size", 2}, {"value", 0}}}, {"2", {{"size", 1}, {"value", 0}}}},
     6,
     5000},
    {"space not in the database", nullptr, std::nullopt, 5000},
    // Another width than the package declares: neither read nor written.
    {"values of other widths",
     {{"1", {{"size", 4}, {"value", 4321}}}, {"2", {{"size", 2}, {"value", 0x7777}}}},
     0x7777,
     5000},
};

class TokenSpaceBoot : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(TokenSpaceBoot, UsesOnlyItsOwnValuesAndLeavesTokenNumbersAlone) {
  const SpaceCase &c = GetParam();
  nlohmann::json pcd = {{"tokens", kForeignTokens}};
  if (!c.tokenSpace.is_null()) pcd["tokenSpace"] = c.tokenSpace;
  auto b = Boot(UsbBoot(pcd), kTokenSpaceImage);
  ASSERT_TRUE(b.first().violations.empty()) << b.first().violations.front();
  ASSERT_NE(b.m().Transport(), nullptr);
  const sim::PcdModel &model = b.m().platform()->pcd;

  EXPECT_THAT(model.TokenNumberAccesses(), IsEmpty()) << "a token-number PCD was reached";
  EXPECT_EQ(model.Value(20), 0x1122334455667788ull);
  EXPECT_EQ(model.Value(21), 0x0000000080000000ull);

  EXPECT_EQ(model.ExValue(kIpmiPcdTokenSpaceGuid, kIpmiPcdInterfaceType), c.publishedTo);
  EXPECT_THAT(BulkTimeouts(b), ElementsAre(c.bulkTimeout));
}

INSTANTIATE_TEST_SUITE_P(Cases, TokenSpaceBoot, ::testing::ValuesIn(kSpaceCases));

// The default image on the board its PCD database was built for: token 21
// receives the selected interface, token 20 gives the bulk timeout, and the
// token space is never asked.
TEST(TokenNumberBoot, TheDefaultImageKeepsTokens20And21) {
  nlohmann::json pcd = {{"usbBulkTimeoutMs", 4321},
                        {"tokenSpace", {{"1", {{"size", 2}, {"value", 999}}}}}};
  auto b = Boot(UsbBoot(pcd), kDefaultImage);
  ASSERT_TRUE(b.first().violations.empty()) << b.first().violations.front();
  const sim::PcdModel &model = b.m().platform()->pcd;
  EXPECT_THAT(model.Writes(kPcdTokenIpmiInterfaceType), ElementsAre(6u));
  EXPECT_EQ(model.Accesses().size(), model.TokenNumberAccesses().size());
  EXPECT_THAT(BulkTimeouts(b), ElementsAre(4321u));
}

// Without any PCD service the default image passes 0, with which a bulk
// transfer waits until it completes; the token-space image bounds it.
TEST(TokenNumberBoot, WithoutAPcdServiceOnlyTheTokenSpaceImageBoundsTheTimeout) {
  nlohmann::json s = UsbBoot(nullptr);
  s["firmware"]["protocols"]["pcd"] = false;
  auto standard = Boot(s, kDefaultImage);
  EXPECT_THAT(BulkTimeouts(standard), ElementsAre(0u));
  auto bounded = Boot(s, kTokenSpaceImage);
  EXPECT_THAT(BulkTimeouts(bounded), ElementsAre(5000u));
}

}  // namespace

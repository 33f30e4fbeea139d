// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC model's core and its App group: dispatch order, the log, scripted
// answers, configuration, and the App commands' answers byte by byte.
#include <gtest/gtest.h>

#include "sim/bmc/bmc_model.h"

namespace {

// The body is taken by value and moved into the request, so a temporary vector is handed over
// without a copy. Leaving the third argument out gives a request without data bytes.
sim::IpmiRequest Request(uint8_t netFn, uint8_t command, std::vector<uint8_t> data = {}) {
  sim::IpmiRequest request;
  request.netFn = netFn;
  request.command = command;
  request.data = std::move(data);
  return request;
}

// GoogleTest builds a new fixture object for each test, so the log, the overrides and the
// configuration start from the model's defaults and no test depends on an earlier one.
class BmcModelTest : public ::testing::Test {
 protected:
  // An empty optional means that the model stayed silent, which is different from an answer that
  // carries an error completion code. The fixed carrier name "test" ends up in the log entry.
  std::optional<sim::IpmiResponse> Ask(uint8_t netFn, uint8_t command,
                                       std::vector<uint8_t> data = {}) {
    return bmc.Handle(Request(netFn, command, std::move(data)), "test");
  }
  // The clock must be declared before the model: members are constructed in declaration order and
  // destroyed in reverse, and the model is given the clock's address.
  sim::VirtualClock clock;
  sim::BmcModel bmc{&clock};
};

TEST_F(BmcModelTest, UnknownCommandGetsInvalidCommandAndEveryExchangeIsLogged) {
  // Moving the clock off zero first makes the logged time meaningful: 1234 can come only from the
  // clock, while 0 could also be a default value.
  clock.AdvanceNs(1234);
  const auto response = bmc.Handle(Request(0x2E, 0x99, {1, 2}), "ipmb");
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->completionCode, 0xC1);
  EXPECT_TRUE(response->data.empty());
  ASSERT_EQ(bmc.Log().size(), 1u);
  EXPECT_EQ(bmc.Log()[0].timeNs, 1234u);
  EXPECT_EQ(bmc.Log()[0].carrier, "ipmb");
  EXPECT_EQ(bmc.Log()[0].request.command, 0x99);
  EXPECT_EQ(bmc.Log()[0].request.data, (std::vector<uint8_t>{1, 2}));
  // The logged response is itself an optional, because an exchange that got no answer is logged
  // too.
  ASSERT_TRUE(bmc.Log()[0].response.has_value());
  EXPECT_EQ(bmc.Log()[0].response->completionCode, 0xC1);
}

TEST_F(BmcModelTest, CodeOverridesComeFirstAndMayFallThroughOrStaySilent) {
  int calls = 0;
  // The nested optional gives the callback three outcomes. An empty outer optional passes the
  // request on to the model, an outer one that holds an empty inner one means no answer at all,
  // and a filled inner one is the answer.
  bmc.AddOverride(
      [&](const sim::IpmiRequest &r) -> std::optional<std::optional<sim::IpmiResponse>> {
        ++calls;
        if (r.command == 0x01) return std::optional<sim::IpmiResponse>(sim::IpmiResponse{0xD5, {}});
        // The inner type has to be spelled out here. Returning std::nullopt would leave the outer
        // optional empty, and the model would answer instead of staying silent.
        if (r.command == 0x04) return std::optional<sim::IpmiResponse>();  // no answer
        return std::nullopt;                                               // the model answers
      });
  EXPECT_EQ(Ask(0x06, 0x01)->completionCode, 0xD5);
  EXPECT_FALSE(Ask(0x06, 0x04).has_value());
  EXPECT_FALSE(bmc.Log().back().response.has_value());
  EXPECT_EQ(Ask(0x06, 0x57, {0x01})->completionCode, 0x00);
  // The callback ran for all three requests, including the one it passed on. The count is taken
  // before ClearOverrides, after which command 0x01 reaches the model again.
  EXPECT_EQ(calls, 3);
  bmc.ClearOverrides();
  EXPECT_EQ(Ask(0x06, 0x01)->completionCode, 0x00);
}

TEST_F(BmcModelTest, ScriptedRuleAnswersTheFirstNTimesThenFallsThrough) {
  // Numbers may be JSON integers or hex strings: 46 is 0x2E, 72 is 0x48 and 128 is 0x80. "skip"
  // lets that many matching requests pass before the rule answers, and "times" limits how often it
  // answers.
  bmc.Configure(nlohmann::json::parse(R"({"overrides":[
      {"netFn":6,"command":"0x04","completionCode":"0xC0","times":2},
      {"netFn":46,"command":72,"skip":1,"times":1,"data":[1,2,3,4]},
      {"netFn":6,"command":1,"noAnswer":true,"times":1},
      {"netFn":48,"command":9,"requestData":[5],"completionCode":128}]})"));
  EXPECT_EQ(Ask(0x06, 0x04)->completionCode, 0xC0);
  EXPECT_EQ(Ask(0x06, 0x04)->completionCode, 0xC0);
  EXPECT_EQ(Ask(0x06, 0x04)->data, (std::vector<uint8_t>{0x55, 0x00})) << "the model again";
  // NetFn 0x2E and 0x30 belong to no command group of the model.
  EXPECT_EQ(Ask(0x2E, 0x48)->completionCode, 0xC1) << "skipped";
  // The first 0x2E/0x48 request was used up by "skip":1, so this second one gets the scripted
  // data. The third finds "times":1 spent and gets the model's 0xC1.
  EXPECT_EQ(Ask(0x2E, 0x48)->data, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(Ask(0x2E, 0x48)->completionCode, 0xC1);
  EXPECT_FALSE(Ask(0x06, 0x01).has_value());
  EXPECT_TRUE(Ask(0x06, 0x01).has_value());
  // "requestData" is compared with the start of the request, not with all of it: [5] matches {5,
  // 0, 0}, while {4, 0, 0} falls through to the model.
  EXPECT_EQ(Ask(0x30, 0x09, {5, 0, 0})->completionCode, 0x80);
  EXPECT_EQ(Ask(0x30, 0x09, {4, 0, 0})->completionCode, 0xC1);
  // The dump shows the rules with what they have done, and feeds back.
  const nlohmann::json dump = bmc.Dump();
  // Three requests for command 0x04 were sent, but the count is 2: once "times" is spent, the rule
  // no longer counts what goes past it.
  EXPECT_EQ(dump["overrides"][0]["matched"], 2);
  const nlohmann::json mine = {
      {"app", dump["app"]}, {"overrides", dump["overrides"]}, {"silent", dump["silent"]}};
  // This model has no clock; Configure and Dump work without one. Since the dumped rules contain
  // their match counts, the equal dumps below show that those counts survive the round trip.
  sim::BmcModel copy;
  copy.Configure(mine);
  const nlohmann::json again = copy.Dump();
  EXPECT_EQ(again["app"], dump["app"]);
  EXPECT_EQ(again["overrides"], dump["overrides"]);
}

TEST_F(BmcModelTest, SilentBmcAnswersNothing) {
  // nlohmann::json turns a braced list of string-and-value pairs into an object, so this is
  // {"silent": true}. Silence covers a command the model knows as well as one it would otherwise
  // answer with 0xC1.
  bmc.Configure({{"silent", true}});
  EXPECT_FALSE(Ask(0x06, 0x01).has_value());
  EXPECT_FALSE(Ask(0x2E, 0x01).has_value());
}

TEST_F(BmcModelTest, ConfigureNamesEveryUnknownKey) {
  // The unknown keys sit at different depths: the top level, the App group, three objects inside
  // it, and an override rule. A check at the top level alone would not be enough.
  const char *bad[] = {
      R"({"colour":1})",
      R"({"app":{"deviceID":{}}})",
      R"({"app":{"deviceId":{"firmware":1}}})",
      R"({"app":{"selfTest":{"kind":"ok"}}})",
      R"({"app":{"interfaceCapabilities":{"inputMax":255}}})",
      R"({"overrides":[{"netFn":6,"command":1,"cc":0}]})",
  };
  for (const char *text : bad) {
    SCOPED_TRACE(text);
    try {
      bmc.Configure(nlohmann::json::parse(text));
      // ADD_FAILURE records the failure without throwing or returning, so the catch below is not
      // entered and the remaining texts are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error &e) {
      const std::string what = e.what();
      EXPECT_TRUE(
          what.find("colour") != std::string::npos || what.find("deviceID") != std::string::npos ||
          what.find("firmware") != std::string::npos || what.find("kind") != std::string::npos ||
          what.find("inputMax") != std::string::npos || what.find("cc") != std::string::npos)
          << what;
    }
  }
  // A rule without a netFn is refused even though its keys are known. The next check refuses 256,
  // the first value that no longer fits in a byte.
  EXPECT_THROW(bmc.Configure(nlohmann::json::parse(R"({"overrides":[{"command":1}]})")),
               std::runtime_error);
  EXPECT_THROW(bmc.Configure(nlohmann::json::parse(R"({"app":{"globalEnables":256}})")),
               std::runtime_error);
}

// --- App -----------------------------------------------------------------

TEST_F(BmcModelTest, GetDeviceIdAnswersAllFifteenConfiguredBytes) {
  bmc.Configure(nlohmann::json::parse(R"({"app":{"deviceId":{
      "deviceId":"0x21","deviceRevision":"0x83","firmwareMajor":4,"firmwareMinor":"0x52",
      "updateInProgress":true,"ipmiVersion":"0x51","additionalDeviceSupport":"0x2F",
      "manufacturerId":"0x0ABCDE","productId":"0x1234","auxFirmwareRevision":[9,8,7,6]}}})"));
  const auto response = Ask(0x06, 0x01);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->completionCode, 0x00);
  // Multi-byte IDs go out low byte first: 0x0ABCDE becomes DE BC 0A and 0x1234 becomes 34 12. The
  // third byte is the major version 4 with the update flag in bit 7, hence 0x84. The auxiliary
  // bytes keep their configured order.
  const std::vector<uint8_t> expected = {0x21, 0x83, 0x84, 0x52, 0x51, 0x2F, 0xDE, 0xBC,
                                         0x0A, 0x34, 0x12, 0x09, 0x08, 0x07, 0x06};
  EXPECT_EQ(response->data, expected);
  // Configure merges into the present state: keys that are not named keep their values, so 0x84
  // turns into 0x04 and the major version stays 4.
  bmc.Configure({{"app", {{"deviceId", {{"updateInProgress", false}}}}}});
  EXPECT_EQ(Ask(0x06, 0x01)->data[2], 0x04) << "only the update bit cleared";
  // "bytes" sets the whole answer at once and takes the place of the fields configured before.
  bmc.Configure(nlohmann::json::parse(
      R"({"app":{"deviceId":{"bytes":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]}}})"));
  EXPECT_EQ(Ask(0x06, 0x01)->data,
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  bmc.Configure({{"app", {{"deviceId", {{"noAnswer", true}}}}}});
  EXPECT_FALSE(Ask(0x06, 0x01).has_value());
}

TEST_F(BmcModelTest, SelfTestResultKindsAndDetail) {
  struct Case {
    // A JSON value, because the result may be one of the known names or a number written as a
    // string, such as "0x60", which is answered unchanged.
    nlohmann::json result;
    uint8_t detail;
    std::vector<uint8_t> data;
  };
  const Case cases[] = {
      {"ok", 0x00, {0x55, 0x00}},        {"not-implemented", 0x00, {0x56, 0x00}},
      {"corrupted", 0x0A, {0x57, 0x0A}}, {"fatal", 0x01, {0x58, 0x01}},
      {"0x60", 0x33, {0x60, 0x33}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.result.dump());
    bmc.Configure({{"app", {{"selfTest", {{"result", c.result}, {"detail", c.detail}}}}}});
    const auto response = Ask(0x06, 0x04);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->completionCode, 0x00);
    EXPECT_EQ(response->data, c.data);
  }
  bmc.Configure({{"app", {{"selfTest", {{"noAnswer", true}}}}}});
  EXPECT_FALSE(Ask(0x06, 0x04).has_value());
}

// With the completion code as byte 0, byte 3 is the input maximum message size.
TEST_F(BmcModelTest, InterfaceCapabilitiesLayout) {
  bmc.Configure({{"app",
                  {{"interfaceCapabilities",
                    {{"inputMaxMessageSize", 0x40}, {"outputMaxMessageSize", 0x20}}}}}});
  // The request byte selects the interface. For 0x01 the answer ends after the input size, three
  // bytes in all; for 0x00 the output size follows as a fourth byte.
  const auto kcs = Ask(0x06, 0x57, {0x01});
  ASSERT_TRUE(kcs.has_value());
  EXPECT_EQ(kcs->completionCode, 0x00);
  EXPECT_EQ(kcs->data, (std::vector<uint8_t>{0x00, 0x00, 0x40}));
  const auto ssif = Ask(0x06, 0x57, {0x00});
  EXPECT_EQ(ssif->data, (std::vector<uint8_t>{0x00, 0x00, 0x40, 0x20}));
  // An unknown interface type is a bad field value, 0xCC, while a missing type byte is a length
  // error, 0xC7.
  EXPECT_EQ(Ask(0x06, 0x57, {0x07})->completionCode, 0xCC);
  EXPECT_EQ(Ask(0x06, 0x57, {})->completionCode, 0xC7);
}

TEST_F(BmcModelTest, RequestLengthsAreChecked) {
  // Commands 0x01, 0x04 and 0x2F take no data, so one byte is too many for them. 0x2E, 0x30 and
  // 0x42 need a byte, so an empty request is too short.
  const struct {
    uint8_t command;
    std::vector<uint8_t> data;
  } cases[] = {{0x01, {0x00}}, {0x04, {0x00}}, {0x2E, {}}, {0x2F, {1}}, {0x30, {}}, {0x42, {}}};
  for (const auto &c : cases) {
    // The cast makes the failure message print the command as a number; a uint8_t would be
    // streamed as a character.
    EXPECT_EQ(Ask(0x06, c.command, c.data)->completionCode, 0xC7) << int(c.command);
  }
}

TEST_F(BmcModelTest, CommandsOfALinuxGuestDriver) {
  EXPECT_EQ(Ask(0x06, 0x2E, {0x0F})->completionCode, 0x00);
  EXPECT_EQ(Ask(0x06, 0x2F)->data, std::vector<uint8_t>{0x0F});
  bmc.Configure({{"app", {{"messageFlags", 0x0B}}}});
  EXPECT_EQ(Ask(0x06, 0x31)->data, std::vector<uint8_t>{0x0B});
  // The request byte is a mask of the flags to clear: 0x0B without the bits of 0x03 leaves 0x08.
  EXPECT_EQ(Ask(0x06, 0x30, {0x03})->completionCode, 0x00);
  EXPECT_EQ(Ask(0x06, 0x31)->data, std::vector<uint8_t>{0x08});
  // Channel 0x0E stands for the channel the request arrived on. The answer names the real one,
  // 0x0F, the system interface.
  const auto info = Ask(0x06, 0x42, {0x0E});
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->completionCode, 0x00);
  ASSERT_EQ(info->data.size(), 9u);
  EXPECT_EQ(info->data[0], 0x0F);
  EXPECT_EQ(info->data[1], 0x0C) << "medium: system interface";
  EXPECT_EQ(info->data[2], 0x05) << "protocol: KCS";
  EXPECT_EQ(Ask(0x06, 0x42, {0x01})->completionCode, 0xCC) << "no such channel";
}

TEST_F(BmcModelTest, AppDumpFeedsBack) {
  bmc.Configure(nlohmann::json::parse(R"({"app":{"selfTest":{"result":"fatal","detail":2},
      "deviceId":{"updateInProgress":true},"interfaceCapabilities":{"inputMaxMessageSize":254},
      "globalEnables":1}})"));
  // The App group is dumped and configured on its own here, without a model around it. The dump
  // keeps the name "fatal" instead of the code 0x58, in a form that Configure accepts.
  const nlohmann::json dump = bmc.app.Dump();
  sim::BmcApp copy;
  copy.Configure(dump);
  EXPECT_EQ(copy.Dump(), dump);
  EXPECT_EQ(dump["selfTest"]["result"], "fatal");
}

// --- names ---------------------------------------------------------------

TEST(IpmiCommandName, NamesTheCommandsOfThisDriverAndOfALinuxGuest) {
  const struct {
    uint8_t netFn;
    uint8_t command;
    const char *name;
  } cases[] = {
      {0x06, 0x01, "Get Device ID"},
      {0x06, 0x04, "Get Self Test Results"},
      {0x06, 0x57, "Get System Interface Capabilities"},
      {0x06, 0x58, "Set System Info Parameters"},
      {0x06, 0x59, "Get System Info Parameters"},
      {0x06, 0x2E, "Set BMC Global Enables"},
      {0x06, 0x2F, "Get BMC Global Enables"},
      {0x06, 0x30, "Clear Message Flags"},
      {0x06, 0x31, "Get Message Flags"},
      {0x06, 0x42, "Get Channel Info"},
      {0x06, 0x08, "Get Device GUID"},
      {0x06, 0x37, "Get System GUID"},
      {0x06, 0x35, "Read Event Message Buffer"},
      {0x06, 0x33, "Get Message"},
      {0x0A, 0x40, "Get SEL Info"},
      {0x0A, 0x42, "Reserve SEL"},
      {0x0A, 0x43, "Get SEL Entry"},
      {0x0A, 0x44, "Add SEL Entry"},
      {0x0A, 0x46, "Delete SEL Entry"},
      {0x0A, 0x47, "Clear SEL"},
      {0x0A, 0x48, "Get SEL Time"},
      {0x0A, 0x49, "Set SEL Time"},
      {0x0A, 0x5C, "Get SEL Time UTC Offset"},
      {0x0A, 0x5D, "Set SEL Time UTC Offset"},
      {0x00, 0x01, "Get Chassis Status"},
      {0x00, 0x08, "Set System Boot Options"},
      {0x00, 0x09, "Get System Boot Options"},
      {0x07, 0x01, "Get Device ID"},  // a response NetFn names its request
      {0x0B, 0x47, "Clear SEL"},
      {0x3A, 0x80, ""},
      {0x06, 0xFF, ""},
  };
  // A response NetFn is the request's with bit 0 set, so 0x0B/0x47 gets the name of 0x0A/0x47. A
  // pair without a known name gives an empty string, as the last two rows show.
  for (const auto &c : cases) {
    EXPECT_EQ(sim::IpmiCommandName(c.netFn, c.command), c.name)
        << std::hex << int(c.netFn) << "/" << int(c.command);
  }
}

}  // namespace

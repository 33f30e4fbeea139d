// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware version report: the blocks of Set System Info Parameters as
// the BMC receives them, the Set In Progress wait, and the strings refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "housekeeping/firmware_version.h"
#include "include/ipmi_commands.h"
#include "tests/unit/tables/tables_fixture.h"

namespace tablestest {
namespace {

// The two commands this test sees, by short names.
constexpr uint8_t kSet = IpmiApp::kSetSystemInfoParameters;
constexpr uint8_t kGet = IpmiApp::kGetSystemInfoParameters;

const std::vector<uint8_t> kGetSetInProgress = Bytes({0x00, 0x00, 0x00, 0x00});

class VersionTest : public TablesTest {
 protected:
  std::vector<std::vector<uint8_t>> SetRequests() const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto &r : Requests(kNetFnApp, kSet)) out.push_back(r.data);
    return out;
  }
  size_t GetRequests() const { return Requests(kNetFnApp, kGet).size(); }
};

std::string Text(size_t length) {
  std::string s;
  for (size_t i = 0; i < length; ++i) s.push_back(static_cast<char>('A' + i % 26));
  return s;
}

TEST_F(VersionTest, FourteenBytesGoInOneBlock) {
  const std::string version = "ABCDEFGHIJKLMN";
  EXPECT_EQ(SendSystemInfoString(version.c_str(), 1, 0), EFI_SUCCESS);
  EXPECT_EQ(SetRequests(), (std::vector<std::vector<uint8_t>>{
                               Bytes({0x01, 0x00, 0x00, 0x0E, 'A', 'B', 'C', 'D', 'E', 'F', 'G',
                                      'H', 'I', 'J', 'K', 'L', 'M', 'N'})}));
  EXPECT_EQ(CommandTrace(), (std::vector<std::string>{"06:59", "06:58"}));
  EXPECT_EQ(Requests(kNetFnApp, kGet).at(0).data, kGetSetInProgress);
  EXPECT_EQ(bmc.sysInfo.String(1), std::optional<std::string>(version));
}

TEST_F(VersionTest, FifteenBytesTakeASecondBlockWithOneByte) {
  EXPECT_EQ(SendSystemInfoString("ABCDEFGHIJKLMNO", 1, 0), EFI_SUCCESS);
  EXPECT_EQ(SetRequests(),
            (std::vector<std::vector<uint8_t>>{
                Bytes({0x01, 0x00, 0x00, 0x0F, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J',
                       'K', 'L', 'M', 'N'}),
                Bytes({0x01, 0x01, 'O', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}));
  EXPECT_EQ(CommandTrace(), (std::vector<std::string>{"06:59", "06:58", "06:59", "06:58"}));
}

struct LengthCase {
  size_t length;
  size_t blocks;
};

class VersionLengths : public VersionTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(VersionLengths, BlocksOfFourteenThenSixteenBytes) {
  const LengthCase &c = GetParam();
  const std::string version = Text(c.length);
  EXPECT_EQ(SendSystemInfoString(version.c_str(), 1, 0), EFI_SUCCESS);
  const auto sets = SetRequests();
  ASSERT_EQ(sets.size(), c.blocks);
  for (size_t n = 0; n < sets.size(); ++n) {
    EXPECT_EQ(sets[n].size(), 18u);
    EXPECT_EQ(sets[n][0], 0x01);
    EXPECT_EQ(sets[n][1], n) << "set selector";
  }
  EXPECT_EQ(sets[0][2], 0x00);
  EXPECT_EQ(sets[0][3], c.length);
  EXPECT_EQ(GetRequests(), c.blocks) << "one poll before every block";
  const auto stored = bmc.sysInfo.Parameter(1);
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->Complete());
  EXPECT_EQ(bmc.sysInfo.String(1), std::optional<std::string>(version));
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionLengths,
                         ::testing::Values(LengthCase{3, 1}, LengthCase{14, 1}, LengthCase{15, 2},
                                           LengthCase{30, 2}, LengthCase{31, 3}, LengthCase{46, 3},
                                           LengthCase{47, 4}, LengthCase{255, 17}));

struct RefusedCase {
  const char *what;
  std::vector<uint8_t> bytes;  // the string with its terminator
  uint32_t encoding;
};

class VersionRefused : public VersionTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(VersionRefused, InvalidParameterAndNothingSent) {
  const RefusedCase &c = GetParam();
  EXPECT_EQ(SendSystemInfoString(c.bytes.data(), 1, c.encoding), EFI_INVALID_PARAMETER) << c.what;
  EXPECT_TRUE(bmc.Log().empty()) << c.what;
}

std::vector<uint8_t> Ascii(size_t length, bool terminated = true) {
  std::vector<uint8_t> b(length, 'x');
  if (terminated) b.push_back(0);
  return b;
}

std::vector<uint8_t> Ucs2(size_t units, bool terminated = true) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i < units; ++i) {
    b.push_back(static_cast<uint8_t>('a' + i % 26));
    b.push_back(0x04);  // a unit whose low byte alone would not end it
  }
  if (terminated) {
    b.push_back(0);
    b.push_back(0);
  }
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionRefused,
    ::testing::Values(
        RefusedCase{"2 bytes", Ascii(2), 0}, RefusedCase{"empty", Ascii(0), 0},
        RefusedCase{"256 bytes", Ascii(256), 0},
        RefusedCase{"no terminator in 256 bytes", Ascii(300, false), 0},
        RefusedCase{"UTF-8 of 2 bytes", Ascii(2), 1}, RefusedCase{"UCS-2 of 1 unit", Ucs2(1), 2},
        RefusedCase{"UCS-2 of 128 units: 256 bytes do not fit the length byte", Ucs2(128), 2},
        RefusedCase{"UCS-2 of 200 units", Ucs2(200), 2}, RefusedCase{"encoding 3", Ascii(10), 3},
        // The count stops at 256 without reading past the buffer (the
        // sanitizers would see it).
        RefusedCase{"no terminator in exactly 256 bytes", Ascii(256, false), 0},
        RefusedCase{"UCS-2 without terminator in exactly 256 units", Ucs2(256, false), 2},
        // An empty string is empty whatever follows its terminator.
        RefusedCase{"UCS-2 empty string before other units",
                    Bytes({0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0}), 2}));

TEST_F(VersionTest, NullStringIsRefused) {
  EXPECT_EQ(SendSystemInfoString(nullptr, 1, 0), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(bmc.Log().empty());
}

TEST_F(VersionTest, Ucs2UnitsGoOutAsLittleEndianBytes) {
  const std::u16string text = u"AB\u0401";
  EXPECT_EQ(SendSystemInfoString(text.c_str(), 2, 2), EFI_SUCCESS);
  EXPECT_EQ(SetRequests(),
            (std::vector<std::vector<uint8_t>>{Bytes({0x02, 0x00, 0x02, 0x06, 'A', 0x00, 'B', 0x00,
                                                      0x01, 0x04, 0, 0, 0, 0, 0, 0, 0, 0})}));
}

// Only a unit of two zero bytes ends the string: U+0400 has a zero low byte.
TEST_F(VersionTest, Ucs2UnitWithAZeroLowByteDoesNotEndTheString) {
  const std::u16string text = u"\u0400AB";
  EXPECT_EQ(SendSystemInfoString(text.c_str(), 2, 2), EFI_SUCCESS);
  EXPECT_EQ(SetRequests(),
            (std::vector<std::vector<uint8_t>>{Bytes({0x02, 0x00, 0x02, 0x06, 0x00, 0x04, 'A', 0x00,
                                                      'B', 0x00, 0, 0, 0, 0, 0, 0, 0, 0})}));
}

TEST_F(VersionTest, Ucs2OfTwoUnitsIsTheShortestSent) {
  const std::u16string text = u"AB";
  EXPECT_EQ(SendSystemInfoString(text.c_str(), 2, 2), EFI_SUCCESS);
  EXPECT_EQ(SetRequests(),
            (std::vector<std::vector<uint8_t>>{Bytes(
                {0x02, 0x00, 0x02, 0x04, 'A', 0x00, 'B', 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}));
}

TEST_F(VersionTest, Ucs2Of127UnitsIsSentIn16Blocks) {
  const std::vector<uint8_t> text = Ucs2(127);
  EXPECT_EQ(SendSystemInfoString(text.data(), 1, 2), EFI_SUCCESS);
  const auto sets = SetRequests();
  ASSERT_EQ(sets.size(), 16u);
  EXPECT_EQ(sets[0][2], 0x02);
  EXPECT_EQ(sets[0][3], 254);
  const auto stored = bmc.sysInfo.Parameter(1);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->Bytes(), std::vector<uint8_t>(text.begin(), text.end() - 2));
}

TEST_F(VersionTest, WaitsWhileASetIsInProgress) {
  bmc.sysInfo.ScriptSetInProgressAnswers({0x01, 0x02});
  const uint64_t start = clock.NowNs();
  EXPECT_EQ(SendSystemInfoString("1.02.0003", 1, 0), EFI_SUCCESS);
  EXPECT_EQ(CommandTrace(), (std::vector<std::string>{"06:59", "06:59", "06:59", "06:58"}));
  EXPECT_EQ(clock.NowNs() - start, 2'000'000u) << "1 ms after each busy answer, nothing else";
}

TEST_F(VersionTest, OnlyBitsOneAndZeroSayInProgress) {
  bmc.sysInfo.ScriptSetInProgressAnswers({0xFC});
  EXPECT_EQ(SendSystemInfoString("1.02.0003", 1, 0), EFI_SUCCESS);
  EXPECT_EQ(CommandTrace(), (std::vector<std::string>{"06:59", "06:58"}));
}

TEST_F(VersionTest, ElevenBusyAnswersTimeOutWithoutASet) {
  bmc.sysInfo.ScriptSetInProgressAnswers(std::vector<uint8_t>(11, 0x01));
  const uint64_t start = clock.NowNs();
  EXPECT_EQ(SendSystemInfoString("1.02.0003", 1, 0), EFI_TIMEOUT);
  EXPECT_EQ(GetRequests(), 11u);
  EXPECT_TRUE(SetRequests().empty());
  EXPECT_EQ(clock.NowNs() - start, 10'000'000u) << "1 ms between polls, none after the last";
}

TEST_F(VersionTest, TimeoutOnALaterBlockKeepsTheEarlierOnesSent) {
  std::vector<uint8_t> answers = {0x00};
  answers.insert(answers.end(), 11, 0x01);
  bmc.sysInfo.ScriptSetInProgressAnswers(answers);
  EXPECT_EQ(SendSystemInfoString(Text(20).c_str(), 1, 0), EFI_TIMEOUT);
  EXPECT_EQ(SetRequests().size(), 1u);
  EXPECT_EQ(GetRequests(), 12u);
}

TEST_F(VersionTest, BusyBeforeTheSecondBlockOnly) {
  bmc.sysInfo.ScriptSetInProgressAnswers({0x00, 0x01, 0x01, 0x00});
  EXPECT_EQ(SendSystemInfoString(Text(20).c_str(), 1, 0), EFI_SUCCESS);
  EXPECT_EQ(CommandTrace(),
            (std::vector<std::string>{"06:59", "06:58", "06:59", "06:59", "06:59", "06:58"}));
}

struct FailureCase {
  const char *what;
  Rule rule;
  EFI_STATUS status;
  size_t sets;  // Set requests that reached the BMC
};

class VersionFailures : public VersionTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(VersionFailures, StopAtTheFirstFailure) {
  const FailureCase &c = GetParam();
  bmc.AddScriptRule(c.rule);
  EXPECT_EQ(SendSystemInfoString(Text(31).c_str(), 1, 0), c.status) << c.what;
  EXPECT_EQ(SetRequests().size(), c.sets) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionFailures,
    ::testing::Values(
        FailureCase{"Set refused with 0x80", Rule::Answer(kNetFnApp, kSet, 0x80), EFI_DEVICE_ERROR,
                    1},
        FailureCase{"Set refused with 0xCC", Rule::Answer(kNetFnApp, kSet, 0xCC), EFI_DEVICE_ERROR,
                    1},
        FailureCase{"Set unanswered", Rule::Silence(kNetFnApp, kSet), EFI_DEVICE_ERROR, 1},
        FailureCase{"Get unanswered: the transport's status", Rule::Silence(kNetFnApp, kGet),
                    EFI_TIMEOUT, 0},
        FailureCase{"Get refused by the transport", Rule::Answer(kNetFnApp, kGet, 0xC1),
                    EFI_DEVICE_ERROR, 0},
        FailureCase{"Get answered without parameter data",
                    Rule::Answer(kNetFnApp, kGet, 0x00, {0x11}), EFI_DEVICE_ERROR, 0},
        FailureCase{"Get answered with a completion code alone",
                    Rule::Answer(kNetFnApp, kGet, 0x00), EFI_DEVICE_ERROR, 0},
        FailureCase{"Get answered 0x81 with parameter data",
                    Rule::Answer(kNetFnApp, kGet, 0x81, {0x11, 0x00}), EFI_DEVICE_ERROR, 0}));

struct NoFlagCase {
  const char *what;
  std::vector<uint8_t> data;  // of the 0x80 answer
};

class VersionWithoutSetInProgress : public VersionTest,
                                    public ::testing::WithParamInterface<NoFlagCase> {};

// 0x80 (parameter not supported) to the Set In Progress poll: the BMC keeps
// no such flag, so no set can be in progress and every block goes out after
// one poll, with no stall.
TEST_P(VersionWithoutSetInProgress, EveryBlockIsSentAfterOnePoll) {
  const NoFlagCase &c = GetParam();
  bmc.AddScriptRule(Rule::Answer(kNetFnApp, kGet, 0x80, c.data));
  InstallSmbios({{"biosVersion", Text(31)}});
  const uint64_t start = clock.NowNs();

  EXPECT_EQ(ReportFirmwareVersion(smbios->Protocol()), EFI_SUCCESS) << c.what;

  EXPECT_EQ(CommandTrace(),
            (std::vector<std::string>{"06:59", "06:58", "06:59", "06:58", "06:59", "06:58"}))
      << c.what;
  EXPECT_EQ(clock.NowNs(), start) << c.what;
  EXPECT_EQ(bmc.sysInfo.String(1), std::optional<std::string>(Text(31))) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionWithoutSetInProgress,
                         ::testing::Values(NoFlagCase{"CompletionCodeAlone", {}},
                                           // Data after 0x80 mean nothing.
                                           NoFlagCase{"WithDataSayingBusy", {0x11, 0x01}}),
                         [](const ::testing::TestParamInfo<NoFlagCase> &info) {
                           return std::string(info.param.what);
                         });

TEST_F(VersionTest, NoInstanceSendsNothing) {
  driver.SetInstance(nullptr);
  EXPECT_EQ(SendSystemInfoString("1.02.0003", 1, 0), EFI_NOT_READY);
  EXPECT_TRUE(bmc.Log().empty());
}

TEST_F(VersionTest, InstanceWithoutSendCommandSendsNothing) {
  instance.Transport.SendCommand = nullptr;
  EXPECT_EQ(SendSystemInfoString("1.02.0003", 1, 0), EFI_NOT_READY);
  EXPECT_TRUE(bmc.Log().empty());
}

// A transport that fails after the completion code 0 has arrived, as a USB
// exchange whose closing header reports an error does.
IPMI_SEND_COMMAND gRouteToBmc = nullptr;
EFI_STATUS EFIAPI SetFailsAfterCompletionCodeZero(IpmiTransport *This, uint8_t NetFn, uint8_t Lun,
                                                  uint8_t Command, uint8_t *RequestData,
                                                  uint8_t RequestDataSize, uint8_t *ResponseData,
                                                  uint8_t *ResponseDataSize) {
  const EFI_STATUS status = gRouteToBmc(This, NetFn, Lun, Command, RequestData, RequestDataSize,
                                        ResponseData, ResponseDataSize);
  if (Command != kSet || EfiError(status)) return status;
  return EFI_DEVICE_ERROR;
}

TEST_F(VersionTest, SetWhoseTransportFailsAfterASuccessCodeIsAFailure) {
  gRouteToBmc = instance.Transport.SendCommand;
  instance.Transport.SendCommand = &SetFailsAfterCompletionCodeZero;
  EXPECT_EQ(SendSystemInfoString(Text(20).c_str(), 1, 0), EFI_DEVICE_ERROR);
  EXPECT_EQ(SetRequests().size(), 1u);
}

TEST_F(VersionTest, EveryRequestGoesToLunZero) {
  EXPECT_EQ(SendSystemInfoString(Text(20).c_str(), 1, 0), EFI_SUCCESS);
  ASSERT_EQ(bmc.Log().size(), 4u);
  for (const sim::IpmiExchange &exchange : bmc.Log()) EXPECT_EQ(exchange.request.lun, 0);
}

// The poll offers 19 bytes for its answer: completion code, revision and
// 17 bytes of parameter data fit, one more does not.
TEST_F(VersionTest, PollAnswerOfNineteenBytesFitsAndOfTwentyDoesNot) {
  std::vector<uint8_t> data(18, 0x00);
  data[0] = 0x11;
  bmc.AddScriptRule(Rule::Answer(kNetFnApp, kGet, 0x00, data).Times(1));
  EXPECT_EQ(SendSystemInfoString("1.02.0003", 1, 0), EFI_SUCCESS);
  EXPECT_EQ(SetRequests().size(), 1u);

  bmc.ClearLog();
  data.push_back(0x00);
  bmc.AddScriptRule(Rule::Answer(kNetFnApp, kGet, 0x00, data).Times(1));
  EXPECT_EQ(SendSystemInfoString("1.02.0003", 1, 0), EFI_BUFFER_TOO_SMALL);
  EXPECT_TRUE(SetRequests().empty());
}

// --- ReportFirmwareVersion -------------------------------------------------

TEST_F(VersionTest, ReportSendsTheBiosVersionOfType0) {
  InstallSmbios({{"biosVersion", "SIM.2026.12.22"}});
  EXPECT_EQ(ReportFirmwareVersion(smbios->Protocol()), EFI_SUCCESS);
  const auto stored = bmc.sysInfo.Parameter(1);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->encoding, 0);
  EXPECT_EQ(bmc.sysInfo.String(1), std::optional<std::string>("SIM.2026.12.22"));
}

TEST_F(VersionTest, ReportWalksTheStringSetToTheVersionNumber) {
  InstallSmbios({{"type0", false}});
  std::vector<uint8_t> t0(0x1A, 0);
  t0[0] = 0;
  t0[0x04] = 1;
  t0[0x05] = 3;
  t0[0x08] = 2;
  smbios->AddPlatformRecord(t0, {"Vendor", "12/22/2026", "V3.Walk"});
  EXPECT_EQ(ReportFirmwareVersion(smbios->Protocol()), EFI_SUCCESS);
  EXPECT_EQ(bmc.sysInfo.String(1), std::optional<std::string>("V3.Walk"));
}

struct NotFoundCase {
  const char *what;
  std::vector<uint8_t> formatted;
  std::vector<std::string> strings;
};

class ReportNotFound : public VersionTest, public ::testing::WithParamInterface<NotFoundCase> {};

TEST_P(ReportNotFound, NothingIsSent) {
  const NotFoundCase &c = GetParam();
  InstallSmbios({{"type0", false}});
  if (!c.formatted.empty()) smbios->AddPlatformRecord(c.formatted, c.strings);
  EXPECT_EQ(ReportFirmwareVersion(smbios->Protocol()), EFI_NOT_FOUND) << c.what;
  EXPECT_TRUE(bmc.Log().empty()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportNotFound,
    ::testing::Values(NotFoundCase{"no type 0", {}, {}},
                      NotFoundCase{"version string number 0",
                                   Bytes({0, 0x1A, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0,
                                          0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                                   {"Vendor", "Date"}},
                      NotFoundCase{"number beyond the string set",
                                   Bytes({0, 0x1A, 0, 0, 1, 5, 0, 0, 2, 0, 0, 0, 0,
                                          0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                                   {"Vendor", "Date"}},
                      NotFoundCase{"number with an empty string set",
                                   Bytes({0, 0x1A, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                                   {}},
                      NotFoundCase{"formatted area ends before the version field",
                                   Bytes({0, 0x05, 0, 0, 1}),
                                   {"Vendor"}}));

// A type 0 record whose formatted area ends before the version field: the
// byte after it (here the first string's, 0x01) is no string number.
TEST_F(VersionTest, ReportReadsNoVersionNumberPastTheFormattedArea) {
  InstallSmbios({{"type0", false}});
  smbios->AddPlatformRecord(Bytes({0, 0x05, 0, 0, 1}), {"\x01Vendor"});
  EXPECT_EQ(ReportFirmwareVersion(smbios->Protocol()), EFI_NOT_FOUND);
  EXPECT_TRUE(bmc.Log().empty());
}

// An SMBIOS protocol whose GetNext answers as the case says.
struct GetNextCase {
  const char *what;
  EFI_STATUS status;  // of GetNext, with no record
  EFI_STATUS report;
};
void PrintTo(const GetNextCase &c, std::ostream *os) { *os << c.what; }

const GetNextCase *gGetNext = nullptr;
EFI_STATUS EFIAPI ScriptedGetNext(const EFI_SMBIOS_PROTOCOL *, EFI_SMBIOS_HANDLE *,
                                  EFI_SMBIOS_TYPE *, EFI_SMBIOS_TABLE_HEADER **record,
                                  EFI_HANDLE *) {
  *record = nullptr;
  return gGetNext->status;
}

class ReportGetNext : public VersionTest, public ::testing::WithParamInterface<GetNextCase> {};

TEST_P(ReportGetNext, NothingIsSent) {
  const GetNextCase &c = GetParam();
  InstallSmbios();
  EFI_SMBIOS_PROTOCOL protocol = *smbios->Protocol();
  protocol.GetNext = &ScriptedGetNext;
  gGetNext = &c;
  EXPECT_EQ(ReportFirmwareVersion(&protocol), c.report) << c.what;
  EXPECT_TRUE(bmc.Log().empty()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportGetNext,
    ::testing::Values(GetNextCase{"failing", EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
                      GetNextCase{"success without a record", EFI_SUCCESS, EFI_NOT_FOUND}));

TEST_F(VersionTest, ReportRefusesAShortVersion) {
  InstallSmbios({{"biosVersion", "V1"}});
  EXPECT_EQ(ReportFirmwareVersion(smbios->Protocol()), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(bmc.Log().empty());
  EXPECT_EQ(ReportFirmwareVersion(nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace tablestest

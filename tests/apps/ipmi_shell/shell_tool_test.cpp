// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whole runs of the tool on the host: its IpmiTransport answers from the
// BMC model, so what the model logs is what the tool sent, and the text
// and the exit status are what the Shell would show.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apps/ipmi_shell/ipmi_tool.h"
#include "sim/bmc/bmc_model.h"
#include "sim/bmc/direct_transport.h"

namespace {

// IpmiTransport first, so that This leads to the fixture.
struct FakeTransport {
  IpmiTransport protocol;
  // Not owned; the fixture points it at its own model, which lives as long as this struct.
  sim::BmcModel *bmc;
  std::vector<uint32_t> interfaces;  // per request: 0 SendCommand, else -I's type
  // Handed out unchanged by FakeGetBmcStatus, so a test can pick the state that the status command
  // reports.
  uint32_t bmcStatus = 0;
  EFI_STATUS failWith = EFI_SUCCESS;  // a transport fault for every request
  // Applied by FakeSendCommand only, so it has no effect on requests sent with -I.
  uint8_t cutAnswerTo = 0;            // when not 0: answers cut to this many bytes (code first)
};
// Of casts a protocol pointer straight to the fixture, which is right only while protocol sits at
// offset 0. Moving another field in front of it stops the build here instead of corrupting reads
// at run time.
static_assert(offsetof(FakeTransport, protocol) == 0, "This is the fixture");

// Gets from the protocol pointer that the tool passes back to the state behind it, without any
// global variable.
FakeTransport *Of(IpmiTransport *This) { return reinterpret_cast<FakeTransport *>(This); }

// The path for requests without -I. Each call is noted before a fault can end it, so failed
// attempts are counted too; then the model answers, and the answer may be shortened on its way
// back.
EFI_STATUS EFIAPI FakeSendCommand(IpmiTransport *This, uint8_t netFn, uint8_t lun, uint8_t cmd,
                                  uint8_t *data, uint8_t size, uint8_t *response,
                                  uint8_t *responseSize) {
  FakeTransport *t = Of(This);
  t->interfaces.push_back(0);
  // Leaves before the model is asked and without touching the response or its size, as a transport
  // that got no answer at all.
  if (t->failWith != EFI_SUCCESS) return t->failWith;
  const EFI_STATUS status =
      sim::AnswerFromModel(*t->bmc, netFn, lun, cmd, data, size, response, responseSize);
  // Only the reported size shrinks; the bytes stay in the buffer, so a tool that ignores the size
  // would still print them. An answer that is already shorter is never lengthened.
  if (t->cutAnswerTo != 0 && *responseSize > t->cutAnswerTo) *responseSize = t->cutAnswerTo;
  return status;
}

// The path for requests with -I. It gets its answer from the same model, but its sizes are 32 bits
// wide and the completion code has an output of its own.
EFI_STATUS EFIAPI FakeSendCommandOnInterface(IpmiTransport *This, uint8_t netFn, uint8_t lun,
                                             uint8_t cmd, uint8_t *data, uint32_t size,
                                             uint8_t *response, uint32_t *responseSize,
                                             uint8_t *completionCode, uint32_t interfaceType) {
  FakeTransport *t = Of(This);
  t->interfaces.push_back(interfaceType);
  if (t->failWith != EFI_SUCCESS) return t->failWith;
  // The model's interface takes an 8-bit capacity. Limiting to 255 first matters because a bare
  // cast would turn a capacity of 256 into 0.
  uint8_t size8 = static_cast<uint8_t>(*responseSize > 255 ? 255 : *responseSize);
  const EFI_STATUS status = sim::AnswerFromModel(*t->bmc, netFn, lun, cmd, data,
                                                 static_cast<uint8_t>(size), response, &size8);
  *responseSize = size8;
  // The code is the first byte of the answer, so it exists only when at least one byte came back.
  // The caller may pass null when it does not want it separately.
  if (completionCode != nullptr && size8 > 0) *completionCode = response[0];
  return status;
}

// Answers from the fixture alone: it asks nothing of the model, leaves no entry in interfaces and
// pays no heed to failWith. The medium type and address are fixed values that the status test
// expects to see printed.
EFI_STATUS EFIAPI FakeGetBmcStatus(IpmiTransport *This, uint32_t *status, BmcComAddress *address) {
  *status = Of(This)->bmcStatus;
  address->ChannelMediumType = 12;
  address->SlaveAddress = 0x20;
  return EFI_SUCCESS;
}

// Joins the BMC model, the fake transport and the platform that RunTool is given, so that a test
// runs a command line and then looks at three things: the exit status, the collected output and
// the model's log. GoogleTest builds a new object for each test, so BMC state and clock start
// afresh there, but they carry over between several Run calls within one test.
class ShellToolTest : public ::testing::Test {
 protected:
  ShellToolTest() {
    // Filled by position, so the order must follow the declaration of IpmiTransport: revision,
    // SendCommand, GetBmcStatus, SendCommandOnInterface.
    transport.protocol = {kIpmiTransportRevision, FakeSendCommand, FakeGetBmcStatus,
                          FakeSendCommandOnInterface};
    transport.bmc = &bmc;
    platform.transport = &transport.protocol;
    platform.transportStatus = EFI_SUCCESS;
    platform.selfTestLog = nullptr;
    // By default there is a transport but no self-test log, so a test that wants the log has to
    // set both the pointer and this status.
    platform.selfTestLogStatus = EFI_NOT_FOUND;
    // The lambdas capture nothing and find the fixture through context, which is why context is
    // set to this below. Output is appended, as one run may write in many pieces.
    platform.write = [](void *context, const char *text) {
      static_cast<ShellToolTest *>(context)->output += text;
    };
    // Every reading of the timer is 250 us after the one before.
    platform.nowMicroseconds = [](void *context) {
      // Adds first and then returns, so the first reading of a test is 250 and not 0.
      return static_cast<ShellToolTest *>(context)->clock += 250;
    };
    // Appears word for word in the rate line of --repeat.
    platform.timerName = "test clock";
    platform.context = this;
  }

  // Runs one command line as the Shell would and returns its exit status. Output, the model's log
  // and the interface list are emptied first, so what a test reads afterwards belongs to the
  // latest run only. The BMC's contents, the clock and any fault set in transport are kept, which
  // lets one command see what an earlier one changed.
  EFI_STATUS Run(std::vector<std::string> words) {
    output.clear();
    bmc.ClearLog();
    transport.interfaces.clear();
    // The first word is the program name, as in any argv. The other entries point into words,
    // which is a copy owned by this call and so outlives RunTool's use of them.
    std::vector<const char *> argv = {"ipmi.efi"};
    for (const std::string &w : words) argv.push_back(w.c_str());
    return shell::RunTool(platform, static_cast<uint32_t>(argv.size()), argv.data());
  }

  // One string for each logged request, network function and command in hex, such as "0a:43", in
  // the order sent.
  std::vector<std::string> Trace() const { return bmc.CommandTrace(); }

  sim::BmcModel bmc;
  FakeTransport transport{};
  shell::ToolPlatform platform{};
  std::string output;
  uint64_t clock = 0;
};

TEST_F(ShellToolTest, BadInputPrintsUsageAndSendsNothing) {
  // An unknown command, a byte that is not hex, a day that does not exist (February 2024 ends on
  // the 29th), --repeat with a command that does not take it, and no command at all. The bad byte
  // comes after valid ones, so the whole line must be parsed before anything is sent.
  const std::vector<std::vector<std::string>> lines = {
      {"bogus"},
      {"-v", "raw", "6", "1", "0xZZ"},
      {"sel", "time", "set", "02/30/2024 10:00:00"},
      {"--repeat", "3", "sel", "list"},
      {}};
  for (const auto &words : lines) {
    EXPECT_EQ(Run(words), EFI_INVALID_PARAMETER);
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with the tool's error prefix.
    EXPECT_EQ(output.rfind("ipmi: ", 0), 0u) << output;
    EXPECT_NE(output.find("\nusage: ipmi "), std::string::npos) << output;
    EXPECT_TRUE(bmc.Log().empty()) << output;
  }
  // Asking for help is not an error: the status is success and the usage comes first, without an
  // error line before it.
  EXPECT_EQ(Run({"help"}), EFI_SUCCESS);
  EXPECT_EQ(output.rfind("usage: ipmi ", 0), 0u);
  EXPECT_TRUE(bmc.Log().empty());
}

TEST_F(ShellToolTest, CommandsSendWhatIpmitoolSends) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> trace;
    const char *firstLine;
  };
  // One temperature record and a set clock. In the record the event byte is 0x59, whose low nibble
  // 9 selects "Upper Critical going high" in the expected list line. The time 1609556645 is
  // 0x5FEFE2A5, which is why the raw command shows a5 e2 ef 5f, lowest byte first.
  bmc.storage.Configure(nlohmann::json::parse(
      R"({"selTime": 1609556645, "entries": ["01000200000060200004013001595A50"]})"));
  // The rows share one BMC and depend on their order. The list before the clear finds a record and
  // reads it with 0a:43; the same command after the clear sees zero entries in the SEL information
  // and stops there. The clear itself needs two requests, since it first takes a reservation
  // (0a:42) and then erases (0a:47).
  const Case cases[] = {
      {{"mc", "info"}, {"06:01"}, "Device ID                 : 32"},
      {{"mc", "selftest"}, {"06:04"}, "Selftest: passed"},
      {{"sel", "info"}, {"0a:40"}, "SEL Information"},
      {{"sel", "time", "get"}, {"0a:48"}, "01/02/21 03:04:05 UTC"},
      {{"sel", "list"},
       {"0a:40", "0a:43"},
       "   1 | 01/14/21 | 08:25:36 UTC | Temperature #0x30 | Upper Critical going high | Asserted"},
      {{"chassis", "bootparam", "get", "5"}, {"00:09"}, "Boot parameter version: 1"},
      {{"raw", "0x0a", "0x48"}, {"0a:48"}, " a5 e2 ef 5f"},
      {{"sel", "time", "set", "03/04/2022 05:06:07"}, {"0a:49"}, "03/04/22 05:06:07 UTC"},
      {{"sel", "clear"}, {"0a:42", "0a:47"}, "Clearing SEL.  Please allow a few seconds to erase."},
      {{"sel", "list"}, {"0a:40"}, "SEL has no entries"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Run(c.words), EFI_SUCCESS) << output;
    EXPECT_EQ(Trace(), c.trace) << c.words[0] << " " << c.words[1];
    // Only the text up to the first newline is compared; the full texts are covered by the
    // formatter tests.
    EXPECT_EQ(output.substr(0, output.find('\n')), c.firstLine);
  }
  // 03/04/2022 05:06:07 read as UTC, month first. It is checked in the model, since the printed
  // line alone would not prove that the right seconds were sent.
  EXPECT_EQ(bmc.storage.SelTimeAt(0), 1646370367u);  // the time sel time set gave
}

TEST_F(ShellToolTest, SelListWalksTheRecordChain) {
  // The IDs are 1, 2 and 5. The gap shows that the tool must take the next ID from each answer:
  // counting up would ask for record 3, which is not there.
  bmc.storage.Configure(nlohmann::json::parse(R"({"entries": [
      "01000200000060200004013001595A50", "020002000000602000041201EF05FFFF",
      "0500E5112233445566778899AABBCCDD"]})"));
  EXPECT_EQ(Run({"sel", "list"}), EFI_SUCCESS);
  EXPECT_EQ(
      output,
      "   1 | 01/14/21 | 08:25:36 UTC | Temperature #0x30 | Upper Critical going high | Asserted\n"
      "   2 | 01/14/21 | 08:25:36 UTC | System Event #0x01 | Timestamp Clock Sync | Deasserted\n"
      "   5 | OEM record e5 | 112233445566778899aabbccdd\n");
  const auto entries = bmc.Requests(0x0A, 0x43);
  // Fatal, because the lines below index the three requests.
  ASSERT_EQ(entries.size(), 3u);
  // reservation 0, record ID, offset 0, the whole record
  EXPECT_EQ(entries[0].data, (std::vector<uint8_t>{0, 0, 0x00, 0x00, 0, 0xFF}));
  // The second request names record 2 and the third record 5, each learned from the answer before.
  // The first used ID 0, which asks for the oldest record without knowing its number.
  EXPECT_EQ(entries[1].data, (std::vector<uint8_t>{0, 0, 0x02, 0x00, 0, 0xFF}));
  EXPECT_EQ(entries[2].data, (std::vector<uint8_t>{0, 0, 0x05, 0x00, 0, 0xFF}));
}

TEST_F(ShellToolTest, SysInfoStringOverSeveralBlocks) {
  // The hex is the ASCII text of the expected line, 27 characters. The first block gives two of
  // its 16 bytes to the encoding and the length, which leaves 14 for text, so a second block is
  // needed and its size is known only from the first.
  bmc.sysInfo.Configure(nlohmann::json::parse(
      R"({"parameters": {"1": {"encoding": 0, "bytes": "4669726D77617265205265766973696F6E20332E31342E31353932"}}})"));
  EXPECT_EQ(Run({"mc", "getsysinfo", "system_fw_version"}), EFI_SUCCESS) << output;
  EXPECT_EQ(output, "Firmware Revision 3.14.1592\n");
  const auto gets = bmc.Requests(0x06, 0x59);
  ASSERT_EQ(gets.size(), 2u);  // 27 bytes: 14 in block 0, 13 in set 1
  // The third byte is the set selector and is the only one that changes between the two requests;
  // the second byte picks the parameter.
  EXPECT_EQ(gets[0].data, (std::vector<uint8_t>{0, 1, 0, 0}));
  EXPECT_EQ(gets[1].data, (std::vector<uint8_t>{0, 1, 1, 0}));
}

TEST_F(ShellToolTest, InterfaceOptionGoesThroughSendCommandOnInterface) {
  // Without -I the request takes the plain SendCommand path, which the fake notes as 0.
  EXPECT_EQ(Run({"raw", "6", "1"}), EFI_SUCCESS);
  EXPECT_EQ(transport.interfaces, (std::vector<uint32_t>{0}));
  for (const auto &[name, type] :
       {std::pair<const char *, uint32_t>{"kcs", 1}, {"ipmb", 5}, {"usb", 6}}) {
    EXPECT_EQ(Run({"-I", name, "raw", "6", "1"}), EFI_SUCCESS);
    // The list holds exactly one entry, so the request went out once, with the right type, and was
    // not sent through the plain path as well.
    EXPECT_EQ(transport.interfaces, (std::vector<uint32_t>{type})) << name;
    // The same answer as on any other path: the completion code is taken off, and only the data is
    // printed.
    EXPECT_EQ(output, " 20 81 01 00 02 bf 00 00 00 01 00 00 00 00 00\n");
  }
}

TEST_F(ShellToolTest, FailuresAreOneLineWithStatusAndCompletionCode) {
  // The model answers a command it does not know with 0xC1 and a device error; both have to appear
  // in the one line.
  EXPECT_EQ(Run({"raw", "6", "0xff"}), EFI_DEVICE_ERROR);
  EXPECT_EQ(output, "ipmi: raw: EFI_DEVICE_ERROR, completion code 0xC1 (Invalid command)\n");
  // A command-specific code comes back with EFI_SUCCESS; the tool still fails.
  EXPECT_EQ(Run({"chassis", "bootparam", "get", "3"}), EFI_DEVICE_ERROR);
  // The general completion code table has no text for 0x80, so the words in brackets come from
  // this command's own meaning of the code.
  EXPECT_EQ(output,
            "ipmi: Get Chassis Boot Parameter 3: EFI_SUCCESS, completion code 0x80 (parameter not "
            "supported)\n");
  // From here on no answer arrives, so there is no code to show. The transport's status becomes
  // the exit status, and the line names the first request of sel list, where the run stopped.
  transport.failWith = EFI_TIMEOUT;
  EXPECT_EQ(Run({"sel", "list"}), EFI_TIMEOUT);
  EXPECT_EQ(output, "ipmi: Get SEL Info: EFI_TIMEOUT, no completion code\n");
  // A failed self-test is printed as ipmitool prints it, and fails the run.
  transport.failWith = EFI_SUCCESS;
  // Detail 128 is 0x80, the bit for the SEL device, so exactly one line of detail follows.
  bmc.app.Configure(
      nlohmann::json::parse(R"({"selfTest": {"result": "corrupted", "detail": 128}})"));
  EXPECT_EQ(Run({"mc", "selftest"}), EFI_DEVICE_ERROR);
  EXPECT_EQ(output, "Selftest: device corrupted\n -> SEL device not accessible\n");
}

TEST_F(ShellToolTest, WithoutTransportNothingIsSent) {
  // The pointer and the status change together: the tool tells from the pointer that nothing can
  // be sent and returns the status as its own.
  platform.transport = nullptr;
  platform.transportStatus = EFI_NOT_FOUND;
  EXPECT_EQ(Run({"mc", "info"}), EFI_NOT_FOUND);
  EXPECT_EQ(output,
            "ipmi: no IpmiTransport (is the driver loaded?): EFI_NOT_FOUND, no completion code\n");
  // Zeroed first, so the device ID is marked as not valid and its bytes print as 00. It must
  // outlive the runs below, since the platform keeps only a pointer to it.
  BmcSelfTestLog log{};
  log.SelfTestCodesCount = 2;
  log.SelfTestCodes[0] = 0x00021002;
  log.SelfTestCodes[1] = 0x00021000;
  log.BmcStatus = 2;
  platform.selfTestLog = &log;
  platform.selfTestLogStatus = EFI_SUCCESS;
  // The same failure now has a better explanation: with a log that reports status 2, the message
  // names the hard-failed BMC instead of asking whether the driver is loaded.
  EXPECT_EQ(Run({"raw", "6", "1"}), EFI_NOT_FOUND);
  EXPECT_EQ(output, "ipmi: no IpmiTransport, the BMC is hard-failed (BmcSelfTestLog BmcStatus 2): "
                    "EFI_NOT_FOUND, no completion code\n");
  // Status prints what the log holds before it fails, so that the codes can be read even though
  // the BMC cannot be reached.
  EXPECT_EQ(Run({"status"}), EFI_NOT_FOUND);
  EXPECT_EQ(output, "BmcSelfTestLog            : found\n"
                    "Self Test Codes           : 2\n"
                    "    0x00021002 communication error\n"
                    "    0x00021000 hard fail\n"
                    "Device ID Valid           : no\n"
                    "Device ID Response        : 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                    "Log BmcStatus             : 2 (HardFail)\n"
                    "IpmiTransport             : not found\n"
                    "ipmi: no IpmiTransport, the BMC is hard-failed (BmcSelfTestLog BmcStatus 2): "
                    "EFI_NOT_FOUND, no completion code\n");
  // Status too sends nothing to the BMC when there is no transport. The log is that of the last
  // run, as each one starts by clearing it.
  EXPECT_TRUE(bmc.Log().empty());
}

TEST_F(ShellToolTest, StatusWithTransport) {
  // A soft-failed BMC and a missing self-test log are reported but do not fail the command; its
  // result is still success. The driver profile is unknown because the fixture leaves
  // driverIdentity null.
  transport.bmcStatus = 1;
  EXPECT_EQ(Run({"status"}), EFI_SUCCESS);
  EXPECT_EQ(output,
            "BmcSelfTestLog            : not found (EFI_NOT_FOUND)\n"
            "IpmiTransport Revision    : 0x101\n"
            "Driver profile            : unknown (no identity record in the driver's image)\n"
            "GetBmcStatus              : EFI_SUCCESS\n"
            "BmcStatus                 : 1 (SoftFail)\n"
            "Channel Medium Type       : 12\n"
            "Slave Address             : 0x20\n");
}

// The driver's image as the loaded-image protocol shows it: code and data
// around the identity record, and a stray copy of the magic first.
TEST_F(ShellToolTest, StatusNamesTheProfileAndBuildOfTheDriversImage) {
  std::vector<uint8_t> image(4096, 0xCC);
  // Fifteen bytes of the magic followed by 0xCC filler. The search must turn this down and go on,
  // and not stop at the first match.
  std::copy(kImageIdentityMagic, kImageIdentityMagic + 15, image.begin() + 100);  // no record
  IpmiImageIdentity record = MakeImageIdentity("qemu-q35");
  const char build[] = "40b1be6d38da";
  // sizeof counts the terminating zero, so the build name is copied as a complete string.
  std::copy(build, build + sizeof(build), record.Build);
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&record);
  // An odd offset, so a search that looked only at aligned addresses would miss the record.
  std::copy(bytes, bytes + sizeof(record), image.begin() + 2345);

  IpmiImageIdentity found{};
  // Fatal, because everything below reads found.
  ASSERT_TRUE(FindImageIdentity(image.data(), image.size(), &found));
  platform.driverIdentity = &found;
  EXPECT_EQ(Run({"status"}), EFI_SUCCESS);
  EXPECT_NE(output.find("IpmiTransport Revision    : 0x101\n"
                        "Driver profile            : qemu-q35\n"
                        "Driver build              : 40b1be6d38da\n"),
            std::string::npos)
      << output;

  // Unstamped (a build that skipped the stamp), and an image without one.
  found.Build[0] = '\0';
  // The platform points at found itself, so clearing the first character of its build name is
  // enough to change what this run prints.
  EXPECT_EQ(Run({"status"}), EFI_SUCCESS);
  EXPECT_NE(output.find("Driver build              : unstamped\n"), std::string::npos) << output;
  // The image now ends one byte before the record does. A record that is not wholly inside the
  // given size must not be accepted, as checking it would read past the end.
  EXPECT_FALSE(FindImageIdentity(image.data(), 2345 + sizeof(record) - 1, &found));
}

TEST_F(ShellToolTest, VerboseShowsEachRequestAndAnswerWithItsTime) {
  EXPECT_EQ(Run({"-v", "raw", "0x0a", "0x48"}), EFI_SUCCESS);
  // The clock: 250 at the start, then one reading per line.
  EXPECT_EQ(output, "[      250 us] request  netfn=0x0a lun=0 cmd=0x48 data=\n"
                    "[      500 us] response EFI_SUCCESS cc=0x00 data=00 00 00 00\n"
                    " 00 00 00 00\n");
  // The clock runs on from the run before, so the lines are searched for without their time
  // stamps. The two extra words go out as data bytes, and the answer has a code but no data.
  EXPECT_EQ(Run({"-v", "raw", "6", "0xff", "1", "2"}), EFI_DEVICE_ERROR);
  EXPECT_NE(output.find("request  netfn=0x06 lun=0 cmd=0xff data=01 02\n"), std::string::npos);
  EXPECT_NE(output.find("response EFI_DEVICE_ERROR cc=0xc1 data=\n"), std::string::npos);
}

TEST_F(ShellToolTest, RepeatSendsNTimesAndPrintsTheRate) {
  // Every answer is received, but the result is printed only once, followed by the rate.
  EXPECT_EQ(Run({"--repeat", "40", "mc", "selftest"}), EFI_SUCCESS);
  EXPECT_EQ(bmc.Requests(0x06, 0x04).size(), 40u);
  // 40 requests between two timer readings 250 us apart.
  EXPECT_EQ(output,
            "Selftest: passed\n"
            "40 requests in 250 us: 160000.0 requests/s, 6.2 us each (timer: test clock)\n");
  // The first failure stops the run.
  EXPECT_EQ(Run({"--repeat", "40", "raw", "6", "0xff"}), EFI_DEVICE_ERROR);
  // The log holds a single request out of the 40 asked for.
  EXPECT_EQ(bmc.Log().size(), 1u);
}

// What ipmitool 1.8.19 printed for the same BMC state (bmcsim with its
// default boot options) in the Linux guest, and what it sent.
const char kIpmitoolBootDevUsage[] =
    "bootdev <device> [clear-cmos=yes|no]\n"
    "bootdev <device> [options=help,...]\n"
    "  none  : Do not change boot device order\n"
    "  pxe   : Force PXE boot\n"
    "  disk  : Force boot from default Hard-drive\n"
    "  safe  : Force boot from default Hard-drive, request Safe Mode\n"
    "  diag  : Force boot from Diagnostic Partition\n"
    "  cdrom : Force boot from CD/DVD\n"
    "  bios  : Force boot into BIOS Setup\n"
    "  floppy: Force boot from Floppy/primary removable media\n";
// Printed for options=help and, after a line naming the culprit, for an option that bootdev does
// not know.
const char kIpmitoolBootDevOptions[] =
    "Legal options settings are:\n"
    "  help                  : print this message\n"
    "  valid                 : Boot flags valid\n"
    "  persistent            : Changes are persistent for all future boots\n"
    "  efiboot               : Extensible Firmware Interface Boot (EFI)\n"
    "  clear-cmos            : CMOS clear\n"
    "  lockkbd               : Lock Keyboard\n"
    "  screenblank           : Screen Blank\n"
    "  lockoutreset          : Lock out Reset buttons\n"
    "  lockout_power         : Lock out (power off/sleep request) via Power Button\n"
    "  verbose=default       : Request quiet BIOS display\n"
    "  verbose=no            : Request quiet BIOS display\n"
    "  verbose=yes           : Request verbose BIOS display\n"
    "  force_pet             : Force progress event traps\n"
    "  upw_bypass            : User password bypass\n"
    "  lockout_sleep         : Lock out the Sleep button\n"
    "  cons_redirect=default : Console redirection occurs per BIOS configuration setting\n"
    "  cons_redirect=skip    : Suppress (skip) console redirection if enabled\n"
    "  cons_redirect=enable  : Request console redirection be enabled\n";
// bootparam set bootflag has its own device names and its own option list, which differ from those
// of bootdev above.
const char kIpmitoolBootFlagUsage[] =
    "bootparam set bootflag <device> [options=...]\n"
    " Legal devices are:\n"
    "  none        : No override\n"
    "  force_pxe   : Force PXE boot\n"
    "  force_disk  : Force boot from default Hard-drive\n"
    "  force_safe  : Force boot from default Hard-drive, request Safe Mode\n"
    "  force_diag  : Force boot from Diagnostic Partition\n"
    "  force_cdrom : Force boot from CD/DVD\n"
    "  force_bios  : Force boot into BIOS Setup\n";
// The blank line at the end is part of the text and is compared like the rest.
const char kIpmitoolBootFlagOptions[] =
    " Legal options are:\n"
    "  help    : print this message\n"
    "  PEF     : Clear valid bit on reset/power cycle cause by PEF\n"
    "  timeout : Automatically clear boot flag valid bit on timeout\n"
    "  watchdog: Clear valid bit on reset/power cycle cause by watchdog\n"
    "  reset   : Clear valid bit on push button reset/soft reset\n"
    "  power   : Clear valid bit on power up via power push button or wake event\n"
    " Any Option may be prepended with no- to invert sense of operation\n"
    "\n";
// The end of the parameter 5 text when its last three data bytes are 0. The bootdev commands below
// change only the first two bytes, so their expected texts share it.
const char kIpmitoolBootFlagsTail[] =
    "   - BIOS verbosity : System Default\n"
    "   - Console Redirection control : Console redirection occurs per BIOS configuration "
    "setting (default)\n"
    "   - BIOS Mux Control Override : BIOS uses recommended setting of the mux at the end of "
    "POST\n";

// The data of each Set System Boot Options request (network function 0x00, command 0x08) in the
// order sent. The first byte of each is the parameter number. It must be called before the next
// Run, which clears the log.
std::vector<std::vector<uint8_t>> SetRequests(const sim::BmcModel &bmc) {
  std::vector<std::vector<uint8_t>> data;
  for (const auto &request : bmc.Requests(0x00, 0x08)) data.push_back(request.data);
  return data;
}

// ipmitool's five writes: set in progress, the boot info acknowledge, the
// flags, commit write, set complete.
std::vector<std::vector<uint8_t>> IpmitoolWrites(std::vector<uint8_t> flags) {
  // The flags come as the five data bytes, and the parameter number 5 goes in front: for pxe the
  // third write is 05 80 04 00 00 00. The argument is a copy, so the caller's table stays as it
  // is.
  flags.insert(flags.begin(), 0x05);
  return {{0x00, 0x01}, {0x04, 0x01, 0x01}, flags, {0x00, 0x02}, {0x00, 0x00}};
}

TEST_F(ShellToolTest, BootDevWritesWhatIpmitoolWrites) {
  struct Case {
    std::vector<std::string> words;
    std::vector<uint8_t> flags;  // what ipmitool sent as parameter 5
    // The device word is echoed as it was typed, so force_pxe is confirmed as force_pxe and not as
    // pxe.
    std::string confirmation;
    std::string dataLine;  // of bootparam get 5 afterwards, as ipmitool printed it
  };
  // The first flags byte is 0x80 for valid, plus 0x40 for persistent and 0x20 for efiboot, so both
  // together give 0xE0. The second is the device number shifted left by two: floppy is 15, giving
  // 0x3C, and bios is 6, giving 0x18, or 0x98 with the CMOS clear bit 0x80. The bootflag form
  // takes names with and without force_.
  const Case cases[] = {
      {{"chassis", "bootdev", "none"}, {0x80, 0x00, 0, 0, 0}, "none", "8000000000"},
      {{"chassis", "bootdev", "pxe"}, {0x80, 0x04, 0, 0, 0}, "pxe", "8004000000"},
      {{"chassis", "bootdev", "disk"}, {0x80, 0x08, 0, 0, 0}, "disk", "8008000000"},
      {{"chassis", "bootdev", "safe"}, {0x80, 0x0C, 0, 0, 0}, "safe", "800c000000"},
      {{"chassis", "bootdev", "diag"}, {0x80, 0x10, 0, 0, 0}, "diag", "8010000000"},
      {{"chassis", "bootdev", "cdrom"}, {0x80, 0x14, 0, 0, 0}, "cdrom", "8014000000"},
      {{"chassis", "bootdev", "bios"}, {0x80, 0x18, 0, 0, 0}, "bios", "8018000000"},
      {{"chassis", "bootdev", "floppy"}, {0x80, 0x3C, 0, 0, 0}, "floppy", "803c000000"},
      {{"chassis", "bootdev", "pxe", "options=persistent"},
       {0xC0, 0x04, 0, 0, 0},
       "pxe",
       "c004000000"},
      {{"chassis", "bootdev", "disk", "options=efiboot"},
       {0xA0, 0x08, 0, 0, 0},
       "disk",
       "a008000000"},
      {{"chassis", "bootdev", "cdrom", "options=persistent,efiboot"},
       {0xE0, 0x14, 0, 0, 0},
       "cdrom",
       "e014000000"},
      {{"chassis", "bootdev", "bios", "clear-cmos=yes"},
       {0x80, 0x98, 0, 0, 0},
       "bios",
       "8098000000"},
      {{"chassis", "bootparam", "set", "bootflag", "floppy"},
       {0x80, 0x3C, 0, 0, 0},
       "floppy",
       "803c000000"},
      {{"chassis", "bootparam", "set", "bootflag", "force_pxe"},
       {0x80, 0x04, 0, 0, 0},
       "force_pxe",
       "8004000000"},
  };
  for (const Case &c : cases) {
    const std::string line = c.words.back();
    EXPECT_EQ(Run(c.words), EFI_SUCCESS) << output;
    EXPECT_EQ(output, "Set Boot Device to " + c.confirmation + "\n");
    // Both checks on the log stand before the next Run, which would empty it.
    EXPECT_EQ(SetRequests(bmc), IpmitoolWrites(c.flags)) << line;
    EXPECT_EQ(bmc.Log().size(), 5u) << line;  // and nothing else
    // Reads back what the second of the five writes left in the BMC: mask 01 and the BIOS/POST
    // bit.
    EXPECT_EQ(Run({"chassis", "bootparam", "get", "4"}), EFI_SUCCESS);
    EXPECT_EQ(output, "Boot parameter version: 1\nBoot parameter 4 is valid/unlocked\n"
                      "Boot parameter data: 0101\n Boot Info Acknowledge :\n"
                      "    - BIOS/POST has handled boot info\n");
    EXPECT_EQ(Run({"chassis", "bootparam", "get", "5"}), EFI_SUCCESS);
    // Shows that the flags were stored and not merely sent. The leading newline ties the match to
    // the start of a line.
    EXPECT_NE(output.find("\nBoot parameter data: " + c.dataLine + "\n"), std::string::npos)
        << output;
  }
  // Whole texts of bootparam get 5 after three of them.
  Run({"chassis", "bootdev", "pxe"});
  // The command before it replaced the flags of the last table row, so nothing of an earlier
  // setting may show up in this text.
  EXPECT_EQ(Run({"chassis", "bootparam", "get", "5"}), EFI_SUCCESS);
  EXPECT_EQ(output, std::string("Boot parameter version: 1\n"
                                "Boot parameter 5 is valid/unlocked\n"
                                "Boot parameter data: 8004000000\n"
                                " Boot Flags :\n"
                                "   - Boot Flag Valid\n"
                                "   - Options apply to only next boot\n"
                                "   - BIOS PC Compatible (legacy) boot \n"
                                "   - Boot Device Selector : Force PXE\n") +
                        kIpmitoolBootFlagsTail);
  Run({"chassis", "bootdev", "cdrom", "options=persistent,efiboot"});
  EXPECT_EQ(Run({"chassis", "bootparam", "get", "5"}), EFI_SUCCESS);
  EXPECT_EQ(output, std::string("Boot parameter version: 1\n"
                                "Boot parameter 5 is valid/unlocked\n"
                                "Boot parameter data: e014000000\n"
                                " Boot Flags :\n"
                                "   - Boot Flag Valid\n"
                                "   - Options apply to all future boots\n"
                                "   - BIOS EFI boot \n"
                                "   - Boot Device Selector : Force Boot from CD/DVD\n") +
                        kIpmitoolBootFlagsTail);
  Run({"chassis", "bootdev", "bios", "clear-cmos=yes"});
  EXPECT_EQ(Run({"chassis", "bootparam", "get", "5"}), EFI_SUCCESS);
  EXPECT_EQ(output, std::string("Boot parameter version: 1\n"
                                "Boot parameter 5 is valid/unlocked\n"
                                "Boot parameter data: 8098000000\n"
                                " Boot Flags :\n"
                                "   - Boot Flag Valid\n"
                                "   - Options apply to only next boot\n"
                                "   - BIOS PC Compatible (legacy) boot \n"
                                "   - CMOS Clear\n"
                                "   - Boot Device Selector : Force Boot into BIOS Setup\n") +
                        kIpmitoolBootFlagsTail);
  // The model has noted the CMOS request as well, so the bit had its meaning for the BMC and is
  // not only an echoed byte.
  EXPECT_TRUE(bmc.chassis.Dump()["clearCmosRequested"].get<bool>());
  // A word after the device that is not options=: named, and the flags set.
  EXPECT_EQ(Run({"chassis", "bootparam", "set", "bootflag", "disk", "clear-cmos=yes"}),
            EFI_SUCCESS);
  EXPECT_EQ(output, "No options= keyword found \"clear-cmos=yes\"\nSet Boot Device to disk\n");
  // The second byte is 0x08 and not 0x88: the ignored word must not set the CMOS clear bit,
  // although bootdev accepts the same word.
  EXPECT_EQ(SetRequests(bmc), IpmitoolWrites({0x80, 0x08, 0, 0, 0}));
}

// ipmitool's texts for the same mistakes; nothing reaches the BMC (where
// ipmitool itself, for an unknown device, still writes set in progress, the
// acknowledge and set complete), and the status is the tool's usage error.
TEST_F(ShellToolTest, BadBootDeviceInputSendsNothing) {
  struct Case {
    std::vector<std::string> words;
    std::string text;
  };
  // bootparam answers a missing or unknown subcommand with the get form, the bootflag usage and
  // its options, all in one text.
  const std::string bootParamUsage =
      std::string("bootparam get <param #>\n") + kIpmitoolBootFlagUsage + kIpmitoolBootFlagOptions;
  // In the row with five options the first four are valid and only the bare "verbose" is not,
  // since it needs a value after an equals sign. All options must therefore be checked before the
  // first write. The help forms are treated like mistakes here, with the usage status, unlike the
  // tool's top-level help.
  const Case cases[] = {
      {{"chassis", "bootdev"}, kIpmitoolBootDevUsage},
      {{"chassis", "bootdev", "help"}, kIpmitoolBootDevUsage},
      // ipmitool prints only the first line; the usage follows here.
      {{"chassis", "bootdev", "usbstick"},
       std::string("Invalid argument: usbstick\n") + kIpmitoolBootDevUsage},
      {{"chassis", "bootdev", "pxe", "options=bogus"},
       std::string("Invalid option: bogus\n") + kIpmitoolBootDevOptions},
      {{"chassis", "bootdev", "disk", "options=persistent,efiboot,lockkbd,screenblank,verbose"},
       std::string("Invalid option: verbose\n") + kIpmitoolBootDevOptions},
      {{"chassis", "bootdev", "pxe", "options=help"}, kIpmitoolBootDevOptions},
      {{"chassis", "bootparam", "set", "bootflag"}, bootParamUsage},
      {{"chassis", "bootparam", "set", "foo"}, bootParamUsage},
      {{"chassis", "bootparam", "set", "bootflag", "usbstick"},
       std::string("Invalid argument: usbstick\n") + kIpmitoolBootFlagUsage +
           kIpmitoolBootFlagOptions},
      // ipmitool sets the flags first and then complains; here nothing is set.
      {{"chassis", "bootparam", "set", "bootflag", "pxe", "options=bogus"},
       std::string("Invalid option: bogus\n") + kIpmitoolBootFlagOptions},
      {{"chassis", "bootparam", "set", "bootflag", "pxe", "options=help"},
       kIpmitoolBootFlagOptions},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Run(c.words), EFI_INVALID_PARAMETER) << c.words.back();
    // The whole output is compared, so these texts come without the "ipmi: " line that other
    // errors begin with.
    EXPECT_EQ(output, c.text) << c.words.back();
    EXPECT_TRUE(bmc.Log().empty()) << c.words.back();
  }
}

TEST_F(ShellToolTest, RefusedBootFlagsWriteFailsAndReleasesTheLock) {
  // 204 is 0xCC, the code expected in the message below. The model refuses only the flags, so the
  // two writes before them still succeed and the tool fails in the middle of its sequence.
  bmc.chassis.Configure(nlohmann::json::parse(R"({"refuseBootFlagsWrites": 204})"));
  EXPECT_EQ(Run({"chassis", "bootdev", "pxe"}), EFI_DEVICE_ERROR);
  // The confirmation must wait until the writes have succeeded; printed earlier, it would claim a
  // setting that was refused.
  EXPECT_EQ(output.find("Set Boot Device"), std::string::npos) << output;
  EXPECT_NE(output.find("ipmi: Set Chassis Boot Parameter: "), std::string::npos) << output;
  EXPECT_NE(output.find("completion code 0xCC"), std::string::npos) << output;
  // No commit write; set complete, so that the BMC is not left locked.
  EXPECT_EQ(SetRequests(bmc),
            (std::vector<std::vector<uint8_t>>{
                {0x00, 0x01}, {0x04, 0x01, 0x01}, {0x05, 0x80, 0x04, 0, 0, 0}, {0x00, 0x00}}));
  // The device byte is still 0: the refused pxe setting did not reach the stored flags.
  EXPECT_EQ(bmc.chassis.BootFlags()[1], 0x00);
}

// A short answer is an error before any byte of it is printed.
TEST_F(ShellToolTest, ShortBootOptionsAnswersFail) {
  struct Case {
    const char *parameter;
    // A whole answer for parameter 5 has 1 code byte, version, parameter number and 5 data bytes,
    // which makes 8.
    uint8_t cutTo;  // completion code and data bytes
  };
  // The cuts fall at different places: 6 loses part of the flags, 3 leaves no data and 2 not even
  // the parameter number. Parameter 4 needs 5 bytes and parameter 0 needs 4, so both are one byte
  // short here.
  const Case cases[] = {{"5", 6}, {"5", 3}, {"5", 2}, {"4", 4}, {"0", 3}, {"3", 2}};
  for (const Case &c : cases) {
    transport.cutAnswerTo = c.cutTo;
    const EFI_STATUS status = Run({"chassis", "bootparam", "get", c.parameter});
    EXPECT_EQ(status, EFI_DEVICE_ERROR) << c.parameter << " " << int(c.cutTo) << ": " << output;
    EXPECT_EQ(output.rfind("ipmi: Get Chassis Boot Parameter ", 0), 0u) << output;
    // The search depends on case: the error line says "Boot Parameter", while the printed text
    // would begin with "Boot parameter".
    EXPECT_EQ(output.find("Boot parameter"), std::string::npos) << output;
  }
  // The limit equals the full length, so nothing is cut. This shows that the failures above came
  // from the missing bytes and not from the limit being set.
  transport.cutAnswerTo = 8;  // the whole of parameter 5
  EXPECT_EQ(Run({"chassis", "bootparam", "get", "5"}), EFI_SUCCESS) << output;
}

}  // namespace

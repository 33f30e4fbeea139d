// SPDX-License-Identifier: BSD-2-Clause-Patent
// The tool's command line: what each accepted line means, and that every
// bad line is refused with a message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/ipmi_shell/ipmi_args.h"

namespace {

using shell::Command;
using shell::Invocation;

struct Parsed {
  bool ok;
  Invocation inv;
  std::string error;
};

Parsed Parse(std::vector<std::string> words) {
  std::vector<const char *> argv = {"ipmi.efi"};
  for (const std::string &w : words) argv.push_back(w.c_str());
  Parsed p{};
  format::TextBuffer<200> error;
  p.ok = shell::ParseInvocation(static_cast<uint32_t>(argv.size()), argv.data(), &p.inv, error);
  p.error = error.CStr();
  return p;
}

TEST(ShellArgs, AcceptedCommandLines) {
  struct Case {
    std::vector<std::string> words;
    Command command;
    uint32_t interfaceType;
    bool verbose;
    uint32_t repeat;
    uint8_t parameter;
  };
  const Case cases[] = {
      {{"help"}, Command::Help, 0, false, 0, 0},
      {{"status"}, Command::Status, 0, false, 0, 0},
      {{"mc", "info"}, Command::McInfo, 0, false, 0, 0},
      {{"-I", "kcs", "mc", "info"}, Command::McInfo, 1, false, 0, 0},
      {{"-I", "ipmb", "-v", "mc", "selftest"}, Command::McSelfTest, 5, true, 0, 0},
      {{"-I", "usb", "sel", "info"}, Command::SelInfo, 6, false, 0, 0},
      {{"mc", "getsysinfo", "system_fw_version"}, Command::McGetSysInfo, 0, false, 0, 1},
      {{"sel", "list"}, Command::SelList, 0, false, 0, 0},
      {{"sel", "clear"}, Command::SelClear, 0, false, 0, 0},
      {{"--repeat", "1000", "sel", "time", "get"}, Command::SelTimeGet, 0, false, 1000, 0},
      {{"chassis", "bootparam", "get", "5"}, Command::ChassisBootParamGet, 0, false, 0, 5},
      {{"chassis", "bootparam", "get", "0x7f"}, Command::ChassisBootParamGet, 0, false, 0, 127},
  };
  for (const Case &c : cases) {
    const Parsed p = Parse(c.words);
    ASSERT_TRUE(p.ok) << c.words[0] << ": " << p.error;
    EXPECT_EQ(p.inv.command, c.command) << c.words[0];
    EXPECT_EQ(p.inv.interfaceType, c.interfaceType) << c.words[0];
    EXPECT_EQ(p.inv.verbose, c.verbose) << c.words[0];
    EXPECT_EQ(p.inv.repeat, c.repeat) << c.words[0];
    EXPECT_EQ(p.inv.parameter, c.parameter) << c.words[0];
  }
}

TEST(ShellArgs, RawBytesAreHexWithOrWithoutPrefix) {
  const Parsed p = Parse({"raw", "0x0a", "43", "0", "FF", "0Xab", "7"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.inv.netFn, 0x0A);
  EXPECT_EQ(p.inv.cmd, 0x43);
  ASSERT_EQ(p.inv.dataSize, 4u);
  EXPECT_EQ(std::vector<uint8_t>(p.inv.data, p.inv.data + 4),
            (std::vector<uint8_t>{0, 0xFF, 0xAB, 7}));

  std::vector<std::string> full = {"raw", "6", "1"};
  for (int i = 0; i < 255; ++i) full.push_back("5a");
  const Parsed most = Parse(full);
  ASSERT_TRUE(most.ok) << most.error;
  EXPECT_EQ(most.inv.dataSize, 255u);
  EXPECT_EQ(most.inv.data[254], 0x5A);
}

TEST(ShellArgs, SelTimeSetTakesExistingDatesOnly) {
  struct Case {
    std::vector<std::string> time;
    bool ok;
    uint32_t seconds;
  };
  const Case cases[] = {
      {{"01/02/2021 03:04:05"}, true, 1609556645},
      {{"\"01/02/2021 03:04:05\""}, true, 1609556645},  // quotes the Shell left on
      {{"01/02/2021", "03:04:05"}, true, 1609556645},   // date and time apart
      {{"01/02/21 03:04:05"}, true, 1609556645},        // ipmitool's own two-digit year
      {{"12/31/1969 23:59:59"}, false, 0},
      {{"01/01/1970 00:00:00"}, true, 0},
      {{"02/29/2024 12:00:00"}, true, 1709208000},
      {{"02/29/2023 12:00:00"}, false, 0},  // not a leap year
      {{"02/29/2100 12:00:00"}, false, 0},  // nor is 2100
      {{"02/29/2000 00:00:00"}, true, 951782400},
      {{"04/31/2024 00:00:00"}, false, 0},
      {{"13/01/2024 00:00:00"}, false, 0},
      {{"00/10/2024 00:00:00"}, false, 0},
      {{"01/00/2024 00:00:00"}, false, 0},
      {{"01/01/2024 24:00:00"}, false, 0},
      {{"01/01/2024 23:60:00"}, false, 0},
      {{"01/01/2024 23:59:60"}, false, 0},
      {{"02/07/2106 06:28:15"}, true, 0xFFFFFFFF},
      {{"02/07/2106 06:28:16"}, false, 0},  // past the 32-bit count
      {{"1/2/2021 03:04:05"}, false, 0},
      {{"01-02-2021 03:04:05"}, false, 0},
      {{"01/02/2021"}, false, 0},
      {{"01/02/2021 03:04:05x"}, false, 0},
  };
  for (const Case &c : cases) {
    std::vector<std::string> words = {"sel", "time", "set"};
    words.insert(words.end(), c.time.begin(), c.time.end());
    const Parsed p = Parse(words);
    EXPECT_EQ(p.ok, c.ok) << c.time[0] << ": " << p.error;
    if (c.ok && p.ok) {
      EXPECT_EQ(p.inv.command, Command::SelTimeSet);
      EXPECT_EQ(p.inv.timeSeconds, c.seconds) << c.time[0];
    }
  }
}

TEST(ShellArgs, BadCommandLinesAreRefusedWithAMessage) {
  std::vector<std::string> tooMany = {"raw", "6", "1"};
  for (int i = 0; i < 256; ++i) tooMany.push_back("00");
  struct Case {
    std::vector<std::string> words;
    const char *message;
  };
  const Case cases[] = {
      {{}, "no command given"},
      {{"bogus"}, "unknown command: bogus"},
      {{"sel", "bogus"}, "sel takes"},
      {{"mc"}, "mc takes"},
      {{"mc", "info", "extra"}, "mc takes"},
      {{"mc", "getsysinfo", "os_name"}, "system_fw_version"},
      {{"help", "me"}, "help takes no arguments"},
      {{"raw", "6"}, "raw needs NETFN and CMD"},
      {{"raw", "0x40", "1"}, "NETFN"},
      {{"raw", "6", "1", "0xZZ"}, "not hexadecimal: 0xZZ"},
      {{"raw", "6", "1", "100"}, "not hexadecimal: 100"},
      {{"raw", "6", "1", "0x"}, "not hexadecimal"},
      {{"raw", "6", "1", ""}, "not hexadecimal"},
      {{"raw", "6", "g1"}, "CMD"},
      {tooMany, "too many data bytes"},
      {{"chassis", "bootparam", "get", "128"}, "0 to 127"},
      {{"chassis", "bootparam", "get"}, "bootparam get N"},
      {{"chassis", "bootparam", "set", "5"}, "bootparam get N"},
      {{"sel", "time", "set", "02/30/2024 10:00:00"}, "not a time that exists"},
      {{"sel", "time"}, "sel time takes"},
      {{"-I", "bt", "mc", "info"}, "-I takes"},
      {{"-I"}, "-I takes"},
      {{"-x", "mc", "info"}, "unknown option: -x"},
      {{"--repeat", "0", "raw", "6", "1"}, "--repeat takes"},
      {{"--repeat", "10000001", "raw", "6", "1"}, "--repeat takes"},
      {{"--repeat", "5", "sel", "list"}, "--repeat works with"},
      {{"--repeat", "5", "sel", "clear"}, "--repeat works with"},
      {{"mc", "info", "-v"}, "mc takes"},  // options come first
  };
  for (const Case &c : cases) {
    const Parsed p = Parse(c.words);
    EXPECT_FALSE(p.ok) << (c.words.empty() ? "(none)" : c.words[0]);
    EXPECT_NE(p.error.find(c.message), std::string::npos) << p.error << " / " << c.message;
  }
}

}  // namespace

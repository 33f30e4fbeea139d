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

// The Invocation points into `words` (the device word): they outlive it.
Parsed Parse(const std::vector<std::string> &words) {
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

// The boot flags each line writes are the bytes ipmitool 1.8.19 sent for the
// same line (bmcsim's record of its Set System Boot Options requests).
TEST(ShellArgs, BootDeviceLinesGiveIpmitoolsBootFlags) {
  using Flags = std::vector<uint8_t>;
  struct Case {
    std::vector<std::string> words;
    Flags flags;
  };
  const std::vector<std::string> bootdev = {"chassis", "bootdev"};
  const std::vector<std::string> bootflag = {"chassis", "bootparam", "set", "bootflag"};
  const Case cases[] = {
      {{"none"}, {0x80, 0x00, 0, 0, 0}},
      {{"pxe"}, {0x80, 0x04, 0, 0, 0}},
      {{"disk"}, {0x80, 0x08, 0, 0, 0}},
      {{"safe"}, {0x80, 0x0C, 0, 0, 0}},
      {{"diag"}, {0x80, 0x10, 0, 0, 0}},
      {{"cdrom"}, {0x80, 0x14, 0, 0, 0}},
      {{"bios"}, {0x80, 0x18, 0, 0, 0}},
      {{"floppy"}, {0x80, 0x3C, 0, 0, 0}},
      {{"pxe", "options=persistent"}, {0xC0, 0x04, 0, 0, 0}},
      {{"disk", "options=efiboot"}, {0xA0, 0x08, 0, 0, 0}},
      {{"cdrom", "options=persistent,efiboot"}, {0xE0, 0x14, 0, 0, 0}},
      {{"bios", "clear-cmos=yes"}, {0x80, 0x98, 0, 0, 0}},
      {{"none", "clear-cmos=no"}, {0x80, 0x00, 0, 0, 0}},
      {{"pxe", "clear-cmos=maybe"}, {0x80, 0x04, 0, 0, 0}},
      // Only the word after the device counts.
      {{"pxe", "clear-cmos=yes", "options=efiboot"}, {0x80, 0x84, 0, 0, 0}},
      {{"pxe", "options=efiboot", "clear-cmos=yes"}, {0xA0, 0x04, 0, 0, 0}},
      {{"pxe", "clear-cmos=yes", "extra"}, {0x80, 0x84, 0, 0, 0}},
      {{"pxe", "something"}, {0x80, 0x04, 0, 0, 0}},
      {{"pxe", "options="}, {0x80, 0x04, 0, 0, 0}},
      {{"pxe", "options=persistent,"}, {0xC0, 0x04, 0, 0, 0}},
      {{"pxe", "options=valid"}, {0x80, 0x04, 0, 0, 0}},
      {{"pxe", "options=lockkbd,screenblank,lockoutreset,lockout_power,verbose=yes,force_pet,"
               "upw_bypass,lockout_sleep,cons_redirect=enable"},
       {0x80, 0x47, 0xDE, 0, 0}},
      {{"disk", "options=verbose=no,cons_redirect=skip"}, {0x80, 0x08, 0x21, 0, 0}},
      {{"disk", "options=verbose=default,cons_redirect=default,clear-cmos"},
       {0x80, 0x88, 0x00, 0, 0}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> words = bootdev;
    words.insert(words.end(), c.words.begin(), c.words.end());
    const Parsed p = Parse(words);
    ASSERT_TRUE(p.ok) << c.words.back() << ": " << p.error;
    EXPECT_EQ(p.inv.command, Command::ChassisBootDev);
    EXPECT_EQ(Flags(p.inv.bootFlags, p.inv.bootFlags + shell::kBootFlagsSize), c.flags)
        << c.words.back();
    EXPECT_STREQ(p.inv.bootDevice, c.words[0].c_str());
  }
  const Case flagCases[] = {
      {{"none"}, {0x80, 0x00, 0, 0, 0}},
      {{"pxe"}, {0x80, 0x04, 0, 0, 0}},
      {{"force_pxe"}, {0x80, 0x04, 0, 0, 0}},
      {{"force_disk"}, {0x80, 0x08, 0, 0, 0}},
      {{"safe"}, {0x80, 0x0C, 0, 0, 0}},
      {{"diag"}, {0x80, 0x10, 0, 0, 0}},
      {{"cdrom"}, {0x80, 0x14, 0, 0, 0}},
      {{"bios"}, {0x80, 0x18, 0, 0, 0}},
      {{"floppy"}, {0x80, 0x3C, 0, 0, 0}},
      {{"force_floppy"}, {0x80, 0x3C, 0, 0, 0}},
      {{"pxe", "options="}, {0x80, 0x04, 0, 0, 0}},
  };
  for (const Case &c : flagCases) {
    std::vector<std::string> words = bootflag;
    words.insert(words.end(), c.words.begin(), c.words.end());
    const Parsed p = Parse(words);
    ASSERT_TRUE(p.ok) << c.words[0] << ": " << p.error;
    EXPECT_EQ(p.inv.command, Command::ChassisBootFlagSet);
    EXPECT_EQ(Flags(p.inv.bootFlags, p.inv.bootFlags + shell::kBootFlagsSize), c.flags)
        << c.words[0];
    EXPECT_EQ(p.inv.ignoredWord, nullptr);
  }
  // ipmitool names a word that is not options=... and sets the flags.
  const std::vector<std::string> cmosWords = {"chassis",  "bootparam", "set",
                                              "bootflag", "disk",      "clear-cmos=yes"};
  const Parsed cmos = Parse(cmosWords);
  ASSERT_TRUE(cmos.ok) << cmos.error;
  EXPECT_EQ(Flags(cmos.inv.bootFlags, cmos.inv.bootFlags + 5), (Flags{0x80, 0x08, 0, 0, 0}));
  EXPECT_STREQ(cmos.inv.ignoredWord, "clear-cmos=yes");
}

// Refused lines name what is wrong in ipmitool's words and then show its
// usage text for that command.
TEST(ShellArgs, BadBootDeviceLinesAreRefused) {
  using shell::Usage;
  struct Case {
    std::vector<std::string> words;
    Usage usage;
    const char *error;
  };
  const Case cases[] = {
      {{"chassis", "bootdev"}, Usage::BootDev, ""},
      {{"chassis", "bootdev", "help"}, Usage::BootDev, ""},
      {{"chassis", "bootdev", "usbstick"}, Usage::BootDev, "Invalid argument: usbstick"},
      {{"chassis", "bootdev", "PXE"}, Usage::BootDev, "Invalid argument: PXE"},
      {{"chassis", "bootdev", "force_pxe"}, Usage::BootDev, "Invalid argument: force_pxe"},
      {{"chassis", "bootdev", "options=help"}, Usage::BootDev, "Invalid argument: options=help"},
      {{"chassis", "bootdev", "pxe", "options=bogus"},
       Usage::BootDevOptions,
       "Invalid option: bogus"},
      {{"chassis", "bootdev", "disk", "options=persistent,efiboot,lockkbd,screenblank,verbose"},
       Usage::BootDevOptions,
       "Invalid option: verbose"},
      {{"chassis", "bootdev", "disk", "options=no-persistent"},
       Usage::BootDevOptions,
       "Invalid option: no-persistent"},
      {{"chassis", "bootdev", "pxe", "options=persistent,bogus,efiboot"},
       Usage::BootDevOptions,
       "Invalid option: bogus"},
      {{"chassis", "bootdev", "pxe", "options=help"}, Usage::BootDevOptions, ""},
      {{"chassis", "bootdev", "pxe", "options=persistent,help"}, Usage::BootDevOptions, ""},
      {{"chassis", "bootparam"}, Usage::BootParam, ""},
      {{"chassis", "bootparam", "set"}, Usage::BootParam, ""},
      {{"chassis", "bootparam", "set", "5"}, Usage::BootParam, ""},
      {{"chassis", "bootparam", "set", "bootflag"}, Usage::BootParam, ""},
      {{"chassis", "bootparam", "set", "bootflag", "usbstick"},
       Usage::BootFlag,
       "Invalid argument: usbstick"},
      {{"chassis", "bootparam", "set", "bootflag", "force_none"},
       Usage::BootFlag,
       "Invalid argument: force_none"},
      {{"chassis", "bootparam", "set", "bootflag", "PXE"},
       Usage::BootFlag,
       "Invalid argument: PXE"},
      {{"chassis", "bootparam", "set", "bootflag", "pxe", "options=bogus"},
       Usage::BootFlagOptions,
       "Invalid option: bogus"},
      {{"chassis", "bootparam", "set", "bootflag", "pxe", "options=persistent,efiboot"},
       Usage::BootFlagOptions,
       "Invalid option: persistent\nInvalid option: efiboot"},
      {{"chassis", "bootparam", "set", "bootflag", "pxe", "options=help"},
       Usage::BootFlagOptions,
       ""},
      // Clearing the valid bit on a cause is parameter 3, which the tool
      // does not write.
      {{"chassis", "bootparam", "set", "bootflag", "pxe", "options=PEF"},
       Usage::BootFlagOptions,
       "ipmi: clearing the boot flag valid bit (parameter 3) is not supported: PEF"},
      {{"chassis", "bootparam", "set", "bootflag", "disk", "options=no-timeout,reset"},
       Usage::BootFlagOptions,
       "ipmi: clearing the boot flag valid bit (parameter 3) is not supported: reset"},
      {{"--repeat", "2", "chassis", "bootdev", "pxe"}, Usage::Tool, "--repeat works with"},
      {{"chassis", "bootdevs", "pxe"}, Usage::Tool, "chassis takes bootdev DEVICE"},
  };
  for (const Case &c : cases) {
    const Parsed p = Parse(c.words);
    const std::string line = c.words.back();
    EXPECT_FALSE(p.ok) << line;
    EXPECT_EQ(p.inv.usage, c.usage) << line;
    if (c.usage == Usage::Tool) {
      EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
    } else {
      EXPECT_EQ(p.error, c.error) << line;
    }
  }
}

}  // namespace

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The tool's texts against what ipmitool 1.8.19 prints for the same
// answers (taken from runs of ipmitool against bmcsim in the Linux guest).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "apps/ipmi_shell/ipmi_decode.h"
#include "format/sel_text.h"
#include "format/status_text.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs one formatter into a fresh 4096-byte buffer and returns a copy of the text, so the result
// outlives the buffer, which dies with this call. The formatter comes in as a callable because the
// tests reach it through lambdas that capture their input.
template <typename F>
std::string Render(F format) {
  format::TextBuffer<4096> out;
  format(out);
  // A text that did not fit would be cut short. This check is non-fatal, so the cut text is still
  // returned and the caller's comparison shows where it ended.
  EXPECT_FALSE(out.Overflowed());
  return out.CStr();
}

TEST(ShellFormat, McInfoAsIpmitoolPrintsIt) {
  // Byte 1, 0x81, carries two fields: the low bits give revision 1 and bit 7 says that SDRs are
  // provided. Version 0x02 has its nibbles swapped for printing, giving 2.0. Support mask 0xBF has
  // every bit but bit 6 set, so seven devices are listed and Bridge is missing. The product ID is
  // little-endian, 01 00, which gives 1. The last four bytes are the auxiliary revision; 15 - 4 =
  // 11 is the length used below for an answer without it.
  const Bytes defaults = {0x20, 0x81, 0x01, 0x00, 0x02, 0xBF, 0x00, 0x00,
                          0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Render([&](format::Text &o) { shell::FormatDeviceId(defaults.data(), 15, o); }),
            "Device ID                 : 32\n"
            "Device Revision           : 1\n"
            "Firmware Revision         : 1.00\n"
            "IPMI Version              : 2.0\n"
            "Manufacturer ID           : 0\n"
            "Manufacturer Name         : Unknown\n"
            "Product ID                : 1 (0x0001)\n"
            "Product Name              : Unknown (0x01)\n"
            "Device Available          : yes\n"
            "Provides Device SDRs      : yes\n"
            "Additional Device Support :\n"
            "    Sensor Device\n"
            "    SDR Repository Device\n"
            "    SEL Device\n"
            "    FRU Inventory Device\n"
            "    IPMB Event Receiver\n"
            "    IPMB Event Generator\n"
            "    Chassis Device\n"
            "Aux Firmware Rev Info     : \n"
            "    0x00\n    0x00\n    0x00\n    0x00\n");
  // Differs from the defaults field by field: 0x03 has bit 7 clear (no SDRs) and revision 3,
  // firmware 03 5A prints its second byte as hex digits (3.5a), version 0x51 reads 1.5, and
  // support mask 0xFF adds Bridge. Product AB 00 is 171, with lower-case hex in the ID line and
  // upper-case in the name line.
  const Bytes other = {0x20, 0x03, 0x03, 0x5A, 0x51, 0xFF, 0x00, 0x00,
                       0x00, 0xAB, 0x00, 0x01, 0x02, 0xAB, 0xFF};
  const std::string text =
      Render([&](format::Text &o) { shell::FormatDeviceId(other.data(), 15, o); });
  for (const char *line :
       {"Device Revision           : 3\n", "Firmware Revision         : 3.5a\n",
        "IPMI Version              : 1.5\n", "Product ID                : 171 (0x00ab)\n",
        "Product Name              : Unknown (0xAB)\n", "Provides Device SDRs      : no\n",
        "    IPMB Event Generator\n    Bridge\n", "    0x01\n    0x02\n    0xab\n    0xff\n"}) {
    // Only the lines that differ are searched for. Entries that span two or more lines also fix
    // the order of those lines.
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // Without the auxiliary revision there is no such block.
  EXPECT_EQ(
      Render([&](format::Text &o) { shell::FormatDeviceId(defaults.data(), 11, o); }).find("Aux"),
      std::string::npos);
}

TEST(ShellFormat, SelfTestResults) {
  struct Case {
    Bytes answer;
    const char *text;
    // The formatter's return value, which is separate from the text. It is true for 0x55 and for
    // the device-specific codes, and false for 0x56, 0x57 and 0x58.
    bool passed;
  };
  // For code 0x57 the second byte is a bit mask, printed from bit 7 down. 0x8F has bits 7, 3, 2, 1
  // and 0 set and gives five lines; 0x70 has bits 6, 5 and 4 and gives three. Only the first of
  // them gets the arrow, and a mask of 0x00 leaves the heading alone. For the other failure codes
  // the second byte is printed as a hex number, with an "h" suffix only in the device-specific
  // form.
  const Case cases[] = {
      {{0x55, 0x00}, "Selftest: passed\n", true},
      {{0x56, 0x00}, "Selftest: not implemented\n", false},
      {{0x57, 0x8F},
       "Selftest: device corrupted\n -> SEL device not accessible\nSDR repository empty\n"
       "Internal Use Area corrupted\nController update boot block corrupted\n"
       "controller operational firmware corrupted\n",
       false},
      {{0x57, 0x70},
       "Selftest: device corrupted\n -> SDR repository not accessible\nFRU device not accessible\n"
       "IPMB signal lines do not respond\n",
       false},
      {{0x57, 0x00}, "Selftest: device corrupted\n", false},
      {{0x58, 0x12}, "Selftest     : fatal error\nFailure code : 12\n", false},
      {{0x01, 0x02}, "Selftest     : device specific (01h)\nFailure code : 02h\n", true},
      {{0x02, 0xFF}, "Selftest     : device specific (02h)\nFailure code : FFh\n", true},
  };
  for (const Case &c : cases) {
    // The lambda sets this by reference while Render runs, so it may be checked only after the
    // text comparison.
    bool passed = false;
    EXPECT_EQ(
        Render([&](format::Text &o) { passed = shell::FormatSelfTest(c.answer.data(), 2, o); }),
        c.text);
    EXPECT_EQ(passed, c.passed) << c.text;
  }
}

TEST(ShellFormat, SelInfo) {
  // 9 entries, 1904 bytes free, last addition 12/24/26 19:43:03, no erase.
  const Bytes answer = {0x51, 0x09, 0x00, 0x70, 0x07, 0xC7, 0x75,
                        0x2D, 0x6B, 0xFF, 0xFF, 0xFF, 0xFF, 0x0A};
  EXPECT_EQ(Render([&](format::Text &o) { shell::FormatSelInfo(answer.data(), 14, o); }),
            "SEL Information\n"
            "Version          : 1.5 (v1.5, v2 compliant)\n"
            "Entries          : 9\n"
            "Free Space       : 1904 bytes \n"
            "Percent Used     : 7%\n"
            "Last Add Time    : 12/24/26 19:43:03 UTC\n"
            "Last Del Time    : Not Available\n"
            "Overflow         : false\n"
            "Supported Cmds   : 'Delete' 'Reserve' \n");
  // The opposite ends of the fields: no entries with 0x0800 = 2048 bytes free is 0 percent, and
  // the erase time now holds a value while the last addition does not. In 0x8F bit 7 is the
  // overflow flag and bits 3 to 0 name all four commands.
  const Bytes full = {0x51, 0x00, 0x00, 0x00, 0x08, 0xFF, 0xFF,
                      0xFF, 0xFF, 0x00, 0x00, 0x00, 0x60, 0x8F};
  const std::string text =
      Render([&](format::Text &o) { shell::FormatSelInfo(full.data(), 14, o); });
  EXPECT_NE(text.find("Percent Used     : 0%\n"), std::string::npos);
  EXPECT_NE(text.find("Last Del Time    : 01/14/21 08:25:36 UTC\n"), std::string::npos);
  EXPECT_NE(text.find("Overflow         : true\n"), std::string::npos);
  EXPECT_NE(text.find("'Delete' 'Partial Add' 'Reserve' 'Get Alloc Info' \n"), std::string::npos);
}

TEST(ShellFormat, BootParameters) {
  // The first answer byte is the version. The second holds the parameter number in its low seven
  // bits and the invalid/locked mark in bit 7, so 0x05 and 0x85 both name parameter 5 but differ
  // in this line.
  const std::string header = "Boot parameter version: 1\nBoot parameter 5 is valid/unlocked\n";
  const std::string header4 = "Boot parameter version: 1\nBoot parameter 4 is valid/unlocked\n";
  // Below this heading the bits are named from bit 4 down: OEM, SMS, service partition, OS loader,
  // BIOS/POST. 0x0A has bits 3 and 1, so SMS comes before OS Loader. Bits 7 to 5 name nobody, so
  // 0xE0 counts as no flag set. The byte before it does not matter to the names: 1F 0A and 00 0A
  // list the same two.
  const std::string ack = " Boot Info Acknowledge :\n";
  struct Case {
    // The answer without its completion code: version, parameter number, then the parameter's
    // data, whose length differs between parameters.
    Bytes answer;
    std::string text;
  };
  // For parameter 5, data byte 1 holds valid (0x80), persistent (0x40) and EFI (0x20). Byte 2
  // holds CMOS clear in bit 7, keyboard lock in bit 6, the device in bits 5 to 2, screen blank in
  // bit 1 and reset lock in bit 0: 0x47 is keyboard lock, device 1 (PXE), blank and reset lock. In
  // byte 3, 0xDE has 10 in bits 6-5 (verbose) and 10 in bits 1-0 (console enabled). In byte 4,
  // 0x0B is shared mode (bit 3) and mux value 3, a flag error. Byte 5 appears only in the hex
  // line.
  const Case cases[] = {
      {{0x01, 0x05, 0x80, 0x00, 0x00, 0x00, 0x00},
       header +
           "Boot parameter data: 8000000000\n Boot Flags :\n   - Boot Flag Valid\n"
           "   - Options apply to only next boot\n   - BIOS PC Compatible (legacy) boot \n"
           "   - Boot Device Selector : No override\n   - BIOS verbosity : System Default\n"
           "   - Console Redirection control : Console redirection occurs per BIOS configuration "
           "setting (default)\n"
           "   - BIOS Mux Control Override : BIOS uses recommended setting of the mux at the end "
           "of POST\n"},
      {{0x01, 0x05, 0x80, 0xFF, 0xFF, 0xFF, 0x1F},
       header + "Boot parameter data: 80ffffff1f\n Boot Flags :\n   - Boot Flag Valid\n"
                "   - Options apply to only next boot\n   - BIOS PC Compatible (legacy) boot \n"
                "   - CMOS Clear\n   - Lock Keyboard\n"
                "   - Boot Device Selector : Force Boot from Floppy/primary removable media\n"
                "   - Screen blank\n   - Lock out Reset buttons\n"
                "   - Lock out (power off/sleep request) via Power Button\n"
                "   - BIOS verbosity : Flag error\n   - Force progress event traps\n"
                "   - User password bypass\n   - Lock Out Sleep Button\n"
                "   - Console Redirection control : Flag error\n   - BIOS Shared Mode Override\n"
                "   - BIOS Mux Control Override : Flag error\n"},
      {{0x01, 0x05, 0xE0, 0x0E, 0x63, 0x0B, 0x03},
       header +
           "Boot parameter data: e00e630b03\n Boot Flags :\n   - Boot Flag Valid\n"
           "   - Options apply to all future boots\n   - BIOS EFI boot \n"
           "   - Boot Device Selector : Force Boot from default Hard-Drive, request Safe-Mode\n"
           "   - Screen blank\n   - BIOS verbosity : Flag error\n"
           "   - Console Redirection control : Flag error\n   - BIOS Shared Mode Override\n"
           "   - BIOS Mux Control Override : Flag error\n"},
      {{0x01, 0x85, 0x80, 0x80, 0x00, 0x00, 0x00},
       "Boot parameter version: 1\nBoot parameter 5 is invalid/locked\n"
       "Boot parameter data: 8080000000\n Boot Flags :\n   - Boot Flag Valid\n"
       "   - Options apply to only next boot\n   - BIOS PC Compatible (legacy) boot \n   - CMOS "
       "Clear\n"
       "   - Boot Device Selector : No override\n   - BIOS verbosity : System Default\n"
       "   - Console Redirection control : Console redirection occurs per BIOS configuration "
       "setting "
       "(default)\n"
       "   - BIOS Mux Control Override : BIOS uses recommended setting of the mux at the end of "
       "POST\n"},
      {{0x01, 0x00, 0x00},
       "Boot parameter version: 1\nBoot parameter 0 is valid/unlocked\nBoot parameter data: 00\n"
       " Set In Progress : set complete\n"},
      // After ipmitool's chassis bootdev pxe options=lockkbd,...,cons_redirect=enable.
      {{0x01, 0x05, 0x80, 0x47, 0xDE, 0x00, 0x00},
       header + "Boot parameter data: 8047de0000\n Boot Flags :\n   - Boot Flag Valid\n"
                "   - Options apply to only next boot\n   - BIOS PC Compatible (legacy) boot \n"
                "   - Lock Keyboard\n   - Boot Device Selector : Force PXE\n   - Screen blank\n"
                "   - Lock out Reset buttons\n"
                "   - Lock out (power off/sleep request) via Power Button\n"
                "   - BIOS verbosity : Request Verbose Display\n   - Force progress event traps\n"
                "   - User password bypass\n   - Lock Out Sleep Button\n"
                "   - Console Redirection control : Request console redirection be enabled\n"
                "   - BIOS Mux Control Override : BIOS uses recommended setting of the mux at the "
                "end of POST\n"},
      // Parameter 4: ipmitool decodes the acknowledge data (the second
      // byte) and names each party whose bit is set.
      {{0x01, 0x04, 0x00, 0x00},
       header4 + "Boot parameter data: 0000\n" + ack + "     No flag set\n"},
      {{0x01, 0x04, 0x01, 0x01},
       header4 + "Boot parameter data: 0101\n" + ack + "    - BIOS/POST has handled boot info\n"},
      {{0x01, 0x04, 0x1F, 0x0A},
       header4 + "Boot parameter data: 1f0a\n" + ack +
           "    - SMS has handled boot info\n    - OS Loader has handled boot info\n"},
      {{0x01, 0x04, 0x00, 0x0A},
       header4 + "Boot parameter data: 000a\n" + ack +
           "    - SMS has handled boot info\n    - OS Loader has handled boot info\n"},
      {{0x01, 0x04, 0x1F, 0x1F},
       header4 + "Boot parameter data: 1f1f\n" + ack +
           "    - OEM has handled boot info\n    - SMS has handled boot info\n"
           "    - OS // service partition has handled boot info\n"
           "    - OS Loader has handled boot info\n    - BIOS/POST has handled boot info\n"},
      {{0x01, 0x04, 0x1F, 0x15},
       header4 + "Boot parameter data: 1f15\n" + ack +
           "    - OEM has handled boot info\n"
           "    - OS // service partition has handled boot info\n"
           "    - BIOS/POST has handled boot info\n"},
      {{0x01, 0x04, 0x02, 0x03},
       header4 + "Boot parameter data: 0203\n" + ack +
           "    - OS Loader has handled boot info\n    - BIOS/POST has handled boot info\n"},
      {{0x01, 0x04, 0xFF, 0xE0},
       header4 + "Boot parameter data: ffe0\n" + ack + "     No flag set\n"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Render([&](format::Text &o) {
                // The real length goes along, because these answers run from three to seven bytes.
                shell::FormatBootParameter(c.answer.data(), static_cast<uint32_t>(c.answer.size()),
                                           o);
              }),
              c.text);
  }
  // Every device selector: the names ipmitool gives, "Flag error" for the reserved ones.
  const char *const selectors[16] = {
      "No override",
      "Force PXE",
      "Force Boot from default Hard-Drive",
      "Force Boot from default Hard-Drive, request Safe-Mode",
      "Force Boot from Diagnostic Partition",
      "Force Boot from CD/DVD",
      "Force Boot into BIOS Setup",
      "Force Boot from remotely connected Floppy/primary removable media",
      "Force Boot from remotely connected CD/DVD",
      "Force Boot from primary remote media",
      "Flag error",
      "Force Boot from remotely connected Hard-Drive",
      "Flag error",
      "Flag error",
      "Flag error",
      "Force Boot from Floppy/primary removable media"};
  // The selector sits in bits 5 to 2 of the second flags byte, so s = 15 becomes 0x3C. The
  // neighbouring bits stay clear, which keeps the other options of that byte out of the text.
  for (uint8_t s = 0; s < 16; ++s) {
    const Bytes answer = {0x01, 0x05, 0x80, static_cast<uint8_t>(s << 2), 0x00, 0x00, 0x00};
    const std::string text =
        Render([&](format::Text &o) { shell::FormatBootParameter(answer.data(), 7, o); });
    // The closing newline is needed: the name of selector 2 is the beginning of the name of
    // selector 3, and without it the wrong one would match. The index is cast to int for the
    // message because a uint8_t would be streamed as a character.
    EXPECT_NE(text.find(std::string("   - Boot Device Selector : ") + selectors[s] + "\n"),
              std::string::npos)
        << int(s);
  }
}

TEST(ShellFormat, SelRecordsAsIpmitoolListsThem) {
  struct Case {
    // A whole log record as stored: ID (bytes 0-1), type (2), time (3-6), generator (7-8), format
    // revision (9), sensor type (10), sensor number (11), direction and event type (12) and event
    // data (13-15), all little-endian. OEM types lay out the bytes after the type differently.
    std::array<uint8_t, 16> record;
    const char *line;
  };
  // IDs print in hex, padded to four places. Sensor number 0 drops the "#0x.." part, bit 7 of byte
  // 12 turns Asserted into Deasserted (0x6F against 0xEF), and an event offset without a name
  // leaves an empty column. Times 256 and 100000009 are shown as raw Pre-Init counts, and FF FF FF
  // FF as Unspecified. Type C1 has a time and three maker bytes printed in reverse (11 22 33
  // becomes 332211); type FF has neither, so all 13 remaining bytes are dumped in order.
  const Case cases[] = {
      {{0x01, 0, 0x02, 0, 0, 0, 0x60, 0x20, 0, 0x04, 0x12, 0x00, 0x6F, 0x05, 0xFF, 0xFF},
       "   1 | 01/14/21 | 08:25:36 UTC | System Event | Timestamp Clock Sync | Asserted"},
      {{0x02, 0, 0x02, 0, 0, 0, 0x60, 0x41, 0, 0x04, 0x12, 0x05, 0x6F, 0x05, 0xFF, 0xFF},
       "   2 | 01/14/21 | 08:25:36 UTC | System Event #0x05 | Timestamp Clock Sync | Asserted"},
      {{0x02, 0, 0x02, 0, 0, 0, 0x60, 0x20, 0, 0x04, 0x12, 0x01, 0xEF, 0x05, 0xFF, 0xFF},
       "   2 | 01/14/21 | 08:25:36 UTC | System Event #0x01 | Timestamp Clock Sync | Deasserted"},
      {{0x03, 0, 0x02, 0, 0, 0, 0x60, 0x20, 0, 0x04, 0x01, 0x30, 0x01, 0x00, 0x59, 0xFF},
       "   3 | 01/14/21 | 08:25:36 UTC | Temperature #0x30 | Lower Non-critical going low  | "
       "Asserted"},
      {{0x0C, 0, 0x02, 0, 0, 0, 0x60, 0x20, 0, 0x04, 0x01, 0x30, 0x01, 0x0B, 0x59, 0xFF},
       "   c | 01/14/21 | 08:25:36 UTC | Temperature #0x30 | Upper Non-recoverable going high | "
       "Asserted"},
      {{0x0D, 0, 0x02, 0, 0, 0, 0x60, 0x20, 0, 0x04, 0x01, 0x30, 0x01, 0x0C, 0x59, 0xFF},
       "   d | 01/14/21 | 08:25:36 UTC | Temperature #0x30 |  | Asserted"},
      {{0x06, 0, 0x02, 0x00, 0x01, 0, 0, 0x20, 0, 0x04, 0x0C, 0x05, 0x81, 0x0A, 0x11, 0x22},
       "   6 |  Pre-Init  |0000000256| Memory #0x05 | Upper Non-recoverable going low  | "
       "Deasserted"},
      {{0x0E, 0, 0x02, 0, 0, 0, 0x60, 0x20, 0, 0x04, 0x07, 0x02, 0x07, 0x01, 0x00, 0xFF},
       "   e | 01/14/21 | 08:25:36 UTC | Processor #0x02 | Transition to Non-critical from OK | "
       "Asserted"},
      {{0x0F, 0, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x20, 0, 0x04, 0x10, 0x00, 0x6F, 0x00, 0xFF, 0xFF},
       "   f | Unspecified | Unspecified | Event Logging Disabled | Correctable memory error "
       "logging "
       "disabled | Asserted"},
      {{0x11, 0, 0x02, 0, 0, 0, 0x60, 0x20, 0, 0x04, 0x10, 0x00, 0x6F, 0x0A, 0xFF, 0xFF},
       "  11 | 01/14/21 | 08:25:36 UTC | Event Logging Disabled |  | Asserted"},
      {{0x07, 0, 0x02, 0, 0, 0, 0x60, 0x20, 0, 0x04, 0xC0, 0x01, 0x6F, 0x01, 0xFF, 0xFF},
       "   7 | 01/14/21 | 08:25:36 UTC | Unknown #0x01 |  | Asserted"},
      {{0x04, 0, 0xC1, 0, 0, 0, 0x60, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99},
       "   4 | 01/14/21 | 08:25:36 UTC | OEM record c1 | 332211 | 445566778899"},
      {{0x15, 0, 0xFF, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC,
        0xDD},
       "  15 | OEM record ff | 112233445566778899aabbccdd"},
      {{0x03, 0x01, 0x02, 0x09, 0xE1, 0xF5, 0x05, 0x01, 0, 0x04, 0x12, 0x00, 0x6F, 0x05, 0x00,
        0xFF},
       " 103 |  Pre-Init  |0100000009| System Event | Timestamp Clock Sync | Asserted"},
      {{0xCD, 0xAB, 0x02, 0, 0, 0, 0x60, 0x20, 0, 0x04, 0x12, 0x00, 0x6F, 0x05, 0xFF, 0xFF},
       "abcd | 01/14/21 | 08:25:36 UTC | System Event | Timestamp Clock Sync | Asserted"},
  };
  for (const Case &c : cases) {
    // The expected lines carry no newline: ending the line is left to whoever prints the list.
    EXPECT_EQ(Render([&](format::Text &o) { format::FormatSelRecord(c.record.data(), o); }),
              c.line);
  }
}

TEST(ShellFormat, SelTimesAndCalendar) {
  struct Case {
    uint32_t seconds;
    const char *text;
  };
  // Chosen for the calendar's edges: the epoch itself, 29 February 2000 (a leap year although it
  // ends a century), and the largest 32-bit value, which falls in 2106 and so shows the two-digit
  // year 06.
  const Case cases[] = {
      {0, "01/01/70 00:00:00 UTC"},          {100000000, "03/03/73 09:46:40 UTC"},
      {951782400, "02/29/00 00:00:00 UTC"},  {1609556645, "01/02/21 03:04:05 UTC"},
      {0xFFFFFFFF, "02/07/06 06:28:15 UTC"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Render([&](format::Text &o) { format::FormatSelTime(c.seconds, o); }), c.text);
    // Starts at 1 and not 0, so that the epoch case cannot pass when the conversion leaves the
    // variable untouched.
    uint32_t back = 1;
    // The way back from calendar to seconds must undo the first conversion exactly, for the whole
    // 32-bit range that these cases span.
    EXPECT_TRUE(format::SecondsFromCivil(format::CivilFromSeconds(c.seconds), &back));
    EXPECT_EQ(back, c.seconds);
  }
}

TEST(ShellFormat, RawAnswersSixteenBytesToALine) {
  // Eighteen bytes make one full line of sixteen and a rest of two, so both the wrap and the short
  // last line are seen.
  const Bytes entry = {0x02, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x60,
                       0x20, 0x00, 0x04, 0x12, 0x00, 0x6F, 0x05, 0xFF, 0xFF};
  EXPECT_EQ(Render([&](format::Text &o) { shell::FormatRawResponse(entry.data(), 18, o); }),
            " 02 00 01 00 02 00 00 00 60 20 00 04 12 00 6f 05\n ff ff\n");
  // An empty answer still ends its line. With length 0 the pointer may be null and must not be
  // read.
  EXPECT_EQ(Render([&](format::Text &o) { shell::FormatRawResponse(nullptr, 0, o); }), "\n");
}

TEST(ShellFormat, TextNeverWritesPastItsBuffer) {
  // The template argument counts characters of text: all eight fit, and CStr still returns a
  // terminated string.
  format::TextBuffer<8> small;
  // The first call already overruns the buffer and is cut after "7". The Dec that follows must add
  // nothing, and chaining goes on as usual after the overflow.
  small.Str("0123456789").Dec(42);
  EXPECT_TRUE(small.Overflowed());
  EXPECT_EQ(std::string(small.CStr()), "01234567");
}

TEST(ShellFormat, StatusNames) {
  EXPECT_STREQ(format::EfiStatusName(EFI_DEVICE_ERROR), "EFI_DEVICE_ERROR");
  EXPECT_STREQ(format::EfiStatusName(EFI_SUCCESS), "EFI_SUCCESS");
  // An error number without a name gives null, so callers need a fallback. FormatEfiStatus below
  // supplies it as the full hex value: 99 is 0x63, under the top bit that marks an error.
  EXPECT_EQ(format::EfiStatusName(kEfiErrorBit | 99), nullptr);
  EXPECT_EQ(Render([](format::Text &o) { shell::FormatEfiStatus(kEfiErrorBit | 99, o); }),
            "EFI status 0x8000000000000063");
  EXPECT_STREQ(shell::CompletionCodeText(0xC1), "Invalid command");
  // 0x80 means something different for each command, so the general table has no text for it and
  // the command's own code must supply one.
  EXPECT_EQ(shell::CompletionCodeText(0x80), nullptr);
}

}  // namespace

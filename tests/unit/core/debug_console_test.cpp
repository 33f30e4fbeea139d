// SPDX-License-Identifier: BSD-2-Clause-Patent
// The debug-console line writer: the bytes that reach the console's port,
// and no access at all where the board has no console (port 0, the
// production board's profile).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "base/ascii_format.h"
#include "base/debug_console.h"
#include "board_profile.h"
#include "sim/board/board.h"

namespace {

// Runs the line writer against a simulated board and compares the recorded bus traffic with the
// expected text, then checks the text formatter on its own with plain buffers. Each fixture test
// gets a fresh board, made the active one for the length of the test, so the traffic it reads back
// comes from that test alone. The formatter tests need no board: they look at the returned length,
// the text and the bytes around it.
class DebugConsoleTest : public testing::Test {
 protected:
  DebugConsoleTest() { sim::SetActiveBoard(&board); }
  // The destructor body runs before the members are destroyed, so the active-board pointer is
  // cleared while the board still exists.
  ~DebugConsoleTest() override { sim::SetActiveBoard(nullptr); }

  // The bytes written to one port, in order; fails on any other access.
  std::string WrittenTo(uint16_t port) const {
    std::string text;
    for (const sim::BusAccess &a : board.Traffic()) {
      // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not
      // compile in a function returning a string.
      EXPECT_TRUE(a.space == sim::BusSpace::Io && a.write && a.address == port && a.width == 1)
          << "unexpected access at 0x" << std::hex << a.address;
      // One record can stand for several equal writes, so its byte is appended as many times as it
      // was repeated.
      text.append(a.repeat, static_cast<char>(a.value));
    }
    return text;
  }

  sim::Board board;
};

TEST_F(DebugConsoleTest, LineIsPrefixedFormattedAndEndsInNewline) {
  DebugConsoleWriteLine(0x402, "SmbiosNotify: type 38 handle 0x%04X %s", 0x3000u, "added");
  EXPECT_EQ(WrittenTo(0x402), "IPMI-DXE: SmbiosNotify: type 38 handle 0x3000 added\n");
}

TEST_F(DebugConsoleTest, LongTextIsCutToTheLineBuffer) {
  const std::string text(200, 'x');
  DebugConsoleWriteLine(0x402, "%s", text.c_str());
  // Of the 200 characters 95 survive; the prefix and the newline come on top of them, so a cut
  // line still ends properly: 10 + 95 + 1 = 106 bytes.
  EXPECT_EQ(WrittenTo(0x402), "IPMI-DXE: " + std::string(95, 'x') + "\n");
}

TEST_F(DebugConsoleTest, PortZeroOrNoFormatWritesNothing) {
  DebugConsoleWriteLine(0, "entry");
  // The port is a working one here, so the missing format alone must keep the bus quiet.
  DebugConsoleWriteLine(0x402, nullptr);
  EXPECT_TRUE(board.Traffic().empty());
}

TEST_F(DebugConsoleTest, BoardProfileLineGoesToItsConsoleOnly) {
  DebugConsoleLine("entry: at 0x%08X", 0x1234u);
  // The expectation follows the board profile the test is built with, so the same test holds with
  // and without a console.
  if (kBoard.DebugConsolePort == 0) {
    EXPECT_TRUE(board.Traffic().empty());
  } else {
    EXPECT_EQ(WrittenTo(kBoard.DebugConsolePort), "IPMI-DXE: entry: at 0x00001234\n");
  }
}

}  // namespace

namespace {

// The formatter behind the console lines and the firmware strings: each
// conversion, widths and padding, and the cuts at the buffer's end. A case
// formats into a 40-byte area whose bytes past the buffer size must stay as
// they were.
struct FormatCase {
  const char *what;
  // Variadic arguments cannot be kept in a table, so each case wraps its own call and leaves only
  // the buffer and its size open.
  std::function<UINTN(char *, UINTN)> format;
  // Counts the terminator, and must lie between 1 and 40: the check reads the area as a terminated
  // string.
  UINTN bufferSize;
  std::string text;
};

TEST(AsciiFormatTest, ConversionsWidthsAndCuts) {
  const FormatCase cases[] = {
      {"%d", [](char *b, UINTN n) { return AsciiFormat(b, n, "%d", 42); }, 40, "42"},
      {"negative", [](char *b, UINTN n) { return AsciiFormat(b, n, "%d", -7); }, 40, "-7"},
      {"lowest int", [](char *b, UINTN n) { return AsciiFormat(b, n, "%d", -2147483647 - 1); }, 40,
       "-2147483648"},
      {"zero-padded negative", [](char *b, UINTN n) { return AsciiFormat(b, n, "%05d", -42); }, 40,
       "-0042"},
      {"space-padded negative", [](char *b, UINTN n) { return AsciiFormat(b, n, "%5d", -42); }, 40,
       "  -42"},
      {"%u", [](char *b, UINTN n) { return AsciiFormat(b, n, "%u", 4294967295u); }, 40,
       "4294967295"},
      {"%x %X", [](char *b, UINTN n) { return AsciiFormat(b, n, "%x %X", 0xBEEFu, 0xBEEFu); }, 40,
       "beef BEEF"},
      {"%08X", [](char *b, UINTN n) { return AsciiFormat(b, n, "%08X", 0x1Fu); }, 40, "0000001F"},
      {"two-digit width", [](char *b, UINTN n) { return AsciiFormat(b, n, "%12d", 5); }, 40,
       std::string(11, ' ') + "5"},
      {"width with a 9", [](char *b, UINTN n) { return AsciiFormat(b, n, "%9u", 5u); }, 40,
       std::string(8, ' ') + "5"},
      {"width with a 0", [](char *b, UINTN n) { return AsciiFormat(b, n, "%10u", 5u); }, 40,
       std::string(9, ' ') + "5"},
      {"%c", [](char *b, UINTN n) { return AsciiFormat(b, n, "<%c>", 'Z'); }, 40, "<Z>"},
      {"%s", [](char *b, UINTN n) { return AsciiFormat(b, n, "%s", "abc"); }, 40, "abc"},
      {"%5s", [](char *b, UINTN n) { return AsciiFormat(b, n, "%5s", "ab"); }, 40, "   ab"},
      {"%8s", [](char *b, UINTN n) { return AsciiFormat(b, n, "%8s", "ab"); }, 40, "      ab"},
      {"null %s",
       [](char *b, UINTN n) { return AsciiFormat(b, n, "%s", static_cast<const char *>(nullptr)); },
       40, "(null)"},
      {"%%", [](char *b, UINTN n) { return AsciiFormat(b, n, "100%%"); }, 40, "100%"},
      {"unknown conversion", [](char *b, UINTN n) { return AsciiFormat(b, n, "a%qb"); }, 40,
       "a%qb"},
      {"lone % at the end", [](char *b, UINTN n) { return AsciiFormat(b, n, "end%"); }, 40, "end"},
      {"cut to the buffer", [](char *b, UINTN n) { return AsciiFormat(b, n, "abcdef"); }, 4, "abc"},
      {"a number cut", [](char *b, UINTN n) { return AsciiFormat(b, n, "%u", 123456u); }, 4, "123"},
      {"one byte: the terminator only", [](char *b, UINTN n) { return AsciiFormat(b, n, "abc"); },
       1, ""},
      {"no format", [](char *b, UINTN n) { return AsciiFormat(b, n, nullptr); }, 40, ""},
  };
  for (const FormatCase &c : cases) {
    SCOPED_TRACE(c.what);
    char area[40];
    std::memset(area, 0x5A, sizeof(area));
    const UINTN length = c.format(area, c.bufferSize);
    // The length is that of the text actually stored, without the terminator. "abcdef" in 4 bytes
    // gives "abc" and 3, not the 6 that snprintf would return.
    EXPECT_EQ(length, c.text.size());
    EXPECT_EQ(std::string(area), c.text);
    // With a size of 4 this checks bytes 4 to 39; with 40 there is nothing beyond the buffer and
    // the loop does not run.
    for (UINTN i = c.bufferSize; i < sizeof(area); ++i) ASSERT_EQ(area[i], 0x5A) << i;
  }
}

// Widths above 64 count as 64, so an over-long width cannot run past 64.
TEST(AsciiFormatTest, WidthsAboveSixtyFourAreSixtyFour) {
  for (const char *format : {"%65u", "%99u", "%1000u"}) {
    // Width 99 plus the terminator would just fit in 100 bytes, so a result of 64 there shows the
    // width limit at work and not the buffer's end.
    char area[100];
    EXPECT_EQ(AsciiFormat(area, sizeof(area), format, 1u), 64u) << format;
    EXPECT_EQ(std::string(area), std::string(63, ' ') + "1") << format;
  }
}

TEST(AsciiFormatTest, NoBufferOrNoRoomWritesNothing) {
  char area[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(AsciiFormat(nullptr, 8, "abc"), 0u);
  EXPECT_EQ(AsciiFormat(area, 0, "abc"), 0u);
  // With a size of 0 not even a terminator may be stored, so the first byte keeps its value.
  EXPECT_EQ(area[0], 'x');
  EXPECT_EQ(AsciiLength(nullptr, 8), 0u);
  // The second argument bounds the scan: the result is the smaller of it and the string's length,
  // 2 here and 3 below.
  EXPECT_EQ(AsciiLength("abc", 2), 2u);
  EXPECT_EQ(AsciiLength("abc", 8), 3u);
}

}  // namespace

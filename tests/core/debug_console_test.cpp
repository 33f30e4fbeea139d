// The debug-console line writer: the bytes that reach the console's port,
// and no access at all where the board has no console (port 0, the
// production board's profile).
#include <gtest/gtest.h>

#include <string>

#include "base/debug_console.h"
#include "board_profile.h"
#include "sim/board/board.h"

namespace {

// Makes its own board the active one for each test, so the port writes of the code under test land
// in that board's traffic log, which starts empty.
class DebugConsoleTest : public testing::Test {
 protected:
  DebugConsoleTest() { sim::SetActiveBoard(&board); }
  ~DebugConsoleTest() override { sim::SetActiveBoard(nullptr); }

  // The bytes written to one port, in order; fails on any other access.
  std::string WrittenTo(uint16_t port) const {
    std::string text;
    for (const sim::BusAccess &a : board.Traffic()) {
      // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void. A
      // stray access is therefore reported, and its value still goes into the text.
      EXPECT_TRUE(a.space == sim::BusSpace::Io && a.write && a.address == port && a.width == 1)
          << "unexpected access at 0x" << std::hex << a.address;
      // Identical writes may be merged into one record, so the character is added as often as the
      // record repeats; a run of 95 'x' could otherwise come out as a single one.
      text.append(a.repeat, static_cast<char>(a.value));
    }
    return text;
  }

  sim::Board board;
};

TEST_F(DebugConsoleTest, LineIsPrefixedFormattedAndEndsInNewline) {
  // The format is given without prefix or newline; both are added by the writer.
  DebugConsoleWriteLine(0x402, "SmbiosNotify: type 38 handle 0x%04X %s", 0x3000u, "added");
  EXPECT_EQ(WrittenTo(0x402), "IPMI-DXE: SmbiosNotify: type 38 handle 0x3000 added\n");
}

TEST_F(DebugConsoleTest, LongTextIsCutToTheLineBuffer) {
  const std::string text(200, 'x');
  DebugConsoleWriteLine(0x402, "%s", text.c_str());
  // Of 200 characters 95 remain. With the 10-character prefix that makes 105, and the newline
  // still follows: the cut shortens the text, never the line ending.
  EXPECT_EQ(WrittenTo(0x402), "IPMI-DXE: " + std::string(95, 'x') + "\n");
}

TEST_F(DebugConsoleTest, PortZeroOrNoFormatWritesNothing) {
  DebugConsoleWriteLine(0, "entry");
  // Uses a real port, so here only the missing format can be what suppresses the output, prefix
  // and newline included.
  DebugConsoleWriteLine(0x402, nullptr);
  EXPECT_TRUE(board.Traffic().empty());
}

TEST_F(DebugConsoleTest, BoardProfileLineGoesToItsConsoleOnly) {
  DebugConsoleLine("entry: at 0x%08X", 0x1234u);
  // The port is fixed by the board profile the test is built with, so one build exercises one
  // branch: silence for port 0, otherwise the full line on that port.
  if (BoardProfile::kDebugConsolePort == 0) {
    EXPECT_TRUE(board.Traffic().empty());
  } else {
    EXPECT_EQ(WrittenTo(BoardProfile::kDebugConsolePort), "IPMI-DXE: entry: at 0x00001234\n");
  }
}

}  // namespace

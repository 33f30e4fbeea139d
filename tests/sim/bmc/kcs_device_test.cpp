// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated KCS device at register level: IBF/OBF as hardware sets and
// clears them, latencies on the virtual clock, the state machine through a
// whole transfer and through the error exit, faults, and its configuration.
#include <gtest/gtest.h>

#include "sim/bmc/kcs_device.h"

namespace {

// Plays the host side of a KCS transfer against sim::KcsDevice, through port reads and writes on a
// sim::Board. A written byte stays pending until the board's virtual clock passes the byte
// latency; the device then changes state, and after the last request byte it hands the request to
// the BmcModel and offers the answer after the response latency. Tests therefore alternate port
// accesses with Wait and compare the status register, the received image and the device's phase
// log. Status bits used here are OBF 0x01, IBF 0x02, C/D 0x08 and the state in 0xC0: IDLE 0x00,
// READ 0x40, WRITE 0x80, ERROR 0xC0.
constexpr uint16_t kData = 0xCA2;
constexpr uint16_t kStatus = 0xCA3;

class KcsDeviceTest : public ::testing::Test {
 protected:
  uint8_t Status() { return static_cast<uint8_t>(board.Read(sim::BusSpace::Io, kStatus, 1)); }
  // Reading has a side effect: it clears OBF, so tests sample Status first.
  uint8_t Data() { return static_cast<uint8_t>(board.Read(sim::BusSpace::Io, kData, 1)); }
  void Command(uint8_t value) { board.Write(sim::BusSpace::Io, kStatus, 1, value); }
  void Put(uint8_t value) { board.Write(sim::BusSpace::Io, kData, 1, value); }
  void Wait(uint64_t ns) { board.Clock().AdvanceNs(ns); }
  // Host side of one byte: write, give the BMC its latency.
  void CommandAndWait(uint8_t value) {
    Command(value);
    Wait(kLatency);
  }
  void PutAndWait(uint8_t value) {
    Put(value);
    Wait(kLatency);
  }
  // Sends the image as the driver does, leaves the BMC processing.
  void WriteImage(const std::vector<uint8_t> &image) {
    // WRITE_END must come right before the last byte, which is why the loop stops one short. The
    // image must not be empty, because back() needs an element. Sending n bytes takes n + 2 byte
    // latencies.
    CommandAndWait(0x61);
    for (size_t i = 0; i + 1 < image.size(); ++i) PutAndWait(image[i]);
    CommandAndWait(0x62);
    PutAndWait(image.back());
  }
  // Reads the response image until the BMC goes IDLE.
  std::vector<uint8_t> ReadImage() {
    // The caller must already have waited out the response latency. Status is taken before Data
    // because it tells whether the waiting byte belongs to the response or is the closing dummy.
    // Each 0x68 asks for the next byte.
    std::vector<uint8_t> image;
    // Bounds the loop, so a device that stays out of IDLE fails the test instead of hanging it.
    for (int guard = 0; guard < 300; ++guard) {
      const uint8_t s = Status();
      EXPECT_EQ(s & 0x01, 0x01) << "no byte waiting";
      const uint8_t b = Data();
      if ((s & 0xC0) == 0x00) return image;  // IDLE: the dummy byte
      image.push_back(b);
      PutAndWait(0x68);
    }
    ADD_FAILURE() << "the BMC never went IDLE";
    return image;
  }

  // These are not passed to the device; the timing checks rely on its defaults being equal to
  // them.
  static constexpr uint64_t kLatency = 10000;
  static constexpr uint64_t kResponseLatency = 100000;
  // Order matters: the model uses this board's clock and the device refers to both, so the board
  // is built first and destroyed last.
  sim::Board board;
  sim::BmcModel bmc{&board.Clock()};
  sim::KcsDevice kcs{board, bmc};
};

TEST_F(KcsDeviceTest, IbfIsSetByAHostWriteAndClearedAfterTheByteLatency) {
  EXPECT_EQ(Status(), 0x00);
  Command(0x61);
  EXPECT_EQ(Status(), 0x0A) << "IBF and C/D, still IDLE";
  // One nanosecond short of the latency, then exactly on it, pins the boundary.
  Wait(kLatency - 1);
  EXPECT_EQ(Status(), 0x0A);
  Wait(1);
  EXPECT_EQ(Status(), 0x88) << "WRITE, C/D, IBF clear";
  Put(0x18);
  EXPECT_EQ(Status(), 0x82) << "a data write clears C/D";
  Wait(kLatency);
  EXPECT_EQ(Status(), 0x80);
}

TEST_F(KcsDeviceTest, ZeroLatencyTakesTheByteWithinTheWrite) {
  kcs.SetByteLatencyNs(0);
  Command(0x61);
  EXPECT_EQ(Status(), 0x88);
}

TEST_F(KcsDeviceTest, ObfIsSetWhenTheBmcPlacesAByteAndClearedByTheHostRead) {
  // 0x18 is NetFn 0x06 shifted left by two with LUN 0, and 0x01 is Get Device ID. The response
  // NetFn is one higher, giving 0x1C.
  WriteImage({0x18, 0x01});
  // Last byte taken: READ state, the model is working on the answer.
  EXPECT_EQ(Status(), 0x40);
  Wait(kResponseLatency - 1);
  EXPECT_EQ(Status() & 0x01, 0x00) << "OBF before the response latency";
  Wait(1);
  EXPECT_EQ(Status(), 0x41);
  EXPECT_EQ(Data(), 0x1C) << "response NetFn/LUN";
  EXPECT_EQ(Status(), 0x40) << "the read cleared OBF";
  // The data value alone cannot tell a new byte from an old one; a host has to look at OBF.
  EXPECT_EQ(Data(), 0x1C) << "the register keeps its last byte";
}

TEST_F(KcsDeviceTest, ObfDuringTheWritePhaseWhenAsked) {
  kcs.SetObfDuringWrite(true);
  CommandAndWait(0x61);
  EXPECT_EQ(Status(), 0x89) << "WRITE, C/D, OBF";
  // Clears OBF, so that finding it set after the next byte proves the device set it again.
  Data();
  PutAndWait(0x18);
  EXPECT_EQ(Status(), 0x81);
  Data();
  CommandAndWait(0x62);
  EXPECT_EQ(Status(), 0x89);
  Data();
  PutAndWait(0x01);
  EXPECT_EQ(Status(), 0x40) << "no byte before the response";
}

TEST_F(KcsDeviceTest, WholeTransferAndItsPhaseLog) {
  WriteImage({0x18, 0x01});
  Wait(kResponseLatency);
  const std::vector<uint8_t> image = ReadImage();
  // NetFn/LUN, command and completion code, then 15 data bytes.
  ASSERT_EQ(image.size(), 18u);
  EXPECT_EQ(image[0], 0x1C);
  EXPECT_EQ(image[1], 0x01);
  EXPECT_EQ(image[2], 0x00);
  EXPECT_EQ(Status(), 0x00) << "IDLE, OBF cleared by reading the dummy byte";
  ASSERT_EQ(bmc.Log().size(), 1u);
  EXPECT_EQ(bmc.Log()[0].carrier, "kcs");

  std::vector<sim::KcsPhase> phases;
  uint64_t last = 0;
  for (const sim::KcsPhaseEvent &e : kcs.Phases()) {
    phases.push_back(e.phase);
    EXPECT_GE(e.timeNs, last);
    last = e.timeNs;
  }
  const std::vector<sim::KcsPhase> expected = {sim::KcsPhase::WriteStart, sim::KcsPhase::WriteEnd,
                                               sim::KcsPhase::ReadStart, sim::KcsPhase::ReadEnd};
  EXPECT_EQ(phases, expected);
  // WRITE_START is taken one byte latency after the write; four bytes later
  // the request is complete, and the first byte follows the response latency.
  EXPECT_EQ(kcs.Phases()[0].timeNs, kLatency);
  // Two control codes and two data bytes make four latencies: 40000 ns, with the first response
  // byte at 140000 ns.
  EXPECT_EQ(kcs.Phases()[1].timeNs, 4 * kLatency);
  EXPECT_EQ(kcs.Phases()[2].timeNs, 4 * kLatency + kResponseLatency);
  EXPECT_NE(kcs.Phases()[1].detail.find("Get Device ID"), std::string::npos);
}

TEST_F(KcsDeviceTest, ErrorExitReportsAbortedByCommandAndReturnsToIdle) {
  CommandAndWait(0x61);
  PutAndWait(0x18);
  CommandAndWait(0x60);
  EXPECT_EQ(Status(), 0x88) << "WRITE state for the 0x00";
  PutAndWait(0x00);
  // Just one byte latency has passed: the status code does not wait for the response latency.
  EXPECT_EQ(Status(), 0x41) << "READ with the status code waiting";
  EXPECT_EQ(Data(), 0x01) << "aborted by command";
  PutAndWait(0x68);
  EXPECT_EQ(Status(), 0x01) << "IDLE with the dummy byte";
  Data();
  EXPECT_TRUE(bmc.Log().empty()) << "the aborted request never reached the model";
  EXPECT_EQ(kcs.Phases().back().phase, sim::KcsPhase::ErrorExitEnd);
}

// Each sequence is legal up to its last write, which must be the one that leads to ERROR. In the
// final case the request holds one byte, too few for a NetFn and a command.
TEST_F(KcsDeviceTest, IllegalBytesPutTheBmcInErrorState) {
  struct Case {
    const char *name;
    std::vector<std::pair<bool, uint8_t>> writes;  // command?, value
  };
  const Case cases[] = {
      {"data while IDLE", {{false, 0x18}}},
      {"WRITE_END while IDLE", {{true, 0x62}}},
      {"unknown control code", {{true, 0x65}}},
      {"not READ in the read phase",
       {{true, 0x61}, {false, 0x18}, {true, 0x62}, {false, 0x01}, {false, 0x55}}},
      {"request of one byte", {{true, 0x61}, {true, 0x62}, {false, 0x18}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Shadows the fixture's members, so each case starts from an IDLE device with an empty phase
    // log.
    sim::Board board;
    sim::BmcModel bmc(&board.Clock());
    sim::KcsDevice kcs(board, bmc);
    // With both latencies at zero each write takes effect at once, and the loop below needs no
    // waits.
    kcs.SetByteLatencyNs(0);
    kcs.SetResponseLatencyNs(0);
    for (const auto &[command, value] : c.writes) {
      board.Write(sim::BusSpace::Io, command ? kStatus : kData, 1, value);
    }
    EXPECT_EQ(board.Read(sim::BusSpace::Io, kStatus, 1) & 0xC0, 0xC0u);
    EXPECT_EQ(kcs.Phases().back().phase, sim::KcsPhase::Error);
  }
}

TEST_F(KcsDeviceTest, WriteWhileIbfIsSetOverwritesTheInputAndIsCounted) {
  Command(0x61);
  // No time has passed since the first write, so IBF is still set.
  Command(0x61);
  EXPECT_EQ(kcs.Overruns(), 1u);
  EXPECT_EQ(kcs.Phases().back().phase, sim::KcsPhase::Overrun);
}

TEST_F(KcsDeviceTest, AbsentDeviceLeavesTheBusFloating) {
  kcs.SetPresent(false);
  EXPECT_EQ(Status(), 0xFF);
  EXPECT_EQ(Data(), 0xFF);
  Command(0x61);
  EXPECT_EQ(kcs.Transfers(), 0u);
  // Making the device present again shows plain IDLE: the command written while it was absent left
  // nothing pending.
  kcs.Configure({{"present", true}});
  EXPECT_EQ(Status(), 0x00);
}

TEST_F(KcsDeviceTest, IbfStuckForAWhileThenTaken) {
  kcs.Configure({{"faults", {{{"kind", "ibf-stuck"}, {"atByte", 0}, {"forNs", 1000000}}}}});
  Command(0x61);
  // IBF falls 1000000 ns after the write in total; the ordinary byte latency is not added on top.
  Wait(999999);
  EXPECT_EQ(Status() & 0x02, 0x02);
  Wait(1);
  EXPECT_EQ(Status(), 0x88);
}

TEST_F(KcsDeviceTest, FaultsCountTransfersFromWhenTheyAreAdded) {
  WriteImage({0x18, 0x01});  // transfer 1, before the fault
  // Skip counts from this call. Were transfer 1 included, the first pass of the loop below would
  // be the affected one.
  kcs.Configure(
      {{"faults", {{{"kind", "error-state"}, {"skip", 1}, {"times", 1}, {"recover", true}}}}});
  const struct {
    const char *name;
    uint8_t stateAfterWriteStart;
  } expected[] = {{"skipped", 0x80}, {"affected", 0xC0}, {"after", 0x80}};
  for (const auto &e : expected) {
    SCOPED_TRACE(e.name);
    // WRITE_START opens a new transfer from whatever state the last pass left, so the third pass
    // also covers leaving ERROR.
    CommandAndWait(0x61);
    EXPECT_EQ(Status() & 0xC0, e.stateAfterWriteStart);
  }
}

TEST_F(KcsDeviceTest, NoAnswerFromTheModelLeavesObfClear) {
  bmc.SetSilent(true);
  WriteImage({0x18, 0x01});
  // Ten times the normal latency, so a late answer cannot be mistaken for none.
  Wait(10 * kResponseLatency);
  EXPECT_EQ(Status(), 0x40);
  EXPECT_EQ(kcs.Phases().back().phase, sim::KcsPhase::NoAnswer);
}

TEST_F(KcsDeviceTest, ResponseFaultsShapeTheImage) {
  struct Case {
    const char *faults;
    size_t imageSize;
  };
  // The normal image has 18 bytes, so three extra make 21. With idle-after 0 the first waiting
  // byte is already the dummy, and ReadImage returns nothing.
  const Case cases[] = {
      {R"([{"kind":"idle-after","bytes":2}])", 2},
      {R"([{"kind":"idle-after","bytes":0}])", 0},
      {R"([{"kind":"extra-bytes","bytes":3}])", 21},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.faults);
    // The cases share one device: a fault still active from an earlier case would change the next
    // size.
    kcs.Configure({{"faults", nlohmann::json::parse(c.faults)}});
    WriteImage({0x18, 0x01});
    Wait(kResponseLatency);
    EXPECT_EQ(ReadImage().size(), c.imageSize);
  }
}

TEST_F(KcsDeviceTest, ConfigureRejectsUnknownKeysAndDumpFeedsBack) {
  EXPECT_THROW(kcs.Configure({{"latency", 5}}), std::runtime_error);
  EXPECT_THROW(kcs.Configure({{"faults", {{{"kind", "melted"}}}}}), std::runtime_error);
  EXPECT_THROW(kcs.Configure({{"faults", {{{"kind", "no-answer"}, {"when", 1}}}}}),
               std::runtime_error);
  EXPECT_THROW(kcs.Configure({{"faults", {{{"kind", "unexpected-state"}, {"state", "odd"}}}}}),
               std::runtime_error);
  // EXPECT_THROW shows just the type; this checks that the message names the offending key.
  try {
    kcs.Configure({{"latency", 5}});
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find("latency"), std::string::npos);
  }
  // The latency goes in as microseconds and is dumped as nanoseconds, so the round trip below
  // compares two dumps and not the dump with this input.
  const nlohmann::json config = {
      {"byteLatencyUs", 3},
      {"responseLatencyNs", 7000},
      {"faults", {{{"kind", "unexpected-state"}, {"atByte", 2}, {"state", "read"}, {"times", 4}}}}};
  kcs.Configure(config);
  const nlohmann::json dump = kcs.Dump();
  EXPECT_EQ(dump["byteLatencyNs"], 3000);
  EXPECT_EQ(dump["responseLatencyNs"], 7000);
  sim::Board other;
  sim::BmcModel otherBmc(&other.Clock());
  sim::KcsDevice copy(other, otherBmc);
  copy.Configure(dump);
  EXPECT_EQ(copy.Dump(), dump);
}

}  // namespace

// SPDX-License-Identifier: BSD-2-Clause-Patent
// One QEMU connection end to end without sockets: the bytes QEMU sends go
// in, the bytes it would receive come out, and the log shows each event.
#include "tools/bmcsim/vm_session.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

class VmSessionTest : public ::testing::Test {
 protected:
  VmSessionTest()
      : session_(
            [this](const sim::IpmiRequest &request) -> std::optional<sim::IpmiResponse> {
              seen_.push_back(request);
              return answer_;
            },
            [this](const nlohmann::json &line) { log_.push_back(line); }, [] { return 1.5; }) {}

  Bytes Send(const Bytes &bytes) { return session_.Receive(bytes.data(), bytes.size()); }

  std::optional<sim::IpmiResponse> answer_ = sim::IpmiResponse{0x00, {0x55, 0x00}};
  std::vector<sim::IpmiRequest> seen_;
  std::vector<nlohmann::json> log_;
  bmcsim::VmSession session_;
};

TEST_F(VmSessionTest, ConnectControlsAreRecordedAndNotAnswered) {
  session_.Connected();
  EXPECT_TRUE(Send({0xFF, 0x01, 0xA1, 0x08, 0x3F, 0xA1}).empty());
  EXPECT_EQ(session_.PeerVersion(), 1);
  EXPECT_EQ(session_.PeerCapabilities(), 0x3F);
  ASSERT_EQ(log_.size(), 3u);
  EXPECT_EQ(log_[0]["event"], "connected");
  EXPECT_EQ(log_[1]["name"], "version");
  EXPECT_EQ(log_[1]["bytes"], "FF 01");
  EXPECT_EQ(log_[2]["name"], "capabilities");
  EXPECT_TRUE(seen_.empty());
}

TEST_F(VmSessionTest, RequestIsAnsweredAndLogged) {
  // seq 3, Get Self Test Results.
  Bytes reply = Send({0x03, 0x18, 0x04, 0xE1, 0xA0});
  // 03 + 1C + 04 + 00 + 55 + 00 = 0x78; checksum 0x88.
  EXPECT_EQ(reply, (Bytes{0x03, 0x1C, 0x04, 0x00, 0x55, 0x00, 0x88, 0xA0}));
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].netFn, 0x06);
  EXPECT_EQ(seen_[0].command, 0x04);
  ASSERT_EQ(log_.size(), 1u);
  const nlohmann::json &line = log_[0];
  EXPECT_EQ(line["event"], "request");
  EXPECT_EQ(line["time"], 1.5);
  EXPECT_EQ(line["seq"], 3);
  EXPECT_EQ(line["netfn"], 6);
  EXPECT_EQ(line["cmd"], 4);
  EXPECT_EQ(line["data"], "");
  EXPECT_EQ(line["answered"], true);
  EXPECT_EQ(line["cc"], 0);
  EXPECT_EQ(line["response"], "55 00");
  EXPECT_TRUE(line.contains("name"));
}

TEST_F(VmSessionTest, FramesSplitAcrossReadsAndEscapedDataArriveWhole) {
  // seq 1, NetFn 0x06, command 0x58 (Set System Info Parameters) with data
  // A0 AA A1: three escaped bytes. 01 + 18 + 58 + A0 + AA + A1 = 0x25C; checksum 0xA4.
  Bytes wire = {0x01, 0x18, 0x58, 0xAA, 0xB0, 0xAA, 0xBA, 0xAA, 0xB1, 0xA4, 0xA0};
  Bytes reply;
  for (uint8_t b : wire) {
    Bytes part = Send({b});
    reply.insert(reply.end(), part.begin(), part.end());
  }
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].data, (Bytes{0xA0, 0xAA, 0xA1}));
  EXPECT_EQ(log_.back()["data"], "A0 AA A1");
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(reply[0], 0x01);
  EXPECT_EQ(reply.back(), 0xA0);
}

TEST_F(VmSessionTest, SilentBmcSendsNothing) {
  answer_.reset();
  EXPECT_TRUE(Send({0x00, 0x18, 0x04, 0xE4, 0xA0}).empty());
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0]["answered"], false);
  EXPECT_FALSE(log_[0].contains("cc"));
}

TEST_F(VmSessionTest, DamagedFramesAreLoggedAndNeverAnswered) {
  const Bytes damaged[] = {
      {0x00, 0x18, 0x04, 0xE5, 0xA0},  // checksum off by one
      {0x00, 0x18, 0xA0},              // too short
      {0x00, 0x18, 0x04, 0xAA, 0xA0},  // escape before the end byte
  };
  for (const Bytes &frame : damaged) {
    log_.clear();
    EXPECT_TRUE(Send(frame).empty());
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0]["event"], "error");
  }
  EXPECT_TRUE(seen_.empty());
  // The stream recovers: the next good request is answered.
  EXPECT_FALSE(Send({0x00, 0x18, 0x04, 0xE4, 0xA0}).empty());
  EXPECT_EQ(session_.Requests(), 1u);
}

TEST_F(VmSessionTest, ReconnectDropsTheOldPeersPartialFrame) {
  session_.Connected();
  EXPECT_TRUE(Send({0x09, 0x18}).empty());
  session_.Disconnected();
  EXPECT_EQ(log_.back()["event"], "disconnected");
  EXPECT_EQ(log_.back()["dropped"], 2);
  session_.Connected();
  Bytes reply = Send({0x00, 0x18, 0x04, 0xE4, 0xA0});
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(reply[0], 0x00);  // the new frame's sequence, not the old one's
}

}  // namespace

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The byte protocol of QEMU's ipmi-bmc-extern device: framing, escaping and
// checksum, as QEMU sends and expects them. Expected frames are written out
// byte by byte.
#include "tools/bmcsim/vm_protocol.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;
using bmcsim::VmDecoder;
using bmcsim::VmFrame;

std::vector<VmFrame> DecodeAll(const Bytes &stream) {
  VmDecoder decoder;
  std::vector<VmFrame> frames;
  for (uint8_t b : stream) {
    if (auto frame = decoder.Feed(b)) frames.push_back(*frame);
  }
  return frames;
}

struct EscapeCase {
  const char *name;
  Bytes body;
  Bytes wire;
};

TEST(VmProtocol, SpecialBytesAreEscapedWithBit4Set) {
  const EscapeCase cases[] = {
      {"message end", {0x01, 0xA0, 0x02}, {0x01, 0xAA, 0xB0, 0x02, 0xA1}},
      {"control end", {0xA1}, {0xAA, 0xB1, 0xA1}},
      {"escape itself", {0xAA, 0xAA}, {0xAA, 0xBA, 0xAA, 0xBA, 0xA1}},
      {"neighbours untouched",
       {0x9F, 0xA2, 0xA9, 0xAB, 0xB0},
       {0x9F, 0xA2, 0xA9, 0xAB, 0xB0, 0xA1}},
      {"empty", {}, {0xA1}},
  };
  for (const EscapeCase &c : cases) {
    EXPECT_EQ(bmcsim::VmEncodeFrame(c.body, bmcsim::kVmControlEnd), c.wire) << c.name;
    std::vector<VmFrame> frames = DecodeAll(c.wire);
    ASSERT_EQ(frames.size(), 1u) << c.name;
    EXPECT_EQ(frames[0].kind, VmFrame::Kind::Control) << c.name;
    EXPECT_EQ(frames[0].body, c.body) << c.name;
    EXPECT_FALSE(frames[0].badEscape) << c.name;
  }
}

TEST(VmProtocol, EveryByteValueSurvivesTheRoundTrip) {
  Bytes body;
  for (int v = 0; v < 256; ++v) body.push_back(static_cast<uint8_t>(v));
  Bytes wire = bmcsim::VmEncodeFrame(body, bmcsim::kVmMessageEnd);
  // Exactly one end byte on the wire: the one that ends the frame.
  EXPECT_EQ(std::count(wire.begin(), wire.end(), 0xA0), 1);
  EXPECT_EQ(std::count(wire.begin(), wire.end(), 0xA1), 0);
  EXPECT_EQ(wire.size(), 256u + 3u + 1u);
  std::vector<VmFrame> frames = DecodeAll(wire);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].kind, VmFrame::Kind::Message);
  EXPECT_EQ(frames[0].body, body);
}

TEST(VmProtocol, ChecksumCoversTheSequenceByte) {
  // seq 0, NetFn 0x06 LUN 0 (0x18), Get Self Test Results (0x04):
  // 0x00 + 0x18 + 0x04 + 0xE4 = 0x100.
  EXPECT_EQ(bmcsim::VmEncodeMessage({0x00, 0x18, 0x04}), (Bytes{0x00, 0x18, 0x04, 0xE4, 0xA0}));
  EXPECT_EQ(bmcsim::VmEncodeMessage({0x07, 0x18, 0x04}), (Bytes{0x07, 0x18, 0x04, 0xDD, 0xA0}));
  // A checksum that is itself a special byte is escaped like any other.
  EXPECT_EQ(bmcsim::VmEncodeMessage({0x10, 0x18, 0x38}),
            (Bytes{0x10, 0x18, 0x38, 0xAA, 0xB0, 0xA0}));
  EXPECT_EQ(bmcsim::VmChecksum({}), 0x00);
  EXPECT_EQ(bmcsim::VmChecksum({0x01}), 0xFF);
}

TEST(VmProtocol, DecoderSplitsAStreamIntoFramesOfBothKinds) {
  // What QEMU sends on connect, then a request, in one chunk.
  Bytes stream = {0xFF, 0x01, 0xA1, 0x08, 0x3F, 0xA1, 0x00, 0x18, 0x04, 0xE4, 0xA0};
  std::vector<VmFrame> frames = DecodeAll(stream);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].kind, VmFrame::Kind::Control);
  EXPECT_EQ(frames[0].body, (Bytes{0xFF, 0x01}));
  EXPECT_EQ(frames[1].kind, VmFrame::Kind::Control);
  EXPECT_EQ(frames[1].body, (Bytes{0x08, 0x3F}));
  EXPECT_EQ(frames[2].kind, VmFrame::Kind::Message);
  EXPECT_EQ(frames[2].body, (Bytes{0x00, 0x18, 0x04, 0xE4}));
}

TEST(VmProtocol, EscapeRightBeforeTheEndIsFlaggedAndDoesNotLeak) {
  VmDecoder decoder;
  for (uint8_t b : Bytes{0x01, 0xAA}) EXPECT_FALSE(decoder.Feed(b));
  auto frame = decoder.Feed(0xA0);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->badEscape);
  // The next frame starts clean: its first byte is not taken as escaped.
  for (uint8_t b : Bytes{0xB0}) EXPECT_FALSE(decoder.Feed(b));
  frame = decoder.Feed(0xA1);
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->badEscape);
  EXPECT_EQ(frame->body, (Bytes{0xB0}));
}

TEST(VmProtocol, ResetDropsAPartialFrame) {
  VmDecoder decoder;
  decoder.Feed(0x05);
  decoder.Feed(0xAA);
  EXPECT_EQ(decoder.Pending(), 1u);
  decoder.Reset();
  EXPECT_EQ(decoder.Pending(), 0u);
  decoder.Feed(0xB1);  // not escaped any more
  auto frame = decoder.Feed(0xA0);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->body, (Bytes{0xB1}));
}

TEST(VmProtocol, ParseRequestChecksLengthAndChecksum) {
  std::string error;
  EXPECT_FALSE(bmcsim::VmParseRequest({0x00, 0x18, 0xE8}, error));
  EXPECT_NE(error.find("too short"), std::string::npos);
  EXPECT_FALSE(bmcsim::VmParseRequest({0x00, 0x18, 0x04, 0xE5}, error));
  EXPECT_NE(error.find("checksum"), std::string::npos);

  // seq 0x22, NetFn 0x0A LUN 2 (0x2A), Get SEL Entry (0x43), data 00 00 01 00 00 FF.
  Bytes body = {0x22, 0x2A, 0x43, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFF};
  body.push_back(bmcsim::VmChecksum(body));
  auto parsed = bmcsim::VmParseRequest(body, error);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->sequence, 0x22);
  EXPECT_EQ(parsed->request.netFn, 0x0A);
  EXPECT_EQ(parsed->request.lun, 2);
  EXPECT_EQ(parsed->request.command, 0x43);
  EXPECT_EQ(parsed->request.data, (Bytes{0x00, 0x00, 0x01, 0x00, 0x00, 0xFF}));
}

TEST(VmProtocol, ResponseEchoesSequenceWithTheResponseNetFn) {
  bmcsim::VmRequest request;
  request.sequence = 0x05;
  request.request.netFn = 0x06;
  request.request.lun = 0;
  request.request.command = 0x04;
  sim::IpmiResponse response{0x00, {0x55, 0x00}};
  // 05 + 1C + 04 + 00 + 55 + 00 = 0x7A; checksum 0x86.
  EXPECT_EQ(bmcsim::VmEncodeResponse(request, response),
            (Bytes{0x05, 0x1C, 0x04, 0x00, 0x55, 0x00, 0x86, 0xA0}));

  request.request.netFn = 0x0A;
  request.request.lun = 2;
  request.request.command = 0x40;
  sim::IpmiResponse invalid{0xC1, {}};
  // NetFn 0x0B LUN 2 is 0x2E; 05 + 2E + 40 + C1 = 0x134; checksum 0xCC.
  EXPECT_EQ(bmcsim::VmEncodeResponse(request, invalid),
            (Bytes{0x05, 0x2E, 0x40, 0xC1, 0xCC, 0xA0}));
}

TEST(VmProtocol, HexBytesForLogs) {
  EXPECT_EQ(bmcsim::HexBytes({}), "");
  EXPECT_EQ(bmcsim::HexBytes({0x00, 0xA0, 0x5f}), "00 A0 5F");
}

}  // namespace

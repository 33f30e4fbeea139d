// SPDX-License-Identifier: BSD-2-Clause-Patent
// The memory functions the firmware image supplies for compiler-emitted
// calls, compiled for the host under other names (the build renames them),
// checked against literal results. memmove must survive overlap in both
// directions; memcmp compares bytes as unsigned; memset stores the low byte.
#include <stddef.h>
#include <stdint.h>

#include <cstring>

#include <gtest/gtest.h>

extern "C" {
void *FirmwareMemcpy(void *destination, const void *source, size_t length);
void *FirmwareMemmove(void *destination, const void *source, size_t length);
void *FirmwareMemset(void *buffer, int value, size_t length);
int FirmwareMemcmp(const void *a, const void *b, size_t length);
}

namespace {

TEST(FirmwareRuntimeSupport, MemmoveHandlesOverlapInBothDirections) {
  struct Case {
    const char *name;
    size_t destination;
    size_t source;
    size_t length;
    const char *expected;
  };
  const Case cases[] = {
      {"destination inside the source (copies backwards)", 2, 0, 6, "ABABCDEFIJ"},
      {"source inside the destination (copies forwards)", 0, 2, 6, "CDEFGHGHIJ"},
      {"by one byte upwards", 1, 0, 9, "AABCDEFGHI"},
      {"disjoint", 6, 0, 3, "ABCDEFABCJ"},
      {"onto itself", 3, 3, 4, "ABCDEFGHIJ"},
      {"nothing", 5, 0, 0, "ABCDEFGHIJ"},
  };
  for (const Case &c : cases) {
    char buffer[11] = "ABCDEFGHIJ";
    EXPECT_EQ(FirmwareMemmove(buffer + c.destination, buffer + c.source, c.length),
              buffer + c.destination)
        << c.name;
    EXPECT_STREQ(buffer, c.expected) << c.name;
  }
}

TEST(FirmwareRuntimeSupport, MemcpyAndMemsetTouchExactlyTheirRange) {
  uint8_t buffer[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  const uint8_t source[4] = {1, 2, 3, 4};
  EXPECT_EQ(FirmwareMemcpy(buffer + 2, source, 4), buffer + 2);
  const uint8_t copied[8] = {0xEE, 0xEE, 1, 2, 3, 4, 0xEE, 0xEE};
  EXPECT_EQ(0, std::memcmp(buffer, copied, 8));

  // Only the low byte of the value is stored.
  EXPECT_EQ(FirmwareMemset(buffer + 1, 0x1AB, 3), buffer + 1);
  const uint8_t set[8] = {0xEE, 0xAB, 0xAB, 0xAB, 3, 4, 0xEE, 0xEE};
  EXPECT_EQ(0, std::memcmp(buffer, set, 8));
  FirmwareMemset(buffer, 0, 0);
  EXPECT_EQ(buffer[0], 0xEE);
}

TEST(FirmwareRuntimeSupport, MemcmpOrdersBytesAsUnsigned) {
  const uint8_t a[3] = {0x10, 0x80, 0x00};
  const uint8_t b[3] = {0x10, 0x01, 0xFF};
  EXPECT_GT(FirmwareMemcmp(a, b, 3), 0) << "0x80 sorts after 0x01";
  EXPECT_LT(FirmwareMemcmp(b, a, 3), 0);
  EXPECT_EQ(FirmwareMemcmp(a, b, 1), 0);
  EXPECT_EQ(FirmwareMemcmp(a, b, 0), 0);
}

}  // namespace

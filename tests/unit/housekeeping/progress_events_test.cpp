// SPDX-License-Identifier: BSD-2-Clause-Patent
// The router's status codes that become System Firmware Progress events,
// and the event's bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "housekeeping/progress_events.h"

namespace {

struct MapCase {
  const char *name;
  EFI_STATUS_CODE_TYPE type;
  EFI_STATUS_CODE_VALUE value;
  uint8_t ipmiCode;  // kNoProgressCode: no event
};
void PrintTo(const MapCase &c, std::ostream *os) { *os << c.name; }

class ProgressCodeMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(ProgressCodeMap, MapsOntoIpmisProgressCode) {
  const MapCase &c = GetParam();
  EXPECT_EQ(IpmiProgressCodeFor(c.type, c.value), c.ipmiCode);
}

constexpr EFI_STATUS_CODE_TYPE kProgress = EFI_PROGRESS_CODE;

INSTANTIATE_TEST_SUITE_P(
    Codes, ProgressCodeMap,
    ::testing::Values(MapCase{"hostProcessorInit", kProgress, 0x00010000, 0x19},
                      MapCase{"hostProcessorCacheInit", kProgress, 0x00011001, 0x0A},
                      MapCase{"applicationProcessorsInit", kProgress, 0x00011007, 0x03},
                      MapCase{"cacheInit", kProgress, 0x00040000, 0x0A},
                      MapCase{"memoryInitBegin", kProgress, 0x00050000, 0x01},
                      MapCase{"memoryInit", kProgress, 0x00051005, 0x01},
                      MapCase{"keyboardInit", kProgress, 0x01010000, 0x0C},
                      MapCase{"keyboardSelfTest", kProgress, 0x01011001, 0x17},
                      MapCase{"mouseSelfTest", kProgress, 0x01021000, 0x18},
                      MapCase{"localConsoleInit", kProgress, 0x01030000, 0x09},
                      MapCase{"localConsoleEnable", kProgress, 0x01030004, 0x09},
                      MapCase{"fixedMediaInit", kProgress, 0x01070000, 0x02},
                      MapCase{"pciBusEnumeration", kProgress, 0x02011000, 0x07},
                      MapCase{"pciResourceAllocation", kProgress, 0x02011001, 0x07},
                      MapCase{"usbInit", kProgress, 0x02020000, 0x06},
                      MapCase{"ataAtapiInit", kProgress, 0x02080000, 0x02},
                      MapCase{"smbusInit", kProgress, 0x020B0000, 0x0B},
                      MapCase{"authenticateBegin", kProgress, 0x03050004, 0x04},
                      MapCase{"userSetup", kProgress, 0x03050007, 0x05},
                      MapCase{"readyToBootEvent", kProgress, 0x03051000, 0x13},
                      MapCase{"legacyOptionRomInit", kProgress, 0x03051004, 0x08},
                      // The type decides first: the same values as error or debug codes,
                      // and a progress type with severity bits, are no progress.
                      MapCase{"errorOfTheSameValue", 0x80000002, 0x02011001, kNoProgressCode},
                      MapCase{"debugOfTheSameValue", EFI_DEBUG_CODE, 0x01030000, kNoProgressCode},
                      MapCase{"progressWithHighTypeBits", 0x00000101, 0x01030000, 0x09},
                      // Values next to the rows match none: the whole value counts.
                      MapCase{"otherPciOperation", kProgress, 0x02011002, kNoProgressCode},
                      MapCase{"exitBootServicesEvent", kProgress, 0x03051002, kNoProgressCode},
                      MapCase{"consoleOfAnotherClass", kProgress, 0x02030000, kNoProgressCode},
                      MapCase{"remoteConsoleInit", kProgress, 0x01040000, kNoProgressCode},
                      MapCase{"zero", kProgress, 0x00000000, kNoProgressCode}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ProgressEvent, IsTheSystemFirmwareProgressAssertion) {
  PlatformEventRequest request;
  std::memset(&request, 0xAA, sizeof(request));
  BuildProgressEvent(0x13, &request);
  const uint8_t expected[] = {0x01, 0x04, 0x0F, 0x01, 0x6F, 0xC2, 0x13, 0xFF};
  EXPECT_EQ(std::memcmp(&request, expected, sizeof(expected)), 0);
}

}  // namespace

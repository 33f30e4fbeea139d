// Declaring runtime MMIO on the simulated GCD memory space map: range by
// range, whatever mix of descriptors the platform left there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/runtime_mmio.h"
#include "sim/uefi/sim_firmware.h"

namespace {

using sim::SimFirmware;

// What a successful declaration must leave set on the whole range. The table uses it for
// capabilities and for attributes, since an attribute needs its matching capability.
constexpr uint64_t kRuntimeUc = EFI_MEMORY_RUNTIME | EFI_MEMORY_UC;

// Serves both as a descriptor to add and as one expected back. The cases fill it by position, so
// the field order must not change.
struct Range {
  uint64_t base;
  uint64_t length;
  EFI_GCD_MEMORY_TYPE type;
  uint64_t capabilities;
  uint64_t attributes;
};

struct DeclareCase {
  const char *name;
  std::vector<Range> before;  // what the platform added
  uint64_t base, length;      // what is declared
  bool oldTable;              // a table from before SetMemorySpaceCapabilities
  EFI_STATUS status;
  // Must cover the whole window in address order, kNone gaps included, because the test compares
  // the number of descriptors too.
  std::vector<Range> after;  // the map over [0x10000000, 0x10004000) afterwards
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const DeclareCase &c, std::ostream *os) { *os << c.name; }

constexpr EFI_GCD_MEMORY_TYPE kNone = EfiGcdMemoryTypeNonExistent;
constexpr EFI_GCD_MEMORY_TYPE kMmio = EfiGcdMemoryTypeMemoryMappedIo;
constexpr EFI_GCD_MEMORY_TYPE kReserved = EfiGcdMemoryTypeReserved;
constexpr EFI_GCD_MEMORY_TYPE kRam = EfiGcdMemoryTypeSystemMemory;

// In the first case the empty page is added as MMIO and the MMIO page gains the runtime
// capability; both then match and are expected as one descriptor of 0x2000 bytes. The reserved
// page keeps its type and its XP attribute. In the second case UC replaces WB, and the larger
// range splits in three. The system memory case fails on its second page, yet the first stays
// declared: nothing is rolled back.
const DeclareCase kCases[] = {
    {"a range across nothing, MMIO and reserved space",
     {{0x10001000, 0x1000, kMmio, EFI_MEMORY_UC, EFI_MEMORY_UC},
      {0x10002000, 0x1000, kReserved, kRuntimeUc | EFI_MEMORY_XP, EFI_MEMORY_XP}},
     0x10000000,
     0x3000,
     false,
     EFI_SUCCESS,
     {{0x10000000, 0x2000, kMmio, kRuntimeUc, kRuntimeUc},  // added, and given capabilities
      {0x10002000, 0x1000, kReserved, kRuntimeUc | EFI_MEMORY_XP, kRuntimeUc | EFI_MEMORY_XP},
      {0x10003000, 0x1000, kNone, 0, 0}}},
    {"one page inside a larger MMIO range",
     {{0x10000000, 0x4000, kMmio, kRuntimeUc | EFI_MEMORY_WB, EFI_MEMORY_WB}},
     0x10001000,
     0x1000,
     false,
     EFI_SUCCESS,
     {{0x10000000, 0x1000, kMmio, kRuntimeUc | EFI_MEMORY_WB, EFI_MEMORY_WB},
      {0x10001000, 0x1000, kMmio, kRuntimeUc | EFI_MEMORY_WB, kRuntimeUc},
      {0x10002000, 0x2000, kMmio, kRuntimeUc | EFI_MEMORY_WB, EFI_MEMORY_WB}}},
    {"system memory after a part already declared",
     {{0x10001000, 0x1000, kRam, EFI_MEMORY_WB, EFI_MEMORY_WB}},
     0x10000000,
     0x2000,
     false,
     EFI_ACCESS_DENIED,
     {{0x10000000, 0x1000, kMmio, kRuntimeUc, kRuntimeUc},
      {0x10001000, 0x1000, kRam, EFI_MEMORY_WB, EFI_MEMORY_WB},
      {0x10002000, 0x2000, kNone, 0, 0}}},
    {"capabilities missing and no service to add them",
     {{0x10000000, 0x1000, kMmio, EFI_MEMORY_UC, 0}},
     0x10000000,
     0x1000,
     true,
     EFI_UNSUPPORTED,
     {{0x10000000, 0x1000, kMmio, EFI_MEMORY_UC, 0}, {0x10001000, 0x3000, kNone, 0, 0}}},
    {"an old table is enough where nothing needs adding",
     {},
     0x10000000,
     0x1000,
     true,
     EFI_SUCCESS,
     {{0x10000000, 0x1000, kMmio, kRuntimeUc, kRuntimeUc}, {0x10001000, 0x3000, kNone, 0, 0}}},
    {"an unaligned range",
     {},
     0x10000800,
     0x1000,
     false,
     EFI_INVALID_PARAMETER,
     {{0x10000000, 0x4000, kNone, 0, 0}}},
    {"an empty range",
     {},
     0x10000000,
     0,
     false,
     EFI_INVALID_PARAMETER,
     {{0x10000000, 0x4000, kNone, 0, 0}}},
};

class DeclareRuntimeMmioTable : public ::testing::TestWithParam<DeclareCase> {};

TEST_P(DeclareRuntimeMmioTable, EndsWithTheMapExpected) {
  const DeclareCase &c = GetParam();
  sim::VirtualClock clock;
  SimFirmware fw(clock);
  fw.ProvideDxeServices();
  for (const Range &r : c.before)
    fw.AddGcdMemory(r.type, r.base, r.length, r.capabilities, r.attributes);
  EFI_DXE_SERVICES *ds = LocateDxeServices(fw.SystemTable());
  ASSERT_NE(ds, nullptr);
  // Ends the table just before SetMemorySpaceCapabilities. The pointer itself stays in place, so
  // only the header size tells that the service is absent.
  if (c.oldTable) ds->Hdr.HeaderSize = offsetof(EFI_DXE_SERVICES, SetMemorySpaceCapabilities);
  EXPECT_EQ(DeclareRuntimeMmio(ds, c.base, c.length), c.status);
  std::vector<Range> after;
  for (const auto &d : fw.GcdMemoryMap()) {
    const uint64_t end = d.BaseAddress + d.Length;
    // Both ranges are half-open, so a descriptor that ends exactly at 0x10000000 lies outside the
    // window.
    if (end <= 0x10000000 || d.BaseAddress >= 0x10004000) continue;
    // Cuts the descriptor to the window: one that spans it all becomes base 0x10000000, length
    // 0x4000, as the unaligned and empty cases expect.
    const uint64_t base = d.BaseAddress < 0x10000000 ? 0x10000000 : d.BaseAddress;
    const uint64_t last = end > 0x10004000 ? 0x10004000 : end;
    after.push_back({base, last - base, d.GcdMemoryType, d.Capabilities, d.Attributes});
  }
  // Has to stop the test on a mismatch, because the loop below indexes both vectors with the same
  // i.
  ASSERT_EQ(after.size(), c.after.size());
  for (size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(after[i].base, c.after[i].base);
    EXPECT_EQ(after[i].length, c.after[i].length);
    EXPECT_EQ(after[i].type, c.after[i].type);
    EXPECT_EQ(after[i].capabilities, c.after[i].capabilities);
    EXPECT_EQ(after[i].attributes, c.after[i].attributes);
  }
}

INSTANTIATE_TEST_SUITE_P(Maps, DeclareRuntimeMmioTable, ::testing::ValuesIn(kCases),
                         [](const auto &info) {
                           // Test names may not hold spaces or punctuation, so "an empty range"
                           // becomes "anemptyrange". Case names must still differ after this.
                           std::string name;
                           for (const char *c = info.param.name; *c != 0; ++c) {
                             // The cast is needed because isalnum is undefined for negative char
                             // values.
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

TEST(LocateDxeServices, FindsOnlyATableWithTheRightSignature) {
  sim::VirtualClock clock;
  SimFirmware fw(clock);
  EXPECT_EQ(LocateDxeServices(fw.SystemTable()), nullptr);
  EXPECT_EQ(LocateDxeServices(nullptr), nullptr);
  fw.ProvideDxeServices();
  EFI_DXE_SERVICES *ds = LocateDxeServices(fw.SystemTable());
  ASSERT_NE(ds, nullptr);
  // Flips one bit while the table stays installed, so the signature alone can make the lookup
  // fail.
  ds->Hdr.Signature ^= 1;
  EXPECT_EQ(LocateDxeServices(fw.SystemTable()), nullptr);
  // The range is aligned and not empty, so the null table is what gets refused.
  EXPECT_EQ(DeclareRuntimeMmio(nullptr, 0x10000000, 0x1000), EFI_INVALID_PARAMETER);
}

}  // namespace

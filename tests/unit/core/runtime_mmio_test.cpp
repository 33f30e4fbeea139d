// SPDX-License-Identifier: BSD-2-Clause-Patent
// Declaring runtime MMIO on the simulated GCD memory space map: range by
// range, whatever mix of descriptors the platform left there.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/runtime_mmio.h"
#include "sim/uefi/sim_firmware.h"

namespace {

using sim::SimFirmware;

// EFI_MEMORY_RUNTIME is bit 63 and EFI_MEMORY_UC is bit 0, so this is 0x8000000000000001, the
// value that closes the attribute calls expected further down in kScripts.
constexpr uint64_t kRuntimeUc = EFI_MEMORY_RUNTIME | EFI_MEMORY_UC;

// Used both to fill the simulated map before a call and to state what the map holds afterwards.
// Capabilities are the attributes a range may take, attributes the ones it has now, so a row can
// hold one without the other.
struct Range {
  uint64_t base;
  uint64_t length;
  EFI_GCD_MEMORY_TYPE type;
  uint64_t capabilities;
  uint64_t attributes;
};

// The map over [0x10000000, 0x10004000) compared with what is expected there.
void ExpectWindow(const SimFirmware &fw, const std::vector<Range> &expected) {
  // Descriptors are clipped to the window, so a row need not describe the rest of the address
  // space. A gap that runs from below 0x10000000 up to 0x10001000, for example, is compared as
  // base 0x10000000, length 0x1000.
  std::vector<Range> after;
  for (const auto &d : fw.GcdMemoryMap()) {
    const uint64_t end = d.BaseAddress + d.Length;
    // Ends are exclusive: a descriptor that ends exactly at 0x10000000, or starts exactly at
    // 0x10004000, has no byte in the window and must not add an empty entry.
    if (end <= 0x10000000 || d.BaseAddress >= 0x10004000) continue;
    const uint64_t base = d.BaseAddress < 0x10000000 ? 0x10000000 : d.BaseAddress;
    const uint64_t last = end > 0x10004000 ? 0x10004000 : end;
    after.push_back({base, last - base, d.GcdMemoryType, d.Capabilities, d.Attributes});
  }
  // The loop below indexes both vectors by one count, so a mismatch has to stop here. It leaves
  // only this helper, not the test that called it. Comparing counts also means that a row must
  // list neighbours merged or split just as the map reports them.
  ASSERT_EQ(after.size(), expected.size());
  for (size_t i = 0; i < after.size(); ++i) {
    // Adds the index of the descriptor to each failure message, since the expectations below read
    // alike for every entry.
    SCOPED_TRACE(i);
    EXPECT_EQ(after[i].base, expected[i].base);
    EXPECT_EQ(after[i].length, expected[i].length);
    EXPECT_EQ(after[i].type, expected[i].type);
    EXPECT_EQ(after[i].capabilities, expected[i].capabilities);
    EXPECT_EQ(after[i].attributes, expected[i].attributes);
  }
}

// A test name from a case's name: its letters and digits.
const auto CaseName = [](const auto &info) {
  // GoogleTest does not accept spaces in the name of a parameterized test, so "an empty range"
  // becomes "anemptyrange". Two names in one table must still differ once their spaces and
  // punctuation are gone.
  std::string name;
  for (const char *c = info.param.name; *c != 0; ++c) {
    // isalnum is undefined for negative values other than EOF, which a plain char can hold, hence
    // the cast.
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
};

// One call of DeclareRuntimeMmio with the map before and after it. The after list is checked for
// refused calls too, so each failing row also states how much of the map was changed.
struct DeclareCase {
  const char *name;
  std::vector<Range> before;  // what the platform added
  uint64_t base, length;      // what is declared
  bool oldTable;              // a table from before SetMemorySpaceCapabilities
  EFI_STATUS status;
  std::vector<Range> after;  // the map over [0x10000000, 0x10004000) afterwards
};

// GoogleTest finds this overload by argument type and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const DeclareCase &c, std::ostream *os) { *os << c.name; }

// Space that nobody added still shows up in the map, as descriptors of this type with zero
// capabilities and attributes, so the expected lists have to include the gaps.
constexpr EFI_GCD_MEMORY_TYPE kNone = EfiGcdMemoryTypeNonExistent;
constexpr EFI_GCD_MEMORY_TYPE kMmio = EfiGcdMemoryTypeMemoryMappedIo;
constexpr EFI_GCD_MEMORY_TYPE kReserved = EfiGcdMemoryTypeReserved;
constexpr EFI_GCD_MEMORY_TYPE kRam = EfiGcdMemoryTypeSystemMemory;

// In the first row page 0x10000000 is added and page 0x10001000 gains the runtime capability; they
// are then identical and appear as one range of 0x2000. The reserved page keeps its type and its
// XP attribute. In the second row WB gives way to UC, because the cache type is replaced while
// other attributes stay. Refused system memory does not undo the page declared before it. The
// wrapping row adds up to 0x1000 modulo 2^64, so its end lies below its base.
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
    {"a length one byte past a page",
     {},
     0x10000000,
     0x1001,
     false,
     EFI_INVALID_PARAMETER,
     {{0x10000000, 0x4000, kNone, 0, 0}}},
    {"a range that wraps past the top of the address space",
     {},
     0xFFFFFFFFFFFFF000,
     0x2000,
     false,
     EFI_INVALID_PARAMETER,
     {{0x10000000, 0x4000, kNone, 0, 0}}},
    {"an old table is enough where the capabilities are there",
     {{0x10000000, 0x1000, kMmio, kRuntimeUc, 0}},
     0x10000000,
     0x1000,
     true,
     EFI_SUCCESS,
     {{0x10000000, 0x1000, kMmio, kRuntimeUc, kRuntimeUc}, {0x10001000, 0x3000, kNone, 0, 0}}},
};

// The memory space services of the DXE services table, by name.
constexpr const char *kGcdServices[] = {"AddMemorySpace", "GetMemorySpaceDescriptor",
                                        "SetMemorySpaceAttributes", "SetMemorySpaceCapabilities"};

// Sums the calls over all four services, so a total of zero proves that not one of them was
// reached, whichever the code would have tried first.
uint64_t GcdCalls(const SimFirmware &fw) {
  uint64_t calls = 0;
  for (const char *service : kGcdServices) calls += fw.CallCount(service);
  return calls;
}

class DeclareRuntimeMmioTable : public ::testing::TestWithParam<DeclareCase> {};

TEST_P(DeclareRuntimeMmioTable, EndsWithTheMapExpected) {
  const DeclareCase &c = GetParam();
  sim::VirtualClock clock;
  SimFirmware fw(clock);
  // Has to come before the lookup: without it the system table offers no DXE services and
  // LocateDxeServices returns null.
  fw.ProvideDxeServices();
  for (const Range &r : c.before)
    fw.AddGcdMemory(r.type, r.base, r.length, r.capabilities, r.attributes);
  EFI_DXE_SERVICES *ds = LocateDxeServices(fw.SystemTable());
  ASSERT_NE(ds, nullptr);
  // The header now says that the table ends just before this member. The member itself is left as
  // it was, so the code under test must go by the header size and not by whether the pointer is
  // null.
  if (c.oldTable) ds->Hdr.HeaderSize = offsetof(EFI_DXE_SERVICES, SetMemorySpaceCapabilities);
  EXPECT_EQ(DeclareRuntimeMmio(ds, c.base, c.length), c.status);
  // A range refused on sight is not shown to the firmware at all.
  if (c.status == EFI_INVALID_PARAMETER) {
    EXPECT_EQ(GcdCalls(fw), 0u);
  }
  ExpectWindow(fw, c.after);
}

INSTANTIATE_TEST_SUITE_P(Maps, DeclareRuntimeMmioTable, ::testing::ValuesIn(kCases), CaseName);

// The same lookup is tried before the table exists, with it in place, and after one flipped
// signature bit, so the signature alone accounts for the last null. The closing check shows that a
// null lookup result handed on to DeclareRuntimeMmio is refused with a status.
TEST(LocateDxeServices, FindsOnlyATableWithTheRightSignature) {
  sim::VirtualClock clock;
  SimFirmware fw(clock);
  EXPECT_EQ(LocateDxeServices(fw.SystemTable()), nullptr);
  EXPECT_EQ(LocateDxeServices(nullptr), nullptr);
  fw.ProvideDxeServices();
  EFI_DXE_SERVICES *ds = LocateDxeServices(fw.SystemTable());
  ASSERT_NE(ds, nullptr);
  ds->Hdr.Signature ^= 1;
  EXPECT_EQ(LocateDxeServices(fw.SystemTable()), nullptr);
  EXPECT_EQ(DeclareRuntimeMmio(nullptr, 0x10000000, 0x1000), EFI_INVALID_PARAMETER);
}

// The configuration table is searched by GUID over its stated entries only:
// a table of another GUID is not taken even when its header looks right,
// and an entry past the count is never looked at.
TEST(LocateDxeServices, TakesTheEntryOfItsGuidAmongTheStatedEntries) {
  EFI_DXE_SERVICES other{};
  EFI_DXE_SERVICES dxe{};
  EFI_DXE_SERVICES beyond{};
  // All three tables carry a valid signature, so only the GUID and the entry count can decide
  // which one is returned.
  for (EFI_DXE_SERVICES *t : {&other, &dxe, &beyond}) t->Hdr.Signature = DXE_SERVICES_SIGNATURE;
  EFI_CONFIGURATION_TABLE entries[3] = {};
  entries[0].VendorGuid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  entries[0].VendorTable = &other;
  entries[1].VendorGuid = kDxeServicesTableGuid;
  entries[1].VendorTable = &dxe;
  entries[2].VendorGuid = kDxeServicesTableGuid;
  entries[2].VendorTable = &beyond;
  EFI_SYSTEM_TABLE st{};
  st.ConfigurationTable = entries;
  st.NumberOfTableEntries = 2;
  EXPECT_EQ(LocateDxeServices(&st), &dxe);
  // Now both entries with the matching GUID lie past the count. A search that ran on would return
  // dxe or beyond instead of null.
  st.NumberOfTableEntries = 1;
  EXPECT_EQ(LocateDxeServices(&st), nullptr);
}

// A GCD service that fails stops the walk with its own status; the parts
// before it stay declared.
struct FailureCase {
  const char *name;
  const char *service;
  // Counted from 1: a value of 2 lets the first call through and fails the second.
  uint64_t nth;  // which call of it fails
  EFI_STATUS status;
  std::vector<Range> before;
  std::vector<Range> after;  // the map over [0x10000000, 0x10004000) afterwards
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

// Each row fails with a different status, so a fixed error code could not pass them all. In the
// first row the gap at 0x10000000 is added and given its attributes before the second descriptor
// read fails, which leaves the page at 0x10001000 with attributes 0. This relies on one descriptor
// read per part. The last row starts with full capabilities, so that setting attributes is the
// first change attempted.
const FailureCase kFailures[] = {
    {"the second descriptor cannot be read",
     "GetMemorySpaceDescriptor",
     2,
     EFI_NOT_FOUND,
     {{0x10001000, 0x1000, kMmio, kRuntimeUc, 0}},
     {{0x10000000, 0x1000, kMmio, kRuntimeUc, kRuntimeUc},
      {0x10001000, 0x1000, kMmio, kRuntimeUc, 0},
      {0x10002000, 0x2000, kNone, 0, 0}}},
    {"nothing can be added",
     "AddMemorySpace",
     1,
     EFI_OUT_OF_RESOURCES,
     {},
     {{0x10000000, 0x4000, kNone, 0, 0}}},
    {"the capabilities cannot be widened",
     "SetMemorySpaceCapabilities",
     1,
     EFI_ACCESS_DENIED,
     {{0x10000000, 0x1000, kMmio, EFI_MEMORY_UC, 0}},
     {{0x10000000, 0x1000, kMmio, EFI_MEMORY_UC, 0}, {0x10001000, 0x3000, kNone, 0, 0}}},
    {"the attributes cannot be set",
     "SetMemorySpaceAttributes",
     1,
     EFI_DEVICE_ERROR,
     {{0x10000000, 0x1000, kMmio, kRuntimeUc, 0}},
     {{0x10000000, 0x1000, kMmio, kRuntimeUc, 0}, {0x10001000, 0x3000, kNone, 0, 0}}},
};

class DeclareRuntimeMmioFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DeclareRuntimeMmioFailure, ReturnsTheServiceStatus) {
  const FailureCase &c = GetParam();
  sim::VirtualClock clock;
  SimFirmware fw(clock);
  fw.ProvideDxeServices();
  for (const Range &r : c.before)
    fw.AddGcdMemory(r.type, r.base, r.length, r.capabilities, r.attributes);
  EFI_DXE_SERVICES *ds = LocateDxeServices(fw.SystemTable());
  ASSERT_NE(ds, nullptr);
  fw.FailService(c.service, c.status, c.nth);
  // Two pages are declared in every row, so that a failure on the second can show the first one
  // kept.
  EXPECT_EQ(DeclareRuntimeMmio(ds, 0x10000000, 0x2000), c.status);
  ExpectWindow(fw, c.after);
}

INSTANTIATE_TEST_SUITE_P(Services, DeclareRuntimeMmioFailure, ::testing::ValuesIn(kFailures),
                         CaseName);

// Descriptors no page-granular map below the top of the address space
// gives: a fake table answers GetMemorySpaceDescriptor from a script, one
// descriptor per call, and records every call.
struct ScriptedGcd {
  // Handed out in order whatever address is asked for, which lets a script give an answer that
  // does not cover that address.
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> answers;
  size_t next = 0;
  std::vector<std::string> calls;
};
// The services are plain function pointers without a context argument, so they reach the script
// through this global. It must be set before any of them is called.
ScriptedGcd *gScript;

// Lower case, without prefix or leading zeros; the expected call texts depend on that form.
// Sixteen digits and the terminator fit the buffer, and the cast matches %llx where uint64_t is a
// different type.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(value));
  return text;
}

EFI_STATUS EFIAPI ScriptedGetDescriptor(EFI_PHYSICAL_ADDRESS base,
                                        EFI_GCD_MEMORY_SPACE_DESCRIPTOR *descriptor) {
  // Recorded before the check for remaining answers, so a read too many shows up in the call list
  // as well as failing.
  gScript->calls.push_back("get " + Hex(base));
  if (gScript->next >= gScript->answers.size()) return EFI_NOT_FOUND;
  *descriptor = gScript->answers[gScript->next++];
  return EFI_SUCCESS;
}

// Succeeds without changing the scripted answers. No script expects an "add" line, since each
// scripted descriptor is already MMIO, so any call here makes the comparison fail.
EFI_STATUS EFIAPI ScriptedAdd(EFI_GCD_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS base, uint64_t length,
                              uint64_t capabilities) {
  gScript->calls.push_back("add " + Hex(type) + " " + Hex(base) + "+" + Hex(length) + " " +
                           Hex(capabilities));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ScriptedAttributes(EFI_PHYSICAL_ADDRESS base, uint64_t length,
                                     uint64_t attributes) {
  gScript->calls.push_back("attributes " + Hex(base) + "+" + Hex(length) + " " + Hex(attributes));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ScriptedCapabilities(EFI_PHYSICAL_ADDRESS base, uint64_t length,
                                       uint64_t capabilities) {
  gScript->calls.push_back("capabilities " + Hex(base) + "+" + Hex(length) + " " +
                           Hex(capabilities));
  return EFI_SUCCESS;
}

// Already MMIO and already capable of runtime and UC, so a part described this way needs only its
// attributes set, with no add or capabilities call.
EFI_GCD_MEMORY_SPACE_DESCRIPTOR Descriptor(uint64_t base, uint64_t length,
                                           uint64_t attributes = 0) {
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
  d.BaseAddress = base;
  d.Length = length;
  d.Capabilities = kRuntimeUc | EFI_MEMORY_WB;
  d.Attributes = attributes;
  d.GcdMemoryType = kMmio;
  return d;
}

struct ScriptCase {
  const char *name;
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> answers;
  uint64_t base, length;
  EFI_STATUS status;
  // Compared whole: order, number and arguments must all match.
  std::vector<std::string> calls;
};

void PrintTo(const ScriptCase &c, std::ostream *os) { *os << c.name; }

// In the first row 0x0FFFF000 + 0x1000 is 0x10000000, an exclusive end, so the address is not
// covered; such an answer gives an error after a single read. In the third, base plus length is
// 2^64, which wraps to 0, so a plain comparison with the end would wrongly reject it. In the last,
// the first descriptor ends at 0x3000 and limits the first part to 0x1000 bytes; WB (0x8) is
// dropped and XP (0x4000) kept, giving 8000000000004001. The second part must not inherit that XP.
const ScriptCase kScripts[] = {
    {"a descriptor that ends at the address",
     {Descriptor(0x0FFFF000, 0x1000)},
     0x10000000,
     0x1000,
     EFI_DEVICE_ERROR,
     {"get 10000000"}},
    {"a descriptor that starts above the address",
     {Descriptor(0x10001000, 0x1000)},
     0x10000000,
     0x1000,
     EFI_DEVICE_ERROR,
     {"get 10000000"}},
    {"a descriptor that reaches the top of the address space",
     {Descriptor(0xFFFFFFFFFFFF0000, 0x10000)},
     0xFFFFFFFFFFFFE000,
     0x1000,
     EFI_SUCCESS,
     {"get ffffffffffffe000", "attributes ffffffffffffe000+1000 8000000000000001"}},
    {"a range over two descriptors, each with its own attributes",
     {Descriptor(0x1000, 0x2000, EFI_MEMORY_WB | EFI_MEMORY_XP), Descriptor(0x3000, 0x2000)},
     0x2000,
     0x2000,
     EFI_SUCCESS,
     {"get 2000", "attributes 2000+1000 8000000000004001", "get 3000",
      "attributes 3000+1000 8000000000000001"}},
};

class DeclareRuntimeMmioScripted : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(DeclareRuntimeMmioScripted, CallsTheServicesPartByPart) {
  const ScriptCase &c = GetParam();
  ScriptedGcd script;
  script.answers = c.answers;
  gScript = &script;
  EFI_DXE_SERVICES ds{};
  ds.Hdr.Signature = DXE_SERVICES_SIGNATURE;
  // The full size marks SetMemorySpaceCapabilities as present. Members not assigned below stay
  // null, so the code under test can use only these four services.
  ds.Hdr.HeaderSize = sizeof(EFI_DXE_SERVICES);
  ds.GetMemorySpaceDescriptor = ScriptedGetDescriptor;
  ds.AddMemorySpace = ScriptedAdd;
  ds.SetMemorySpaceAttributes = ScriptedAttributes;
  ds.SetMemorySpaceCapabilities = ScriptedCapabilities;
  EXPECT_EQ(DeclareRuntimeMmio(&ds, c.base, c.length), c.status);
  EXPECT_EQ(script.calls, c.calls);
  // The script is a local of this test, so the global must not keep pointing at it after the test
  // returns.
  gScript = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Descriptors, DeclareRuntimeMmioScripted, ::testing::ValuesIn(kScripts),
                         CaseName);

}  // namespace

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The command-activity pad at runtime: the pages the pad service reaches
// for it (the pad's PCR page and the sideband bridge's configuration page)
// are declared as runtime MMIO in the GCD memory space map at boot, and
// after the address switch the simulated machine reaches MMIO only through
// what was declared, at the converted addresses. Whatever the platform's
// map held before, the driver ends with exactly those two pages runtime
// MMIO; where it cannot, runtime requests leave the pad alone instead of
// touching memory the operating system never mapped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "runtime_fixture.h"
#include "uefi/hw_io.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;

constexpr uint64_t kPadPage = 0xE06B0000;     // PCR port 0x6B, offsets 0x000..0xFFF
constexpr uint64_t kBridgePage = 0xC00F9000;  // bus 0, device 31, function 1
constexpr uint64_t kPadDw0 = 0xE06B09C0;
constexpr uint64_t kRuntimeUc = EFI_MEMORY_RUNTIME | EFI_MEMORY_UC;

// The runtime ranges of the GCD map: (base, length).
std::vector<std::pair<uint64_t, uint64_t>> RuntimeRanges(const sim::SimFirmware &fw) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const auto &d : fw.GcdMemoryMap()) {
    if ((d.Attributes & EFI_MEMORY_RUNTIME) != 0) out.emplace_back(d.BaseAddress, d.Length);
  }
  return out;
}

EFI_GCD_MEMORY_SPACE_DESCRIPTOR DescriptorAt(const sim::SimFirmware &fw, uint64_t address) {
  for (const auto &d : fw.GcdMemoryMap()) {
    if (address >= d.BaseAddress && address - d.BaseAddress < d.Length) return d;
  }
  return {};
}

// One Get Device ID through the caller's converted interface.
EFI_STATUS RuntimeRequest(RuntimeBoot &b) {
  IpmiTransport *t = b.caller().transport;
  uint8_t response[16];
  uint8_t size = sizeof(response);
  return t->SendCommand(t, 0x06, 0, 0x01, nullptr, 0, response, &size);
}

nlohmann::json GcdRange(const char *type, uint64_t base, uint64_t length, uint64_t capabilities,
                        uint64_t attributes = 0) {
  return {{"type", type},
          {"base", base},
          {"length", length},
          {"capabilities", capabilities},
          {"attributes", attributes}};
}

struct GcdCase {
  const char *name;
  nlohmann::json firmware;                    // extra "firmware" keys of the scenario
  std::function<void(sim::Machine &)> fault;  // injected before the entry point
  bool declared;                              // both pages runtime uncached MMIO afterwards
  EFI_GCD_MEMORY_TYPE padPageType;            // what the pad's page is afterwards
  uint64_t padPageCapabilities;
  uint64_t padPageAttributes;
  bool padAtRuntime;  // a request after the switch drives the pad
};

void PrintTo(const GcdCase &c, std::ostream *os) { *os << c.name; }

const GcdCase kGcdCases[] = {
    {"nothing in the map: both pages added", nlohmann::json::object(), nullptr, true,
     EfiGcdMemoryTypeMemoryMappedIo, kRuntimeUc, kRuntimeUc, true},
    {"the PCR window is MMIO without the runtime capability",
     {{"gcd", {GcdRange("mmio", 0xE0000000, 0x10000000, EFI_MEMORY_UC)}}},
     nullptr,
     true,
     EfiGcdMemoryTypeMemoryMappedIo,
     kRuntimeUc,
     kRuntimeUc,
     true},
    {"both windows are MMIO, write-back, runtime-capable",
     {{"gcd",
       {GcdRange("mmio", 0xE0000000, 0x10000000, kRuntimeUc | EFI_MEMORY_WB, EFI_MEMORY_WB),
        GcdRange("mmio", 0xC0000000, 0x10000000, kRuntimeUc | EFI_MEMORY_WB, EFI_MEMORY_WB)}}},
     nullptr,
     true,
     EfiGcdMemoryTypeMemoryMappedIo,
     kRuntimeUc | EFI_MEMORY_WB,
     kRuntimeUc,
     true},
    {"the PCR window is reserved and keeps its other attributes",
     {{"gcd",
       {GcdRange("reserved", 0xE0000000, 0x10000000, kRuntimeUc | EFI_MEMORY_XP, EFI_MEMORY_XP)}}},
     nullptr,
     true,
     EfiGcdMemoryTypeReserved,
     kRuntimeUc | EFI_MEMORY_XP,
     kRuntimeUc | EFI_MEMORY_XP,
     true},
    {"system memory where the pad's page would be",
     {{"gcd", {GcdRange("system-memory", 0xE0000000, 0x10000000, EFI_MEMORY_WB)}}},
     nullptr,
     false,
     EfiGcdMemoryTypeSystemMemory,
     EFI_MEMORY_WB,
     0,
     false},
    {"no DXE services table",
     {{"dxeServices", false}},
     nullptr,
     false,
     EfiGcdMemoryTypeNonExistent,
     0,
     0,
     false},
    {"AddMemorySpace fails", nlohmann::json::object(),
     [](sim::Machine &m) { m.firmware()->FailService("AddMemorySpace", EFI_OUT_OF_RESOURCES); },
     false, EfiGcdMemoryTypeNonExistent, 0, 0, false},
    {"the capabilities cannot be changed",
     {{"gcd", {GcdRange("mmio", 0xE0000000, 0x10000000, EFI_MEMORY_UC)}}},
     [](sim::Machine &m) {
       m.firmware()->FailService("SetMemorySpaceCapabilities", EFI_ACCESS_DENIED);
     },
     false,
     EfiGcdMemoryTypeMemoryMappedIo,
     EFI_MEMORY_UC,
     0,
     false},
    {"the bridge's page cannot be given its attributes", nlohmann::json::object(),
     [](sim::Machine &m) {
       m.firmware()->FailService("SetMemorySpaceAttributes", EFI_UNSUPPORTED, 2);
     },
     false, EfiGcdMemoryTypeMemoryMappedIo, kRuntimeUc, kRuntimeUc, false},
    {"a page's address cannot be converted", nlohmann::json::object(),
     [](sim::Machine &m) {
       // The status-code reporter converts first, then the pad's two pages.
       m.firmware()->FailService("ConvertPointer", EFI_NOT_FOUND, 3);
     },
     true, EfiGcdMemoryTypeMemoryMappedIo, kRuntimeUc, kRuntimeUc, false},
};

class RuntimeMmioDeclaration : public ::testing::TestWithParam<GcdCase> {};

TEST_P(RuntimeMmioDeclaration, PagesDeclaredOrPadLeftAloneAtRuntime) {
  const GcdCase &c = GetParam();
  nlohmann::json s;
  s["firmware"] = c.firmware;
  RuntimeBoot b(RuntimeScenario(s), c.fault);
  ASSERT_TRUE(b.outcome().violations.empty()) << b.outcome().violations.front();
  ASSERT_NE(b.caller().transport, nullptr);

  if (c.declared) {
    // Exactly the two pages, whatever larger range they lie in.
    EXPECT_THAT(RuntimeRanges(b.fw()), ElementsAre(std::make_pair(kBridgePage, 0x1000u),
                                                   std::make_pair(kPadPage, 0x1000u)));
  }
  const EFI_GCD_MEMORY_SPACE_DESCRIPTOR pad = DescriptorAt(b.fw(), kPadPage);
  EXPECT_EQ(pad.GcdMemoryType, c.padPageType);
  EXPECT_EQ(pad.Capabilities, c.padPageCapabilities);
  EXPECT_EQ(pad.Attributes, c.padPageAttributes);

  // The request itself is served either way, and never touches an address
  // the operating system did not map.
  EFI_STATUS status = EFI_NOT_STARTED;
  EXPECT_NO_THROW(status = RuntimeRequest(b));
  EXPECT_EQ(status, EFI_SUCCESS);
  if (c.padAtRuntime) {
    EXPECT_THAT(b.PadLevels(), ElementsAre(1, 0, 1));
  } else {
    EXPECT_THAT(b.PadLevels(), ElementsAre(1));
  }
}

INSTANTIATE_TEST_SUITE_P(PlatformMaps, RuntimeMmioDeclaration, ::testing::ValuesIn(kGcdCases),
                         [](const auto &info) {
                           std::string name;
                           for (const char *c = info.param.name; *c != 0; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

// After the switch the pad's registers answer at the addresses the
// operating system gave the two pages, and only there: the pad's own
// physical address, and the virtual address next to its page, fault.
TEST(RuntimeMmio, ThePadIsReachedOnlyThroughItsConvertedPages) {
  nlohmann::json s;
  s["board"]["gpio"]["pads"] = {
      {{"pad", "0x080B0013"}, {"hostOwned", true}, {"configLock", true}, {"txLock", true}}};
  RuntimeBoot b(RuntimeScenario(s));
  ASSERT_TRUE(b.outcome().violations.empty()) << b.outcome().violations.front();
  const std::vector<sim::MmioMapping> &map = b.fw().RuntimeMmio();
  ASSERT_EQ(map.size(), 2u);
  uint64_t padVirtual = 0;
  for (const sim::MmioMapping &m : map) {
    EXPECT_NE(m.virtualBase, m.physicalBase);
    EXPECT_EQ(m.length, 0x1000u);
    if (m.physicalBase == kPadPage) padVirtual = m.virtualBase;
  }
  ASSERT_NE(padVirtual, 0u);

  // A locked pad: both pages are used, and every access lands on them.
  const size_t mark = b.m().board.Traffic().size();
  const size_t messages = b.m().chipset.p2sb.Messages().size();
  ASSERT_EQ(RuntimeRequest(b), EFI_SUCCESS);
  EXPECT_THAT(b.PadLevels(), ElementsAre(1, 0, 1));
  EXPECT_GT(b.m().chipset.p2sb.Messages().size(), messages);
  const std::vector<sim::BusAccess> &traffic = b.m().board.Traffic();
  for (size_t i = mark; i < traffic.size(); ++i) {
    const sim::BusAccess &a = traffic[i];
    if (a.space != sim::BusSpace::Mmio) continue;
    const uint64_t page = a.address & ~0xFFFull;
    EXPECT_TRUE(page == kPadPage || page == kBridgePage) << std::hex << a.address;
  }

  EXPECT_EQ(MmioRead32(padVirtual + 0x9C0), b.m().chipset.gpio.PadDw(kCommandActivityPad, 0));
  EXPECT_THROW(MmioRead32(kPadDw0), sim::UnmappedMmioAccess);
  EXPECT_THROW(MmioRead32(padVirtual + 0x1000), sim::UnmappedMmioAccess);
  EXPECT_THROW(MmioWrite32(0xE06A0910, 0), sim::UnmappedMmioAccess);  // the BMC-ready pad
}

// Between ExitBootServices and the address switch the pages are still at
// their physical addresses; a board whose pages were not declared leaves
// the pad alone from ExitBootServices on already.
TEST(RuntimeMmio, BeforeTheSwitchThePadFollowsTheDeclarationToo) {
  for (bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "declared" : "no DXE services");
    nlohmann::json s;
    s["firmware"]["timeline"] = {"late", "end-of-dxe", "exit-boot-services"};
    if (!declared) s["firmware"]["dxeServices"] = false;
    RuntimeBoot b(RuntimeScenario(s));
    IpmiTransport *t = b.caller().locatedTransport;
    ASSERT_NE(t, nullptr);
    uint8_t response[16];
    uint8_t size = sizeof(response);
    EXPECT_EQ(t->SendCommand(t, 0x06, 0, 0x01, nullptr, 0, response, &size), EFI_SUCCESS);
    if (declared) {
      EXPECT_THAT(b.PadLevels(), ElementsAre(1, 0, 1));
    } else {
      EXPECT_THAT(b.PadLevels(), ElementsAre(1));
    }
  }
}

}  // namespace
}  // namespace runtime

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated DXE services (the GCD memory space map) and the board's
// MMIO at the address switch: only what the map marks runtime stays
// reachable, at the address ConvertPointer gave it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/uefi/sim_firmware.h"
#include "uefi/hw_io.h"
#include "uefi/protocols/well_known_guids.h"

namespace {

using sim::FirmwareViolation;
using sim::SimFirmware;
using ::testing::HasSubstr;

// Tests the GCD memory space map in two steps: first the DXE services calls that edit and query
// it, then what the map decides about device access once the addresses switch. GcdServices builds
// a firmware and finds the service table in it; the call table and the board fixture build on
// that. In the switch tests SetVirtualAddressMap runs the Convert notification, which rewrites the
// addresses that the later reads use. MmioRead32 and its relatives take no board argument and
// reach the one given to SetActiveBoard, so a test must set it before the first access and clear
// it before the board goes away.
constexpr uint64_t kRuntimeUc = EFI_MEMORY_RUNTIME | EFI_MEMORY_UC;

// A device that remembers the last write and answers reads with the
// physical address it was reached at.
class EchoDevice : public sim::BusDevice {
 public:
  // Returning the address shows where an access arrived, whatever address it was made to. The
  // addresses used here lie below 4 GiB, so the cast loses nothing: 0xE06B09C0 comes back whole.
  uint32_t Read(sim::BusSpace, uint64_t address, uint8_t) override {
    return static_cast<uint32_t>(address);
  }
  void Write(sim::BusSpace, uint64_t address, uint8_t, uint32_t value) override {
    lastAddress = address;
    lastValue = value;
  }
  uint64_t lastAddress = 0;
  uint32_t lastValue = 0;
};

// Searches the configuration tables by GUID, as a driver has to. Returns null when no entry
// matches, so the table must have been provided first.
EFI_DXE_SERVICES *Dxe(SimFirmware &fw) {
  EFI_SYSTEM_TABLE *st = fw.SystemTable();
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
    if (GuidEqual(st->ConfigurationTable[i].VendorGuid, kDxeServicesTableGuid)) {
      return static_cast<EFI_DXE_SERVICES *>(st->ConfigurationTable[i].VendorTable);
    }
  }
  return nullptr;
}

class GcdServices : public ::testing::Test {
 protected:
  GcdServices() {
    fw.ProvideDxeServices();
    ds = Dxe(fw);
  }
  // Returns the descriptor of the whole range that contains the address, so BaseAddress may lie
  // below it. A failed lookup is recorded as a test failure, and the zeroed descriptor still comes
  // back.
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR At(uint64_t address) {
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
    EXPECT_EQ(ds->GetMemorySpaceDescriptor(address, &d), EFI_SUCCESS);
    return d;
  }

  sim::VirtualClock clock;
  SimFirmware fw{clock};
  EFI_DXE_SERVICES *ds = nullptr;
};

TEST_F(GcdServices, TheTableIsPublishedWithItsSignatureAndHeader) {
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(ds->Hdr.Signature, DXE_SERVICES_SIGNATURE);
  EXPECT_EQ(ds->Hdr.HeaderSize, sizeof(EFI_DXE_SERVICES));
  EXPECT_EQ(fw.SystemTable()->NumberOfTableEntries, 1u);
  // Members the driver has no business calling trap.
  EXPECT_THROW(ds->GetMemorySpaceMap(nullptr, nullptr), FirmwareViolation);
  EXPECT_THROW(ds->AllocateMemorySpace(EfiGcdAllocateAddress, EfiGcdMemoryTypeMemoryMappedIo, 0,
                                       0x1000, nullptr, nullptr, nullptr),
               FirmwareViolation);
}

// Each call on a map that holds MMIO at [0x10000000, 0x10010000) with
// capabilities UC | RUNTIME and system memory at [0x20000000, 0x20001000).
struct GcdCall {
  const char *name;
  // Takes the services as an argument because the rows are built before any fixture, and so any
  // firmware, exists.
  std::function<EFI_STATUS(EFI_DXE_SERVICES *)> call;
  EFI_STATUS status;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name for the parameter;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const GcdCall &c, std::ostream *os) { *os << c.name; }

// Each row runs in a fixture of its own, so no row sees what another did to the map and several
// can use 0x30000000 as free space.
const GcdCall kGcdCalls[] = {
    {"add nonexistent space",
     [](EFI_DXE_SERVICES *d) {
       return d->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, 0x30000000, 0x1000, 1);
     },
     EFI_SUCCESS},
    {"add over MMIO already there",
     [](EFI_DXE_SERVICES *d) {
       // The range ends at 0x10011000: its first page is the last one of the MMIO range, its
       // second is free. One occupied page is enough to refuse the whole call.
       return d->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, 0x1000F000, 0x2000, 1);
     },
     EFI_ACCESS_DENIED},
    {"add the nonexistent type",
     [](EFI_DXE_SERVICES *d) {
       return d->AddMemorySpace(EfiGcdMemoryTypeNonExistent, 0x30000000, 0x1000, 1);
     },
     EFI_INVALID_PARAMETER},
    {"add an unaligned range",
     [](EFI_DXE_SERVICES *d) {
       // The length is a whole page, but the base lies 0x800 bytes off a page boundary.
       return d->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, 0x30000800, 0x1000, 1);
     },
     EFI_INVALID_PARAMETER},
    {"add beyond the top",
     [](EFI_DXE_SERVICES *d) {
       return d->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, SimFirmware::kGcdTop, 0x1000, 1);
     },
     EFI_UNSUPPORTED},
    {"runtime uncached on MMIO",
     [](EFI_DXE_SERVICES *d) {
       return d->SetMemorySpaceAttributes(0x10001000, 0x1000, kRuntimeUc);
     },
     EFI_SUCCESS},
    {"attributes beyond the capabilities",
     [](EFI_DXE_SERVICES *d) {
       // The MMIO range allows UC and RUNTIME. The extra WB bit fails the request as a whole, so
       // the two allowed bits are not set either.
       return d->SetMemorySpaceAttributes(0x10001000, 0x1000, kRuntimeUc | EFI_MEMORY_WB);
     },
     EFI_UNSUPPORTED},
    {"attributes on nonexistent space",
     [](EFI_DXE_SERVICES *d) { return d->SetMemorySpaceAttributes(0x1000F000, 0x2000, 1); },
     EFI_UNSUPPORTED},
    {"attributes on an empty range",
     [](EFI_DXE_SERVICES *d) { return d->SetMemorySpaceAttributes(0x10000000, 0, 1); },
     EFI_INVALID_PARAMETER},
    {"capabilities added to system memory",
     [](EFI_DXE_SERVICES *d) {
       // WB is in force on this memory and has to stay in the new set; capabilities that drop an
       // attribute in force are refused.
       return d->SetMemorySpaceCapabilities(0x20000000, 0x1000, EFI_MEMORY_WB | kRuntimeUc);
     },
     EFI_SUCCESS},
    {"capabilities of nonexistent space",
     [](EFI_DXE_SERVICES *d) { return d->SetMemorySpaceCapabilities(0x30000000, 0x1000, 1); },
     EFI_UNSUPPORTED},
    {"descriptor into no buffer",
     [](EFI_DXE_SERVICES *d) { return d->GetMemorySpaceDescriptor(0x10000000, nullptr); },
     EFI_INVALID_PARAMETER},
    {"descriptor beyond the top",
     [](EFI_DXE_SERVICES *d) {
       EFI_GCD_MEMORY_SPACE_DESCRIPTOR desc;
       // A query at the top gives EFI_NOT_FOUND, whereas adding space at the same address gives
       // EFI_UNSUPPORTED.
       return d->GetMemorySpaceDescriptor(SimFirmware::kGcdTop, &desc);
     },
     EFI_NOT_FOUND},
};

class GcdCallTable : public GcdServices, public ::testing::WithParamInterface<GcdCall> {};

TEST_P(GcdCallTable, StatusAsTheFirmwareAnswers) {
  fw.AddGcdMemory(EfiGcdMemoryTypeMemoryMappedIo, 0x10000000, 0x10000, kRuntimeUc);
  fw.AddGcdMemory(EfiGcdMemoryTypeSystemMemory, 0x20000000, 0x1000, EFI_MEMORY_WB, EFI_MEMORY_WB);
  // Taken after both ranges are in place, so that the comparison covers the call under test alone.
  const auto before = fw.GcdMemoryMap();
  const EFI_STATUS status = GetParam().call(ds);
  EXPECT_EQ(status, GetParam().status);
  if (status != EFI_SUCCESS) {
    // A refused call changes nothing.
    const auto after = fw.GcdMemoryMap();
    // Has to stop the test on a mismatch: the loop indexes `before` by the size of `after` and
    // would run past its end if a refused call had split a range.
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i].BaseAddress, before[i].BaseAddress);
      EXPECT_EQ(after[i].Length, before[i].Length);
      EXPECT_EQ(after[i].Attributes, before[i].Attributes);
      EXPECT_EQ(after[i].Capabilities, before[i].Capabilities);
      EXPECT_EQ(after[i].GcdMemoryType, before[i].GcdMemoryType);
    }
  }
}

// Parameterized test names may not contain spaces, so only letters and digits are kept: "add over
// MMIO already there" becomes "addoverMMIOalreadythere". Row names must still differ after that,
// since GoogleTest rejects duplicates.
INSTANTIATE_TEST_SUITE_P(Calls, GcdCallTable, ::testing::ValuesIn(kGcdCalls), [](const auto &info) {
  std::string name;
  for (const char *c = info.param.name; *c != 0; ++c) {
    // std::isalnum is undefined for negative values, which a plain char can hold.
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
});

TEST_F(GcdServices, RangesSplitWhereTheyChangeAndMergeBackWhenEqual) {
  ASSERT_EQ(ds->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, 0x10000000, 0x4000, kRuntimeUc),
            EFI_SUCCESS);
  // Changing the second of four pages cuts the range into [0x10000000, 0x10001000), [0x10001000,
  // 0x10002000) and [0x10002000, 0x10004000), which the lookups below read back.
  ASSERT_EQ(ds->SetMemorySpaceAttributes(0x10001000, 0x1000, kRuntimeUc), EFI_SUCCESS);
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR d = At(0x10001800);
  EXPECT_EQ(d.BaseAddress, 0x10001000u);
  EXPECT_EQ(d.Length, 0x1000u);
  EXPECT_EQ(d.GcdMemoryType, EfiGcdMemoryTypeMemoryMappedIo);
  EXPECT_EQ(d.Capabilities, kRuntimeUc);
  EXPECT_EQ(d.Attributes, kRuntimeUc);
  EXPECT_EQ(At(0x10000000).Length, 0x1000u);
  EXPECT_EQ(At(0x10002000).BaseAddress, 0x10002000u);
  EXPECT_EQ(At(0x10002000).Length, 0x2000u);
  // Capabilities may not drop an attribute in force.
  EXPECT_EQ(ds->SetMemorySpaceCapabilities(0x10001000, 0x1000, EFI_MEMORY_UC), EFI_UNSUPPORTED);
  // With its attributes back at 0 the page equals both neighbours and the three ranges become one
  // again, so a lookup in the last page reports the base of the first and the full length 0x4000.
  ASSERT_EQ(ds->SetMemorySpaceAttributes(0x10001000, 0x1000, 0), EFI_SUCCESS);
  EXPECT_EQ(At(0x10003000).BaseAddress, 0x10000000u);
  EXPECT_EQ(At(0x10003000).Length, 0x4000u);
}

TEST_F(GcdServices, TheServicesAreBootServicesUpToNotify) {
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR d;
  const EFI_TPL old = fw.BootServices()->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(ds->GetMemorySpaceDescriptor(0, &d), EFI_SUCCESS);
  fw.BootServices()->RestoreTPL(old);
  const EFI_TPL high = fw.BootServices()->RaiseTPL(TPL_HIGH_LEVEL);
  // Caught by hand, not with EXPECT_THROW, because the message has to name both the service and
  // the level.
  try {
    ds->GetMemorySpaceDescriptor(0, &d);
    ADD_FAILURE() << "no violation at TPL_HIGH_LEVEL";
  } catch (const FirmwareViolation &v) {
    EXPECT_THAT(v.what(), HasSubstr("GetMemorySpaceDescriptor called at TPL_HIGH_LEVEL"));
  }
  fw.BootServices()->RestoreTPL(high);
  fw.ExitBootServices();
  // The same call succeeds in kGcdCalls; only the end of boot services makes it throw.
  EXPECT_THROW(ds->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, 0x30000000, 0x1000, 1),
               FirmwareViolation);
}

TEST_F(GcdServices, PlatformRangesMustBeNewAndPageGranular) {
  fw.AddGcdMemory(EfiGcdMemoryTypeReserved, 0x10000000, 0x1000, kRuntimeUc, EFI_MEMORY_UC);
  // A different memory type does not help: the page is already taken by the reserved range.
  EXPECT_THROW(fw.AddGcdMemory(EfiGcdMemoryTypeMemoryMappedIo, 0x10000000, 0x1000, 1),
               std::logic_error);
  EXPECT_THROW(fw.AddGcdMemory(EfiGcdMemoryTypeMemoryMappedIo, 0x10002001, 0x1000, 1),
               std::logic_error);
  // Attribute 2 is not among the capabilities, which are 1, so the range is refused although its
  // address is free and aligned.
  EXPECT_THROW(fw.AddGcdMemory(EfiGcdMemoryTypeMemoryMappedIo, 0x10002000, 0x1000, 1, 2),
               std::logic_error);
}

// The address switch on a board with devices at two pages and their
// neighbours; only the two pages are declared runtime.
class RuntimeMmioSwitch : public GcdServices,
                          public ::testing::WithParamInterface<SimFirmware::PointerConversion> {
 protected:
  RuntimeMmioSwitch() {
    // Chosen before any runtime pool is allocated and before ExitBootServices, because the
    // firmware refuses a change to DoubleMapped after either.
    fw.SetPointerConversion(GetParam());
    // One device covers [0xE0000000, 0xF0000000), so an access that fails after the switch fails
    // because of the map and not for want of a device.
    board.Map(sim::BusSpace::Mmio, 0xE0000000, 0x10000000, &device);
    sim::SetActiveBoard(&board);
    fw.AttachBoard(&board);
    for (uint64_t page : {kLow, kHigh}) {
      EXPECT_EQ(ds->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, page, 0x1000, kRuntimeUc),
                EFI_SUCCESS);
      // Adding the page made RUNTIME a capability only; this call puts it in force, and that is
      // what keeps the page reachable. The neighbour added below never gets this second step and
      // is lost at the switch.
      EXPECT_EQ(ds->SetMemorySpaceAttributes(page, 0x1000, kRuntimeUc), EFI_SUCCESS);
    }
    EXPECT_EQ(ds->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, kLow + 0x1000, 0x1000, kRuntimeUc),
              EFI_SUCCESS);  // MMIO, but not runtime
  }
  // The active board is global state, and this body runs before the member `board` is destroyed,
  // so no pointer to it is left behind.
  ~RuntimeMmioSwitch() override { sim::SetActiveBoard(nullptr); }

  // Converts the two page addresses in the notification, then switches.
  static void EFIAPI Convert(EFI_EVENT, void *context) {
    auto *self = static_cast<RuntimeMmioSwitch *>(context);
    // Converts in place through the reference, so from here on `pages` holds the addresses that
    // are valid after the switch.
    for (void *&p : self->pages) {
      self->statuses.push_back(self->fw.RuntimeServices()->ConvertPointer(0, &p));
    }
  }
  // The event has to be created while boot services still exist; its group is what lets
  // SetVirtualAddressMap signal it. A failed ASSERT leaves only this function, not the test that
  // called it.
  void Switch() {
    EFI_EVENT event = nullptr;
    ASSERT_EQ(fw.BootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &Convert, this,
                                               &kEventGroupVirtualAddressChangeGuid, &event),
              EFI_SUCCESS);
    fw.ExitBootServices();
    fw.SetVirtualAddressMap();
  }
  // Gives the physical address before Switch and the converted one after it.
  uint64_t Mapped(size_t i) const { return reinterpret_cast<uintptr_t>(pages[i]); }

  static constexpr uint64_t kLow = 0xE0010000;
  static constexpr uint64_t kHigh = 0xE06B0000;
  sim::Board board;
  EchoDevice device;
  // Both addresses point into their pages, at 0x40 and 0x9C0, so the reads also show that
  // conversion keeps the offset.
  std::vector<void *> pages = {reinterpret_cast<void *>(kLow + 0x40),
                               reinterpret_cast<void *>(kHigh + 0x9C0)};
  std::vector<EFI_STATUS> statuses;
};

TEST_P(RuntimeMmioSwitch, DeclaredPagesAnswerAtTheirConvertedAddressesAndNothingElseDoes) {
  // Before the switch everything is at its physical address.
  EXPECT_EQ(MmioRead32(kLow + 0x1040), kLow + 0x1040);
  Switch();
  // Also catches a notification that never ran, since the list would then be empty.
  ASSERT_EQ(statuses, (std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_SUCCESS}));
  // Only the two pages with RUNTIME in force count, not the neighbour that merely has the
  // capability.
  ASSERT_EQ(fw.RuntimeMmio().size(), 2u);
  EXPECT_TRUE(board.VirtualMmioMapActive());

  // The access goes to the converted address and the device answers with the physical one, so the
  // same expectation holds in both modes.
  EXPECT_EQ(MmioRead32(Mapped(0)), kLow + 0x40);
  EXPECT_EQ(MmioRead32(Mapped(1)), kHigh + 0x9C0);
  MmioWrite16(Mapped(1) + 4, 0xBEEF);
  EXPECT_EQ(device.lastAddress, kHigh + 0x9C4);
  EXPECT_EQ(device.lastValue, 0xBEEFu);
  // Traffic is recorded at the physical address the device saw.
  EXPECT_EQ(board.Traffic().back().address, kHigh + 0x9C4);

  // Undeclared MMIO is gone, runtime or not, and so is a read that runs
  // past the end of its page.
  EXPECT_THROW(MmioRead32(kLow + 0x1040), sim::UnmappedMmioAccess);
  EXPECT_THROW(MmioRead32(0xE0020000), sim::UnmappedMmioAccess);
  // Mapped(1) - 0x9C0 is the start of the page. Four bytes from 0xFFE reach offset 0x1001, two
  // bytes past its end.
  EXPECT_THROW(MmioRead32(Mapped(1) - 0x9C0 + 0xFFE), sim::UnmappedMmioAccess);
  // I/O ports are not memory.
  EXPECT_EQ(IoRead8(0x80), 0xFF);

  if (GetParam() == SimFirmware::PointerConversion::DoubleMapped) {
    // The physical addresses of the declared pages are gone too, and the
    // pages are no longer neighbours in their old order.
    EXPECT_NE(Mapped(0), kLow + 0x40);
    EXPECT_THROW(MmioRead32(kHigh + 0x9C0), sim::UnmappedMmioAccess);
    // With the offsets taken off, this compares page bases: kLow lies below kHigh physically, but
    // its converted page lies above.
    EXPECT_GT(Mapped(0) - 0x40, Mapped(1) - 0x9C0);
    // The page after the converted kHigh page is unmapped, so running off its end faults and does
    // not reach the other declared page.
    EXPECT_THROW(MmioRead32(Mapped(1) - 0x9C0 + 0x1000), sim::UnmappedMmioAccess);
  } else {
    EXPECT_EQ(Mapped(0), kLow + 0x40);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, RuntimeMmioSwitch,
                         ::testing::Values(SimFirmware::PointerConversion::DoubleMapped,
                                           SimFirmware::PointerConversion::Identity),
                         [](const auto &info) {
                           return info.param == SimFirmware::PointerConversion::DoubleMapped
                                      ? std::string("DoubleMapped")
                                      : std::string("Identity");
                         });

// With nothing declared every MMIO access faults after the switch, until
// the next boot's firmware: the map goes with the firmware that set it.
TEST(RuntimeMmioLifetime, TheBoardReturnsToPhysicalAddressesWithTheNextFirmware) {
  sim::VirtualClock clock;
  sim::Board board;
  EchoDevice device;
  board.Map(sim::BusSpace::Mmio, 0xE0000000, 0x1000, &device);
  sim::SetActiveBoard(&board);
  // Held by pointer so that the test can end this firmware while the board lives on.
  auto fw = std::make_unique<SimFirmware>(clock);
  fw->ProvideDxeServices();
  fw->AttachBoard(&board);
  {
    SimFirmware bystander{clock};  // attached, never switched: leaves the board alone
    bystander.AttachBoard(&board);
  }
  fw->ExitBootServices();
  fw->SetVirtualAddressMap();
  // The map must be active and yet empty; with an inactive one the read below would still reach
  // the device.
  EXPECT_TRUE(board.VirtualMmioMapActive());
  EXPECT_TRUE(fw->RuntimeMmio().empty());
  EXPECT_THROW(MmioRead32(0xE0000000), sim::UnmappedMmioAccess);
  // Destroying the firmware that made the switch takes its map off the board, so the read that has
  // just thrown reaches the device again.
  fw.reset();
  EXPECT_FALSE(board.VirtualMmioMapActive());
  EXPECT_EQ(MmioRead32(0xE0000000), 0xE0000000u);
  sim::SetActiveBoard(nullptr);
}

}  // namespace

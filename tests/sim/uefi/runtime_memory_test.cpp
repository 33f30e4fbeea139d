// SPDX-License-Identifier: BSD-2-Clause-Patent
// The double-mapped runtime memory of the simulated firmware: runtime pool
// is handed out in a "physical" view, ConvertPointer maps it to a "virtual"
// view, and at the address switch only the virtual view stays reachable. The
// pool keeps its accounting, garbage fill, guard bytes and free checks there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/uefi/fault_catcher.h"
#include "sim/uefi/sim_firmware.h"
#include "uefi/protocols/well_known_guids.h"

namespace {

using sim::FirmwareViolation;
using sim::SimFirmware;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr uint64_t kDistance = SimFirmware::kRuntimeViewDistance;

uintptr_t Address(const void *p) { return reinterpret_cast<uintptr_t>(p); }

class RuntimeMemory : public ::testing::Test {
 protected:
  RuntimeMemory() { fw.SetPointerConversion(SimFirmware::PointerConversion::DoubleMapped); }

  uint8_t *Allocate(EFI_MEMORY_TYPE type, size_t size) {
    void *block = nullptr;
    EXPECT_EQ(bs->AllocatePool(type, size, &block), EFI_SUCCESS);
    return static_cast<uint8_t *>(block);
  }

  // Converts each pointer of the list inside the virtual-address change, as
  // a runtime driver's notification does, then completes the switch.
  struct Conversion {
    SimFirmware *fw;
    std::vector<void *> pointers;
    std::vector<EFI_STATUS> statuses;
  };
  static void EFIAPI ConvertList(EFI_EVENT, void *context) {
    auto *c = static_cast<Conversion *>(context);
    for (void *&p : c->pointers)
      c->statuses.push_back(c->fw->RuntimeServices()->ConvertPointer(0, &p));
  }
  void Switch(Conversion &conversion) {
    EFI_EVENT event = nullptr;
    ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &ConvertList, &conversion,
                                &kEventGroupVirtualAddressChangeGuid, &event),
              EFI_SUCCESS);
    fw.ExitBootServices();
    fw.SetVirtualAddressMap();
  }

  sim::VirtualClock clock;
  SimFirmware fw{clock};
  EFI_BOOT_SERVICES *bs = fw.BootServices();
};

TEST_F(RuntimeMemory, RuntimePoolComesFromTheRegionBootPoolFromTheHeap) {
  struct Case {
    EFI_MEMORY_TYPE type;
    bool inRegion;
  };
  const Case cases[] = {{EfiRuntimeServicesData, true},
                        {EfiRuntimeServicesCode, true},
                        {EfiBootServicesData, false},
                        {EfiACPIMemoryNVS, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    uint8_t *block = Allocate(c.type, 40);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(fw.InRuntimeRegion(block), c.inRegion);
    EXPECT_EQ(Address(block) % 16, 0u);
    // A fresh block holds garbage, never zeros.
    for (size_t i = 0; i < 40; ++i) ASSERT_EQ(block[i], 0xAF) << i;
    EXPECT_EQ(fw.LiveBytes(c.type), 40u);
  }
  EXPECT_EQ(fw.LiveBlocks().size(), 4u);
  // The tables the driver gets are runtime memory as well.
  EXPECT_TRUE(fw.InRuntimeRegion(fw.SystemTable()));
  EXPECT_TRUE(fw.InRuntimeRegion(fw.SystemTable()->RuntimeServices));
  EXPECT_EQ(fw.SystemTable()->RuntimeServices, fw.RuntimeServices());
  EXPECT_EQ(fw.SystemTable()->BootServices, bs);
}

TEST_F(RuntimeMemory, ConvertPointerMapsThePhysicalViewOnly) {
  uint8_t *block = Allocate(EfiRuntimeServicesData, 64);
  uint64_t onTheStack = 0;
  void *virtualAlready = block + kDistance;
  Conversion c{&fw, {block, block + 63, &onTheStack, virtualAlready, fw.RuntimeServices()}, {}};
  void *runtimeServices = fw.RuntimeServices();
  Switch(c);
  EXPECT_THAT(c.statuses,
              ElementsAre(EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, EFI_NOT_FOUND, EFI_SUCCESS));
  EXPECT_EQ(Address(c.pointers[0]), Address(block) + kDistance);
  EXPECT_EQ(Address(c.pointers[1]), Address(block) + 63 + kDistance);
  EXPECT_EQ(c.pointers[2], &onTheStack);  // outside the region: unchanged
  EXPECT_EQ(c.pointers[3], virtualAlready);
  EXPECT_EQ(Address(c.pointers[4]), Address(runtimeServices) + kDistance);
  EXPECT_EQ(fw.RuntimeVirtualAddress(block), c.pointers[0]);
  EXPECT_EQ(fw.RuntimeVirtualAddress(&onTheStack), &onTheStack);
}

TEST_F(RuntimeMemory, TheVirtualViewHoldsWhatThePhysicalViewHeld) {
  uint8_t *block = Allocate(EfiRuntimeServicesData, 8);
  std::memcpy(block, "RUNTIME", 8);
  Conversion c{&fw, {block}, {}};
  Switch(c);
  const char *converted = static_cast<const char *>(c.pointers[0]);
  EXPECT_STREQ(converted, "RUNTIME");
  std::memcpy(static_cast<uint8_t *>(c.pointers[0]), "VIRTUAL", 8);
  // The firmware's own view reaches both addresses in every phase.
  EXPECT_STREQ(static_cast<const char *>(fw.HostView(static_cast<void *>(block))), "VIRTUAL");
  EXPECT_EQ(fw.HostView(c.pointers[0]), fw.HostView(static_cast<void *>(block)));
  // Services keep working: the runtime table is reached through its
  // converted address, the old one is dead (below).
  auto *rt = static_cast<EFI_RUNTIME_SERVICES *>(fw.RuntimeVirtualAddress(fw.RuntimeServices()));
  EFI_TIME time{};
  EXPECT_EQ(rt->GetTime(&time, nullptr), EFI_SUCCESS);
}

using RuntimeMemoryDeathTest = RuntimeMemory;

// The negative controls: each access below must fault, and fault at the
// address it touched.
TEST_F(RuntimeMemoryDeathTest, UnconvertedPointersFaultAfterTheSwitch) {
  uint8_t *block = Allocate(EfiRuntimeServicesData, 32);
  block[5] = 0x5A;
  Conversion c{&fw, {block}, {}};
  Switch(c);
  EXPECT_EQ(static_cast<uint8_t *>(c.pointers[0])[5], 0x5A);

  EXPECT_EXIT(sim::RunExpectingFault(
                  [&] {
                    volatile uint8_t v = block[5];
                    (void)v;
                  },
                  block + 5, 1),
              ::testing::ExitedWithCode(sim::kFaultInRange), "memory fault at");
  EXPECT_EXIT(sim::RunExpectingFault([&] { block[0] = 1; }, block, 1),
              ::testing::ExitedWithCode(sim::kFaultInRange), "memory fault at");
  // The runtime-services table the driver was given at entry.
  EFI_RUNTIME_SERVICES *rt = fw.RuntimeServices();
  EXPECT_EXIT(sim::RunExpectingFault(
                  [&] {
                    EFI_TIME t{};
                    rt->GetTime(&t, nullptr);
                  },
                  &rt->GetTime, sizeof(rt->GetTime)),
              ::testing::ExitedWithCode(sim::kFaultInRange), "memory fault at");
}

TEST_F(RuntimeMemoryDeathTest, AConvertedPointerUsedBeforeTheSwitchFaults) {
  uint8_t *block = Allocate(EfiRuntimeServicesData, 16);
  uint8_t *early = block + kDistance;
  EXPECT_EXIT(sim::RunExpectingFault(
                  [&] {
                    volatile uint8_t v = *early;
                    (void)v;
                  },
                  early, 1),
              ::testing::ExitedWithCode(sim::kFaultInRange), "memory fault at");
}

TEST_F(RuntimeMemory, GuardBytesCatchWritesBesideABlock) {
  struct Case {
    const char *name;
    ptrdiff_t offset;  // from the block's start; the block holds 20 bytes
    const char *damage;
  };
  const Case cases[] = {
      {"one after the end", 20, "1 guard bytes after its end"},
      {"into the alignment pad", 31, "1 guard bytes after its end"},
      {"past the pad", 40, "1 guard bytes after its end"},
      {"one before the start", -1, "1 guard bytes before its start"},
      {"at the start of the front guard", -16, "1 guard bytes before its start"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t *block = Allocate(EfiRuntimeServicesData, 20);
    std::memset(block, 0, 20);  // the block itself is the caller's
    EXPECT_TRUE(fw.RuntimePoolDamage().empty());
    block[c.offset] = 0x00;
    ASSERT_EQ(fw.RuntimePoolDamage().size(), 1u);
    EXPECT_THAT(fw.RuntimePoolDamage()[0], HasSubstr(c.damage));
    try {
      bs->FreePool(block);
      ADD_FAILURE() << "FreePool accepted a block with damaged guards";
    } catch (const FirmwareViolation &v) {
      EXPECT_THAT(v.what(), HasSubstr(c.damage));
    }
    block[c.offset] = 0xFD;  // repair, so that the next case starts clean
    EXPECT_EQ(bs->FreePool(block), EFI_SUCCESS);
  }
}

TEST_F(RuntimeMemory, DamageIsReportedAtTheAddressSwitch) {
  uint8_t *block = Allocate(EfiRuntimeServicesData, 8);
  block[8] = 0;
  Conversion c{&fw, {}, {}};
  try {
    Switch(c);
    ADD_FAILURE() << "the switch accepted damaged guards";
  } catch (const FirmwareViolation &v) {
    EXPECT_THAT(v.what(), HasSubstr("at SetVirtualAddressMap"));
    EXPECT_THAT(v.what(), HasSubstr("guard bytes after its end"));
  }
}

TEST_F(RuntimeMemory, FreeChecksHoldInTheRegion) {
  uint8_t *block = Allocate(EfiRuntimeServicesData, 24);
  EXPECT_THROW(bs->FreePool(block + 8), FirmwareViolation);  // inside, not the start
  EXPECT_EQ(bs->FreePool(block), EFI_SUCCESS);
  EXPECT_EQ(fw.LiveBytes(EfiRuntimeServicesData), 0u);
  // A freed block is filled so that a use after free reads nonsense.
  const uint8_t *host = fw.HostView(block);
  for (size_t i = 0; i < 24; ++i) ASSERT_EQ(host[i], 0xDF) << i;
  try {
    bs->FreePool(block);
    ADD_FAILURE() << "double free accepted";
  } catch (const FirmwareViolation &v) {
    EXPECT_THAT(v.what(), HasSubstr("double free"));
  }
}

TEST_F(RuntimeMemory, FreedSpaceIsReusedOnlyOnceTheRegionIsUsedUpAndCoalesces) {
  constexpr size_t kMiB = 1u << 20;
  uint8_t *a = Allocate(EfiRuntimeServicesData, 4 * kMiB);
  uint8_t *b = Allocate(EfiRuntimeServicesData, 4 * kMiB);
  uint8_t *c = Allocate(EfiRuntimeServicesData, 4 * kMiB);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(bs->FreePool(a), EFI_SUCCESS);
  // The untouched tail still has room: a freed block is not handed out again.
  uint8_t *d = Allocate(EfiRuntimeServicesData, 2 * kMiB);
  EXPECT_GT(Address(d), Address(c));
  // a and b freed side by side make one range that holds a block larger
  // than either; nothing larger than what is left fits.
  EXPECT_EQ(bs->FreePool(b), EFI_SUCCESS);
  void *none = nullptr;
  EXPECT_EQ(bs->AllocatePool(EfiRuntimeServicesData, 9 * kMiB, &none), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(none, nullptr);
  uint8_t *e = Allocate(EfiRuntimeServicesData, 7 * kMiB);
  EXPECT_EQ(e, a);
  for (size_t i = 0; i < 7 * kMiB; i += 4096) ASSERT_EQ(e[i], 0xAF) << i;
  EXPECT_EQ(bs->AllocatePool(EfiRuntimeServicesData, SIZE_MAX, &none), EFI_OUT_OF_RESOURCES);
}

// After ExitBootServices the only notifications that can still run are the
// address switch's: boot-time groups are not signalled any more, so the
// driver's deferred boot-time work is out of reach.
TEST(RuntimePhase, BootTimeGroupsCannotBeSignalledAfterExitBootServices) {
  sim::VirtualClock clock;
  SimFirmware fw(clock);
  fw.ExitBootServices();
  EXPECT_THROW(fw.SignalEventGroup(kEventGroupEndOfDxeGuid), std::logic_error);
  uint64_t table = 0;
  EXPECT_THROW(fw.InstallConfigurationTable(kAcpi20TableGuid, &table), std::logic_error);
  EXPECT_THROW(fw.BootServices()->SignalEvent(nullptr), FirmwareViolation);
  fw.SetVirtualAddressMap();
  EXPECT_TRUE(fw.VirtualAddressMapSet());
}

TEST(RuntimeMemoryMode, IsChosenBeforeRuntimePoolAndKept) {
  sim::VirtualClock clock;
  {
    SimFirmware fw(clock);
    void *block = nullptr;
    ASSERT_EQ(fw.BootServices()->AllocatePool(EfiRuntimeServicesData, 8, &block), EFI_SUCCESS);
    EXPECT_THROW(fw.SetPointerConversion(SimFirmware::PointerConversion::DoubleMapped),
                 std::logic_error);
    EXPECT_FALSE(fw.InRuntimeRegion(fw.SystemTable()));
  }
  {
    SimFirmware fw(clock);
    fw.ExitBootServices();
    EXPECT_THROW(fw.SetPointerConversion(SimFirmware::PointerConversion::DoubleMapped),
                 std::logic_error);
  }
  {
    SimFirmware fw(clock);
    fw.SetPointerConversion(SimFirmware::PointerConversion::DoubleMapped);
    fw.SetPointerConversion(SimFirmware::PointerConversion::DoubleMapped);  // no change
    EXPECT_THROW(fw.SetPointerConversion(SimFirmware::PointerConversion::Identity),
                 std::logic_error);
    EXPECT_EQ(fw.Conversion(), SimFirmware::PointerConversion::DoubleMapped);
  }
}

}  // namespace

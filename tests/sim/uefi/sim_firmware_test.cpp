// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated firmware's lifecycle: its tables and their traps, separate
// instances, the boot phases (ExitBootServices, the virtual-address change),
// ResetSystem and configuration tables, shown through the service tables as
// the driver sees them.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/sim/uefi/firmware_fixture.h"

namespace simtest {
namespace {

// Drives simulated firmware instances through the phases of a boot and checks which services work
// in each. Calls go through the boot and runtime service tables, while the firmware's own steps,
// such as ExitBootServices and SetVirtualAddressMap, are called on the SimFirmware object. A
// misuse surfaces as a FirmwareViolation exception and a reset as a SystemReset exception, so many
// tests put ADD_FAILURE right after the call that must not return. Leaving boot services and
// ending the boot cannot be undone, so a test that needs a second pass builds another instance
// with its own clock.
TEST_F(FirmwareTest, TablesAreLinkedAndEveryMemberIsFilled) {
  EFI_SYSTEM_TABLE *st = fw.SystemTable();
  EXPECT_EQ(st->Hdr.Signature, 0x5453595320494249ull);
  EXPECT_EQ(st->BootServices, bs);
  EXPECT_EQ(st->RuntimeServices, rt);
  EXPECT_EQ(bs->Hdr.Signature, 0x56524553544f4f42ull);
  EXPECT_EQ(rt->Hdr.Signature, 0x56524553544e5552ull);
  // After the header every member is a pointer; none may be null.
  auto members = [](const void *table, size_t size) {
    // The number of members follows from the size: with 8-byte pointers and a 24-byte header, a
    // 136-byte table gives 14. A member added to the table is thus covered without a change here.
    std::vector<const void *> out((size - sizeof(EFI_TABLE_HEADER)) / sizeof(void *));
    // The bytes are copied because the members are function pointers of many types; reading them
    // in place through another pointer type would not be valid C++.
    std::memcpy(out.data(), static_cast<const uint8_t *>(table) + sizeof(EFI_TABLE_HEADER),
                out.size() * sizeof(void *));
    return out;
  };
  for (const void *m : members(bs, sizeof *bs)) EXPECT_NE(m, nullptr);
  for (const void *m : members(rt, sizeof *rt)) EXPECT_NE(m, nullptr);
}

TEST_F(FirmwareTest, MembersTheDriverDoesNotUseTrapNamingTheService) {
  // member is the text the violation has to contain; call invokes that member through the table
  // with whatever arguments make it compile.
  struct Case {
    const char *member;
    std::function<void()> call;
  };
  EFI_EVENT event = nullptr;
  UINTN index = 0;
  EFI_TIME time{};
  UINTN size = 0;
  // Many arguments are null or zero on purpose: the trap has to come from the member being called
  // at all, not from a check of its arguments.
  const Case cases[] = {
      {"SetTimer", [&] { bs->SetTimer(nullptr, TimerRelative, 10); }},
      {"WaitForEvent", [&] { bs->WaitForEvent(1, &event, &index); }},
      {"CheckEvent", [&] { bs->CheckEvent(nullptr); }},
      {"OpenProtocol", [&] { bs->OpenProtocol(nullptr, &kGuidA, nullptr, nullptr, nullptr, 0); }},
      {"InstallConfigurationTable", [&] { bs->InstallConfigurationTable(&kGuidA, nullptr); }},
      {"ExitBootServices", [&] { bs->ExitBootServices(nullptr, 0); }},
      {"AllocatePages",
       [&] { bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, nullptr); }},
      {"SetWatchdogTimer", [&] { bs->SetWatchdogTimer(0, 0, 0, nullptr); }},
      {"SetTime", [&] { rt->SetTime(&time); }},
      {"GetNextVariableName", [&] { rt->GetNextVariableName(&size, nullptr, nullptr); }},
      {"SetVirtualAddressMap", [&] { rt->SetVirtualAddressMap(0, 0, 0, nullptr); }},
      {"QueryVariableInfo", [&] { rt->QueryVariableInfo(0, nullptr, nullptr, nullptr); }},
  };
  for (const Case &c : cases) {
    try {
      c.call();
      // Reached only when the member returned. ADD_FAILURE does not leave the test, so the
      // remaining members are still tried.
      ADD_FAILURE() << c.member << " did not trap";
    } catch (const FirmwareViolation &violation) {
      EXPECT_THAT(violation.what(), HasSubstr(c.member));
    }
  }
}

TEST_F(FirmwareTest, InstancesKeepTheirOwnState) {
  sim::VirtualClock otherClock;
  // The second instance gets its own clock; on a shared one the Stall below would move time for
  // both.
  SimFirmware other(otherClock);
  void *mine = nullptr;
  void *theirs = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 10, &mine), EFI_SUCCESS);
  // Another memory type and size than in the first instance, so that a count landing in the wrong
  // instance shows up in the checks below.
  ASSERT_EQ(other.BootServices()->AllocatePool(EfiRuntimeServicesData, 20, &theirs), EFI_SUCCESS);
  other.BootServices()->Stall(5);
  EXPECT_EQ(fw.LiveBytes(EfiBootServicesData), 10u);
  EXPECT_EQ(fw.LiveBytes(EfiRuntimeServicesData), 0u);
  EXPECT_EQ(other.LiveBytes(EfiRuntimeServicesData), 20u);
  EXPECT_EQ(clock.NowNs(), 0u);
  // Stall takes microseconds: 5 of them are 5000 ns, on this clock only.
  EXPECT_EQ(otherClock.NowNs(), 5000u);
  // A block of one instance is unknown to the other.
  EXPECT_THROW(other.BootServices()->FreePool(mine), FirmwareViolation);
}

TEST_F(FirmwareTest, AfterExitBootServicesEveryBootServiceTraps) {
  Probe exit{1, &log};
  MakeEvent(exit, TPL_NOTIFY, &kEventGroupExitBootServicesGuid);
  // Allocated while that is still allowed, so the FreePool case below passes a valid block and can
  // only be refused for being too late.
  void *kept = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiRuntimeServicesData, 8, &kept), EFI_SUCCESS);
  fw.ExitBootServices();
  // The notification ran once, during ExitBootServices and before the services were closed off.
  EXPECT_THAT(RunOrder(), ElementsAre(1));
  EXPECT_TRUE(fw.BootServicesExited());

  void *out = nullptr;
  // event and handle stay null, since no call below gets far enough to fill them. Before the exit
  // SignalEvent and CloseEvent answer a null event with EFI_INVALID_PARAMETER; the exception
  // expected here shows that the phase is checked before the arguments.
  EFI_EVENT event = nullptr;
  EFI_HANDLE handle = nullptr;
  uint32_t crc = 0;
  UINTN count = 0;
  EFI_HANDLE *buffer = nullptr;
  const std::pair<const char *, std::function<void()>> calls[] = {
      {"AllocatePool", [&] { bs->AllocatePool(EfiRuntimeServicesData, 8, &out); }},
      {"FreePool", [&] { bs->FreePool(kept); }},
      {"CreateEvent",
       [&] { bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &RecordNotify, &exit, &event); }},
      {"CreateEventEx",
       [&] {
         bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &RecordNotify, &exit, &kGroupG, &event);
       }},
      {"SignalEvent", [&] { bs->SignalEvent(event); }},
      {"CloseEvent", [&] { bs->CloseEvent(event); }},
      {"RaiseTPL", [&] { bs->RaiseTPL(TPL_NOTIFY); }},
      {"RestoreTPL", [&] { bs->RestoreTPL(TPL_APPLICATION); }},
      {"InstallProtocolInterface",
       [&] { bs->InstallProtocolInterface(&handle, &kGuidA, EFI_NATIVE_INTERFACE, &crc); }},
      {"LocateProtocol", [&] { bs->LocateProtocol(&kGuidA, nullptr, &out); }},
      {"LocateHandleBuffer",
       [&] { bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &buffer); }},
      {"HandleProtocol", [&] { bs->HandleProtocol(handle, &kGuidA, &out); }},
      {"RegisterProtocolNotify", [&] { bs->RegisterProtocolNotify(&kGuidA, event, &out); }},
      {"Stall", [&] { bs->Stall(1); }},
      {"CalculateCrc32", [&] { bs->CalculateCrc32(&crc, 4, &crc); }},
      {"CopyMem", [&] { bs->CopyMem(&crc, &count, 4); }},
      {"SetMem", [&] { bs->SetMem(&crc, 4, 0); }},
  };
  for (const auto &call : calls) {
    try {
      call.second();
      ADD_FAILURE() << call.first << " still worked after ExitBootServices";
    } catch (const FirmwareViolation &violation) {
      // The service name is part of the expected text, so a trap raised on behalf of a different
      // service does not pass.
      EXPECT_THAT(violation.what(),
                  HasSubstr(std::string(call.first) + " called after ExitBootServices"));
    }
  }
  // Runtime services stay.
  EFI_TIME t{};
  EXPECT_EQ(rt->GetTime(&t, nullptr), EFI_SUCCESS);
}

TEST_F(FirmwareTest, ExitBootServicesNotificationsMayNotAllocate) {
  Probe greedy{1, &log};
  greedy.allocate = true;
  // Uses the event type EVT_SIGNAL_EXIT_BOOT_SERVICES with no group GUID, the other way to be
  // notified besides the event group used above.
  MakeEvent(greedy, TPL_NOTIFY, nullptr, EVT_SIGNAL_EXIT_BOOT_SERVICES);
  try {
    // The violation is raised inside the notify function and has to pass through the firmware's
    // dispatch to arrive here.
    fw.ExitBootServices();
    ADD_FAILURE() << "an allocation in an ExitBootServices notification went unnoticed";
  } catch (const FirmwareViolation &violation) {
    EXPECT_THAT(violation.what(), HasSubstr("inside an ExitBootServices notification"));
  }
}

// Closing an event frees pool as well: it is refused there like FreePool.
void EFIAPI CloseOwnEvent(EFI_EVENT event, void *context) {
  (void)static_cast<EFI_BOOT_SERVICES *>(context)->CloseEvent(event);
}

TEST_F(FirmwareTest, ExitBootServicesNotificationsMayNotCloseEvents) {
  EFI_EVENT event = nullptr;
  // The context is the boot services table itself, which is how CloseOwnEvent reaches CloseEvent.
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &CloseOwnEvent, bs,
                              &kEventGroupExitBootServicesGuid, &event),
            EFI_SUCCESS);
  try {
    fw.ExitBootServices();
    ADD_FAILURE() << "a CloseEvent in an ExitBootServices notification went unnoticed";
  } catch (const FirmwareViolation &violation) {
    EXPECT_THAT(violation.what(), HasSubstr("CloseEvent inside an ExitBootServices notification"));
  }
}

// Context of ConvertAll. Each entry of pointers is converted in place and its result goes to the
// same index of statuses. The firmware is only borrowed and must outlive the event.
struct Converter {
  SimFirmware *fw;
  void *pointers[3];
  EFI_STATUS statuses[3];
};

// Runs as the notify function of the address change. It tries a real pointer, a null with
// EFI_OPTIONAL_PTR and a null without it, in the order the test fills the array.
void EFIAPI ConvertAll(EFI_EVENT, void *context) {
  auto *c = static_cast<Converter *>(context);
  c->statuses[0] = c->fw->RuntimeServices()->ConvertPointer(0, &c->pointers[0]);
  c->statuses[1] = c->fw->RuntimeServices()->ConvertPointer(EFI_OPTIONAL_PTR, &c->pointers[1]);
  c->statuses[2] = c->fw->RuntimeServices()->ConvertPointer(0, &c->pointers[2]);
}

TEST_F(FirmwareTest, ConvertPointerWorksOnlyInsideTheAddressChange) {
  struct Case {
    SimFirmware::PointerConversion mode;
    uint64_t offset;
  };
  // offset is what the mode must add to a converted address: nothing for Identity, kVirtualOffset
  // for AddVirtualOffset.
  const Case cases[] = {
      {SimFirmware::PointerConversion::Identity, 0},
      {SimFirmware::PointerConversion::AddVirtualOffset, SimFirmware::kVirtualOffset}};
  for (const Case &c : cases) {
    sim::VirtualClock localClock;
    // Each mode needs a fresh instance, because the loop body takes it past ExitBootServices and
    // through its address change.
    SimFirmware local(localClock);
    local.SetPointerConversion(c.mode);
    uint64_t target = 0;
    // The statuses start at zero, which equals EFI_SUCCESS. That the callback ran is shown by the
    // third status and by the list of converted pointers.
    Converter conv{&local, {&target, nullptr, nullptr}, {}};
    EFI_EVENT event = nullptr;
    ASSERT_EQ(local.BootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &ConvertAll, &conv,
                                                  &kEventGroupVirtualAddressChangeGuid, &event),
              EFI_SUCCESS);
    // Tried on a copy before the address change: the call must fail and leave the pointer as it
    // was.
    void *early = &target;
    EXPECT_EQ(local.RuntimeServices()->ConvertPointer(0, &early), EFI_UNSUPPORTED);
    EXPECT_EQ(early, &target);
    // UEFI allows the virtual address map to be set only after boot services have ended, so the
    // order of these two calls matters.
    local.ExitBootServices();
    local.SetVirtualAddressMap();
    EXPECT_EQ(conv.statuses[0], EFI_SUCCESS);
    EXPECT_EQ(reinterpret_cast<uint64_t>(conv.pointers[0]),
              reinterpret_cast<uint64_t>(&target) + c.offset);
    EXPECT_EQ(conv.statuses[1], EFI_SUCCESS);  // null allowed with EFI_OPTIONAL_PTR
    EXPECT_EQ(conv.statuses[2], EFI_INVALID_PARAMETER);
    // The list holds the addresses as they were passed in, before any offset, and includes the
    // null that was refused. The early attempt is not in it.
    EXPECT_THAT(local.ConvertedPointers(),
                ElementsAre(reinterpret_cast<uint64_t>(&target), 0u, 0u));
    // Only the null without EFI_OPTIONAL_PTR counts as a refusal; the EFI_UNSUPPORTED answer
    // before the address change does not.
    EXPECT_EQ(local.ConvertPointerRefusals(), 1u);
    EXPECT_TRUE(local.VirtualAddressMapSet());
  }
}

// An EFIAPI frame between the test and the firmware, as the driver's
// functions are.
EFI_STATUS EFIAPI CallReset(EFI_RUNTIME_SERVICES *rt) {
  rt->ResetSystem(EfiResetShutdown, EFI_DEVICE_ERROR, 0, nullptr);
  return EFI_SUCCESS;
}

TEST_F(FirmwareTest, ResetSystemUnwindsThroughEfiapiFrames) {
  // The volatile pointer forces a real indirect call. If CallReset were inlined there would be no
  // EFIAPI frame for the exception to unwind through.
  EFI_STATUS(EFIAPI *volatile caller)(EFI_RUNTIME_SERVICES *) = &CallReset;
  try {
    caller(rt);
    ADD_FAILURE() << "ResetSystem returned";
  } catch (const sim::SystemReset &reset) {
    EXPECT_EQ(reset.type, EfiResetShutdown);
    EXPECT_EQ(reset.status, EFI_DEVICE_ERROR);
  }
  // The reset is also recorded in the firmware, so it can be examined after the exception has been
  // handled.
  ASSERT_TRUE(fw.LastReset().has_value());
  EXPECT_EQ(fw.LastReset()->type, EfiResetShutdown);
  // The boot has ended: any further service call is a fault.
  EXPECT_THROW(bs->Stall(1), FirmwareViolation);
}

// The firmware would read the data the size announces.
TEST_F(FirmwareTest, ResetSystemWithADataSizeAndNoDataIsAViolation) {
  EXPECT_THROW(rt->ResetSystem(EfiResetWarm, EFI_SUCCESS, 1, nullptr), FirmwareViolation);
  // The bad arguments are caught before the reset is recorded.
  EXPECT_FALSE(fw.LastReset().has_value());
}

TEST_F(FirmwareTest, ResetSystemFromANotifyFunctionReachesTheCaller) {
  Probe resetter{1, &log};
  resetter.reset = true;
  EFI_EVENT event = MakeEvent(resetter, TPL_CALLBACK);
  try {
    // The notify function runs inside this call, as TPL_CALLBACK is above the TPL of the test, so
    // the exception has to cross the event dispatch and SignalEvent.
    bs->SignalEvent(event);
    ADD_FAILURE() << "ResetSystem returned";
  } catch (const sim::SystemReset &reset) {
    EXPECT_EQ(reset.type, EfiResetWarm);
    EXPECT_EQ(reset.status, EFI_ABORTED);
  }
}

TEST_F(FirmwareTest, ConfigurationTablesAreListedAndSignalTheirGroup) {
  Probe acpi{1, &log};
  MakeEvent(acpi, TPL_CALLBACK, &kAcpi20TableGuid);
  uint64_t table = 0;
  // Installing is done on the firmware object; the boot service of the same name traps. The
  // table's GUID is also the event group that gets signalled, which is why the event made above
  // runs.
  fw.InstallConfigurationTable(kAcpi20TableGuid, &table);
  EXPECT_THAT(RunOrder(), ElementsAre(1));
  EFI_SYSTEM_TABLE *st = fw.SystemTable();
  ASSERT_EQ(st->NumberOfTableEntries, 1u);
  EXPECT_TRUE(GuidEqual(st->ConfigurationTable[0].VendorGuid, kAcpi20TableGuid));
  // The entry points at the caller's own table and not at a copy.
  EXPECT_EQ(st->ConfigurationTable[0].VendorTable, &table);
}

}  // namespace
}  // namespace simtest

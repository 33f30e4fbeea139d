// The simulated firmware: the rules it enforces are what the driver's tests
// lean on, so each is shown here through the service tables, as the driver
// sees them.
#include "sim/uefi/sim_firmware.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/protocols/pcd.h"
#include "platform/protocols/well_known_guids.h"

namespace {

using sim::FirmwareViolation;
using sim::SimFirmware;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The GUIDs differ from one another so that a lookup or signal meant for one cannot match another.
// A and B key protocols and variables, while G and H name event groups.
constexpr EFI_GUID kGuidA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kGuidB = {0x44444444, 0x5555, 0x6666, {8, 7, 6, 5, 4, 3, 2, 1}};
constexpr EFI_GUID kGroupG = {0xAAAA0001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr EFI_GUID kGroupH = {0xAAAA0002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};

// What notify functions saw: which probe ran and at which TPL.
struct NotifyLog {
  SimFirmware *fw = nullptr;
  std::vector<std::pair<int, EFI_TPL>> runs;
};

// A probe is handed to the firmware by address as an event's context, so it must outlive every
// signal that can still reach that event. The fields set by a test choose what the notify function
// does after it has logged its run.
struct Probe {
  int id;
  NotifyLog *log;
  int resignal = 0;          // signal own event again this many times
  bool leaveRaised = false;  // return with the TPL raised (a fault)
  bool allocate = false;     // call AllocatePool
  bool reset = false;        // call ResetSystem
  EFI_STATUS allocateStatus = EFI_SUCCESS;
};

// The one notify function shared by the probe events. It logs the id and the TPL before acting, so
// a run stays on record even when a later step throws a violation or a reset out of the function.
void EFIAPI RecordNotify(EFI_EVENT event, void *context) {
  auto *probe = static_cast<Probe *>(context);
  SimFirmware &fw = *probe->log->fw;
  probe->log->runs.emplace_back(probe->id, fw.CurrentTpl());
  if (probe->resignal > 0) {
    // The count drops before the signal goes out, so the chain ends however the firmware schedules
    // the next run: with resignal = 2 the function runs three times, the last finding 0.
    --probe->resignal;
    fw.BootServices()->SignalEvent(event);
  }
  if (probe->leaveRaised) fw.BootServices()->RaiseTPL(TPL_HIGH_LEVEL);
  if (probe->allocate) {
    void *block = nullptr;
    // The status is stored only if AllocatePool returns. When the firmware raises a violation
    // here, the exception leaves the function and allocateStatus keeps its initial value.
    probe->allocateStatus = fw.BootServices()->AllocatePool(EfiBootServicesData, 8, &block);
  }
  if (probe->reset) fw.RuntimeServices()->ResetSystem(EfiResetWarm, EFI_ABORTED, 0, nullptr);
}

// Every test gets its own clock, firmware and log. The order of the members matters: the firmware
// is built on the clock, and the two table pointers are then taken from the firmware, so moving
// clock or fw below their users would read members that are not yet constructed.
class FirmwareTest : public ::testing::Test {
 protected:
  FirmwareTest() { log.fw = &fw; }

  // Creates an event bound to RecordNotify. It uses EXPECT and not ASSERT because a function that
  // returns a value cannot use gtest's fatal assertions; after a failure the caller goes on with
  // whatever handle was left. Without a group and type it makes a plain signal event.
  EFI_EVENT MakeEvent(Probe &probe, EFI_TPL tpl, const EFI_GUID *group = nullptr,
                      uint32_t type = EVT_NOTIFY_SIGNAL) {
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs->CreateEventEx(type, tpl, &RecordNotify, &probe, group, &event), EFI_SUCCESS);
    return event;
  }

  // Reduces the log to probe ids in the order they ran, for tests where the TPL of each run does
  // not matter.
  std::vector<int> RunOrder() const {
    std::vector<int> ids;
    for (const auto &run : log.runs) ids.push_back(run.first);
    return ids;
  }

  sim::VirtualClock clock;
  SimFirmware fw{clock};
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  EFI_RUNTIME_SERVICES *rt = fw.RuntimeServices();
  NotifyLog log;
};

// --- tables ------------------------------------------------------------------

TEST_F(FirmwareTest, TablesAreLinkedAndEveryMemberIsFilled) {
  EFI_SYSTEM_TABLE *st = fw.SystemTable();
  EXPECT_EQ(st->Hdr.Signature, 0x5453595320494249ull);
  EXPECT_EQ(st->BootServices, bs);
  EXPECT_EQ(st->RuntimeServices, rt);
  EXPECT_EQ(bs->Hdr.Signature, 0x56524553544f4f42ull);
  EXPECT_EQ(rt->Hdr.Signature, 0x56524553544e5552ull);
  // After the header every member is a pointer; none may be null.
  auto members = [](const void *table, size_t size) {
    // Treats the part after the header as an array of pointers and copies it out with memcpy. With
    // a 24-byte header and three 8-byte members, (48 - 24) / 8 gives 3 entries. This holds only
    // while every member has the size of a pointer, so a member of another size would break the
    // check.
    std::vector<const void *> out((size - sizeof(EFI_TABLE_HEADER)) / sizeof(void *));
    std::memcpy(out.data(), static_cast<const uint8_t *>(table) + sizeof(EFI_TABLE_HEADER),
                out.size() * sizeof(void *));
    return out;
  };
  for (const void *m : members(bs, sizeof *bs)) EXPECT_NE(m, nullptr);
  for (const void *m : members(rt, sizeof *rt)) EXPECT_NE(m, nullptr);
}

TEST_F(FirmwareTest, MembersTheDriverDoesNotUseTrapNamingTheService) {
  struct Case {
    const char *member;
    std::function<void()> call;
  };
  EFI_EVENT event = nullptr;
  UINTN index = 0;
  EFI_TIME time{};
  UINTN size = 0;
  // The arguments are mostly null or zero because the services are not meant to look at them: the
  // call must throw before it returns a status. To give one of these services a real
  // implementation, take its row out of this table.
  const Case cases[] = {
      {"SetTimer", [&] { bs->SetTimer(nullptr, TimerRelative, 10); }},
      {"WaitForEvent", [&] { bs->WaitForEvent(1, &event, &index); }},
      {"CheckEvent", [&] { bs->CheckEvent(nullptr); }},
      {"OpenProtocol", [&] { bs->OpenProtocol(nullptr, &kGuidA, nullptr, nullptr, nullptr, 0); }},
      {"InstallConfigurationTable", [&] { bs->InstallConfigurationTable(&kGuidA, nullptr); }},
      {"ExitBootServices", [&] { bs->ExitBootServices(nullptr, 0); }},
      {"AllocatePages", [&] { bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, nullptr); }},
      {"SetWatchdogTimer", [&] { bs->SetWatchdogTimer(0, 0, 0, nullptr); }},
      {"SetTime", [&] { rt->SetTime(&time); }},
      {"GetNextVariableName", [&] { rt->GetNextVariableName(&size, nullptr, nullptr); }},
      {"SetVirtualAddressMap", [&] { rt->SetVirtualAddressMap(0, 0, 0, nullptr); }},
      {"QueryVariableInfo", [&] { rt->QueryVariableInfo(0, nullptr, nullptr, nullptr); }},
  };
  for (const Case &c : cases) {
    // A row that does not throw is recorded with ADD_FAILURE, which does not stop the test, so the
    // remaining rows still run. An exception of another type is not caught here and ends the test.
    try {
      c.call();
      ADD_FAILURE() << c.member << " did not trap";
    } catch (const FirmwareViolation &violation) {
      EXPECT_THAT(violation.what(), HasSubstr(c.member));
    }
  }
}

// --- pool --------------------------------------------------------------------

TEST_F(FirmwareTest, AllocatePoolHandsOutGarbageFilledBlocksAccountedPerType) {
  void *a = nullptr;
  void *b = nullptr;
  void *c = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 24, &a), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePool(EfiRuntimeServicesData, 100, &b), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePool(EfiRuntimeServicesData, 4, &c), EFI_SUCCESS);
  const auto *bytes = static_cast<const uint8_t *>(a);
  // Pool memory comes back filled with 0xAF and not with zeros, so code that reads a block before
  // writing it does not pass by luck.
  for (int i = 0; i < 24; ++i) ASSERT_EQ(bytes[i], 0xAF) << "byte " << i;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
  EXPECT_EQ(fw.LiveBytes(EfiBootServicesData), 24u);
  // The two runtime blocks add up to 100 + 4 = 104 bytes: the count uses the requested sizes,
  // without padding or bookkeeping.
  EXPECT_EQ(fw.LiveBytes(EfiRuntimeServicesData), 104u);
  EXPECT_EQ(fw.AllocationCalls(), 3u);
  auto blocks = fw.LiveBlocks();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[1].address, b);
  EXPECT_EQ(blocks[1].type, EfiRuntimeServicesData);
  EXPECT_EQ(blocks[1].size, 100u);
  // Sequence numbers start at 1, so the second allocation has number 2 although it sits at index 1
  // of the list.
  EXPECT_EQ(blocks[1].sequence, 2u);

  EXPECT_EQ(bs->FreePool(b), EFI_SUCCESS);
  EXPECT_EQ(fw.LiveBytes(EfiRuntimeServicesData), 4u);
  blocks = fw.LiveBlocks();
  // Freeing the middle block closes the gap in the list and leaves the others in allocation order.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].address, a);
  EXPECT_EQ(blocks[1].address, c);
}

TEST_F(FirmwareTest, AllocatePoolRefusesBadArguments) {
  struct Case {
    EFI_MEMORY_TYPE type;
    bool nullBuffer;
  };
  // One row has a valid type and no place for the result. The others pass types that may not be
  // requested from the pool: two kinds of memory that are not handed out this way, the value just
  // past the known types, and one far beyond it.
  const Case cases[] = {
      {EfiBootServicesData, true},
      {EfiConventionalMemory, false},
      {EfiPersistentMemory, false},
      {EfiMaxMemoryType, false},
      {static_cast<EFI_MEMORY_TYPE>(0x6FFFFFFF), false},
  };
  for (const Case &c : cases) {
    void *block = nullptr;
    EXPECT_EQ(bs->AllocatePool(c.type, 16, c.nullBuffer ? nullptr : &block), EFI_INVALID_PARAMETER)
        << "type " << c.type;
    EXPECT_EQ(block, nullptr);
  }
  EXPECT_TRUE(fw.LiveBlocks().empty());
}

TEST_F(FirmwareTest, FreePoolOfAnythingButALiveBlockIsAViolation) {
  void *block = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 32, &block), EFI_SUCCESS);
  void *freed = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &freed), EFI_SUCCESS);
  ASSERT_EQ(bs->FreePool(freed), EFI_SUCCESS);
  uint64_t onStack = 0;
  struct Case {
    void *pointer;
    const char *message;
  };
  // Each row needs its own message, so the firmware must tell apart a block already freed, an
  // address it never handed out, and an address 8 bytes into a live 32-byte block.
  const Case cases[] = {
      {freed, "double free"},
      {&onStack, "not a pool block"},
      {static_cast<uint8_t *>(block) + 8, "not its start"},
  };
  for (const Case &c : cases) {
    try {
      bs->FreePool(c.pointer);
      ADD_FAILURE() << c.message << ": no violation";
    } catch (const FirmwareViolation &violation) {
      EXPECT_THAT(violation.what(), HasSubstr(c.message));
    }
  }
  // A null pointer is answered with an error status, unlike the bad pointers above, which throw.
  EXPECT_EQ(bs->FreePool(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.LiveBlocks().size(), 1u);  // the live block is untouched
}

TEST_F(FirmwareTest, FailAllocationAtFailsExactlyTheNthCallFromNow) {
  void *block = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &block), EFI_SUCCESS);
  // The count starts at this call, not at the start of the boot. One allocation has already been
  // made, so 2 means the third overall: first succeeds, second fails, third succeeds again.
  fw.FailAllocationAt(2);
  void *first = nullptr;
  // Starts as a non-null value so that the null check below proves the failing call wrote to the
  // output.
  void *second = reinterpret_cast<void *>(1);
  void *third = nullptr;
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &first), EFI_SUCCESS);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &second), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &third), EFI_SUCCESS);
  // The refused call is counted as well: four calls were made, and three of them left a live
  // block.
  EXPECT_EQ(fw.AllocationCalls(), 4u);
  EXPECT_EQ(fw.LiveBlocks().size(), 3u);
}

TEST_F(FirmwareTest, InstancesKeepTheirOwnState) {
  sim::VirtualClock otherClock;
  SimFirmware other(otherClock);
  void *mine = nullptr;
  void *theirs = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 10, &mine), EFI_SUCCESS);
  ASSERT_EQ(other.BootServices()->AllocatePool(EfiRuntimeServicesData, 20, &theirs), EFI_SUCCESS);
  // Stalls only the other instance: its clock moves by 5 us = 5000 ns while this fixture's clock
  // stays at 0. Each firmware drives just the clock it was built with.
  other.BootServices()->Stall(5);
  EXPECT_EQ(fw.LiveBytes(EfiBootServicesData), 10u);
  EXPECT_EQ(fw.LiveBytes(EfiRuntimeServicesData), 0u);
  EXPECT_EQ(other.LiveBytes(EfiRuntimeServicesData), 20u);
  EXPECT_EQ(clock.NowNs(), 0u);
  EXPECT_EQ(otherClock.NowNs(), 5000u);
  // A block of one instance is unknown to the other.
  EXPECT_THROW(other.BootServices()->FreePool(mine), FirmwareViolation);
}

// --- TPL and events ----------------------------------------------------------

TEST_F(FirmwareTest, NotificationsRunHighestTplFirstThenInSignalOrderEachAtItsTpl) {
  Probe a{1, &log}, b{2, &log}, c{3, &log}, d{4, &log};
  EFI_EVENT ea = MakeEvent(a, TPL_CALLBACK);
  EFI_EVENT eb = MakeEvent(b, TPL_NOTIFY);
  EFI_EVENT ec = MakeEvent(c, TPL_CALLBACK);
  EFI_EVENT ed = MakeEvent(d, TPL_NOTIFY);
  // At TPL_HIGH_LEVEL nothing can be dispatched, so all four signals queue up and the order seen
  // later is the queue's choice and not that of the signals alone.
  const EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(old, TPL_APPLICATION);
  for (EFI_EVENT e : {ea, eb, ec, ed}) ASSERT_EQ(bs->SignalEvent(e), EFI_SUCCESS);
  EXPECT_TRUE(log.runs.empty());
  bs->RestoreTPL(old);
  // Signalled as 1, 2, 3, 4, they run as 2, 4, 1, 3: both TPL_NOTIFY events first, then both
  // TPL_CALLBACK ones, each pair in signal order. The recorded TPL is the event's own and not the
  // level that RestoreTPL is heading for.
  EXPECT_THAT(log.runs, ElementsAre(std::make_pair(2, TPL_NOTIFY), std::make_pair(4, TPL_NOTIFY),
                                    std::make_pair(1, TPL_CALLBACK),
                                    std::make_pair(3, TPL_CALLBACK)));
  EXPECT_EQ(fw.CurrentTpl(), TPL_APPLICATION);
}

TEST_F(FirmwareTest, SignalEventDispatchesAtOnceOnlyBelowTheNotifyTpl) {
  Probe cb{1, &log}, nt{2, &log};
  EFI_EVENT callback = MakeEvent(cb, TPL_CALLBACK);
  EFI_EVENT notify = MakeEvent(nt, TPL_NOTIFY);

  bs->SignalEvent(callback);  // at TPL_APPLICATION: runs inside SignalEvent
  EXPECT_THAT(RunOrder(), ElementsAre(1));

  // A notification runs only while the current TPL is strictly below its own. At TPL_CALLBACK the
  // callback event therefore waits, while the TPL_NOTIFY event interrupts at once.
  bs->RaiseTPL(TPL_CALLBACK);
  bs->SignalEvent(callback);  // same level: waits
  bs->SignalEvent(notify);    // above: runs at once
  EXPECT_THAT(RunOrder(), ElementsAre(1, 2));
  bs->RaiseTPL(TPL_NOTIFY);
  bs->SignalEvent(notify);  // waits for the drop below TPL_NOTIFY
  EXPECT_THAT(RunOrder(), ElementsAre(1, 2));
  // Dropping to TPL_CALLBACK releases the TPL_NOTIFY event only. The callback event, signalled
  // earlier, is still at the current level and has to wait for the drop to TPL_APPLICATION.
  bs->RestoreTPL(TPL_CALLBACK);
  EXPECT_THAT(RunOrder(), ElementsAre(1, 2, 2));
  bs->RestoreTPL(TPL_APPLICATION);
  EXPECT_THAT(RunOrder(), ElementsAre(1, 2, 2, 1));
}

TEST_F(FirmwareTest, OneNotificationPerSignalStateAndResignalFromInsideRunsAgain) {
  Probe p{1, &log};
  EFI_EVENT event = MakeEvent(p, TPL_CALLBACK);
  // Raised above the event's TPL so that the three signals arrive before any run; they merge into
  // one pending notification.
  bs->RaiseTPL(TPL_NOTIFY);
  bs->SignalEvent(event);
  bs->SignalEvent(event);
  bs->SignalEvent(event);
  bs->RestoreTPL(TPL_APPLICATION);
  EXPECT_THAT(RunOrder(), ElementsAre(1));

  // The signal state is cleared before the function runs, so a signal from
  // inside it is a new one.
  p.resignal = 2;
  // With resignal = 2 this one signal gives three runs: the first two each signal again, the third
  // does not. Together with the run from before the log holds four entries. The inner signals come
  // at TPL_CALLBACK, so they wait for the current run to return.
  bs->SignalEvent(event);
  EXPECT_THAT(RunOrder(), ElementsAre(1, 1, 1, 1));
}

TEST_F(FirmwareTest, CloseEventWithdrawsAPendingNotification) {
  Probe p{1, &log}, q{2, &log};
  EFI_EVENT closed = MakeEvent(p, TPL_CALLBACK);
  EFI_EVENT kept = MakeEvent(q, TPL_CALLBACK);
  // The raised TPL keeps both notifications pending, so CloseEvent has something to withdraw. At
  // TPL_APPLICATION the function would already have run inside SignalEvent.
  bs->RaiseTPL(TPL_NOTIFY);
  bs->SignalEvent(closed);
  bs->SignalEvent(kept);
  EXPECT_EQ(bs->CloseEvent(closed), EFI_SUCCESS);
  bs->RestoreTPL(TPL_APPLICATION);
  EXPECT_THAT(RunOrder(), ElementsAre(2));
  EXPECT_EQ(fw.LiveEvents().size(), 1u);
  // The closed handle is recognised as such, not mistaken for a new event.
  EXPECT_THROW(bs->CloseEvent(closed), FirmwareViolation);
  // A stale handle is a violation, while a null handle in the next lines gets an ordinary error
  // status. Code under test may handle the second but must not cause the first.
  EXPECT_THROW(bs->SignalEvent(closed), FirmwareViolation);
  EXPECT_EQ(bs->CloseEvent(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->SignalEvent(nullptr), EFI_INVALID_PARAMETER);
}

// Asked to, the firmware hands a closed handle to the next event created,
// most recently closed first; the handle then names the new event only.
TEST_F(FirmwareTest, ClosedEventHandlesAreReusedWhenAskedTo) {
  Probe p{1, &log}, q{2, &log}, r{3, &log};
  fw.ReuseClosedEventHandles(true);
  EFI_EVENT first = MakeEvent(p, TPL_CALLBACK);
  EFI_EVENT second = MakeEvent(p, TPL_CALLBACK);
  ASSERT_EQ(bs->CloseEvent(first), EFI_SUCCESS);
  ASSERT_EQ(bs->CloseEvent(second), EFI_SUCCESS);
  // The handles come back like a stack: first was closed before second, so the next event created
  // gets second and the one after it gets first.
  EXPECT_EQ(MakeEvent(q, TPL_NOTIFY), second);
  EXPECT_EQ(MakeEvent(r, TPL_CALLBACK), first);
  ASSERT_EQ(fw.LiveEvents().size(), 2u);
  // The handle once belonged to probe 1 and now names the event of probe 2. The log must show id 2
  // at TPL_NOTIFY, which proves that nothing of the old event's function context or TPL is left.
  EXPECT_EQ(bs->SignalEvent(second), EFI_SUCCESS);
  EXPECT_THAT(RunOrder(), ElementsAre(2));
  EXPECT_EQ(log.runs.back().second, TPL_NOTIFY);
  // By default a closed handle stays dead.
  fw.ReuseClosedEventHandles(false);
  // At this point first names the event of probe 3, so it is a live handle that is being closed
  // here. With reuse off it is not given out again and signalling it is a violation.
  ASSERT_EQ(bs->CloseEvent(first), EFI_SUCCESS);
  EXPECT_NE(MakeEvent(p, TPL_CALLBACK), first);
  EXPECT_THROW(bs->SignalEvent(first), FirmwareViolation);
}

TEST_F(FirmwareTest, SignallingAGroupedEventSignalsItsWholeGroup) {
  Probe g1{1, &log}, g2{2, &log}, h{3, &log}, lone{4, &log};
  EFI_EVENT first = MakeEvent(g1, TPL_CALLBACK, &kGroupG);
  MakeEvent(g2, TPL_NOTIFY, &kGroupG);
  MakeEvent(h, TPL_CALLBACK, &kGroupH);
  MakeEvent(lone, TPL_CALLBACK);
  // Signalling one member reaches both members of group G, and the TPL_NOTIFY one runs first
  // although it was not the event named in the call. The event of group H and the one without a
  // group stay silent.
  bs->SignalEvent(first);
  EXPECT_THAT(RunOrder(), ElementsAre(2, 1));
  log.runs.clear();
  // Signals the group from the test's side by its GUID, with no event handle needed.
  fw.SignalEventGroup(kGroupH);
  EXPECT_THAT(RunOrder(), ElementsAre(3));
}

TEST_F(FirmwareTest, EventTypesForExitAndAddressChangeJoinThoseGroups) {
  Probe exit{1, &log}, change{2, &log};
  EFI_EVENT e1 = nullptr, e2 = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, &RecordNotify, &exit, &e1),
            EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEvent(EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_NOTIFY, &RecordNotify, &change,
                            &e2),
            EFI_SUCCESS);
  // Both events came from plain CreateEvent, which takes no group argument, so the group GUIDs
  // found here were derived from the event type alone. An event made this way gets the same
  // signals as one created with the group's GUID.
  auto events = fw.LiveEvents();
  ASSERT_EQ(events.size(), 2u);
  ASSERT_TRUE(events[0].group.has_value());
  EXPECT_TRUE(GuidEqual(*events[0].group, kEventGroupExitBootServicesGuid));
  ASSERT_TRUE(events[1].group.has_value());
  EXPECT_TRUE(GuidEqual(*events[1].group, kEventGroupVirtualAddressChangeGuid));
  // Each phase change reaches its own group: leaving boot services runs probe 1 only, and the
  // address change that follows runs probe 2 without running probe 1 again.
  fw.ExitBootServices();
  EXPECT_THAT(RunOrder(), ElementsAre(1));
  fw.SetVirtualAddressMap();
  EXPECT_THAT(RunOrder(), ElementsAre(1, 2));
}

TEST_F(FirmwareTest, CreateEventRefusesBadArguments) {
  Probe p{1, &log};
  struct Case {
    const char *what;
    uint32_t type;
    EFI_TPL tpl;
    bool withFunction;
    bool withGroup;
    bool nullOut;
  };
  // Each row breaks one rule and keeps the rest valid, so a refusal points at that rule. A notify
  // function may run at TPL_CALLBACK or TPL_NOTIFY but not at the two outer levels, and an exit
  // type may not name a group because the type already stands for one.
  const Case cases[] = {
      {"null event pointer", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, false, true},
      {"signal without function", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, false, false},
      {"notify at TPL_APPLICATION", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, false, false},
      {"notify at TPL_HIGH_LEVEL", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, false, false},
      {"wait and signal", EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, true, false, false},
      {"unknown type bit", EVT_NOTIFY_SIGNAL | 0x1000, TPL_CALLBACK, true, false, false},
      {"exit type with a group", EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, true, true, false},
  };
  for (const Case &c : cases) {
    EFI_EVENT event = reinterpret_cast<EFI_EVENT>(1);
    EXPECT_EQ(bs->CreateEventEx(c.type, c.tpl, c.withFunction ? &RecordNotify : nullptr, &p,
                                c.withGroup ? &kGroupG : nullptr, c.nullOut ? nullptr : &event),
              EFI_INVALID_PARAMETER)
        << c.what;
  }
  // A refused call must not leave a half-made event behind.
  EXPECT_TRUE(fw.LiveEvents().empty());
}

TEST_F(FirmwareTest, TplRuleBreachesAreViolations) {
  // From TPL_NOTIFY, raising to TPL_CALLBACK would in fact lower the level and restoring to
  // TPL_HIGH_LEVEL would raise it. Both throw, and neither moves the TPL, so the raise that
  // follows starts from TPL_NOTIFY.
  bs->RaiseTPL(TPL_NOTIFY);
  EXPECT_THROW(bs->RaiseTPL(TPL_CALLBACK), FirmwareViolation);
  EXPECT_THROW(bs->RestoreTPL(TPL_HIGH_LEVEL), FirmwareViolation);
  bs->RaiseTPL(TPL_HIGH_LEVEL);
  void *block = nullptr;
  EXPECT_THROW(bs->AllocatePool(EfiBootServicesData, 8, &block), FirmwareViolation);
  // Back to TPL_APPLICATION, otherwise the event below would stay pending and its notify function
  // would not run inside SignalEvent.
  bs->RestoreTPL(TPL_APPLICATION);

  Probe sloppy{1, &log};
  sloppy.leaveRaised = true;
  EFI_EVENT event = MakeEvent(sloppy, TPL_CALLBACK);
  try {
    // The probe returns at TPL_HIGH_LEVEL although it was started at TPL_CALLBACK. The firmware
    // compares the two when the function comes back, so the violation surfaces from this
    // SignalEvent call.
    bs->SignalEvent(event);
    ADD_FAILURE() << "a notify function returning at TPL_HIGH_LEVEL went unnoticed";
  } catch (const FirmwareViolation &violation) {
    EXPECT_THAT(violation.what(), HasSubstr("returned at TPL_HIGH_LEVEL instead of TPL_CALLBACK"));
  }
}

// Every service the driver calls has the TPL limit of UEFI's table of TPL
// restrictions: called at its limit it works, called one level above it is
// a violation that names the service, the TPL and the limit.
TEST_F(FirmwareTest, EveryServiceIsRefusedAboveItsTplLimit) {
  struct Case {
    const char *service;
    EFI_TPL limit;
    std::function<void()> call;
  };
  // Only the address of this object is used, as a non-null interface pointer.
  static int marker;
  Probe p{1, &log};
  // The handle carries kGuidA and not kGuidB. The rows for HandleProtocol and the Locate services
  // rely on the first, and the UninstallProtocolInterface row on the second.
  EFI_HANDLE handle = fw.InstallProtocol(nullptr, kGuidA, &marker);
  const std::u16string name = u"Probe";
  fw.PutVariable(name, kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1});
  uint8_t byte = 0;
  UINTN size = 0;
  // Each call has one known result at a permitted level, in some rows an error such as
  // EFI_INVALID_PARAMETER for a null argument. Above the limit the same call must throw instead,
  // which shows that the TPL is checked before the arguments. Rows run several times, so they must
  // not depend on being first.
  const Case cases[] = {
      {"AllocatePool", TPL_NOTIFY,
       [&] {
         void *block = nullptr;
         // An ASSERT inside a lambda leaves only the lambda, not the test, so the loop below still
         // restores the TPL and goes on.
         ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &block), EFI_SUCCESS);
         ASSERT_EQ(bs->FreePool(block), EFI_SUCCESS);
       }},
      {"FreePool", TPL_NOTIFY, [&] { EXPECT_EQ(bs->FreePool(nullptr), EFI_INVALID_PARAMETER); }},
      {"CreateEvent", TPL_NOTIFY,
       [&] {
         EFI_EVENT e = nullptr;
         EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &RecordNotify, &p, &e),
                   EFI_SUCCESS);
       }},
      {"CreateEventEx", TPL_NOTIFY,
       [&] {
         EFI_EVENT e = nullptr;
         EXPECT_EQ(
             bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &RecordNotify, &p, &kGroupG, &e),
             EFI_SUCCESS);
       }},
      {"CloseEvent", TPL_NOTIFY,
       [&] { EXPECT_EQ(bs->CloseEvent(nullptr), EFI_INVALID_PARAMETER); }},
      {"SignalEvent", TPL_HIGH_LEVEL,
       [&] { EXPECT_EQ(bs->SignalEvent(nullptr), EFI_INVALID_PARAMETER); }},
      {"InstallProtocolInterface", TPL_NOTIFY,
       [&] {
         // Starts from a null handle on each run so that the interface lands on a new handle.
         // Installing kGuidB on the shared handle would change the result of the uninstall row
         // that follows.
         EFI_HANDLE h = nullptr;
         EXPECT_EQ(bs->InstallProtocolInterface(&h, &kGuidB, EFI_NATIVE_INTERFACE, &marker),
                   EFI_SUCCESS);
       }},
      {"UninstallProtocolInterface", TPL_NOTIFY,
       [&] { EXPECT_EQ(bs->UninstallProtocolInterface(handle, &kGuidB, &marker), EFI_NOT_FOUND); }},
      {"HandleProtocol", TPL_NOTIFY,
       [&] {
         void *i = nullptr;
         EXPECT_EQ(bs->HandleProtocol(handle, &kGuidA, &i), EFI_SUCCESS);
       }},
      {"RegisterProtocolNotify", TPL_NOTIFY,
       [&] {
         void *key = nullptr;
         EXPECT_EQ(bs->RegisterProtocolNotify(&kGuidA, nullptr, &key), EFI_INVALID_PARAMETER);
       }},
      {"LocateHandle", TPL_NOTIFY,
       [&] {
         UINTN bytes = 0;
         EXPECT_EQ(bs->LocateHandle(ByProtocol, &kGuidA, nullptr, &bytes, nullptr),
                   EFI_BUFFER_TOO_SMALL);
       }},
      {"LocateHandleBuffer", TPL_NOTIFY,
       [&] {
         UINTN count = 0;
         EFI_HANDLE *buffer = nullptr;
         EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kGuidA, nullptr, &count, &buffer),
                   EFI_SUCCESS);
         EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
       }},
      {"LocateProtocol", TPL_NOTIFY,
       [&] {
         void *i = nullptr;
         EXPECT_EQ(bs->LocateProtocol(&kGuidA, nullptr, &i), EFI_SUCCESS);
       }},
      {"Stall", TPL_HIGH_LEVEL, [&] { EXPECT_EQ(bs->Stall(1), EFI_SUCCESS); }},
      {"CalculateCrc32", TPL_HIGH_LEVEL,
       [&] {
         uint32_t crc = 0;
         EXPECT_EQ(bs->CalculateCrc32(&byte, 1, &crc), EFI_SUCCESS);
       }},
      {"CopyMem", TPL_HIGH_LEVEL, [&] { bs->CopyMem(&byte, &byte, 1); }},
      {"SetMem", TPL_HIGH_LEVEL, [&] { bs->SetMem(&byte, 1, 0); }},
      {"GetVariable", TPL_CALLBACK,
       [&] {
         // GetVariable writes the size back, so it is set again before each run.
         size = 1;
         EXPECT_EQ(rt->GetVariable(u"Probe", &kGuidA, nullptr, &size, &byte), EFI_SUCCESS);
       }},
      {"SetVariable", TPL_CALLBACK,
       [&] {
         EXPECT_EQ(rt->SetVariable(u"Probe", &kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &byte),
                   EFI_SUCCESS);
       }},
      {"GetTime", TPL_CALLBACK,
       [&] {
         EFI_TIME time{};
         EXPECT_EQ(rt->GetTime(&time, nullptr), EFI_SUCCESS);
       }},
      {"ConvertPointer", TPL_HIGH_LEVEL,
       [&] {
         void *pointer = &byte;
         EXPECT_EQ(rt->ConvertPointer(0, &pointer), EFI_UNSUPPORTED);  // not in the address change
       }},
  };
  const EFI_TPL levels[] = {TPL_APPLICATION, TPL_CALLBACK, TPL_NOTIFY, TPL_HIGH_LEVEL};
  for (const Case &c : cases) {
    for (EFI_TPL level : levels) {
      SCOPED_TRACE(std::string(c.service) + " at " + sim::TplName(level));
      // Each pass starts at TPL_APPLICATION, so raising to any of the four levels, the same one
      // included, is allowed.
      const EFI_TPL old = bs->RaiseTPL(level);
      bool refused = false;
      try {
        c.call();
      } catch (const FirmwareViolation &violation) {
        refused = true;
        EXPECT_THAT(violation.what(),
                    HasSubstr(std::string(c.service) + " called at " + sim::TplName(level) +
                              " (allowed up to " + sim::TplName(c.limit) + ")"));
      }
      // The violation leaves the TPL where it was: restore it here.
      bs->RestoreTPL(old);
      // For a limit of TPL_CALLBACK the call has to work at the two lower levels and be refused at
      // the two upper ones. A service limited to TPL_HIGH_LEVEL must not be refused anywhere.
      EXPECT_EQ(refused, level > c.limit);
    }
  }
}

TEST_F(FirmwareTest, FailServiceInjectsTheStatusAtTheNthCall) {
  Probe p{1, &log};
  // The third argument counts calls of this service from now on: the first CreateEventEx succeeds,
  // the second fails, and the third works again because the failure strikes once.
  fw.FailService("CreateEventEx", EFI_OUT_OF_RESOURCES, 2);
  EFI_EVENT first = nullptr, second = nullptr, third = nullptr;
  EXPECT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &RecordNotify, &p, &kGroupG, &first),
            EFI_SUCCESS);
  EXPECT_EQ(
      bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &RecordNotify, &p, &kGroupG, &second),
      EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &RecordNotify, &p, &kGroupG, &third),
            EFI_SUCCESS);
  EXPECT_EQ(fw.LiveEvents().size(), 2u);

  uint64_t interface = 0;
  // The fourth argument makes the failure last, so every call from the first one on is refused
  // until it is lifted below. The handle must stay null, since no handle may be created for a
  // failed install.
  fw.FailService("InstallProtocolInterface", EFI_DEVICE_ERROR, 1, true);
  for (int i = 0; i < 2; ++i) {
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(bs->InstallProtocolInterface(&handle, &kGuidA, EFI_NATIVE_INTERFACE, &interface),
              EFI_DEVICE_ERROR);
    EXPECT_EQ(handle, nullptr);
  }
  // A status of EFI_SUCCESS lifts the lasting failure; without this line the final install would
  // still be refused.
  fw.FailService("InstallProtocolInterface", EFI_SUCCESS);
  // Without a call number the very next call is the one that fails, and only that one.
  fw.FailService("GetVariable", EFI_DEVICE_ERROR);
  fw.PutVariable(u"Setup", kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1});
  uint8_t byte = 0;
  UINTN size = 1;
  EXPECT_EQ(rt->GetVariable(u"Setup", &kGuidA, nullptr, &size, &byte), EFI_DEVICE_ERROR);
  EXPECT_EQ(rt->GetVariable(u"Setup", &kGuidA, nullptr, &size, &byte), EFI_SUCCESS);
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(bs->InstallProtocolInterface(&handle, &kGuidA, EFI_NATIVE_INTERFACE, &interface),
            EFI_SUCCESS);
  // Refused calls count too: two injected failures and one success make 3.
  EXPECT_EQ(fw.CallCount("InstallProtocolInterface"), 3u);
}

// --- protocol database -------------------------------------------------------

TEST_F(FirmwareTest, InstallProtocolInterfaceCreatesOrExtendsHandles) {
  uint64_t a = 1, b = 2, c = 3;
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&handle, &kGuidA, EFI_NATIVE_INTERFACE, &a), EFI_SUCCESS);
  ASSERT_NE(handle, nullptr);
  // A null handle asks for a new one, a valid handle gets the protocol added. The copy shows that
  // the second install leaves the caller's handle as it was, so the database still holds a single
  // handle.
  EFI_HANDLE same = handle;
  ASSERT_EQ(bs->InstallProtocolInterface(&same, &kGuidB, EFI_NATIVE_INTERFACE, &b), EFI_SUCCESS);
  EXPECT_EQ(same, handle);
  EXPECT_EQ(fw.Handles().size(), 1u);

  // An address the firmware never gave out as a handle, used to check that handles are looked up
  // and not taken on trust.
  EFI_HANDLE bogus = &c;
  EFI_HANDLE fresh = nullptr;
  struct Case {
    const char *what;
    EFI_HANDLE *handle;
    const EFI_GUID *guid;
    EFI_INTERFACE_TYPE type;
  };
  // Every row must fail without a side effect. The rows that pass fresh would create a handle if
  // they succeeded, so fresh staying null, one handle and two protocols afterwards show that
  // nothing was partly installed.
  const Case cases[] = {
      {"same GUID twice on a handle", &same, &kGuidA, EFI_NATIVE_INTERFACE},
      {"not a native interface", &fresh, &kGuidA, static_cast<EFI_INTERFACE_TYPE>(1)},
      {"null handle pointer", nullptr, &kGuidA, EFI_NATIVE_INTERFACE},
      {"null GUID", &fresh, nullptr, EFI_NATIVE_INTERFACE},
      {"unknown handle", &bogus, &kGuidA, EFI_NATIVE_INTERFACE},
  };
  for (const Case &k : cases) {
    EXPECT_EQ(bs->InstallProtocolInterface(k.handle, k.guid, k.type, &c), EFI_INVALID_PARAMETER)
        << k.what;
  }
  EXPECT_EQ(fresh, nullptr);
  EXPECT_EQ(fw.Handles().size(), 1u);
  EXPECT_EQ(fw.ProtocolsOn(handle).size(), 2u);

  void *found = nullptr;
  EXPECT_EQ(bs->HandleProtocol(handle, &kGuidB, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &b);
  const EFI_GUID missing = {9, 9, 9, {9}};
  // The handle exists but lacks the protocol, which gives EFI_UNSUPPORTED. An unknown handle gives
  // EFI_INVALID_PARAMETER and a protocol found on no handle gives EFI_NOT_FOUND. The output held
  // the address of b before this call, so the null check proves that it is cleared on failure.
  EXPECT_EQ(bs->HandleProtocol(handle, &missing, &found), EFI_UNSUPPORTED);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(bs->HandleProtocol(&c, &kGuidA, &found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateProtocol(&kGuidA, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &a);
  EXPECT_EQ(bs->LocateProtocol(&missing, nullptr, &found), EFI_NOT_FOUND);
  EXPECT_EQ(found, nullptr);
}

// Collects every interface the registration key yields when it fires.
struct KeyedProbe {
  SimFirmware *fw;
  const EFI_GUID *guid;
  void *key = nullptr;
  std::vector<std::vector<void *>> runs;
};

// Asks for the next interface of the registration until none is left. Each successful
// LocateProtocol with the key uses up one interface, which is what ends the loop. A run that finds
// nothing still adds an empty list, so it would show up in the tests.
void EFIAPI DrainRegistration(EFI_EVENT, void *context) {
  auto *probe = static_cast<KeyedProbe *>(context);
  std::vector<void *> seen;
  void *interface = nullptr;
  while (probe->fw->BootServices()->LocateProtocol(probe->guid, probe->key, &interface) ==
         EFI_SUCCESS) {
    seen.push_back(interface);
  }
  probe->runs.push_back(seen);
}

TEST_F(FirmwareTest, RegistrationKeysYieldEachNewInterfaceOnce) {
  KeyedProbe probe{&fw, &kGuidA, nullptr, {}};
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &DrainRegistration, &probe, &event),
            EFI_SUCCESS);
  uint64_t before = 0, p1 = 1, p2 = 2, p3 = 3, other = 4;
  EFI_HANDLE h = nullptr;
  // Installed before the registration, so the key must not yield it later even though the GUID
  // matches.
  ASSERT_EQ(bs->InstallProtocolInterface(&h, &kGuidA, EFI_NATIVE_INTERFACE, &before), EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kGuidA, event, &probe.key), EFI_SUCCESS);
  ASSERT_NE(probe.key, nullptr);
  EXPECT_TRUE(probe.runs.empty());  // registering does not signal

  // Reset to null so that each interface goes onto a handle of its own; a second kGuidA on the
  // same handle would be refused.
  h = nullptr;
  bs->InstallProtocolInterface(&h, &kGuidA, EFI_NATIVE_INTERFACE, &p1);
  ASSERT_EQ(probe.runs.size(), 1u);
  EXPECT_THAT(probe.runs[0], ElementsAre(&p1));  // not the one installed before

  // Two installations while the TPL blocks the notification: one run sees both.
  bs->RaiseTPL(TPL_NOTIFY);
  h = nullptr;
  bs->InstallProtocolInterface(&h, &kGuidA, EFI_NATIVE_INTERFACE, &p2);
  h = nullptr;
  bs->InstallProtocolInterface(&h, &kGuidA, EFI_NATIVE_INTERFACE, &p3);
  h = nullptr;
  bs->InstallProtocolInterface(&h, &kGuidB, EFI_NATIVE_INTERFACE, &other);
  bs->RestoreTPL(TPL_APPLICATION);
  ASSERT_EQ(probe.runs.size(), 2u);
  // The two installs merged into one notification, yet the key still lists both in install order.
  // The kGuidB interface is missing because the registration covers kGuidA only. This is why a
  // notify function must loop and not fetch just one interface.
  EXPECT_THAT(probe.runs[1], ElementsAre(&p2, &p3));

  void *interface = &other;
  // The run above emptied the registration, so the key finds nothing although four kGuidA
  // interfaces are still installed. A lookup with no key would succeed.
  EXPECT_EQ(bs->LocateProtocol(&kGuidA, probe.key, &interface), EFI_NOT_FOUND);
  EXPECT_EQ(interface, nullptr);
  // The key belongs to its GUID.
  EXPECT_THROW(bs->LocateProtocol(&kGuidB, probe.key, &interface), FirmwareViolation);
  // Closing the event withdraws the registration; its key goes stale.
  ASSERT_EQ(bs->CloseEvent(event), EFI_SUCCESS);
  EXPECT_THROW(bs->LocateProtocol(&kGuidA, probe.key, &interface), FirmwareViolation);
}

TEST_F(FirmwareTest, UninstallRemovesInterfaceHandleAndPendingNotification) {
  KeyedProbe probe{&fw, &kGuidA, nullptr, {}};
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &DrainRegistration, &probe, &event),
            EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kGuidA, event, &probe.key), EFI_SUCCESS);
  uint64_t gone = 1, stays = 2;
  EFI_HANDLE h1 = nullptr, h2 = nullptr;
  // Holds the notification back so that the uninstall happens between the signal and the run.
  bs->RaiseTPL(TPL_NOTIFY);
  bs->InstallProtocolInterface(&h1, &kGuidA, EFI_NATIVE_INTERFACE, &gone);
  bs->InstallProtocolInterface(&h2, &kGuidA, EFI_NATIVE_INTERFACE, &stays);
  EXPECT_EQ(bs->UninstallProtocolInterface(h1, &kGuidA, &stays), EFI_NOT_FOUND);  // wrong interface
  // Takes the interface out of the database and also out of what the key has still to yield.
  // Otherwise the notify function would be given a pointer its owner has already withdrawn.
  EXPECT_EQ(bs->UninstallProtocolInterface(h1, &kGuidA, &gone), EFI_SUCCESS);
  bs->RestoreTPL(TPL_APPLICATION);
  ASSERT_EQ(probe.runs.size(), 1u);
  EXPECT_THAT(probe.runs[0], ElementsAre(&stays));
  EXPECT_THAT(fw.Handles(), ElementsAre(h2));  // a handle without protocols is gone
  void *interface = nullptr;
  // The handle went away with its last protocol, so this is an invalid handle and not a handle
  // lacking the protocol, which would give EFI_UNSUPPORTED.
  EXPECT_EQ(bs->HandleProtocol(h1, &kGuidA, &interface), EFI_INVALID_PARAMETER);
}

TEST_F(FirmwareTest, LocateHandleReportsTheSizeItNeeds) {
  uint64_t a = 1, b = 2, c = 3;
  EFI_HANDLE h1 = fw.InstallProtocol(nullptr, kGuidA, &a);
  EFI_HANDLE h2 = fw.InstallProtocol(nullptr, kGuidB, &b);
  EFI_HANDLE h3 = fw.InstallProtocol(nullptr, kGuidA, &c);

  EFI_HANDLE buffer[4] = {};
  // Room for one handle while two carry kGuidA. The failing call writes the needed size back, and
  // the next call succeeds with that same variable, which is the usual two-step use.
  UINTN size = sizeof(EFI_HANDLE);
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kGuidA, nullptr, &size, buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kGuidA, nullptr, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(buffer[0], h1);
  EXPECT_EQ(buffer[1], h3);
  size = sizeof buffer;
  EXPECT_EQ(bs->LocateHandle(AllHandles, nullptr, nullptr, &size, buffer), EFI_SUCCESS);
  // The whole buffer of four was offered, but the size comes back as the three handles in use.
  // They are listed in creation order, so the kGuidB handle sits in the middle.
  EXPECT_EQ(size, 3 * sizeof(EFI_HANDLE));
  EXPECT_EQ(buffer[1], h2);
  const EFI_GUID missing = {7, 7, 7, {7}};
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &missing, nullptr, &size, buffer), EFI_NOT_FOUND);
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kGuidA, nullptr, nullptr, buffer), EFI_INVALID_PARAMETER);
}

TEST_F(FirmwareTest, LocateHandleBufferHandsThePoolBufferToTheCaller) {
  uint64_t a = 1, b = 2;
  EFI_HANDLE h1 = fw.InstallProtocol(nullptr, kGuidA, &a);
  EFI_HANDLE h2 = fw.InstallProtocol(nullptr, kGuidA, &b);
  UINTN count = 0;
  EFI_HANDLE *buffer = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &kGuidA, nullptr, &count, &buffer), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(buffer[0], h1);
  EXPECT_EQ(buffer[1], h2);
  auto blocks = fw.LiveBlocks();
  // The returned array is the only live block, so installing from the test's side takes nothing
  // from the pool. The caller owns the array and has to free it; its origin names the service,
  // which lets a leak be traced to this call.
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].address, buffer);
  EXPECT_EQ(blocks[0].type, EfiBootServicesData);
  EXPECT_STREQ(blocks[0].origin, "LocateHandleBuffer");
  EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
  EXPECT_TRUE(fw.LiveBlocks().empty());

  const EFI_GUID missing = {7, 7, 7, {7}};
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &missing, nullptr, &count, &buffer), EFI_NOT_FOUND);
  // On failure both outputs are reset. The buffer variable still held the address freed above, so
  // without the reset a caller could free it a second time.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(buffer, nullptr);
  // The service takes its array from the same pool as AllocatePool, so an injected allocation
  // failure reaches it as well and must leave no block behind.
  fw.FailAllocationAt(1);
  EXPECT_EQ(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &buffer),
            EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(fw.LiveBlocks().empty());
}

// The hook's lambda captures nothing and counts here, so a test has to set this to zero before it
// installs the hook.
int gDriverInstalls = 0;

TEST_F(FirmwareTest, DriverInstallHookSeesTableInstallsOnly) {
  gDriverInstalls = 0;
  fw.onDriverInstall = [](EFI_HANDLE, const EFI_GUID &guid, void *) {
    if (GuidEqual(guid, kGuidB)) ++gDriverInstalls;
  };
  uint64_t a = 1, b = 2;
  // This call puts the protocol in place on the test's behalf and must not fire the hook, which
  // reports only installs made through the service table.
  fw.InstallProtocol(nullptr, kGuidB, &a);
  EXPECT_EQ(gDriverInstalls, 0);
  EFI_HANDLE h = nullptr;
  bs->InstallProtocolInterface(&h, &kGuidB, EFI_NATIVE_INTERFACE, &b);
  EXPECT_EQ(gDriverInstalls, 1);
}

// --- variables ---------------------------------------------------------------

TEST_F(FirmwareTest, GetVariableReportsAbsenceSizeAndAttributes) {
  const std::vector<uint8_t> value = {1, 2, 3, 4, 5};
  constexpr uint32_t kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  fw.PutVariable(u"Setup", kGuidA, kAttributes, value);
  uint8_t data[8] = {};
  uint32_t attributes = 0;
  UINTN size = sizeof data;
  // The first lookup has a known GUID with an unknown name, the second a known name with the other
  // GUID. Both must match for a variable to be found.
  EXPECT_EQ(rt->GetVariable(u"Other", &kGuidA, &attributes, &size, data), EFI_NOT_FOUND);
  EXPECT_EQ(rt->GetVariable(u"Setup", &kGuidB, &attributes, &size, data), EFI_NOT_FOUND);

  size = 4;
  // Four bytes cannot hold the five stored, so the call reports the needed size and copies no part
  // of the value.
  EXPECT_EQ(rt->GetVariable(u"Setup", &kGuidA, &attributes, &size, data), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(data[0], 0);  // nothing copied
  size = 0;
  // A caller may pass no buffer at all while asking for the size; the attributes pointer is
  // optional too.
  EXPECT_EQ(rt->GetVariable(u"Setup", &kGuidA, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5u);

  size = sizeof data;
  ASSERT_EQ(rt->GetVariable(u"Setup", &kGuidA, &attributes, &size, data), EFI_SUCCESS);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(attributes, kAttributes);
  EXPECT_EQ(std::vector<uint8_t>(data, data + 5), value);
  EXPECT_EQ(rt->GetVariable(u"Setup", &kGuidA, nullptr, nullptr, data), EFI_INVALID_PARAMETER);
  size = sizeof data;
  // Here the size says there is room for the value, so the null buffer is an error and no longer a
  // size query.
  EXPECT_EQ(rt->GetVariable(u"Setup", &kGuidA, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(FirmwareTest, SetVariableWritesKeepsAttributesAndDeletes) {
  constexpr uint32_t kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                   EFI_VARIABLE_RUNTIME_ACCESS;
  const uint8_t value[3] = {7, 8, 9};
  ASSERT_EQ(rt->SetVariable(u"Flag", &kGuidA, kAttributes, sizeof value, value), EFI_SUCCESS);
  auto stored = fw.FindVariable(u"Flag", kGuidA);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->attributes, kAttributes);
  EXPECT_EQ(stored->data, std::vector<uint8_t>({7, 8, 9}));

  // Other attributes on an existing variable: refused, value kept.
  const uint8_t other = 1;
  // The stored attributes are fixed at creation. Changing them takes a delete and a new write; a
  // direct write with others is refused and the three old bytes remain.
  EXPECT_EQ(rt->SetVariable(u"Flag", &kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &other),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.FindVariable(u"Flag", kGuidA)->data.size(), 3u);

  struct Case {
    const char *what;
    uint32_t attributes;
    UINTN size;
  };
  // The first row deletes by size, with the attributes still matching. The second deletes by
  // attributes, although a data size is given.
  const Case deletions[] = {{"size 0", kAttributes, 0}, {"attributes 0", 0, 1}};
  for (const Case &c : deletions) {
    ASSERT_EQ(rt->SetVariable(u"Flag", &kGuidA, kAttributes, sizeof value, value), EFI_SUCCESS);
    EXPECT_EQ(rt->SetVariable(u"Flag", &kGuidA, c.attributes, c.size, value), EFI_SUCCESS) << c.what;
    EXPECT_FALSE(fw.FindVariable(u"Flag", kGuidA).has_value()) << c.what;
    // A second delete must find nothing, which shows the first removed the entry and did not
    // merely empty it.
    EXPECT_EQ(rt->SetVariable(u"Flag", &kGuidA, c.attributes, c.size, value), EFI_NOT_FOUND)
        << c.what << " of an absent variable";
  }
  EXPECT_EQ(rt->SetVariable(u"Flag", &kGuidA, EFI_VARIABLE_RUNTIME_ACCESS, 1, value),
            EFI_INVALID_PARAMETER);  // runtime access needs boot-service access
  EXPECT_EQ(rt->SetVariable(u"Flag", &kGuidA, kAttributes, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(fw.Variables().empty());
}

TEST_F(FirmwareTest, InjectedVariableFailuresStrikeOnceOrAlwaysAndAreLogged) {
  fw.PutVariable(u"Setup", kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1});
  fw.FailGetVariable(u"Setup", EFI_DEVICE_ERROR);
  // The last argument makes this failure hold for every write, while the read failure above is
  // used up by one call.
  fw.FailSetVariable(u"Setup", EFI_WRITE_PROTECTED, true);
  uint8_t byte = 0;
  UINTN size = 1;
  EXPECT_EQ(rt->GetVariable(u"Setup", &kGuidA, nullptr, &size, &byte), EFI_DEVICE_ERROR);
  EXPECT_EQ(rt->GetVariable(u"Setup", &kGuidA, nullptr, &size, &byte), EFI_SUCCESS);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(rt->SetVariable(u"Setup", &kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &byte),
              EFI_WRITE_PROTECTED);
  }
  const auto &calls = fw.VariableCalls();
  // The log holds the calls made through the service table in order, failed ones included: entries
  // 0 and 1 are the reads, 2 and 3 the writes. The detail text quotes the variable's name.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].service, "GetVariable");
  EXPECT_EQ(calls[0].status, EFI_DEVICE_ERROR);
  EXPECT_THAT(calls[0].detail, HasSubstr("\"Setup\""));
  EXPECT_EQ(calls[1].status, EFI_SUCCESS);
  EXPECT_EQ(calls[3].service, "SetVariable");
  EXPECT_EQ(calls[3].status, EFI_WRITE_PROTECTED);
}

// --- time --------------------------------------------------------------------

TEST_F(FirmwareTest, StallAdvancesTheVirtualClockExactly) {
  EXPECT_EQ(bs->Stall(1), EFI_SUCCESS);
  EXPECT_EQ(clock.NowNs(), 1000u);
  bs->Stall(255u * 1000000u);
  // The first microsecond is still included: 1000 ns plus 255,000,000 us times 1000 gives
  // 255,000,001,000 ns.
  EXPECT_EQ(clock.NowNs(), 255000001000u);
}

TEST_F(FirmwareTest, GetTimeFollowsTheRtcAndVirtualTime) {
  struct Case {
    EFI_TIME start;
    uint64_t elapsedNs;
    uint16_t year;
    uint8_t month, day, hour, minute, second;
  };
  // The first two rows also carry time zone 0x07FF and the others 0, since GetTime must return the
  // zone it was set with. One second carries 23:59:59 into the next year, into 29 February 2028,
  // and in 2100 straight to 1 March because century years not divisible by 400 have no leap day.
  const Case cases[] = {
      {{2026, 1, 1, 0, 0, 0, 0, 0, 0x07FF, 0, 0}, 999999999, 2026, 1, 1, 0, 0, 0},
      {{2026, 1, 1, 0, 0, 0, 0, 0, 0x07FF, 0, 0}, 90061000000000ull, 2026, 1, 2, 1, 1, 1},
      {{2026, 12, 31, 23, 59, 59, 0, 0, 0, 0, 0}, 1000000000, 2027, 1, 1, 0, 0, 0},
      {{2028, 2, 28, 23, 59, 59, 0, 0, 0, 0, 0}, 1000000000, 2028, 2, 29, 0, 0, 0},
      {{2100, 2, 28, 23, 59, 59, 0, 0, 0, 0, 0}, 1000000000, 2100, 3, 1, 0, 0, 0},
  };
  for (const Case &c : cases) {
    // Sets a new starting point at the clock's present value. The clock still holds the time added
    // by earlier rows, which must not leak into this one.
    fw.SetRtc(c.start);
    clock.AdvanceNs(c.elapsedNs);
    EFI_TIME t{};
    EFI_TIME_CAPABILITIES caps{};
    ASSERT_EQ(rt->GetTime(&t, &caps), EFI_SUCCESS);
    EXPECT_EQ(t.Year, c.year);
    EXPECT_EQ(t.Month, c.month);
    EXPECT_EQ(t.Day, c.day);
    EXPECT_EQ(t.Hour, c.hour);
    EXPECT_EQ(t.Minute, c.minute);
    EXPECT_EQ(t.Second, c.second);
    EXPECT_EQ(t.TimeZone, c.start.TimeZone);
    EXPECT_EQ(caps.Resolution, 1u);
  }
}

TEST_F(FirmwareTest, GetTimeDefaultsAndInjectedFailure) {
  EFI_TIME t{};
  // With no SetRtc call the date starts at midnight on 1 January 2026, and the capabilities
  // pointer may be null.
  ASSERT_EQ(rt->GetTime(&t, nullptr), EFI_SUCCESS);
  EXPECT_EQ(t.Year, 2026);
  EXPECT_EQ(t.Month, 1);
  EXPECT_EQ(t.Day, 1);
  EXPECT_EQ(t.Hour, 0);
  fw.FailGetTime(EFI_DEVICE_ERROR);
  EXPECT_EQ(rt->GetTime(&t, nullptr), EFI_DEVICE_ERROR);
  fw.FailGetTime(EFI_SUCCESS);
  EXPECT_EQ(rt->GetTime(&t, nullptr), EFI_SUCCESS);
  EXPECT_EQ(rt->GetTime(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

// --- small services ----------------------------------------------------------

TEST_F(FirmwareTest, CalculateCrc32IsTheStandardCrc) {
  const char *text = "123456789";
  uint32_t crc = 0;
  ASSERT_EQ(bs->CalculateCrc32(text, 9, &crc), EFI_SUCCESS);
  // This is the published check value of CRC-32 for the digits 1 to 9. The length 9 leaves out the
  // string's terminating zero.
  EXPECT_EQ(crc, 0xCBF43926u);
  const uint8_t zero = 0;
  ASSERT_EQ(bs->CalculateCrc32(&zero, 1, &crc), EFI_SUCCESS);
  EXPECT_EQ(crc, 0xD202EF8Du);
  EXPECT_EQ(bs->CalculateCrc32(nullptr, 9, &crc), EFI_INVALID_PARAMETER);
  // An empty range is refused and does not give the checksum of no data.
  EXPECT_EQ(bs->CalculateCrc32(text, 0, &crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CalculateCrc32(text, 9, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(FirmwareTest, CopyMemHandlesOverlapAndSetMemFills) {
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Source and target overlap with the target higher. A plain copy from low to high would read
  // bytes it had just overwritten and give 1, 2, 1, 2, 1, 2, 1, 8; the expected result keeps the
  // original 1 to 5.
  bs->CopyMem(bytes + 2, bytes, 5);
  EXPECT_THAT(bytes, ElementsAre(1, 2, 1, 2, 3, 4, 5, 8));
  // The opposite overlap, with the target lower, where copying from high to low would spoil the
  // source. Bytes 3 to 7, now 2, 3, 4, 5, 8, move to the front and the last three stay.
  bs->CopyMem(bytes, bytes + 3, 5);
  EXPECT_THAT(bytes, ElementsAre(2, 3, 4, 5, 8, 4, 5, 8));
  bs->SetMem(bytes + 1, 3, 0xEE);
  EXPECT_THAT(bytes, ElementsAre(2, 0xEE, 0xEE, 0xEE, 8, 4, 5, 8));
}

// --- boot phases -------------------------------------------------------------

TEST_F(FirmwareTest, AfterExitBootServicesEveryBootServiceTraps) {
  Probe exit{1, &log};
  MakeEvent(exit, TPL_NOTIFY, &kEventGroupExitBootServicesGuid);
  void *kept = nullptr;
  // Allocated before the exit so that the FreePool row below has a valid block: its failure can
  // then come only from the boot phase.
  ASSERT_EQ(bs->AllocatePool(EfiRuntimeServicesData, 8, &kept), EFI_SUCCESS);
  fw.ExitBootServices();
  EXPECT_THAT(RunOrder(), ElementsAre(1));
  EXPECT_TRUE(fw.BootServicesExited());

  void *out = nullptr;
  EFI_EVENT event = nullptr;
  EFI_HANDLE handle = nullptr;
  uint32_t crc = 0;
  UINTN count = 0;
  EFI_HANDLE *buffer = nullptr;
  // Several rows pass null handles or events that would earn an error status during boot. After
  // the exit they must throw instead, so the phase is checked before the arguments.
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
      EXPECT_THAT(violation.what(), HasSubstr(std::string(call.first) + " called after ExitBootServices"));
    }
  }
  // Runtime services stay.
  EFI_TIME t{};
  EXPECT_EQ(rt->GetTime(&t, nullptr), EFI_SUCCESS);
}

TEST_F(FirmwareTest, ExitBootServicesNotificationsMayNotAllocate) {
  Probe greedy{1, &log};
  greedy.allocate = true;
  // The event joins the exit group through its type, so no group GUID is passed; the refusal
  // tested here thus covers events created either way only as far as they share that group.
  MakeEvent(greedy, TPL_NOTIFY, nullptr, EVT_SIGNAL_EXIT_BOOT_SERVICES);
  try {
    // The violation is raised in the AllocatePool call inside the notify function and travels
    // through it and the dispatcher to this call.
    fw.ExitBootServices();
    ADD_FAILURE() << "an allocation in an ExitBootServices notification went unnoticed";
  } catch (const FirmwareViolation &violation) {
    EXPECT_THAT(violation.what(), HasSubstr("inside an ExitBootServices notification"));
  }
}

TEST_F(FirmwareTest, VariablesWithoutRuntimeAccessVanishAtExitBootServices) {
  fw.PutVariable(u"BootOnly", kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1});
  fw.PutVariable(u"Both", kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                 {2});
  fw.ExitBootServices();
  uint8_t byte = 0;
  UINTN size = 1;
  // The entry was stored with boot-service access only, so it now looks absent, while the other
  // one keeps its value.
  EXPECT_EQ(rt->GetVariable(u"BootOnly", &kGuidA, nullptr, &size, &byte), EFI_NOT_FOUND);
  EXPECT_EQ(rt->GetVariable(u"Both", &kGuidA, nullptr, &size, &byte), EFI_SUCCESS);
  EXPECT_EQ(byte, 2);
  EXPECT_EQ(rt->SetVariable(u"BootOnly", &kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &byte),
            EFI_INVALID_PARAMETER);
}

// Three conversion attempts with their results. A test fills the pointers first; the notify
// function then overwrites each one in place and stores its status at the same index.
struct Converter {
  SimFirmware *fw;
  void *pointers[3];
  EFI_STATUS statuses[3];
};

// Slot 1 is converted with EFI_OPTIONAL_PTR, slots 0 and 2 without it. Putting null in both 1 and
// 2 therefore shows what the flag changes.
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
  const Case cases[] = {{SimFirmware::PointerConversion::Identity, 0},
                        {SimFirmware::PointerConversion::AddVirtualOffset,
                         SimFirmware::kVirtualOffset}};
  for (const Case &c : cases) {
    sim::VirtualClock localClock;
    // Each row takes its own firmware through the exit and the address change, so the second row
    // does not start from a boot that has already passed both.
    SimFirmware local(localClock);
    local.SetPointerConversion(c.mode);
    uint64_t target = 0;
    Converter conv{&local, {&target, nullptr, nullptr}, {}};
    EFI_EVENT event = nullptr;
    ASSERT_EQ(local.BootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &ConvertAll, &conv,
                                                  &kEventGroupVirtualAddressChangeGuid, &event),
              EFI_SUCCESS);
    void *early = &target;
    // Outside the address change the call is refused and the pointer is left as it was.
    EXPECT_EQ(local.RuntimeServices()->ConvertPointer(0, &early), EFI_UNSUPPORTED);
    EXPECT_EQ(early, &target);
    // Boot services end before the address map is set, which is the order a UEFI boot follows. The
    // second call signals the group and so runs ConvertAll.
    local.ExitBootServices();
    local.SetVirtualAddressMap();
    EXPECT_EQ(conv.statuses[0], EFI_SUCCESS);
    // The identity mode adds 0, so a forgotten conversion would go unnoticed; the other mode moves
    // the address by kVirtualOffset, and an unconverted pointer then differs.
    EXPECT_EQ(reinterpret_cast<uint64_t>(conv.pointers[0]),
              reinterpret_cast<uint64_t>(&target) + c.offset);
    EXPECT_EQ(conv.statuses[1], EFI_SUCCESS);  // null allowed with EFI_OPTIONAL_PTR
    EXPECT_EQ(conv.statuses[2], EFI_INVALID_PARAMETER);
    // The list keeps the values as they were passed in, before conversion, and includes the null
    // that was refused. The early call made outside the address change is neither listed nor
    // counted as a refusal, so the count is 1.
    EXPECT_THAT(local.ConvertedPointers(),
                ElementsAre(reinterpret_cast<uint64_t>(&target), 0u, 0u));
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
  // Reading the function pointer from a volatile variable keeps the compiler from resolving the
  // call at build time, so the exception has to unwind through a real frame with the EFIAPI
  // calling convention.
  EFI_STATUS(EFIAPI * volatile caller)(EFI_RUNTIME_SERVICES *) = &CallReset;
  try {
    caller(rt);
    ADD_FAILURE() << "ResetSystem returned";
  } catch (const sim::SystemReset &reset) {
    EXPECT_EQ(reset.type, EfiResetShutdown);
    EXPECT_EQ(reset.status, EFI_DEVICE_ERROR);
  }
  // The reset is also kept in the firmware, for a test that does not catch the exception itself.
  ASSERT_TRUE(fw.LastReset().has_value());
  EXPECT_EQ(fw.LastReset()->type, EfiResetShutdown);
  // The boot has ended: any further service call is a fault.
  EXPECT_THROW(bs->Stall(1), FirmwareViolation);
}

TEST_F(FirmwareTest, ResetSystemFromANotifyFunctionReachesTheCaller) {
  Probe resetter{1, &log};
  resetter.reset = true;
  EFI_EVENT event = MakeEvent(resetter, TPL_CALLBACK);
  try {
    // The exception starts in the notify function and must pass through the firmware's dispatcher
    // unchanged, neither swallowed nor turned into a status. Type and status are the ones
    // RecordNotify passed.
    bs->SignalEvent(event);
    ADD_FAILURE() << "ResetSystem returned";
  } catch (const sim::SystemReset &reset) {
    EXPECT_EQ(reset.type, EfiResetWarm);
    EXPECT_EQ(reset.status, EFI_ABORTED);
  }
}

TEST_F(FirmwareTest, CallLogKeepsOrderStatusAndTime) {
  void *block = nullptr;
  bs->AllocatePool(EfiBootServicesData, 4, &block);
  bs->Stall(10);
  void *interface = nullptr;
  bs->LocateProtocol(&kPcdProtocolGuid, nullptr, &interface);
  const auto &calls = fw.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].service, "AllocatePool");
  EXPECT_EQ(calls[1].service, "Stall");
  EXPECT_EQ(calls[2].service, "LocateProtocol");
  // The log entry shows the protocol by a readable name and not only as a GUID.
  EXPECT_THAT(calls[2].detail, HasSubstr("PCD"));
  EXPECT_EQ(calls[2].status, EFI_NOT_FOUND);
  // Ten microseconds of Stall are 10,000 ns, so the entry carries the virtual time at which the
  // call was made.
  EXPECT_EQ(calls[2].timeNs, 10000u);
}

TEST_F(FirmwareTest, ConfigurationTablesAreListedAndSignalTheirGroup) {
  Probe acpi{1, &log};
  // The table's own GUID serves as the event group, so an event in that group learns when the
  // table is installed.
  MakeEvent(acpi, TPL_CALLBACK, &kAcpi20TableGuid);
  uint64_t table = 0;
  fw.InstallConfigurationTable(kAcpi20TableGuid, &table);
  EXPECT_THAT(RunOrder(), ElementsAre(1));
  EFI_SYSTEM_TABLE *st = fw.SystemTable();
  // The fixture starts without configuration tables, so the one installed is entry 0. The entry
  // holds the caller's pointer itself, so the table's memory must stay valid while it is listed.
  ASSERT_EQ(st->NumberOfTableEntries, 1u);
  EXPECT_TRUE(GuidEqual(st->ConfigurationTable[0].VendorGuid, kAcpi20TableGuid));
  EXPECT_EQ(st->ConfigurationTable[0].VendorTable, &table);
}

}  // namespace

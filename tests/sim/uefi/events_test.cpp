// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated firmware's TPL and events: the order notifications run in,
// signalling, closing, event groups and the TPL rules.
#include "tests/sim/uefi/firmware_fixture.h"

namespace simtest {
namespace {

// Checks when the simulated firmware runs event notifications and which misuse it rejects. A test
// makes events through the fixture, each tied to a Probe, and raises the TPL to hold notifications
// back or restores it to let them go. RecordNotify then adds the probe's id and the current TPL to
// the log, which the test compares with the expected order. Notifications run inside SignalEvent,
// RestoreTPL or the firmware's own group signals, so the log can be checked as soon as those
// return. Bad arguments come back as a status, while breaches of the rules throw
// FirmwareViolation.
TEST_F(FirmwareTest, NotificationsRunHighestTplFirstThenInSignalOrderEachAtItsTpl) {
  Probe a{1, &log}, b{2, &log}, c{3, &log}, d{4, &log};
  EFI_EVENT ea = MakeEvent(a, TPL_CALLBACK);
  EFI_EVENT eb = MakeEvent(b, TPL_NOTIFY);
  EFI_EVENT ec = MakeEvent(c, TPL_CALLBACK);
  EFI_EVENT ed = MakeEvent(d, TPL_NOTIFY);
  const EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(old, TPL_APPLICATION);
  // The signal order alternates between the two levels, so plain signal order would log 1, 2, 3,
  // 4. The expected 2, 4, 1, 3 needs sorting by TPL first and by signal order within a level.
  for (EFI_EVENT e : {ea, eb, ec, ed}) ASSERT_EQ(bs->SignalEvent(e), EFI_SUCCESS);
  EXPECT_TRUE(log.runs.empty());
  bs->RestoreTPL(old);
  EXPECT_THAT(log.runs,
              ElementsAre(std::make_pair(2, TPL_NOTIFY), std::make_pair(4, TPL_NOTIFY),
                          std::make_pair(1, TPL_CALLBACK), std::make_pair(3, TPL_CALLBACK)));
  EXPECT_EQ(fw.CurrentTpl(), TPL_APPLICATION);
}

TEST_F(FirmwareTest, SignalEventDispatchesAtOnceOnlyBelowTheNotifyTpl) {
  Probe cb{1, &log}, nt{2, &log};
  EFI_EVENT callback = MakeEvent(cb, TPL_CALLBACK);
  EFI_EVENT notify = MakeEvent(nt, TPL_NOTIFY);

  bs->SignalEvent(callback);  // at TPL_APPLICATION: runs inside SignalEvent
  EXPECT_THAT(RunOrder(), ElementsAre(1));

  bs->RaiseTPL(TPL_CALLBACK);
  bs->SignalEvent(callback);  // same level: waits
  bs->SignalEvent(notify);    // above: runs at once
  EXPECT_THAT(RunOrder(), ElementsAre(1, 2));
  bs->RaiseTPL(TPL_NOTIFY);
  bs->SignalEvent(notify);  // waits for the drop below TPL_NOTIFY
  EXPECT_THAT(RunOrder(), ElementsAre(1, 2));
  // Only the TPL_NOTIFY event is released here. The callback signalled earlier still waits,
  // because the TPL must drop below its level and not just reach it.
  bs->RestoreTPL(TPL_CALLBACK);
  EXPECT_THAT(RunOrder(), ElementsAre(1, 2, 2));
  bs->RestoreTPL(TPL_APPLICATION);
  EXPECT_THAT(RunOrder(), ElementsAre(1, 2, 2, 1));
}

TEST_F(FirmwareTest, OneNotificationPerSignalStateAndResignalFromInsideRunsAgain) {
  Probe p{1, &log};
  EFI_EVENT event = MakeEvent(p, TPL_CALLBACK);
  // Holds the notification back so that all three signals arrive while it is pending; they merge
  // into one run.
  bs->RaiseTPL(TPL_NOTIFY);
  bs->SignalEvent(event);
  bs->SignalEvent(event);
  bs->SignalEvent(event);
  bs->RestoreTPL(TPL_APPLICATION);
  EXPECT_THAT(RunOrder(), ElementsAre(1));

  // The signal state is cleared before the function runs, so a signal from
  // inside it is a new one.
  p.resignal = 2;
  // This signal plus two from inside the function makes three runs, which with the one above gives
  // four entries. Clearing the signal state after the function returned would lose the inner
  // signals.
  bs->SignalEvent(event);
  EXPECT_THAT(RunOrder(), ElementsAre(1, 1, 1, 1));
}

TEST_F(FirmwareTest, CloseEventWithdrawsAPendingNotification) {
  Probe p{1, &log}, q{2, &log};
  EFI_EVENT closed = MakeEvent(p, TPL_CALLBACK);
  EFI_EVENT kept = MakeEvent(q, TPL_CALLBACK);
  // Keeps both notifications pending, so that CloseEvent has a queued one to withdraw.
  bs->RaiseTPL(TPL_NOTIFY);
  bs->SignalEvent(closed);
  bs->SignalEvent(kept);
  EXPECT_EQ(bs->CloseEvent(closed), EFI_SUCCESS);
  bs->RestoreTPL(TPL_APPLICATION);
  EXPECT_THAT(RunOrder(), ElementsAre(2));
  EXPECT_EQ(fw.LiveEvents().size(), 1u);
  // The closed handle is recognised as such, not mistaken for a new event.
  EXPECT_THROW(bs->CloseEvent(closed), FirmwareViolation);
  // A closed handle throws, whereas a null handle is an ordinary bad argument and only returns a
  // status.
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
  // second was closed last and is therefore handed out first; the next event gets first.
  EXPECT_EQ(MakeEvent(q, TPL_NOTIFY), second);
  EXPECT_EQ(MakeEvent(r, TPL_CALLBACK), first);
  ASSERT_EQ(fw.LiveEvents().size(), 2u);
  EXPECT_EQ(bs->SignalEvent(second), EFI_SUCCESS);
  // Probe q ran and not p, and at TPL_NOTIFY rather than the closed event's TPL_CALLBACK, so
  // nothing of the old event survives in the handle.
  EXPECT_THAT(RunOrder(), ElementsAre(2));
  EXPECT_EQ(log.runs.back().second, TPL_NOTIFY);
  // By default a closed handle stays dead.
  fw.ReuseClosedEventHandles(false);
  ASSERT_EQ(bs->CloseEvent(first), EFI_SUCCESS);
  EXPECT_NE(MakeEvent(p, TPL_CALLBACK), first);
  EXPECT_THROW(bs->SignalEvent(first), FirmwareViolation);
}

TEST_F(FirmwareTest, SignallingAGroupedEventSignalsItsWholeGroup) {
  Probe g1{1, &log}, g2{2, &log}, h{3, &log}, lone{4, &log};
  EFI_EVENT first = MakeEvent(g1, TPL_CALLBACK, &kGroupG);
  // The returned handles are not needed: these events only have to exist, as members of a group or
  // as bystanders.
  MakeEvent(g2, TPL_NOTIFY, &kGroupG);
  MakeEvent(h, TPL_CALLBACK, &kGroupH);
  MakeEvent(lone, TPL_CALLBACK);
  bs->SignalEvent(first);
  // Only first was signalled, yet g2 runs before it because its TPL is higher. The events of group
  // H and of no group stay quiet.
  EXPECT_THAT(RunOrder(), ElementsAre(2, 1));
  log.runs.clear();
  fw.SignalEventGroup(kGroupH);
  EXPECT_THAT(RunOrder(), ElementsAre(3));
}

TEST_F(FirmwareTest, EventTypesForExitAndAddressChangeJoinThoseGroups) {
  Probe exit{1, &log}, change{2, &log};
  EFI_EVENT e1 = nullptr, e2 = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, &RecordNotify, &exit, &e1),
            EFI_SUCCESS);
  ASSERT_EQ(
      bs->CreateEvent(EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_NOTIFY, &RecordNotify, &change, &e2),
      EFI_SUCCESS);
  // The events are expected in creation order, so index 0 is the exit event and index 1 the
  // address change event.
  auto events = fw.LiveEvents();
  ASSERT_EQ(events.size(), 2u);
  ASSERT_TRUE(events[0].group.has_value());
  EXPECT_TRUE(GuidEqual(*events[0].group, kEventGroupExitBootServicesGuid));
  ASSERT_TRUE(events[1].group.has_value());
  EXPECT_TRUE(GuidEqual(*events[1].group, kEventGroupVirtualAddressChangeGuid));
  // Must come before SetVirtualAddressMap, as on real firmware; each step may wake only its own
  // group.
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
  // Each row spoils a valid call in one respect, so a refusal can be traced to that rule. In the
  // last row the event type already implies a group, and a second one conflicts with it.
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
  bs->RaiseTPL(TPL_NOTIFY);
  // From TPL_NOTIFY, RaiseTPL may not go down to TPL_CALLBACK, and RestoreTPL may not go up to
  // TPL_HIGH_LEVEL.
  EXPECT_THROW(bs->RaiseTPL(TPL_CALLBACK), FirmwareViolation);
  EXPECT_THROW(bs->RestoreTPL(TPL_HIGH_LEVEL), FirmwareViolation);
  bs->RaiseTPL(TPL_HIGH_LEVEL);
  void *block = nullptr;
  // Pool allocation is allowed up to TPL_NOTIFY only, so it has to fail at this level.
  EXPECT_THROW(bs->AllocatePool(EfiBootServicesData, 8, &block), FirmwareViolation);
  // Needed for the next part: at a raised TPL the event would wait instead of running inside
  // SignalEvent.
  bs->RestoreTPL(TPL_APPLICATION);

  Probe sloppy{1, &log};
  sloppy.leaveRaised = true;
  EFI_EVENT event = MakeEvent(sloppy, TPL_CALLBACK);
  // Caught by hand rather than with EXPECT_THROW because the message is checked too: it must name
  // both the level found and the level expected.
  try {
    bs->SignalEvent(event);
    ADD_FAILURE() << "a notify function returning at TPL_HIGH_LEVEL went unnoticed";
  } catch (const FirmwareViolation &violation) {
    EXPECT_THAT(violation.what(), HasSubstr("returned at TPL_HIGH_LEVEL instead of TPL_CALLBACK"));
  }
}

}  // namespace
}  // namespace simtest

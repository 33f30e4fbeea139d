// SPDX-License-Identifier: BSD-2-Clause-Patent
// Entry and start-up: "ServerSetup" handling, PCD publication, the
// interface readiness walk and the notifications it registers, the deferred
// start through OnInterfaceProtocol, and the clean-up when the entry fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/driver_events.h"
#include "base/pool.h"
#include "base/status_code_reporter.h"
#include "core/entry.h"
#include "core/startup.h"
#include "core/transport.h"
#include "core_fixture.h"
#include "include/bmc_self_test_log.h"
#include "include/bmc_settings.h"
#include "include/ipmi_transport.h"
#include "include/ipmi_types.h"
#include "sim/platform/arch_protocols.h"
#include "sim/platform/sim_acpi.h"
#include "sim/platform/sim_smbios.h"
#include "uefi/protocols/well_known_guids.h"

namespace coretest {
namespace {

// The protocol GUIDs the stub inits put beside the interfaces' states: the
// protocol each interface waits for when its state reads waiting.
constexpr EFI_GUID kAwaitedBySsif = {0x44444444, 0x0004, 0x0004, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr EFI_GUID kAwaitedByIpmb = {0x55555555, 0x0005, 0x0005, {5, 5, 5, 5, 5, 5, 5, 5}};
constexpr EFI_GUID kAwaitedByUsb = {0x66666666, 0x0006, 0x0006, {6, 6, 6, 6, 6, 6, 6, 6}};
constexpr EFI_GUID kAwaitedByType7 = {0x77777777, 0x0007, 0x0007, {7, 7, 7, 7, 7, 7, 7, 7}};
constexpr EFI_GUID kAwaitedByType8 = {0x88888888, 0x0008, 0x0008, {8, 8, 8, 8, 8, 8, 8, 8}};
constexpr EFI_GUID kUnrelatedGuid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

// Interface states the stub inits write. A case names only the interfaces
// that differ from the plain board, BoardStates(): KCS ready, no USB
// context, every other interface not initialised.
constexpr int kNoContext = -1;  // KCS and USB only: the back-end has no context at all
constexpr uint8_t kNotInitialised = kInterfaceStateNotInitialised;
constexpr uint8_t kReady = kInterfaceStateReady;
constexpr uint8_t kWaiting = kInterfaceStateWaiting;

struct BoardStates {
  int kcs = kReady;
  uint8_t bt = kNotInitialised;
  uint8_t ssif = kNotInitialised;
  uint8_t ipmb = kNotInitialised;
  int usb = kNoContext;
  uint8_t type7 = kNotInitialised;
  uint8_t type8 = kNotInitialised;

  BoardStates &Kcs(int state) {
    kcs = state;
    return *this;
  }
  BoardStates &Bt(uint8_t state) {
    bt = state;
    return *this;
  }
  BoardStates &Ssif(uint8_t state) {
    ssif = state;
    return *this;
  }
  BoardStates &Ipmb(uint8_t state) {
    ipmb = state;
    return *this;
  }
  BoardStates &Usb(int state) {
    usb = state;
    return *this;
  }
  BoardStates &Type7(uint8_t state) {
    type7 = state;
    return *this;
  }
  BoardStates &Type8(uint8_t state) {
    type8 = state;
    return *this;
  }
};

class EntryTest : public CoreTest {
 protected:
  void SetUp() override {
    InstallStatusCodeProtocol();
    InstallPcd();
    SetBypassPad(false);
    BmcReadyAfterSeconds(0);
    gBmc = ScriptFor(answers);
    static int imageMarker;
    imageHandle = fw.InstallProtocol(nullptr, kUnrelatedGuid, &imageMarker);
    ApplyStates();
  }

  // The stubs write the states on every init, like back-ends re-checking
  // their protocol; contexts come from runtime pool as the real ones do.
  void ApplyStates() {
    gStubKcs.onInit = [this](InterfaceArea *area) {
      if (states.kcs >= 0) {
        if (area->Kcs == nullptr) {
          area->Kcs = static_cast<KcsContext *>(
              AllocateZeroPool(EfiRuntimeServicesData, sizeof(KcsContext)));
        }
        area->Kcs->State = static_cast<uint8_t>(states.kcs);
      }
      area->Bt.State = states.bt;
      area->Ssif.State = states.ssif;
      area->Ssif.ProtocolGuid = kAwaitedBySsif;
      area->Type7.State = states.type7;
      area->Type7.ProtocolGuid = kAwaitedByType7;
      area->Type8.State = states.type8;
      area->Type8.ProtocolGuid = kAwaitedByType8;
    };
    gStubIpmb.onInit = [this](InterfaceArea *area) {
      area->Ipmb.State = states.ipmb;
      area->Ipmb.ProtocolGuid = kAwaitedByIpmb;
    };
    gStubUsb.onInit = [this](InterfaceArea *area) {
      if (states.usb < 0) return;
      if (area->Usb == nullptr) {
        area->Usb =
            static_cast<UsbContext *>(AllocateZeroPool(EfiRuntimeServicesData, sizeof(UsbContext)));
      }
      area->Usb->State = static_cast<uint8_t>(states.usb);
      area->Usb->ProtocolGuid = kAwaitedByUsb;
    };
  }

  EFI_STATUS Entry() { return IpmiDxeEntryPoint(imageHandle, fw.SystemTable()); }

  size_t InterfaceNotifications() const {
    size_t count = 0;
    for (const auto &event : fw.LiveEvents()) {
      if (event.notify == OnInterfaceProtocol) {
        EXPECT_EQ(event.type, EVT_NOTIFY_SIGNAL);
        EXPECT_EQ(event.notifyTpl, TPL_NOTIFY);
        ++count;
      }
    }
    return count;
  }

  // Installs a protocol as another driver would; returns the stub init calls it caused.
  int InstallAndCountInits(const EFI_GUID &guid) {
    static int marker;
    int before = gStubKcs.initCalls;
    fw.InstallProtocol(nullptr, guid, &marker);
    return gStubKcs.initCalls - before;
  }

  // The self-test has started: its mark is on the transport (also for a
  // selected type without a back-end, where no request reaches the BMC).
  bool SelfTestRan() const {
    return gIpmiInstance != nullptr && gIpmiInstance->Transport.Revision == 0x101;
  }

  EFI_HANDLE imageHandle = nullptr;
  BoardStates states;
  BmcAnswers answers;
};

TEST_F(EntryTest, MissingServerSetupStartsOnKcsWithoutWait) {
  EXPECT_EQ(Entry(), EFI_SUCCESS);
  EXPECT_EQ(gServerSetup[0], 1);
  EXPECT_EQ(gServerSetup[22], 1);
  EXPECT_EQ(std::count(gServerSetup, gServerSetup + 624, 0), 622);
  ASSERT_NE(gIpmiInstance, nullptr);
  EXPECT_EQ(gIpmiInstance->InterfaceType, 1u);
  EXPECT_EQ(gPcdSet8, (std::vector<std::pair<UINTN, uint8_t>>{{21, 1}}));
  EXPECT_TRUE(PostCodes().empty());
  EXPECT_TRUE(SelfTestRan());
  EXPECT_TRUE(Installed(kIpmiTransportProtocolGuid));
  EXPECT_TRUE(Installed(kBmcSelfTestLogProtocolGuid));
  EXPECT_TRUE(Installed(kBmcSettingsProtocolGuid));
  EXPECT_NE(IpmiDriverHandle(), imageHandle);
  EXPECT_EQ(fw.ProtocolsOn(imageHandle).size(), 1u) << "the image handle carries no protocol";
  // The instance is runtime memory.
  bool found = false;
  for (const auto &block : fw.LiveBlocks()) {
    if (block.address == gIpmiInstance) {
      found = true;
      EXPECT_EQ(block.type, EfiRuntimeServicesData);
    }
  }
  EXPECT_TRUE(found);
}

struct SetupCase {
  const char *name;
  std::map<uint32_t, uint8_t> fields;
  size_t size;
  EFI_STATUS getVariableFailure;  // 0: no failure injected
  uint8_t expectedSupport;
  uint8_t expectedWait;
  uint8_t expectedType;
};

class ServerSetupTest : public EntryTest, public testing::WithParamInterface<SetupCase> {};

TEST_P(ServerSetupTest, ReadsOrDefaults) {
  const SetupCase &c = GetParam();
  PutServerSetup(c.fields, c.size);
  if (c.getVariableFailure != 0) fw.FailGetVariable(kServerSetupName, c.getVariableFailure);
  Entry();
  EXPECT_EQ(gServerSetup[0], c.expectedSupport);
  EXPECT_EQ(gServerSetup[1], c.expectedWait);
  EXPECT_EQ(gServerSetup[22], c.expectedType);
  if (c.size < 624) {
    EXPECT_EQ(std::count(gServerSetup + c.size, gServerSetup + 624, 0),
              static_cast<long>(624 - c.size));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Variable, ServerSetupTest,
    testing::Values(SetupCase{"Present", {{0, 1}, {1, 0}, {22, 5}, {623, 0x77}}, 624, 0, 1, 0, 5},
                    SetupCase{"ShortVariable", {{0, 1}, {1, 1}}, 10, 0, 1, 1, 0},
                    SetupCase{"TooLarge", {{0, 0}, {1, 1}, {22, 6}}, 700, 0, 1, 0, 1},
                    SetupCase{
                        "ReadFails", {{0, 0}, {1, 1}, {22, 6}}, 624, EFI_DEVICE_ERROR, 1, 0, 1}),
    [](const testing::TestParamInfo<SetupCase> &info) { return std::string(info.param.name); });

TEST_F(EntryTest, BmcSupportZeroUnloadsWithNothingLeft) {
  PutServerSetup({{0, 0}, {22, 1}});
  EXPECT_EQ(Entry(), EFI_UNSUPPORTED);
  EXPECT_EQ(gIpmiInstance, nullptr);
  EXPECT_TRUE(fw.LiveBlocks().empty());
  EXPECT_TRUE(fw.LiveEvents().empty()) << "the status-code reporter's events must be closed";
  EXPECT_EQ(gStubKcs.initCalls, 0);
  EXPECT_TRUE(gPcdSet8.empty());
  EXPECT_FALSE(Installed(kBmcSelfTestLogProtocolGuid));
  EXPECT_EQ(TrackedDriverEventCount(), 0u);
}

TEST_F(EntryTest, InstanceAllocationFailureUnloads) {
  fw.FailAllocationAt(1);
  EXPECT_EQ(Entry(), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(fw.LiveBlocks().empty());
  EXPECT_TRUE(fw.LiveEvents().empty());
  EXPECT_EQ(gStubKcs.initCalls, 0);
}

TEST_F(EntryTest, BackEndOutOfResourcesFreesInstanceAndUnloads) {
  gStubIpmb.initStatus = EFI_OUT_OF_RESOURCES;
  states.kcs = -1;  // nothing allocated by the stubs
  EXPECT_EQ(Entry(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(gIpmiInstance, nullptr);
  EXPECT_TRUE(fw.LiveBlocks().empty());
  EXPECT_TRUE(fw.LiveEvents().empty());
  EXPECT_EQ(gStubUsb.initCalls, 0);
  EXPECT_FALSE(SelfTestRan());
}

TEST_F(EntryTest, MissingPcdProtocolSkipsPublication) {
  fw.UninstallProtocol(fw.HandlesWith(kPcdProtocolGuid).at(0), kPcdProtocolGuid);
  EXPECT_EQ(Entry(), EFI_SUCCESS);
  EXPECT_TRUE(gPcdSet8.empty());
  EXPECT_TRUE(SelfTestRan());
}

struct WaitCase {
  const char *name;
  uint8_t waitForBmc;
  bool bypassLow;
  bool expectWait;
};

class EntryWaitTest : public EntryTest, public testing::WithParamInterface<WaitCase> {};

TEST_P(EntryWaitTest, ReadinessWaitRunsUnlessBypassed) {
  const WaitCase &c = GetParam();
  PutServerSetup({{0, 1}, {1, c.waitForBmc}, {22, 1}});
  SetBypassPad(c.bypassLow);
  BmcReadyAfterSeconds(2);
  EXPECT_EQ(Entry(), EFI_SUCCESS);
  if (c.expectWait) {
    EXPECT_EQ(PostCodes(), (std::vector<uint8_t>{0xFF, 0xFE, 0xFD}));
  } else {
    EXPECT_TRUE(PostCodes().empty());
  }
  // The bypass pad is looked at whatever WaitForBmc says (the self-test,
  // answered at once, does not look at it again).
  EXPECT_EQ(MmioWrites(kBypassPadDw0).size(), 1u);
  EXPECT_TRUE(SelfTestRan());
}

INSTANTIATE_TEST_SUITE_P(Pads, EntryWaitTest,
                         testing::Values(WaitCase{"Enabled", 1, false, true},
                                         WaitCase{"EnabledBypassed", 1, true, false},
                                         WaitCase{"Disabled", 0, false, false}),
                         [](const testing::TestParamInfo<WaitCase> &info) {
                           return std::string(info.param.name);
                         });

struct WalkCase {
  const char *name;
  uint8_t selected;
  BoardStates states;
  bool selfTestAtEntry;
  std::vector<EFI_GUID> registered;     // GUIDs whose installation re-runs the inits
  std::vector<EFI_GUID> notRegistered;  // GUIDs that must not
};

class ReadinessWalkTest : public EntryTest, public testing::WithParamInterface<WalkCase> {};

TEST_P(ReadinessWalkTest, RegistersNotificationsAndStartsWhenReady) {
  const WalkCase &c = GetParam();
  states = c.states;
  PutServerSetup({{0, 1}, {22, c.selected}});
  EXPECT_EQ(Entry(), EFI_SUCCESS);
  EXPECT_EQ(SelfTestRan(), c.selfTestAtEntry);
  EXPECT_EQ(InterfaceNotifications(), c.registered.size());
  for (const EFI_GUID &guid : c.notRegistered) {
    EXPECT_EQ(InstallAndCountInits(guid), 0) << GuidText(guid);
  }
  for (const EFI_GUID &guid : c.registered) {
    EXPECT_EQ(InstallAndCountInits(guid), 1) << GuidText(guid);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Walk, ReadinessWalkTest,
    testing::Values(
        WalkCase{
            "KcsReadyOthersWaiting",
            1,
            BoardStates().Bt(kWaiting).Ssif(kWaiting).Usb(kWaiting).Type7(kWaiting).Type8(kWaiting),
            true,
            {kAwaitedBySsif, kAwaitedByType7, kAwaitedByType8},
            {kAwaitedByUsb}},
        WalkCase{
            "IpmbSelectedWaiting", 5, BoardStates().Ipmb(kWaiting), false, {kAwaitedByIpmb}, {}},
        WalkCase{"IpmbWaitingWhileKcsSelected",
                 1,
                 BoardStates().Ipmb(kWaiting),
                 true,
                 {kAwaitedByIpmb},
                 {}},
        WalkCase{"UsbSelectedWaiting", 6, BoardStates().Usb(kWaiting), false, {kAwaitedByUsb}, {}},
        WalkCase{"UsbSelectedReady", 6, BoardStates().Kcs(kNoContext).Usb(kReady), true, {}, {}},
        WalkCase{"BtSelectedNeverReady", 3, BoardStates().Bt(kWaiting), false, {}, {}},
        WalkCase{"KcsWaitingNeverRegisters", 1, BoardStates().Kcs(kWaiting), false, {}, {}},
        WalkCase{"SelectedTypeUnknown", 9, BoardStates().Bt(kReady), false, {}, {}},
        WalkCase{"Type7SelectedReady",
                 7,
                 BoardStates().Type7(kReady).Type8(kWaiting),
                 true,
                 {kAwaitedByType8},
                 {}}),
    [](const testing::TestParamInfo<WalkCase> &info) { return std::string(info.param.name); });

// The IPMB carrier arrives late: the start continues from the notification,
// without the readiness wait, and only once.
TEST_F(EntryTest, DeferredStartRunsSelfTestOnceWithoutWait) {
  states = BoardStates().Ipmb(kWaiting);
  PutServerSetup({{0, 1}, {1, 1}, {22, 5}});
  BmcReadyAfterSeconds(1000);  // a wait would show POST codes
  EXPECT_EQ(Entry(), EFI_SUCCESS);
  EXPECT_FALSE(SelfTestRan());
  EXPECT_FALSE(Installed(kIpmiTransportProtocolGuid));

  states.ipmb = kReady;
  EXPECT_EQ(InstallAndCountInits(kAwaitedByIpmb), 1);
  EXPECT_EQ(answers.selfTestRequests, 1);
  ASSERT_GE(gSent.size(), 2u);
  for (const SentRequest &request : gSent) EXPECT_EQ(request.backEnd, "IPMB");
  EXPECT_TRUE(Installed(kIpmiTransportProtocolGuid));
  EXPECT_TRUE(PostCodes().empty());
  EXPECT_EQ(gIpmiInstance->Transport.Revision, 0x101u);

  // A further installation re-initialises but does not start again.
  EXPECT_EQ(InstallAndCountInits(kAwaitedByIpmb), 1);
  EXPECT_EQ(answers.selfTestRequests, 1);
  EXPECT_EQ(fw.HandlesWith(kIpmiTransportProtocolGuid).size(), 1u);
}

// A waited-for carrier (here the I2C master) arrives while the entry point
// waits for the BMC: its notification starts the selected, ready KCS
// interface from inside the wait. The entry must not start it a second
// time, and its result is the one that start had.
struct StartDuringWaitCase {
  const char *name;
  bool transportTaken;  // the handle already carries an IpmiTransport: that start fails
  EFI_STATUS expectedEntry;
};

void PrintTo(const StartDuringWaitCase &c, std::ostream *os) { *os << c.name; }

class StartDuringWaitTest : public EntryTest,
                            public testing::WithParamInterface<StartDuringWaitCase> {};

TEST_P(StartDuringWaitTest, SelfTestRunsOnceAndItsResultEndsTheEntry) {
  const StartDuringWaitCase &c = GetParam();
  states = BoardStates().Ipmb(kWaiting);
  PutServerSetup({{0, 1}, {1, 1}, {22, 1}});
  BmcReadyAfterSeconds(3);
  static int foreignTransport;
  if (c.transportTaken) {
    fw.onDriverInstall = [this](EFI_HANDLE handle, const EFI_GUID &guid, void *) {
      if (GuidText(guid) == GuidText(kBmcSelfTestLogProtocolGuid)) {
        fw.InstallProtocol(handle, kIpmiTransportProtocolGuid, &foreignTransport);
      }
    };
  }
  // The I2C master is installed on the second pass of the countdown.
  bool installed = false;
  auto inner = board.onAccess;
  board.onAccess = [&, inner](const sim::BusAccess &access) {
    inner(access);
    if (!installed && access.space == sim::BusSpace::Io && access.write &&
        access.address == kBoard.PostCodePort && access.value == 0xFE) {
      installed = true;
      static int master;
      fw.InstallProtocol(nullptr, kAwaitedByIpmb, &master);
    }
  };

  EXPECT_EQ(Entry(), c.expectedEntry) << sim::StatusName(c.expectedEntry);
  board.onAccess = inner;
  fw.onDriverInstall = nullptr;
  ASSERT_TRUE(installed);
  EXPECT_EQ(answers.selfTestRequests, 1);
  // The wait ran its course; only the start happened early.
  EXPECT_EQ(PostCodes(), (std::vector<uint8_t>{0xFF, 0xFE, 0xFD, 0xFC}));
  if (!EfiError(c.expectedEntry)) {
    EXPECT_EQ(fw.HandlesWith(kBmcSelfTestLogProtocolGuid).size(), 1u);
    EXPECT_EQ(fw.FindProtocol(kIpmiTransportProtocolGuid), &gIpmiInstance->Transport);
    EXPECT_TRUE(Installed(kBmcSettingsProtocolGuid));
  } else {
    // Unloaded: nothing of the driver is left.
    EXPECT_EQ(gIpmiInstance, nullptr);
    EXPECT_TRUE(fw.LiveEvents().empty());
    EXPECT_TRUE(fw.LiveBlocks().empty());
    EXPECT_FALSE(Installed(kBmcSelfTestLogProtocolGuid));
    EXPECT_EQ(fw.FindProtocol(kIpmiTransportProtocolGuid), &foreignTransport);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Wait, StartDuringWaitTest,
    testing::Values(StartDuringWaitCase{"Succeeds", false, EFI_SUCCESS},
                    // The firmware refuses a second IpmiTransport on one handle.
                    StartDuringWaitCase{"TransportRefused", true, EFI_INVALID_PARAMETER}),
    [](const testing::TestParamInfo<StartDuringWaitCase> &info) {
      return std::string(info.param.name);
    });

// A re-initialisation that runs out of memory ends the notification, even
// when the selected interface reads ready; the next one starts the BMC.
TEST_F(EntryTest, NotificationOutOfResourcesDoesNotStart) {
  states = BoardStates().Ipmb(kWaiting);
  PutServerSetup({{0, 1}, {22, 5}});
  ASSERT_EQ(Entry(), EFI_SUCCESS);
  states.ipmb = kReady;
  gStubIpmb.initStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(InstallAndCountInits(kAwaitedByIpmb), 1);
  EXPECT_EQ(gStubUsb.initCalls, 1) << "the walk stops at the failing init";
  EXPECT_FALSE(SelfTestRan());
  EXPECT_EQ(answers.selfTestRequests, 0);
  gStubIpmb.initStatus = EFI_SUCCESS;
  EXPECT_EQ(InstallAndCountInits(kAwaitedByIpmb), 1);
  EXPECT_EQ(answers.selfTestRequests, 1);
}

TEST_F(EntryTest, NotificationWhileSelectedStillWaitingDoesNotStart) {
  states = BoardStates().Ipmb(kWaiting);
  PutServerSetup({{0, 1}, {22, 5}});
  Entry();
  EXPECT_EQ(InstallAndCountInits(kAwaitedByIpmb), 1);  // IPMB still waiting
  EXPECT_FALSE(SelfTestRan());
}

// A selected type without any state (no KCS context) does not hold the
// start back once a notification arrives.
TEST_F(EntryTest, SelectedTypeWithoutStateStartsOnNotification) {
  states = BoardStates().Kcs(kNoContext).Ipmb(kWaiting);
  PutServerSetup({{0, 1}, {22, 1}});
  EXPECT_EQ(Entry(), EFI_SUCCESS);
  EXPECT_FALSE(SelfTestRan());
  InstallAndCountInits(kAwaitedByIpmb);
  EXPECT_TRUE(SelfTestRan());
}

TEST_F(EntryTest, RegisterInterfaceNotifyRejectsNullAndZeroGuid) {
  static constexpr EFI_GUID kZero = {};
  size_t before = fw.LiveEvents().size();
  EXPECT_EQ(RegisterInterfaceNotify(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RegisterInterfaceNotify(&kZero), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.LiveEvents().size(), before);
  // Not signalled at registration: a protocol already there does not fire it.
  static int marker;
  fw.InstallProtocol(nullptr, kAwaitedByType7, &marker);
  MakeInstance(InterfaceTypeKcs);
  int initsBefore = gStubKcs.initCalls;
  EXPECT_EQ(RegisterInterfaceNotify(&kAwaitedByType7), EFI_SUCCESS);
  EXPECT_EQ(gStubKcs.initCalls, initsBefore);
  fw.InstallProtocol(nullptr, kAwaitedByType7, &marker);
  EXPECT_EQ(gStubKcs.initCalls, initsBefore + 1);
}

// Hard-failed BMC and no memory for the log: the self-test's error ends the
// entry, and nothing of the driver may be left behind.
TEST_F(EntryTest, SelfTestErrorAtEntryLeavesNothingBehind) {
  states = BoardStates().Ssif(kWaiting).Usb(kWaiting);  // one interface notification
  gStubUsb.onInit = [inner = gStubUsb.onInit](InterfaceArea *area) {
    inner(area);
    if (area->Usb->TransferBuffer == nullptr) {
      area->Usb->TransferBuffer =
          static_cast<uint8_t *>(AllocateZeroPool(EfiRuntimeServicesData, 512));
    }
  };
  answers.selfTest.clear();
  answers.selfTestFailure = EFI_TIMEOUT;
  // Allocations: instance, KCS context, USB context and buffer (stubs), then the log.
  fw.FailAllocationAt(5);
  EXPECT_EQ(Entry(), EFI_TIMEOUT);
  EXPECT_TRUE(fw.LiveEvents().empty());
  EXPECT_EQ(gIpmiInstance, nullptr);
  // The instance and the KCS and USB contexts hanging off it are freed too.
  EXPECT_TRUE(fw.LiveBlocks().empty());
  EXPECT_FALSE(Installed(kBmcSelfTestLogProtocolGuid));
  EXPECT_FALSE(Installed(kIpmiTransportProtocolGuid));
}

// IpmiTransport cannot be installed (the handle already carries one): the
// self-test gives the instance up and the entry withdraws everything else.
TEST_F(EntryTest, TransportInstallFailureAtEntryLeavesNothingBehind) {
  states = BoardStates().Ssif(kWaiting);
  static int foreignTransport;
  fw.onDriverInstall = [this](EFI_HANDLE handle, const EFI_GUID &guid, void *) {
    if (GuidText(guid) == GuidText(kBmcSelfTestLogProtocolGuid)) {
      fw.InstallProtocol(handle, kIpmiTransportProtocolGuid, &foreignTransport);
    }
  };
  IpmiInstance *instance = nullptr;
  BmcScript script = gBmc;
  gBmc = [&](const SentRequest &request, std::vector<uint8_t> &response) {
    instance = gIpmiInstance;
    return script(request, response);
  };
  EFI_STATUS status = Entry();
  EXPECT_TRUE(EfiError(status));
  EXPECT_TRUE(fw.LiveEvents().empty());
  EXPECT_EQ(gIpmiInstance, nullptr);
  EXPECT_FALSE(Installed(kBmcSelfTestLogProtocolGuid));
  EXPECT_FALSE(Installed(kBmcSettingsProtocolGuid));
  EXPECT_EQ(fw.FindProtocol(kIpmiTransportProtocolGuid), &foreignTransport);
  for (const auto &block : fw.LiveBlocks()) {
    EXPECT_NE(block.address, static_cast<void *>(instance));
    EXPECT_NE(block.type, EfiBootServicesData) << "log left allocated";
  }
  fw.onDriverInstall = nullptr;
}

// Everything is installed, then the last step of the self-test fails (no
// address-conversion event) and the entry withdraws what it installed. An
// interface the firmware will not uninstall (another driver holds it) must
// stay valid: the settings block; and IpmiTransport, which lives in the
// instance and reaches the back-ends, keeps the whole image: the entry then
// reports the failure, keeps everything it armed and installed, and
// succeeds.
struct WithdrawCase {
  const char *name;
  uint64_t refusedUninstall;  // n-th UninstallProtocolInterface refused; 0 none
  bool transportKept;
  bool settingsKept;
};

void PrintTo(const WithdrawCase &c, std::ostream *os) { *os << c.name; }

class WithdrawTest : public EntryTest, public testing::WithParamInterface<WithdrawCase> {};

TEST_P(WithdrawTest, AnInterfaceThatCannotBeUninstalledStaysUsable) {
  const WithdrawCase &c = GetParam();
  // Two events of the status-code reporter, SPMI's, the boot watchdog's
  // ReadyToBoot notification, then the address change.
  fw.FailService("CreateEventEx", EFI_OUT_OF_RESOURCES, 5);
  // The transport is withdrawn first, then the settings protocol.
  if (c.refusedUninstall != 0) {
    fw.FailService("UninstallProtocolInterface", EFI_ACCESS_DENIED, c.refusedUninstall);
  }
  // The status-code protocol arrives during the self-test, whose healthy
  // BMC gives it nothing to report: only a look of the entry's own finds it.
  fw.UninstallProtocol(fw.HandlesWith(kStatusCodeRuntimeProtocolGuid).at(0),
                       kStatusCodeRuntimeProtocolGuid);
  BmcScript script = gBmc;
  gBmc = [&, script](const SentRequest &request, std::vector<uint8_t> &response) {
    if (fw.HandlesWith(kStatusCodeRuntimeProtocolGuid).empty()) InstallStatusCodeProtocol();
    return script(request, response);
  };
  auto live = [this](const void *address) {
    for (const auto &block : fw.LiveBlocks()) {
      if (block.address == address) return true;
    }
    return false;
  };
  if (c.transportKept) {
    EXPECT_EQ(Entry(), EFI_SUCCESS);
    ASSERT_EQ(gReports.size(), 1u);
    EXPECT_EQ(gReports[0].type, 0x80000002u);
    EXPECT_EQ(gReports[0].value, kBmcCodeStartIncomplete);
    // Nothing was withdrawn: what a successful start keeps, but for the
    // address conversion that could not be created.
    EXPECT_TRUE(Installed(kBmcSelfTestLogProtocolGuid));
    EXPECT_TRUE(Installed(kBmcSettingsProtocolGuid));
    EXPECT_EQ(fw.LiveEvents().size(), 6u);
    EXPECT_EQ(TrackedDriverEventCount(), 6u);
  } else {
    EXPECT_EQ(Entry(), EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(fw.LiveEvents().empty());
    EXPECT_FALSE(Installed(kBmcSelfTestLogProtocolGuid));
    EXPECT_TRUE(gReports.empty());
  }

  auto *transport = static_cast<IpmiTransport *>(fw.FindProtocol(kIpmiTransportProtocolGuid));
  EXPECT_EQ(transport != nullptr, c.transportKept);
  if (transport != nullptr) {
    ASSERT_NE(gIpmiInstance, nullptr);
    EXPECT_EQ(transport, &gIpmiInstance->Transport);
    ASSERT_TRUE(live(gIpmiInstance)) << "the installed transport lives in freed memory";
    ASSERT_TRUE(live(gIpmiInstance->Area.Kcs));
    uint8_t response[16] = {};
    uint8_t size = sizeof(response);
    EXPECT_EQ(transport->SendCommand(transport, 0x06, 0, 0x01, nullptr, 0, response, &size),
              EFI_SUCCESS);
    EXPECT_EQ(gSent.back().command, 0x01);
  } else {
    EXPECT_EQ(gIpmiInstance, nullptr);
  }
  void *settings = fw.FindProtocol(kBmcSettingsProtocolGuid);
  EXPECT_EQ(settings != nullptr, c.settingsKept);
  if (settings != nullptr) {
    EXPECT_TRUE(live(settings));
  }
  if (!c.transportKept && !c.settingsKept) {
    EXPECT_TRUE(fw.LiveBlocks().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Uninstall, WithdrawTest,
                         testing::Values(WithdrawCase{"AllWithdrawn", 0, false, false},
                                         WithdrawCase{"TransportHeld", 1, true, true},
                                         WithdrawCase{"SettingsHeld", 2, false, true}),
                         [](const testing::TestParamInfo<WithdrawCase> &info) {
                           return std::string(info.param.name);
                         });

// Without the status-code reporter's ExitBootServices event the driver
// would never learn that boot services are gone (the IPMB and USB back-ends
// and the settings protocol would go on calling them): the start fails
// before anything else, and nothing is left. Without its address-change
// event only the reports after the address change are lost, and the driver
// starts.
struct ReporterEventCase {
  const char *name;
  uint64_t failedCreation;  // n-th CreateEventEx refused: 1 ExitBootServices, 2 address change
  EFI_STATUS expectedEntry;
};

void PrintTo(const ReporterEventCase &c, std::ostream *os) { *os << c.name; }

class ReporterEventTest : public EntryTest,
                          public testing::WithParamInterface<ReporterEventCase> {};

TEST_P(ReporterEventTest, TheExitBootServicesEventIsAConditionOfTheStart) {
  const ReporterEventCase &c = GetParam();
  fw.FailService("CreateEventEx", EFI_OUT_OF_RESOURCES, c.failedCreation);
  EXPECT_EQ(Entry(), c.expectedEntry);
  if (EfiError(c.expectedEntry)) {
    EXPECT_EQ(answers.selfTestRequests, 0);
    EXPECT_TRUE(fw.LiveEvents().empty());
    EXPECT_EQ(TrackedDriverEventCount(), 0u);
    EXPECT_TRUE(fw.LiveBlocks().empty());
    EXPECT_EQ(gIpmiInstance, nullptr);
  } else {
    EXPECT_TRUE(SelfTestRan());
    fw.ExitBootServices();
    EXPECT_TRUE(StatusCodeReporterBootServicesGone());
  }
}

INSTANTIATE_TEST_SUITE_P(Reporter, ReporterEventTest,
                         testing::Values(ReporterEventCase{"NoExitBootServicesEvent", 1,
                                                           EFI_OUT_OF_RESOURCES},
                                         ReporterEventCase{"NoAddressChangeEvent", 2, EFI_SUCCESS}),
                         [](const testing::TestParamInfo<ReporterEventCase> &info) {
                           return std::string(info.param.name);
                         });

// Every event the driver keeps after a successful start is one of the
// documented ones.
TEST_F(EntryTest, SuccessfulStartKeepsOnlyDocumentedEvents) {
  states = BoardStates().Ssif(kWaiting);
  EXPECT_EQ(Entry(), EFI_SUCCESS);
  // Two of the reporter, one interface notification, four of the self-test,
  // and the boot watchdog's ReadyToBoot notification (the default profile
  // stops a BIOS watchdog; it logs no firmware errors in the SEL).
  EXPECT_EQ(fw.LiveEvents().size(), 8u);
  EXPECT_EQ(TrackedDriverEventCount(), 8u);
  int readyToBoot = 0;
  for (const auto &event : fw.LiveEvents()) {
    if (event.group && GuidText(*event.group) == "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B") {
      ++readyToBoot;
      EXPECT_EQ(event.notifyTpl, TPL_CALLBACK);
    }
  }
  EXPECT_EQ(readyToBoot, 1);
}

// The deferred work finds its protocols at once and finishes (closing its
// own events) before IpmiTransport fails to install: the clean-up must
// close only what is still open, including the events the finished work
// left behind (SPMI's EndOfDxe patch), and must not close one twice.
TEST_F(EntryTest, FinishedDeferredWorkThenTransportFailureLeavesNothingBehind) {
  sim::ArchProtocols arch(fw);
  arch.InstallRealTimeClock();
  sim::SimAcpi acpi(&fw);
  acpi.Install();
  sim::SimSmbios smbios;
  smbios.Install(fw);
  static int foreignTransport;
  fw.onDriverInstall = [this](EFI_HANDLE handle, const EFI_GUID &guid, void *) {
    if (GuidText(guid) == GuidText(kBmcSelfTestLogProtocolGuid)) {
      fw.InstallProtocol(handle, kIpmiTransportProtocolGuid, &foreignTransport);
    }
  };
  EXPECT_TRUE(EfiError(Entry()));
  fw.onDriverInstall = nullptr;
  // The SEL time synchronisation did run (storage requests reached the BMC).
  EXPECT_TRUE(std::any_of(gSent.begin(), gSent.end(),
                          [](const SentRequest &request) { return request.netFn == 0x0A; }));
  EXPECT_TRUE(fw.LiveEvents().empty());
  EXPECT_EQ(TrackedDriverEventCount(), 0u);
  EXPECT_FALSE(Installed(kBmcSelfTestLogProtocolGuid));
  EXPECT_EQ(gIpmiInstance, nullptr);
}

// On the deferred path the instance is given up when IpmiTransport cannot be
// installed; the interface notifications stay armed and must then leave the
// freed instance alone.
TEST_F(EntryTest, NotificationAfterDeferredTransportFailureTouchesNothing) {
  states = BoardStates().Ipmb(kWaiting);
  PutServerSetup({{0, 1}, {22, 5}});
  ASSERT_EQ(Entry(), EFI_SUCCESS);
  static int foreignTransport;
  fw.onDriverInstall = [this](EFI_HANDLE handle, const EFI_GUID &guid, void *) {
    if (GuidText(guid) == GuidText(kBmcSelfTestLogProtocolGuid)) {
      fw.InstallProtocol(handle, kIpmiTransportProtocolGuid, &foreignTransport);
    }
  };
  states.ipmb = kReady;
  InstallAndCountInits(kAwaitedByIpmb);
  fw.onDriverInstall = nullptr;
  EXPECT_EQ(answers.selfTestRequests, 1);
  EXPECT_EQ(gIpmiInstance, nullptr);
  EXPECT_EQ(InstallAndCountInits(kAwaitedByIpmb), 0);
  EXPECT_EQ(answers.selfTestRequests, 1);
}

// The carrier is installed from another driver's TPL_CALLBACK notification:
// the deferred start cannot install IpmiTransport and gives the instance up
// while the work it armed for TPL_CALLBACK still waits for the TPL to drop.
// That work goes with the instance: only the interface notifications and the
// status-code reporter's events stay armed.
TEST_F(EntryTest, DeferredTransportFailureAboveCallbackLeavesNoWorkArmed) {
  states = BoardStates().Ipmb(kWaiting);
  PutServerSetup({{0, 1}, {22, 5}});
  ASSERT_EQ(Entry(), EFI_SUCCESS);
  static int foreignTransport;
  fw.onDriverInstall = [this](EFI_HANDLE handle, const EFI_GUID &guid, void *) {
    if (GuidText(guid) == GuidText(kBmcSelfTestLogProtocolGuid)) {
      fw.InstallProtocol(handle, kIpmiTransportProtocolGuid, &foreignTransport);
    }
  };
  states.ipmb = kReady;
  const EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
  InstallAndCountInits(kAwaitedByIpmb);
  fw.onDriverInstall = nullptr;
  EXPECT_EQ(gIpmiInstance, nullptr);
  for (const auto &event : fw.LiveEvents()) {
    EXPECT_TRUE(event.notify == OnInterfaceProtocol ||
                event.notify == StatusCodeReporterOnExitBootServices ||
                event.notify == StatusCodeReporterOnVirtualAddressChange)
        << "armed still: " << reinterpret_cast<const void *>(event.notify);
  }
  gBS->RestoreTPL(old);
  EXPECT_EQ(answers.selfTestRequests, 1);
}

}  // namespace
}  // namespace coretest

namespace coretest {
namespace {

// A PCD protocol installed without an interface publishes nothing and does
// not stop the start.
TEST_F(EntryTest, PcdProtocolWithoutAnInterfaceIsPassedOver) {
  fw.UninstallProtocol(fw.HandlesWith(kPcdProtocolGuid).at(0), kPcdProtocolGuid);
  fw.InstallProtocol(nullptr, kPcdProtocolGuid, nullptr);
  EXPECT_EQ(Entry(), EFI_SUCCESS);
  EXPECT_TRUE(gPcdSet8.empty());
  EXPECT_TRUE(SelfTestRan());
}

// Without a system table, or one lacking either service table, the entry
// refuses before it touches anything.
TEST_F(EntryTest, EntryWithoutItsServiceTablesIsRefused) {
  EXPECT_EQ(IpmiDxeEntryPoint(imageHandle, nullptr), EFI_INVALID_PARAMETER);
  EFI_SYSTEM_TABLE noBoot = *fw.SystemTable();
  noBoot.BootServices = nullptr;
  EXPECT_EQ(IpmiDxeEntryPoint(imageHandle, &noBoot), EFI_INVALID_PARAMETER);
  EFI_SYSTEM_TABLE noRuntime = *fw.SystemTable();
  noRuntime.RuntimeServices = nullptr;
  EXPECT_EQ(IpmiDxeEntryPoint(imageHandle, &noRuntime), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gStubKcs.initCalls, 0);
  EXPECT_TRUE(fw.LiveBlocks().empty());
}

// A registration that fails at either step reports that step's status and
// leaves no event behind.
TEST_F(EntryTest, FailedInterfaceRegistrationReportsItsStepAndLeavesNoEvent) {
  for (const char *service : {"CreateEvent", "RegisterProtocolNotify"}) {
    SCOPED_TRACE(service);
    const size_t before = fw.LiveEvents().size();
    const uint32_t tracked = TrackedDriverEventCount();
    fw.FailService(service, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(RegisterInterfaceNotify(&kAwaitedByType7), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(fw.LiveEvents().size(), before);
    EXPECT_EQ(TrackedDriverEventCount(), tracked);
  }
}

}  // namespace
}  // namespace coretest

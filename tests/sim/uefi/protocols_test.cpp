// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated firmware's protocol database: handles, registration keys,
// uninstallation and the searches.
#include <vector>

#include "tests/sim/uefi/firmware_fixture.h"

namespace simtest {
namespace {

// Exercises the protocol calls of the boot-services table and compares their statuses and output
// pointers with the firmware's own lists of handles and pool blocks. Stack integers serve as
// interfaces, so a result is identified by address. The notification tests share
// DrainRegistration: an event carries a KeyedProbe as context, RegisterProtocolNotify writes the
// key into that probe, and each run appends one list. The event must therefore exist before the
// registration, and the registration before the installations it is to report. Raising the TPL to
// TPL_NOTIFY holds the TPL_CALLBACK notification back until RestoreTPL.
TEST_F(FirmwareTest, InstallProtocolInterfaceCreatesOrExtendsHandles) {
  uint64_t a = 1, b = 2, c = 3;
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&handle, &kGuidA, EFI_NATIVE_INTERFACE, &a), EFI_SUCCESS);
  ASSERT_NE(handle, nullptr);
  EFI_HANDLE same = handle;
  ASSERT_EQ(bs->InstallProtocolInterface(&same, &kGuidB, EFI_NATIVE_INTERFACE, &b), EFI_SUCCESS);
  EXPECT_EQ(same, handle);
  EXPECT_EQ(fw.Handles().size(), 1u);

  // The address of a local is a non-null handle value that the database never issued. `fresh`
  // stays null so that a refused call which still wrote a handle shows up below.
  EFI_HANDLE bogus = &c;
  EFI_HANDLE fresh = nullptr;
  struct Case {
    const char *what;
    EFI_HANDLE *handle;
    const EFI_GUID *guid;
    EFI_INTERFACE_TYPE type;
  };
  // Each row spoils one argument and leaves the others usable, so the refusal can only come from
  // that argument.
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
  // `found` still holds &b from the lookup before, so the null check that follows proves that the
  // failing call cleared it.
  EXPECT_EQ(bs->HandleProtocol(handle, &missing, &found), EFI_UNSUPPORTED);
  EXPECT_EQ(found, nullptr);
  // A handle outside the database gives EFI_INVALID_PARAMETER, a known handle that lacks the
  // protocol EFI_UNSUPPORTED.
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
  // Written by RegisterProtocolNotify after the event was created; the notification reads it
  // through the context pointer, so the probe must outlive the event's last run.
  void *key = nullptr;
  // One inner list for each run, so that one run with two interfaces differs from two runs with
  // one each.
  std::vector<std::vector<void *>> runs;
};

// Asks for the next interface under the key until LocateProtocol stops succeeding. Each success
// uses up one new interface, which ends the loop; a run that finds nothing still records an empty
// list.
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
  ASSERT_EQ(bs->InstallProtocolInterface(&h, &kGuidA, EFI_NATIVE_INTERFACE, &before), EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kGuidA, event, &probe.key), EFI_SUCCESS);
  ASSERT_NE(probe.key, nullptr);
  EXPECT_TRUE(probe.runs.empty());  // registering does not signal

  // A null handle makes the install create a new one. The old handle already carries kGuidA and
  // would refuse it a second time.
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
  // Another GUID installed in the same window must not appear in the run.
  bs->InstallProtocolInterface(&h, &kGuidB, EFI_NATIVE_INTERFACE, &other);
  bs->RestoreTPL(TPL_APPLICATION);
  ASSERT_EQ(probe.runs.size(), 2u);
  EXPECT_THAT(probe.runs[1], ElementsAre(&p2, &p3));

  // Starts non-null so that the check below shows the failed search wrote to it. The runs have
  // used up the key, hence EFI_NOT_FOUND although kGuidA is installed four times.
  void *interface = &other;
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
  bs->RaiseTPL(TPL_NOTIFY);
  // The event is signalled here, but its callback runs only after `gone` has been removed again,
  // so the key must skip that interface.
  bs->InstallProtocolInterface(&h1, &kGuidA, EFI_NATIVE_INTERFACE, &gone);
  bs->InstallProtocolInterface(&h2, &kGuidA, EFI_NATIVE_INTERFACE, &stays);
  EXPECT_EQ(bs->UninstallProtocolInterface(h1, &kGuidA, &stays), EFI_NOT_FOUND);  // wrong interface
  EXPECT_EQ(bs->UninstallProtocolInterface(h1, &kGuidA, &gone), EFI_SUCCESS);
  bs->RestoreTPL(TPL_APPLICATION);
  ASSERT_EQ(probe.runs.size(), 1u);
  EXPECT_THAT(probe.runs[0], ElementsAre(&stays));
  EXPECT_THAT(fw.Handles(), ElementsAre(h2));  // a handle without protocols is gone
  void *interface = nullptr;
  // h1 lost its only protocol and with it its place in the database, so the handle itself is
  // refused.
  EXPECT_EQ(bs->HandleProtocol(h1, &kGuidA, &interface), EFI_INVALID_PARAMETER);
}

TEST_F(FirmwareTest, LocateHandleReportsTheSizeItNeeds) {
  uint64_t a = 1, b = 2, c = 3;
  EFI_HANDLE h1 = fw.InstallProtocol(nullptr, kGuidA, &a);
  EFI_HANDLE h2 = fw.InstallProtocol(nullptr, kGuidB, &b);
  EFI_HANDLE h3 = fw.InstallProtocol(nullptr, kGuidA, &c);

  EFI_HANDLE buffer[4] = {};
  // Room for one handle while two match: the call fails but stores the size it needs, which lets
  // the same call succeed the second time.
  UINTN size = sizeof(EFI_HANDLE);
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kGuidA, nullptr, &size, buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kGuidA, nullptr, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(buffer[0], h1);
  EXPECT_EQ(buffer[1], h3);
  // The size counts bytes both ways: room for four handles goes in, the three in use come out.
  size = sizeof buffer;
  EXPECT_EQ(bs->LocateHandle(AllHandles, nullptr, nullptr, &size, buffer), EFI_SUCCESS);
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
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].address, buffer);
  EXPECT_EQ(blocks[0].type, EfiBootServicesData);
  EXPECT_STREQ(blocks[0].origin, "LocateHandleBuffer");
  EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
  EXPECT_TRUE(fw.LiveBlocks().empty());

  // `count` and `buffer` still hold 2 and the freed address, so the checks below prove that a
  // failing search resets both.
  const EFI_GUID missing = {7, 7, 7, {7}};
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &missing, nullptr, &count, &buffer), EFI_NOT_FOUND);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(buffer, nullptr);
  // Handles do exist here, so the error comes from allocating the buffer and not from the search.
  fw.FailAllocationAt(1);
  EXPECT_EQ(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &buffer),
            EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(fw.LiveBlocks().empty());
}

int gDriverInstalls = 0;

TEST_F(FirmwareTest, DriverInstallHookSeesTableInstallsOnly) {
  gDriverInstalls = 0;
  fw.onDriverInstall = [](EFI_HANDLE, const EFI_GUID &guid, void *) {
    if (GuidEqual(guid, kGuidB)) ++gDriverInstalls;
  };
  uint64_t a = 1, b = 2;
  // This install bypasses the boot-services table, so the hook stays silent; the same GUID
  // installed through `bs` below is counted.
  fw.InstallProtocol(nullptr, kGuidB, &a);
  EXPECT_EQ(gDriverInstalls, 0);
  EFI_HANDLE h = nullptr;
  bs->InstallProtocolInterface(&h, &kGuidB, EFI_NATIVE_INTERFACE, &b);
  EXPECT_EQ(gDriverInstalls, 1);
}

}  // namespace
}  // namespace simtest

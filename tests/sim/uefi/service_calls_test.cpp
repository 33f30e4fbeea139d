// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated firmware's bookkeeping around every service: the TPL limit
// of each, the failures FailService injects, and the call log.
#include <functional>
#include <string>

#include "tests/sim/uefi/firmware_fixture.h"
#include "uefi/protocols/pcd.h"

namespace simtest {
namespace {

// Every service the driver calls has the TPL limit of UEFI's table of TPL
// restrictions: called at its limit it works, called one level above it is
// a violation that names the service, the TPL and the limit.
TEST_F(FirmwareTest, EveryServiceIsRefusedAboveItsTplLimit) {
  // limit is the highest TPL at which call has to work. The call carries its own expectations for
  // the allowed levels; above the limit the violation is thrown out of the service itself, so
  // those expectations are never evaluated.
  struct Case {
    const char *service;
    EFI_TPL limit;
    std::function<void()> call;
  };
  static int marker;
  Probe p{1, &log};
  // This handle carries kGuidA and never kGuidB. The lookups below therefore succeed, while
  // uninstalling kGuidB from it stays EFI_NOT_FOUND even after the InstallProtocolInterface case
  // has put kGuidB on handles of its own.
  EFI_HANDLE handle = fw.InstallProtocol(nullptr, kGuidA, &marker);
  const std::u16string name = u"Probe";
  fw.PutVariable(name, kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1});
  uint8_t byte = 0;
  UINTN size = 0;
  const Case cases[] = {
      {"AllocatePool", TPL_NOTIFY,
       [&] {
         // The block is freed in the same call, which works because FreePool has the same limit.
         // Above it AllocatePool throws first, so the violation names AllocatePool and not
         // FreePool.
         void *block = nullptr;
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
         // A null handle at each level makes the service create a new handle. Reusing one would
         // install kGuidB twice on it, which UEFI refuses.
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
         // The null event makes the call fail on its arguments, so the case leaves no registration
         // behind and still shows that the service was entered.
         void *key = nullptr;
         EXPECT_EQ(bs->RegisterProtocolNotify(&kGuidA, nullptr, &key), EFI_INVALID_PARAMETER);
       }},
      {"LocateHandle", TPL_NOTIFY,
       [&] {
         // With a size of zero, EFI_BUFFER_TOO_SMALL is the answer that proves a match was found;
         // without a handle for kGuidA it would be EFI_NOT_FOUND.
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
         // GetVariable writes the size back, so it is set again for each level instead of relying
         // on what the previous call left.
         size = 1;
         EXPECT_EQ(rt->GetVariable(u"Probe", &kGuidA, nullptr, &size, &byte), EFI_SUCCESS);
       }},
      {"SetVariable", TPL_CALLBACK,
       [&] {
         // The attributes repeat those given to PutVariable above. Different ones on an existing
         // variable would be refused with EFI_INVALID_PARAMETER.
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
      // The raise goes through the service table, and the returned TPL is kept for the restore
      // after the call. At TPL_APPLICATION it raises to the level already in force.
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
      // For GetVariable, limited to TPL_CALLBACK, refused must be false at TPL_APPLICATION and
      // TPL_CALLBACK and true at TPL_NOTIFY and TPL_HIGH_LEVEL. For Stall, limited to
      // TPL_HIGH_LEVEL, no level may refuse. This also catches a service that wrongly works above
      // its limit, where the catch block never runs.
      EXPECT_EQ(refused, level > c.limit);
    }
  }
}

// Goes through the forms of FailService: a numbered call, a failure that repeats, EFI_SUCCESS to
// disarm, and the short form that strikes the next call once.
TEST_F(FirmwareTest, FailServiceInjectsTheStatusAtTheNthCall) {
  Probe p{1, &log};
  // The 2 counts calls of this service: the first succeeds, the second fails and the third
  // succeeds again.
  fw.FailService("CreateEventEx", EFI_OUT_OF_RESOURCES, 2);
  EFI_EVENT first = nullptr, second = nullptr, third = nullptr;
  EXPECT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &RecordNotify, &p, &kGroupG, &first),
            EFI_SUCCESS);
  EXPECT_EQ(
      bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &RecordNotify, &p, &kGroupG, &second),
      EFI_OUT_OF_RESOURCES);
  // The injected failure leaves the caller's output alone, so the event is still the null it was
  // set to.
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &RecordNotify, &p, &kGroupG, &third),
            EFI_SUCCESS);
  // Only the first and third events exist; the failed call created nothing.
  EXPECT_EQ(fw.LiveEvents().size(), 2u);

  uint64_t interface = 0;
  // The final true keeps the failure in force from the first call on, so both rounds of the loop
  // fail.
  fw.FailService("InstallProtocolInterface", EFI_DEVICE_ERROR, 1, true);
  for (int i = 0; i < 2; ++i) {
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(bs->InstallProtocolInterface(&handle, &kGuidA, EFI_NATIVE_INTERFACE, &interface),
              EFI_DEVICE_ERROR);
    EXPECT_EQ(handle, nullptr);
  }
  // Disarms the repeating failure. Without this the last install below would fail too.
  fw.FailService("InstallProtocolInterface", EFI_SUCCESS);
  fw.FailService("GetVariable", EFI_DEVICE_ERROR);
  fw.PutVariable(u"Setup", kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1});
  uint8_t byte = 0;
  UINTN size = 1;
  EXPECT_EQ(rt->GetVariable(u"Setup", &kGuidA, nullptr, &size, &byte), EFI_DEVICE_ERROR);
  EXPECT_EQ(rt->GetVariable(u"Setup", &kGuidA, nullptr, &size, &byte), EFI_SUCCESS);
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(bs->InstallProtocolInterface(&handle, &kGuidA, EFI_NATIVE_INTERFACE, &interface),
            EFI_SUCCESS);
  // Refused calls count as well: two failed installs in the loop and the one that worked make 3.
  EXPECT_EQ(fw.CallCount("InstallProtocolInterface"), 3u);
}

TEST_F(FirmwareTest, CallLogKeepsOrderStatusAndTime) {
  void *block = nullptr;
  bs->AllocatePool(EfiBootServicesData, 4, &block);
  bs->Stall(10);
  void *interface = nullptr;
  bs->LocateProtocol(&kPcdProtocolGuid, nullptr, &interface);
  // Exactly three entries also means that nothing the fixture did beforehand is in the log.
  const auto &calls = fw.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].service, "AllocatePool");
  EXPECT_EQ(calls[1].service, "Stall");
  EXPECT_EQ(calls[2].service, "LocateProtocol");
  // The log names the GUID in readable text; the caller passed only its value.
  EXPECT_THAT(calls[2].detail, HasSubstr("PCD"));
  EXPECT_EQ(calls[2].status, EFI_NOT_FOUND);
  // An entry carries the virtual time of its call. Only Stall has moved the clock, by 10
  // microseconds, hence 10000 ns.
  EXPECT_EQ(calls[2].timeNs, 10000u);
}

}  // namespace
}  // namespace simtest

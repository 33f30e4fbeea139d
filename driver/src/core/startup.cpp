// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "core/startup.h"

#include "base/driver_events.h"
#include "base/driver_globals.h"
#include "base/mem.h"
#include "base/pool.h"
#include "base/protocol_notify.h"
#include "core/self_test.h"
#include "core/transport.h"
#include "housekeeping/bmc_settings_protocol.h"
#include "housekeeping/boot_override.h"
#include "housekeeping/boot_watchdog.h"
#include "housekeeping/cmos_clear.h"
#include "housekeeping/firmware_error_sel.h"
#include "housekeeping/progress_events.h"
#include "housekeeping/sel_time.h"
#include "include/ipmi_transport.h"
#include "include/ipmi_types.h"
#include "tables/smbios_records.h"
#include "tables/spmi_table.h"
#include "uefi/protocols/smbios.h"
#include "uefi/protocols/well_known_guids.h"

namespace {

// Module state of the start-up: what it armed and installed, so that a
// failed step can take back the steps before it and the entry point can
// withdraw it all when the image is about to go away. Each event handle is
// cleared when its event is closed, by whoever closes it.
struct StartupState {
  EFI_EVENT SelTimeEvent;
  EFI_EVENT SpmiEvent;
  EFI_EVENT SmbiosEvent;
  EFI_EVENT CmosClearEvent;  // the CMOS-clear check waiting for a lower TPL
  EFI_EVENT AddressChangeEvent;
  void *SelTimeRegistration;
  void *SmbiosRegistration;
  BmcSelfTestLog *Log;                // installed log, null when none
  BmcSettingsProtocol *Settings;      // installed settings block, null when none
  IpmiTransport *InstalledTransport;  // installed transport interface, null when none
  EFI_STATUS Result;                  // what the run returned
};
StartupState mStartup;

// The event is kept in *holder until it is closed.
void Track(EFI_EVENT event, EFI_EVENT *holder) {
  *holder = event;
  TrackDriverEvent(event, holder);
}

// A handler that has done its work has closed its own event already, and
// the record cleared the handle then.
void CloseArmed(EFI_EVENT *event) {
  CloseDriverEventIfOpen(*event);
  *event = nullptr;
}

// The caller's TPL: raising to TPL_HIGH_LEVEL returns it, and restoring it
// at once changes nothing.
EFI_TPL CurrentTpl() {
  const EFI_TPL tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(tpl);
  return tpl;
}

// The CMOS-clear check and the boot-device request, on the driver handle
// (the self-test log created it before this step runs).
void RunCmosClearAndBootOverride() {
  EFI_HANDLE handle = IpmiDriverHandle();
  CheckCmosClearAndBootOverride(&handle);
}

// The CMOS-clear check, once the TPL has dropped to TPL_CALLBACK. Closed
// first: the check may end in a warm reset that does not return.
void EFIAPI RunCmosClearCheck(EFI_EVENT event, void *) {
  CloseDriverEvent(event);
  // A notification has no caller to tell; a failed check leaves the request
  // with the BMC for the next boot.
  RunCmosClearAndBootOverride();
}

// --- The steps, each with its undo -----------------------------------------
// A step returns EFI_SUCCESS when the start-up goes on; one whose failure
// the driver can live without says so where it absorbs it.

// SEL time: armed between the two halves of the self-test, for a BMC that
// answered. CreateProtocolNotify records the event itself, before its first
// signal.
void ArmSelTimeSync() {
  CreateProtocolNotify(&kRealTimeClockArchProtocolGuid, OnRtcReady, &mStartup.SelTimeRegistration,
                       &mStartup.SelTimeEvent);
}
void WithdrawSelTimeSync() { CloseArmed(&mStartup.SelTimeEvent); }

// SPMI: on every installation of the ACPI 2.0 table, and once now. Without
// the event the tables are still tried once.
EFI_STATUS ArmSpmiTables(IpmiInstance *) {
  EFI_EVENT event = nullptr;
  if (!EfiError(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, InstallSpmiTables, nullptr,
                                   &kAcpi20TableGuid, &event))) {
    Track(event, &mStartup.SpmiEvent);
  } else {
    event = nullptr;
  }
  InstallSpmiTables(event, nullptr);
  return EFI_SUCCESS;
}
void WithdrawSpmiTables() { CloseArmed(&mStartup.SpmiEvent); }

// SMBIOS records, and after them the firmware version report.
EFI_STATUS ArmSmbiosRecords(IpmiInstance *) {
  CreateProtocolNotify(&kSmbiosProtocolGuid, SmbiosNotify, &mStartup.SmbiosRegistration,
                       &mStartup.SmbiosEvent);
  return EFI_SUCCESS;
}
void WithdrawSmbiosRecords() { CloseArmed(&mStartup.SmbiosEvent); }

// The CMOS-clear check reads and writes variables, which UEFI allows only
// up to TPL_CALLBACK. On the deferred start the self-test runs at
// TPL_NOTIFY, inside another driver's protocol installation: the check then
// runs from a TPL_CALLBACK event as soon as the TPL drops. Without that
// event it is skipped for this boot; the BMC keeps the request for the next.
EFI_STATUS StartCmosClearCheck(IpmiInstance *) {
  if (CurrentTpl() <= TPL_CALLBACK) {
    // The start-up does not depend on it: a failed check leaves the request
    // with the BMC for the next boot. The boot-device request uses the same
    // read of the flags.
    RunCmosClearAndBootOverride();
    return EFI_SUCCESS;
  }
  EFI_EVENT event = nullptr;
  if (EfiError(
          gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RunCmosClearCheck, nullptr, &event))) {
    return EFI_SUCCESS;
  }
  Track(event, &mStartup.CmosClearEvent);
  // SignalEvent fails only for a handle that is not an event.
  (void)gBS->SignalEvent(event);
  return EFI_SUCCESS;
}
void WithdrawCmosClearCheck() { CloseArmed(&mStartup.CmosClearEvent); }

// IpmiTransport: the commit. Once it is installed another driver may hold
// it, and nothing before it can be taken back any more.
EFI_STATUS InstallTransport(IpmiInstance *instance) {
  IpmiTransport *transport = &instance->Transport;
  const EFI_STATUS status = InstallOnDriverHandle(&kIpmiTransportProtocolGuid, transport);
  if (!EfiError(status)) mStartup.InstalledTransport = transport;
  return status;
}
// False when it stays installed (another driver holds it).
bool UninstallTransport() {
  if (mStartup.InstalledTransport == nullptr) return true;
  if (!UninstallFromDriverHandle(&kIpmiTransportProtocolGuid, mStartup.InstalledTransport)) {
    return false;
  }
  mStartup.InstalledTransport = nullptr;
  return true;
}

// The boot duties the board profile switches on: the watchdog at
// ReadyToBoot, the boot's progress events (the driver's start first) and
// firmware errors in the SEL.
EFI_STATUS ArmBootDuties(IpmiInstance *) {
  ArmBootWatchdog();
  ArmProgressEvents();
  ArmFirmwareErrorSel();
  return EFI_SUCCESS;
}
void WithdrawBootDuties() {
  WithdrawBootWatchdog();
  WithdrawFirmwareErrorSel();
  WithdrawProgressEvents();
}

// BmcSettingsProtocol: without memory for it, or when its installation
// fails, the driver goes on without it.
EFI_STATUS InstallSettingsProtocol(IpmiInstance *) {
  auto *settings = static_cast<BmcSettingsProtocol *>(
      AllocateZeroPool(EfiRuntimeServicesData, sizeof(BmcSettingsProtocol)));
  if (settings == nullptr) return EFI_SUCCESS;
  settings->GetBmcInfo = GetBmcInfo;
  settings->GetBmcSettings = GetBmcSettings;
  settings->SetBmcSettings = SetBmcSettings;
  if (EfiError(InstallOnDriverHandle(&kBmcSettingsProtocolGuid, settings))) {
    FreePoolBuffer(settings);
  } else {
    mStartup.Settings = settings;
  }
  return EFI_SUCCESS;
}
void UninstallSettingsProtocol() {
  if (mStartup.Settings == nullptr) return;
  WithdrawFromDriverHandle(&kBmcSettingsProtocolGuid, mStartup.Settings);
  mStartup.Settings = nullptr;
}

// Runtime requests drive the command-activity pad only where its pages
// could be declared; a board that cannot just loses the pad then. Nothing
// to take back: the declaration lasts for the boot.
EFI_STATUS DeclareRuntimeMmio(IpmiInstance *) {
  (void)TransportDeclareRuntimeMmio();
  return EFI_SUCCESS;
}

// The address-conversion event: the last step, whose status is the
// start-up's.
EFI_STATUS CreateAddressChangeEvent(IpmiInstance *) {
  EFI_EVENT event = nullptr;
  const EFI_STATUS status =
      gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ConvertTransportPointers, nullptr,
                         &kEventGroupVirtualAddressChangeGuid, &event);
  if (!EfiError(status)) Track(event, &mStartup.AddressChangeEvent);
  return status;
}
void CloseAddressChangeEvent() { CloseArmed(&mStartup.AddressChangeEvent); }

// --- The sequence ------------------------------------------------------------

struct StartupStep {
  EFI_STATUS (*Do)(IpmiInstance *instance);
  void (*Undo)();  // null: nothing to take back
};

// The start-up of a BMC that is not hard-failed, in the order it runs: one
// step a line, beside what takes it back.
constexpr StartupStep kStartupSteps[] = {
    {ArmSpmiTables, WithdrawSpmiTables},
    {ArmSmbiosRecords, WithdrawSmbiosRecords},
    {StartCmosClearCheck, WithdrawCmosClearCheck},
    {InstallTransport, nullptr},  // the commit (below); UninstallTransport withdraws it
    {ArmBootDuties, WithdrawBootDuties},
    {InstallSettingsProtocol, UninstallSettingsProtocol},
    {DeclareRuntimeMmio, nullptr},
    {CreateAddressChangeEvent, CloseAddressChangeEvent},
};
constexpr uint32_t kStartupStepCount = sizeof(kStartupSteps) / sizeof(kStartupSteps[0]);
// The installation of IpmiTransport. A step up to here that fails takes back
// the steps before it, newest first, and the instance goes: the handlers
// they armed reach it. From here on another driver may hold the transport:
// a failure ends the start-up with its status and takes nothing back; what
// to withdraw is the caller's decision (the entry point withdraws all).
constexpr uint32_t kCommitStep = 3;
static_assert(kStartupSteps[kCommitStep].Do == InstallTransport, "the commit is IpmiTransport");

// The instance is given up, and last the SEL time synchronisation, armed
// before the steps: its handler reaches the instance too.
void GiveUpInstance() {
  WithdrawSelTimeSync();
  ReleaseIpmiInstance();
}

// Takes back the first Count steps, newest first.
template <uint32_t Count>
void TakeBackSteps() {
  if constexpr (Count > 0) {
    if constexpr (kStartupSteps[Count - 1].Undo != nullptr) kStartupSteps[Count - 1].Undo();
    TakeBackSteps<Count - 1>();
  }
}

// Walks the steps from Step on. Written as a template so that every step is
// a direct call the compiler may inline, as if the sequence were spelt out.
template <uint32_t Step = 0>
[[nodiscard]] EFI_STATUS RunStartupSteps(IpmiInstance *instance) {
  if constexpr (Step == kStartupStepCount) {
    return EFI_SUCCESS;
  } else {
    const EFI_STATUS status = kStartupSteps[Step].Do(instance);
    if (EfiError(status)) {
      if constexpr (Step <= kCommitStep) {
        TakeBackSteps<Step>();
        GiveUpInstance();
      }
      return status;
    }
    return RunStartupSteps<Step + 1>(instance);
  }
}

[[nodiscard]] EFI_STATUS RunSelfTestAndStartup() {
  IpmiInstance *instance = gIpmiInstance;
  if (instance == nullptr) return EFI_NOT_READY;

  // The self-test, in two halves. Between them a BMC that answered gets its
  // SEL time synchronisation armed, before Get Device ID: with the clock
  // already there, the synchronisation runs at once and asks the BMC first.
  SelfTestFindings findings;
  AskSelfTestResults(instance, &findings);
  if (instance->BmcStatus != BmcStatusHardFail) ArmSelTimeSync();
  const EFI_STATUS logStatus = PublishSelfTestResults(instance, &findings, &mStartup.Log);
  // A hard-failed BMC gets its log and nothing else.
  if (instance->BmcStatus == BmcStatusHardFail) return logStatus;

  return RunStartupSteps(instance);
}

}  // namespace

void ResetStartupState() {
  ResetDriverHandleState();
  ZeroMem(&mStartup, sizeof(mStartup));
  ResetBootWatchdogState();
  ResetFirmwareErrorSelState();
  ResetProgressEventsState();
  ResetBootOverrideState();
}

EFI_STATUS SelfTestAndInstall() {
  mStartup.Result = RunSelfTestAndStartup();
  return mStartup.Result;
}

EFI_STATUS SelfTestResult() { return mStartup.Result; }

void WithdrawSelfTestNotifications() {
  WithdrawSelTimeSync();
  WithdrawSpmiTables();
  WithdrawSmbiosRecords();
  WithdrawCmosClearCheck();
  CloseAddressChangeEvent();
  WithdrawBootDuties();
}

bool WithdrawSelfTestInstallations() {
  if (gBS == nullptr) return mStartup.InstalledTransport == nullptr;
  // One that stays installed (another driver holds it) lives in the
  // instance and reaches the back-ends: the image must stay, and with it
  // everything else it installed.
  if (!UninstallTransport()) return false;
  UninstallSettingsProtocol();
  // A record that stays installed stays valid (it is only data).
  (void)WithdrawBootOverride(IpmiDriverHandle());
  if (mStartup.Log != nullptr) {
    WithdrawFromDriverHandle(&kBmcSelfTestLogProtocolGuid, mStartup.Log);
    mStartup.Log = nullptr;
  }
  return true;
}

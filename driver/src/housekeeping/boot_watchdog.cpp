// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC watchdog at ReadyToBoot. A board may start a BMC watchdog in an
// early phase (FRB2 or POST use) to catch a hung boot; once the boot manager
// is about to start a boot option, the firmware's part is over and that
// timer must not reset the machine under the operating system's loader. A
// BMC that checks the timer use only accepts a Set Watchdog Timer for the
// use that runs, so the stop repeats it with only the "don't stop" bit
// clear.
#include "housekeeping/boot_watchdog.h"

#include "base/debug_console.h"
#include "base/driver_events.h"
#include "base/driver_globals.h"
#include "base/mem.h"
#include "board_profile.h"
#include "include/ipmi_commands.h"
#include "uefi/protocols/well_known_guids.h"

static_assert(kBoard.Policy.OsLoadWatchdogTimeoutSeconds <= kOsLoadWatchdogMaxSeconds,
              "the OS-load watchdog counts at most 6553.5 s");
static_assert(kBoard.Policy.OsLoadWatchdogAction <= kWatchdogActionPowerCycle,
              "OS-load watchdog action: 0 none, 1 hard reset, 2 power down, 3 power cycle");

namespace {

// Timer use byte.
constexpr uint8_t kTimerUseMask = 0x07;
constexpr uint8_t kTimerRunning = 0x40;   // Get: the timer runs
constexpr uint8_t kTimerDontStop = 0x40;  // Set: keep a running timer running
constexpr uint8_t kTimerDontLog = 0x80;
// Timer actions byte: timeout action in bits 2:0 (pre-timeout interrupt in 6:4).
constexpr uint8_t kTimeoutActionMask = 0x07;

constexpr uint16_t kCountsPerSecond = 10;  // the countdown counts 100 ms

// Module state: the armed notification, what it is to do, and whether the
// OS-load timer running on the BMC is the one an earlier ReadyToBoot of this
// boot started.
struct BootWatchdogState {
  EFI_EVENT ReadyToBootEvent;
  BootWatchdogSettings Settings;
  bool OsLoadTimerOurs;
};
BootWatchdogState mBootWatchdog;

[[nodiscard]] EFI_STATUS SendApp(IpmiTransport *transport, uint8_t command, uint8_t *request,
                                 uint8_t requestSize, uint8_t *response, uint8_t *responseSize) {
  return transport->SendCommand(transport, kNetFnApp, 0, command, request, requestSize, response,
                                responseSize);
}

// A Set or Reset Watchdog Timer, whose answer is only a completion code.
[[nodiscard]] EFI_STATUS SendExpectingCompletion(IpmiTransport *transport, uint8_t command,
                                                 uint8_t *request, uint8_t requestSize) {
  uint8_t response[1] = {0xFF};
  uint8_t size = sizeof(response);
  EFI_STATUS status = SendApp(transport, command, request, requestSize, response, &size);
  if (EfiError(status)) return status;
  // A completion code the back-end passed as success (0x80 to Reset
  // Watchdog Timer: the timer was never set up) is still a refusal.
  if (size < 1 || response[0] != 0) return EFI_DEVICE_ERROR;
  return EFI_SUCCESS;
}

bool IsBiosTimer(uint8_t use) { return use == kWatchdogUseBiosFrb2 || use == kWatchdogUseBiosPost; }

}  // namespace

void BuildWatchdogStopRequest(const GetWatchdogTimerResponse *current,
                              SetWatchdogTimerRequest *request) {
  ZeroMem(request, sizeof(*request));
  // "Don't stop" clear stops the timer; reserved bits 5:3 are sent as zero.
  const uint8_t kept = kTimerDontLog | kTimerUseMask;
  request->TimerUse = static_cast<uint8_t>(current->TimerUse & kept & ~kTimerDontStop);
  request->TimerActions = current->TimerActions;
  request->PreTimeoutInterval = current->PreTimeoutInterval;
  request->ExpirationFlagsClear = 0;  // the flags stay as the BMC reported them
  request->InitialCountdown[0] = current->InitialCountdown[0];
  request->InitialCountdown[1] = current->InitialCountdown[1];
}

void BuildOsLoadWatchdogRequest(uint16_t timeoutSeconds, uint8_t action,
                                SetWatchdogTimerRequest *request) {
  ZeroMem(request, sizeof(*request));
  if (timeoutSeconds > kOsLoadWatchdogMaxSeconds) timeoutSeconds = kOsLoadWatchdogMaxSeconds;
  const uint16_t countdown = static_cast<uint16_t>(timeoutSeconds * kCountsPerSecond);
  request->TimerUse = kWatchdogUseOsLoad;  // logged at expiry; stopped until Reset starts it
  request->TimerActions = static_cast<uint8_t>(action & kTimeoutActionMask);
  request->PreTimeoutInterval = 0;
  request->ExpirationFlagsClear = 0;
  request->InitialCountdown[0] = static_cast<uint8_t>(countdown & 0xFF);
  request->InitialCountdown[1] = static_cast<uint8_t>(countdown >> 8);
}

EFI_STATUS RunBootWatchdog(IpmiTransport *transport, const BootWatchdogSettings *settings,
                           bool *osLoadTimerOurs) {
  if (transport == nullptr || settings == nullptr) return EFI_INVALID_PARAMETER;
  const bool ours = osLoadTimerOurs != nullptr && *osLoadTimerOurs;

  GetWatchdogTimerResponse current;
  ZeroMem(&current, sizeof(current));
  uint8_t size = sizeof(current);
  EFI_STATUS status = SendApp(transport, IpmiApp::kGetWatchdogTimer, nullptr, 0,
                              reinterpret_cast<uint8_t *>(&current), &size);
  if (EfiError(status)) return status;
  // Nothing of an answer that stopped short is used: its last bytes would
  // be what the buffer held before.
  if (size < sizeof(current)) return EFI_BAD_BUFFER_SIZE;
  if (current.CompletionCode != 0) return EFI_DEVICE_ERROR;
  // From here on the timer is changed or found to be someone else's: it is
  // the unit's own again only once this run has started it.
  if (osLoadTimerOurs != nullptr) *osLoadTimerOurs = false;

  bool running = (current.TimerUse & kTimerRunning) != 0;
  const uint8_t use = current.TimerUse & kTimerUseMask;
  DebugConsoleLine("OnReadyToBootWatchdog: timer use %u %s", use, running ? "running" : "stopped");
  if (running && IsBiosTimer(use) && settings->StopPostTimer) {
    SetWatchdogTimerRequest stop;
    BuildWatchdogStopRequest(&current, &stop);
    status = SendExpectingCompletion(transport, IpmiApp::kSetWatchdogTimer,
                                     reinterpret_cast<uint8_t *>(&stop), sizeof(stop));
    if (EfiError(status)) return status;
    DebugConsoleLine("OnReadyToBootWatchdog: BIOS timer stopped");
    running = false;
  }
  // The OS-load timer this unit started for a boot option that returned:
  // the option about to start gets a whole countdown of its own.
  if (running && use == kWatchdogUseOsLoad && ours && settings->OsLoadTimeoutSeconds != 0) {
    DebugConsoleLine("OnReadyToBootWatchdog: OS-load timer of the last boot option renewed");
    running = false;
  }

  // A timer still running belongs to someone else (or is the BIOS timer the
  // profile leaves alone): a new setup would replace it.
  if (settings->OsLoadTimeoutSeconds == 0 || running) return EFI_SUCCESS;
  SetWatchdogTimerRequest osLoad;
  BuildOsLoadWatchdogRequest(settings->OsLoadTimeoutSeconds, settings->OsLoadAction, &osLoad);
  status = SendExpectingCompletion(transport, IpmiApp::kSetWatchdogTimer,
                                   reinterpret_cast<uint8_t *>(&osLoad), sizeof(osLoad));
  if (EfiError(status)) return status;
  status = SendExpectingCompletion(transport, IpmiApp::kResetWatchdogTimer, nullptr, 0);
  if (!EfiError(status)) {
    if (osLoadTimerOurs != nullptr) *osLoadTimerOurs = true;
    DebugConsoleLine("OnReadyToBootWatchdog: OS-load timer of %u s started",
                     settings->OsLoadTimeoutSeconds);
  }
  return status;
}

void ArmBootWatchdog() {
  const BootWatchdogSettings settings = {kBoard.Policy.WatchdogStopAtReadyToBoot,
                                         kBoard.Policy.OsLoadWatchdogTimeoutSeconds,
                                         kBoard.Policy.OsLoadWatchdogAction};
  ArmBootWatchdogWith(&settings);
}

void ArmBootWatchdogWith(const BootWatchdogSettings *settings) {
  if (settings == nullptr || mBootWatchdog.ReadyToBootEvent != nullptr) return;
  if (!settings->StopPostTimer && settings->OsLoadTimeoutSeconds == 0) return;
  mBootWatchdog.Settings = *settings;
  EFI_EVENT event = nullptr;
  if (EfiError(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBootWatchdog, nullptr,
                                  &kEventGroupReadyToBootGuid, &event))) {
    return;  // no ReadyToBoot, no watchdog work: the boot goes on as before
  }
  mBootWatchdog.ReadyToBootEvent = event;
  TrackDriverEvent(event, &mBootWatchdog.ReadyToBootEvent);
}

void EFIAPI OnReadyToBootWatchdog(EFI_EVENT event, void * /*context*/) {
  const EFI_STATUS status =
      gIpmiInstance != nullptr ? RunBootWatchdog(&gIpmiInstance->Transport, &mBootWatchdog.Settings,
                                                 &mBootWatchdog.OsLoadTimerOurs)
                               : EFI_NOT_READY;
  DebugConsoleLine("OnReadyToBootWatchdog: done, status %s", EfiError(status) ? "error" : "ok");
  // With an OS-load timer the notification stays armed, whatever the BMC
  // answered: every boot option is started after a ReadyToBoot of its own,
  // and each gets the whole timeout. The stop alone is done once per boot.
  if (mBootWatchdog.Settings.OsLoadTimeoutSeconds != 0) return;
  CloseDriverEvent(event);
}

void WithdrawBootWatchdog() {
  CloseDriverEventIfOpen(mBootWatchdog.ReadyToBootEvent);
  mBootWatchdog.ReadyToBootEvent = nullptr;
}

void ResetBootWatchdogState() { ZeroMem(&mBootWatchdog, sizeof(mBootWatchdog)); }

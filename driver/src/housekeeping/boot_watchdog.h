// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC watchdog across the boot: at ReadyToBoot a BIOS watchdog timer
// that an earlier phase started is stopped, so that a healthy boot does not
// end in a watchdog reset, and an "OS Load" watchdog may be started for the
// operating system's watchdog driver to take over.
#pragma once

#include "include/ipmi_transport.h"

// Timer use (bits 2:0 of the timer use byte).
constexpr uint8_t kWatchdogUseBiosFrb2 = 1;
constexpr uint8_t kWatchdogUseBiosPost = 2;
constexpr uint8_t kWatchdogUseOsLoad = 3;

// Timeout actions (bits 2:0 of the timer actions byte).
constexpr uint8_t kWatchdogActionNone = 0;
constexpr uint8_t kWatchdogActionHardReset = 1;
constexpr uint8_t kWatchdogActionPowerDown = 2;
constexpr uint8_t kWatchdogActionPowerCycle = 3;

// The largest OS-load timeout: the initial countdown is 16 bits of 100 ms.
constexpr uint16_t kOsLoadWatchdogMaxSeconds = 6553;

// What the unit does at ReadyToBoot (from the board profile).
struct BootWatchdogSettings {
  bool StopPostTimer;             // stop a running BIOS FRB2 or BIOS/POST timer
  uint16_t OsLoadTimeoutSeconds;  // 0: start no OS-load watchdog
  uint8_t OsLoadAction;           // kWatchdogAction*
};

// Get Watchdog Timer response: completion code, timer use, timer actions,
// pre-timeout interval, expiration flags, initial countdown (2), present
// countdown (2).
struct GetWatchdogTimerResponse {
  uint8_t CompletionCode;
  uint8_t TimerUse;  // bit 7 don't log, bit 6 running, bits 2:0 use
  uint8_t TimerActions;
  uint8_t PreTimeoutInterval;
  uint8_t ExpirationFlags;
  uint8_t InitialCountdown[2];  // 100 ms units, least significant byte first
  uint8_t PresentCountdown[2];
};
static_assert(sizeof(GetWatchdogTimerResponse) == 9, "Get Watchdog Timer response layout");
static_assert(offsetof(GetWatchdogTimerResponse, TimerUse) == 1, "response layout");
static_assert(offsetof(GetWatchdogTimerResponse, TimerActions) == 2, "response layout");
static_assert(offsetof(GetWatchdogTimerResponse, PreTimeoutInterval) == 3, "response layout");
static_assert(offsetof(GetWatchdogTimerResponse, ExpirationFlags) == 4, "response layout");
static_assert(offsetof(GetWatchdogTimerResponse, InitialCountdown) == 5, "response layout");
static_assert(offsetof(GetWatchdogTimerResponse, PresentCountdown) == 7, "response layout");

// Set Watchdog Timer request: timer use, timer actions, pre-timeout
// interval, expiration flags to clear, initial countdown (2).
struct SetWatchdogTimerRequest {
  uint8_t TimerUse;  // bit 7 don't log, bit 6 don't stop, bits 2:0 use
  uint8_t TimerActions;
  uint8_t PreTimeoutInterval;
  uint8_t ExpirationFlagsClear;  // a 1 bit clears that use's expiration flag
  uint8_t InitialCountdown[2];   // 100 ms units, least significant byte first
};
static_assert(sizeof(SetWatchdogTimerRequest) == 6, "Set Watchdog Timer request layout");
static_assert(offsetof(SetWatchdogTimerRequest, TimerActions) == 1, "request layout");
static_assert(offsetof(SetWatchdogTimerRequest, PreTimeoutInterval) == 2, "request layout");
static_assert(offsetof(SetWatchdogTimerRequest, ExpirationFlagsClear) == 3, "request layout");
static_assert(offsetof(SetWatchdogTimerRequest, InitialCountdown) == 4, "request layout");

// The request that stops the timer a Get Watchdog Timer described: the same
// use, don't-log bit, actions, pre-timeout interval and initial countdown,
// with the "don't stop" bit clear, and no expiration flag cleared.
void BuildWatchdogStopRequest(const GetWatchdogTimerResponse *current,
                              SetWatchdogTimerRequest *request);

// The request that sets up an "OS Load" timer of that many seconds (capped
// at kOsLoadWatchdogMaxSeconds) with that timeout action (bits 2:0), no
// pre-timeout interrupt and no expiration flag cleared; it does not start.
void BuildOsLoadWatchdogRequest(uint16_t timeoutSeconds, uint8_t action,
                                SetWatchdogTimerRequest *request);

// The ReadyToBoot work: Get Watchdog Timer; a running BIOS FRB2 or
// BIOS/POST timer is stopped (when settings ask for it); then, with a
// non-zero OS-load timeout and no timer left running, the OS-load timer is
// set up and started with Reset Watchdog Timer. The first failure ends it.
// osLoadTimerOurs (may be null: no earlier run) carries the unit's own
// OS-load timer from one ReadyToBoot to the next: true on entry when an
// earlier run of this boot started it, so that a running OS-load timer is
// that one, left over from a boot option that returned, and is set up and
// started afresh for the next option; on return true exactly when this run
// started it (a timer of any other use, or an OS-load timer this unit did
// not start, is never replaced).
// EFI_SUCCESS: done (which may be nothing: a stopped timer and no OS-load
//   timeout, or a timer of another use left running).
// EFI_INVALID_PARAMETER: a null transport or settings; nothing sent.
// EFI_BAD_BUFFER_SIZE: the Get Watchdog Timer answer was shorter than its
//   nine bytes; nothing else sent.
// EFI_DEVICE_ERROR: a command answered a non-zero completion code that the
//   transport returned as success (e.g. 0x80 to Reset Watchdog Timer).
// Otherwise the failing transport status (0xC1, no watchdog, included).
[[nodiscard]] EFI_STATUS RunBootWatchdog(IpmiTransport *transport,
                                         const BootWatchdogSettings *settings,
                                         bool *osLoadTimerOurs = nullptr);

// Armed by the self-test for a usable BMC: when the board profile gives the
// unit anything to do, creates its ReadyToBoot notification (TPL_CALLBACK),
// recorded in the driver's event record. Otherwise nothing.
void ArmBootWatchdog();

// The same with explicit settings (the profile's, when armed through
// ArmBootWatchdog); settings that ask for nothing arm nothing.
void ArmBootWatchdogWith(const BootWatchdogSettings *settings);

// The ReadyToBoot notification. Boot manager signals ReadyToBoot before
// every boot option it starts, so with an OS-load timeout it runs the work
// at each signal and stays armed (each option gets the whole timeout); with
// the stop alone it runs once and closes its event: the BIOS timer is the
// firmware's own, stopped before the first option.
void EFIAPI OnReadyToBootWatchdog(EFI_EVENT event, void *context);

// Closes the notification when it has not run (the image is unloading).
void WithdrawBootWatchdog();

// The unit's reset entry: forgets the module state (entry point, first
// thing, through the self-test's).
void ResetBootWatchdogState();

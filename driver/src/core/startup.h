// SPDX-License-Identifier: BSD-2-Clause-Patent
// The start-up of a BMC: the self-test, then, for a BMC that is not
// hard-failed, the deferred work of the other subsystems, IpmiTransport,
// the boot duties, BmcSettingsProtocol and the address-conversion event, as
// one sequence of steps. Each step has its own undo: a failure before
// IpmiTransport is installed takes back the steps done, newest first; the
// entry point's withdrawal takes back the whole start-up before the image
// goes away.
#pragma once

#include "base/driver_handle.h"
#include "uefi/efi_base.h"

// The unit's reset entry: forgets what an earlier run installed or armed,
// the self-test's log, the boot duties and the driver handle included (entry
// point, first thing).
void ResetStartupState();

// Runs the self-test and the start-up; at most once per boot (the callers
// check the transport's Revision mark). Returns, for a hard-failed BMC, the
// status of the log installation (or of the last self-test attempt when the
// log could not be allocated); a failed IpmiTransport installation (the
// instance is freed then); otherwise the status of creating the
// address-conversion event. EFI_NOT_READY when there is no instance.
// Called above TPL_CALLBACK (the deferred start), it leaves the CMOS-clear
// check to a TPL_CALLBACK event, since that check uses variable services.
[[nodiscard]] EFI_STATUS SelfTestAndInstall();

// What SelfTestAndInstall returned, once it has run.
[[nodiscard]] EFI_STATUS SelfTestResult();

// Closes the notifications armed by the start-up (SEL time, SPMI, SMBIOS,
// the CMOS-clear check waiting for a lower TPL, address conversion, the boot
// watchdog, the firmware-error log, whose handler also leaves the
// status-code router) that are still open.
void WithdrawSelfTestNotifications();

// Uninstalls every protocol the start-up installed and frees their
// interfaces (log, settings block); used when the image is about to unload.
// IpmiTransport goes first: when it cannot be uninstalled (another driver
// holds it) nothing else is touched and the result is false, as the image
// must then stay loaded. Another interface that cannot be uninstalled stays
// as it is.
bool WithdrawSelfTestInstallations();

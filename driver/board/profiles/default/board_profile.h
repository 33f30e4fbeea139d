// SPDX-License-Identifier: BSD-2-Clause-Patent
// Board profile: every fixed port, pad and address of the production board.
// Exactly one profile directory is on the include path of a build.
#pragma once

#include <stdint.h>

#include "board/poll_schedule.h"

namespace BoardProfile {

constexpr const char *kName = "default";

// ACPI power-management timer (24-bit counter at 3.579545 MHz).
constexpr uint16_t kPmTimerPort = 0x1808;
// Memory-mapped PCI configuration window.
constexpr uint64_t kPciConfigBase = 0xC0000000ull;
// Private configuration register (sideband endpoint) window.
constexpr uint64_t kPcrBase = 0xE0000000ull;
// POST-code port.
constexpr uint16_t kPostCodePort = 0x80;
// KCS system interface registers.
constexpr uint16_t kKcsDataPort = 0xCA2;
constexpr uint16_t kKcsStatusCommandPort = 0xCA3;
// Whether requests after ExitBootServices drive the command-activity pad.
// true: the pages the pad service reaches for that pad (its PCR page and
// the sideband bridge's configuration page) are declared as runtime MMIO
// through the DXE services and converted at the virtual-address change. A
// board whose firmware cannot do that sets false: its requests then leave
// the pad alone from ExitBootServices on, as they also do when the
// declaration fails at boot.
constexpr bool kActivityPadAtRuntime = true;
// Whether the board wires the BMC's pads: the BMC-ready and wait-bypass
// inputs and the command-activity output. false: a board whose BMC has none
// of them. The driver then touches no pad: the readiness wait polls Get
// Device ID instead of the ready pad, within the same 255 seconds; nothing
// bypasses the wait or ends the self-test's retries early; requests drive no
// activity pad, and kActivityPadAtRuntime has nothing to declare.
constexpr bool kBmcPads = true;
// Whether a KCS status register that reads 0xFF (nothing drives the bus:
// the ERROR state with IBF and OBF both set, never a real status) means
// that no KCS interface is there. true: confirmed by a second read after a
// short pause, an interface that never answered is given up for the boot
// at once, and one that had answered fails its request at once with
// EFI_NO_RESPONSE and refuses later ones until it reads sane again
// (looked at once a second at most). false: such a bus is waited on like a
// busy BMC, with the 5-second waits.
constexpr bool kKcsFloatingBusIsAbsent = false;
// Vendor ID of the BMC's virtual USB device (its product ID is fixed, 0xFF20).
constexpr uint16_t kBmcUsbVendorId = 0xC0DE;
// Port of a developer's debug console; 0: the board has none, and the
// driver writes no debug lines.
constexpr uint16_t kDebugConsolePort = 0;

// Boot duties towards the BMC that a platform may do elsewhere (then switched
// off here).
// At ReadyToBoot, stop a BMC watchdog timer that runs as "BIOS FRB2" or
// "BIOS/POST", so that a healthy boot does not end in a watchdog reset.
constexpr bool kWatchdogStopAtReadyToBoot = true;
// At ReadyToBoot, after that, start an "OS Load" watchdog of this many
// seconds (0: none; at most 6553) for the operating system's watchdog driver
// to take over, with this action at expiry: 0 none, 1 hard reset, 2 power
// down, 3 power cycle.
constexpr uint16_t kOsLoadWatchdogTimeoutSeconds = 0;
constexpr uint8_t kOsLoadWatchdogAction = 1;
// Add a SEL entry ("System Firmware Error") for every error status code of
// major, unrecovered or uncontained severity reported in the boot.
constexpr bool kFirmwareErrorsToSel = false;

// Whether IpmiTransport stays callable after ExitBootServices. true: runtime
// callers keep reaching the BMC over KCS, on the ports SPMI and SMBIOS type
// 38 hand to the operating system's driver, with nothing between the two: a
// runtime request can fall into the middle of one of the OS's transactions
// and the reverse. false: the driver's ExitBootServices notification
// withdraws the transport; from then on every call of it answers
// EFI_UNSUPPORTED without touching a port.
constexpr bool kRuntimeAccess = true;
// Where the driver's two PCD values live. false: token numbers 20 (the USB
// bulk timeout, read) and 21 (the selected interface, written) of the
// token-number PCD protocol, for a board whose PCD database was built to
// give those numbers these meanings. true: the DynamicEx values of the
// driver's own token space (IpmiDxe.dec) through the PI PCD protocol; a
// value the platform's database does not hold is neither read nor written,
// and a timeout that is absent or 0 is kUsbBulkTimeoutDefaultMs (5000 ms).
constexpr bool kPcdTokenSpace = false;

// Poll pacing: a 1500 us pause between KCS status polls, the BMC-ready pad
// read once a second.
constexpr PollSchedule kPollSchedule = kStandardPollSchedule;

}  // namespace BoardProfile

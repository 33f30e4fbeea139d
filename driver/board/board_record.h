// SPDX-License-Identifier: BSD-2-Clause-Patent
// The board record: every fixed port, address and pad of a board, the
// policy switches its firmware chooses, and its poll schedule, as one
// constexpr value. A base board (default_board.h, qemu_q35_board.h) gives
// every field; a profile (profiles/<name>/board_profile.h, the one folder
// of profiles on a build's include path) defines kBoard, the record the
// build uses, as its base or as its base with the fields that differ
// replaced.
#pragma once

#include <stdint.h>

#include "board/gpio_pad_config.h"
#include "board/poll_schedule.h"

// The BMC's three GPIO pads and the configuration each is programmed with
// before every use. Level 0 of an input means "yes".
struct BoardPads {
  // Input: the BMC is ready (the readiness wait polls it).
  GpioPad BmcReadyPad;
  GpioPadConfig BmcReadyPadConfig;
  // Input: skip the readiness wait and give up the self-test's retries.
  GpioPad WaitBypassPad;
  GpioPadConfig WaitBypassPadConfig;
  // Output driven low while a request is in flight.
  GpioPad CommandActivityPad;
  GpioPadConfig CommandActivityPadConfig;
};

// What the board's firmware chooses: how the driver behaves where more
// than one way is right, and the boot duties towards the BMC that a
// platform may do elsewhere (then switched off here).
struct BoardPolicy {
  // Whether requests after ExitBootServices drive the command-activity pad.
  // true: the pages the pad service reaches for that pad (its PCR page and
  // the sideband bridge's configuration page) are declared as runtime MMIO
  // through the DXE services and converted at the virtual-address change. A
  // board whose firmware cannot do that sets false: its requests then leave
  // the pad alone from ExitBootServices on, as they also do when the
  // declaration fails at boot.
  bool ActivityPadAtRuntime;
  // Whether a KCS status register that reads 0xFF (nothing drives the bus:
  // the ERROR state with IBF and OBF both set, never a real status) means
  // that no KCS interface is there. true: confirmed by a second read after a
  // short pause, an interface that never answered is given up for the boot
  // at once, and one that had answered fails its request at once with
  // EFI_NO_RESPONSE and refuses later ones until it reads sane again
  // (looked at once a second at most). false: such a bus is waited on like a
  // busy BMC, with the 5-second waits.
  bool KcsFloatingBusIsAbsent;
  // Whether an I2C master that does not get the BMC's slave address
  // acknowledged (StartRequest answers EFI_NO_RESPONSE for the request
  // frame's write) means that no BMC is on that bus. true: confirmed by a
  // second write after a short pause, an IPMB interface whose address was
  // never acknowledged is given up for the boot at once, as an absent KCS
  // interface is; once the address has been acknowledged a NACK is an I2C
  // failure like any other. false: every NACK is counted as an I2C failure,
  // and the interface is given up after ten of them.
  bool IpmbNackIsAbsent;
  // Whether IpmiTransport stays callable after ExitBootServices. true: runtime
  // callers keep reaching the BMC over KCS, on the ports SPMI and SMBIOS type
  // 38 hand to the operating system's driver, with nothing between the two: a
  // runtime request can fall into the middle of one of the OS's transactions
  // and the reverse. false: the driver's ExitBootServices notification
  // withdraws the transport; from then on every call of it answers
  // EFI_UNSUPPORTED without touching a port.
  bool RuntimeAccess;
  // Where the driver's two PCD values live. false: token numbers 20 (the USB
  // bulk timeout, read) and 21 (the selected interface, written) of the
  // token-number PCD protocol, for a board whose PCD database was built to
  // give those numbers these meanings. true: the DynamicEx values of the
  // driver's own token space (IpmiDxe.dec) through the PI PCD protocol; a
  // value the platform's database does not hold is neither read nor written,
  // and a timeout that is absent or 0 is kUsbBulkTimeoutDefaultMs (5000 ms).
  // The firmware build also picks the image's dependency expression by it.
  bool PcdTokenSpace;

  // At ReadyToBoot, stop a BMC watchdog timer that runs as "BIOS FRB2" or
  // "BIOS/POST", so that a healthy boot does not end in a watchdog reset.
  bool WatchdogStopAtReadyToBoot;
  // At ReadyToBoot, after that, start an "OS Load" watchdog of this many
  // seconds (0: none; at most 6553) for the operating system's watchdog
  // driver to take over, with this action at expiry: 0 none, 1 hard reset,
  // 2 power down, 3 power cycle.
  uint16_t OsLoadWatchdogTimeoutSeconds;
  uint8_t OsLoadWatchdogAction;
  // Add a SEL entry ("System Firmware Error") for every error status code of
  // major, unrecovered or uncontained severity reported in the boot.
  bool FirmwareErrorsToSel;
  // Report the boot's progress to the BMC as System Firmware Progress
  // events (Platform Event Messages): the driver's start, EndOfDxe,
  // ReadyToBoot and the router's progress codes that have an IPMI
  // equivalent, each once per boot. Firmware errors then go as events too,
  // while the BMC accepts them; a BMC that refuses one gets no more events
  // in that boot, and its firmware errors go to Add SEL Entry.
  bool ProgressEventsToBmc;
  // Honour the BMC's boot-device request (the boot flags' device selector):
  // set BootNext to the boot option of the asked class, or ask for the
  // setup front page through OsIndications, publish what was asked and
  // done as IpmiBootOverride, and tell the BMC a request was handled.
  // false: the flags are read for the CMOS-clear request only.
  bool BootDeviceOverride;
};

struct BoardRecord {
  // The profile's name: the image's identity record carries it, and the
  // Shell tool's status prints it.
  const char *Name;

  // ACPI power-management timer (24-bit counter at 3.579545 MHz).
  uint16_t PmTimerPort;
  // Memory-mapped PCI configuration window.
  uint64_t PciConfigBase;
  // Private configuration register (sideband endpoint) window.
  uint64_t PcrBase;
  // POST-code port.
  uint16_t PostCodePort;
  // KCS system interface registers.
  uint16_t KcsDataPort;
  uint16_t KcsStatusCommandPort;
  // Vendor ID of the BMC's virtual USB device (its product ID is fixed, 0xFF20).
  uint16_t BmcUsbVendorId;
  // Port of a developer's debug console; 0: the board has none, and the
  // driver writes no debug lines.
  uint16_t DebugConsolePort;

  // Whether the board wires the BMC's pads: the BMC-ready and wait-bypass
  // inputs and the command-activity output. false: a board whose BMC has none
  // of them. The driver then touches no pad: the readiness wait polls Get
  // Device ID instead of the ready pad, within the same 255 seconds; nothing
  // bypasses the wait or ends the self-test's retries early; requests drive no
  // activity pad, and Policy.ActivityPadAtRuntime has nothing to declare.
  bool BmcPads;
  // Where they are, and how each is programmed.
  BoardPads Pads;

  BoardPolicy Policy;

  // How the KCS status polls and the reads of the BMC-ready pad are paced.
  PollSchedule Schedule;
};

// SPDX-License-Identifier: BSD-2-Clause-Patent
// ipmi.efi, the UEFI Shell's ipmitool: runs one command line against the
// driver's IpmiTransport (SendCommandOnInterface when -I names an
// interface) and never touches a register. The entry point locates the
// protocols and hands in the console and the timer, so that the whole tool
// also runs on the host against the simulated BMC.
#pragma once

#include <stdint.h>

#include "include/bmc_self_test_log.h"
#include "include/image_identity.h"
#include "include/ipmi_transport.h"
#include "uefi/efi_base.h"

namespace shell {

struct ToolPlatform {
  IpmiTransport *transport;           // null when LocateProtocol found none
  EFI_STATUS transportStatus;         // what LocateProtocol returned for it
  const BmcSelfTestLog *selfTestLog;  // null when not installed
  EFI_STATUS selfTestLogStatus;
  // The identity record of the driver's image (its board profile and
  // build), null when no loaded image holding the transport has one.
  const IpmiImageIdentity *driverIdentity;
  // Prints text whose lines end in '\n'.
  void (*write)(void *context, const char *text);
  // Microseconds on a monotonic timer; asked only for -v and --repeat.
  uint64_t (*nowMicroseconds)(void *context);
  const char *timerName;  // how that timer is read, for the --repeat line
  void *context;
};

// Runs the command line (argv[0] the program's name) and returns the exit
// status the Shell shows as %lasterror%: EFI_SUCCESS; EFI_INVALID_PARAMETER
// for a bad command line (usage printed, nothing sent); the transport's
// status when a request failed; EFI_NOT_FOUND without IpmiTransport;
// EFI_DEVICE_ERROR when the BMC answered with a failing completion code or
// reported a failed self-test.
EFI_STATUS RunTool(const ToolPlatform &platform, uint32_t argc, const char *const *argv);

}  // namespace shell

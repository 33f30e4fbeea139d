// SPDX-License-Identifier: BSD-2-Clause-Patent
// The command line of the UEFI Shell tool ipmi.efi, checked completely
// before any request is sent: a bad argument gets a usage message and a
// non-zero exit status, and the BMC sees nothing.
//
//   ipmi [-I kcs|ipmb|usb] [-v] [--repeat N] COMMAND
//
// Freestanding; the arguments arrive as ASCII strings.
#pragma once

#include <stdint.h>

#include "format/text.h"

namespace shell {

enum class Command : uint8_t {
  Help,
  Raw,
  McInfo,
  McSelfTest,
  McGetSysInfo,
  SelInfo,
  SelList,
  SelClear,
  SelTimeGet,
  SelTimeSet,
  ChassisBootParamGet,
  ChassisBootDev,      // chassis bootdev DEVICE [clear-cmos=yes|no | options=...]
  ChassisBootFlagSet,  // chassis bootparam set bootflag DEVICE [options=...]
  Status,
};

// What a refused command line prints after its error line: the tool's own
// usage, or one of ipmitool's texts for the boot-device commands (the same
// words ipmitool prints for the same mistake).
enum class Usage : uint8_t {
  Tool,
  BootDev,          // the devices of chassis bootdev
  BootDevOptions,   // the options= words of chassis bootdev
  BootParam,        // chassis bootparam get / set
  BootFlag,         // chassis bootparam set bootflag, devices and options
  BootFlagOptions,  // the options= words of bootparam set bootflag
};

// The boot flags (System Boot Options parameter 5) are five data bytes.
constexpr uint32_t kBootFlagsSize = 5;

// SendCommand takes an 8-bit data size: no request can carry more.
constexpr uint32_t kMaxRequestData = 255;
constexpr uint32_t kMaxRepeat = 10000000;

struct Invocation {
  Command command = Command::Help;
  // 0: SendCommand to the interface the driver selected; otherwise the
  // InterfaceType given to SendCommandOnInterface (-I).
  uint32_t interfaceType = 0;
  bool verbose = false;  // -v
  uint32_t repeat = 0;   // --repeat N; 0 when not given
  uint8_t netFn = 0;     // raw
  uint8_t cmd = 0;
  uint8_t data[kMaxRequestData] = {};
  uint32_t dataSize = 0;
  uint8_t parameter = 0;     // chassis bootparam get N; mc getsysinfo's parameter
  uint32_t timeSeconds = 0;  // sel time set, seconds since 1970 (UTC)
  // chassis bootdev / bootparam set bootflag: the boot flags to write and
  // the device word as typed (the confirmation line repeats it).
  uint8_t bootFlags[kBootFlagsSize] = {};
  const char *bootDevice = nullptr;
  // bootparam set bootflag with a word after the device that is not
  // options=...: ipmitool names it and sets the flags all the same.
  const char *ignoredWord = nullptr;
  Usage usage = Usage::Tool;  // after a refused command line
};

// argv[0] is the program's name. On a bad command line returns false and
// writes one line saying what is wrong (no line end) into `error`.
bool ParseInvocation(uint32_t argc, const char *const *argv, Invocation *invocation,
                     format::Text &error);

// Whether the command sends exactly one request (--repeat needs that).
bool SendsOneRequest(Command command);

// The usage message (several lines, each ended by a line end).
void FormatUsage(format::Text &out);

// The text a refused command line prints after its error line.
void FormatUsage(Usage usage, format::Text &out);

}  // namespace shell

// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "apps/ipmi_shell/ipmi_decode.h"

#include "format/sel_text.h"
#include "format/status_text.h"

namespace shell {

using format::FormatSelTime;
using format::kSelRecordSize;
using format::kSelTimestampUnspecified;
using format::Text;

namespace {

// Label columns of ipmitool's `mc info` and `sel info`.
constexpr uint32_t kMcInfoColumn = 26;
constexpr uint32_t kSelInfoColumn = 17;
constexpr uint32_t kStatusColumn = 26;

Text &Label(Text &out, const char *label, uint32_t column) {
  return out.Str(label).PadTo(column).Str(": ");
}

uint32_t Le16(const uint8_t *b) { return static_cast<uint32_t>(b[0]) | (b[1] << 8); }
uint32_t Le32(const uint8_t *b) {
  return Le16(b) | (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

const char *const kDeviceSupport[] = {
    "Sensor Device",       "SDR Repository Device", "SEL Device", "FRU Inventory Device",
    "IPMB Event Receiver", "IPMB Event Generator",  "Bridge",     "Chassis Device",
};

// Get Self Test Results byte 2 when byte 1 is 0x57, from bit 7 down.
const char *const kCorruptedDevices[] = {
    "SEL device not accessible",
    "SDR repository not accessible",
    "FRU device not accessible",
    "IPMB signal lines do not respond",
    "SDR repository empty",
    "Internal Use Area corrupted",
    "Controller update boot block corrupted",
    "controller operational firmware corrupted",
};

const char *const kBootDevices[16] = {
    "No override",
    "Force PXE",
    "Force Boot from default Hard-Drive",
    "Force Boot from default Hard-Drive, request Safe-Mode",
    "Force Boot from Diagnostic Partition",
    "Force Boot from CD/DVD",
    "Force Boot into BIOS Setup",
    "Force Boot from remotely connected Floppy/primary removable media",
    "Force Boot from remotely connected CD/DVD",
    "Force Boot from primary remote media",
    nullptr,
    "Force Boot from remotely connected Hard-Drive",
    nullptr,
    nullptr,
    nullptr,
    "Force Boot from Floppy/primary removable media",
};
const char *const kVerbosity[4] = {"System Default", "Request Quiet Display",
                                   "Request Verbose Display", nullptr};
const char *const kConsoleRedirection[4] = {
    "Console redirection occurs per BIOS configuration setting (default)",
    "Suppress (skip) console redirection if enabled", "Request console redirection be enabled",
    nullptr};
const char *const kMuxOverride[8] = {
    "BIOS uses recommended setting of the mux at the end of POST",
    "Requests BIOS to force mux to BMC at conclusion of POST/start of OS boot",
    "Requests BIOS to force mux to system at conclusion of POST/start of OS boot",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};
const char *const kSetInProgress[4] = {"set complete", "set in progress", "commit write",
                                       "reserved"};

constexpr uint8_t kBootParamSetInProgress = 0;
constexpr uint8_t kBootParamBootInfoAcknowledge = 4;
constexpr uint8_t kBootParamBootFlags = 5;
// The answer's length for each decoded parameter: version, selector, data.
constexpr uint32_t kSetInProgressAnswer = 3;
constexpr uint32_t kBootInfoAcknowledgeAnswer = 4;
constexpr uint32_t kBootFlagsAnswer = 7;

// The boot info acknowledge data bits (data byte 2), in ipmitool's order.
struct AckBit {
  uint8_t bit;
  const char *party;
};
const AckBit kAckBits[] = {
    {0x10, "OEM"},       {0x08, "SMS"},       {0x04, "OS // service partition"},
    {0x02, "OS Loader"}, {0x01, "BIOS/POST"},
};
constexpr uint8_t kAckBitsMask = 0x1F;

Text &Item(Text &out, const char *text) { return out.Str("   - ").Str(text).Line(); }

Text &Choice(Text &out, const char *label, const char *value) {
  return out.Str("   - ").Str(label).Str(" : ").Str(value != nullptr ? value : "Flag error").Line();
}

void FormatBootFlags(const uint8_t *f, Text &out) {
  out.Str(" Boot Flags :").Line();
  Item(out, (f[0] & 0x80) != 0 ? "Boot Flag Valid" : "Boot Flag Invalid");
  Item(out, (f[0] & 0x40) != 0 ? "Options apply to all future boots"
                               : "Options apply to only next boot");
  Item(out, (f[0] & 0x20) != 0 ? "BIOS EFI boot " : "BIOS PC Compatible (legacy) boot ");
  if ((f[1] & 0x80) != 0) Item(out, "CMOS Clear");
  if ((f[1] & 0x40) != 0) Item(out, "Lock Keyboard");
  Choice(out, "Boot Device Selector", kBootDevices[(f[1] >> 2) & 0x0F]);
  if ((f[1] & 0x02) != 0) Item(out, "Screen blank");
  if ((f[1] & 0x01) != 0) Item(out, "Lock out Reset buttons");
  if ((f[2] & 0x80) != 0) Item(out, "Lock out (power off/sleep request) via Power Button");
  Choice(out, "BIOS verbosity", kVerbosity[(f[2] >> 5) & 0x03]);
  if ((f[2] & 0x10) != 0) Item(out, "Force progress event traps");
  if ((f[2] & 0x08) != 0) Item(out, "User password bypass");
  if ((f[2] & 0x04) != 0) Item(out, "Lock Out Sleep Button");
  Choice(out, "Console Redirection control", kConsoleRedirection[f[2] & 0x03]);
  if ((f[3] & 0x08) != 0) Item(out, "BIOS Shared Mode Override");
  Choice(out, "BIOS Mux Control Override", kMuxOverride[f[3] & 0x07]);
}

struct NamedCode {
  uint8_t code;
  const char *text;
};
const NamedCode kCompletionCodes[] = {
    {0x00, "Command completed normally"},
    {0xC0, "Node busy"},
    {0xC1, "Invalid command"},
    {0xC2, "Invalid command on LUN"},
    {0xC3, "Timeout"},
    {0xC4, "Out of space"},
    {0xC5, "Reservation cancelled or invalid"},
    {0xC6, "Request data truncated"},
    {0xC7, "Request data length invalid"},
    {0xC8, "Request data field length limit exceeded"},
    {0xC9, "Parameter out of range"},
    {0xCA, "Cannot return number of requested data bytes"},
    {0xCB, "Requested sensor, data, or record not found"},
    {0xCC, "Invalid data field in request"},
    {0xCD, "Command illegal for standard sensor or record type"},
    {0xCE, "Command response could not be provided"},
    {0xCF, "Cannot execute duplicated request"},
    {0xD0, "SDR repository in update mode"},
    {0xD1, "Device firmware in update mode"},
    {0xD2, "BMC initialization in progress"},
    {0xD3, "Destination unavailable"},
    {0xD4, "Insufficient privilege level"},
    {0xD5, "Command not supported in present state"},
    {0xD6, "Cannot execute command, command disabled"},
    {0xFF, "Unspecified error"},
};

}  // namespace

void FormatDeviceId(const uint8_t *d, uint32_t size, Text &out) {
  if (size < 11) {
    out.Str("Get Device ID: answer too short (").Dec(size).Str(" bytes)").Line();
    return;
  }
  Label(out, "Device ID", kMcInfoColumn).Dec(d[0]).Line();
  Label(out, "Device Revision", kMcInfoColumn).Dec(d[1] & 0x0F).Line();
  Label(out, "Firmware Revision", kMcInfoColumn).Dec(d[2] & 0x7F).Char('.').Hex(d[3], 2).Line();
  Label(out, "IPMI Version", kMcInfoColumn).Hex(d[4] & 0x0F).Char('.').Hex(d[4] >> 4).Line();
  const uint32_t manufacturer = Le16(d + 6) | (static_cast<uint32_t>(d[8] & 0x0F) << 16);
  const uint32_t product = Le16(d + 9);
  Label(out, "Manufacturer ID", kMcInfoColumn).Dec(manufacturer).Line();
  // The tool carries no list of enterprise numbers.
  Label(out, "Manufacturer Name", kMcInfoColumn).Str("Unknown").Line();
  Label(out, "Product ID", kMcInfoColumn).Dec(product).Str(" (0x").Hex(product, 4).Str(")").Line();
  Label(out, "Product Name", kMcInfoColumn)
      .Str("Unknown (0x")
      .Hex(product, 2, true)
      .Str(")")
      .Line();
  Label(out, "Device Available", kMcInfoColumn).Str((d[2] & 0x80) != 0 ? "no" : "yes").Line();
  Label(out, "Provides Device SDRs", kMcInfoColumn).Str((d[1] & 0x80) != 0 ? "yes" : "no").Line();
  out.Str("Additional Device Support :").Line();
  for (uint32_t bit = 0; bit < 8; ++bit) {
    if ((d[5] & (1u << bit)) != 0) out.Str("    ").Str(kDeviceSupport[bit]).Line();
  }
  if (size >= 15) {
    Label(out, "Aux Firmware Rev Info", kMcInfoColumn).Line();
    for (uint32_t i = 11; i < 15; ++i) out.Str("    0x").Hex(d[i], 2).Line();
  }
}

bool FormatSelfTest(const uint8_t *d, uint32_t size, Text &out) {
  if (size < 2) {
    out.Str("Get Self Test Results: answer too short (").Dec(size).Str(" bytes)").Line();
    return false;
  }
  switch (d[0]) {
    case 0x55:
      out.Str("Selftest: passed").Line();
      return true;
    case 0x56:
      out.Str("Selftest: not implemented").Line();
      return false;
    case 0x57: {
      out.Str("Selftest: device corrupted").Line();
      bool first = true;
      for (uint32_t i = 0; i < 8; ++i) {
        if ((d[1] & (0x80u >> i)) == 0) continue;
        if (first) out.Str(" -> ");
        first = false;
        out.Str(kCorruptedDevices[i]).Line();
      }
      return false;
    }
    case 0x58:
      out.Str("Selftest     : fatal error").Line();
      out.Str("Failure code : ").Hex(d[1], 2).Line();
      return false;
    default:
      out.Str("Selftest     : device specific (").Hex(d[0], 2, true).Str("h)").Line();
      out.Str("Failure code : ").Hex(d[1], 2, true).Str("h").Line();
      return true;
  }
}

void FormatSelInfo(const uint8_t *d, uint32_t size, Text &out) {
  if (size < 14) {
    out.Str("Get SEL Info: answer too short (").Dec(size).Str(" bytes)").Line();
    return;
  }
  const uint32_t entries = Le16(d + 1);
  const uint32_t freeBytes = Le16(d + 3);
  const uint32_t used = entries * kSelRecordSize;
  out.Str("SEL Information").Line();
  Label(out, "Version", kSelInfoColumn)
      .Hex(d[0] & 0x0F)
      .Char('.')
      .Hex(d[0] >> 4)
      .Str(" (v1.5, v2 compliant)")
      .Line();
  Label(out, "Entries", kSelInfoColumn).Dec(entries).Line();
  Label(out, "Free Space", kSelInfoColumn).Dec(freeBytes).Str(" bytes ").Line();
  Label(out, "Percent Used", kSelInfoColumn)
      .Dec(used + freeBytes == 0 ? 0 : used * 100 / (used + freeBytes))
      .Char('%')
      .Line();
  const char *labels[] = {"Last Add Time", "Last Del Time"};
  for (uint32_t i = 0; i < 2; ++i) {
    const uint32_t time = Le32(d + 5 + 4 * i);
    Label(out, labels[i], kSelInfoColumn);
    if (time == kSelTimestampUnspecified) {
      out.Str("Not Available");
    } else {
      FormatSelTime(time, out);
    }
    out.Line();
  }
  const uint8_t support = d[13];
  Label(out, "Overflow", kSelInfoColumn).Str((support & 0x80) != 0 ? "true" : "false").Line();
  Label(out, "Supported Cmds", kSelInfoColumn);
  if ((support & 0x08) != 0) out.Str("'Delete' ");
  if ((support & 0x04) != 0) out.Str("'Partial Add' ");
  if ((support & 0x02) != 0) out.Str("'Reserve' ");
  if ((support & 0x01) != 0) out.Str("'Get Alloc Info' ");
  out.Line();
}

void FormatBootParameter(const uint8_t *d, uint32_t size, Text &out) {
  if (size < 2) {
    out.Str("Get System Boot Options: answer too short (").Dec(size).Str(" bytes)").Line();
    return;
  }
  const uint8_t parameter = d[1] & 0x7F;
  out.Str("Boot parameter version: ").Dec(d[0]).Line();
  out.Str("Boot parameter ")
      .Dec(parameter)
      .Str((d[1] & 0x80) != 0 ? " is invalid/locked" : " is valid/unlocked")
      .Line();
  out.Str("Boot parameter data: ");
  for (uint32_t i = 2; i < size; ++i) out.Hex(d[i], 2);
  out.Line();
  if (parameter == kBootParamBootFlags && size >= kBootFlagsAnswer) {
    FormatBootFlags(d + 2, out);
  } else if (parameter == kBootParamBootInfoAcknowledge && size >= kBootInfoAcknowledgeAnswer) {
    out.Str(" Boot Info Acknowledge :").Line();
    const uint8_t handled = d[3] & kAckBitsMask;
    if (handled == 0) out.Str("     No flag set").Line();
    for (const AckBit &a : kAckBits) {
      if ((handled & a.bit) != 0)
        out.Str("    - ").Str(a.party).Str(" has handled boot info").Line();
    }
  } else if (parameter == kBootParamSetInProgress && size >= kSetInProgressAnswer) {
    out.Str(" Set In Progress : ").Str(kSetInProgress[d[2] & 0x03]).Line();
  }
}

bool BootParameterAnswerComplete(uint8_t parameter, const uint8_t *d, uint32_t size) {
  if (size < 2 || (d[1] & 0x7F) != parameter) return false;
  switch (parameter) {
    case kBootParamSetInProgress:
      return size >= kSetInProgressAnswer;
    case kBootParamBootInfoAcknowledge:
      return size >= kBootInfoAcknowledgeAnswer;
    case kBootParamBootFlags:
      return size >= kBootFlagsAnswer;
    default:
      return true;
  }
}

void FormatRawResponse(const uint8_t *d, uint32_t size, Text &out) {
  for (uint32_t i = 0; i < size; ++i) {
    if (i != 0 && i % 16 == 0) out.Line();
    out.Char(' ').Hex(d[i], 2);
  }
  out.Line();
}

void FormatSelfTestLog(const BmcSelfTestLog &log, Text &out) {
  uint32_t count = log.SelfTestCodesCount;
  Label(out, "Self Test Codes", kStatusColumn).Dec(count).Line();
  if (count > kSelfTestLogMaxCodes) count = kSelfTestLogMaxCodes;  // never past the record
  for (uint32_t i = 0; i < count; ++i) {
    out.Str("    0x").Hex(log.SelfTestCodes[i], 8, true).Char(' ');
    out.Str(SelfTestCodeText(log.SelfTestCodes[i])).Line();
  }
  Label(out, "Device ID Valid", kStatusColumn).Str(log.DeviceIdValid != 0 ? "yes" : "no").Line();
  Label(out, "Device ID Response", kStatusColumn)
      .Bytes(log.DeviceIdResponse, sizeof(log.DeviceIdResponse), true)
      .Line();
  if (log.DeviceIdValid != 0) {
    const uint8_t *d = log.DeviceIdResponse + 1;
    Label(out, "Firmware Revision", kStatusColumn).Dec(d[2] & 0x7F).Char('.').Hex(d[3], 2).Line();
    Label(out, "IPMI Version", kStatusColumn).Hex(d[4] & 0x0F).Char('.').Hex(d[4] >> 4).Line();
  }
  Label(out, "Log BmcStatus", kStatusColumn)
      .Dec(log.BmcStatus)
      .Str(" (")
      .Str(BmcStatusText(log.BmcStatus))
      .Str(")")
      .Line();
}

void FormatEfiStatus(EFI_STATUS status, Text &out) {
  const char *name = format::EfiStatusName(status);
  if (name != nullptr) {
    out.Str(name);
  } else {
    out.Str("EFI status 0x").Hex(status, 1, true);
  }
}

const char *CompletionCodeText(uint8_t completionCode) {
  for (const NamedCode &c : kCompletionCodes) {
    if (c.code == completionCode) return c.text;
  }
  return nullptr;
}

const char *BmcStatusText(uint32_t status) {
  switch (status) {
    case 0:
      return "Ok";
    case 1:
      return "SoftFail";
    case 2:
      return "HardFail";
    case 3:
      return "UpdateMode";
    default:
      return "unknown";
  }
}

const char *SelfTestCodeText(uint32_t code) {
  switch (code) {
    case 0x00021000:
      return "hard fail";
    case 0x00021001:
      return "soft fail";
    case 0x00021002:
      return "communication error";
    case 0x00021003:
      return "SEL device inaccessible";
    case 0x00021004:
      return "SDR repository inaccessible";
    case 0x00021005:
      return "BMC FRU device inaccessible";
    case 0x00021006:
      return "IPMB signal lines do not respond";
    case 0x00021007:
      return "SDR repository empty";
    case 0x00021008:
      return "BMC FRU internal use area corrupted";
    case 0x00021009:
      return "boot-block firmware corrupted";
    case 0x0002100A:
      return "operational firmware corrupted";
    case 0x0002100B:
      return "update or self-initialisation in progress";
    default:
      return "unknown";
  }
}

}  // namespace shell

// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "apps/ipmi_shell/ipmi_args.h"

#include "format/sel_text.h"

namespace shell {

using format::CivilTime;
using format::SecondsFromCivil;
using format::StrEq;
using format::Text;

namespace {

constexpr uint8_t kSysInfoSystemFirmwareVersion = 1;
constexpr uint8_t kMaxNetFn = 0x3F;
constexpr uint32_t kMaxBootParameter = 0x7F;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte in hexadecimal, with or without 0x: "0x0a", "0A", "a".
bool ParseHexByte(const char *text, uint8_t *value) {
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  uint32_t v = 0;
  uint32_t digits = 0;
  for (; *text != '\0'; ++text, ++digits) {
    const int d = HexDigit(*text);
    if (d < 0 || digits >= 2) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  if (digits == 0) return false;
  *value = static_cast<uint8_t>(v);
  return true;
}

// A decimal number (or 0x hexadecimal) up to `max`.
bool ParseNumber(const char *text, uint32_t max, uint32_t *value) {
  uint64_t v = 0;
  uint32_t base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  }
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    const int d = HexDigit(*text);
    if (d < 0 || static_cast<uint32_t>(d) >= base) return false;
    v = v * base + static_cast<uint32_t>(d);
    if (v > max) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

// Exactly `count` decimal digits from `*text`, then `*text` moves past them.
bool Digits(const char *&text, uint32_t count, uint32_t *value) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  text += count;
  *value = v;
  return true;
}

bool Expect(const char *&text, char c) {
  if (*text != c) return false;
  ++text;
  return true;
}

// "MM/DD/YYYY HH:MM:SS" (or a two-digit year, which ipmitool's own parser
// reads in the C locale: 69 to 99 are 19xx, 00 to 68 are 20xx), perhaps
// still in its quotes. False for malformed text and for a date that does
// not exist.
bool ParseSelTime(const char *text, uint32_t *seconds) {
  const char *p = text;
  const bool quoted = *p == '"';
  if (quoted) ++p;
  CivilTime t{};
  if (!Digits(p, 2, &t.month) || !Expect(p, '/') || !Digits(p, 2, &t.day) || !Expect(p, '/')) {
    return false;
  }
  uint32_t year = 0;
  const char *yearStart = p;
  if (Digits(p, 4, &year)) {
    t.year = year;
  } else {
    p = yearStart;
    if (!Digits(p, 2, &year)) return false;
    t.year = year >= 69 ? 1900 + year : 2000 + year;
  }
  if (!Expect(p, ' ')) return false;
  while (*p == ' ') ++p;
  if (!Digits(p, 2, &t.hour) || !Expect(p, ':') || !Digits(p, 2, &t.minute) || !Expect(p, ':') ||
      !Digits(p, 2, &t.second)) {
    return false;
  }
  if (quoted && !Expect(p, '"')) return false;
  if (*p != '\0') return false;
  return SecondsFromCivil(t, seconds);
}

// Joins "MM/DD/YYYY" and "HH:MM:SS" when the shell passed them apart.
bool JoinDateTime(const char *date, const char *time, char *out, uint32_t capacity) {
  uint32_t n = 0;
  const char *const parts[] = {date, " ", time};
  for (const char *part : parts) {
    for (; *part != '\0'; ++part) {
      if (n + 1 >= capacity) return false;
      out[n++] = *part;
    }
  }
  out[n] = '\0';
  return true;
}

struct Args {
  uint32_t argc;
  const char *const *argv;
  uint32_t next;
  const char *Peek() const { return next < argc ? argv[next] : nullptr; }
  const char *Take() { return next < argc ? argv[next++] : nullptr; }
  uint32_t Left() const { return argc - next; }
};

bool Fail(Text &error, const char *message, const char *what = nullptr) {
  error.Str(message);
  if (what != nullptr) error.Str(": ").Str(what);
  return false;
}

// The boot device selectors (boot flags data byte 2, bits 5:2) by the names
// ipmitool takes for them.
struct BootDevice {
  const char *name;
  uint8_t selector;  // data byte 2 as written
};
constexpr BootDevice kBootDevices[] = {
    {"none", 0x00}, {"pxe", 0x04},   {"disk", 0x08}, {"safe", 0x0C},
    {"diag", 0x10}, {"cdrom", 0x14}, {"bios", 0x18}, {"floppy", 0x3C},
};
constexpr uint8_t kBootFlagValid = 0x80;      // data byte 1 bit 7
constexpr uint8_t kBootFlagClearCmos = 0x80;  // data byte 2 bit 7

// One word of chassis bootdev's options=: the bits of one data byte it sets.
struct BootOption {
  const char *name;
  uint8_t byte;  // 0 to 4: data byte 1 to 5
  uint8_t mask;  // the field the word sets
  uint8_t value;
};
constexpr BootOption kBootOptions[] = {
    {"valid", 0, 0x80, 0x80},
    {"persistent", 0, 0x40, 0x40},
    {"efiboot", 0, 0x20, 0x20},
    {"clear-cmos", 1, 0x80, 0x80},
    {"lockkbd", 1, 0x40, 0x40},
    {"screenblank", 1, 0x02, 0x02},
    {"lockoutreset", 1, 0x01, 0x01},
    {"lockout_power", 2, 0x80, 0x80},
    {"verbose=default", 2, 0x60, 0x00},
    {"verbose=no", 2, 0x60, 0x20},
    {"verbose=yes", 2, 0x60, 0x40},
    {"force_pet", 2, 0x10, 0x10},
    {"upw_bypass", 2, 0x08, 0x08},
    {"lockout_sleep", 2, 0x04, 0x04},
    {"cons_redirect=default", 2, 0x03, 0x00},
    {"cons_redirect=skip", 2, 0x03, 0x01},
    {"cons_redirect=enable", 2, 0x03, 0x02},
};
// The options= words of bootparam set bootflag: each clears the boot flags'
// valid bit on one cause (parameter 3), "no-" in front keeps it.
const char *const kBootFlagValidCauses[] = {"PEF", "timeout", "watchdog", "reset", "power"};

// Whether `text` starts with `prefix`; `rest` is what follows it.
bool StartsWith(const char *text, const char *prefix, const char **rest) {
  for (; *prefix != '\0'; ++prefix, ++text) {
    if (*text != *prefix) return false;
  }
  *rest = text;
  return true;
}

// The next comma-separated word of `*list` into `word` (empty words, as in
// "a,,b" or a trailing comma, come back empty); false at the end.
bool NextWord(const char **list, char *word, uint32_t capacity) {
  if (*list == nullptr) return false;
  uint32_t n = 0;
  const char *p = *list;
  for (; *p != '\0' && *p != ','; ++p) {
    if (n + 1 < capacity) word[n++] = *p;
  }
  word[n] = '\0';
  *list = *p == ',' ? p + 1 : nullptr;
  return true;
}

constexpr uint32_t kMaxOptionWord = 32;

// The device word, with the boot flags it starts from; set bootflag also
// takes the force_ names of its own usage text.
bool LookUpBootDevice(const char *name, bool forceNames, uint8_t flags[kBootFlagsSize]) {
  const char *bare = name;
  const char *rest = nullptr;
  if (forceNames && StartsWith(name, "force_", &rest)) bare = rest;
  for (const BootDevice &device : kBootDevices) {
    if (!StrEq(bare, device.name)) continue;
    if (bare != name && device.selector == 0) return false;  // no force_none
    flags[0] = kBootFlagValid;
    flags[1] = device.selector;
    return true;
  }
  return false;
}

// chassis bootdev DEVICE [clear-cmos=yes|no | options=WORD,...]: as ipmitool
// reads it, only the word right after the device counts.
bool ParseBootDev(Args &a, Invocation *inv, Text &error) {
  const char *device = a.Take();
  if (device == nullptr || StrEq(device, "help")) {
    inv->usage = Usage::BootDev;
    return false;
  }
  if (!LookUpBootDevice(device, false, inv->bootFlags)) {
    inv->usage = Usage::BootDev;
    return Fail(error, "Invalid argument", device);
  }
  const char *extra = a.Take();
  const char *rest = nullptr;
  if (extra != nullptr && StartsWith(extra, "clear-cmos=", &rest)) {
    if (StrEq(rest, "yes")) inv->bootFlags[1] |= kBootFlagClearCmos;
  } else if (extra != nullptr && StartsWith(extra, "options=", &rest)) {
    char word[kMaxOptionWord];
    while (NextWord(&rest, word, sizeof(word))) {
      if (word[0] == '\0') continue;
      if (StrEq(word, "help")) {
        inv->usage = Usage::BootDevOptions;
        return false;
      }
      const BootOption *option = nullptr;
      for (const BootOption &o : kBootOptions) {
        if (StrEq(word, o.name)) option = &o;
      }
      if (option == nullptr) {
        inv->usage = Usage::BootDevOptions;
        return Fail(error, "Invalid option", word);
      }
      uint8_t &byte = inv->bootFlags[option->byte];
      byte = static_cast<uint8_t>((byte & ~option->mask) | option->value);
    }
  }
  inv->command = Command::ChassisBootDev;
  inv->bootDevice = device;
  return true;
}

// chassis bootparam set bootflag DEVICE [options=WORD,...]. The options
// clear the flags' valid bit on a cause (parameter 3, which this tool does
// not write): they are refused, as is any word ipmitool does not know.
bool ParseBootFlagSet(Args &a, Invocation *inv, Text &error) {
  const char *what = a.Take();
  const char *device = a.Take();
  if (!StrEq(what, "bootflag") || device == nullptr) {
    inv->usage = Usage::BootParam;
    return false;
  }
  if (!LookUpBootDevice(device, true, inv->bootFlags)) {
    inv->usage = Usage::BootFlag;
    return Fail(error, "Invalid argument", device);
  }
  const char *extra = a.Take();
  const char *rest = nullptr;
  if (extra != nullptr && StartsWith(extra, "options=", &rest)) {
    char word[kMaxOptionWord];
    bool invalid = false;
    const char *cause = nullptr;
    while (NextWord(&rest, word, sizeof(word))) {
      if (word[0] == '\0') continue;
      if (StrEq(word, "help")) {
        inv->usage = Usage::BootFlagOptions;
        return false;
      }
      const char *bare = word;
      const char *negated = nullptr;
      if (StartsWith(word, "no-", &negated)) bare = negated;
      bool known = false;
      for (const char *c : kBootFlagValidCauses) {
        if (StrEq(bare, c)) {
          known = true;
          cause = c;
        }
      }
      if (!known) {
        if (invalid) error.Line();
        error.Str("Invalid option: ").Str(word);
        invalid = true;
      }
    }
    if (invalid) {
      inv->usage = Usage::BootFlagOptions;
      return false;
    }
    if (cause != nullptr) {
      inv->usage = Usage::BootFlagOptions;
      return Fail(error, "ipmi: clearing the boot flag valid bit (parameter 3) is not supported",
                  cause);
    }
  } else if (extra != nullptr) {
    inv->ignoredWord = extra;
  }
  inv->command = Command::ChassisBootFlagSet;
  inv->bootDevice = device;
  return true;
}

bool ParseCommand(Args &a, Invocation *inv, Text &error) {
  const char *group = a.Take();
  if (group == nullptr) return Fail(error, "no command given");
  if (StrEq(group, "help")) {
    if (a.Left() != 0) return Fail(error, "help takes no arguments");
    inv->command = Command::Help;
    return true;
  }
  if (StrEq(group, "status")) {
    if (a.Left() != 0) return Fail(error, "status takes no arguments");
    inv->command = Command::Status;
    return true;
  }
  if (StrEq(group, "raw")) {
    const char *netFn = a.Take();
    const char *cmd = a.Take();
    if (netFn == nullptr || cmd == nullptr) return Fail(error, "raw needs NETFN and CMD");
    if (!ParseHexByte(netFn, &inv->netFn) || inv->netFn > kMaxNetFn) {
      return Fail(error, "NETFN is not a hexadecimal byte of 0x00 to 0x3f", netFn);
    }
    if (!ParseHexByte(cmd, &inv->cmd)) return Fail(error, "CMD is not a hexadecimal byte", cmd);
    if (a.Left() > kMaxRequestData) {
      return Fail(error, "too many data bytes (at most 255)");
    }
    inv->dataSize = 0;
    while (a.Left() != 0) {
      const char *byte = a.Take();
      if (!ParseHexByte(byte, &inv->data[inv->dataSize])) {
        return Fail(error, "data byte is not hexadecimal", byte);
      }
      ++inv->dataSize;
    }
    inv->command = Command::Raw;
    return true;
  }
  const char *sub = a.Take();
  if (StrEq(group, "mc")) {
    if (StrEq(sub, "info") && a.Left() == 0) {
      inv->command = Command::McInfo;
      return true;
    }
    if (StrEq(sub, "selftest") && a.Left() == 0) {
      inv->command = Command::McSelfTest;
      return true;
    }
    if (StrEq(sub, "getsysinfo")) {
      const char *name = a.Take();
      if (!StrEq(name, "system_fw_version") || a.Left() != 0) {
        return Fail(error, "mc getsysinfo knows only system_fw_version");
      }
      inv->command = Command::McGetSysInfo;
      inv->parameter = kSysInfoSystemFirmwareVersion;
      return true;
    }
    return Fail(error, "mc takes info, selftest or getsysinfo system_fw_version");
  }
  if (StrEq(group, "sel")) {
    if ((StrEq(sub, "info") || StrEq(sub, "list") || StrEq(sub, "clear")) && a.Left() == 0) {
      inv->command = StrEq(sub, "info")   ? Command::SelInfo
                     : StrEq(sub, "list") ? Command::SelList
                                          : Command::SelClear;
      return true;
    }
    if (StrEq(sub, "time")) {
      const char *op = a.Take();
      if (StrEq(op, "get") && a.Left() == 0) {
        inv->command = Command::SelTimeGet;
        return true;
      }
      if (StrEq(op, "set") && (a.Left() == 1 || a.Left() == 2)) {
        char joined[64];
        const char *text = a.Take();
        if (a.Left() == 1) {
          if (!JoinDateTime(text, a.Take(), joined, sizeof(joined))) {
            return Fail(error, "the time is not \"MM/DD/YYYY HH:MM:SS\"");
          }
          text = joined;
        }
        if (!ParseSelTime(text, &inv->timeSeconds)) {
          return Fail(error, "not a time that exists as \"MM/DD/YYYY HH:MM:SS\"", text);
        }
        inv->command = Command::SelTimeSet;
        return true;
      }
      return Fail(error, "sel time takes get, or set \"MM/DD/YYYY HH:MM:SS\"");
    }
    return Fail(error, "sel takes info, list, clear, time get or time set");
  }
  if (StrEq(group, "chassis")) {
    if (StrEq(sub, "bootdev")) return ParseBootDev(a, inv, error);
    if (StrEq(sub, "bootparam")) {
      const char *op = a.Take();
      if (StrEq(op, "set")) return ParseBootFlagSet(a, inv, error);
      if (StrEq(op, "get")) {
        uint32_t parameter = 0;
        const char *number = a.Take();
        if (number == nullptr || a.Left() != 0) {
          return Fail(error, "chassis takes bootdev DEVICE, bootparam get N or bootparam set "
                             "bootflag DEVICE");
        }
        if (!ParseNumber(number, kMaxBootParameter, &parameter)) {
          return Fail(error, "the boot parameter is not a number of 0 to 127", number);
        }
        inv->command = Command::ChassisBootParamGet;
        inv->parameter = static_cast<uint8_t>(parameter);
        return true;
      }
      inv->usage = Usage::BootParam;
      return false;
    }
    return Fail(error,
                "chassis takes bootdev DEVICE, bootparam get N or bootparam set bootflag DEVICE");
  }
  return Fail(error, "unknown command", group);
}

}  // namespace

bool SendsOneRequest(Command command) {
  switch (command) {
    case Command::Raw:
    case Command::McInfo:
    case Command::McSelfTest:
    case Command::SelInfo:
    case Command::SelTimeGet:
    case Command::ChassisBootParamGet:
      return true;
    default:
      return false;
  }
}

bool ParseInvocation(uint32_t argc, const char *const *argv, Invocation *inv, Text &error) {
  *inv = Invocation{};
  Args a{argc, argv, argc > 0 ? 1u : 0u};
  // Options come before the command, as ipmitool takes them.
  while (a.Peek() != nullptr && a.Peek()[0] == '-') {
    const char *option = a.Take();
    if (StrEq(option, "-v")) {
      inv->verbose = true;
    } else if (StrEq(option, "-I")) {
      const char *name = a.Take();
      if (StrEq(name, "kcs")) {
        inv->interfaceType = 1;
      } else if (StrEq(name, "ipmb")) {
        inv->interfaceType = 5;
      } else if (StrEq(name, "usb")) {
        inv->interfaceType = 6;
      } else {
        return Fail(error, "-I takes kcs, ipmb or usb");
      }
    } else if (StrEq(option, "--repeat")) {
      const char *count = a.Take();
      if (count == nullptr || !ParseNumber(count, kMaxRepeat, &inv->repeat) || inv->repeat == 0) {
        return Fail(error, "--repeat takes a count of 1 to 10000000");
      }
    } else {
      return Fail(error, "unknown option", option);
    }
  }
  if (!ParseCommand(a, inv, error)) return false;
  if (inv->repeat != 0 && !SendsOneRequest(inv->command)) {
    return Fail(error, "--repeat works with raw, mc info, mc selftest, sel info, sel time get and "
                       "chassis bootparam get");
  }
  return true;
}

void FormatUsage(Text &out) {
  out.Str("usage: ipmi [-I kcs|ipmb|usb] [-v] [--repeat N] COMMAND\n"
          "  raw NETFN CMD [DATA...]      send a request; bytes in hexadecimal\n"
          "  mc info                      Get Device ID\n"
          "  mc selftest                  Get Self Test Results\n"
          "  mc getsysinfo system_fw_version\n"
          "  sel info | sel list | sel clear\n"
          "  sel time get\n"
          "  sel time set \"MM/DD/YYYY HH:MM:SS\"   (UTC)\n"
          "  chassis bootdev DEVICE [clear-cmos=yes|no] | [options=help,...]\n"
          "  chassis bootparam get N\n"
          "  chassis bootparam set bootflag DEVICE [options=...]\n"
          "  status                       BmcSelfTestLog and GetBmcStatus\n"
          "  help\n"
          "  -I         send through SendCommandOnInterface to that interface\n"
          "  -v         print each request and answer in hex, with its time\n"
          "  --repeat N send the request N times and print requests per second\n");
}

// ipmitool's own words, so that a script or a person that knows them finds
// them here.
void FormatUsage(Usage usage, Text &out) {
  const char *const bootDev = "bootdev <device> [clear-cmos=yes|no]\n"
                              "bootdev <device> [options=help,...]\n"
                              "  none  : Do not change boot device order\n"
                              "  pxe   : Force PXE boot\n"
                              "  disk  : Force boot from default Hard-drive\n"
                              "  safe  : Force boot from default Hard-drive, request Safe Mode\n"
                              "  diag  : Force boot from Diagnostic Partition\n"
                              "  cdrom : Force boot from CD/DVD\n"
                              "  bios  : Force boot into BIOS Setup\n"
                              "  floppy: Force boot from Floppy/primary removable media\n";
  const char *const bootDevOptions =
      "Legal options settings are:\n"
      "  help                  : print this message\n"
      "  valid                 : Boot flags valid\n"
      "  persistent            : Changes are persistent for all future boots\n"
      "  efiboot               : Extensible Firmware Interface Boot (EFI)\n"
      "  clear-cmos            : CMOS clear\n"
      "  lockkbd               : Lock Keyboard\n"
      "  screenblank           : Screen Blank\n"
      "  lockoutreset          : Lock out Reset buttons\n"
      "  lockout_power         : Lock out (power off/sleep request) via Power Button\n"
      "  verbose=default       : Request quiet BIOS display\n"
      "  verbose=no            : Request quiet BIOS display\n"
      "  verbose=yes           : Request verbose BIOS display\n"
      "  force_pet             : Force progress event traps\n"
      "  upw_bypass            : User password bypass\n"
      "  lockout_sleep         : Lock out the Sleep button\n"
      "  cons_redirect=default : Console redirection occurs per BIOS configuration setting\n"
      "  cons_redirect=skip    : Suppress (skip) console redirection if enabled\n"
      "  cons_redirect=enable  : Request console redirection be enabled\n";
  const char *const bootFlagDevices =
      "bootparam set bootflag <device> [options=...]\n"
      " Legal devices are:\n"
      "  none        : No override\n"
      "  force_pxe   : Force PXE boot\n"
      "  force_disk  : Force boot from default Hard-drive\n"
      "  force_safe  : Force boot from default Hard-drive, request Safe Mode\n"
      "  force_diag  : Force boot from Diagnostic Partition\n"
      "  force_cdrom : Force boot from CD/DVD\n"
      "  force_bios  : Force boot into BIOS Setup\n";
  const char *const bootFlagOptions =
      " Legal options are:\n"
      "  help    : print this message\n"
      "  PEF     : Clear valid bit on reset/power cycle cause by PEF\n"
      "  timeout : Automatically clear boot flag valid bit on timeout\n"
      "  watchdog: Clear valid bit on reset/power cycle cause by watchdog\n"
      "  reset   : Clear valid bit on push button reset/soft reset\n"
      "  power   : Clear valid bit on power up via power push button or wake event\n"
      " Any Option may be prepended with no- to invert sense of operation\n"
      "\n";
  switch (usage) {
    case Usage::Tool:
      FormatUsage(out);
      break;
    case Usage::BootDev:
      out.Str(bootDev);
      break;
    case Usage::BootDevOptions:
      out.Str(bootDevOptions);
      break;
    case Usage::BootParam:
      out.Str("bootparam get <param #>\n").Str(bootFlagDevices).Str(bootFlagOptions);
      break;
    case Usage::BootFlag:
      out.Str(bootFlagDevices).Str(bootFlagOptions);
      break;
    case Usage::BootFlagOptions:
      out.Str(bootFlagOptions);
      break;
  }
}

}  // namespace shell

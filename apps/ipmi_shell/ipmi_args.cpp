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
    uint32_t parameter = 0;
    const char *op = a.Take();
    const char *number = a.Take();
    if (!StrEq(sub, "bootparam") || !StrEq(op, "get") || number == nullptr || a.Left() != 0) {
      return Fail(error, "chassis takes bootparam get N");
    }
    if (!ParseNumber(number, kMaxBootParameter, &parameter)) {
      return Fail(error, "the boot parameter is not a number of 0 to 127", number);
    }
    inv->command = Command::ChassisBootParamGet;
    inv->parameter = static_cast<uint8_t>(parameter);
    return true;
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
          "  chassis bootparam get N\n"
          "  status                       BmcSelfTestLog and GetBmcStatus\n"
          "  help\n"
          "  -I         send through SendCommandOnInterface to that interface\n"
          "  -v         print each request and answer in hex, with its time\n"
          "  --repeat N send the request N times and print requests per second\n");
}

}  // namespace shell

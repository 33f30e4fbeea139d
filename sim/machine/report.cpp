// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/machine/report.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "include/bmc_self_test_log.h"
#include "include/bmc_settings.h"
#include "include/ipmi_instance.h"
#include "include/ipmi_transport.h"
#include "include/ipmi_types.h"
#include "include/server_setup.h"
#include "sim/bmc/sel_format.h"
#include "sim/machine/trace.h"
#include "uefi/protocols/acpi.h"
#include "uefi/protocols/i2c_master.h"
#include "uefi/protocols/pcd.h"
#include "uefi/protocols/post_message.h"
#include "uefi/protocols/smbios.h"
#include "uefi/protocols/status_code.h"
#include "uefi/protocols/usb_io.h"
#include "uefi/protocols/well_known_guids.h"

namespace sim {

namespace {

// The digits argument is a minimum width that excludes the 0x prefix: Hex(0x2A, 4) gives 0x002A,
// and a wider value is printed in full. A width of 1 means no padding.
std::string Hex(uint64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// The separator belongs to the format of all bytes but the first, so nothing trails. Four
// characters hold a space, two digits and the terminator. A size of zero gives an empty string.
std::string HexBytes(const uint8_t *data, size_t size) {
  std::string out;
  char text[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(text, sizeof(text), i == 0 ? "%02X" : " %02X", data[i]);
    out += text;
  }
  return out;
}

// Six decimals keep microseconds: 1500000 ns prints as 0.001500 s, and finer digits are rounded.
std::string Seconds(uint64_t ns) {
  char text[48];
  std::snprintf(text, sizeof(text), "%.6f s", static_cast<double>(ns) / 1e9);
  return text;
}

const char *BmcStatusName(uint32_t status) {
  switch (status) {
    case BmcStatusOk:
      return "BmcStatusOk";
    case BmcStatusSoftFail:
      return "BmcStatusSoftFail";
    case BmcStatusHardFail:
      return "BmcStatusHardFail";
    case BmcStatusUpdateMode:
      return "BmcStatusUpdateMode";
    default:
      return "unknown";
  }
}

// Other codes give an empty string, not "unknown", because BootReport appends the result to each
// status code line, including codes that have nothing to do with the self test.
const char *SelfTestCodeMeaning(uint32_t code) {
  switch (code) {
    case 0x00021000:
      return "BMC hard fail";
    case 0x00021001:
      return "BMC soft fail";
    case 0x00021002:
      return "no valid answer to Get Self Test Results";
    case 0x00021003:
      return "cannot access the SEL device";
    case 0x00021004:
      return "cannot access the SDR repository";
    case 0x00021005:
      return "cannot access the BMC FRU device";
    case 0x00021006:
      return "IPMB signal lines do not respond";
    case 0x00021007:
      return "SDR repository empty";
    case 0x00021008:
      return "internal use area of the BMC FRU corrupted";
    case 0x00021009:
      return "controller update boot-block firmware corrupted";
    case 0x0002100A:
      return "controller operational firmware corrupted";
    case 0x0002100B:
      return "firmware or SDR update, or self-initialisation, in progress";
    default:
      return "";
  }
}

// Compares the whole value instead of testing bits. The exit-boot-services type contains the
// EVT_NOTIFY_SIGNAL bit, so a bit test could misname it. A timer event combined with
// EVT_NOTIFY_SIGNAL prints as "other".
const char *EventTypeName(uint32_t type) {
  switch (type) {
    case EVT_NOTIFY_SIGNAL:
      return "EVT_NOTIFY_SIGNAL";
    case EVT_NOTIFY_WAIT:
      return "EVT_NOTIFY_WAIT";
    case EVT_SIGNAL_EXIT_BOOT_SERVICES:
      return "EVT_SIGNAL_EXIT_BOOT_SERVICES";
    case EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE:
      return "EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE";
    default:
      return "other";
  }
}

// Reads a little-endian integer from the last byte down: 34 12 gives 0x1234. Going byte by byte
// needs no alignment, which suits fields inside packed tables. The caller must have checked that
// the bytes exist, and more than eight would shift the top ones out.
uint64_t Le(const uint8_t *p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Needs a non-null platform; BootReport returns before this call when there is none.
void ReportSmbios(std::ostringstream &out, Machine &machine) {
  PlatformSet *platform = machine.platform();
  out << "\nSMBIOS records of the BMC\n";
  for (const auto &record : platform->smbios.Records()) {
    const uint8_t *b = record.bytes.data();
    const size_t len = record.Length();
    // The length is tested before any fixed offset is read: 0x10 bytes reach the end of the
    // eight-byte base address at offset 8. A record too short for its type prints nothing.
    if (record.type == 38 && len >= 0x10) {
      out << "  type 38 IPMI Device Information, handle " << Hex(record.handle, 4) << ", length "
          << Hex(len, 2) << "\n";
      // The revision keeps the major number in the high nibble, so 0x20 prints as 2.0. The IPMI
      // version in the Get Device ID answer has its nibbles the other way round.
      out << "    interface type " << Hex(b[4], 2) << ", specification revision "
          << static_cast<int>(b[5] >> 4) << "." << static_cast<int>(b[5] & 0xF)
          << ", I2C target address " << Hex(b[6], 2) << ", NV storage " << Hex(b[7], 2)
          << ", base address " << Hex(Le(b + 8, 8), 1);
      // These two bytes sit at 0x10 and 0x11, so a record of 0x10 or 0x11 bytes is still reported,
      // just without them.
      if (len >= 0x12) out << ", modifier " << Hex(b[0x10], 2) << ", interrupt " << int(b[0x11]);
      out << "\n";
    } else if (record.type == 45 && len >= 0x1A) {
      // The bytes at 4, 5 and 0xA are string numbers, not text. SMBIOS uses number 0 for "no
      // string", so version and manufacturer are not looked up then and print as empty quotes.
      auto name = record.String(b[4]);
      auto version = b[5] ? record.String(b[5]) : std::nullopt;
      auto maker = b[0xA] ? record.String(b[0xA]) : std::nullopt;
      out << "  type 45 Firmware Inventory, handle " << Hex(record.handle, 4) << ": \""
          << name.value_or("") << "\" version \"" << version.value_or("") << "\" (format "
          << int(b[6]) << "), manufacturer \"" << maker.value_or("") << "\", state " << int(b[0x16])
          << ", associated handle " << Hex(Le(b + 0x18, 2), 4) << "\n";
    } else if (record.type == 42 && len >= 0x11) {
      out << "  type 42 Management Controller Host Interface, handle " << Hex(record.handle, 4)
          << ": interface type " << Hex(b[4], 2) << ", protocol type " << Hex(b[0xB], 2) << "\n";
    }
  }
}

// The values of the named integers the driver patches in the DSDT (a Name
// of a constant, in the root scope or a child), in the order of the list.
std::vector<std::pair<std::string, uint64_t>> DsdtNames(const std::vector<uint8_t> &dsdt) {
  std::vector<std::pair<std::string, uint64_t>> found;
  for (const char *name : {"SRVV", "KCSD", "BTID", "SSIS"}) {
    // The scan works on raw AML bytes without parsing them. An ACPI header takes 36 bytes, so
    // starting at 37 makes the first byte of the body the earliest one that can precede a name,
    // and keeps the look back at i - 2 in range. The upper limit guarantees that the opcode at i +
    // 4 can be read.
    for (size_t i = 37; i + 5 <= dsdt.size(); ++i) {
      // A definition is the NameOp byte 0x08 followed by the name, optionally with a root (0x5C)
      // or parent (0x5E) prefix between them. Both 08 "SRVV" and 08 5C "SRVV" match, while a plain
      // reference to the name has no NameOp and is passed over.
      if (std::equal(name, name + 4, dsdt.begin() + static_cast<long>(i)) &&
          (dsdt[i - 1] == 0x08 ||
           ((dsdt[i - 1] == 0x5C || dsdt[i - 1] == 0x5E) && dsdt[i - 2] == 0x08))) {
        // Opcodes 0 and 1 are themselves the value; 0x0A, 0x0B, 0x0C and 0x0E announce 1, 2, 4 or
        // 8 little-endian bytes. For example 0B A2 0C gives 0x0CA2. Each branch checks that its
        // bytes end inside the table, so i + 7 for the two-byte form. Anything else leaves the
        // value at 0.
        const uint8_t op = dsdt[i + 4];
        uint64_t value = 0;
        if (op <= 0x01)
          value = op;
        else if (op == 0x0A && i + 6 <= dsdt.size())
          value = dsdt[i + 5];
        else if (op == 0x0B && i + 7 <= dsdt.size())
          value = Le(&dsdt[i + 5], 2);
        else if (op == 0x0C && i + 9 <= dsdt.size())
          value = Le(&dsdt[i + 5], 4);
        else if (op == 0x0E && i + 13 <= dsdt.size())
          value = Le(&dsdt[i + 5], 8);
        // The first match of a name wins and the scan moves to the next name. A name that is not
        // found adds no entry, so the result can hold fewer than four.
        found.emplace_back(name, value);
        break;
      }
    }
  }
  return found;
}

void ReportAcpi(std::ostringstream &out, Machine &machine) {
  PlatformSet *platform = machine.platform();
  out << "\nACPI tables installed by the driver\n";
  bool any = false;
  for (const auto &table : platform->acpi.InstalledTables()) {
    const auto bytes = table.Bytes();
    // 65 bytes cover all the offsets read below, the last of which is the address at 52 to 59.
    if (table.signature != "SPMI" || bytes.size() < 65) continue;
    any = true;
    // Offsets count from the start of the table, so 36 is the first byte after the common header.
    // The OEM ID is a fixed six-byte field at 10 to 15 with no terminator, which is why the string
    // is built from a range.
    out << "  SPMI, length " << bytes.size() << ", checksum "
        << (SimAcpi::ChecksumValid(bytes) ? "valid" : "INVALID") << ": interface type "
        << int(bytes[36]) << ", specification revision " << Hex(Le(&bytes[38], 2), 4)
        << ", address space " << int(bytes[48]) << ", bit width " << int(bytes[49]) << ", address "
        << Hex(Le(&bytes[52], 8), 1) << ", OEM ID \""
        << std::string(bytes.begin() + 10, bytes.begin() + 16) << "\"\n";
  }
  if (!any) out << "  (none)\n";
  const auto dsdt = platform->acpi.Dsdt();
  // An empty DSDT prints no line at all, whereas the absence of an SPMI table is stated as
  // "(none)".
  if (!dsdt.empty()) {
    out << "  DSDT checksum " << (SimAcpi::ChecksumValid(dsdt) ? "valid" : "INVALID") << "; names:";
    for (const auto &[name, value] : DsdtNames(dsdt)) out << " " << name << "=" << Hex(value, 1);
    out << "\n";
  }
}

// How runtime memory was mapped and which pointers were converted at the
// address change, each with where it points now.
void ReportRuntime(std::ostream &out, Machine &machine) {
  SimFirmware *fw = machine.firmware();
  out << "\nRuntime\n  runtime memory "
      << (fw->Conversion() == SimFirmware::PointerConversion::DoubleMapped
              ? "double-mapped (virtual view " + Hex(SimFirmware::kRuntimeViewDistance, 8) +
                    " above the physical one)"
              : std::string("single-mapped (converted pointers keep their values)"))
      << "; boot services " << (fw->BootServicesExited() ? "exited" : "running")
      << "; virtual address map " << (fw->VirtualAddressMapSet() ? "set" : "not set") << "\n";
  // Without a virtual address map there is no address change to describe, so the section ends with
  // the state line.
  if (!fw->VirtualAddressMapSet()) return;
  out << "  pointers converted at the address change (" << fw->ConvertedPointers().size() << "):\n";
  // The list holds addresses as they were before the change. Each is turned back into a pointer
  // just to look it up, never to read through it, and the new address is computed here by
  // RuntimeVirtualAddress. With single mapping both columns show the same value.
  for (uint64_t before : fw->ConvertedPointers()) {
    const void *p = reinterpret_cast<const void *>(static_cast<uintptr_t>(before));
    const uint64_t after = reinterpret_cast<uintptr_t>(fw->RuntimeVirtualAddress(p));
    // The first matching test names the place, and an address that fits none is a host object. The
    // image pointer may be null, so it is tested before Contains.
    const char *where = fw->InRuntimeRegion(p) ? "runtime pool"
                        : machine.image() != nullptr && machine.image()->Contains(p)
                            ? "driver image"
                        : before == 0 ? "null"
                                      : "host object";
    out << "    " << Hex(before, 12) << " -> " << Hex(after, 12) << "  " << where << "\n";
  }
}

}  // namespace

// The lines about boots come from the outcomes; everything after them is read from the machine as
// it stands at the call, so this has to run before that state is torn down.
std::string BootReport(Machine &machine, const std::vector<BootOutcome> &outcomes) {
  std::ostringstream out;
  const auto &scenario = machine.scenario();
  out << "boardsim: " << scenario.value("description", std::string("default scenario")) << "\n";
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const auto &o = outcomes[i];
    out << "boot " << (i + 1) << ": entry point "
        << (o.entryReturned ? "returned " + StatusName(o.entryStatus)
                            : std::string("did not return"));
    // An outcome can carry both a watchdog expiry and a reset, a pair the JSON report marks with
    // its "watchdog" flag. Testing the expiry first keeps such a boot from being shown as ended by
    // ResetSystem.
    if (o.watchdogExpiry) {
      out << "; ended by the BMC watchdog (" << BmcWatchdog::UseName(o.watchdogExpiry->timerUse)
          << " timer, " << BmcWatchdog::ActionName(o.watchdogExpiry->action) << ") during "
          << o.resetDuring;
    } else if (o.reset) {
      // Only a warm reset is named; other types print as the plain word "reset".
      out << "; ended by ResetSystem(" << (o.reset->type == EfiResetWarm ? "EfiResetWarm" : "reset")
          << ") during " << o.resetDuring;
    }
    // Both durations are measured from the start of this boot. With a start at 2 s, the entry
    // point ending at 2.5 s and the boot at 3 s, the line shows 1.000000 s and 0.500000 s.
    out << "; virtual time " << Seconds(o.endNs - o.startNs) << " (entry point "
        << Seconds(o.entryEndNs - o.startNs) << ")\n";
    for (const auto &v : o.violations) out << "  FIRMWARE RULE BROKEN: " << v << "\n";
    for (const auto &v : o.unloadViolations) out << "  LEFT IN UNLOADED IMAGE: " << v << "\n";
  }
  SimFirmware *fw = machine.firmware();
  PlatformSet *platform = machine.platform();
  // The sections below use both pointers unchecked, as do the Report helpers, so this return must
  // stay ahead of them.
  if (fw == nullptr || platform == nullptr) return out.str();
  out << "\nReports below are of the last boot; the BMC log covers every boot.\n";

  // POST codes, folded into runs.
  out << "\nPOST codes (port 0x80)\n  ";
  const auto &codes = machine.chipset.postCodes.Codes();
  if (codes.empty()) out << "(none)";
  for (size_t i = 0; i < codes.size(); ++i) {
    if (i > 0 && i % 16 == 0) out << "\n  ";
    // With more than 40 codes, the first and last eight are shown. For 100 codes, indexes 0 to 7
    // print, then "84 more", and i jumps to 92, whose code is printed in this same pass. The 40
    // limit keeps the jump forward. Shorter lists print in full, 16 to a row.
    if (codes.size() > 40 && i == 8) {
      out << "... (" << codes.size() - 16 << " more) ... ";
      i = codes.size() - 8;
    }
    out << Hex(codes[i].value, 2) << " ";
  }
  out << "\n";

  out << "\nConsole (PostMessageProtocol)\n";
  const auto texts = platform->postMessage.ShownTexts();
  if (texts.empty()) out << "  (nothing shown)\n";
  for (size_t i = 0; i < texts.size(); ++i) {
    // The same folding with four lines at each end: 20 texts print 0 to 3, then "12 more lines",
    // then 16 to 19.
    if (texts.size() > 12 && i == 4) {
      out << "  ... (" << texts.size() - 8 << " more lines) ...\n";
      i = texts.size() - 4;
    }
    // A copy is trimmed, since the list is const. Trailing line ends would push the closing quote
    // onto its own line; breaks inside the text are kept.
    std::string line = texts[i];
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    out << "  \"" << line << "\"\n";
  }

  out << "\nStatus codes reported\n";
  if (platform->statusCodes.Reports().empty()) out << "  (none)\n";
  for (const auto &r : platform->statusCodes.Reports()) {
    out << "  type " << Hex(r.type, 8) << " value " << Hex(r.value, 8) << "  "
        << SelfTestCodeMeaning(r.value) << "\n";
  }

  EFI_HANDLE driverHandle = machine.DriverHandle();
  // The lookup returns an untyped interface, so the cast relies on this GUID being published with
  // a BmcSelfTestLog. A null result is handled below.
  auto *log = static_cast<BmcSelfTestLog *>(fw->FindProtocol(kBmcSelfTestLogProtocolGuid));
  IpmiTransport *transport = machine.Transport();
  out << "\nBMC status\n";
  // The transport's instance is preferred as the source of the status. The self-test log is the
  // fallback when no transport is installed, and with neither the BMC code is reported as not
  // started.
  if (transport != nullptr) {
    IpmiInstance *instance = InstanceFromTransport(transport);
    out << "  BmcStatus " << instance->BmcStatus << " (" << BmcStatusName(instance->BmcStatus)
        << "), interface type " << instance->InterfaceType << "\n";
  } else if (log != nullptr) {
    out << "  BmcStatus " << log->BmcStatus << " (" << BmcStatusName(log->BmcStatus)
        << ", from the self-test log; IpmiTransport not installed)\n";
  } else {
    out << "  not started (no BmcSelfTestLog)\n";
  }
  ReportRuntime(out, machine);
  if (log != nullptr) {
    out << "\nBmcSelfTestLog\n  codes (" << log->SelfTestCodesCount << "):";
    // The count printed above is the raw field, but the loop also stops at kSelfTestLogMaxCodes,
    // so a larger count cannot carry the index past that limit.
    for (uint32_t i = 0; i < log->SelfTestCodesCount && i < kSelfTestLogMaxCodes; ++i) {
      out << " " << Hex(log->SelfTestCodes[i], 8);
    }
    out << "\n  DeviceIdValid " << int(log->DeviceIdValid);
    if (log->DeviceIdValid) {
      // Byte 0 is the completion code, so the IPMI fields start at 1. Bit 7 of d[3] is the update
      // flag and the rest is the major firmware revision. The minor one is BCD, so it is printed
      // in hex with the 0x cut off: 02 15 gives 2.15. The IPMI version has its major number in the
      // low nibble: 0x51 gives 1.5.
      const uint8_t *d = log->DeviceIdResponse;
      out << ": completion code " << Hex(d[0], 2) << ", device ID " << Hex(d[1], 2)
          << ", device revision " << Hex(d[2], 2) << ", firmware " << int(d[3] & 0x7F) << "."
          << Hex(d[4], 2).substr(2) << (d[3] & 0x80 ? " (update in progress)" : "") << ", IPMI "
          << int(d[5] & 0xF) << "." << int(d[5] >> 4) << ", manufacturer " << Hex(Le(d + 7, 3), 6)
          << ", product " << Hex(Le(d + 10, 2), 4);
    }
    out << "\n  BmcStatus " << log->BmcStatus << "\n";
  }

  out << "\nProtocols on the driver handle\n";
  if (driverHandle == nullptr)
    out << "  (no driver handle)\n";
  else
    for (const auto &[guid, iface] : fw->ProtocolsOn(driverHandle)) {
      (void)iface;
      out << "  " << GuidName(guid) << "\n";
    }

  out << "\nIPMI requests seen by the BMC\n";
  if (machine.bmc.Log().empty()) out << "  (none)\n";
  for (const auto &x : machine.bmc.Log()) {
    char line[160];
    std::string name = IpmiCommandName(x.request.netFn, x.request.command);
    // The bounded print cuts a long line instead of overrunning the buffer. The name is padded to
    // 36 characters so that the completion codes line up.
    std::snprintf(line, sizeof(line), "  %12.6f s  %-4s NetFn 0x%02X cmd 0x%02X %-36s ",
                  static_cast<double>(x.timeNs) / 1e9, x.carrier.c_str(), x.request.netFn,
                  x.request.command, name.empty() ? "(unknown)" : name.c_str());
    out << line;
    if (x.response)
      out << "cc " << Hex(x.response->completionCode, 2);
    else
      out << "no answer";
    out << "\n";
  }

  ReportSmbios(out, machine);
  ReportAcpi(out, machine);

  out << "\nSEL (" << machine.bmc.storage.Entries().size() << " entries), SEL time "
      << machine.bmc.storage.SelTimeAt(machine.board.Clock().NowNs()) << ", UTC offset "
      << Hex(machine.bmc.storage.UtcOffset(), 4) << "\n";
  // The list arrives as one text and is split again so that each line can be indented.
  std::string sel = FormatSelList(machine.bmc.storage.Entries());
  std::istringstream selLines(sel);
  for (std::string line; std::getline(selLines, line);) out << "  " << line << "\n";
  const BmcWatchdog &watchdog = machine.bmc.watchdog;
  if (!watchdog.Supported()) {
    out << "Watchdog not supported\n";
  } else {
    // The remaining countdown depends on virtual time, so the current clock value is passed in.
    // Countdowns are in units of 100 ms: 3000 means 300 seconds.
    out << "Watchdog " << BmcWatchdog::UseName(watchdog.TimerUse()) << " timer "
        << (watchdog.Running() ? "running" : "stopped") << ", action "
        << BmcWatchdog::ActionName(watchdog.TimeoutAction()) << ", countdown "
        << watchdog.PresentCountdown(machine.board.Clock().NowNs()) << " of "
        << watchdog.InitialCountdown() << " (100 ms), expiration flags "
        << Hex(watchdog.ExpirationFlags(), 2) << ", " << watchdog.Expiries().size()
        << " expiries\n";
  }
  const auto &flags = machine.bmc.chassis.BootFlags();
  out << "Boot flags " << HexBytes(flags.data(), flags.size()) << "\n";

  out << "\nVariables written or deleted by the driver\n";
  bool anyVariable = false;
  for (const auto &call : fw->VariableCalls()) {
    // UEFI deletes a variable through SetVariable as well, so this one service covers writes and
    // deletions. Failed calls are listed too, with their status.
    if (call.service != "SetVariable") continue;
    anyVariable = true;
    out << "  " << call.detail << " -> " << StatusName(call.status) << "\n";
  }
  if (!anyVariable) out << "  (none)\n";

  out << "\nEvents left armed\n";
  for (const auto &e : fw->LiveEvents()) {
    out << "  " << EventTypeName(e.type) << " " << TplName(e.notifyTpl);
    if (e.group) out << " in " << GuidName(*e.group);
    // An event counts as the driver's when its notify function lies inside the loaded image.
    // Without an image none is marked.
    out << (machine.image() && machine.image()->Contains(reinterpret_cast<void *>(e.notify))
                ? " (driver)"
                : "")
        << "\n";
  }
  // This is the clock's own reading, not a difference from the start of a boot.
  out << "\nVirtual time spent: " << Seconds(machine.board.Clock().NowNs()) << "\n";
  return out.str();
}

// Gives the data behind the text report without its folding. Optional parts are written as null,
// so a reader can tell "nothing there" from an empty value.
nlohmann::json BootReportJson(Machine &machine, const std::vector<BootOutcome> &outcomes) {
  nlohmann::json report;
  report["description"] = machine.scenario().value("description", std::string());
  nlohmann::json boots = nlohmann::json::array();
  for (const BootOutcome &o : outcomes) {
    nlohmann::json boot = {{"entryReturned", o.entryReturned},
                           {"entryStatus", StatusName(o.entryStatus)},
                           {"violations", o.violations},
                           {"unloadViolations", o.unloadViolations},
                           {"startNs", o.startNs},
                           {"entryEndNs", o.entryEndNs},
                           {"endNs", o.endNs},
                           {"bmcLogBegin", o.bmcLogBegin},
                           {"bmcLogEnd", o.bmcLogEnd},
                           {"reset", nullptr}};
    // The null placed above is replaced when the boot ended in a reset; the flag inside tells a
    // watchdog reset from one the software asked for.
    if (o.reset) {
      boot["reset"] = {{"type", static_cast<int>(o.reset->type)},
                       {"during", o.resetDuring},
                       {"watchdog", o.watchdogExpiry.has_value()}};
    }
    boots.push_back(boot);
  }
  report["boots"] = boots;

  nlohmann::json exchanges = nlohmann::json::array();
  for (const IpmiExchange &x : machine.bmc.Log()) {
    nlohmann::json e = {{"timeNs", x.timeNs},
                        {"carrier", x.carrier},
                        {"netFn", x.request.netFn},
                        {"command", x.request.command},
                        {"requestData", x.request.data},
                        {"completionCode", nullptr},
                        {"responseData", nullptr}};
    // An unanswered request keeps both nulls, which sets it apart from an answer that carries a
    // completion code but an empty data array.
    if (x.response) {
      e["completionCode"] = x.response->completionCode;
      e["responseData"] = x.response->data;
    }
    exchanges.push_back(e);
  }
  report["bmcLog"] = exchanges;
  report["bmc"] = machine.bmc.Dump();
  report["kcsPresent"] = machine.kcs.Present();

  SimFirmware *fw = machine.firmware();
  PlatformSet *platform = machine.platform();
  // From here on the keys exist only if firmware and platform do, so a reader must test for
  // "smbios" and the later keys before using them.
  if (fw == nullptr || platform == nullptr) return report;
  // Below: the last boot.
  nlohmann::json smbios = nlohmann::json::array();
  for (const auto &record : platform->smbios.Records()) {
    smbios.push_back({{"type", record.type},
                      {"handle", record.handle},
                      {"formatted", record.Formatted()},
                      {"strings", record.Strings()}});
  }
  report["smbios"] = smbios;
  nlohmann::json tables = nlohmann::json::array();
  for (const auto &table : platform->acpi.InstalledTables()) {
    tables.push_back({{"signature", table.signature}, {"bytes", table.Bytes()}});
  }
  report["acpiTables"] = tables;
  nlohmann::json names = nlohmann::json::object();
  for (const auto &[name, value] : DsdtNames(platform->acpi.Dsdt())) names[name] = value;
  report["dsdtNames"] = names;

  nlohmann::json log = nullptr;
  if (auto *l = static_cast<BmcSelfTestLog *>(fw->FindProtocol(kBmcSelfTestLogProtocolGuid))) {
    // The clamp comes before the count forms the end pointer of the copy below, so an oversized
    // field cannot stretch the range past kSelfTestLogMaxCodes entries.
    const uint32_t count = std::min<uint32_t>(l->SelfTestCodesCount, kSelfTestLogMaxCodes);
    // The device ID bytes are written out whole whether or not they are valid, so deviceIdValid
    // has to be checked before they are interpreted.
    log = {{"bmcStatus", l->BmcStatus},
           {"codes", std::vector<uint32_t>(l->SelfTestCodes, l->SelfTestCodes + count)},
           {"deviceIdValid", l->DeviceIdValid},
           {"deviceIdResponse",
            std::vector<uint8_t>(std::begin(l->DeviceIdResponse), std::end(l->DeviceIdResponse))}};
  }
  report["selfTestLog"] = log;
  nlohmann::json transport = nullptr;
  if (IpmiTransport *t = machine.Transport()) {
    IpmiInstance *instance = InstanceFromTransport(t);
    transport = {{"bmcStatus", instance->BmcStatus}, {"interfaceType", instance->InterfaceType}};
  }
  report["transport"] = transport;

  nlohmann::json variables = nlohmann::json::array();
  for (const Variable &v : fw->Variables()) {
    variables.push_back({{"name", Narrow(v.name)},
                         {"guid", GuidToString(v.guid)},
                         {"attributes", v.attributes},
                         {"data", v.data}});
  }
  report["variables"] = variables;
  nlohmann::json calls = nlohmann::json::array();
  for (const ServiceCall &call : fw->Calls()) {
    // Calls to services outside these four are dropped to keep the report short; Stall calls can
    // be found in BootTimeline.
    if (call.service != "GetTime" && call.service != "GetVariable" &&
        call.service != "SetVariable" && call.service != "ResetSystem") {
      continue;
    }
    calls.push_back({{"service", call.service},
                     {"detail", call.detail},
                     {"status", StatusName(call.status)},
                     {"timeNs", call.timeNs}});
  }
  report["serviceCalls"] = calls;
  nlohmann::json events = nlohmann::json::array();
  for (const EventInfo &e : fw->LiveEvents()) {
    events.push_back(
        {{"type", e.type},
         {"tpl", e.notifyTpl},
         {"group", e.group ? GuidName(*e.group) : std::string()},
         {"driver", machine.image() != nullptr &&
                        machine.image()->Contains(reinterpret_cast<void *>(e.notify))}});
  }
  report["liveEvents"] = events;
  // The codes are copied as bare numbers in order, without their times; the timeline carries
  // those.
  report["postCodes"] = [&] {
    std::vector<uint8_t> codes;
    for (const auto &c : machine.chipset.postCodes.Codes()) codes.push_back(c.value);
    return codes;
  }();
  report["virtualNs"] = machine.board.Clock().NowNs();
  return report;
}

// Works without a platform or firmware: the tracks drawn from them are then left out and the BMC,
// KCS, delay and POST code tracks remain.
nlohmann::json BootTimeline(Machine &machine) {
  BootTrace trace;
  for (const auto &x : machine.bmc.Log()) {
    std::string name = IpmiCommandName(x.request.netFn, x.request.command);
    // A command without a known name is labelled by its numbers, for example "NetFn 0x2E cmd
    // 0x01".
    if (name.empty())
      name = "NetFn " + Hex(x.request.netFn, 2) + " cmd " + Hex(x.request.command, 2);
    // IPMI completion codes are one byte, so -1 cannot be mistaken for one and marks a request
    // that got no answer.
    trace.Instant("ipmi " + x.carrier, name, x.timeNs,
                  {{"netFn", x.request.netFn},
                   {"command", x.request.command},
                   {"completionCode", x.response ? x.response->completionCode : -1}});
  }
  uint64_t phaseStart = 0;
  std::string openPhase;
  for (const auto &p : machine.kcs.Phases()) {
    const std::string name = KcsPhaseName(p.phase);
    // A start is held until an end closes it: WriteStart at 1000 and WriteEnd at 1800 become one
    // "write phase" span. A second start before an end replaces the first, which then leaves no
    // span, and a phase still open after the loop is not drawn.
    if (p.phase == KcsPhase::WriteStart || p.phase == KcsPhase::ReadStart ||
        p.phase == KcsPhase::ErrorExitStart) {
      phaseStart = p.timeNs;
      openPhase = p.phase == KcsPhase::WriteStart  ? "write phase"
                  : p.phase == KcsPhase::ReadStart ? "read phase"
                                                   : "error exit";
    } else if (!openPhase.empty() &&
               (p.phase == KcsPhase::WriteEnd || p.phase == KcsPhase::ReadEnd ||
                p.phase == KcsPhase::ErrorExitEnd)) {
      // Clearing openPhase marks that nothing is open. A further end without a start then goes to
      // the branch below and appears as an instant.
      trace.Span("kcs", openPhase, phaseStart, p.timeNs, {{"detail", p.detail}});
      openPhase.clear();
    } else {
      trace.Instant("kcs", name, p.timeNs, {{"detail", p.detail}});
    }
  }
  // Each delay is a pair of start and end times.
  for (const auto &d : machine.Delays()) trace.Span("delays", "PM-timer wait", d.first, d.second);
  for (const auto &c : machine.chipset.postCodes.Codes()) {
    trace.Instant("post codes", Hex(c.value, 2), c.timeNs);
  }
  if (machine.platform() != nullptr) {
    for (const auto &r : machine.platform()->statusCodes.Reports()) {
      trace.Instant("status codes", Hex(r.value, 8), r.timeNs);
    }
    for (const auto &c : machine.platform()->postMessage.Calls()) {
      if (c.member == 2) trace.Instant("console", c.text, c.timeNs);
    }
  }
  if (machine.firmware() != nullptr) {
    for (const auto &call : machine.firmware()->Calls()) {
      if (call.service == "Stall") trace.Instant("firmware", "Stall " + call.detail, call.timeNs);
    }
  }
  return trace.ToJson();
}

std::vector<std::string> DumpTables(Machine &machine, const std::string &directory) {
  std::vector<std::string> files;
  // Without a platform there are no tables, so the directory is not created and the list comes
  // back empty.
  if (machine.platform() == nullptr) return files;
  // Creates parent directories as needed and accepts one that already exists; a failure is thrown
  // as a filesystem_error, before anything is written.
  std::filesystem::create_directories(directory);
  // The file name is fixed, so dumps of several boots need a directory each to be kept apart.
  const std::string smbiosPath = directory + "/smbios.bin";
  machine.platform()->smbios.WriteDump(smbiosPath);
  files.push_back(smbiosPath);
  for (const auto &f : machine.platform()->acpi.DumpTables(directory)) files.push_back(f);
  return files;
}

}  // namespace sim

// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "apps/ipmi_shell/ipmi_tool.h"

#include "apps/ipmi_shell/ipmi_args.h"
#include "apps/ipmi_shell/ipmi_decode.h"
#include "format/sel_text.h"
#include "format/text.h"
#include "include/ipmi_commands.h"
#include "include/ipmi_types.h"

namespace shell {

using format::FormatSelRecord;
using format::FormatSelTime;
using format::kSelRecordSize;
using format::Text;
using format::TextBuffer;

namespace {

constexpr uint8_t kCcOk = 0x00;
constexpr uint32_t kResponseCapacity = 256;
constexpr uint16_t kLastSelRecord = 0xFFFF;
// A SEL holds at most 0xFFFE records; a BMC whose chain of record IDs runs
// longer loops, and the listing stops there.
constexpr uint32_t kMaxSelRecords = 0xFFFE;
// A system info string is at most 255 bytes: block 0 holds 14, each further
// set 16.
constexpr uint32_t kMaxSysInfoSets = 17;
constexpr BmcStatus kHardFail = BmcStatusHardFail;

class Session {
 public:
  Session(const ToolPlatform &platform, const Invocation &invocation)
      : p_(platform), inv_(invocation) {
    if (inv_.verbose || inv_.repeat != 0) start_ = Now();
  }
  ~Session() { Flush(); }

  Text &Out() { return out_; }
  void Flush() {
    if (out_.Length() != 0 && p_.write != nullptr) p_.write(p_.context, out_.CStr());
    out_.Clear();
  }

  // One request; the answer (completion code first) in response_. True when
  // the transport succeeded with completion code 0; otherwise the error line
  // is printed and Result() says why, unless `allowedCode` is the code.
  bool Request(const char *what, uint8_t netFn, uint8_t cmd, const uint8_t *data, uint32_t size,
               uint32_t repeat = 1);
  const uint8_t *Data() const { return response_ + 1; }
  uint32_t DataSize() const { return responseSize_ > 0 ? responseSize_ - 1 : 0; }
  uint8_t CompletionCode() const { return responseSize_ > 0 ? response_[0] : 0xFF; }
  EFI_STATUS Result() const { return result_; }
  void SetResult(EFI_STATUS status) { result_ = status; }
  bool Ready();
  // The --repeat figure, printed after the command's own output.
  void PrintRepeatLine() {
    out_.Str(repeatLine_.CStr());
    Flush();
  }

 private:
  EFI_STATUS SendOnce(uint8_t netFn, uint8_t cmd, const uint8_t *data, uint32_t size);
  uint64_t Now() { return p_.nowMicroseconds != nullptr ? p_.nowMicroseconds(p_.context) : 0; }
  void Stamp() { out_.Char('[').Dec(Now() - start_, 9).Str(" us] "); }
  void ErrorLine(const char *what, EFI_STATUS status, bool haveCode, uint8_t code);

  const ToolPlatform &p_;
  const Invocation &inv_;
  TextBuffer<4096> out_;
  uint8_t response_[kResponseCapacity] = {};
  uint32_t responseSize_ = 0;
  EFI_STATUS result_ = EFI_SUCCESS;
  uint64_t start_ = 0;
  TextBuffer<200> repeatLine_;
};

void Session::ErrorLine(const char *what, EFI_STATUS status, bool haveCode, uint8_t code) {
  out_.Str("ipmi: ").Str(what).Str(": ");
  FormatEfiStatus(status, out_);
  if (haveCode) {
    out_.Str(", completion code 0x").Hex(code, 2, true);
    const char *text =
        code == kCcParameterNotSupported ? "parameter not supported" : CompletionCodeText(code);
    if (text != nullptr) out_.Str(" (").Str(text).Str(")");
  } else {
    out_.Str(", no completion code");
  }
  out_.Line();
  Flush();
}

// Whether a transport is there to send through; the error line otherwise.
bool Session::Ready() {
  if (p_.transport != nullptr) return true;
  const EFI_STATUS status = EfiError(p_.transportStatus) ? p_.transportStatus : EFI_NOT_FOUND;
  if (p_.selfTestLog != nullptr && p_.selfTestLog->BmcStatus == kHardFail) {
    ErrorLine("no IpmiTransport, the BMC is hard-failed (BmcSelfTestLog BmcStatus 2)", status,
              false, 0);
  } else {
    ErrorLine("no IpmiTransport (is the driver loaded?)", status, false, 0);
  }
  result_ = status;
  return false;
}

EFI_STATUS Session::SendOnce(uint8_t netFn, uint8_t cmd, const uint8_t *data, uint32_t size) {
  uint8_t request[kMaxRequestData] = {};
  for (uint32_t i = 0; i < size && i < kMaxRequestData; ++i) request[i] = data[i];
  if (inv_.verbose) {
    Stamp();
    out_.Str("request  netfn=0x").Hex(netFn, 2).Str(" lun=0 cmd=0x").Hex(cmd, 2).Str(" data=");
    out_.Bytes(request, size).Line();
    Flush();
  }
  for (uint8_t &b : response_) b = 0;
  EFI_STATUS status;
  if (inv_.interfaceType == 0) {
    uint8_t size8 = static_cast<uint8_t>(kResponseCapacity - 1);
    status = p_.transport->SendCommand(p_.transport, netFn, 0, cmd, request,
                                       static_cast<uint8_t>(size), response_, &size8);
    responseSize_ = size8;
  } else {
    uint32_t size32 = kResponseCapacity;
    uint8_t completionCode = 0;
    status =
        p_.transport->SendCommandOnInterface(p_.transport, netFn, 0, cmd, request, size, response_,
                                             &size32, &completionCode, inv_.interfaceType);
    responseSize_ = size32;
  }
  // Only a BMC's answer carries a completion code: a failed transfer may
  // leave the size anything.
  if ((status != EFI_SUCCESS && status != EFI_DEVICE_ERROR) || responseSize_ > kResponseCapacity) {
    responseSize_ = 0;
  }
  if (inv_.verbose) {
    Stamp();
    out_.Str("response ");
    FormatEfiStatus(status, out_);
    if (responseSize_ > 0) {
      out_.Str(" cc=0x").Hex(response_[0], 2).Str(" data=").Bytes(response_ + 1, DataSize());
    }
    out_.Line();
    Flush();
  }
  return status;
}

bool Session::Request(const char *what, uint8_t netFn, uint8_t cmd, const uint8_t *data,
                      uint32_t size, uint32_t repeat) {
  const uint64_t begin = repeat > 1 ? Now() : 0;
  uint32_t sent = 0;
  EFI_STATUS status = EFI_SUCCESS;
  while (sent < repeat) {
    status = SendOnce(netFn, cmd, data, size);
    ++sent;
    if (status != EFI_SUCCESS || CompletionCode() != kCcOk) break;
  }
  if (status == EFI_SUCCESS && CompletionCode() == kCcOk) {
    if (repeat > 1) {
      const uint64_t elapsed = Now() - begin;
      // Tenths of requests per second, in integers: the image has no
      // floating point.
      const uint64_t tenths = elapsed == 0 ? 0 : sent * 10000000ull / elapsed;
      const uint64_t eachTenths = elapsed * 10 / sent;
      repeatLine_.Clear();
      repeatLine_.Dec(sent)
          .Str(" requests in ")
          .Dec(elapsed)
          .Str(" us: ")
          .Dec(tenths / 10)
          .Char('.')
          .Dec(tenths % 10)
          .Str(" requests/s, ")
          .Dec(eachTenths / 10)
          .Char('.')
          .Dec(eachTenths % 10)
          .Str(" us each (timer: ")
          .Str(p_.timerName != nullptr ? p_.timerName : "none")
          .Str(")")
          .Line();
    }
    return true;
  }
  ErrorLine(what, status, responseSize_ > 0, CompletionCode());
  result_ = EfiError(status) ? status : EFI_DEVICE_ERROR;
  return false;
}

uint16_t Le16(const uint8_t *b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
uint32_t Le32(const uint8_t *b) {
  return Le16(b) | (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// How often --repeat sends the one request of a command.
uint32_t Times(const Invocation &inv) { return inv.repeat == 0 ? 1 : inv.repeat; }

// Each command: its requests and its output. False when it failed; the
// session holds the status.
bool Raw(Session &s, const Invocation &inv) {
  if (!s.Request("raw", inv.netFn, inv.cmd, inv.data, inv.dataSize, Times(inv))) {
    return false;
  }
  FormatRawResponse(s.Data(), s.DataSize(), s.Out());
  return true;
}

bool McInfo(Session &s, const Invocation &inv) {
  if (!s.Request("Get Device ID", kNetFnApp, IpmiApp::kGetDeviceId, nullptr, 0, Times(inv))) {
    return false;
  }
  FormatDeviceId(s.Data(), s.DataSize(), s.Out());
  return true;
}

bool McSelfTest(Session &s, const Invocation &inv) {
  if (!s.Request("Get Self Test Results", kNetFnApp, IpmiApp::kGetSelfTestResults, nullptr, 0,
                 Times(inv))) {
    return false;
  }
  if (!FormatSelfTest(s.Data(), s.DataSize(), s.Out())) s.SetResult(EFI_DEVICE_ERROR);
  return true;
}

bool McGetSysInfo(Session &s, const Invocation &inv) {
  // Block 0: encoding, length, the first 14 bytes; each further set 16.
  TextBuffer<256> value;
  uint32_t length = 0;
  uint32_t have = 0;
  for (uint8_t set = 0; set < kMaxSysInfoSets; ++set) {
    const uint8_t request[] = {0x00, inv.parameter, set, 0x00};
    if (!s.Request("Get System Info Parameters", kNetFnApp, IpmiApp::kGetSystemInfoParameters,
                   request, sizeof(request))) {
      return false;
    }
    if (s.DataSize() < 2 + 16) {
      s.Out().Str("ipmi: Get System Info Parameters: answer too short").Line();
      s.SetResult(EFI_DEVICE_ERROR);
      return false;
    }
    const uint8_t *block = s.Data() + 2;
    uint32_t first = 0;
    if (set == 0) {
      length = block[1];
      first = 2;
    }
    for (uint32_t i = first; i < 16 && have < length; ++i, ++have) {
      const char c = static_cast<char>(block[i]);
      value.Char(c >= 0x20 && c < 0x7F ? c : '.');
    }
    if (have >= length) break;
  }
  s.Out().Str(value.CStr()).Line();
  return true;
}

bool SelInfo(Session &s, const Invocation &inv) {
  if (!s.Request("Get SEL Info", kNetFnStorage, IpmiStorage::kGetSelInfo, nullptr, 0, Times(inv))) {
    return false;
  }
  FormatSelInfo(s.Data(), s.DataSize(), s.Out());
  return true;
}

bool SelList(Session &s) {
  if (!s.Request("Get SEL Info", kNetFnStorage, IpmiStorage::kGetSelInfo, nullptr, 0)) return false;
  if (s.DataSize() >= 3 && Le16(s.Data() + 1) == 0) {
    s.Out().Str("SEL has no entries").Line();
    return true;
  }
  uint16_t id = 0x0000;  // the first record
  for (uint32_t n = 0; n < kMaxSelRecords && id != kLastSelRecord; ++n) {
    // reservation (none needed for a whole record) | record ID | offset 0 | all bytes
    const uint8_t request[] = {0x00, 0x00, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                               0x00, 0xFF};
    if (!s.Request("Get SEL Entry", kNetFnStorage, IpmiStorage::kGetSelEntry, request,
                   sizeof(request))) {
      return false;
    }
    if (s.DataSize() < 2 + kSelRecordSize) {
      s.Out().Str("ipmi: Get SEL Entry: answer too short").Line();
      s.SetResult(EFI_DEVICE_ERROR);
      return false;
    }
    FormatSelRecord(s.Data() + 2, s.Out());
    s.Out().Line();
    s.Flush();
    const uint16_t next = Le16(s.Data());
    if (next == id) break;  // a BMC that points a record at itself
    id = next;
  }
  return true;
}

bool SelClear(Session &s) {
  if (!s.Request("Reserve SEL", kNetFnStorage, IpmiStorage::kReserveSel, nullptr, 0)) return false;
  if (s.DataSize() < 2) {
    s.Out().Str("ipmi: Reserve SEL: answer too short").Line();
    s.SetResult(EFI_DEVICE_ERROR);
    return false;
  }
  const uint8_t reservation[2] = {s.Data()[0], s.Data()[1]};
  // reservation | 'C' 'L' 'R' | 0xAA: initiate erase
  const uint8_t request[] = {reservation[0], reservation[1], 'C', 'L', 'R', 0xAA};
  if (!s.Request("Clear SEL", kNetFnStorage, IpmiStorage::kClearSel, request, sizeof(request))) {
    return false;
  }
  s.Out().Str("Clearing SEL.  Please allow a few seconds to erase.").Line();
  return true;
}

bool SelTimeGet(Session &s, const Invocation &inv) {
  if (!s.Request("Get SEL Time", kNetFnStorage, IpmiStorage::kGetSelTime, nullptr, 0, Times(inv))) {
    return false;
  }
  if (s.DataSize() < 4) {
    s.Out().Str("ipmi: Get SEL Time: answer too short").Line();
    s.SetResult(EFI_DEVICE_ERROR);
    return false;
  }
  FormatSelTime(Le32(s.Data()), s.Out());
  s.Out().Line();
  return true;
}

bool SelTimeSet(Session &s, const Invocation &inv) {
  const uint32_t t = inv.timeSeconds;
  const uint8_t request[] = {static_cast<uint8_t>(t), static_cast<uint8_t>(t >> 8),
                             static_cast<uint8_t>(t >> 16), static_cast<uint8_t>(t >> 24)};
  if (!s.Request("Set SEL Time", kNetFnStorage, IpmiStorage::kSetSelTime, request,
                 sizeof(request))) {
    return false;
  }
  FormatSelTime(t, s.Out());
  s.Out().Line();
  return true;
}

bool ChassisBootParamGet(Session &s, const Invocation &inv) {
  // parameter selector | set selector | block selector
  const uint8_t request[] = {inv.parameter, 0x00, 0x00};
  TextBuffer<48> what;
  what.Str("Get Chassis Boot Parameter ").Dec(inv.parameter);
  if (!s.Request(what.CStr(), kNetFnChassis, IpmiChassis::kGetSystemBootOptions, request,
                 sizeof(request), Times(inv))) {
    return false;
  }
  // The whole answer is checked before any of it is printed: a short one,
  // or one for another parameter, is an error and not a half decode.
  if (!BootParameterAnswerComplete(inv.parameter, s.Data(), s.DataSize())) {
    s.Out().Str("ipmi: ").Str(what.CStr()).Str(": answer too short or for another parameter (");
    s.Out().Dec(s.DataSize()).Str(" bytes)").Line();
    s.SetResult(EFI_DEVICE_ERROR);
    return false;
  }
  FormatBootParameter(s.Data(), s.DataSize(), s.Out());
  return true;
}

// chassis bootdev and bootparam set bootflag send what ipmitool sends: set
// in progress, the boot info acknowledge (BIOS/POST bit, so that the next
// boot takes the new flags as unhandled), the flags, commit write, set
// complete. A refused write stops the run; the set-in-progress lock it took
// is released on the way out.
bool ChassisSetBootFlags(Session &s, const Invocation &inv) {
  constexpr uint8_t kParamSetInProgress = 0x00;
  constexpr uint8_t kParamBootInfoAcknowledge = 0x04;
  constexpr uint8_t kParamBootFlags = 0x05;
  constexpr uint8_t kSetComplete = 0x00;
  constexpr uint8_t kSetInProgress = 0x01;
  constexpr uint8_t kCommitWrite = 0x02;
  constexpr uint8_t kAckBiosPost = 0x01;
  const uint8_t inProgress[] = {kParamSetInProgress, kSetInProgress};
  const uint8_t acknowledge[] = {kParamBootInfoAcknowledge, kAckBiosPost, kAckBiosPost};
  uint8_t flags[1 + kBootFlagsSize] = {kParamBootFlags};
  for (uint32_t i = 0; i < kBootFlagsSize; ++i) flags[1 + i] = inv.bootFlags[i];
  const uint8_t commit[] = {kParamSetInProgress, kCommitWrite};
  const uint8_t complete[] = {kParamSetInProgress, kSetComplete};
  const char *what = "Set Chassis Boot Parameter";
  if (!s.Request(what, kNetFnChassis, IpmiChassis::kSetSystemBootOptions, inProgress,
                 sizeof(inProgress))) {
    return false;
  }
  const bool written =
      s.Request(what, kNetFnChassis, IpmiChassis::kSetSystemBootOptions, acknowledge,
                sizeof(acknowledge)) &&
      s.Request(what, kNetFnChassis, IpmiChassis::kSetSystemBootOptions, flags, sizeof(flags)) &&
      s.Request(what, kNetFnChassis, IpmiChassis::kSetSystemBootOptions, commit, sizeof(commit));
  if (!written) {
    const EFI_STATUS failure = s.Result();
    s.Request(what, kNetFnChassis, IpmiChassis::kSetSystemBootOptions, complete, sizeof(complete));
    s.SetResult(failure);
    return false;
  }
  if (!s.Request(what, kNetFnChassis, IpmiChassis::kSetSystemBootOptions, complete,
                 sizeof(complete))) {
    return false;
  }
  if (inv.ignoredWord != nullptr) {
    s.Out().Str("No options= keyword found \"").Str(inv.ignoredWord).Str("\"").Line();
  }
  s.Out().Str("Set Boot Device to ").Str(inv.bootDevice).Line();
  return true;
}

constexpr uint32_t kStatusColumn = 26;

Text &Label(Text &out, const char *label) { return out.Str(label).PadTo(kStatusColumn).Str(": "); }

bool Status(Session &s, const ToolPlatform &p) {
  Text &out = s.Out();
  if (p.selfTestLog != nullptr) {
    Label(out, "BmcSelfTestLog").Str("found").Line();
    FormatSelfTestLog(*p.selfTestLog, out);
  } else {
    Label(out, "BmcSelfTestLog").Str("not found (");
    FormatEfiStatus(EfiError(p.selfTestLogStatus) ? p.selfTestLogStatus : EFI_NOT_FOUND, out);
    out.Str(")").Line();
  }
  if (p.transport == nullptr) {
    Label(out, "IpmiTransport").Str("not found").Line();
    s.Flush();
    s.Ready();
    return false;
  }
  Label(out, "IpmiTransport Revision").Str("0x").Hex(p.transport->Revision, 1, true).Line();
  if (p.driverIdentity != nullptr) {
    Label(out, "Driver profile").Str(p.driverIdentity->Profile).Line();
    Label(out, "Driver build")
        .Str(p.driverIdentity->Build[0] != '\0' ? p.driverIdentity->Build : "unstamped")
        .Line();
  } else {
    Label(out, "Driver profile").Str("unknown (no identity record in the driver's image)").Line();
  }
  uint32_t bmcStatus = 0xFFFFFFFF;
  BmcComAddress address = {};
  const EFI_STATUS status = p.transport->GetBmcStatus(p.transport, &bmcStatus, &address);
  Label(out, "GetBmcStatus");
  FormatEfiStatus(status, out);
  out.Line();
  if (EfiError(status)) {
    s.Flush();
    s.SetResult(status);
    return false;
  }
  Label(out, "BmcStatus").Dec(bmcStatus).Str(" (").Str(BmcStatusText(bmcStatus)).Str(")").Line();
  Label(out, "Channel Medium Type").Dec(address.ChannelMediumType).Line();
  Label(out, "Slave Address").Str("0x").Hex(address.SlaveAddress, 2, true).Line();
  return true;
}

}  // namespace

EFI_STATUS RunTool(const ToolPlatform &platform, uint32_t argc, const char *const *argv) {
  Invocation inv;
  TextBuffer<160> error;
  if (!ParseInvocation(argc, argv, &inv, error)) {
    TextBuffer<2048> usage;
    if (inv.usage == Usage::Tool) {
      usage.Str("ipmi: ").Str(error.CStr()).Line();
    } else if (error.Length() != 0) {
      // The boot-device commands refuse a line in ipmitool's words.
      usage.Str(error.CStr()).Line();
    }
    FormatUsage(inv.usage, usage);
    if (platform.write != nullptr) platform.write(platform.context, usage.CStr());
    return EFI_INVALID_PARAMETER;
  }
  if (inv.command == Command::Help) {
    TextBuffer<1200> usage;
    FormatUsage(usage);
    if (platform.write != nullptr) platform.write(platform.context, usage.CStr());
    return EFI_SUCCESS;
  }
  Session s(platform, inv);
  if (inv.command == Command::Status) {
    Status(s, platform);
    s.Flush();
    return s.Result();
  }
  if (!s.Ready()) return s.Result();
  bool done = false;
  switch (inv.command) {
    case Command::Raw:
      done = Raw(s, inv);
      break;
    case Command::McInfo:
      done = McInfo(s, inv);
      break;
    case Command::McSelfTest:
      done = McSelfTest(s, inv);
      break;
    case Command::McGetSysInfo:
      done = McGetSysInfo(s, inv);
      break;
    case Command::SelInfo:
      done = SelInfo(s, inv);
      break;
    case Command::SelList:
      done = SelList(s);
      break;
    case Command::SelClear:
      done = SelClear(s);
      break;
    case Command::SelTimeGet:
      done = SelTimeGet(s, inv);
      break;
    case Command::SelTimeSet:
      done = SelTimeSet(s, inv);
      break;
    case Command::ChassisBootParamGet:
      done = ChassisBootParamGet(s, inv);
      break;
    case Command::ChassisBootDev:
    case Command::ChassisBootFlagSet:
      done = ChassisSetBootFlags(s, inv);
      break;
    default:
      s.SetResult(EFI_INVALID_PARAMETER);
      break;
  }
  if (done && inv.repeat != 0) {
    s.Flush();
    s.PrintRepeatLine();
  }
  s.Flush();
  return s.Result();
}

}  // namespace shell

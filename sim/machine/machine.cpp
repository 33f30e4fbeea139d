// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/machine/machine.h"

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

#include "board_profile.h"
#include "include/bmc_self_test_log.h"
#include "include/ipmi_types.h"
#include "include/server_setup.h"
#include "sim/common/config.h"
#include "sim/common/fault_count.h"
#include "sim/common/scenario_keys.h"
#include "sim/common/status_name.h"
#include "uefi/protocols/well_known_guids.h"

namespace sim {

namespace {

// "firmware.gcd": [{"type", "base", "length", "capabilities", "attributes"}],
// ranges the platform put in the GCD memory space map before the driver
// runs; type "mmio", "reserved" or "system-memory".
EFI_GCD_MEMORY_TYPE GcdType(const std::string &name) {
  if (name == "mmio") return EfiGcdMemoryTypeMemoryMappedIo;
  if (name == "reserved") return EfiGcdMemoryTypeReserved;
  if (name == "system-memory") return EfiGcdMemoryTypeSystemMemory;
  throw std::runtime_error("firmware.gcd[].type: expected \"mmio\", \"reserved\" or "
                           "\"system-memory\", not \"" +
                           name + "\"");
}

// "firmware.runtimeMemory": "double-mapped" gives the boot runtime memory
// that is mapped twice and reachable only through converted pointers after
// the virtual-address change (SimFirmware::PointerConversion::DoubleMapped);
// "single" keeps every pointer usable as it is (Identity).
SimFirmware::PointerConversion RuntimeMemoryMode(const nlohmann::json &firmwareConfig) {
  const std::string mode =
      firmwareConfig.value("runtimeMemory", std::string(Machine::kDefaultRuntimeMemory));
  if (mode == "double-mapped") return SimFirmware::PointerConversion::DoubleMapped;
  if (mode == "single") return SimFirmware::PointerConversion::Identity;
  throw std::runtime_error(
      "firmware.runtimeMemory: expected \"double-mapped\" or \"single\", not \"" + mode + "\"");
}

// The timeline run after the entry point when a scenario gives none: the
// protocols marked "late" arrive, the platform reaches EndOfDxe, and the
// operating system takes over.
const nlohmann::json kDefaultTimeline = {"late", "end-of-dxe", "exit-boot-services",
                                         "virtual-address-change"};

// Caller identifier of the status codes a timeline step reports.
constexpr EFI_GUID kSimPlatformCallerId = {
    0x5C4D1E2A, 0x7B3F, 0x4E61, {0x9A, 0x0D, 0x2F, 0x8B, 0x6C, 0x13, 0x47, 0xE5}};

// One byte of the "ServerSetup" variable: its scenario key, its offset in the data and the value
// it takes when the key is absent.
struct SetupField {
  const char *name;
  uint32_t offset;
  uint8_t defaultValue;
};
// BuildServerSetup uses this table both for the keys it accepts and for the bytes it writes, so a
// new row needs no other change there. The write has no range check of its own: each offset must
// lie below kServerSetupSize.
constexpr SetupField kSetupFields[] = {
    {"bmcSupport", ServerSetup::BmcSupport, 1},
    {"waitForBmc", ServerSetup::WaitForBmc, 0},
    {"bmcInterfaceType", ServerSetup::BmcInterfaceType, 1},
    {"group1Enable", ServerSetup::Group1Enable, 0},
    {"group1Value", ServerSetup::Group1Value, 1},
    {"group1Option", ServerSetup::Group1Option, 0},
    {"group2Enable", ServerSetup::Group2Enable, 0},
    {"group2Value", ServerSetup::Group2Value, 1},
    {"group2Option", ServerSetup::Group2Option, 0},
    {"selFullPolicy", ServerSetup::SelFullPolicy, 0},
};

// Reads an integer given either as a JSON number or as text, since JSON has no hexadecimal
// literals. Floating-point, boolean and other values fall through to the throw, which uses the
// caller's key path as its prefix.
uint64_t Number(const nlohmann::json &value, const std::string &where) {
  if (value.is_number_unsigned() || value.is_number_integer()) {
    return value.get<uint64_t>();
  }
  if (value.is_string()) {
    // Hexadecimal or decimal text ("0x20", "32").
    const std::string text = value.get<std::string>();
    size_t used = 0;
    // Base 0 takes the base from the prefix: "0x20" gives 32 and "32" gives 32, but a leading zero
    // means octal, so "010" gives 8.
    uint64_t parsed = std::stoull(text, &used, 0);
    // The whole text has to be consumed: "32ms" parses as 32 with used at 2 of 4 characters, and
    // is refused below.
    if (used == text.size()) return parsed;
  }
  throw std::runtime_error(where + ": expected a number");
}

std::vector<uint8_t> Bytes(const nlohmann::json &value, const std::string &where) {
  if (!value.is_array()) throw std::runtime_error(where + ": expected an array of bytes");
  std::vector<uint8_t> out;
  // Number reads each element, so numbers and text such as "0x1F" can be mixed in one array.
  for (const auto &b : value) out.push_back(static_cast<uint8_t>(Number(b, where)));
  return out;
}

EFI_GUID ParseGuid(const std::string &text) {
  EFI_GUID guid{};
  // %x stores an unsigned int, so the fields land here first and are narrowed afterwards. The
  // widths in the format hold hex digits to the size of their target: four digits are at most
  // 0xFFFF, two at most 0xFF.
  unsigned d[11];
  if (std::sscanf(text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d[0], &d[1], &d[2], &d[3],
                  &d[4], &d[5], &d[6], &d[7], &d[8], &d[9], &d[10]) != 11) {
    throw std::runtime_error("bad GUID text: " + text);
  }
  guid.Data1 = d[0];
  guid.Data2 = static_cast<uint16_t>(d[1]);
  guid.Data3 = static_cast<uint16_t>(d[2]);
  // d[3] and d[4] are the two bytes of the fourth text group, d[5] to d[10] the six of the last
  // one; Data4 keeps them in text order.
  for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<uint8_t>(d[3 + i]);
  return guid;
}

// Widens each char to one UTF-16 unit with no decoding, which is right for ASCII names only.
std::u16string Utf16(const std::string &ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// "setup": absent or null means no "ServerSetup" variable. Otherwise an object
// of named fields (defaults: bmcSupport 1, bmcInterfaceType 1, group values
// 1, all else 0), "bytes": {offset: value} for any other byte, "size"
// (default 624) and "attributes" (default 7).
Variable BuildServerSetup(const nlohmann::json &setup) {
  // Built once, on the first call. The pointers stay valid because the names in kSetupFields are
  // string literals.
  static const std::vector<const char *> keys = [] {
    std::vector<const char *> k = {"size", "attributes", "bytes"};
    for (const auto &f : kSetupFields) k.push_back(f.name);
    return k;
  }();
  CheckConfigKeys(setup, "setup", keys);
  Variable v;
  v.name = kServerSetupName;
  v.guid = kServerSetupGuid;
  v.attributes = static_cast<uint32_t>(
      setup.contains("attributes") ? Number(setup["attributes"], "setup.attributes") : 7);
  const size_t size =
      setup.contains("size") ? Number(setup["size"], "setup.size") : kServerSetupSize;
  // The buffer never starts smaller than kServerSetupSize, so the field writes below stay inside
  // it even for a short variable. With "size" 100 it still has kServerSetupSize bytes here, and
  // the final resize cuts it to 100.
  std::vector<uint8_t> bytes(std::max<size_t>(size, kServerSetupSize), 0);
  for (const auto &field : kSetupFields) {
    bytes[field.offset] = setup.contains(field.name)
                              ? static_cast<uint8_t>(Number(setup[field.name], field.name))
                              : field.defaultValue;
  }
  if (setup.contains("bytes")) {
    // Runs after the named fields, so a raw byte wins over a field at the same offset. The offsets
    // are JSON object keys and therefore text; base 0 lets "0x10" and "16" name the same byte.
    for (const auto &[offset, value] : setup["bytes"].items()) {
      size_t at = std::stoul(offset, nullptr, 0);
      // The limit is the working buffer, not the requested size: with "size" 100, offset 200 is
      // accepted and its byte is then cut off by the resize.
      if (at >= bytes.size()) throw std::runtime_error("setup.bytes: offset out of range");
      bytes[at] = static_cast<uint8_t>(Number(value, "setup.bytes"));
    }
  }
  // Brings the data to the requested size, dropping whatever was written beyond it.
  bytes.resize(size);
  v.data = std::move(bytes);
  return v;
}

// "firmware.serviceFaults": the boot and runtime services a fault can be
// injected into, by their kebab-case names, and the table member each
// names.
struct ServiceName {
  const char *scenario;
  const char *member;
};
// A service can be faulted only if it has a row here. ReadServiceFault searches the table and also
// lists it in its error message, so both follow a change made here.
constexpr ServiceName kFaultableServices[] = {
    {"allocate-pool", "AllocatePool"},
    {"create-event", "CreateEvent"},
    {"create-event-ex", "CreateEventEx"},
    {"signal-event", "SignalEvent"},
    {"close-event", "CloseEvent"},
    {"install-protocol-interface", "InstallProtocolInterface"},
    {"uninstall-protocol-interface", "UninstallProtocolInterface"},
    {"handle-protocol", "HandleProtocol"},
    {"register-protocol-notify", "RegisterProtocolNotify"},
    {"locate-handle", "LocateHandle"},
    {"locate-handle-buffer", "LocateHandleBuffer"},
    {"locate-protocol", "LocateProtocol"},
    {"stall", "Stall"},
    {"calculate-crc32", "CalculateCrc32"},
    {"get-variable", "GetVariable"},
    {"set-variable", "SetVariable"},
    {"get-time", "GetTime"},
    {"convert-pointer", "ConvertPointer"},
    {"add-memory-space", "AddMemorySpace"},
    {"get-memory-space-descriptor", "GetMemorySpaceDescriptor"},
    {"set-memory-space-attributes", "SetMemorySpaceAttributes"},
    {"set-memory-space-capabilities", "SetMemorySpaceCapabilities"},
};

// One entry of "firmware.serviceFaults", read and checked.
struct ServiceFault {
  // Points at a string literal in kFaultableServices; nothing to free.
  const char *member;
  EFI_STATUS status;
  FaultCount count;
  std::u16string variable;  // get-variable / set-variable: only this name's calls
  uint64_t boot;            // 0: every boot
};

// {"service", "status" (default "EFI_DEVICE_ERROR"), "skip" (0), "times"
// ("forever"), "variable", "boot"}; the calls are counted from the start of
// the driver image in each boot.
ServiceFault ReadServiceFault(const nlohmann::json &entry) {
  // The result depends on the entry alone, so the same function serves CheckFirmwareKeys, which
  // wants only its errors, and ArmServiceFaults, which reads the entries again in each boot.
  CheckConfigKeys(entry, "firmware.serviceFaults[]",
                  {"service", "status", "skip", "times", "variable", "boot"});
  if (!entry.contains("service") || !entry["service"].is_string()) {
    throw std::runtime_error("firmware.serviceFaults[]: \"service\" names a service");
  }
  const std::string name = entry["service"].get<std::string>();
  // The empty braces leave member null, which is how the check after the loop knows that no table
  // row matched.
  ServiceFault fault{};
  for (const ServiceName &service : kFaultableServices) {
    if (name == service.scenario) fault.member = service.member;
  }
  if (fault.member == nullptr) {
    std::string known;
    for (const ServiceName &service : kFaultableServices) {
      known += std::string(known.empty() ? "" : ", ") + service.scenario;
    }
    throw std::runtime_error("firmware.serviceFaults[].service: unknown service \"" + name +
                             "\" (one of " + known + ")");
  }
  fault.status = entry.contains("status")
                     ? EfiStatusFromJson(entry["status"], "firmware.serviceFaults[].status")
                     : EFI_DEVICE_ERROR;
  // Catches success given by name as well as by the number 0.
  if (fault.status == EFI_SUCCESS) {
    throw std::runtime_error("firmware.serviceFaults[].status: a fault fails with an error");
  }
  const FaultCount times =
      entry.contains("times")
          ? FaultCount::FromJson(entry["times"], "firmware.serviceFaults[].times")
          : FaultCount::Always();
  // The skip is folded into the count, so ServiceFault needs no separate field for it and the
  // firmware is handed a single FaultCount.
  fault.count = times.AfterSkipping(
      entry.contains("skip") ? ConfigNumber(entry["skip"], "firmware.serviceFaults[].skip") : 0);
  if (entry.contains("variable")) {
    // The filter compares variable names, so it makes sense only for the two services that take
    // one. The test uses the scenario's service name, which the table search has already accepted.
    if (!entry["variable"].is_string() || (name != "get-variable" && name != "set-variable")) {
      throw std::runtime_error(
          "firmware.serviceFaults[].variable: a variable name, for get-variable or set-variable");
    }
    const std::string variable = entry["variable"].get<std::string>();
    fault.variable = std::u16string(variable.begin(), variable.end());
  }
  // Boots are numbered from 1 (Boot raises bootCount_ before it arms anything), which leaves 0
  // free to mean every boot.
  fault.boot =
      entry.contains("boot") ? ConfigNumber(entry["boot"], "firmware.serviceFaults[].boot") : 0;
  return fault;
}

// Every key of the "firmware" object and of the objects inside it, checked
// before the first boot (the objects are read one boot, or one timeline
// step, at a time).
void CheckFirmwareKeys(const nlohmann::json &firmware) {
  CheckConfigKeys(firmware, "firmware",
                  {"protocols", "timeline", "rtc", "variables", "runtimeMemory", "dxeServices",
                   "gcd", "serviceFaults"});
  if (firmware.contains("protocols")) {
    CheckConfigKeys(firmware["protocols"], "firmware.protocols", PlatformSet::ProtocolNames());
  }
  // Only object steps are checked here. A misspelt string step passes and is reported by
  // RunTimeline when the run reaches it.
  for (const auto &step : firmware.value("timeline", nlohmann::json::array())) {
    if (step.is_object()) {
      CheckConfigKeys(step, "firmware.timeline[]", {"install", "advanceMs", "reportStatusCode"});
      // RunTimeline acts on the first key it recognises and ignores the others, so a step with
      // both "install" and "advanceMs" would silently lose one of them.
      if (step.size() != 1) {
        throw std::runtime_error("firmware.timeline: a step object has one key: " + step.dump());
      }
    }
  }
  if (firmware.contains("rtc")) {
    CheckConfigKeys(firmware["rtc"], "firmware.rtc",
                    {"year", "month", "day", "hour", "minute", "second"});
  }
  for (const auto &v : firmware.value("variables", nlohmann::json::array())) {
    CheckConfigKeys(v, "firmware.variables[]", {"name", "guid", "attributes", "data"});
  }
  for (const auto &range : firmware.value("gcd", nlohmann::json::array())) {
    CheckConfigKeys(range, "firmware.gcd[]",
                    {"type", "base", "length", "capabilities", "attributes"});
  }
  if (firmware.contains("serviceFaults")) {
    if (!firmware["serviceFaults"].is_array()) {
      throw std::runtime_error("firmware.serviceFaults: expected an array");
    }
    // The returned fault is dropped; the call is made for its exceptions. A bad entry meant for
    // boot 3 thus fails while the Machine is constructed, not two boots later.
    for (const auto &entry : firmware["serviceFaults"]) ReadServiceFault(entry);
  }
}

// Arms the scenario's service faults of this boot in a firmware.
void ArmServiceFaults(const nlohmann::json &scenario, uint64_t boot, SimFirmware &firmware) {
  if (!scenario.contains("firmware")) return;
  for (const auto &entry : scenario["firmware"].value("serviceFaults", nlohmann::json::array())) {
    // No error is expected from this second reading, as the constructor ran the same checks on the
    // same scenario.
    const ServiceFault fault = ReadServiceFault(entry);
    if (fault.boot != 0 && fault.boot != boot) continue;
    // An empty name is the unfiltered case: the fault then applies to the service's calls whatever
    // variable they concern.
    if (fault.variable.empty()) {
      firmware.AddServiceFault(fault.member, fault.status, fault.count);
    } else {
      firmware.AddVariableFault(fault.member, fault.variable, fault.status, fault.count);
    }
  }
}

}  // namespace

// The keys are checked before any model is configured, so a misspelt scenario fails before the
// board becomes the active one. An exception from here leaves no Machine, and the destructor does
// not run.
Machine::Machine(nlohmann::json scenario, std::string modulePath)
    : scenario_(std::move(scenario)), modulePath_(std::move(modulePath)) {
  CheckScenarioKeys(scenario_);
  if (scenario_.contains("firmware")) CheckFirmwareKeys(scenario_["firmware"]);
  // The callback keeps a pointer to this Machine. That holds because the class can be neither
  // copied nor moved, and board is a member that does not outlive it.
  board.onAccess = [this](const BusAccess &access) { WatchAccess(access); };
  ApplyBoardScenario();
}

// A run of PM-timer reads with nothing else on the bus is one delay.
void Machine::WatchAccess(const BusAccess &access) {
  const bool timerRead =
      access.space == BusSpace::Io && !access.write && access.address == kBoard.PmTimerPort;
  if (timerRead) {
    // The first read of a run fixes its start and later ones only move its end. Reads at 1000,
    // 1700 and 2400 ns followed by another access are recorded as (1000, 2400).
    if (!inDelay_) {
      inDelay_ = true;
      delayStartNs_ = access.timeNs;
    }
    delayLastNs_ = access.timeNs;
    return;
  }
  // Any other access closes the run, so a delay shows up in Delays() only once something else has
  // happened on the bus.
  if (inDelay_) {
    inDelay_ = false;
    // A lone timer read has equal start and end; it is a plain look at the timer, not a wait, and
    // is not recorded.
    if (delayLastNs_ > delayStartNs_) delays_.emplace_back(delayStartNs_, delayLastNs_);
  }
}

// Takes the boot apart in the same order as Boot does: the driver image first, then the platform
// and the I2C masters that were installed into the firmware, and the firmware itself last.
Machine::~Machine() {
  image_.reset();
  platform_.reset();
  i2cMasters_.clear();
  firmware_.reset();
  // Another Machine may have made its own board active in the meantime; that setting must survive
  // the end of this one.
  if (ActiveBoard() == &board) SetActiveBoard(nullptr);
}

nlohmann::json Machine::LoadScenarioFile(const std::string &path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read scenario file " + path);
  try {
    return nlohmann::json::parse(in, nullptr, true, true);
  } catch (const nlohmann::json::exception &e) {
    // Parser errors do not know the file, so they are rethrown with the path in front, as the type
    // that LoadScenarioFile promises.
    throw std::runtime_error(path + ": " + e.what());
  }
}

void Machine::ApplyBoardScenario() {
  SetActiveBoard(&board);
  // A whole machine is a physical board: every port access costs its LPC
  // cycle unless the scenario says otherwise ("board": {"ioAccessNs": 0}).
  board.SetIoAccessNs(kLpcIoAccessNs);
  // Has to follow SetIoAccessNs: the scenario's value replaces the default only because it is
  // applied later.
  if (scenario_.contains("board")) chipset.Configure(scenario_["board"]);
  // A BMC sits on KCS unless the scenario removes it.
  kcs.SetPresent(true);
  // Presence is set before the Configure calls below, so that a scenario has the last word on it.
  ipmb.SetPresent(true);
  usb.SetBmcPresent(true);
  if (scenario_.contains("kcs")) kcs.Configure(scenario_["kcs"]);
  if (scenario_.contains("bmc")) bmc.Configure(scenario_["bmc"]);
  // "i2c": {"master": SimI2cMaster keys, "ipmb": IpmbResponder keys}
  if (scenario_.contains("i2c")) {
    const nlohmann::json &i2c = scenario_["i2c"];
    CheckConfigKeys(i2c, "i2c", {"master", "ipmb"});
    if (i2c.contains("ipmb")) ipmb.Configure(i2c["ipmb"]);
    // The masters are made when a boot installs one; a typo in their
    // settings must not wait for that.
    if (i2c.contains("master")) SimI2cMaster().Configure(i2c["master"]);
  }
  if (scenario_.contains("usb")) usb.Configure(scenario_["usb"]);
}

void Machine::InstallI2cMaster() {
  // Runs once per installation, through the "i2cMaster" installer that PrepareFirmware registers,
  // and makes a new master each time.
  auto master = std::make_unique<SimI2cMaster>();
  master->Attach(kBmcSlaveAddress, &ipmb);
  if (scenario_.contains("i2c") && scenario_["i2c"].contains("master")) {
    master->Configure(scenario_["i2c"]["master"]);
  }
  master->Install(*firmware_);
  // The Machine owns the master for the rest of the boot; the next Boot, or the destructor,
  // releases it.
  i2cMasters_.push_back(std::move(master));
}

void Machine::PrepareFirmware() {
  const nlohmann::json firmwareConfig = scenario_.value("firmware", nlohmann::json::object());
  // Before anything is allocated: the mode decides where runtime pool lives.
  firmware_->SetPointerConversion(RuntimeMemoryMode(firmwareConfig));
  // "dxeServices": false leaves the DXE services table out.
  if (ConfigBool(firmwareConfig.value("dxeServices", true), "firmware.dxeServices")) {
    firmware_->ProvideDxeServices();
  }
  // "type", "base" and "length" are required, and at() throws if one is missing; capabilities and
  // attributes default to 0.
  for (const auto &range : firmwareConfig.value("gcd", nlohmann::json::array())) {
    firmware_->AddGcdMemory(GcdType(range.at("type").get<std::string>()),
                            Number(range.at("base"), "firmware.gcd[].base"),
                            Number(range.at("length"), "firmware.gcd[].length"),
                            Number(range.value("capabilities", 0), "firmware.gcd[].capabilities"),
                            Number(range.value("attributes", 0), "firmware.gcd[].attributes"));
  }
  // Only the first boot takes its variables from the scenario. Later boots start from what the
  // previous one left, so a variable that the driver changed or deleted is not put back to its
  // scenario value.
  if (bootCount_ == 1) {
    if (scenario_.contains("setup") && !scenario_["setup"].is_null()) {
      Variable setup = BuildServerSetup(scenario_["setup"]);
      firmware_->PutVariable(setup.name, setup.guid, setup.attributes, setup.data);
    }
    // "variables": [{"name", "guid", "attributes", "data": [bytes]}]
    for (const auto &v : firmwareConfig.value("variables", nlohmann::json::array())) {
      firmware_->PutVariable(Utf16(v.at("name").get<std::string>()),
                             ParseGuid(v.at("guid").get<std::string>()),
                             static_cast<uint32_t>(Number(v.value("attributes", 7), "variables")),
                             Bytes(v.at("data"), "variables.data"));
    }
  } else {
    for (const auto &v : carriedVariables_) {
      firmware_->PutVariable(v.name, v.guid, v.attributes, v.data);
    }
  }
  // "rtc": {"year", "month", "day", "hour", "minute", "second"}
  if (firmwareConfig.contains("rtc")) {
    const auto &r = firmwareConfig["rtc"];
    // Zeroed first, so the fields a scenario cannot set (nanoseconds, time zone, daylight) are 0.
    // This block is outside the first-boot test and applies to each boot.
    EFI_TIME t{};
    t.Year = static_cast<uint16_t>(Number(r.value("year", 2026), "rtc.year"));
    t.Month = static_cast<uint8_t>(Number(r.value("month", 1), "rtc.month"));
    t.Day = static_cast<uint8_t>(Number(r.value("day", 1), "rtc.day"));
    t.Hour = static_cast<uint8_t>(Number(r.value("hour", 0), "rtc.hour"));
    t.Minute = static_cast<uint8_t>(Number(r.value("minute", 0), "rtc.minute"));
    t.Second = static_cast<uint8_t>(Number(r.value("second", 0), "rtc.second"));
    firmware_->SetRtc(t);
  }
  // Built on the current firmware, which is why a new PlatformSet is needed for each boot and the
  // old one goes before its firmware does.
  platform_ = std::make_unique<PlatformSet>(*firmware_, bmc);
  platform_->Configure(scenario_);
  // The extra installers must be registered before InstallPresent, which may need them. They look
  // up firmware_ when called, so an installation made late in the timeline still reaches the
  // firmware of this boot.
  platform_->extraInstallers["i2cMaster"] = [this] { InstallI2cMaster(); };
  platform_->extraInstallers["usbIo"] = [this] { usb.Install(*firmware_); };
  // Placed between Configure and InstallPresent so that a test can adjust the scenario's choices
  // while nothing is installed yet.
  if (configurePlatform) configurePlatform(*this);
  platform_->InstallPresent();
}

// Replaces the previous boot's image, platform, masters and firmware, then runs the entry point
// and the timeline. The board, its clock and the BMC carry on from where they were. Pointers
// obtained from firmware(), platform(), image() or Transport() during an earlier boot are invalid
// after this call starts.
BootOutcome Machine::Boot() {
  image_.reset();
  platform_.reset();
  i2cMasters_.clear();
  firmware_.reset();
  // Needed again in each boot, since another Machine may have made its board the active one since
  // the constructor ran.
  SetActiveBoard(&board);
  // Raised before the setup below, because PrepareFirmware compares it with 1 and ArmServiceFaults
  // with the "boot" of each fault.
  ++bootCount_;

  BootOutcome outcome;
  outcome.startNs = board.Clock().NowNs();
  // The BMC's log keeps growing across boots, so a boot is identified by its range of indexes: one
  // that starts with 40 entries and ends with 55 owns entries 40 to 54.
  outcome.bmcLogBegin = bmc.Log().size();
  firmware_ = std::make_unique<SimFirmware>(board.Clock());
  firmware_->AttachBoard(&board);
  PrepareFirmware();
  image_ = DriverImage::Load(modulePath_);
  // Armed after PrepareFirmware, so that the setup's own service calls neither fail nor use up a
  // fault's count. The beforeEntry hook already runs with the faults in place.
  ArmServiceFaults(scenario_, bootCount_, *firmware_);
  if (beforeEntry) beforeEntry(*this);

  try {
    // The entry point can end in three ways: it returns, a reset is thrown out of it, or a broken
    // firmware rule is. In the last two cases entryStatus keeps its initial EFI_NOT_STARTED.
    outcome.entryStatus = image_->Start(*firmware_);
    outcome.entryReturned = true;
  } catch (const SystemReset &reset) {
    outcome.reset = reset;
    outcome.resetDuring = "entry";
  } catch (const FirmwareViolation &violation) {
    outcome.violations.emplace_back(violation.what());
  }
  outcome.entryEndNs = board.Clock().NowNs();
  outcome.unloadViolations = image_->UnloadViolations();

  // What matters is that the entry point returned, not its status: after an error status the
  // timeline still runs, as a platform goes on booting without the driver.
  if (outcome.entryReturned) {
    if (afterEntry) afterEntry(*this);
    // A watchdog that expired during the entry point ends the boot here, before any timeline step.
    if (!TakeWatchdogAction(outcome, "entry")) RunTimeline(outcome);
  }
  outcome.endNs = board.Clock().NowNs();
  outcome.bmcLogEnd = bmc.Log().size();

  // Done for each way a boot can end, including a reset. The default attributes 7 include the
  // non-volatile bit 1, so such a variable is carried over; one with attributes 6 is lost.
  carriedVariables_.clear();
  for (const auto &v : firmware_->Variables()) {
    if ((v.attributes & EFI_VARIABLE_NON_VOLATILE) != 0) carriedVariables_.push_back(v);
  }
  return outcome;
}

void Machine::RunTimeline(BootOutcome &outcome) {
  const nlohmann::json firmwareConfig = scenario_.value("firmware", nlohmann::json::object());
  // The default applies only when the key is absent; an empty "timeline" array runs no steps at
  // all.
  const nlohmann::json timeline = firmwareConfig.value("timeline", kDefaultTimeline);
  for (const auto &step : timeline) {
    // The label for this step in resetDuring, in violation texts and for afterStep: the string
    // itself, or the JSON text of an object step.
    std::string name = step.is_string() ? step.get<std::string>() : step.dump();
    try {
      if (step.is_string()) {
        const std::string s = step.get<std::string>();
        if (s == "late") {
          for (const auto &protocol : platform_->PendingLate()) platform_->Install(protocol);
        } else if (s == "end-of-dxe") {
          firmware_->SignalEventGroup(kEventGroupEndOfDxeGuid);
        } else if (s == "acpi20") {
          firmware_->SignalEventGroup(kAcpi20TableGuid);
        } else if (s == "ready-to-boot") {
          firmware_->SignalEventGroup(kEventGroupReadyToBootGuid);
        } else if (s == "exit-boot-services") {
          firmware_->ExitBootServices();
        } else if (s == "virtual-address-change") {
          firmware_->SetVirtualAddressMap();
        } else {
          // Neither handler below takes a plain runtime_error, so a scenario mistake leaves Boot
          // altogether and is not recorded as a violation by the driver.
          throw std::runtime_error("firmware.timeline: unknown step \"" + s + "\"");
        }
      } else if (step.contains("install")) {
        platform_->Install(step["install"].get<std::string>());
      } else if (step.contains("advanceMs")) {
        // One millisecond is 1,000,000 ns, so "advanceMs": 250 moves the clock by 250,000,000 ns.
        board.Clock().AdvanceNs(Number(step["advanceMs"], "advanceMs") * 1000000ull);
      } else if (step.contains("reportStatusCode")) {
        ReportStatusCodes(step["reportStatusCode"]);
      } else {
        throw std::runtime_error("firmware.timeline: unknown step " + step.dump());
      }
      // The hook is inside the try block, so a reset or violation that a test provokes from it is
      // booked under this step.
      if (afterStep) afterStep(*this, name);
      if (TakeWatchdogAction(outcome, name)) return;
    } catch (const SystemReset &reset) {
      outcome.reset = reset;
      outcome.resetDuring = name;
      return;
    } catch (const FirmwareViolation &violation) {
      // Unlike a reset, a violation does not end the timeline. The rest of this step, including
      // afterStep and the watchdog check, is skipped and the next step runs.
      outcome.violations.emplace_back(name + ": " + violation.what());
    }
  }
}

bool Machine::TakeWatchdogAction(BootOutcome &outcome, const std::string &during) {
  for (const BmcWatchdog::Expiry &expiry : bmc.TakeWatchdogExpiries()) {
    // An expiry without an action leaves the machine running, so the search goes on to the next
    // one.
    if (expiry.action == BmcWatchdog::kActionNone) continue;
    outcome.watchdogExpiry = expiry;
    outcome.reset = SystemReset{expiry.action == BmcWatchdog::kActionPowerDown ? EfiResetShutdown
                                                                               : EfiResetCold,
                                EFI_SUCCESS};
    outcome.resetDuring = during;
    // The first expiry with an action decides the outcome; later ones in the same batch are not
    // looked at.
    return true;
  }
  return false;
}

// A timeline step {"reportStatusCode": {...}}: another part of the
// platform reports status codes through the router.
//   "type", "value": the code (numbers); "instance" (default 0);
//   "count": reports to make (default 1), the n-th with value + n;
//   "tpl": the TPL to report at (raised to from the current one and
//       restored afterwards, which runs what the reports signalled);
//   "duringRequest": {"netFn", "command"}: instead of now, while the BMC
//       handles the next request of that command (inside the driver's
//       request, at the driver's TPL or "tpl").
void Machine::ReportStatusCodes(const nlohmann::json &report) {
  // CheckFirmwareKeys looks only at the outer key of a step, so the keys inside this object are
  // checked here, when the step runs.
  static const std::set<std::string> keys = {"type",  "value", "instance",
                                             "count", "tpl",   "duringRequest"};
  for (const auto &[key, value] : report.items()) {
    (void)value;
    if (keys.count(key) == 0) {
      throw std::runtime_error("reportStatusCode: unknown key \"" + key + "\"");
    }
  }
  const auto type =
      static_cast<EFI_STATUS_CODE_TYPE>(Number(report.at("type"), "reportStatusCode.type"));
  const auto value =
      static_cast<EFI_STATUS_CODE_VALUE>(Number(report.at("value"), "reportStatusCode.value"));
  const auto instance = static_cast<uint32_t>(Number(report.value("instance", 0), "instance"));
  const uint64_t count = Number(report.value("count", 1), "reportStatusCode.count");
  // 0 means no level was asked for: it is never above the current TPL, so makeReports raises
  // nothing.
  EFI_TPL tpl = 0;
  if (report.contains("tpl")) {
    const nlohmann::json &t = report["tpl"];
    static const std::pair<const char *, EFI_TPL> kNames[] = {{"TPL_APPLICATION", TPL_APPLICATION},
                                                              {"TPL_CALLBACK", TPL_CALLBACK},
                                                              {"TPL_NOTIFY", TPL_NOTIFY},
                                                              {"TPL_HIGH_LEVEL", TPL_HIGH_LEVEL}};
    bool named = false;
    for (const auto &[name, level] : kNames) {
      if (t.is_string() && t.get<std::string>() == name) {
        tpl = level;
        named = true;
      }
    }
    // Anything but one of the four names is read as a number, so 8 or "0x8" does the same as
    // "TPL_CALLBACK".
    if (!named) tpl = Number(t, "reportStatusCode.tpl");
    if (tpl > TPL_HIGH_LEVEL) throw std::runtime_error("reportStatusCode.tpl: out of range");
  }
  // The values are captured by copy because the lambda may run long after this function has
  // returned. firmware_ and platform_ are reached through this and are those of the moment of the
  // call.
  auto makeReports = [this, type, value, instance, count, tpl]() {
    SimFirmware &fw = *firmware_;
    const EFI_TPL old = fw.CurrentTpl();
    // RaiseTPL may not be used to lower the level, and the TPL services are gone after
    // ExitBootServices; in both cases the reports go out at the current level.
    const bool raise = tpl > old && !fw.BootServicesExited();
    if (raise) fw.BootServices()->RaiseTPL(tpl);
    // With "value" 0x1000 and "count" 3 the codes are 0x1000, 0x1001 and 0x1002; a count of 0
    // reports nothing.
    for (uint64_t i = 0; i < count; ++i) {
      platform_->statusCodes.Report(type, static_cast<EFI_STATUS_CODE_VALUE>(value + i), instance,
                                    &kSimPlatformCallerId, nullptr);
    }
    if (raise) fw.BootServices()->RestoreTPL(old);
  };
  if (!report.contains("duringRequest")) {
    makeReports();
    return;
  }
  const nlohmann::json &during = report["duringRequest"];
  const auto netFn = static_cast<uint8_t>(Number(during.at("netFn"), "duringRequest.netFn"));
  const auto command = static_cast<uint8_t>(Number(during.at("command"), "duringRequest.command"));
  // Shared, so that copies of the override all see the same flag and the reports are made for one
  // matching request only.
  auto armed = std::make_shared<bool>(true);
  bmc.AddOverride([armed, netFn, command, makeReports](
                      const IpmiRequest &request) -> std::optional<std::optional<IpmiResponse>> {
    if (*armed && request.netFn == netFn && request.command == command) {
      *armed = false;
      // The flag is cleared before this call: a report can lead the driver to send the same
      // command again, which would otherwise start the reports a second time from within
      // themselves.
      makeReports();
    }
    // The outer optional is empty on each path, so this override only watches requests and
    // supplies no response of its own.
    return std::nullopt;
  });
}

std::vector<BootOutcome> Machine::Run() {
  std::vector<BootOutcome> outcomes;
  const uint64_t boots = scenario_.contains("boots") ? Number(scenario_["boots"], "boots") : 1;
  // With "boots" 3 and a second boot that ends without a reset, two outcomes are returned; with
  // "boots" 0 the result is empty.
  for (uint64_t i = 0; i < boots; ++i) {
    outcomes.push_back(Boot());
    if (!outcomes.back().reset) break;
  }
  return outcomes;
}

// Returns null before the first boot and while no handle carries the protocol; if several do, the
// first one found is taken.
EFI_HANDLE Machine::DriverHandle() const {
  if (!firmware_) return nullptr;
  auto handles = firmware_->HandlesWith(kBmcSelfTestLogProtocolGuid);
  return handles.empty() ? nullptr : handles.front();
}

// The pointer belongs to the current boot's firmware, so fetch it again after each Boot.
IpmiTransport *Machine::Transport() const {
  if (!firmware_) return nullptr;
  return static_cast<IpmiTransport *>(
      firmware_->HostView(firmware_->FindProtocol(kIpmiTransportProtocolGuid)));
}

}  // namespace sim

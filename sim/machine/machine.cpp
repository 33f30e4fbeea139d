#include "sim/machine/machine.h"

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "board_profile.h"
#include "include/bmc_self_test_log.h"
#include "include/ipmi_types.h"
#include "include/server_setup.h"
#include "platform/protocols/well_known_guids.h"

namespace sim {

namespace {

const std::set<std::string> kScenarioKeys = {
    "description", "setup", "board", "kcs", "bmc",    "firmware", "pcd", "post_message",
    "status_code", "smbios", "acpi", "i2c", "usb", "boots"};

const std::set<std::string> kFirmwareKeys = {"protocols",      "timeline",     "rtc", "variables",
                                             "runtime_memory", "dxe_services", "gcd"};

// "firmware.gcd": [{"type", "base", "length", "capabilities", "attributes"}],
// ranges the platform put in the GCD memory space map before the driver
// runs; type "mmio", "reserved" or "system_memory".
EFI_GCD_MEMORY_TYPE GcdType(const std::string &name) {
  if (name == "mmio") return EfiGcdMemoryTypeMemoryMappedIo;
  if (name == "reserved") return EfiGcdMemoryTypeReserved;
  if (name == "system_memory") return EfiGcdMemoryTypeSystemMemory;
  throw std::runtime_error("firmware.gcd[].type: expected \"mmio\", \"reserved\" or "
                           "\"system_memory\", not \"" +
                           name + "\"");
}

// "firmware.runtime_memory": "double_mapped" gives the boot runtime memory
// that is mapped twice and reachable only through converted pointers after
// the virtual-address change (SimFirmware::PointerConversion::DoubleMapped);
// "single" keeps every pointer usable as it is (Identity).
SimFirmware::PointerConversion RuntimeMemoryMode(const nlohmann::json &firmwareConfig) {
  const std::string mode = firmwareConfig.value("runtime_memory", std::string(Machine::kDefaultRuntimeMemory));
  if (mode == "double_mapped") return SimFirmware::PointerConversion::DoubleMapped;
  if (mode == "single") return SimFirmware::PointerConversion::Identity;
  throw std::runtime_error("firmware.runtime_memory: expected \"double_mapped\" or \"single\", not \"" +
                           mode + "\"");
}

// The timeline run after the entry point when a scenario gives none: the
// protocols marked "late" arrive, the platform reaches EndOfDxe, and the
// operating system takes over.
const nlohmann::json kDefaultTimeline = {"late", "end_of_dxe", "exit_boot_services",
                                         "virtual_address_change"};

struct SetupField {
  const char *name;
  uint32_t offset;
  uint8_t defaultValue;
};
constexpr SetupField kSetupFields[] = {
    {"BmcSupport", ServerSetup::BmcSupport, 1},
    {"WaitForBmc", ServerSetup::WaitForBmc, 0},
    {"BmcInterfaceType", ServerSetup::BmcInterfaceType, 1},
    {"Group1Enable", ServerSetup::Group1Enable, 0},
    {"Group1Value", ServerSetup::Group1Value, 1},
    {"Group1Option", ServerSetup::Group1Option, 0},
    {"Group2Enable", ServerSetup::Group2Enable, 0},
    {"Group2Value", ServerSetup::Group2Value, 1},
    {"Group2Option", ServerSetup::Group2Option, 0},
    {"SelFullPolicy", ServerSetup::SelFullPolicy, 0},
};

uint64_t Number(const nlohmann::json &value, const std::string &where) {
  if (value.is_number_unsigned() || value.is_number_integer()) {
    return value.get<uint64_t>();
  }
  if (value.is_string()) {
    // Hexadecimal or decimal text ("0x20", "32").
    const std::string text = value.get<std::string>();
    size_t used = 0;
    uint64_t parsed = std::stoull(text, &used, 0);
    if (used == text.size()) return parsed;
  }
  throw std::runtime_error(where + ": expected a number");
}

std::vector<uint8_t> Bytes(const nlohmann::json &value, const std::string &where) {
  if (!value.is_array()) throw std::runtime_error(where + ": expected an array of bytes");
  std::vector<uint8_t> out;
  for (const auto &b : value) out.push_back(static_cast<uint8_t>(Number(b, where)));
  return out;
}

EFI_GUID ParseGuid(const std::string &text) {
  EFI_GUID guid{};
  unsigned d[11];
  if (std::sscanf(text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d[0], &d[1], &d[2], &d[3],
                  &d[4], &d[5], &d[6], &d[7], &d[8], &d[9], &d[10]) != 11) {
    throw std::runtime_error("bad GUID text: " + text);
  }
  guid.Data1 = d[0];
  guid.Data2 = static_cast<uint16_t>(d[1]);
  guid.Data3 = static_cast<uint16_t>(d[2]);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<uint8_t>(d[3 + i]);
  return guid;
}

std::u16string Utf16(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// "setup": absent or null means no "ServerSetup" variable. Otherwise an object
// of named fields (defaults: BmcSupport 1, BmcInterfaceType 1, group values
// 1, all else 0), "bytes": {offset: value} for any other byte, "size"
// (default 624) and "attributes" (default 7).
Variable BuildServerSetup(const nlohmann::json &setup) {
  static const std::set<std::string> keys = [] {
    std::set<std::string> k = {"size", "attributes", "bytes"};
    for (const auto &f : kSetupFields) k.insert(f.name);
    return k;
  }();
  for (const auto &[key, value] : setup.items()) {
    (void)value;
    if (keys.count(key) == 0) throw std::runtime_error("setup: unknown key \"" + key + "\"");
  }
  Variable v;
  v.name = kServerSetupName;
  v.guid = kServerSetupGuid;
  v.attributes = static_cast<uint32_t>(
      setup.contains("attributes") ? Number(setup["attributes"], "setup.attributes") : 7);
  const size_t size =
      setup.contains("size") ? Number(setup["size"], "setup.size") : kServerSetupSize;
  std::vector<uint8_t> bytes(std::max<size_t>(size, kServerSetupSize), 0);
  for (const auto &field : kSetupFields) {
    bytes[field.offset] = setup.contains(field.name)
                              ? static_cast<uint8_t>(Number(setup[field.name], field.name))
                              : field.defaultValue;
  }
  if (setup.contains("bytes")) {
    for (const auto &[offset, value] : setup["bytes"].items()) {
      size_t at = std::stoul(offset, nullptr, 0);
      if (at >= bytes.size()) throw std::runtime_error("setup.bytes: offset out of range");
      bytes[at] = static_cast<uint8_t>(Number(value, "setup.bytes"));
    }
  }
  bytes.resize(size);
  v.data = std::move(bytes);
  return v;
}

}  // namespace

Machine::Machine(nlohmann::json scenario, std::string modulePath)
    : scenario_(std::move(scenario)), modulePath_(std::move(modulePath)) {
  if (!scenario_.is_object()) throw std::runtime_error("a scenario is a JSON object");
  for (const auto &[key, value] : scenario_.items()) {
    (void)value;
    if (kScenarioKeys.count(key) == 0) {
      throw std::runtime_error("scenario: unknown key \"" + key + "\"");
    }
  }
  if (scenario_.contains("firmware")) {
    for (const auto &[key, value] : scenario_["firmware"].items()) {
      (void)value;
      if (kFirmwareKeys.count(key) == 0) {
        throw std::runtime_error("firmware: unknown key \"" + key + "\"");
      }
    }
  }
  board.onAccess = [this](const BusAccess &access) { WatchAccess(access); };
  ApplyBoardScenario();
}

// A run of PM-timer reads with nothing else on the bus is one delay.
void Machine::WatchAccess(const BusAccess &access) {
  const bool timerRead = access.space == BusSpace::Io && !access.write &&
                         access.address == BoardProfile::kPmTimerPort;
  if (timerRead) {
    if (!inDelay_) {
      inDelay_ = true;
      delayStartNs_ = access.timeNs;
    }
    delayLastNs_ = access.timeNs;
    return;
  }
  if (inDelay_) {
    inDelay_ = false;
    if (delayLastNs_ > delayStartNs_) delays_.emplace_back(delayStartNs_, delayLastNs_);
  }
}

Machine::~Machine() {
  image_.reset();
  platform_.reset();
  i2cMasters_.clear();
  firmware_.reset();
  if (ActiveBoard() == &board) SetActiveBoard(nullptr);
}

nlohmann::json Machine::LoadScenarioFile(const std::string &path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read scenario file " + path);
  try {
    return nlohmann::json::parse(in, nullptr, true, true);
  } catch (const nlohmann::json::exception &e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

void Machine::ApplyBoardScenario() {
  SetActiveBoard(&board);
  // A whole machine is a physical board: every port access costs its LPC
  // cycle unless the scenario says otherwise ("board": {"io_access_ns": 0}).
  board.SetIoAccessNs(kLpcIoAccessNs);
  if (scenario_.contains("board")) chipset.Configure(scenario_["board"]);
  // A BMC sits on KCS unless the scenario removes it.
  kcs.SetPresent(true);
  if (scenario_.contains("kcs")) kcs.Configure(scenario_["kcs"]);
  if (scenario_.contains("bmc")) bmc.Configure(scenario_["bmc"]);
  // "i2c": {"master": SimI2cMaster keys, "ipmb": IpmbResponder keys}
  if (scenario_.contains("i2c")) {
    for (const auto &[key, value] : scenario_["i2c"].items()) {
      if (key == "ipmb") {
        ipmb.Configure(value);
      } else if (key != "master") {
        throw std::runtime_error("i2c: unknown key \"" + key + "\"");
      }
    }
  }
  if (scenario_.contains("usb")) usb.Configure(scenario_["usb"]);
}

void Machine::InstallI2cMaster() {
  auto master = std::make_unique<SimI2cMaster>();
  master->Attach(kBmcSlaveAddress, &ipmb);
  if (scenario_.contains("i2c") && scenario_["i2c"].contains("master")) {
    master->Configure(scenario_["i2c"]["master"]);
  }
  master->Install(*firmware_);
  i2cMasters_.push_back(std::move(master));
}

void Machine::PrepareFirmware() {
  const nlohmann::json firmwareConfig = scenario_.value("firmware", nlohmann::json::object());
  // Before anything is allocated: the mode decides where runtime pool lives.
  firmware_->SetPointerConversion(RuntimeMemoryMode(firmwareConfig));
  // "dxe_services": false leaves the DXE services table out.
  if (firmwareConfig.value("dxe_services", true)) firmware_->ProvideDxeServices();
  for (const auto &range : firmwareConfig.value("gcd", nlohmann::json::array())) {
    firmware_->AddGcdMemory(GcdType(range.at("type").get<std::string>()),
                            Number(range.at("base"), "firmware.gcd[].base"),
                            Number(range.at("length"), "firmware.gcd[].length"),
                            Number(range.value("capabilities", 0), "firmware.gcd[].capabilities"),
                            Number(range.value("attributes", 0), "firmware.gcd[].attributes"));
  }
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
    EFI_TIME t{};
    t.Year = static_cast<uint16_t>(Number(r.value("year", 2026), "rtc.year"));
    t.Month = static_cast<uint8_t>(Number(r.value("month", 1), "rtc.month"));
    t.Day = static_cast<uint8_t>(Number(r.value("day", 1), "rtc.day"));
    t.Hour = static_cast<uint8_t>(Number(r.value("hour", 0), "rtc.hour"));
    t.Minute = static_cast<uint8_t>(Number(r.value("minute", 0), "rtc.minute"));
    t.Second = static_cast<uint8_t>(Number(r.value("second", 0), "rtc.second"));
    firmware_->SetRtc(t);
  }
  platform_ = std::make_unique<PlatformSet>(*firmware_, bmc);
  platform_->Configure(scenario_);
  platform_->extraInstallers["i2c_master"] = [this] { InstallI2cMaster(); };
  platform_->extraInstallers["usb_io"] = [this] { usb.Install(*firmware_); };
  if (configurePlatform) configurePlatform(*this);
  platform_->InstallPresent();
}

BootOutcome Machine::Boot() {
  image_.reset();
  platform_.reset();
  i2cMasters_.clear();
  firmware_.reset();
  SetActiveBoard(&board);
  ++bootCount_;

  BootOutcome outcome;
  outcome.startNs = board.Clock().NowNs();
  firmware_ = std::make_unique<SimFirmware>(board.Clock());
  firmware_->AttachBoard(&board);
  PrepareFirmware();
  image_ = DriverImage::Load(modulePath_);
  if (beforeEntry) beforeEntry(*this);

  try {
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

  if (outcome.entryReturned) {
    if (afterEntry) afterEntry(*this);
    RunTimeline(outcome);
  }
  outcome.endNs = board.Clock().NowNs();

  carriedVariables_.clear();
  for (const auto &v : firmware_->Variables()) {
    if ((v.attributes & EFI_VARIABLE_NON_VOLATILE) != 0) carriedVariables_.push_back(v);
  }
  return outcome;
}

void Machine::RunTimeline(BootOutcome &outcome) {
  const nlohmann::json firmwareConfig = scenario_.value("firmware", nlohmann::json::object());
  const nlohmann::json timeline = firmwareConfig.value("timeline", kDefaultTimeline);
  for (const auto &step : timeline) {
    std::string name = step.is_string() ? step.get<std::string>() : step.dump();
    try {
      if (step.is_string()) {
        const std::string s = step.get<std::string>();
        if (s == "late") {
          for (const auto &protocol : platform_->PendingLate()) platform_->Install(protocol);
        } else if (s == "end_of_dxe") {
          firmware_->SignalEventGroup(kEventGroupEndOfDxeGuid);
        } else if (s == "acpi20") {
          firmware_->SignalEventGroup(kAcpi20TableGuid);
        } else if (s == "exit_boot_services") {
          firmware_->ExitBootServices();
        } else if (s == "virtual_address_change") {
          firmware_->SetVirtualAddressMap();
        } else {
          throw std::runtime_error("firmware.timeline: unknown step \"" + s + "\"");
        }
      } else if (step.contains("install")) {
        platform_->Install(step["install"].get<std::string>());
      } else if (step.contains("advance_ms")) {
        board.Clock().AdvanceNs(Number(step["advance_ms"], "advance_ms") * 1000000ull);
      } else {
        throw std::runtime_error("firmware.timeline: unknown step " + step.dump());
      }
      if (afterStep) afterStep(*this, name);
    } catch (const SystemReset &reset) {
      outcome.reset = reset;
      outcome.resetDuring = name;
      return;
    } catch (const FirmwareViolation &violation) {
      outcome.violations.emplace_back(name + ": " + violation.what());
    }
  }
}

std::vector<BootOutcome> Machine::Run() {
  std::vector<BootOutcome> outcomes;
  const uint64_t boots = scenario_.contains("boots") ? Number(scenario_["boots"], "boots") : 1;
  for (uint64_t i = 0; i < boots; ++i) {
    outcomes.push_back(Boot());
    if (!outcomes.back().reset) break;
  }
  return outcomes;
}

EFI_HANDLE Machine::DriverHandle() const {
  if (!firmware_) return nullptr;
  auto handles = firmware_->HandlesWith(kBmcSelfTestLogProtocolGuid);
  return handles.empty() ? nullptr : handles.front();
}

IpmiTransport *Machine::Transport() const {
  if (!firmware_) return nullptr;
  return static_cast<IpmiTransport *>(
      firmware_->HostView(firmware_->FindProtocol(kIpmiTransportProtocolGuid)));
}

}  // namespace sim

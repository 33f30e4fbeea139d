// SPDX-License-Identifier: BSD-2-Clause-Patent
// A whole simulated machine: the board with its chipset models, the BMC
// model behind its carriers, and for every boot a fresh simulated firmware
// with the platform protocols a scenario asks for. Scenario tests, boardsim
// and the benchmarks boot the driver image through it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "include/ipmi_transport.h"
#include "sim/bmc/bmc_model.h"
#include "sim/bmc/bmc_usb_device.h"
#include "sim/bmc/ipmb_responder.h"
#include "sim/bmc/kcs_device.h"
#include "sim/board/board.h"
#include "sim/board/chipset_models.h"
#include "sim/machine/platform_set.h"
#include "sim/platform/sim_i2c_master.h"
#include "sim/uefi/image_loader.h"
#include "sim/uefi/sim_firmware.h"

namespace sim {

// How one boot ended.
struct BootOutcome {
  bool entryReturned = false;
  EFI_STATUS entryStatus = EFI_NOT_STARTED;
  std::optional<SystemReset> reset;  // a ResetSystem ended the boot
  std::string resetDuring;           // "entry" or the timeline step
  // The BMC's watchdog ran out and its action (hard reset, power down,
  // power cycle) ended the boot; reset then holds EfiResetCold (reset,
  // power cycle) or EfiResetShutdown (power down).
  std::optional<BmcWatchdog::Expiry> watchdogExpiry;
  std::vector<std::string> violations;  // firmware rules the driver broke
  std::vector<std::string> unloadViolations;
  uint64_t startNs = 0;
  uint64_t entryEndNs = 0;
  uint64_t endNs = 0;
  // The boot's exchanges in the BMC's log: [bmcLogBegin, bmcLogEnd).
  size_t bmcLogBegin = 0;
  size_t bmcLogEnd = 0;
};

class Machine {
 public:
  // scenario: the JSON object of a scenario file (see README, "Scenarios").
  explicit Machine(nlohmann::json scenario = nlohmann::json::object(),
                   std::string modulePath = IPMI_DXE_HOST_MODULE);
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  // Reads a scenario file; throws std::runtime_error with the reason.
  static nlohmann::json LoadScenarioFile(const std::string &path);

  // One boot: a fresh firmware (non-volatile variables carried over from the
  // previous boot), the platform protocols, the driver image loaded and
  // started, then the scenario's timeline after the entry point.
  BootOutcome Boot();
  // Boots up to the scenario's "boots" count (default 1); a boot that ends
  // without a reset ends the run.
  std::vector<BootOutcome> Run();

  // Persistent parts: the board and the BMC outlive a reset.
  Board board;
  ChipsetModels chipset{board};
  BmcModel bmc{&board.Clock()};
  KcsDevice kcs{board, bmc};
  IpmbResponder ipmb{bmc};  // behind every I2C master at address 0x20
  BmcUsbBus usb{bmc};       // the BMC's virtual USB device and its neighbours

  // I2C masters installed in the current boot (one per installation).
  const std::vector<std::unique_ptr<SimI2cMaster>> &I2cMasters() const { return i2cMasters_; }

  // The current boot (null before the first).
  SimFirmware *firmware() { return firmware_.get(); }
  PlatformSet *platform() { return platform_.get(); }
  DriverImage *image() { return image_.get(); }
  const nlohmann::json &scenario() const { return scenario_; }
  uint64_t bootCount() const { return bootCount_; }

  // Hooks for tests: run after the firmware and platform are set up and
  // before the driver image starts, and after the entry point returned.
  std::function<void(Machine &)> configurePlatform;  // before the platform protocols install
  std::function<void(Machine &)> beforeEntry;
  std::function<void(Machine &)> afterEntry;
  std::function<void(Machine &, const std::string &step)> afterStep;

  // Helpers for tests and reports.
  EFI_HANDLE DriverHandle() const;  // the handle that carries BmcSelfTestLog, or null
  // Busy-waits on the PM timer seen on the bus: (start, end) in virtual ns.
  // The machine owns board.onAccess to find them.
  const std::vector<std::pair<uint64_t, uint64_t>> &Delays() const { return delays_; }

  // The installed IpmiTransport interface as the simulator inspects it, or
  // null: with double-mapped runtime memory the firmware's own view of the
  // same bytes (SimFirmware::HostView), which stays reachable after the
  // virtual-address change, so that tests and reports can read the
  // instance and call through it in every phase. A runtime caller that
  // plays by the rules holds the pointer it located and converted itself.
  IpmiTransport *Transport() const;

  // "firmware.runtimeMemory" when a scenario does not say.
  static constexpr const char *kDefaultRuntimeMemory = "double-mapped";

 private:
  void ApplyBoardScenario();
  void PrepareFirmware();
  void RunTimeline(BootOutcome &outcome);
  // Takes the BMC watchdog's expiries; true when one ended the boot.
  bool TakeWatchdogAction(BootOutcome &outcome, const std::string &during);
  void ReportStatusCodes(const nlohmann::json &report);

  nlohmann::json scenario_;
  std::string modulePath_;
  std::unique_ptr<SimFirmware> firmware_;
  std::unique_ptr<PlatformSet> platform_;
  std::unique_ptr<DriverImage> image_;
  void WatchAccess(const BusAccess &access);

  void InstallI2cMaster();

  std::vector<std::unique_ptr<SimI2cMaster>> i2cMasters_;
  std::vector<Variable> carriedVariables_;
  std::vector<std::pair<uint64_t, uint64_t>> delays_;
  bool inDelay_ = false;
  uint64_t delayStartNs_ = 0;
  uint64_t delayLastNs_ = 0;
  uint64_t bootCount_ = 0;
};

}  // namespace sim

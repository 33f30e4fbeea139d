// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whole boots that go on past ExitBootServices and the virtual-address
// change with double-mapped runtime memory, and a runtime caller that plays
// by the rules: it locates the driver's protocols at boot and converts its
// own pointers to them in its own virtual-address-change notification, as
// another runtime driver (or the operating system's view of one) does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "include/bmc_settings.h"
#include "include/ipmi_instance.h"
#include "include/ipmi_transport.h"
#include "sim/machine/machine.h"

namespace runtime {

// The command-activity output pad.
constexpr uint32_t kCommandActivityPad = 0x080B0013;

struct RuntimeCaller {
  sim::SimFirmware *fw = nullptr;
  // As located at boot; never converted.
  IpmiTransport *locatedTransport = nullptr;
  BmcSettingsProtocol *locatedSettings = nullptr;
  // Converted by the caller's notification at the address change.
  IpmiTransport *transport = nullptr;
  BmcSettingsProtocol *settings = nullptr;
  EFI_STATUS transportConversion = EFI_NOT_STARTED;
  EFI_STATUS settingsConversion = EFI_NOT_STARTED;
};

// What the driver held just before ExitBootServices (physical addresses).
struct BootPointers {
  IpmiInstance *instance = nullptr;
  KcsContext *kcs = nullptr;
  uint8_t *kcsBuffer = nullptr;
  UsbContext *usb = nullptr;
  IPMI_SEND_COMMAND sendCommand = nullptr;
  IPMI_GET_BMC_STATUS getBmcStatus = nullptr;
  IPMI_SEND_COMMAND_ON_INTERFACE sendCommandOnInterface = nullptr;
  void *statusCodeProtocol = nullptr;
};

class RuntimeBoot {
 public:
  // Boots the scenario (runtime memory double-mapped unless it says
  // otherwise); the caller locates the protocols right after the entry
  // point and arms its conversion.
  // beforeEntry runs once the firmware and platform are set up, right
  // before the image starts (to inject faults, say). modulePath: another
  // driver image (e.g. IPMI_DXE_HOST_MODULE_PADLESS).
  explicit RuntimeBoot(nlohmann::json scenario,
                       std::function<void(sim::Machine &)> beforeEntry = nullptr,
                       std::string modulePath = IPMI_DXE_HOST_MODULE);
  ~RuntimeBoot();

  sim::Machine &m() { return *machine_; }
  sim::SimFirmware &fw() { return *machine_->firmware(); }
  const sim::BootOutcome &outcome() const { return outcomes_.front(); }
  RuntimeCaller &caller() { return caller_; }
  const BootPointers &boot() const { return boot_; }

  // Forgets the bus traffic, pad levels and delays seen so far.
  void MarkQuiet();
  // Since the mark: values written to one I/O port, and the levels the
  // command-activity pad went through (one entry per change, starting with
  // the level at the mark).
  std::vector<uint8_t> IoWrites(uint16_t port) const;
  size_t IoAccesses() const;
  const std::vector<int> &PadLevels() const { return padLevels_; }
  // Busy-waits on the PM timer since the mark, in virtual microseconds.
  std::vector<uint64_t> DelaysUs() const;
  size_t FirmwareCalls() const { return machine_->firmware()->Calls().size(); }

 private:
  void WatchPad(const sim::BusAccess &access);

  std::unique_ptr<sim::Machine> machine_;
  std::vector<sim::BootOutcome> outcomes_;
  RuntimeCaller caller_;
  BootPointers boot_;
  std::vector<int> padLevels_;
  size_t trafficMark_ = 0;
  size_t delayMark_ = 0;
};

// A scenario object with double-mapped runtime memory and the default
// timeline (up to and including the virtual-address change).
nlohmann::json RuntimeScenario(nlohmann::json extra = nlohmann::json::object());

}  // namespace runtime

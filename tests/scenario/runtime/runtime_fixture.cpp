// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "runtime_fixture.h"

#include "board_profile.h"
#include "uefi/protocols/status_code.h"
#include "uefi/protocols/well_known_guids.h"

namespace runtime {

namespace {

// ConvertPointer rewrites its argument in place and is valid only during this notification. The
// conversion therefore works on copies, and the located pointers keep their physical values for
// tests that compare the two. A notification cannot return a status, so both results are stored in
// the caller.
void EFIAPI ConvertCallerPointers(EFI_EVENT, void *context) {
  auto *caller = static_cast<RuntimeCaller *>(context);
  EFI_RUNTIME_SERVICES *rt = caller->fw->SystemTable()->RuntimeServices;
  caller->transport = caller->locatedTransport;
  caller->settings = caller->locatedSettings;
  caller->transportConversion =
      rt->ConvertPointer(0, reinterpret_cast<void **>(&caller->transport));
  caller->settingsConversion = rt->ConvertPointer(0, reinterpret_cast<void **>(&caller->settings));
}

// Must run after the driver's entry point, since the protocols do not exist earlier. The address
// of the caller becomes the event's context, so the object has to stay in place until the address
// change. A protocol that is not found leaves its located pointer null.
void Locate(sim::Machine &m, RuntimeCaller &caller) {
  caller.fw = m.firmware();
  EFI_BOOT_SERVICES *bs = caller.fw->BootServices();
  void *interface = nullptr;
  if (!EfiError(bs->LocateProtocol(&kIpmiTransportProtocolGuid, nullptr, &interface))) {
    caller.locatedTransport = static_cast<IpmiTransport *>(interface);
  }
  interface = nullptr;
  if (!EfiError(bs->LocateProtocol(&kBmcSettingsProtocolGuid, nullptr, &interface))) {
    caller.locatedSettings = static_cast<BmcSettingsProtocol *>(interface);
  }
  EFI_EVENT event = nullptr;
  bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &ConvertCallerPointers, &caller,
                    &kEventGroupVirtualAddressChangeGuid, &event);
}

// Runs after the entry point and again after each timeline step, overwriting the earlier snapshot.
// Once boot services have exited it returns at once, so the last physical addresses seen before
// that point are the ones that remain.
void Capture(sim::Machine &m, const RuntimeCaller &caller, BootPointers &boot) {
  if (m.firmware()->BootServicesExited() || caller.locatedTransport == nullptr) return;
  IpmiTransport *t = caller.locatedTransport;
  boot.instance = InstanceFromTransport(t);
  boot.kcs = boot.instance->Area.Kcs;
  boot.kcsBuffer = boot.kcs != nullptr ? boot.kcs->Buffer : nullptr;
  boot.usb = boot.instance->Area.Usb;
  boot.sendCommand = t->SendCommand;
  boot.getBmcStatus = t->GetBmcStatus;
  boot.sendCommandOnInterface = t->SendCommandOnInterface;
  boot.statusCodeProtocol = m.firmware()->FindProtocol(kStatusCodeRuntimeProtocolGuid);
}

}  // namespace

nlohmann::json RuntimeScenario(nlohmann::json extra) {
  nlohmann::json s = std::move(extra);
  // Replaces any runtimeMemory value in the argument but leaves its other firmware keys alone.
  s["firmware"]["runtimeMemory"] = "double-mapped";
  return s;
}

RuntimeBoot::RuntimeBoot(nlohmann::json scenario, std::function<void(sim::Machine &)> beforeEntry,
                         std::string modulePath)
    : machine_(std::make_unique<sim::Machine>(std::move(scenario), std::move(modulePath))) {
  sim::Machine &m = *machine_;
  // The hooks must be in place before Run() below, which calls them while the boot is still inside
  // this constructor. They capture this, so the object must not move; the unique_ptr member and
  // the declared destructor already rule out copying and moving.
  m.beforeEntry = std::move(beforeEntry);
  m.afterEntry = [this](sim::Machine &machine) {
    Locate(machine, caller_);
    Capture(machine, caller_, boot_);
  };
  m.afterStep = [this](sim::Machine &machine, const std::string &) {
    Capture(machine, caller_, boot_);
  };
  // Keeps an access handler that is already installed working by calling it first.
  auto previous = m.board.onAccess;
  m.board.onAccess = [this, previous](const sim::BusAccess &access) {
    if (previous) previous(access);
    WatchPad(access);
  };
  outcomes_ = m.Run();
  // Drops what the boot itself produced, so a test sees only the effects of its own calls.
  MarkQuiet();
}

RuntimeBoot::~RuntimeBoot() = default;

// Does not compare the address with the pad's: after any MMIO write it reads bit 0 of the pad's
// first register from the chipset model. Changes made through the sideband bridge are thus noticed
// as well as direct ones. Repeated levels collapse, so 1, 1, 0, 0, 1 is stored as 1, 0, 1.
void RuntimeBoot::WatchPad(const sim::BusAccess &access) {
  if (access.space != sim::BusSpace::Mmio || !access.write) return;
  const int level = static_cast<int>(machine_->chipset.gpio.PadDw(kCommandActivityPad, 0) & 1);
  if (padLevels_.empty() || padLevels_.back() != level) padLevels_.push_back(level);
}

void RuntimeBoot::MarkQuiet() {
  // The logs are not cleared; the marks are indexes at which the queries below start reading.
  trafficMark_ = machine_->board.Traffic().size();
  delayMark_ = machine_->Delays().size();
  // The current level becomes the first entry, so a pad that is left alone reads as a single
  // value, not as an empty list.
  padLevels_.assign(1, static_cast<int>(machine_->chipset.gpio.PadDw(kCommandActivityPad, 0) & 1));
}

std::vector<uint8_t> RuntimeBoot::IoWrites(uint16_t port) const {
  std::vector<uint8_t> out;
  const auto &traffic = machine_->board.Traffic();
  for (size_t i = trafficMark_; i < traffic.size(); ++i) {
    const sim::BusAccess &a = traffic[i];
    if (a.space != sim::BusSpace::Io || !a.write || a.address != port) continue;
    // One logged access can stand for several identical ones, so a repeat of 18 yields 18 bytes
    // here, while IoAccesses() counts it once.
    for (uint64_t r = 0; r < a.repeat; ++r) out.push_back(static_cast<uint8_t>(a.value));
  }
  return out;
}

size_t RuntimeBoot::IoAccesses() const {
  size_t n = 0;
  const auto &traffic = machine_->board.Traffic();
  for (size_t i = trafficMark_; i < traffic.size(); ++i) {
    if (traffic[i].space == sim::BusSpace::Io) ++n;
  }
  return n;
}

std::vector<uint64_t> RuntimeBoot::DelaysUs() const {
  std::vector<uint64_t> out;
  const auto &delays = machine_->Delays();
  for (size_t i = delayMark_; i < delays.size(); ++i) {
    // Each delay is a start and end time in nanoseconds. The division rounds down, so 1,499,900 ns
    // gives 1499, which is why a 1500-microsecond wait is checked against 1499.
    out.push_back((delays[i].second - delays[i].first) / 1000);
  }
  return out;
}

}  // namespace runtime

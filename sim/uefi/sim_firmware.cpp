// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated UEFI firmware: its lifecycle (the tables, the boot phases,
// pointer conversion and reset, configuration tables). The services live
// in units of their own (firmware_state.h lists them).
//
// Strictness, beyond the service semantics themselves:
// - every member the driver has no business calling is a trap that throws
//   FirmwareViolation naming it, and so is every boot service once
//   ExitBootServices has run, and every service after ResetSystem;
// - a ResetSystem with a data size and no data is a violation;
// - TPL rules: RaiseTPL below / RestoreTPL above the current level, a notify
//   function returning at another TPL, and boot and runtime services called
//   above their TPL limit are violations; memory allocation, FreePool and CloseEvent
//   inside ExitBootServices notifications are violations;
// - handles to closed events, stale registration keys and frees of unknown
//   or already freed pool blocks are violations (event, handle and key
//   records are never reused, so a stale one is always recognised; a test
//   may ask for closed event handles to be reused, as real firmware does).
#include "sim/uefi/sim_firmware.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/uefi/firmware_state.h"
#include "sim/uefi/thunks.h"
#include "uefi/protocols/well_known_guids.h"

namespace sim {

FirmwareState::FirmwareState(SimFirmware &owner, VirtualClock &clock)
    : owner(owner),
      clock(clock), gcd{{0, GcdRange{SimFirmware::kGcdTop, EfiGcdMemoryTypeNonExistent, 0, 0}}} {}

FirmwareState::~FirmwareState() {
  for (auto &entry : blocks) {
    if (!entry.second.inRegion) std::free(entry.first);
  }
  if (boardMapped && board != nullptr) board->ClearVirtualMmioMap();
}

EFI_STATUS FirmwareState::ConvertPointer(UINTN disposition, void **address) {
  EnterRuntime("ConvertPointer", kAnyTpl);
  if (address == nullptr) return Log("ConvertPointer", "null", EFI_INVALID_PARAMETER);
  const uint64_t value = reinterpret_cast<uintptr_t>(*address);
  std::string detail = Hex(value);
  if (auto injected = Injected("ConvertPointer")) return Log("ConvertPointer", detail, *injected);
  if (!inVirtualAddressChange) {
    ++convertRefusals;
    return Log("ConvertPointer", detail + " outside the virtual-address change", EFI_UNSUPPORTED);
  }
  convertedPointers.push_back(value);
  if (value == 0) {
    return Log("ConvertPointer", std::move(detail),
               (disposition & EFI_OPTIONAL_PTR) ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
  }
  if (conversion == PointerConversion::AddVirtualOffset) {
    *address =
        reinterpret_cast<void *>(static_cast<uintptr_t>(value + SimFirmware::kVirtualOffset));
  } else if (conversion == PointerConversion::DoubleMapped) {
    if (region->InVirtual(value) || InVirtualMmio(value)) {
      return Log("ConvertPointer", detail + " (already a virtual address)", EFI_NOT_FOUND);
    }
    if (const MmioMapping *m = RuntimeMmioHolding(value)) {
      *address = reinterpret_cast<void *>(
          static_cast<uintptr_t>(m->virtualBase + (value - m->physicalBase)));
    } else if (region->InPhysical(value)) {
      *address = reinterpret_cast<void *>(
          static_cast<uintptr_t>(value + SimFirmware::kRuntimeViewDistance));
    }
  }
  return Log("ConvertPointer", detail + " -> " + Ptr(*address), EFI_SUCCESS);
}

void FirmwareState::ResetSystem(EFI_RESET_TYPE type, EFI_STATUS status, UINTN size,
                                const void *data) {
  EnterRuntime("ResetSystem", kAnyTpl);
  // The firmware reads DataSize bytes of ResetData.
  if (size != 0 && data == nullptr) {
    Violation("ResetSystem with a data size of " + std::to_string(size) + " and no data");
  }
  Log("ResetSystem",
      "type " + std::to_string(static_cast<uint32_t>(type)) + ", " + StatusName(status) +
          ", data " + std::to_string(size),
      EFI_SUCCESS);
  reset = SystemReset{type, status};
  throw SystemReset{type, status};
}

SimFirmware::SimFirmware(VirtualClock &clock)
    : clock_(clock), impl_(new FirmwareState(*this, clock)) {
  impl_->slot = TakeFirmwareSlot(impl_.get());
  if (impl_->slot < 0) throw std::runtime_error("too many simulated firmware instances alive");
  FirmwareState &fw = *impl_;
  fw.rtcSetAtNs = clock.NowNs();

  EFI_BOOT_SERVICES &bs = fw.bootServices;
  EFI_RUNTIME_SERVICES &rt = fw.runtimeServices;
  FillServiceTables(fw.slot, bs, rt);
  bs.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  bs.Hdr.Revision = (2u << 16) | 70u;
  bs.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  rt.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  rt.Hdr.Revision = (2u << 16) | 70u;
  rt.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);

  EFI_SYSTEM_TABLE &st = fw.systemTable;
  st.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  st.Hdr.Revision = (2u << 16) | 70u;
  st.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  st.FirmwareVendor = fw.vendor.data();
  st.FirmwareRevision = 0x00010000;
  st.RuntimeServices = &rt;
  st.BootServices = &bs;
  st.NumberOfTableEntries = 0;
  st.ConfigurationTable = nullptr;
}

SimFirmware::~SimFirmware() { ReleaseFirmwareSlot(impl_->slot); }

EFI_SYSTEM_TABLE *SimFirmware::SystemTable() { return impl_->systemTableOut; }

EFI_BOOT_SERVICES *SimFirmware::BootServices() { return &impl_->bootServices; }

EFI_RUNTIME_SERVICES *SimFirmware::RuntimeServices() { return impl_->runtimeServicesOut; }

void SimFirmware::ExitBootServices() {
  FirmwareState &fw = *impl_;
  if (fw.exited) throw std::logic_error("ExitBootServices twice");
  if (fw.tpl != TPL_APPLICATION) {
    throw std::logic_error("ExitBootServices at " + TplName(fw.tpl));
  }
  fw.Log("ExitBootServices", "", EFI_SUCCESS);
  fw.inExitBootServicesNotify = true;
  try {
    fw.SignalGroup(kEventGroupExitBootServicesGuid);
    fw.DispatchPending();
  } catch (...) {
    fw.inExitBootServicesNotify = false;
    throw;
  }
  fw.inExitBootServicesNotify = false;
  fw.exited = true;
}

void SimFirmware::SetVirtualAddressMap() {
  FirmwareState &fw = *impl_;
  if (!fw.exited) throw std::logic_error("SetVirtualAddressMap before ExitBootServices");
  if (fw.virtualMode) throw std::logic_error("SetVirtualAddressMap twice");
  fw.Log("SetVirtualAddressMap", "", EFI_SUCCESS);
  fw.PlanRuntimeMmio();
  fw.inVirtualAddressChange = true;
  try {
    fw.SignalGroup(kEventGroupVirtualAddressChangeGuid);
    fw.DispatchPending();
  } catch (...) {
    fw.inVirtualAddressChange = false;
    throw;
  }
  fw.inVirtualAddressChange = false;
  fw.virtualMode = true;
  if (fw.board != nullptr) {
    fw.board->SetVirtualMmioMap(fw.runtimeMmio);
    fw.boardMapped = true;
  }
  if (fw.region) {
    fw.region->Switch();
    const std::vector<std::string> damage = fw.RegionDamage();
    if (!damage.empty()) fw.Violation("at SetVirtualAddressMap: " + damage.front());
  }
}

bool SimFirmware::BootServicesExited() const { return impl_->exited; }

const std::vector<uint64_t> &SimFirmware::ConvertedPointers() const {
  return impl_->convertedPointers;
}

void SimFirmware::InstallConfigurationTable(const EFI_GUID &guid, void *table) {
  FirmwareState &fw = *impl_;
  if (fw.exited) {
    throw std::logic_error("InstallConfigurationTable of " + GuidName(guid) +
                           " after ExitBootServices");
  }
  auto it =
      std::find_if(fw.configTables.begin(), fw.configTables.end(),
                   [&](const EFI_CONFIGURATION_TABLE &t) { return GuidEqual(t.VendorGuid, guid); });
  if (it == fw.configTables.end()) {
    fw.configTables.push_back(EFI_CONFIGURATION_TABLE{guid, table});
  } else {
    it->VendorTable = table;
  }
  fw.systemTableHost->NumberOfTableEntries = fw.configTables.size();
  fw.systemTableHost->ConfigurationTable = fw.configTables.data();
  SignalEventGroup(guid);
}

void SimFirmware::SetPointerConversion(PointerConversion mode) {
  FirmwareState &fw = *impl_;
  if (fw.conversion == mode) return;
  if (fw.conversion == PointerConversion::DoubleMapped) {
    throw std::logic_error("the DoubleMapped pointer conversion cannot be left");
  }
  if (mode == PointerConversion::DoubleMapped) {
    if (fw.exited) throw std::logic_error("DoubleMapped chosen after ExitBootServices");
    for (const auto &entry : fw.blocks) {
      if (entry.second.type == EfiRuntimeServicesData ||
          entry.second.type == EfiRuntimeServicesCode) {
        throw std::logic_error("DoubleMapped chosen after runtime pool was allocated");
      }
    }
    fw.region = std::make_unique<RuntimeRegion>(kRuntimeRegionSize, kRuntimeViewDistance);
    // The system table and the runtime-services table are runtime memory
    // too: a driver that keeps using them after the switch through the
    // pointers it was given at entry faults.
    auto *st = reinterpret_cast<EFI_SYSTEM_TABLE *>(fw.region->Host(kRegionSystemTableOffset));
    auto *rt =
        reinterpret_cast<EFI_RUNTIME_SERVICES *>(fw.region->Host(kRegionRuntimeServicesOffset));
    std::memcpy(st, &fw.systemTable, sizeof(EFI_SYSTEM_TABLE));
    std::memcpy(rt, &fw.runtimeServices, sizeof(EFI_RUNTIME_SERVICES));
    fw.runtimeServicesOut =
        reinterpret_cast<EFI_RUNTIME_SERVICES *>(fw.region->Physical(kRegionRuntimeServicesOffset));
    st->RuntimeServices = fw.runtimeServicesOut;
    fw.systemTableHost = st;
    fw.systemTableOut =
        reinterpret_cast<EFI_SYSTEM_TABLE *>(fw.region->Physical(kRegionSystemTableOffset));
  }
  fw.conversion = mode;
}

SimFirmware::PointerConversion SimFirmware::Conversion() const { return impl_->conversion; }

uint64_t SimFirmware::ConvertPointerRefusals() const { return impl_->convertRefusals; }

bool SimFirmware::VirtualAddressMapSet() const { return impl_->virtualMode; }

std::optional<SystemReset> SimFirmware::LastReset() const { return impl_->reset; }

}  // namespace sim

// SPDX-License-Identifier: BSD-2-Clause-Patent
// DXE services: the GCD memory space map, and the runtime MMIO the board
// keeps reachable at the address switch.
#include <cstring>
#include <string>
#include <utility>

#include "sim/uefi/firmware_state.h"
#include "sim/uefi/sim_firmware.h"
#include "sim/uefi/thunks.h"

namespace sim {

std::string FirmwareState::GcdTypeName(EFI_GCD_MEMORY_TYPE type) {
  switch (type) {
    case EfiGcdMemoryTypeNonExistent:
      return "nonexistent";
    case EfiGcdMemoryTypeReserved:
      return "reserved";
    case EfiGcdMemoryTypeSystemMemory:
      return "system memory";
    case EfiGcdMemoryTypeMemoryMappedIo:
      return "MMIO";
    case EfiGcdMemoryTypePersistent:
      return "persistent";
    case EfiGcdMemoryTypeMoreReliable:
      return "more reliable";
    default:
      return "GCD type " + std::to_string(static_cast<uint32_t>(type));
  }
}

std::string FirmwareState::GcdRangeText(uint64_t base, uint64_t length) {
  return Hex(base) + "+" + Hex(length);
}

// EFI_SUCCESS for a page-granular range below kGcdTop.
EFI_STATUS FirmwareState::GcdCheckRange(uint64_t base, uint64_t length) {
  // ORing base and length tests both for page alignment at once, since a low bit set in either
  // survives the mask. An empty range is refused as well.
  if (length == 0 || ((base | length) & (kGcdPage - 1)) != 0) return EFI_INVALID_PARAMETER;
  // Comparing length with the room left above base avoids computing base + length, which could
  // wrap for a huge length and slip under the limit.
  if (base >= SimFirmware::kGcdTop || length > SimFirmware::kGcdTop - base) return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}

// A range boundary at address (below kGcdTop).
void FirmwareState::GcdSplit(uint64_t address) {
  // The top of the map is the end of the last range, so a range reaching exactly kGcdTop needs no
  // boundary there.
  if (address >= SimFirmware::kGcdTop) return;
  // The last range starting at or below address is the one holding it. This relies on the map
  // covering everything from 0 to kGcdTop without holes, with unused space kept as nonexistent
  // ranges.
  auto it = std::prev(gcd.upper_bound(address));
  if (it->first == address) return;
  GcdRange tail = it->second;
  // Taken from the old length, so it must come before the head is trimmed. Splitting 0x1000+0x4000
  // at 0x3000 gives a tail of 0x1000 + 0x4000 - 0x3000 = 0x2000 and a head of 0x2000.
  tail.length = it->first + it->second.length - address;
  it->second.length = address - it->first;
  gcd.emplace(address, tail);
}

// Joins neighbours that agree in type, capabilities and attributes, undoing splits that turned out
// not to matter. After a join the iterator stays put, so a run of three equal ranges collapses
// into one. Only lengths are added, which is right because neighbouring entries touch.
void FirmwareState::GcdMerge() {
  for (auto it = gcd.begin(); it != gcd.end();) {
    auto next = std::next(it);
    if (next == gcd.end()) break;
    const GcdRange &a = it->second;
    const GcdRange &b = next->second;
    if (a.type == b.type && a.capabilities == b.capabilities && a.attributes == b.attributes) {
      it->second.length += b.length;
      gcd.erase(next);
    } else {
      it = next;
    }
  }
}

// The ranges of [base, base + length), split at both ends.
std::vector<FirmwareState::GcdRange *> FirmwareState::GcdCover(uint64_t base, uint64_t length) {
  // Splitting first makes base a key of the map, which the find below depends on, and keeps the
  // caller's changes from spilling outside the range. The returned pointers stay valid across
  // insertions but not past GcdMerge, which may erase the entries they point to.
  GcdSplit(base);
  GcdSplit(base + length);
  std::vector<GcdRange *> out;
  for (auto it = gcd.find(base); it != gcd.end() && it->first < base + length; ++it) {
    out.push_back(&it->second);
  }
  return out;
}

EFI_STATUS FirmwareState::AddMemorySpace(EFI_GCD_MEMORY_TYPE type, uint64_t base, uint64_t length,
                                         uint64_t capabilities) {
  EnterBoot("AddMemorySpace", kDxeServicesTpl);
  std::string detail =
      GcdTypeName(type) + ", " + GcdRangeText(base, length) + ", capabilities " + Hex(capabilities);
  if (type == EfiGcdMemoryTypeNonExistent || type > EfiGcdMemoryTypeMoreReliable) {
    return Log("AddMemorySpace", std::move(detail), EFI_INVALID_PARAMETER);
  }
  EFI_STATUS status = GcdCheckRange(base, length);
  if (status != EFI_SUCCESS) return Log("AddMemorySpace", std::move(detail), status);
  // Injected failures come after the argument checks, so a malformed call still reports its own
  // error, and before the map is touched.
  if (auto injected = Injected("AddMemorySpace")) {
    return Log("AddMemorySpace", std::move(detail), *injected);
  }
  // The whole range must be unclaimed; one page already added is enough to refuse the request.
  // GcdCover runs only once this has passed.
  if (!GcdAll(base, length,
              [](const GcdRange &r) { return r.type == EfiGcdMemoryTypeNonExistent; })) {
    return Log("AddMemorySpace", std::move(detail), EFI_ACCESS_DENIED);
  }
  // Each piece keeps its own length from the split and starts with no attributes; those are set
  // later through SetMemorySpaceAttributes.
  for (GcdRange *r : GcdCover(base, length)) *r = GcdRange{r->length, type, capabilities, 0};
  GcdMerge();
  return Log("AddMemorySpace", std::move(detail), EFI_SUCCESS);
}

EFI_STATUS
FirmwareState::GetMemorySpaceDescriptor(uint64_t base,
                                        EFI_GCD_MEMORY_SPACE_DESCRIPTOR *descriptor) {
  EnterBoot("GetMemorySpaceDescriptor", kDxeServicesTpl);
  std::string detail = Hex(base);
  if (descriptor == nullptr) {
    return Log("GetMemorySpaceDescriptor", std::move(detail), EFI_INVALID_PARAMETER);
  }
  // Needed before the lookup below, which would otherwise return the last range for an address
  // beyond the map.
  if (base >= SimFirmware::kGcdTop)
    return Log("GetMemorySpaceDescriptor", std::move(detail), EFI_NOT_FOUND);
  if (auto injected = Injected("GetMemorySpaceDescriptor")) {
    return Log("GetMemorySpaceDescriptor", std::move(detail), *injected);
  }
  // The descriptor covers the whole range holding base, not just the part from base on: asking for
  // 0x3000 inside 0x1000+0x4000 returns BaseAddress 0x1000 and Length 0x4000. Unused space is also
  // found, as a nonexistent range.
  auto it = std::prev(gcd.upper_bound(base));
  std::memset(descriptor, 0, sizeof(*descriptor));
  descriptor->BaseAddress = it->first;
  descriptor->Length = it->second.length;
  descriptor->Capabilities = it->second.capabilities;
  descriptor->Attributes = it->second.attributes;
  descriptor->GcdMemoryType = it->second.type;
  return Log("GetMemorySpaceDescriptor",
             detail + " -> " + GcdTypeName(it->second.type) + " " +
                 GcdRangeText(it->first, it->second.length),
             EFI_SUCCESS);
}

EFI_STATUS FirmwareState::SetMemorySpaceAttributes(uint64_t base, uint64_t length,
                                                   uint64_t attributes) {
  EnterBoot("SetMemorySpaceAttributes", kDxeServicesTpl);
  std::string detail = GcdRangeText(base, length) + ", " + Hex(attributes);
  EFI_STATUS status = GcdCheckRange(base, length);
  if (status != EFI_SUCCESS) return Log("SetMemorySpaceAttributes", std::move(detail), status);
  if (auto injected = Injected("SetMemorySpaceAttributes")) {
    return Log("SetMemorySpaceAttributes", std::move(detail), *injected);
  }
  // Only what is there, and only what its capabilities allow.
  if (!GcdAll(base, length, [attributes](const GcdRange &r) {
        // Any requested bit outside the capabilities refuses the whole call: with capabilities
        // 0xF, attributes 0x9 pass and 0x18 fail because of bit 0x10.
        return r.type != EfiGcdMemoryTypeNonExistent && (attributes & ~r.capabilities) == 0;
      })) {
    return Log("SetMemorySpaceAttributes", std::move(detail), EFI_UNSUPPORTED);
  }
  // The new attributes replace the old ones rather than adding to them, so a caller that wants to
  // keep a bit has to pass it again.
  for (GcdRange *r : GcdCover(base, length)) r->attributes = attributes;
  GcdMerge();
  return Log("SetMemorySpaceAttributes", std::move(detail), EFI_SUCCESS);
}

EFI_STATUS FirmwareState::SetMemorySpaceCapabilities(uint64_t base, uint64_t length,
                                                     uint64_t capabilities) {
  EnterBoot("SetMemorySpaceCapabilities", kDxeServicesTpl);
  std::string detail = GcdRangeText(base, length) + ", " + Hex(capabilities);
  EFI_STATUS status = GcdCheckRange(base, length);
  if (status != EFI_SUCCESS) return Log("SetMemorySpaceCapabilities", std::move(detail), status);
  if (auto injected = Injected("SetMemorySpaceCapabilities")) {
    return Log("SetMemorySpaceCapabilities", std::move(detail), *injected);
  }
  // The attributes in force must stay possible.
  if (!GcdAll(base, length, [capabilities](const GcdRange &r) {
        // The reverse of the check for attributes: a range with attributes 0x8 refuses
        // capabilities 0x7, since bit 0x8 would be in force but no longer allowed.
        return r.type != EfiGcdMemoryTypeNonExistent && (r.attributes & ~capabilities) == 0;
      })) {
    return Log("SetMemorySpaceCapabilities", std::move(detail), EFI_UNSUPPORTED);
  }
  for (GcdRange *r : GcdCover(base, length)) r->capabilities = capabilities;
  GcdMerge();
  return Log("SetMemorySpaceCapabilities", std::move(detail), EFI_SUCCESS);
}

// The operating system's map of the runtime MMIO: fixed when the address
// switch begins, so that ConvertPointer can hand out the addresses.
void FirmwareState::PlanRuntimeMmio() {
  runtimeMmio.clear();
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (const auto &[base, r] : gcd) {
    // Reserved ranges count along with MMIO. System memory is left out here even when it carries
    // the runtime attribute.
    const bool io = r.type == EfiGcdMemoryTypeMemoryMappedIo || r.type == EfiGcdMemoryTypeReserved;
    if (io && (r.attributes & EFI_MEMORY_RUNTIME) != 0) ranges.emplace_back(base, r.length);
  }
  uint64_t next = SimFirmware::kRuntimeMmioVirtualBase;
  // Walks from the highest physical range down, so with DoubleMapped the virtual order is the
  // reverse of the physical one. For ranges of 0x1000 and, above it, 0x2000 bytes, the upper one
  // lands at kRuntimeMmioVirtualBase and the lower one at that base + 0x2000 + kGcdPage. In the
  // other modes the order only affects the list.
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    // The physical address is the default, so a conversion mode not handled below maps the range
    // onto itself.
    uint64_t virtualBase = it->first;
    if (conversion == PointerConversion::DoubleMapped) {
      virtualBase = next;
      next += it->second + kGcdPage;  // a gap page after each
    } else if (conversion == PointerConversion::AddVirtualOffset) {
      virtualBase = it->first + SimFirmware::kVirtualOffset;
    }
    runtimeMmio.push_back(MmioMapping{virtualBase, it->first, it->second});
  }
}

// Finds the mapping for a physical address, or null when no runtime range holds it. The pointer
// refers into runtimeMmio and is invalid once PlanRuntimeMmio rebuilds the list.
const MmioMapping *FirmwareState::RuntimeMmioHolding(uint64_t physical) const {
  for (const MmioMapping &m : runtimeMmio) {
    // Subtracting after the lower-bound test gives the offset without forming an end address that
    // could wrap.
    if (physical >= m.physicalBase && physical - m.physicalBase < m.length) return &m;
  }
  return nullptr;
}

bool FirmwareState::InVirtualMmio(uint64_t address) const {
  for (const MmioMapping &m : runtimeMmio) {
    if (address >= m.virtualBase && address - m.virtualBase < m.length) return true;
  }
  return false;
}

void SimFirmware::ProvideDxeServices() {
  FirmwareState &fw = *impl_;
  // A repeated call does nothing, so the configuration table is added only once.
  if (fw.dxeProvided) return;
  if (fw.exited) throw std::logic_error("ProvideDxeServices after ExitBootServices");
  EFI_DXE_SERVICES &ds = fw.dxeServices;
  FillDxeServiceTable(fw.slot, ds);
  ds.Hdr.Signature = DXE_SERVICES_SIGNATURE;
  ds.Hdr.Revision = (1u << 16) | 70u;
  ds.Hdr.HeaderSize = sizeof(EFI_DXE_SERVICES);
  fw.configTables.push_back(EFI_CONFIGURATION_TABLE{kDxeServicesTableGuid, &ds});
  // Adding an entry can move the vector's storage, so the system table's pointer has to be
  // refreshed together with the count.
  fw.systemTableHost->NumberOfTableEntries = fw.configTables.size();
  fw.systemTableHost->ConfigurationTable = fw.configTables.data();
  fw.dxeProvided = true;
}

// Sets up the map from the simulator's side. Unlike AddMemorySpace it throws on bad arguments, as
// these are mistakes in the setup, neither logs nor consults injected failures, and can give the
// range its attributes at once.
void SimFirmware::AddGcdMemory(EFI_GCD_MEMORY_TYPE type, uint64_t base, uint64_t length,
                               uint64_t capabilities, uint64_t attributes) {
  FirmwareState &fw = *impl_;
  const std::string what = "AddGcdMemory " + FirmwareState::GcdRangeText(base, length);
  if (type == EfiGcdMemoryTypeNonExistent || type > EfiGcdMemoryTypeMoreReliable) {
    throw std::logic_error(what + ": not a memory type to add");
  }
  if (FirmwareState::GcdCheckRange(base, length) != EFI_SUCCESS) {
    throw std::logic_error(what + ": not page-granular below the top of the map");
  }
  if (!fw.GcdAll(base, length, [](const FirmwareState::GcdRange &r) {
        return r.type == EfiGcdMemoryTypeNonExistent;
      })) {
    throw std::logic_error(what + ": overlaps a range already in the map");
  }
  // Keeps the same rule as SetMemorySpaceAttributes: attributes are always a subset of the
  // capabilities.
  if ((attributes & ~capabilities) != 0) {
    throw std::logic_error(what + ": attributes beyond the capabilities");
  }
  for (FirmwareState::GcdRange *r : fw.GcdCover(base, length)) {
    *r = FirmwareState::GcdRange{r->length, type, capabilities, attributes};
  }
  fw.GcdMerge();
}

// Returns a copy in ascending address order, nonexistent ranges included, so later changes to the
// map do not show in it.
std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> SimFirmware::GcdMemoryMap() const {
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> out;
  for (const auto &[base, r] : impl_->gcd) {
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
    d.BaseAddress = base;
    d.Length = r.length;
    d.Capabilities = r.capabilities;
    d.Attributes = r.attributes;
    d.GcdMemoryType = r.type;
    out.push_back(d);
  }
  return out;
}

// Only the pointer is kept, so the caller keeps ownership, and a second call replaces the first
// board.
void SimFirmware::AttachBoard(Board *board) { impl_->board = board; }

// Filled by PlanRuntimeMmio and replaced whenever that runs again.
const std::vector<MmioMapping> &SimFirmware::RuntimeMmio() const { return impl_->runtimeMmio; }

}  // namespace sim

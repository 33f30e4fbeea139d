// SPDX-License-Identifier: BSD-2-Clause-Patent
// Pool memory: blocks filled with a garbage pattern on allocation and on
// free, tracked per type, with double frees and frees of unknown pointers
// refused; in DoubleMapped mode runtime pool comes from the runtime region
// with guard bytes around each block. Also the small memory helpers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "sim/uefi/firmware_state.h"
#include "sim/uefi/sim_firmware.h"

namespace sim {

namespace {

// AllocatePool and FreePool work on a shared map of live blocks. Allocate chooses between malloc
// and the runtime region; AllocateInRegion carves guarded spans from the region, and
// ReleaseInRegion returns them to a free list. An address leaves the live map for the freed set
// when it is released, which is how a double free is told from a pointer that was never handed
// out. The SimFirmware methods at the end report on this state, arm an allocation failure or
// translate between views of the region.
constexpr uint8_t kGarbageByte = 0xAF;  // fill of a new pool block
constexpr uint8_t kFreedByte = 0xDF;    // fill of a block being freed
constexpr uint8_t kGuardByte = 0xFD;    // guard bytes around a runtime-region block
constexpr size_t kGuardSize = 16;       // before each runtime-region block, and at least after it
// Has to be a power of two, because AllocateInRegion rounds with a bit mask. kGuardSize is a
// multiple of it, so the leading guard does not disturb a block's alignment.
constexpr size_t kRegionAlignment = 16;

// CRC-32 as used by UEFI tables: reflected polynomial 0xEDB88320, initial
// value and final XOR 0xFFFFFFFF.
struct Crc32Table {
  uint32_t entry[256];
  Crc32Table() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Each pass handles one bit, lowest first. For i = 128, seven shifts bring c to 1 and the
      // eighth pass yields 0xEDB88320.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entry[i] = c;
    }
  }
};

uint32_t Crc32(const uint8_t *data, size_t size) {
  static const Crc32Table table;
  uint32_t crc = 0xFFFFFFFFu;
  // Each byte selects a table entry through the low eight bits of the running value. The ASCII
  // text "123456789" gives the standard check value 0xCBF43926.
  for (size_t i = 0; i < size; ++i) crc = table.entry[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace

bool FirmwareState::ValidPoolType(EFI_MEMORY_TYPE type) {
  const uint32_t t = static_cast<uint32_t>(type);
  if (t >= 0x70000000u) return true;  // OEM and OS-loader ranges
  // Values from EfiMaxMemoryType up to 0x6FFFFFFF belong to no accepted range.
  if (t >= EfiMaxMemoryType) return false;
  return type != EfiConventionalMemory && type != EfiPersistentMemory && type != EfiUnusableMemory;
}

EFI_STATUS FirmwareState::Allocate(EFI_MEMORY_TYPE type, size_t size, void **buffer,
                                   const char *origin) {
  if (inExitBootServicesNotify) {
    Violation(std::string(origin) + " allocates memory inside an ExitBootServices notification");
  }
  // Counted before the outcome is known, so failed attempts take a number too. The number also
  // becomes the block's sequence.
  const uint64_t call = ++allocationCalls;
  if (failAllocationAtCall != 0 && call == failAllocationAtCall) {
    // Disarmed as it fires, so just one call fails. This comes before the region is chosen and so
    // covers both kinds of pool.
    failAllocationAtCall = 0;
    *buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  if (region && (type == EfiRuntimeServicesData || type == EfiRuntimeServicesCode)) {
    return AllocateInRegion(type, size, buffer, call, origin);
  }
  // malloc(0) may return null, which would look like exhausted memory. The block is still recorded
  // with its requested size of 0.
  void *block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memset(block, kGarbageByte, size);
  blocks.emplace(block, Block{type, size, call, origin});
  // malloc may hand out an address that was freed earlier; it must not count as freed while it is
  // live.
  freedBlocks.erase(block);
  *buffer = block;
  return EFI_SUCCESS;
}

EFI_STATUS FirmwareState::AllocateInRegion(EFI_MEMORY_TYPE type, size_t size, void **buffer,
                                           uint64_t call, const char *origin) {
  *buffer = nullptr;
  // Rejecting oversized requests first keeps the rounding and guard additions below from wrapping
  // around.
  if (size > region->Size()) return EFI_OUT_OF_RESOURCES;
  // A request for 20 bytes rounds to 32 and takes a span of 64: 16 guard bytes, the 20 bytes, then
  // 28 guard bytes.
  const size_t rounded = (size + kRegionAlignment - 1) & ~(kRegionAlignment - 1);
  const size_t span = kGuardSize + rounded + kGuardSize;
  size_t offset = 0;
  // Untouched space is used up before freed spans are reused, so the freed pattern stays in place
  // longer for stale pointers to run into.
  if (regionTail + span <= region->Size()) {
    offset = regionTail;
    regionTail += span;
  } else {
    // Takes the free span with the lowest offset that is large enough. A 64-byte span cut from a
    // free range at 128 of length 160 leaves 96 bytes at 192.
    auto it = std::find_if(regionFree.begin(), regionFree.end(),
                           [&](const auto &range) { return range.second >= span; });
    if (it == regionFree.end()) return EFI_OUT_OF_RESOURCES;
    offset = it->first;
    // Worked out before the erase, which invalidates the iterator.
    const size_t rest = it->second - span;
    regionFree.erase(it);
    if (rest != 0) regionFree.emplace(offset + span, rest);
  }
  // The patterns are written through the host view, while the caller receives the physical address
  // of the same bytes.
  uint8_t *host = region->Host(offset);
  std::memset(host, kGuardByte, kGuardSize);
  std::memset(host + kGuardSize, kGarbageByte, size);
  // The trailing guard starts right after the requested size, not the rounded one, so an overrun
  // by a single byte already hits it.
  std::memset(host + kGuardSize + size, kGuardByte, span - kGuardSize - size);
  void *block = region->Physical(offset + kGuardSize);
  Block record{type, size, call, origin};
  record.inRegion = true;
  // The span includes both guards; FreePool needs it to refill and release the full range.
  record.spanOffset = offset;
  record.spanLength = span;
  blocks.emplace(block, record);
  freedBlocks.erase(block);
  *buffer = block;
  return EFI_SUCCESS;
}

// Merges the span with free neighbours on both sides so that larger requests can fit again. With 0
// to 64 and 128 to 192 free, releasing 64 to 128 leaves one range of length 192.
void FirmwareState::ReleaseInRegion(size_t offset, size_t length) {
  auto next = regionFree.lower_bound(offset);
  if (next != regionFree.end() && offset + length == next->first) {
    length += next->second;
    // erase returns the following element, so std::prev below still finds the range in front of
    // the released one.
    next = regionFree.erase(next);
  }
  if (next != regionFree.begin()) {
    auto previous = std::prev(next);
    if (previous->first + previous->second == offset) {
      previous->second += length;
      return;
    }
  }
  regionFree.emplace(offset, length);
}

// Text of the damage to a block's guard bytes, or empty.
std::string FirmwareState::GuardDamage(const void *address, const Block &block) const {
  const uint8_t *span = region->Host(block.spanOffset);
  size_t before = 0;
  // Adds 1 for each byte that no longer holds the guard value; a stray write of that same value
  // goes unnoticed.
  for (size_t i = 0; i < kGuardSize; ++i) before += span[i] != kGuardByte;
  size_t after = 0;
  for (size_t i = kGuardSize + block.size; i < block.spanLength; ++i) {
    after += span[i] != kGuardByte;
  }
  if (before == 0 && after == 0) return {};
  std::string text =
      "runtime pool block at " + Ptr(address) + " (" + std::to_string(block.size) + " bytes):";
  if (before != 0) text += " " + std::to_string(before) + " guard bytes before its start";
  if (before != 0 && after != 0) text += " and";
  if (after != 0) text += " " + std::to_string(after) + " guard bytes after its end";
  return text + " overwritten";
}

std::vector<std::string> FirmwareState::RegionDamage() const {
  std::vector<std::string> out;
  if (!region) return out;
  std::vector<std::pair<uint64_t, std::string>> found;
  for (const auto &entry : blocks) {
    if (!entry.second.inRegion) continue;
    std::string damage = GuardDamage(entry.first, entry.second);
    if (!damage.empty()) found.emplace_back(entry.second.sequence, std::move(damage));
  }
  // Sorting by allocation number makes the order of the report independent of block addresses.
  std::sort(found.begin(), found.end());
  for (auto &f : found) out.push_back(std::move(f.second));
  return out;
}

EFI_STATUS FirmwareState::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer) {
  EnterBoot("AllocatePool", kMemoryServicesTpl);
  std::string detail = MemoryTypeName(type) + ", " + std::to_string(size);
  EFI_STATUS status;
  // Bad arguments take precedence over an injected status, and neither case advances the
  // allocation count. The null test also covers the writes through buffer in the branches below.
  if (buffer == nullptr || !ValidPoolType(type)) {
    status = EFI_INVALID_PARAMETER;
  } else if (auto injected = Injected("AllocatePool")) {
    *buffer = nullptr;
    status = *injected;
  } else {
    status = Allocate(type, size, buffer, "AllocatePool");
    if (status == EFI_SUCCESS) detail += " -> " + Ptr(*buffer);
  }
  return Log("AllocatePool", std::move(detail), status);
}

EFI_STATUS FirmwareState::FreePool(void *buffer) {
  EnterBoot("FreePool", kMemoryServicesTpl);
  if (inExitBootServicesNotify) Violation("FreePool inside an ExitBootServices notification");
  if (buffer == nullptr) return Log("FreePool", "null", EFI_INVALID_PARAMETER);
  auto it = blocks.find(buffer);
  if (it == blocks.end()) {
    if (freedBlocks.count(buffer) != 0) Violation("FreePool of " + Ptr(buffer) + ": double free");
    for (const auto &entry : blocks) {
      auto *start = static_cast<uint8_t *>(entry.first);
      auto *p = static_cast<uint8_t *>(buffer);
      // The start address is excluded because the lookup above would have found it.
      if (p > start && p < start + entry.second.size) {
        Violation("FreePool of " + Ptr(buffer) + ": inside the block at " + Ptr(start) +
                  ", not its start");
      }
    }
    // Violation must not return here: the iterator is end(), and the code below reads through it.
    Violation("FreePool of " + Ptr(buffer) + ": not a pool block");
  }
  const std::string detail = Ptr(buffer) + " (" + std::to_string(it->second.size) + " bytes)";
  const bool inRegion = it->second.inRegion;
  if (inRegion) {
    // Guards are checked before the fill below, which would wipe out the evidence.
    const std::string damage = GuardDamage(buffer, it->second);
    if (!damage.empty()) Violation("FreePool of " + Ptr(buffer) + ": " + damage);
    std::memset(region->Host(it->second.spanOffset), kFreedByte, it->second.spanLength);
    ReleaseInRegion(it->second.spanOffset, it->second.spanLength);
  } else {
    std::memset(buffer, kFreedByte, it->second.size);
  }
  // Bookkeeping before the free: g++ 12 at -O2 reports any use of the
  // pointer value after free() (-Wuse-after-free), even as a map key.
  blocks.erase(it);
  freedBlocks.insert(buffer);
  if (!inRegion) std::free(buffer);
  return Log("FreePool", detail, EFI_SUCCESS);
}

EFI_STATUS FirmwareState::CalculateCrc32(const void *data, UINTN size, uint32_t *crc) {
  EnterBoot("CalculateCrc32", kAnyTpl);
  std::string detail = Ptr(data) + ", " + std::to_string(size);
  if (data == nullptr || size == 0 || crc == nullptr) {
    return Log("CalculateCrc32", std::move(detail), EFI_INVALID_PARAMETER);
  }
  if (auto injected = Injected("CalculateCrc32")) {
    return Log("CalculateCrc32", std::move(detail), *injected);
  }
  *crc = Crc32(static_cast<const uint8_t *>(data), size);
  return Log("CalculateCrc32", detail + " -> " + Hex(*crc), EFI_SUCCESS);
}

void FirmwareState::CopyMem(void *destination, const void *source, UINTN length) {
  EnterBoot("CopyMem", kAnyTpl);
  // memmove allows overlapping ranges, and a zero length never touches either pointer.
  if (length != 0) std::memmove(destination, source, length);
  Log("CopyMem", Ptr(destination) + " <- " + Ptr(source) + ", " + std::to_string(length),
      EFI_SUCCESS);
}

void FirmwareState::SetMem(void *buffer, UINTN size, uint8_t value) {
  EnterBoot("SetMem", kAnyTpl);
  if (size != 0) std::memset(buffer, value, size);
  Log("SetMem", Ptr(buffer) + ", " + std::to_string(size) + ", " + Hex(value), EFI_SUCCESS);
}

std::vector<PoolBlock> SimFirmware::LiveBlocks() const {
  std::vector<PoolBlock> out;
  for (const auto &entry : impl_->blocks) {
    out.push_back(PoolBlock{entry.first, entry.second.type, entry.second.size,
                            entry.second.sequence, entry.second.origin});
  }
  // Lists blocks in the order they were allocated, whatever order the map holds them in.
  std::sort(out.begin(), out.end(),
            [](const PoolBlock &a, const PoolBlock &b) { return a.sequence < b.sequence; });
  return out;
}

size_t SimFirmware::LiveBytes(EFI_MEMORY_TYPE type) const {
  size_t total = 0;
  for (const auto &entry : impl_->blocks) {
    // Sums the requested sizes; guard bytes and rounding are left out.
    if (entry.second.type == type) total += entry.second.size;
  }
  return total;
}

uint64_t SimFirmware::AllocationCalls() const { return impl_->allocationCalls; }

void SimFirmware::FailAllocationAt(uint64_t n) {
  // Turns a count from now into an absolute call number. After 7 calls, n = 1 makes call 8 fail; 0
  // disarms it.
  impl_->failAllocationAtCall = n == 0 ? 0 : impl_->allocationCalls + n;
}

void *SimFirmware::RuntimeVirtualAddress(const void *physical) const {
  const uintptr_t a = reinterpret_cast<uintptr_t>(physical);
  if (impl_->region && impl_->region->InPhysical(a)) {
    // The virtual view lies at a fixed distance from the physical one; addresses outside the
    // region come back unchanged.
    return reinterpret_cast<void *>(a + kRuntimeViewDistance);
  }
  return const_cast<void *>(physical);
}

bool SimFirmware::InRuntimeRegion(const void *address) const {
  return impl_->region && impl_->region->InPhysical(reinterpret_cast<uintptr_t>(address));
}

void *SimFirmware::HostView(const void *address) const {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  const RuntimeRegion *region = impl_->region.get();
  // Accepts an address from either view of the region. Anything else, or a run without a region,
  // passes through as it is.
  if (region == nullptr || (!region->InPhysical(a) && !region->InVirtual(a))) {
    return const_cast<void *>(address);
  }
  return region->Host(region->OffsetOf(a));
}

std::vector<std::string> SimFirmware::RuntimePoolDamage() const { return impl_->RegionDamage(); }

}  // namespace sim

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The memory behind the DoubleMapped pointer conversion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "uefi/efi_tables.h"

namespace sim {

// The start of the runtime region holds the system table and the
// runtime-services table; pool blocks follow.
constexpr size_t kRegionSystemTableOffset = 0;
constexpr size_t kRegionRuntimeServicesOffset = 256;
constexpr size_t kRegionPoolStart = 4096;
static_assert(sizeof(EFI_SYSTEM_TABLE) <= kRegionRuntimeServicesOffset, "tables overlap");
static_assert(kRegionRuntimeServicesOffset + sizeof(EFI_RUNTIME_SERVICES) <= kRegionPoolStart,
              "tables overlap the pool");

// The runtime memory of the DoubleMapped mode: one memory file mapped three
// times. The physical and the virtual view lie in one reserved range (the
// gap between them stays inaccessible, so that nothing else is mapped
// there); the host view is the firmware's own, accessible in every phase.
// Shared mappings: a forked child (a death test) writes into the parent's
// memory too.
class RuntimeRegion {
 public:
  // size bytes, the virtual view distance bytes above the physical one.
  RuntimeRegion(size_t size, uint64_t distance);
  ~RuntimeRegion();
  RuntimeRegion(const RuntimeRegion &) = delete;
  RuntimeRegion &operator=(const RuntimeRegion &) = delete;

  // The operating system's address map takes over: only the virtual view
  // is reachable from now on.
  void Switch();

  bool InPhysical(uintptr_t a) const { return Within(a, physical_); }
  bool InVirtual(uintptr_t a) const { return Within(a, virtual_); }
  uint8_t *Physical(size_t offset) const { return physical_ + offset; }
  uint8_t *Host(size_t offset) const { return host_ + offset; }
  size_t Size() const { return size_; }
  size_t OffsetOf(uintptr_t a) const {
    return InVirtual(a) ? a - reinterpret_cast<uintptr_t>(virtual_)
                        : a - reinterpret_cast<uintptr_t>(physical_);
  }

 private:
  bool Within(uintptr_t a, const uint8_t *base) const {
    const uintptr_t b = reinterpret_cast<uintptr_t>(base);
    return a >= b && a < b + size_;
  }

  void Release();

  size_t Reserved() const { return distance_ + size_; }

  size_t size_;
  uint64_t distance_;
  int fd_ = -1;
  uint8_t *physical_ = nullptr;
  uint8_t *virtual_ = nullptr;
  uint8_t *host_ = nullptr;
};

}  // namespace sim

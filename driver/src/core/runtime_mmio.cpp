// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "core/runtime_mmio.h"

#include "base/mem.h"

namespace {

constexpr uint64_t kPageMask = 0xFFF;
constexpr uint64_t kRuntimeMmioBits = EFI_MEMORY_UC | EFI_MEMORY_RUNTIME;

bool HasCapabilityService(const EFI_DXE_SERVICES &ds) {
  return ds.Hdr.HeaderSize >= offsetof(EFI_DXE_SERVICES, SetMemorySpaceCapabilities) +
                                  sizeof(ds.SetMemorySpaceCapabilities) &&
         ds.SetMemorySpaceCapabilities != nullptr;
}

}  // namespace

EFI_DXE_SERVICES *LocateDxeServices(const EFI_SYSTEM_TABLE *systemTable) {
  if (systemTable == nullptr || systemTable->ConfigurationTable == nullptr) return nullptr;
  for (UINTN i = 0; i < systemTable->NumberOfTableEntries; ++i) {
    const EFI_CONFIGURATION_TABLE &entry = systemTable->ConfigurationTable[i];
    if (!GuidEqual(entry.VendorGuid, kDxeServicesTableGuid)) continue;
    auto *ds = static_cast<EFI_DXE_SERVICES *>(entry.VendorTable);
    if (ds == nullptr || ds->Hdr.Signature != DXE_SERVICES_SIGNATURE) return nullptr;
    return ds;
  }
  return nullptr;
}

EFI_STATUS DeclareRuntimeMmio(EFI_DXE_SERVICES *dxeServices, uint64_t base, uint64_t length) {
  if (dxeServices == nullptr || length == 0 || ((base | length) & kPageMask) != 0 ||
      base + length < base) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_DXE_SERVICES &ds = *dxeServices;
  const uint64_t end = base + length;
  uint64_t at = base;
  while (at < end) {
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR d;
    ZeroMem(&d, sizeof(d));
    EFI_STATUS status = ds.GetMemorySpaceDescriptor(at, &d);
    if (EfiError(status)) return status;
    // A descriptor that does not hold the address is a firmware fault; the
    // walk would not move on.
    if (d.BaseAddress > at || at - d.BaseAddress >= d.Length) return EFI_DEVICE_ERROR;
    const uint64_t descriptorEnd =
        d.Length > ~0ull - d.BaseAddress ? ~0ull : d.BaseAddress + d.Length;
    const uint64_t partEnd = descriptorEnd < end ? descriptorEnd : end;
    const uint64_t partLength = partEnd - at;

    uint64_t attributes = 0;
    switch (d.GcdMemoryType) {
      case EfiGcdMemoryTypeNonExistent:
        status =
            ds.AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, at, partLength, kRuntimeMmioBits);
        if (EfiError(status)) return status;
        break;
      case EfiGcdMemoryTypeMemoryMappedIo:
      case EfiGcdMemoryTypeReserved:
        if ((d.Capabilities & kRuntimeMmioBits) != kRuntimeMmioBits) {
          if (!HasCapabilityService(ds)) return EFI_UNSUPPORTED;
          status = ds.SetMemorySpaceCapabilities(at, partLength, d.Capabilities | kRuntimeMmioBits);
          if (EfiError(status)) return status;
        }
        attributes = d.Attributes & ~EFI_MEMORY_CACHETYPE_MASK;
        break;
      default:
        return EFI_ACCESS_DENIED;
    }
    status = ds.SetMemorySpaceAttributes(at, partLength, attributes | kRuntimeMmioBits);
    if (EfiError(status)) return status;
    at = partEnd;
  }
  return EFI_SUCCESS;
}

// SPDX-License-Identifier: BSD-2-Clause-Patent
// Loads the driver's host module as the DXE dispatcher loads an image: every
// load is a fresh copy with its own module globals, started at
// TPL_APPLICATION with the simulated firmware's system table, and unloaded
// when its entry point fails.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/uefi/sim_firmware.h"
#include "uefi/efi_tables.h"

namespace sim {

constexpr EFI_GUID kLoadedImageProtocolGuid = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// The record the firmware puts on every image handle. The driver does not
// read it; the loader fills it in for tools that inspect handles.
struct EFI_LOADED_IMAGE_PROTOCOL {
  uint32_t Revision;
  uint32_t Reserved0;  // alignment gap
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  void *FilePath;
  void *Reserved;
  uint32_t LoadOptionsSize;
  uint32_t Reserved1;  // alignment gap
  void *LoadOptions;
  void *ImageBase;
  uint64_t ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_STATUS(EFIAPI *Unload)(EFI_HANDLE ImageHandle);
};
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96, "EFI_LOADED_IMAGE_PROTOCOL layout");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ParentHandle) == 8, "loaded image layout");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, SystemTable) == 16, "loaded image layout");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24, "loaded image layout");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 32, "loaded image layout");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Reserved) == 40, "loaded image layout");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 48, "loaded image layout");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 56, "loaded image layout");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 64, "loaded image layout");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 72, "loaded image layout");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 80, "loaded image layout");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageDataType) == 84, "loaded image layout");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 88, "loaded image layout");

class DriverImage {
 public:
  // Copies the module to a unique temporary file, dlopens the copy
  // (RTLD_NOW | RTLD_LOCAL), removes the file and looks up the entry symbol.
  // Throws std::runtime_error when any step fails.
  static std::unique_ptr<DriverImage> Load(const std::string &modulePath,
                                           const std::string &entrySymbol = "IpmiDxeEntryPoint");
  // Closes the library without the unload checks (the firmware may already
  // be gone); an image whose unload found violations stays mapped.
  ~DriverImage();
  DriverImage(const DriverImage &) = delete;
  DriverImage &operator=(const DriverImage &) = delete;

  // Creates the image handle (with the loaded-image record) and calls the
  // entry point at TPL_APPLICATION. An error status unloads the image as the
  // dispatcher does (see Unload). A SystemReset or FirmwareViolation thrown
  // during the entry point propagates to the caller. Once per image.
  EFI_STATUS Start(SimFirmware &fw, EFI_HANDLE *imageHandle = nullptr);

  // Unloads the image: withdraws the image handle's record, then checks that
  // no live event's notify function or context, no installed protocol
  // interface and no pointer in a protocol's first 64 bytes lies inside the
  // image, records every finding in UnloadViolations() and closes the
  // library. With findings the library is left mapped, so that the firmware
  // can still reach the code it was wrongly left holding.
  void Unload();

  bool Loaded() const { return loaded_; }
  bool Started() const { return fw_ != nullptr; }
  std::optional<EFI_STATUS> EntryStatus() const { return entryStatus_; }
  EFI_HANDLE ImageHandle() const { return imageHandle_; }
  const std::vector<std::string> &UnloadViolations() const { return violations_; }

  // The address range of the loaded image (all its PT_LOAD segments).
  bool Contains(const void *address) const;
  uintptr_t Base() const { return base_; }
  size_t Size() const { return end_ - base_; }

  // Another exported symbol of the module (tests use this), or null.
  void *Symbol(const std::string &name) const;

 private:
  DriverImage() = default;

  void *library_ = nullptr;
  EFI_IMAGE_ENTRY_POINT entry_ = nullptr;
  uintptr_t base_ = 0;
  uintptr_t end_ = 0;
  bool loaded_ = false;
  std::string copyPath_;
  SimFirmware *fw_ = nullptr;
  EFI_HANDLE imageHandle_ = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL loadedImage_{};
  std::optional<EFI_STATUS> entryStatus_;
  std::vector<std::string> violations_;
};

}  // namespace sim

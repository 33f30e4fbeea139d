// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/uefi/image_loader.h"

#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace sim {

namespace {

// Maps a private copy of a driver module with the dynamic loader, runs its entry point against the
// simulated firmware, and on unload searches that firmware for addresses that still point into the
// module. Load records the address range that Contains tests, and Unload relies on that test for
// its findings. Start comes after Load and stores the firmware pointer through which Unload later
// searches. The findings also decide whether the library is closed, both in Unload and in the
// destructor.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Carried through the void pointer of dl_iterate_phdr: loadBase is the input, and start and end
// mean something only once found is true.
struct RangeQuery {
  uintptr_t loadBase;
  uintptr_t start;
  uintptr_t end;
  bool found;
};

// Returning 0 moves the walk on to the next object; returning 1 ends it at the first object with
// the wanted load base and a loadable segment.
int FindRange(struct dl_phdr_info *info, size_t, void *data) {
  auto *query = static_cast<RangeQuery *>(data);
  if (info->dlpi_addr != query->loadBase) return 0;
  // Opposite extremes let the first segment set both bounds. With load base 0x7000 and segments at
  // 0x0 (0x500 bytes) and 0x1000 (0x300 bytes), the range becomes 0x7000 to 0x8300, gap included.
  uintptr_t start = UINTPTR_MAX;
  uintptr_t end = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    start = std::min<uintptr_t>(start, info->dlpi_addr + ph.p_vaddr);
    // The size in memory, unlike the size in the file, covers zero-initialised globals, so
    // pointers to those count as inside the image too.
    end = std::max<uintptr_t>(end, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
  }
  if (end == 0) return 0;
  query->start = start;
  query->end = end;
  query->found = true;
  return 1;
}

// Reads up to size bytes at address without faulting on unmapped memory
// (and without the sanitizer treating a neighbour object's bytes as an
// overflow): a protocol record of unknown size may end anywhere.
size_t ReadOwnMemory(const void *address, void *out, size_t size) {
  struct iovec local = {out, size};
  struct iovec remote = {const_cast<void *>(address), size};
  // The kernel does the copying, so an unmapped address comes back as an error or a short count
  // and not as a signal.
  const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  if (n > 0) return static_cast<size_t>(n);
  // A read that crosses into an unmapped page fails as a whole: retry up to
  // the end of the first page.
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  // With 4096-byte pages, an address ending in 0xFF0 has 16 bytes left in its page, so the retry
  // can still deliver two pointers.
  const size_t toPageEnd = static_cast<size_t>(page - (a % page));
  // The whole range lay in one page, so a shorter read would fail the same way.
  if (toPageEnd >= size) return 0;
  local.iov_len = remote.iov_len = toPageEnd;
  const ssize_t m = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  return m > 0 ? static_cast<size_t>(m) : 0;
}

}  // namespace

std::unique_ptr<DriverImage> DriverImage::Load(const std::string &modulePath,
                                               const std::string &entrySymbol) {
  namespace fs = std::filesystem;
  std::unique_ptr<DriverImage> image(new DriverImage());

  // A fresh file per load: the dynamic loader hands out the already loaded
  // object for a path (or inode) it knows, and with it the old globals.
  std::string pattern = (fs::temp_directory_path() / "ipmi_image_XXXXXX.so").string();
  // mkstemps writes the chosen name over the X characters, so it needs a writable, null-terminated
  // buffer.
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  // The 3 is the length of the ".so" suffix that follows the X characters.
  const int fd = mkstemps(path.data(), 3);
  if (fd < 0) throw std::runtime_error("cannot create a temporary image file: " + pattern);
  close(fd);
  image->copyPath_ = path.data();
  std::error_code error;
  // Overwriting must be allowed because mkstemps has already created the file.
  fs::copy_file(modulePath, image->copyPath_, fs::copy_options::overwrite_existing, error);
  if (error) {
    fs::remove(image->copyPath_);
    throw std::runtime_error("cannot copy the image " + modulePath + ": " + error.message());
  }

  image->library_ = dlopen(image->copyPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
  // Fetched right after dlopen, since a later call into the dynamic loader may replace the
  // message.
  const char *dlError = image->library_ == nullptr ? dlerror() : nullptr;
  // The mapping survives the loss of its file name. Removing it before the result is tested cleans
  // up after success and failure alike.
  fs::remove(image->copyPath_, error);
  if (image->library_ == nullptr) {
    throw std::runtime_error("cannot load the image " + modulePath + ": " +
                             (dlError ? dlError : "unknown error"));
  }
  // From here on, a throw below makes the destructor close the library.
  image->loaded_ = true;

  struct link_map *map = nullptr;
  if (dlinfo(image->library_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    throw std::runtime_error("cannot find the link map of " + modulePath);
  }
  // l_addr is the same load bias that dl_iterate_phdr reports as dlpi_addr, which is what lets
  // FindRange recognise the object.
  RangeQuery query{static_cast<uintptr_t>(map->l_addr), 0, 0, false};
  dl_iterate_phdr(&FindRange, &query);
  if (!query.found) throw std::runtime_error("cannot find the segments of " + modulePath);
  image->base_ = query.start;
  image->end_ = query.end;

  void *entry = dlsym(image->library_, entrySymbol.c_str());
  if (entry == nullptr) {
    throw std::runtime_error("the image " + modulePath + " has no entry symbol " + entrySymbol);
  }
  image->entry_ = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(entry);
  return image;
}

DriverImage::~DriverImage() {
  if (loaded_ && violations_.empty() && library_ != nullptr) dlclose(library_);
}

bool DriverImage::Contains(const void *address) const {
  const auto a = reinterpret_cast<uintptr_t>(address);
  return a >= base_ && a < end_;
}

void *DriverImage::Symbol(const std::string &name) const {
  if (!loaded_) return nullptr;
  return dlsym(library_, name.c_str());
}

EFI_STATUS DriverImage::Start(SimFirmware &fw, EFI_HANDLE *imageHandle) {
  if (!loaded_) throw std::logic_error("Start of an unloaded image");
  // fw_ is never reset, so it doubles as the started flag and blocks a second start even after an
  // unload.
  if (fw_ != nullptr) throw std::logic_error("Start of an image that was already started");
  if (fw.CurrentTpl() != TPL_APPLICATION) {
    throw std::logic_error("the dispatcher starts images at TPL_APPLICATION");
  }
  fw_ = &fw;
  loadedImage_.Revision = 0x1000;
  loadedImage_.SystemTable = fw.SystemTable();
  loadedImage_.ImageBase = reinterpret_cast<void *>(base_);
  loadedImage_.ImageSize = end_ - base_;
  loadedImage_.ImageCodeType = EfiRuntimeServicesCode;
  loadedImage_.ImageDataType = EfiRuntimeServicesData;
  imageHandle_ = fw.InstallProtocol(nullptr, kLoadedImageProtocolGuid, &loadedImage_);
  if (imageHandle != nullptr) *imageHandle = imageHandle_;

  const EFI_STATUS status = entry_(imageHandle_, fw.SystemTable());
  // Stored before the TPL check, so EntryStatus() has the value even if that check throws. It
  // stays empty when the entry point itself throws.
  entryStatus_ = status;
  if (fw.CurrentTpl() != TPL_APPLICATION) {
    throw FirmwareViolation("the entry point returned at TPL " + std::to_string(fw.CurrentTpl()));
  }
  if (EfiError(status)) Unload();
  return status;
}

void DriverImage::Unload() {
  // Makes a repeated call harmless, for instance after Start has already unloaded a failed image.
  if (!loaded_) return;
  // An image that was never started has no firmware to search and goes straight to closing the
  // library.
  if (fw_ != nullptr) {
    SimFirmware &fw = *fw_;
    if (imageHandle_ != nullptr) {
      fw.UninstallProtocol(imageHandle_, kLoadedImageProtocolGuid);
      imageHandle_ = nullptr;
    }
    for (const EventInfo &event : fw.LiveEvents()) {
      const std::string name = "event " + Hex(reinterpret_cast<uintptr_t>(event.event));
      if (Contains(reinterpret_cast<const void *>(event.notify))) {
        violations_.push_back(name + ": notify function " +
                              Hex(reinterpret_cast<uintptr_t>(event.notify)) +
                              " is inside the unloaded image");
      }
      // Tested apart from the notify function, so one event can add two findings.
      if (event.context != nullptr && Contains(event.context)) {
        violations_.push_back(name + ": context " +
                              Hex(reinterpret_cast<uintptr_t>(event.context)) +
                              " is inside the unloaded image");
      }
    }
    const std::vector<PoolBlock> blocks = fw.LiveBlocks();
    for (EFI_HANDLE handle : fw.Handles()) {
      for (const auto &protocol : fw.ProtocolsOn(handle)) {
        const std::string name =
            GuidName(protocol.first) + " on handle " + Hex(reinterpret_cast<uintptr_t>(handle));
        const void *interface = protocol.second;
        if (interface == nullptr) continue;
        if (Contains(interface)) {
          violations_.push_back(name + ": interface " +
                                Hex(reinterpret_cast<uintptr_t>(interface)) +
                                " is inside the unloaded image");
          continue;
        }
        // A pool record is read no further than its block, so that a
        // neighbouring block's contents are not taken for its own.
        size_t limit = 64;
        // If the interface starts 40 bytes into an 80-byte block, 40 bytes remain and five words
        // are read. An interface outside the listed blocks keeps the limit of 64, the size of
        // words.
        for (const PoolBlock &block : blocks) {
          const auto *start = static_cast<const uint8_t *>(block.address);
          const auto *p = static_cast<const uint8_t *>(interface);
          if (p >= start && p < start + block.size) {
            limit = std::min<size_t>(limit, static_cast<size_t>(start + block.size - p));
            break;
          }
        }
        uint64_t words[8] = {};
        // The division drops an incomplete last word: 20 bytes read give two words to test.
        const size_t got = ReadOwnMemory(interface, words, limit) / sizeof(uint64_t);
        for (size_t i = 0; i < got; ++i) {
          if (Contains(reinterpret_cast<const void *>(static_cast<uintptr_t>(words[i])))) {
            violations_.push_back(name + ": the pointer at offset " + std::to_string(i * 8) + " (" +
                                  Hex(words[i]) + ") is inside the unloaded image");
          }
        }
      }
    }
  }
  if (violations_.empty()) {
    dlclose(library_);
    library_ = nullptr;
  }
  // Cleared even when findings keep the library mapped, so Symbol then returns null and the
  // destructor leaves the mapping alone.
  loaded_ = false;
}

}  // namespace sim

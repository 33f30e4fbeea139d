// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/uefi/runtime_region.h"

#include <stdexcept>

#include <sys/mman.h>
#include <unistd.h>

namespace sim {

// Reserves one inaccessible address range, then maps the memory file into it at both ends and once
// more elsewhere for the host. All views share the same pages, so Switch moves access by changing
// protections, without copying. The constructor cleans up after its own failures because the
// destructor does not run when it throws.
RuntimeRegion::RuntimeRegion(size_t size, uint64_t distance) : size_(size), distance_(distance) {
  fd_ = memfd_create("sim-runtime-memory", MFD_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("runtime region: memfd_create failed");
  if (ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
    close(fd_);
    throw std::runtime_error("runtime region: ftruncate failed");
  }
  void *reserved =
      mmap(nullptr, Reserved(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  void *host = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (reserved == MAP_FAILED || host == MAP_FAILED) {
    if (reserved != MAP_FAILED) munmap(reserved, Reserved());
    if (host != MAP_FAILED) munmap(host, size_);
    close(fd_);
    throw std::runtime_error("runtime region: cannot reserve address space");
  }
  physical_ = static_cast<uint8_t *>(reserved);
  virtual_ = physical_ + distance_;
  host_ = static_cast<uint8_t *>(host);
  // MAP_FIXED replaces pages of the reservation, which keeps the views exactly distance_ apart;
  // distance_ must be a multiple of the page size.
  void *p = mmap(physical_, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd_, 0);
  void *v = mmap(virtual_, size_, PROT_NONE, MAP_SHARED | MAP_FIXED, fd_, 0);
  if (p == MAP_FAILED || v == MAP_FAILED) {
    Release();
    throw std::runtime_error("runtime region: cannot map the two views");
  }
}

RuntimeRegion::~RuntimeRegion() { Release(); }

void RuntimeRegion::Switch() {
  if (mprotect(physical_, size_, PROT_NONE) != 0 ||
      mprotect(virtual_, size_, PROT_READ | PROT_WRITE) != 0) {
    throw std::runtime_error("runtime region: mprotect failed");
  }
}

void RuntimeRegion::Release() {
  // One call covers both views and the gap.
  munmap(physical_, Reserved());
  munmap(host_, size_);
  close(fd_);
}

}  // namespace sim

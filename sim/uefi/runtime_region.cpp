#include "sim/uefi/runtime_region.h"

#include <stdexcept>

#include <sys/mman.h>
#include <unistd.h>

namespace sim {

RuntimeRegion::RuntimeRegion() {
  fd_ = memfd_create("sim-runtime-memory", MFD_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("runtime region: memfd_create failed");
  if (ftruncate(fd_, static_cast<off_t>(kSize)) != 0) {
    close(fd_);
    throw std::runtime_error("runtime region: ftruncate failed");
  }
  void *reserved =
      mmap(nullptr, kReservedSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  void *host = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (reserved == MAP_FAILED || host == MAP_FAILED) {
    if (reserved != MAP_FAILED) munmap(reserved, kReservedSize);
    if (host != MAP_FAILED) munmap(host, kSize);
    close(fd_);
    throw std::runtime_error("runtime region: cannot reserve address space");
  }
  physical_ = static_cast<uint8_t *>(reserved);
  virtual_ = physical_ + kDistance;
  host_ = static_cast<uint8_t *>(host);
  void *p = mmap(physical_, kSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd_, 0);
  void *v = mmap(virtual_, kSize, PROT_NONE, MAP_SHARED | MAP_FIXED, fd_, 0);
  if (p == MAP_FAILED || v == MAP_FAILED) {
    Release();
    throw std::runtime_error("runtime region: cannot map the two views");
  }
}

RuntimeRegion::~RuntimeRegion() { Release(); }

void RuntimeRegion::Switch() {
  if (mprotect(physical_, kSize, PROT_NONE) != 0 ||
      mprotect(virtual_, kSize, PROT_READ | PROT_WRITE) != 0) {
    throw std::runtime_error("runtime region: mprotect failed");
  }
}

void RuntimeRegion::Release() {
  munmap(physical_, kReservedSize);
  munmap(host_, kSize);
  close(fd_);
}

}  // namespace sim

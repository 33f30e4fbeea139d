// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/uefi/fault_catcher.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace sim {

namespace {

uintptr_t gRangeStart = 0;
uintptr_t gRangeEnd = 0;

void OnFault(int, siginfo_t *info, void *) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
  // The end is exclusive: 16 bytes at 0x1000 hold 0x100F but not 0x1010.
  const bool inside = address >= gRangeStart && address < gRangeEnd;
  char text[96];
  const int length =
      std::snprintf(text, sizeof text, "memory fault at 0x%llx (%s the range)\n",
                    static_cast<unsigned long long>(address), inside ? "inside" : "outside");
  if (length > 0) {
    ssize_t ignored = write(STDERR_FILENO, text, static_cast<size_t>(length));
    (void)ignored;
  }
  // Returning from the handler would run the faulting instruction again.
  _exit(inside ? kFaultInRange : kFaultElsewhere);
}

}  // namespace

void RunExpectingFault(const std::function<void()> &access, const void *rangeStart,
                       size_t rangeLength) {
  gRangeStart = reinterpret_cast<uintptr_t>(rangeStart);
  gRangeEnd = gRangeStart + rangeLength;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = &OnFault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGBUS, &action, nullptr);
  access();
  _exit(kNoFault);
}

}  // namespace sim

// SPDX-License-Identifier: BSD-2-Clause-Patent
// For death tests that prove a memory access faults: the access runs with
// SIGSEGV and SIGBUS caught, and the process ends with an exit code that
// says whether the faulting address lay in the range the test names. Only
// ever run it inside a death test's child process.
#pragma once

#include <cstddef>
#include <functional>

namespace sim {

constexpr int kFaultInRange = 71;    // the access faulted at an address inside the range
constexpr int kFaultElsewhere = 72;  // it faulted, at an address outside the range
constexpr int kNoFault = 73;         // access() returned

// Runs access(); a fault ends the process with kFaultInRange or
// kFaultElsewhere (and a line on stderr naming the address), a return with
// kNoFault. Never returns.
[[noreturn]] void RunExpectingFault(const std::function<void()> &access, const void *rangeStart,
                                    size_t rangeLength);

}  // namespace sim

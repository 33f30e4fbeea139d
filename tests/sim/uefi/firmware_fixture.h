// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fixture of the simulated firmware's tests: a firmware on its own
// virtual clock, and probes whose notify functions record when they ran.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "sim/uefi/sim_firmware.h"
#include "uefi/protocols/well_known_guids.h"

namespace simtest {

using sim::FirmwareViolation;
using sim::SimFirmware;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

inline constexpr EFI_GUID kGuidA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr EFI_GUID kGuidB = {0x44444444, 0x5555, 0x6666, {8, 7, 6, 5, 4, 3, 2, 1}};
inline constexpr EFI_GUID kGroupG = {0xAAAA0001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
inline constexpr EFI_GUID kGroupH = {0xAAAA0002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};

// What notify functions saw: which probe ran and at which TPL.
struct NotifyLog {
  SimFirmware *fw = nullptr;
  std::vector<std::pair<int, EFI_TPL>> runs;
};

struct Probe {
  int id;
  NotifyLog *log;
  int resignal = 0;          // signal own event again this many times
  bool leaveRaised = false;  // return with the TPL raised (a fault)
  bool allocate = false;     // call AllocatePool
  bool reset = false;        // call ResetSystem
  EFI_STATUS allocateStatus = EFI_SUCCESS;
};

// Records the run in the probe's log, then does what the probe asks.
void EFIAPI RecordNotify(EFI_EVENT event, void *context);

class FirmwareTest : public ::testing::Test {
 protected:
  FirmwareTest() { log.fw = &fw; }

  EFI_EVENT MakeEvent(Probe &probe, EFI_TPL tpl, const EFI_GUID *group = nullptr,
                      uint32_t type = EVT_NOTIFY_SIGNAL) {
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs->CreateEventEx(type, tpl, &RecordNotify, &probe, group, &event), EFI_SUCCESS);
    return event;
  }

  std::vector<int> RunOrder() const {
    std::vector<int> ids;
    for (const auto &run : log.runs) ids.push_back(run.first);
    return ids;
  }

  sim::VirtualClock clock;
  SimFirmware fw{clock};
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  EFI_RUNTIME_SERVICES *rt = fw.RuntimeServices();
  NotifyLog log;
};

}  // namespace simtest

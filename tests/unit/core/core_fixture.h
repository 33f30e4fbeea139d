// SPDX-License-Identifier: BSD-2-Clause-Patent
// Shared fixture of the core's unit tests: the simulated board with its
// chipset models (PM timer, PCI window with the LPC bridge, PCR window with
// the GPIO communities, POST-code port), the simulated firmware, and fake
// platform protocols (status codes, console messages, PCD) that record what
// the driver hands them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/driver_globals.h"
#include "board_profile.h"
#include "sim/board/board.h"
#include "sim/board/chipset_models.h"
#include "sim/uefi/sim_firmware.h"
#include "stub_backends.h"
#include "tests/support/driver_scope.h"
#include "uefi/protocols/pcd.h"
#include "uefi/protocols/post_message.h"
#include "uefi/protocols/status_code.h"

namespace coretest {

// Addresses the tests look at, written out as the board documents them.
constexpr uint32_t kActivityPad = 0x080B0013;
constexpr uint32_t kBmcReadyPad = 0x080F0002;
constexpr uint32_t kBypassPad = 0x08050016;
constexpr uint64_t kActivityPadDw0 = 0xE06B09C0;  // pad 0x080B0013
constexpr uint64_t kActivityPadDw1 = 0xE06B09C4;
constexpr uint64_t kBmcReadyPadDw0 = 0xE06A0910;  // pad 0x080F0002
constexpr uint64_t kBypassPadDw0 = 0xE06D0860;    // pad 0x08050016
constexpr uint64_t kLpcDecodeRegister = 0xC00F80A0;
constexpr uint64_t kDecodeFlagRegister = 0xE072C210;

struct StatusCodeReport {
  uint32_t type;
  uint32_t value;
  uint32_t instance;
  EFI_GUID callerId;
  bool dataNull;
};

struct ConsoleCall {
  int member;  // 2 show text, 4 control
  uint8_t value;
  std::string text;
  UINTN argument1;
  UINTN argument2;
};

extern std::vector<StatusCodeReport> gReports;
extern std::vector<ConsoleCall> gConsole;
extern std::vector<std::pair<UINTN, uint8_t>> gPcdSet8;

class CoreTest : public testing::Test {
 protected:
  CoreTest();
  ~CoreTest() override;

  // Fake protocols, installed on request.
  void InstallStatusCodeProtocol();
  void InstallConsole();
  void InstallPcd();

  // A zero-filled instance from runtime pool, header written, stubs initialised.
  IpmiInstance *MakeInstance(uint32_t interfaceType);

  // Bus views.
  std::vector<sim::BusAccess> MmioWrites(uint64_t address) const;
  std::vector<uint32_t> MmioWriteValues(uint64_t address) const;
  std::vector<uint8_t> PostCodes() const;
  size_t MmioReadCount(uint64_t address) const;
  // Busy-waits on the PM timer, as (first read, last read) in virtual ns:
  // each is an unbroken run of timer reads between two other accesses. A
  // wait of fewer than 0x400000 ticks (about 1.17 s) is one round of the
  // timer loop, so each of these is one delay.
  const std::vector<std::pair<uint64_t, uint64_t>> &PmTimerWaits() const { return pmWaits_; }
  void FailOnAnyTraffic() { failOnTraffic_ = true; }
  void ClearBus() { bus_.clear(); }

  // DW0 of the activity pad now (backdoor).
  uint32_t ActivityDw0() const { return chipset.gpio.PadDw(kActivityPad, 0); }
  // BMC-ready pad: reads low (ready) from this virtual time on; never when unset.
  void BmcReadyAfterSeconds(uint64_t seconds);
  void SetBypassPad(bool low);

  // ServerSetup bytes: 624 zero bytes with the given fields.
  void PutServerSetup(std::map<uint32_t, uint8_t> fields, size_t size = 624);

  // Protocols present on the driver's handle, as GUID strings.
  std::vector<std::string> DriverProtocols() const;
  bool Installed(const EFI_GUID &guid) const { return fw.FindProtocol(guid) != nullptr; }

  sim::Board board;
  sim::ChipsetModels chipset{board};
  sim::SimFirmware fw{board.Clock()};
  test_support::DriverScope driver{fw};

 private:
  std::vector<sim::BusAccess> bus_;
  std::vector<std::pair<uint64_t, uint64_t>> pmWaits_;
  bool inPmWait_ = false;
  bool failOnTraffic_ = false;
  EFI_STATUS_CODE_PROTOCOL statusCode_{};
  PostMessageProtocol console_{};
  PCD_PROTOCOL pcd_{};
};

// Scripted BMC answers.
struct BmcAnswers {
  // Get Self Test Results: response bytes, or empty for "no answer".
  std::vector<uint8_t> selfTest = {0x00, 0x55, 0x00};
  EFI_STATUS selfTestFailure = EFI_TIMEOUT;
  // Get Device ID: response bytes, or empty for "no answer".
  std::vector<uint8_t> deviceId = {0x00, 0x20, 0x01, 0x02, 0x10, 0x02, 0xBF, 0x57,
                                   0x01, 0x00, 0x34, 0x12, 0x01, 0x02, 0x03, 0x04};
  int selfTestRequests = 0;
  int deviceIdRequests = 0;
};
BmcScript ScriptFor(BmcAnswers &answers);

std::string GuidText(const EFI_GUID &guid);

}  // namespace coretest

// SPDX-License-Identifier: BSD-2-Clause-Patent
// Test bench of the KCS back-end: a simulated board with the PM timer and
// the KCS device in front of the BMC model, the simulated firmware, and an
// IpmiInstance whose transport carries requests on the KCS back-end only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/driver_globals.h"
#include "board_profile.h"
#include "include/ipmi_instance.h"
#include "interfaces/kcs.h"
#include "sim/bmc/bmc_model.h"
#include "sim/bmc/kcs_device.h"
#include "sim/board/board.h"
#include "sim/board/pm_timer.h"
#include "sim/uefi/sim_firmware.h"
#include "tests/support/driver_scope.h"
#include "tests/support/register_access.h"
#include "tests/support/scripted_bus.h"
#include "uefi/protocols/well_known_guids.h"

namespace kcstest {

constexpr uint16_t kData = 0xCA2;
constexpr uint16_t kStatus = 0xCA3;
static_assert(kBoard.KcsDataPort == kData && kBoard.KcsStatusCommandPort == kStatus,
              "the KCS tests are written for the board's KCS ports 0xCA2/0xCA3");

// The transport's SendCommand as far as the KCS unit needs it: the request
// goes to the KCS back-end with the instance's interface type.
inline EFI_STATUS EFIAPI FixtureSendCommand(IpmiTransport *This, uint8_t netFn, uint8_t lun,
                                            uint8_t command, uint8_t *requestData,
                                            uint8_t requestDataSize, uint8_t *responseData,
                                            uint8_t *responseDataSize) {
  IpmiInstance *instance = InstanceFromTransport(This);
  uint32_t size = *responseDataSize;
  uint8_t completionCode = 0;
  const EFI_STATUS status =
      KcsSendCommand(&instance->Area, netFn, lun, command, requestData, requestDataSize,
                     responseData, &size, &completionCode, instance->InterfaceType, 0);
  *responseDataSize = static_cast<uint8_t>(size);
  return status;
}

using Access = test_support::RegisterAccess;
inline Access W(uint16_t port, uint8_t value) { return test_support::IoW8(port, value); }

// A scripted answer of the BMC model.
using Rule = sim::BmcModel::ScriptRule;

struct SendResult {
  EFI_STATUS status;
  std::vector<uint8_t> response;  // the caller's buffer, all of its capacity
  uint32_t size;
  uint8_t completionCode;  // 0xA5 when untouched
};

class KcsBench : public ::testing::Test {
 protected:
  KcsBench() : firmware(board.Clock()), bmc(&board.Clock()), kcs(board, bmc) {
    sim::SetActiveBoard(&board);
    instance = static_cast<IpmiInstance *>(std::calloc(1, sizeof(IpmiInstance)));
    instance->Signature = kIpmiInstanceSignature;
    instance->BmcAddress = 0x20;
    instance->Transport.SendCommand = FixtureSendCommand;
    instance->InterfaceType = 1;
    driver.SetInstance(instance);
  }
  ~KcsBench() override {
    EXPECT_EQ(kcs.Overruns(), 0u) << "the driver wrote a KCS register while IBF was set";
    KcsShutdown(Area());
    if (!firmware.BootServicesExited()) {
      EXPECT_TRUE(firmware.LiveEvents().empty()) << "events left behind";
      EXPECT_TRUE(firmware.LiveBlocks().empty()) << "pool blocks left behind";
    }
    driver.SetInstance(nullptr);
    std::free(instance);
    sim::SetActiveBoard(nullptr);
  }

  InterfaceArea *Area() { return &instance->Area; }
  KcsContext *Context() { return instance->Area.Kcs; }

  // KcsInitialize against the BMC as configured, then a clean slate for the test.
  void Ready() {
    ASSERT_EQ(KcsInitialize(Area()), EFI_SUCCESS);
    ASSERT_NE(Context(), nullptr);
    ASSERT_EQ(Context()->State, 1);
    Clear();
  }
  void Clear() {
    board.ClearTraffic();
    bmc.ClearLog();
    kcs.ClearPhases();
  }

  SendResult Send(uint8_t netFn, uint8_t lun, uint8_t command, std::vector<uint8_t> data,
                  uint32_t capacity, uint32_t interfaceType = 1) {
    SendResult result;
    result.response.assign(capacity + 8, 0x5A);  // guard bytes beyond the capacity
    result.size = capacity;
    result.completionCode = 0xA5;
    result.status =
        KcsSendCommand(Area(), netFn, lun, command, data.empty() ? nullptr : data.data(),
                       static_cast<uint32_t>(data.size()), result.response.data(), &result.size,
                       &result.completionCode, interfaceType, 0);
    return result;
  }

  // Every access to the KCS ports, repeats unfolded.
  std::vector<Access> KcsTraffic() const {
    return test_support::Traffic(board, test_support::Repeats::Unfolded, [](const Access &a) {
      return a.space == sim::BusSpace::Io && (a.address == kData || a.address == kStatus);
    });
  }
  std::vector<Access> KcsWrites() const { return test_support::Writes(KcsTraffic()); }
  uint64_t CountWrites(uint16_t port, uint8_t value) const {
    uint64_t n = 0;
    for (const Access &a : KcsWrites()) n += a.address == port && a.value == value;
    return n;
  }
  // The live pool block at address, if any.
  std::optional<sim::PoolBlock> Block(const void *address) const {
    for (const sim::PoolBlock &block : firmware.LiveBlocks()) {
      if (block.address == address) return block;
    }
    return std::nullopt;
  }
  uint64_t PoolCalls() const {
    return firmware.CallCount("AllocatePool") + firmware.CallCount("FreePool");
  }
  double Seconds() { return static_cast<double>(board.Clock().NowNs()) / 1e9; }

  sim::Board board;
  sim::PmTimer pmTimer{board};
  sim::SimFirmware firmware;
  sim::BmcModel bmc;
  sim::KcsDevice kcs;
  test_support::DriverScope driver{firmware};
  IpmiInstance *instance = nullptr;
};

// The KCS register pair as a strict scripted bus, in the registers' own
// words: each read returns the scripted value, each write must match, and
// anything else, or a step left unplayed at teardown, fails the test. Polls
// are scripted one read per iteration (times repeats a read).
class ScriptedKcs {
 public:
  explicit ScriptedKcs(sim::Board &board, sim::BusSpace space = sim::BusSpace::Io,
                       uint64_t dataAddress = kData, uint64_t statusAddress = kStatus)
      : bus_(board), space_(space), data_(dataAddress), status_(statusAddress) {
    bus_.Claim(space, dataAddress, 1).Claim(space, statusAddress, 1);
  }

  // Script steps on the status/command register and on the data register.
  ScriptedKcs &Status(uint8_t value, uint32_t times = 1) {
    return Add(false, status_, value, times);
  }
  ScriptedKcs &ReadData(uint8_t value = 0x00) { return Add(false, data_, value, 1); }
  ScriptedKcs &Command(uint8_t value) { return Add(true, status_, value, 1); }
  ScriptedKcs &WriteData(uint8_t value) { return Add(true, data_, value, 1); }

  bool Finished() const { return bus_.Finished(); }
  size_t Left() const { return bus_.Left(); }

 private:
  ScriptedKcs &Add(bool write, uint64_t address, uint8_t value, uint32_t times) {
    bus_.Expect(Access{space_, write, address, 1, value}, times);
    return *this;
  }
  test_support::ScriptedBus bus_;
  sim::BusSpace space_;
  uint64_t data_;
  uint64_t status_;
};

}  // namespace kcstest

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's own image on the simulated firmware, board and BMC: a whole
// boot through ExitBootServices and the virtual-address change must keep
// every firmware rule the simulator enforces (any breach throws).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "include/bmc_self_test_log.h"
#include "include/ipmi_transport.h"
#include "sim/bmc/bmc_model.h"
#include "sim/bmc/kcs_device.h"
#include "sim/board/board.h"
#include "sim/board/chipset_models.h"
#include "sim/platform/arch_protocols.h"
#include "sim/platform/pcd.h"
#include "sim/platform/post_message.h"
#include "sim/platform/status_code.h"
#include "sim/uefi/image_loader.h"
#include "sim/uefi/sim_firmware.h"
#include "uefi/protocols/well_known_guids.h"

namespace {

struct Machine {
  Machine() { sim::SetActiveBoard(&board); }
  ~Machine() { sim::SetActiveBoard(nullptr); }
  sim::Board board;
  sim::ChipsetModels chipset{board};
  sim::BmcModel bmc{&board.Clock()};
  sim::KcsDevice kcs{board, bmc};
  sim::SimFirmware fw{board.Clock()};
  sim::PcdModel pcd{board.Clock()};
  sim::StatusCodeModel statusCodes{board.Clock()};
  sim::PostMessageModel console{board.Clock()};
  sim::ArchProtocols arch{fw};
};

size_t SelfTestRequests(const sim::BmcModel &bmc) {
  size_t count = 0;
  for (const auto &exchange : bmc.Log()) {
    if (exchange.request.netFn == 0x06 && exchange.request.command == 0x04) ++count;
  }
  return count;
}

// Two boots in one process: the second image starts from fresh globals, so
// it runs its own start-up and self-test instead of finding the first boot's
// instance and "already started" mark.
TEST(DriverBoot, KcsBootsKeepEveryFirmwareRule) {
  for (int boot = 0; boot < 2; ++boot) {
    SCOPED_TRACE("boot " + std::to_string(boot));
    Machine m;
    m.pcd.Install(m.fw);
    m.statusCodes.Install(m.fw);
    m.console.Install(m.fw);
    m.arch.InstallRealTimeClock();
    auto image = sim::DriverImage::Load(IPMI_DXE_HOST_MODULE);
    ASSERT_EQ(image->Start(m.fw), EFI_SUCCESS);
    EXPECT_NE(m.fw.FindProtocol(kIpmiTransportProtocolGuid), nullptr);
    EXPECT_NE(m.fw.FindProtocol(kBmcSelfTestLogProtocolGuid), nullptr);
    EXPECT_EQ(m.pcd.Value(kPcdTokenIpmiInterfaceType), 1u);
    EXPECT_EQ(SelfTestRequests(m.bmc), 1u);
    EXPECT_TRUE(m.statusCodes.Reports().empty());
    m.arch.InstallReset();
    uint64_t table = 0;
    m.fw.InstallConfigurationTable(kAcpi20TableGuid, &table);
    m.fw.SignalEventGroup(kEventGroupEndOfDxeGuid);
    m.fw.ExitBootServices();
    m.fw.SetVirtualAddressMap();
    EXPECT_FALSE(m.fw.ConvertedPointers().empty());
    EXPECT_EQ(m.fw.ConvertPointerRefusals(), 0u);
  }
}

}  // namespace

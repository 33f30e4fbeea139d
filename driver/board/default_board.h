// SPDX-License-Identifier: BSD-2-Clause-Patent
// The production board: every port, address, pad and switch as the driver
// is specified for it. The base of the default profile and of the boards
// derived from it.
#pragma once

#include "board/bmc_pads.h"
#include "board/board_record.h"
#include "board/poll_schedule.h"

namespace Boards {

inline constexpr BoardRecord kDefault = {
    /*Name=*/"default",
    /*PmTimerPort=*/0x1808,
    /*PciConfigBase=*/0xC0000000ull,
    /*PcrBase=*/0xE0000000ull,
    /*PostCodePort=*/0x80,
    /*KcsDataPort=*/0xCA2,
    /*KcsStatusCommandPort=*/0xCA3,
    /*BmcUsbVendorId=*/0xC0DE,
    /*DebugConsolePort=*/0,
    /*BmcPads=*/true,
    /*Pads=*/kPchBmcPads,
    /*Policy=*/
    {
        /*ActivityPadAtRuntime=*/true,
        /*KcsFloatingBusIsAbsent=*/false,
        /*IpmbNackIsAbsent=*/false,
        /*RuntimeAccess=*/true,
        /*PcdTokenSpace=*/false,
        /*WatchdogStopAtReadyToBoot=*/true,
        /*OsLoadWatchdogTimeoutSeconds=*/0,
        /*OsLoadWatchdogAction=*/1,
        /*FirmwareErrorsToSel=*/false,
        /*ProgressEventsToBmc=*/false,
        /*BootDeviceOverride=*/false,
    },
    // A 1500 us pause between KCS status polls, the BMC-ready pad read once
    // a second.
    /*Schedule=*/kStandardPollSchedule,
};

}  // namespace Boards

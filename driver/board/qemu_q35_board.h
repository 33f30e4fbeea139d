// SPDX-License-Identifier: BSD-2-Clause-Patent
// QEMU's q35 machine with OVMF: the PM timer and the PCI configuration
// window sit elsewhere there, the machine has a debug console and no BMC
// pads, and the image QEMU users boot polls with the fast schedule. The
// base of the qemu-q35 profiles.
#pragma once

#include "board/bmc_pads.h"
#include "board/board_record.h"
#include "board/poll_schedule.h"

namespace Boards {

inline constexpr BoardRecord kQemuQ35 = {
    /*Name=*/"qemu-q35",
    /*PmTimerPort=*/0x608,
    /*PciConfigBase=*/0xB0000000ull,
    /*PcrBase=*/0xE0000000ull,
    /*PostCodePort=*/0x80,
    /*KcsDataPort=*/0xCA2,
    /*KcsStatusCommandPort=*/0xCA3,
    /*BmcUsbVendorId=*/0xC0DE,
    // QEMU's isa-debugcon, which the distribution's OVMF (a release build)
    // leaves silent. The driver writes a line there for each deferred
    // handler that runs.
    /*DebugConsolePort=*/0x402,
    // q35 has none (its unbacked registers read as a pressed wait-bypass
    // pad); the production board's set stays in the record, untouched.
    /*BmcPads=*/false,
    /*Pads=*/kPchBmcPads,
    /*Policy=*/
    {
        /*ActivityPadAtRuntime=*/true,
        /*KcsFloatingBusIsAbsent=*/true,
        /*IpmbNackIsAbsent=*/true,
        // Withdrawn: the guest's ipmi_si takes the KCS interface from SPMI,
        // and no runtime caller of the transport exists there.
        /*RuntimeAccess=*/false,
        // OVMF's build numbers its PCDs itself, and its tokens 20 and 21
        // belong to other drivers.
        /*PcdTokenSpace=*/true,
        /*WatchdogStopAtReadyToBoot=*/true,
        /*OsLoadWatchdogTimeoutSeconds=*/0,
        /*OsLoadWatchdogAction=*/1,
        /*FirmwareErrorsToSel=*/true,
        /*ProgressEventsToBmc=*/false,
        // OVMF's boot manager reads BootNext and OsIndications in BDS, after
        // the DXE dispatch that runs the driver (tests/integration/ovmf).
        /*BootDeviceOverride=*/true,
    },
    // Short, growing pauses between KCS status polls, the BMC-ready pad read
    // every 10 ms.
    /*Schedule=*/kFastPollSchedule,
};

}  // namespace Boards

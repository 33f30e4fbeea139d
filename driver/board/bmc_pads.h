// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC's pads as the production board wires them to the PCH, composed
// from the named fields of board/gpio_pad_config.h. A board that wires
// them elsewhere gives its own BoardPads.
#pragma once

#include "board/board_record.h"

namespace Boards {

// Both inputs: GPIO-mode pads owned by the GPIO driver, input buffer on and
// output buffer off, not inverted, no interrupt routing, no termination,
// lock code 0xF. They differ only in the reset code.
inline constexpr GpioPadConfigFields kBmcInputPad = kGpioPadConfigUnchanged.PadMode(GpioPadModeGpio)
                                                        .Owner(GpioPadOwnerGpioDriver)
                                                        .Direction(GpioPadDirectionInput)
                                                        .InvertInput(false)
                                                        .Routes(GpioPadRouteNone)
                                                        .Termination(GpioPadTerminationNone)
                                                        .LockCode(0xF);

inline constexpr BoardPads kPchBmcPads = {
    /*BmcReadyPad=*/MakeGpioPad(/*group=*/15, /*number=*/2),
    /*BmcReadyPadConfig=*/kBmcInputPad.Reset(GpioPadResetHostDeep),
    /*WaitBypassPad=*/MakeGpioPad(/*group=*/5, /*number=*/22),
    /*WaitBypassPadConfig=*/kBmcInputPad.Reset(GpioPadResetPlatform),
    /*CommandActivityPad=*/MakeGpioPad(/*group=*/11, /*number=*/19),
    // An output with its input buffer off, high while no request is in
    // flight, not inverted, no routing, no termination, lock code 0xF.
    /*CommandActivityPadConfig=*/
    kGpioPadConfigUnchanged.PadMode(GpioPadModeGpio)
        .Owner(GpioPadOwnerGpioDriver)
        .Direction(GpioPadDirectionOutput)
        .OutputLevel(1)
        .Routes(GpioPadRouteNone)
        .Reset(GpioPadResetPlatform)
        .Termination(GpioPadTerminationNone)
        .LockCode(0xF),
};

// The words the pad service has always been given for these pads: the
// composition changes no register write.
static_assert(kPchBmcPads.BmcReadyPad == 0x080F0002 &&
                  kPchBmcPads.BmcReadyPadConfig.Word0 == 0x030085E1 &&
                  kPchBmcPads.BmcReadyPadConfig.Word1 == 0x00001E01,
              "BMC-ready pad");
static_assert(kPchBmcPads.WaitBypassPad == 0x08050016 &&
                  kPchBmcPads.WaitBypassPadConfig.Word0 == 0x050085E1 &&
                  kPchBmcPads.WaitBypassPadConfig.Word1 == 0x00001E01,
              "wait-bypass pad");
static_assert(kPchBmcPads.CommandActivityPad == 0x080B0013 &&
                  kPchBmcPads.CommandActivityPadConfig.Word0 == 0x0500E2E1 &&
                  kPchBmcPads.CommandActivityPadConfig.Word1 == 0x00001E01,
              "command-activity pad");

}  // namespace Boards

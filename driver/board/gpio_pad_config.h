// SPDX-License-Identifier: BSD-2-Clause-Patent
// How a board names a PCH GPIO pad and the configuration it wants there:
// the GpioPad identifier, the two coded words of a GpioPadConfig with the
// position of every field code, and constexpr helpers that compose both
// from named fields. The pad service (chipset/gpio_pad.cpp) decodes the
// same words; the register facts it turns them into are in
// chipset/gpio_regs.h. Data only.
#pragma once

#include <stddef.h>
#include <stdint.h>

using GpioPad = uint32_t;

// Two coded words; a field code of 0 leaves the hardware field unchanged.
struct GpioPadConfig {
  uint32_t Word0;
  uint32_t Word1;
};
static_assert(sizeof(GpioPadConfig) == 8, "GpioPadConfig is two 32-bit words");
static_assert(offsetof(GpioPadConfig, Word1) == 4, "GpioPadConfig layout");

namespace GpioRegs {

// GpioPad fields: chipset tag (bits 27-24), group index (bits 20-16), pad
// number within the group (bits 8-0).
constexpr uint32_t kPadTag = 8;
constexpr uint32_t kPadTagShift = 24;
constexpr uint32_t kPadTagMask = 0xF;
constexpr uint32_t kPadGroupShift = 16;
constexpr uint32_t kPadGroupMask = 0x1F;
constexpr uint32_t kPadGroupIdMask = 0xF1F;  // tag low bits and group index
constexpr uint32_t kPadNumberMask = 0x1FF;
constexpr uint32_t kPadDwordShift = 5;  // 32 pads per bit register
constexpr uint32_t kPadBitMask = 31;

// GpioPadConfig Word0 codes. Each code's lowest bit asks for programming.
constexpr uint32_t kW0PadModeCode = 0x0000000F;  // any of bits 3-0
constexpr uint32_t kW0PadModeValueShift = 1;     // bits 3-1
constexpr uint32_t kW0PadModeValueMask = 0x7;
constexpr uint32_t kW0HostOwnProgram = 1u << 5;
constexpr uint32_t kW0HostOwnValueShift = 6;
constexpr uint32_t kW0DirectionCode = 0x00000380;  // bits 9-7
constexpr uint32_t kW0DirectionValueShift = 8;     // bits 9-8
constexpr uint32_t kW0DirectionTxDisable = 1u << 8;
constexpr uint32_t kW0DirectionRxDisable = 1u << 9;
constexpr uint32_t kW0InversionCode = 0x00000C00;  // bits 11-10
constexpr uint32_t kW0InversionValue = 1u << 11;
constexpr uint32_t kW0OutputCode = 0x00006000;  // bits 14-13
constexpr uint32_t kW0OutputValue = 1u << 14;
constexpr uint32_t kW0RoutingCode = 0x000F8000;  // bits 19-15
constexpr uint32_t kW0RoutingProgramShift = 15;
constexpr uint32_t kW0RoutingValueShift = 16;  // bits 19-16
constexpr uint32_t kW0RoutingValueMask = 0xF;
constexpr uint32_t kW0RouteNmiShift = 16;  // enable bits driven by routing
constexpr uint32_t kW0RouteSmiShift = 17;
constexpr uint32_t kW0RouteGpeShift = 18;
constexpr uint32_t kW0TriggerCode = 0x00700000;  // bits 22-20
constexpr uint32_t kW0TriggerValueShift = 21;    // bits 22-21
constexpr uint32_t kW0TriggerValueMask = 0x3;
constexpr uint32_t kW0ResetShift = 24;            // whole byte 31-24
constexpr uint32_t kW0ResetProgram = 0x3F000000;  // any of bits 29-24
// Routing patterns of the cross-field rules.
constexpr uint32_t kW0SciPattern = 0x00048000;  // bits 15 and 18
constexpr uint32_t kW0SmiPattern = 0x00028000;  // bits 15 and 17

// GpioPadConfig Word1 codes.
constexpr uint32_t kW1TermCode = 0x0000001F;  // any of bits 4-0
constexpr uint32_t kW1TermValueShift = 1;     // bits 4-1
constexpr uint32_t kW1TermValueMask = 0xF;
constexpr uint32_t kW1LockCodeShift = 9;  // bits 12-9, carried, never acted on
constexpr uint32_t kW1LockCodeMask = 0xF;
constexpr uint32_t kW1SciLockPattern = 0x00000600;   // lock code bits 9 and 10
constexpr uint32_t kW1RawOverrideCode = 0x00006000;  // bits 14-13
constexpr uint32_t kW1RawOverrideValue = 1u << 14;

// The bit of a code that asks for its field to be programmed.
constexpr uint32_t ProgramBit(uint32_t code) { return code & (~code + 1u); }
static_assert(ProgramBit(kW0HostOwnProgram) == kW0HostOwnProgram &&
                  ProgramBit(kW0RoutingCode) == 1u << kW0RoutingProgramShift &&
                  kW0DirectionTxDisable == 1u << kW0DirectionValueShift &&
                  kW0DirectionRxDisable == 2u << kW0DirectionValueShift &&
                  kW0DirectionTxDisable == ProgramBit(kW0DirectionCode) << 1 &&
                  kW0InversionValue == ProgramBit(kW0InversionCode) << 1 &&
                  kW0OutputValue == ProgramBit(kW0OutputCode) << 1 &&
                  kW1RawOverrideValue == ProgramBit(kW1RawOverrideCode) << 1,
              "each value sits above its code's program bit");
static_assert((kW1SciLockPattern & ~(kW1LockCodeMask << kW1LockCodeShift)) == 0,
              "the SCI check reads bits of the lock code");

}  // namespace GpioRegs

// The pad of a group of the PCH's GPIO group table (chipset/gpio_regs.h).
constexpr GpioPad MakeGpioPad(uint32_t group, uint32_t number) {
  using namespace GpioRegs;
  return (kPadTag << kPadTagShift) | ((group & kPadGroupMask) << kPadGroupShift) |
         (number & kPadNumberMask);
}

// Field values of a GpioPadConfig.
enum GpioPadMode : uint32_t {
  GpioPadModeGpio = 0,  // 1 to 7: the pad's native functions
};
enum GpioPadOwner : uint32_t {
  GpioPadOwnerAcpi = 0,
  GpioPadOwnerGpioDriver = 1,
};
// The two buffer-disable bits, TX disable low, RX disable high.
enum GpioPadDirection : uint32_t {
  GpioPadDirectionInputOutput = 0,
  GpioPadDirectionInput = 1,   // output buffer disabled
  GpioPadDirectionOutput = 2,  // input buffer disabled
  GpioPadDirectionNone = 3,
};
// Routes of the pad's input event, ORed together; none: 0.
enum GpioPadRoute : uint32_t {
  GpioPadRouteNone = 0,
  GpioPadRouteNmi = 1,
  GpioPadRouteSmi = 2,
  GpioPadRouteSci = 4,
  GpioPadRouteIoApic = 8,
};
static_assert(
    GpioPadRouteNmi << GpioRegs::kW0RoutingValueShift == 1u << GpioRegs::kW0RouteNmiShift &&
        GpioPadRouteSmi << GpioRegs::kW0RoutingValueShift == 1u << GpioRegs::kW0RouteSmiShift &&
        GpioPadRouteSci << GpioRegs::kW0RoutingValueShift == 1u << GpioRegs::kW0RouteGpeShift,
    "the routes sit where the enable bits are taken from");
// Reset codes; the pad service translates each into the pad's reset
// domain (DW0 bits 31:30).
enum GpioPadReset : uint32_t {
  GpioPadResetHostDeep = 0x03,  // domain 1: host deep reset
  GpioPadResetPlatform = 0x05,  // domain 2: platform reset
};
enum GpioPadTermination : uint32_t {
  GpioPadTerminationNone = 0,
};

// A GpioPadConfig composed field by field: each call codes one field (its
// program bit and its value) into a copy; a field never named keeps code 0
// and the pad's hardware field stays as it is. Name each field once.
struct GpioPadConfigFields {
  uint32_t Word0;
  uint32_t Word1;

  constexpr GpioPadConfigFields PadMode(GpioPadMode mode) const {
    using namespace GpioRegs;
    return With0(ProgramBit(kW0PadModeCode) |
                 ((mode & kW0PadModeValueMask) << kW0PadModeValueShift));
  }
  constexpr GpioPadConfigFields Owner(GpioPadOwner owner) const {
    using namespace GpioRegs;
    return With0(kW0HostOwnProgram | ((owner & 1u) << kW0HostOwnValueShift));
  }
  constexpr GpioPadConfigFields Direction(GpioPadDirection direction) const {
    using namespace GpioRegs;
    return With0(ProgramBit(kW0DirectionCode) | ((direction & 3u) << kW0DirectionValueShift));
  }
  constexpr GpioPadConfigFields InvertInput(bool invert) const {
    using namespace GpioRegs;
    return With0(ProgramBit(kW0InversionCode) | (invert ? kW0InversionValue : 0u));
  }
  constexpr GpioPadConfigFields OutputLevel(uint32_t level) const {
    using namespace GpioRegs;
    return With0(ProgramBit(kW0OutputCode) | (level != 0 ? kW0OutputValue : 0u));
  }
  constexpr GpioPadConfigFields Routes(uint32_t routes) const {
    using namespace GpioRegs;
    return With0(ProgramBit(kW0RoutingCode) |
                 ((routes & kW0RoutingValueMask) << kW0RoutingValueShift));
  }
  constexpr GpioPadConfigFields Trigger(uint32_t trigger) const {
    using namespace GpioRegs;
    return With0(ProgramBit(kW0TriggerCode) |
                 ((trigger & kW0TriggerValueMask) << kW0TriggerValueShift));
  }
  constexpr GpioPadConfigFields Reset(GpioPadReset code) const {
    return With0(static_cast<uint32_t>(code) << GpioRegs::kW0ResetShift);
  }
  constexpr GpioPadConfigFields Termination(GpioPadTermination termination) const {
    using namespace GpioRegs;
    return With1(ProgramBit(kW1TermCode) | ((termination & kW1TermValueMask) << kW1TermValueShift));
  }
  constexpr GpioPadConfigFields LockCode(uint32_t code) const {
    using namespace GpioRegs;
    return With1((code & kW1LockCodeMask) << kW1LockCodeShift);
  }
  constexpr GpioPadConfigFields RawOverride(bool on) const {
    using namespace GpioRegs;
    return With1(ProgramBit(kW1RawOverrideCode) | (on ? kW1RawOverrideValue : 0u));
  }

  constexpr operator GpioPadConfig() const { return GpioPadConfig{Word0, Word1}; }

 private:
  constexpr GpioPadConfigFields With0(uint32_t bits) const { return {Word0 | bits, Word1}; }
  constexpr GpioPadConfigFields With1(uint32_t bits) const { return {Word0, Word1 | bits}; }
};

// The start of a composition: every field code 0.
constexpr GpioPadConfigFields kGpioPadConfigUnchanged = {0, 0};

// SPDX-License-Identifier: BSD-2-Clause-Patent
// GPIO pad service. Every operation reads the register it needs, changes
// only its own bits and writes it back; nothing is cached. Pad registers are
// written through the PCR window; lock registers only by sideband message
// (gpio_lock.cpp), so a locked pad is unlocked around the write and relocked.
#include "chipset/gpio_pad.h"

#include "chipset/gpio_group.h"
#include "chipset/gpio_lock.h"
#include "chipset/gpio_regs.h"
#include "uefi/hw_io.h"

using namespace GpioRegs;

namespace {

uint32_t PadGroupIndex(GpioPad pad) { return (pad >> kPadGroupShift) & kPadGroupMask; }
uint32_t PadGroupId(GpioPad pad) { return (pad >> kPadGroupShift) & kPadGroupIdMask; }
uint32_t PadNumber(GpioPad pad) { return pad & kPadNumberMask; }
uint32_t PadDwordIndex(GpioPad pad) { return PadNumber(pad) >> kPadDwordShift; }
uint32_t PadBit(GpioPad pad) { return pad & kPadBitMask; }

// Translates the reset code (Word0 bits 31-24) into DW0 bits 31:30.
bool TranslateResetCode(uint32_t code, uint32_t groupIndex, uint32_t *domain) {
  const bool special = groupIndex == kResetSpecialGroup;
  switch (code) {
    case 0x00:
      *domain = 0;
      return true;
    case 0x01:
      *domain = special ? 3 : 0;
      return true;
    case 0x03:
      *domain = 1;
      return true;
    case 0x05:
      *domain = 2;
      return true;
    case 0x07:
      if (!special) {
        return false;
      }
      *domain = 0;
      return true;
    case 0x09:
      *domain = 3;
      return true;
    default:
      return false;
  }
}

// A configuration routed to SCI must also ask for the SCI lock pattern.
bool SciCheckPasses(const GpioPadConfig &config) {
  if ((config.Word0 & kW0SciPattern) != kW0SciPattern) {
    return true;
  }
  return (config.Word1 & kW1SciLockPattern) == kW1SciLockPattern;
}

// The position of the single bit set in bit.
constexpr uint8_t BitPosition(uint32_t bit) {
  uint8_t position = 0;
  while (bit > 1) {
    bit >>= 1;
    ++position;
  }
  return position;
}

// How a field of a GpioPadConfig reaches the pad's configuration: its value
// bits are copied into DW0 or DW1, and when any of its code bits is set, the
// whole field of that dword is programmed. The value bits lie inside the
// code bits, so a field whose code is 0 contributes value 0.
struct PadConfigField {
  uint32_t Code;          // the code bits in the configuration word
  uint8_t Word;           // 0: Word0, 1: Word1
  uint8_t ValueShift;     // the value's lowest bit in that word
  uint8_t ValueMask;      // the value's bits, shifted down
  uint8_t Dword;          // 0: DW0, 1: DW1
  uint8_t RegisterShift;  // the field's lowest bit in that dword
};
constexpr PadConfigField kPadConfigFields[] = {
    {kW0PadModeCode, 0, kW0PadModeValueShift, kW0PadModeValueMask, 0, kDw0PadModeShift},
    // Both disables keep their bit positions: TX in bit 8, RX in bit 9.
    {kW0DirectionCode, 0, BitPosition(kW0DirectionTxDisable), 3, 0, BitPosition(kDw0TxDisable)},
    {kW0InversionCode, 0, BitPosition(kW0InversionValue), 1, 0, BitPosition(kDw0RxInvert)},
    {kW0OutputCode, 0, BitPosition(kW0OutputValue), 1, 0, BitPosition(kDw0TxState)},
    {kW0RoutingCode, 0, kW0RoutingValueShift, kW0RoutingValueMask, 0, kDw0RouteShift},
    {kW0TriggerCode, 0, kW0TriggerValueShift, kW0TriggerValueMask, 0, kDw0RxEventShift},
    {kW1RawOverrideCode, 1, BitPosition(kW1RawOverrideValue), 1, 0, BitPosition(kDw0RxRawOverride)},
    {kW1TermCode, 1, kW1TermValueShift, kW1TermValueMask, 1, kDw1TermShift},
};
static_assert(kDw0PadModeMask == kW0PadModeValueMask << kDw0PadModeShift, "pad mode field");
static_assert((kDw0TxDisable | kDw0RxDisable) == 3u << BitPosition(kDw0TxDisable) &&
                  kW0DirectionRxDisable == kW0DirectionTxDisable << 1 &&
                  kDw0TxDisable == kW0DirectionTxDisable,
              "direction field");
static_assert(kDw0RouteMask == kW0RoutingValueMask << kDw0RouteShift, "routing field");
static_assert(kDw0RxEventMask == kW0TriggerValueMask << kDw0RxEventShift, "trigger field");
static_assert(kDw1TermMask == kW1TermValueMask << kDw1TermShift, "termination field");

// Reads a bit register of a pair the caller has not validated: an invalid
// pair reads as 0 without touching the bus.
uint32_t ReadGroupRegisterOrZero(GpioRegisterKind kind, uint32_t groupId, uint32_t dwordIndex) {
  uint32_t value = 0;
  if (!GpioGroupDwordIsValid(groupId, dwordIndex)) {
    return 0;
  }
  if (GpioReadGroupRegister(kind, groupId, dwordIndex, &value) != EFI_SUCCESS) {
    return 0;
  }
  return value;
}

}  // namespace

bool GpioPadIsValid(GpioPad pad) {
  if (((pad >> kPadTagShift) & kPadTagMask) != kPadTag) {
    return false;
  }
  const uint32_t row = PadGroupIndex(pad);
  if (row >= kGroupCount) {
    return false;
  }
  return PadNumber(pad) < GpioGroupTable[row][kEntryPadCount];
}

// Register := (register & andMask) | orValue, for kinds HostOwnership to
// NmiEnable. A change to an enable register of a dword with locked pads
// unlocks every locked pad of that dword around the write. Returns
// EFI_SUCCESS whatever the lock messages returned; EFI_UNSUPPORTED for a lock
// kind, a kind outside the table or a register the group lacks;
// EFI_INVALID_PARAMETER for an invalid group/dword pair.
EFI_STATUS GpioUpdateGroupRegister(GpioRegisterKind kind, uint32_t groupId, uint32_t dwordIndex,
                                   uint32_t andMask, uint32_t orValue) {
  if (static_cast<uint32_t>(kind) >= kWritableKindCount) {
    return EFI_UNSUPPORTED;
  }
  if (!GpioGroupDwordIsValid(groupId, dwordIndex)) {
    return EFI_INVALID_PARAMETER;
  }
  const uint32_t row = groupId & kPadGroupMask;
  const GpioRegisterColumn column = kRegisterColumns[kind];
  const uint16_t offset = GpioGroupTable[row][column.Entry];
  if (offset == kNoRegister) {
    return EFI_UNSUPPORTED;
  }

  uint32_t lock = 0;
  const bool enableKind = kind == GpeEnable || kind == SmiEnable || kind == NmiEnable;
  if (enableKind) {
    lock = ReadGroupRegisterOrZero(PadConfigLock, groupId, dwordIndex);
    if (lock != 0 && ((~andMask | orValue) & lock) != 0) {
      (void)GpioUnlockPadConfig(groupId, dwordIndex, lock);
    } else {
      lock = 0;
    }
  }

  const uint64_t address = GpioGroupRegisterAddress(row, offset + dwordIndex * column.Stride);
  uint32_t reg = MmioRead32(address);
  reg = (reg & andMask) | orValue;
  MmioWrite32(address, reg);

  if (lock != 0) {
    (void)GpioLockPadConfig(groupId, dwordIndex, lock);
  }
  return EFI_SUCCESS;
}

// DW(dword) of the pad := (DW & andMask) | orValue, bridging the pad's
// configuration lock (any bit but bit 0 changes) and its output lock (bit 0
// changes). An invalid pad or a dword index above 3 is ignored: the write
// would land in another pad's or group's registers.
void GpioWritePadConfigDword(GpioPad pad, uint8_t dword, uint32_t andMask, uint32_t orValue) {
  if (!GpioPadIsValid(pad) || dword >= kPadConfigDwords) {
    return;
  }
  const uint32_t change = ~andMask | orValue;
  const uint32_t bit = PadBit(pad);
  const uint32_t padMask = 1u << bit;
  const uint32_t groupId = PadGroupId(pad);
  const uint32_t dwordIndex = PadDwordIndex(pad);
  bool configLocked = false;
  bool outputLocked = false;

  if ((change & ~kDw0TxState) != 0) {
    uint32_t lock = 0;
    if (GpioReadGroupRegister(PadConfigLock, groupId, dwordIndex, &lock) == EFI_SUCCESS &&
        (lock & padMask) != 0) {
      configLocked = true;
      (void)GpioUnlockPadConfig(groupId, dwordIndex, padMask);
    }
  }
  if ((change & kDw0TxState) != 0) {
    uint32_t lock = 0;
    if (GpioReadGroupRegister(PadConfigLockTx, groupId, dwordIndex, &lock) == EFI_SUCCESS &&
        (lock & padMask) != 0) {
      outputLocked = true;
      if (GpioGroupDwordIsValid(groupId, dwordIndex)) {
        (void)GpioUpdateLockRegister(PadConfigLockTx, groupId, dwordIndex, ~padMask, 0);
      }
    }
  }

  const uint32_t row = PadGroupIndex(pad);
  const uint32_t offset =
      GpioGroupTable[row][kEntryPadConfigBase] + (dword + PadNumber(pad) * kPadConfigDwords) * 4;
  const uint64_t address = GpioGroupRegisterAddress(row, offset);
  uint32_t value = MmioRead32(address);
  value = (value & andMask) | orValue;
  MmioWrite32(address, value);

  if (configLocked) {
    (void)GpioLockPadConfig(groupId, dwordIndex, padMask);
  }
  if (outputLocked) {
    (void)GpioLockPadOutput(groupId, dwordIndex, padMask);
  }
}

// ORs the DW0/DW1 values and masks the configuration asks for into value[0..1]
// and mask[0..1]; entries 2 and 3 are never touched. Returns EFI_SUCCESS, or
// EFI_INVALID_PARAMETER (arrays untouched) for a rejected reset code or a
// null argument. Touches no hardware; the pad only selects the group whose
// reset codes apply.
EFI_STATUS GpioBuildPadConfig(GpioPad pad, const GpioPadConfig *config, uint32_t value[4],
                              uint32_t mask[4]) {
  if (config == nullptr || value == nullptr || mask == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const uint32_t w0 = config->Word0;
  const uint32_t w1 = config->Word1;
  uint32_t domain = 0;
  if (!TranslateResetCode(w0 >> kW0ResetShift, PadGroupIndex(pad), &domain)) {
    return EFI_INVALID_PARAMETER;
  }

  const uint32_t words[2] = {w0, w1};
  uint32_t v[2] = {domain << kDw0PadResetShift, 0};
  uint32_t m[2] = {(w0 & kW0ResetProgram) != 0 ? kDw0PadResetMask : 0, 0};
  for (const PadConfigField &field : kPadConfigFields) {
    const uint32_t word = words[field.Word];
    v[field.Dword] |= ((word >> field.ValueShift) & field.ValueMask) << field.RegisterShift;
    if ((word & field.Code) != 0) {
      m[field.Dword] |= static_cast<uint32_t>(field.ValueMask) << field.RegisterShift;
    }
  }

  value[0] |= v[0];
  value[1] |= v[1];
  mask[0] |= m[0];
  mask[1] |= m[1];
  return EFI_SUCCESS;
}

// Returns EFI_SUCCESS and the pad's 2-bit owner (0 = host);
// EFI_INVALID_PARAMETER for an invalid pad or a null owner (owner untouched);
// EFI_UNSUPPORTED with owner 0 when the group has no ownership register.
EFI_STATUS GpioGetPadOwner(GpioPad pad, uint32_t *owner) {
  if (owner == nullptr || !GpioPadIsValid(pad)) {
    return EFI_INVALID_PARAMETER;
  }
  const uint32_t row = PadGroupIndex(pad);
  const uint16_t offset = GpioGroupTable[row][kEntryPadOwnership];
  if (offset == kNoRegister) {
    *owner = 0;
    return EFI_UNSUPPORTED;
  }
  const uint32_t number = PadNumber(pad);
  const uint32_t reg =
      MmioRead32(GpioGroupRegisterAddress(row, offset + (number / kOwnerPadsPerRegister) * 4));
  *owner = (reg >> ((number % kOwnerPadsPerRegister) * kOwnerBitsPerPad)) & kOwnerValueMask;
  return EFI_SUCCESS;
}

bool GpioPadIsHostOwned(GpioPad pad) {
  uint32_t owner = 0;
  return GpioGetPadOwner(pad, &owner) == EFI_SUCCESS && owner == kOwnerHost;
}

// Programs DW0, DW1 (DW2 rewritten unchanged), then the host-ownership, GPE,
// NMI and SMI enable bits. Returns EFI_SUCCESS; EFI_UNSUPPORTED for an
// invalid or not host-owned pad, or when a routing enable the configuration
// sets has no register; EFI_INVALID_PARAMETER for a null configuration, a
// configuration that fails the SCI check or a rejected reset code. Every
// refusal comes before the first write, and those that depend only on the
// arguments before the first access.
EFI_STATUS GpioConfigurePad(GpioPad pad, const GpioPadConfig *config) {
  if (!GpioPadIsValid(pad)) {
    return EFI_UNSUPPORTED;
  }
  if (config == nullptr || !SciCheckPasses(*config)) {
    return EFI_INVALID_PARAMETER;
  }
  uint32_t value[kPadConfigDwords] = {0, 0, 0, 0};
  uint32_t mask[kPadConfigDwords] = {0, 0, 0, 0};
  // A rejected reset code refuses the whole configuration rather than
  // programming the rest of it and reporting success.
  const EFI_STATUS built = GpioBuildPadConfig(pad, config, value, mask);
  if (built != EFI_SUCCESS) {
    return built;
  }
  if (!GpioPadIsHostOwned(pad)) {
    return EFI_UNSUPPORTED;
  }

  for (uint8_t k = 0; k < 3; ++k) {
    GpioWritePadConfigDword(pad, k, ~mask[k], value[k]);
  }

  const uint32_t w0 = config->Word0;
  const uint32_t bit = PadBit(pad);
  const uint32_t groupId = PadGroupId(pad);
  const uint32_t dwordIndex = PadDwordIndex(pad);
  const uint32_t program = (w0 >> kW0RoutingProgramShift) & 1;

  uint32_t ownAnd = 0;
  uint32_t ownOr = 0;
  if ((w0 & kW0SmiPattern) == kW0SmiPattern) {
    // A pad routed to SMI must belong to the GPIO driver.
    ownAnd = ~(1u << bit);
    ownOr = 1u << bit;
  } else {
    ownAnd = ~(((w0 & kW0HostOwnProgram) != 0 ? 1u : 0u) << bit);
    ownOr = ((w0 >> kW0HostOwnValueShift) & 1) << bit;
  }
  (void)GpioUpdateGroupRegister(HostOwnership, groupId, dwordIndex, ownAnd, ownOr);

  (void)GpioUpdateGroupRegister(GpeEnable, groupId, dwordIndex, ~(program << bit),
                                ((w0 >> kW0RouteGpeShift) & 1) << bit);

  const uint32_t nmiOr = ((w0 >> kW0RouteNmiShift) & 1) << bit;
  if (GpioUpdateGroupRegister(NmiEnable, groupId, dwordIndex, ~(program << bit), nmiOr) ==
          EFI_UNSUPPORTED &&
      nmiOr != 0) {
    return EFI_UNSUPPORTED;
  }
  const uint32_t smiOr = ((w0 >> kW0RouteSmiShift) & 1) << bit;
  if (GpioUpdateGroupRegister(SmiEnable, groupId, dwordIndex, ~(program << bit), smiOr) ==
          EFI_UNSUPPORTED &&
      smiOr != 0) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

// Returns EFI_SUCCESS and DW0 bit 1; EFI_INVALID_PARAMETER for an invalid pad
// or a null value; EFI_UNSUPPORTED for a pad not owned by the host.
EFI_STATUS GpioReadPadInput(GpioPad pad, uint32_t *value) {
  if (value == nullptr || !GpioPadIsValid(pad)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!GpioPadIsHostOwned(pad)) {
    return EFI_UNSUPPORTED;
  }
  const uint32_t row = PadGroupIndex(pad);
  const uint32_t offset =
      GpioGroupTable[row][kEntryPadConfigBase] + PadNumber(pad) * kPadConfigBytes;
  const uint32_t dw0 = MmioRead32(GpioGroupRegisterAddress(row, offset));
  *value = (dw0 >> kDw0RxStateShift) & 1;
  return EFI_SUCCESS;
}

// DW0 bit 0 := value. Returns EFI_SUCCESS; EFI_INVALID_PARAMETER for an
// invalid pad or a value other than 0 and 1 (any other bit would land in the
// pad's configuration); EFI_UNSUPPORTED for a pad not owned by the host.
EFI_STATUS GpioDrivePadOutput(GpioPad pad, uint32_t value) {
  if (value > kDw0TxState || !GpioPadIsValid(pad)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!GpioPadIsHostOwned(pad)) {
    return EFI_UNSUPPORTED;
  }
  GpioWritePadConfigDword(pad, 0, ~kDw0TxState, value);
  return EFI_SUCCESS;
}

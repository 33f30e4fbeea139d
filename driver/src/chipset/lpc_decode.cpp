// SPDX-License-Identifier: BSD-2-Clause-Patent
// LPC/eSPI bridge I/O decode enables and the PCH generation. The enables are
// mirrored in a sideband register that must be written first; some PCH
// generations keep a lock bit elsewhere.
#include "chipset/lpc_decode.h"

#include "chipset/pch_regs.h"
#include "uefi/hw_io.h"

using namespace PchRegs;

namespace {

constexpr uint8_t kGenerationUnknown = 0xFF;
constexpr uint8_t kGeneration4 = 4;
constexpr uint8_t kGeneration5 = 5;

struct GenerationRow {
  uint16_t DeviceIdFamily;  // device ID & 0xFFE0
  uint8_t Generation;
};
constexpr GenerationRow kGenerationTable[] = {
    {0x5180, kGeneration5},
    {0x7A00, kGeneration4},
    {0x7A80, kGeneration4},
};

// The generation cache: 0xFF until a recognised bridge has been seen.
uint8_t mChipsetGeneration = kGenerationUnknown;

constexpr uint64_t LpcRegister(uint32_t reg) {
  return PciConfigAddress(0, kBridgeDevice, kLpcFunction, reg);
}

// Whether the board uses register 0xA0 at all.
bool LpcEnableFlagSet() {
  return (MmioRead32(PcrAddress(kPidLpcEnableFlag, kLpcEnableFlagOffset)) & kLpcEnableFlagBit) != 0;
}

}  // namespace

// Returns 4 or 5 for a recognised bridge, 0xFF otherwise (not cached, so the
// next call reads the device ID again).
uint8_t GetChipsetGeneration() {
  if (mChipsetGeneration != kGenerationUnknown) {
    return mChipsetGeneration;
  }
  const uint16_t family = MmioRead16(LpcRegister(kLpcDeviceId)) & kLpcDeviceIdFamilyMask;
  uint8_t generation = kGenerationUnknown;
  for (const GenerationRow &row : kGenerationTable) {
    if (row.DeviceIdFamily == family) {
      generation = row.Generation;
      break;
    }
  }
  mChipsetGeneration = generation;
  return generation;
}

void ResetLpcDecodeState() { mChipsetGeneration = kGenerationUnknown; }

bool LpcDecodeIsLocked() {
  if (GetChipsetGeneration() == kGeneration4) {
    return (MmioRead32(PcrAddress(kPidDecode, kDecodeLockGen4)) & kDecodeLockGen4Bit) != 0;
  }
  return (MmioRead32(PcrAddress(kPidDecode, kDecodeLockOther)) & kDecodeLockOtherBit) != 0;
}

// Adds enables to the bridge's I/O decode. Returns EFI_SUCCESS (also when
// register 0xA0 already holds enables, writing nothing) or EFI_UNSUPPORTED
// when the decode settings are locked (nothing written).
EFI_STATUS EnableLpcIoDecode(uint16_t enables) {
  const uint16_t ioe = MmioRead16(LpcRegister(kLpcIoEnables));
  uint16_t current = 0;
  if (LpcEnableFlagSet()) current = MmioRead16(LpcRegister(kLpcRegisterA0));
  if (enables == current) {
    return EFI_SUCCESS;
  }
  if (LpcDecodeIsLocked()) {
    return EFI_UNSUPPORTED;
  }
  const uint16_t value = static_cast<uint16_t>(ioe | enables);
  // The sideband copy first, then the bridge's own register, then 0xA0.
  MmioWrite16(PcrAddress(kPidDecode, kDecodeIoEnablesCopy), value);
  MmioWrite16(LpcRegister(kLpcIoEnables), value);
  MmioWrite16(LpcRegister(kLpcRegisterA0), enables);
  return EFI_SUCCESS;
}

EFI_STATUS AddLpcIoDecode(uint16_t enables) {
  // Register 0xA0 first, then the flag: the order the readiness wait has
  // always used.
  const uint16_t current = MmioRead16(LpcRegister(kLpcRegisterA0));
  if (!LpcEnableFlagSet()) return EFI_UNSUPPORTED;
  return EnableLpcIoDecode(static_cast<uint16_t>(current | enables));
}

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The record pcd_spy.efi keeps of calls through the token-number PCD
// protocol, installed as a protocol of its own so that pcd_probe.efi can
// print it.
#pragma once

#include <stdint.h>

#include "uefi/efi_base.h"

constexpr EFI_GUID kPcdSpyLogGuid = {
    0xB568735A, 0x5596, 0x412A, {0xA4, 0xAD, 0xB0, 0x43, 0x8F, 0x2A, 0x77, 0x87}};

// Member codes of a recorded call.
enum PcdSpyMember : uint32_t {
  PcdSpyGet8 = 1,
  PcdSpyGet16,
  PcdSpyGet32,
  PcdSpySet8,
  PcdSpySet16,
  PcdSpySet32,
  PcdSpySet64,
  PcdSpySetBool,
};

struct PcdSpyCall {
  uint32_t member;
  uint32_t token;
  uint64_t value;
  uint64_t status;  // of a set
};

constexpr uint32_t kPcdSpyCallMax = 32;

struct PcdSpyLog {
  uint32_t count;  // calls made; only the first kPcdSpyCallMax are kept
  uint32_t reserved;
  PcdSpyCall calls[kPcdSpyCallMax];
};

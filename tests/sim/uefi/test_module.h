// SPDX-License-Identifier: BSD-2-Clause-Patent
// Shared by the loader test and its test module.
#pragma once

#include "uefi/efi_base.h"

// Vendor GUID of the variable "LoaderTestMode" (one byte) that tells the
// test module what to do in its entry point.
constexpr EFI_GUID kLoaderTestVendorGuid = {
    0x5E0C1D2A, 0x3B4F, 0x4A61, {0x9C, 0x7D, 0x21, 0x8E, 0x44, 0x10, 0xB6, 0x5F}};

// The protocol the test module installs.
constexpr EFI_GUID kLoaderTestProtocolGuid = {
    0x7A31C6E2, 0x0D5B, 0x4F29, {0x8B, 0x14, 0x6E, 0x93, 0x2C, 0xA7, 0x51, 0x08}};

struct LoaderTestProtocol;
typedef uint64_t(EFIAPI *LOADER_TEST_GET_COUNT)(LoaderTestProtocol *This);

struct LoaderTestProtocol {
  uint64_t EntryCount;  // the module global counter, as seen by this load's entry
  LOADER_TEST_GET_COUNT GetCount;
};

enum LoaderTestMode : uint8_t {
  LoaderTestResident = 0,      // allocate, create an event, install, succeed
  LoaderTestLeakyFailure = 1,  // fail, leaving an event and an in-image interface behind
  LoaderTestPoolRecordFailure =
      2,  // fail, leaving a pool record with a code pointer and an event context
  LoaderTestCleanFailure = 3,   // fail after undoing everything
  LoaderTestResetInEntry = 4,   // ResetSystem from the entry point
  LoaderTestResetInNotify = 5,  // ResetSystem from a notify function run by SignalEvent
};

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The IpmiBootOverride protocol interface: what the BMC's boot flags asked
// of this boot and what the driver did about it, for a platform boot
// manager that acts on the request itself. Installed on the driver handle,
// once per boot, by a board whose profile honours the BMC's boot-device
// request and whose BMC answered the boot flags; a read-only record.
#pragma once

#include "uefi/efi_base.h"

inline constexpr EFI_GUID kIpmiBootOverrideProtocolGuid = {
    0x7598F1DF, 0x9FC4, 0x4375, {0x8B, 0x64, 0x8A, 0x26, 0xB1, 0x8A, 0x45, 0x74}};

constexpr uint32_t kIpmiBootOverrideRevision = 0x00010000;

// What the driver did.
constexpr uint8_t kBootOverrideActionNone = 0;
constexpr uint8_t kBootOverrideActionBootNext = 1;       // BootNext = BootNext below
constexpr uint8_t kBootOverrideActionOsIndications = 2;  // BOOT_TO_FW_UI set in OsIndications

// Why, when it did nothing (and what was reported then).
constexpr uint8_t kBootOverrideReasonHonoured = 0;
constexpr uint8_t kBootOverrideReasonNotValid = 1;          // the flags' valid bit is clear
constexpr uint8_t kBootOverrideReasonNoOverride = 2;        // selector 0
constexpr uint8_t kBootOverrideReasonCmosClearFirst = 3;    // a CMOS-clear reset comes first
constexpr uint8_t kBootOverrideReasonNoUefiEquivalent = 4;  // safe mode, diagnostic partition
constexpr uint8_t kBootOverrideReasonReservedSelector = 5;  // 0xA, 0xC to 0xE
constexpr uint8_t kBootOverrideReasonNoMatchingOption = 6;  // no such Boot#### (or instance)
constexpr uint8_t kBootOverrideReasonSetupNotOffered = 7;   // OsIndicationsSupported lacks it
constexpr uint8_t kBootOverrideReasonVariableFailed = 8;    // the variable could not be written
// The acknowledgement was refused (the SEL entry's reason only; the record
// shows it in WriteBack).
constexpr uint8_t kBootOverrideReasonWriteBackRefused = 9;

// WriteBack bits: what the BMC was told.
constexpr uint8_t kBootOverrideFlagsCleared = 0x01;          // parameter 5 written, valid bit clear
constexpr uint8_t kBootOverrideBiosPostAcknowledged = 0x02;  // parameter 4: BIOS/POST handled
constexpr uint8_t kBootOverrideWriteRefused = 0x04;          // a write failed; not repeated

struct IpmiBootOverride {
  uint32_t Revision;   // kIpmiBootOverrideRevision
  uint8_t Flags[5];    // boot flags data bytes 1 to 5 as the BMC held them
  uint8_t Selector;    // data byte 2 bits 5:2
  uint8_t Instance;    // data byte 5 bits 4:0
  uint8_t Persistent;  // 1: every boot; 0: this boot only
  uint8_t Efi;         // 1: boot type EFI; 0: legacy (honoured as UEFI)
  uint8_t Action;      // kBootOverrideAction*
  uint8_t Reason;      // kBootOverrideReason*
  uint8_t WriteBack;   // kBootOverride* bits above
  uint16_t BootNext;   // the Boot#### set, with kBootOverrideActionBootNext
  uint8_t Reserved[2];
};
static_assert(sizeof(IpmiBootOverride) == 20, "IpmiBootOverride is 20 bytes");
static_assert(offsetof(IpmiBootOverride, Flags) == 4, "IpmiBootOverride layout");
static_assert(offsetof(IpmiBootOverride, Selector) == 9, "IpmiBootOverride layout");
static_assert(offsetof(IpmiBootOverride, Instance) == 10, "IpmiBootOverride layout");
static_assert(offsetof(IpmiBootOverride, Persistent) == 11, "IpmiBootOverride layout");
static_assert(offsetof(IpmiBootOverride, Efi) == 12, "IpmiBootOverride layout");
static_assert(offsetof(IpmiBootOverride, Action) == 13, "IpmiBootOverride layout");
static_assert(offsetof(IpmiBootOverride, Reason) == 14, "IpmiBootOverride layout");
static_assert(offsetof(IpmiBootOverride, WriteBack) == 15, "IpmiBootOverride layout");
static_assert(offsetof(IpmiBootOverride, BootNext) == 16, "IpmiBootOverride layout");
static_assert(offsetof(IpmiBootOverride, Reserved) == 18, "IpmiBootOverride layout");

// SPDX-License-Identifier: BSD-2-Clause-Patent
// Byte layout of the ACPI Service Processor Management Interface table
// (signature "SPMI", revision 5, 65 bytes).
#pragma once

#include "uefi/protocols/acpi.h"

#pragma pack(push, 1)

struct SpmiTable {
  EFI_ACPI_DESCRIPTION_HEADER Header;
  uint8_t InterfaceType;  // 1 KCS, 3 BT, 4 SSIF
  uint8_t Reserved0;      // 0x01 for backward compatibility
  uint16_t SpecificationRevision;
  uint8_t InterruptType;
  uint8_t Gpe;
  uint8_t Reserved1;
  uint8_t PciDeviceFlag;
  uint32_t GlobalSystemInterrupt;
  EFI_ACPI_GENERIC_ADDRESS BaseAddress;
  uint8_t PciSegmentGroupOrUid1;
  uint8_t PciBusOrUid2;
  uint8_t PciDeviceOrUid3;
  uint8_t PciFunctionOrUid4;
  uint8_t Reserved2;
};
static_assert(sizeof(SpmiTable) == 65, "SPMI table is 65 bytes");
static_assert(offsetof(SpmiTable, Header) == 0, "SPMI layout");
static_assert(offsetof(SpmiTable, InterfaceType) == 36, "SPMI layout");
static_assert(offsetof(SpmiTable, Reserved0) == 37, "SPMI layout");
static_assert(offsetof(SpmiTable, SpecificationRevision) == 38, "SPMI layout");
static_assert(offsetof(SpmiTable, InterruptType) == 40, "SPMI layout");
static_assert(offsetof(SpmiTable, Gpe) == 41, "SPMI layout");
static_assert(offsetof(SpmiTable, Reserved1) == 42, "SPMI layout");
static_assert(offsetof(SpmiTable, PciDeviceFlag) == 43, "SPMI layout");
static_assert(offsetof(SpmiTable, GlobalSystemInterrupt) == 44, "SPMI layout");
static_assert(offsetof(SpmiTable, BaseAddress) == 48, "SPMI layout");
static_assert(offsetof(SpmiTable, BaseAddress) + offsetof(EFI_ACPI_GENERIC_ADDRESS, Address) == 52,
              "SPMI layout");
static_assert(offsetof(SpmiTable, PciSegmentGroupOrUid1) == 60, "SPMI layout");
static_assert(offsetof(SpmiTable, PciBusOrUid2) == 61, "SPMI layout");
static_assert(offsetof(SpmiTable, PciDeviceOrUid3) == 62, "SPMI layout");
static_assert(offsetof(SpmiTable, PciFunctionOrUid4) == 63, "SPMI layout");
static_assert(offsetof(SpmiTable, Reserved2) == 64, "SPMI layout");

constexpr uint8_t kSpmiRevision = 5;
constexpr uint8_t kSpmiInterfaceKcs = 1;
constexpr uint8_t kSpmiInterfaceBt = 3;
constexpr uint8_t kSpmiInterfaceSsif = 4;

#pragma pack(pop)

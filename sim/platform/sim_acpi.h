// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated ACPI support of the platform: the ACPI table protocol
// (InstallAcpiTable copies the table into ACPI memory below 4 GiB, computes
// its checksum and links it from the XSDT), the ACPI SDT protocol
// (GetAcpiTable by index, with the version mask of each table), the
// platform's DSDT and FADTs (whose DSDT and X_DSDT fields point at the
// DSDT, or at a second copy of it), and a dump of every table as a binary file for `iasl -d`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "uefi/protocols/acpi.h"

namespace sim {

class SimFirmware;

class SimAcpi {
 public:
  struct Table {
    std::string signature;
    EFI_ACPI_TABLE_VERSION version = 0;
    UINTN key = 0;
    uint8_t *address = nullptr;  // the installed copy (the driver may write into a DSDT)
    uint32_t length = 0;
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(address, address + length); }
  };

  // One FADT the platform publishes.
  struct FadtSpec {
    EFI_ACPI_TABLE_VERSION version = 0x7E;  // the version mask GetAcpiTable reports
    bool dsdt32 = true;                     // fill the 32-bit DSDT field
    bool xDsdt = true;                      // fill X_DSDT
    uint32_t length = sizeof(EFI_ACPI_FADT);
    bool secondDsdt = false;  // the fields name a second copy of the DSDT instead
  };

  explicit SimAcpi(SimFirmware *firmware = nullptr);
  ~SimAcpi();
  SimAcpi(const SimAcpi &) = delete;
  SimAcpi &operator=(const SimAcpi &) = delete;

  // Reads the "acpi" object of a scenario (keys documented in the .cpp).
  void Configure(const nlohmann::json &config);

  // Publishes the platform tables: the DSDT (an AML table as iasl writes
  // it; its checksum is recomputed) and one FADT per FadtSpec, in that order.
  void SetPlatformTables(const std::vector<uint8_t> &dsdt, const std::vector<FadtSpec> &fadts);

  // Installs the ACPI table protocol and the ACPI SDT protocol (each on a
  // handle of its own) into the firmware given at construction.
  void Install(bool tableProtocol = true, bool sdtProtocol = true);
  EFI_ACPI_TABLE_PROTOCOL *TableProtocol();
  EFI_ACPI_SDT_PROTOCOL *SdtProtocol();

  // Every table GetAcpiTable enumerates, in order (the XSDT is not among them).
  std::vector<Table> Tables() const;
  std::vector<Table> TablesWithSignature(const std::string &signature) const;
  // Tables installed through InstallAcpiTable, in order.
  std::vector<Table> InstalledTables() const;
  std::vector<uint8_t> Xsdt() const;
  // The installed DSDT as it is now, or empty.
  std::vector<uint8_t> Dsdt() const;
  uint8_t *DsdtAddress() const;
  // The second copy of the DSDT as it is now, or empty when no FADT names
  // one. GetAcpiTable does not enumerate it; only FADT fields lead to it.
  std::vector<uint8_t> SecondDsdt() const;

  // Writes every table and the XSDT into directory as <sig>.dat, numbered
  // <sig>1.dat, <sig>2.dat, ... when a signature occurs more than once.
  // Returns the paths in table order (XSDT last).
  std::vector<std::string> DumpTables(const std::string &directory) const;

  // Every InstallAcpiTable call: (size passed, status returned).
  struct InstallCall {
    UINTN size;
    EFI_STATUS status;
  };
  const std::vector<InstallCall> &InstallCalls() const;
  // The next InstallAcpiTable returns status (once, or always).
  void FailInstall(EFI_STATUS status, bool always = false);
  // After each InstallAcpiTable, reinstall the RSDP as the ACPI 2.0
  // configuration table, which signals that event group, as firmware does.
  void SetSignalGroupOnInstall(bool on);

  static bool ChecksumValid(const std::vector<uint8_t> &table);

  // The model's state; opaque, public only so that the protocol thunks can name it.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim

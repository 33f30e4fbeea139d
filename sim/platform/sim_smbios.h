// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated SMBIOS protocol of the platform: records stored as copies
// with handles assigned on Add, GetNext by type returning the stored copy
// (writing into it changes what is published), string updates, removal,
// and the published table rebuilt from the records the way a firmware
// implementation builds it (records in order of addition, then the type 127
// end-of-table record under handle 0xFEFF), written in the format
// `dmidecode --from-dump` reads. Add with handle 0xFFFE assigns the lowest
// free handle; with any other handle it stores the record under that handle
// or, when a record holds it already, refuses with EFI_ALREADY_STARTED.
// Once installed, every change (Add, Remove, UpdateString, a platform
// record added later) publishes the table anew as the SMBIOS 3.0
// configuration table, as firmware does, which signals that table's event
// group.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "uefi/protocols/smbios.h"

namespace sim {

class SimFirmware;

class SimSmbios {
 public:
  struct Record {
    EFI_SMBIOS_HANDLE handle = 0;
    uint8_t type = 0;
    EFI_HANDLE producer = nullptr;
    std::vector<uint8_t> bytes;  // formatted area, string set and its final zero

    const EFI_SMBIOS_TABLE_HEADER *Header() const {
      return reinterpret_cast<const EFI_SMBIOS_TABLE_HEADER *>(bytes.data());
    }
    uint8_t Length() const { return bytes.size() > 1 ? bytes[1] : 0; }
    // The formatted area, Length bytes.
    std::vector<uint8_t> Formatted() const;
    // String n (1-based) of the set, or nullopt when the set has fewer strings.
    std::optional<std::string> String(uint8_t number) const;
    std::vector<std::string> Strings() const;
  };

  SimSmbios();
  ~SimSmbios();
  SimSmbios(const SimSmbios &) = delete;
  SimSmbios &operator=(const SimSmbios &) = delete;

  // Reads the "smbios" object of a scenario (keys documented in the .cpp).
  // Replaces every record with the platform's own records.
  void Configure(const nlohmann::json &config);

  // Installs EFI_SMBIOS_PROTOCOL on a new handle of the firmware.
  EFI_HANDLE Install(SimFirmware &firmware);
  EFI_SMBIOS_PROTOCOL *Protocol();

  // Adds a record as the platform would (formatted area and strings given
  // apart). handle 0xFFFE assigns one. Returns the handle.
  EFI_SMBIOS_HANDLE AddPlatformRecord(std::vector<uint8_t> formatted,
                                      const std::vector<std::string> &strings,
                                      EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED);
  void Clear();

  // Copies of the stored records, in table order.
  std::vector<Record> Records() const;
  std::vector<Record> RecordsOfType(uint8_t type) const;

  // The structure table as published: every record, then type 127.
  std::vector<uint8_t> TableBytes() const;
  // The SMBIOS 3.0 64-bit entry point for a table at tableAddress.
  std::vector<uint8_t> EntryPoint(uint64_t tableAddress) const;
  // Entry point at offset 0 and the table at offset 0x20, the address the
  // entry point names: the layout `dmidecode --from-dump` reads.
  std::vector<uint8_t> DumpImage() const;
  void WriteDump(const std::string &path) const;

  // Faults: Add of a record of this type (or any type with -1) returns
  // status, once or always.
  void FailAdd(int type, EFI_STATUS status, bool always = false);
  // GetNext for this type filter returns EFI_NOT_FOUND once the given
  // number of successful lookups of that type has been made.
  void FailGetNextAfter(uint8_t type, unsigned successfulLookups);
  unsigned AddCalls() const;
  // Every record passed to Add, as the caller built it (before the handle
  // was assigned), in call order; failed calls included.
  const std::vector<std::vector<uint8_t>> &AddedRecords() const;

  uint8_t MajorVersion() const;
  uint8_t MinorVersion() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated platform pieces the table tests judge with: the SMBIOS
// protocol, the ACPI protocols and the System Info Parameters of the BMC
// model. A fault here would hide a fault of the driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/tables/tables_fixture.h"

namespace tablestest {
namespace {

// Calls the simulated SMBIOS and ACPI protocols through their own function pointers, and the
// system info commands through the BMC model's Handle, then checks the results against the models'
// accessors. The SMBIOS and ACPI tests that use a protocol must run InstallSmbios or InstallAcpi
// first, while the system info tests work on the fixture's bmc directly. Bad input is tested
// beside good input, because a model that accepts too much would let a wrong table or request pass
// in the driver tests.
class ModelsTest : public TablesTest {};

TEST_F(ModelsTest, SmbiosAddAssignsHandlesAndGetNextReturnsTheStoredCopy) {
  InstallSmbios();  // type 0 at handle 0
  EFI_SMBIOS_PROTOCOL *p = smbios->Protocol();
  // Type 0x26 is 38 and length 0x12 is 18, so the last two of these 20 bytes lie outside the
  // formatted area. They are the double zero that ends a record without strings.
  uint8_t record[] = {0x26, 0x12, 0xFF, 0xFF, 1, 0x20, 0x20, 0xFF, 0xA3, 0x0C,
                      0,    0,    0,    0,    0, 0,    0,    0,    0,    0};
  // The reserved value asks Add to choose the handle. Handle 0 belongs to the type 0 record, so 1
  // is expected.
  EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
  ASSERT_EQ(p->Add(p, nullptr, &handle, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(record)),
            EFI_SUCCESS);
  EXPECT_EQ(handle, 1);
  // An explicit handle is a demand, not a hint: one already in use is refused instead of being
  // replaced by a free one.
  EFI_SMBIOS_HANDLE taken = 1;
  EXPECT_EQ(p->Add(p, nullptr, &taken, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(record)),
            EFI_ALREADY_STARTED);

  // Here the reserved value means "start before the first record"; the type filter then skips the
  // type 0 record.
  EFI_SMBIOS_HANDLE next = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TYPE type = 38;
  EFI_SMBIOS_TABLE_HEADER *found = nullptr;
  ASSERT_EQ(p->GetNext(p, &next, &type, &found, nullptr), EFI_SUCCESS);
  EXPECT_EQ(next, 1);
  EXPECT_EQ(found->Handle, 1);
  EXPECT_NE(reinterpret_cast<uint8_t *>(found), record) << "a copy, not the caller's buffer";
  // Byte 4 was 1 in the caller's record. Reading 3 back through RecordsOfType shows that GetNext
  // hands out the stored record itself, so edits need no further call.
  reinterpret_cast<uint8_t *>(found)[4] = 0x03;  // written in place
  EXPECT_EQ(smbios->RecordsOfType(38).at(0).Formatted()[4], 0x03);
  // The search goes on after handle 1 and finds no second type 38. The handle falls back to the
  // reserved value, ready for a new search.
  EXPECT_EQ(p->GetNext(p, &next, &type, &found, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(next, SMBIOS_HANDLE_PI_RESERVED);

  EFI_SMBIOS_STRING_NUMBER number = 2;
  EFI_SMBIOS_HANDLE zero = 0;
  EXPECT_EQ(p->UpdateString(p, &zero, &number, "2.00.0000"), EFI_SUCCESS);
  EXPECT_EQ(smbios->RecordsOfType(0).at(0).String(2), std::optional<std::string>("2.00.0000"));
  EXPECT_EQ(p->Remove(p, 1), EFI_SUCCESS);
  EXPECT_TRUE(smbios->RecordsOfType(38).empty());
}

TEST_F(ModelsTest, SmbiosDumpHasTheEntryPointAndTheTableWhereItSays) {
  InstallSmbios({{"biosVersion", "X.1"}});
  const std::vector<uint8_t> image = smbios->DumpImage();
  ASSERT_GE(image.size(), 0x20u);
  EXPECT_EQ(std::string(image.begin(), image.begin() + 5), "_SM3_");
  uint8_t sum = 0;
  // The entry point is 0x18 bytes long and its checksum byte makes them add up to 0 modulo 256,
  // hence the 8-bit sum.
  for (int i = 0; i < 0x18; ++i) sum = static_cast<uint8_t>(sum + image[i]);
  EXPECT_EQ(sum, 0);
  uint64_t address = 0;
  // The 64-bit table address is at offset 16 and the 32-bit table size at offset 12. In a dump the
  // address counts from the start of the image: 0x20, past the entry point and its padding.
  std::memcpy(&address, image.data() + 16, 8);
  uint32_t size = 0;
  std::memcpy(&size, image.data() + 12, 4);
  EXPECT_EQ(address, 0x20u);
  EXPECT_EQ(image.size(), 0x20u + size);
  // The table ends with the type 127 record.
  EXPECT_EQ(std::vector<uint8_t>(image.end() - 6, image.end() - 4), Bytes({127, 4}));
}

TEST_F(ModelsTest, SmbiosConfigureNamesUnknownKeys) {
  // The keys are misspelt on purpose. A typing error in a scenario has to throw, at the top level
  // and inside a nested object, or the test would quietly run with defaults.
  EXPECT_THROW(smbios->Configure({{"biosVerison", "1"}}), std::runtime_error);
  EXPECT_THROW(smbios->Configure({{"type38", {{"lenght", 0x10}}}}), std::runtime_error);
}

TEST_F(ModelsTest, AcpiInstallChecksLengthComputesChecksumAndLinksTheXsdt) {
  InstallAcpi();
  EFI_ACPI_TABLE_PROTOCOL *p = acpi->TableProtocol();
  std::vector<uint8_t> table(40, 0);
  std::memcpy(table.data(), "TEST", 4);
  // Low byte of the little-endian Length field; the three bytes above it stay 0. 40 is the 36-byte
  // ACPI header plus 4 bytes of content.
  table[4] = 40;
  table[9] = 0x77;  // wrong on purpose
  UINTN key = 0;
  // A buffer size of 39 contradicts the Length of 40 in the header.
  EXPECT_EQ(p->InstallAcpiTable(p, table.data(), 39, &key), EFI_INVALID_PARAMETER);
  ASSERT_EQ(p->InstallAcpiTable(p, table.data(), 40, &key), EFI_SUCCESS);
  const auto installed = acpi->TablesWithSignature("TEST");
  ASSERT_EQ(installed.size(), 1u);
  // Without the checksum byte the table adds up to 0x68, and 0x77 makes that 0xDF, so a valid sum
  // proves that the installation computed the byte anew.
  EXPECT_TRUE(sim::SimAcpi::ChecksumValid(installed[0].Bytes()));
  EXPECT_NE(installed[0].address, table.data());
  const std::vector<uint8_t> xsdt = acpi->Xsdt();
  EXPECT_TRUE(sim::SimAcpi::ChecksumValid(xsdt));
  bool linked = false;
  // XSDT entries are 8-byte addresses right after the 36-byte header. They are not 8-byte aligned
  // there, so they are copied out rather than read through a pointer.
  for (size_t at = 36; at + 8 <= xsdt.size(); at += 8) {
    uint64_t entry = 0;
    std::memcpy(&entry, xsdt.data() + at, 8);
    linked = linked || entry == reinterpret_cast<uint64_t>(installed[0].address);
  }
  EXPECT_TRUE(linked);
  // The ACPI 2.0 configuration table now names the RSDP.
  EXPECT_EQ(firmware->SystemTable()->NumberOfTableEntries, 1u);
}

TEST_F(ModelsTest, AcpiSdtListsTablesWithVersionMasksAndFadtPointsAtTheDsdt) {
  // The two FADTs cover opposite cases: the old one gives the DSDT in the 32-bit field alone, the
  // modern one in the 64-bit field alone.
  sim::SimAcpi::FadtSpec old;
  old.version = 0x02;
  old.xDsdt = false;
  sim::SimAcpi::FadtSpec modern;
  modern.version = 0x7C;
  modern.dsdt32 = false;
  InstallAcpi({}, {old, modern});
  EFI_ACPI_SDT_PROTOCOL *sdt = acpi->SdtProtocol();
  std::vector<std::pair<std::string, EFI_ACPI_TABLE_VERSION>> seen;
  EFI_ACPI_SDT_HEADER *table = nullptr;
  EFI_ACPI_TABLE_VERSION version = 0;
  UINTN key = 0;
  for (UINTN i = 0; sdt->GetAcpiTable(i, &table, &version, &key) == EFI_SUCCESS; ++i) {
    seen.emplace_back(std::string(reinterpret_cast<const char *>(table), 4), version);
    if (std::string(reinterpret_cast<const char *>(table), 4) == "FACP") {
      const EFI_ACPI_FADT *fadt = reinterpret_cast<const EFI_ACPI_FADT *>(table);
      const uint64_t dsdt32 = fadt->Dsdt;  // copies: the fields are packed
      const uint64_t xDsdt = fadt->XDsdt;
      if (version == 0x02) {
        // The simulated tables live in host memory, which may lie above 4 GiB. The 32-bit field
        // cannot hold such an address, so the comparison is left out then.
        if (reinterpret_cast<uintptr_t>(acpi->DsdtAddress()) <= 0xFFFFFFFFu) {
          EXPECT_EQ(dsdt32, reinterpret_cast<uintptr_t>(acpi->DsdtAddress()));
        }
        EXPECT_EQ(xDsdt, 0u);
      } else {
        EXPECT_EQ(dsdt32, 0u);
        EXPECT_EQ(xDsdt, reinterpret_cast<uint64_t>(acpi->DsdtAddress()));
      }
    }
  }
  // The DSDT's mask is the union of both FADT masks: 0x02 | 0x7C = 0x7E.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, EFI_ACPI_TABLE_VERSION>>{
                      {"DSDT", 0x7E}, {"FACP", 0x02}, {"FACP", 0x7C}}));
}

TEST_F(ModelsTest, SysInfoStoresBlocksAndAnswersThemBack) {
  auto set = [&](std::vector<uint8_t> data) {
    return bmc.Handle(sim::IpmiRequest{0x06, 0, 0x58, data}, "test")->completionCode;
  };
  // Parameter 1, block 0, encoding 0, string length 16. The first block has room for 14 characters
  // after encoding and length, so "OP" has to follow in block 1.
  std::vector<uint8_t> block0 = {0x01, 0x00, 0x00, 0x10};
  for (char c : std::string("ABCDEFGHIJKLMN")) block0.push_back(static_cast<uint8_t>(c));
  std::vector<uint8_t> block1 = {0x01, 0x01, 'O', 'P'};
  block1.resize(18, 0);
  EXPECT_EQ(set(block0), 0x00);
  EXPECT_EQ(bmc.sysInfo.Parameter(1)->Complete(), false);
  EXPECT_EQ(set(block1), 0x00);
  EXPECT_EQ(bmc.sysInfo.String(1), std::optional<std::string>("ABCDEFGHIJKLMNOP"));
  EXPECT_EQ(set({0x01, 0x02, 'x'}), 0xC7) << "a block is always 16 bytes";
  // 18 bytes is the right length, so the refusal comes from the parameter number and not from the
  // length check.
  EXPECT_EQ(set(std::vector<uint8_t>(18, 0x09)), 0x80) << "parameter 9 is no string";

  auto get = bmc.Handle(sim::IpmiRequest{0x06, 0, 0x59, {0x00, 0x01, 0x01, 0x00}}, "test");
  ASSERT_TRUE(get.has_value());
  EXPECT_EQ(get->data, Bytes({0x11, 0x01, 'O', 'P', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Bit 7 of the first byte asks for the parameter revision without the data.
  get = bmc.Handle(sim::IpmiRequest{0x06, 0, 0x59, {0x80, 0x00, 0x00, 0x00}}, "test");
  EXPECT_EQ(get->data, Bytes({0x11})) << "revision only";
}

TEST_F(ModelsTest, SysInfoDumpFeedsBackIntoConfigure) {
  // The string has 19 characters, more than the 14 of a first block, so the round trip covers a
  // value spread over two blocks.
  bmc.sysInfo.Configure(
      {{"setInProgress", 1},
       {"busyAnswers", {1, 2}},
       {"parameters", {{"1", {{"encoding", 0}, {"string", "V1.2.3-long-version"}}}}}});
  const nlohmann::json dump = bmc.sysInfo.Dump();
  sim::BmcSysInfo copy;
  copy.Configure(dump);
  EXPECT_EQ(copy.Dump(), dump);
  EXPECT_EQ(copy.String(1), std::optional<std::string>("V1.2.3-long-version"));
  EXPECT_THROW(copy.Configure({{"busy", 1}}), std::runtime_error);
  EXPECT_THROW(copy.Configure({{"parameters", {{"1", {{"text", "x"}}}}}}), std::runtime_error);
}

}  // namespace
}  // namespace tablestest

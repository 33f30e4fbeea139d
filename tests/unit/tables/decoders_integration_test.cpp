// SPDX-License-Identifier: BSD-2-Clause-Patent
// The published tables judged by the outside decoders: `dmidecode
// --from-dump` on the SMBIOS table the simulated firmware publishes, and
// `iasl -d` on every SPMI table and on the patched DSDT.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/protocol_notify.h"
#include "tables/smbios_records.h"
#include "tables/spmi_table.h"
#include "tests/unit/tables/tables_fixture.h"
#include "uefi/protocols/well_known_guids.h"

namespace tablestest {
namespace {

struct CommandResult {
  int status;
  std::string output;  // stdout and stderr
};

CommandResult Shell(const std::string &command) {
  CommandResult result{-1, ""};
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string ReadText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DecoderTest : public TablesTest {
 protected:
  DecoderTest() {
    char pattern[] = "/tmp/ipmi_tables_XXXXXX";
    const char *made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    dir_ = made != nullptr ? made : "/tmp";
  }
  ~DecoderTest() override { Shell("rm -rf '" + dir_ + "'"); }

  // The text of one structure of the given DMI type in dmidecode's output.
  std::string Dmidecode(const std::string &typeFilter) {
    const std::string dump = dir_ + "/smbios.bin";
    smbios->WriteDump(dump);
    const CommandResult r =
        Shell(std::string(DMIDECODE_EXECUTABLE) + " --from-dump '" + dump + "' -t " + typeFilter);
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  }

  // iasl -d of a dumped table; returns the disassembly and iasl's own output.
  CommandResult Disassemble(const std::string &path) {
    const CommandResult r = Shell(std::string(IASL_EXECUTABLE) + " -d '" + path + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string dsl = path.substr(0, path.size() - 4) + ".dsl";
    return CommandResult{r.status, ReadText(dsl) + "\n--- iasl ---\n" + r.output};
  }

  std::string dir_;
};

// The value dmidecode or iasl prints for a field ("Name: value" or
// "[...] Name : value"), first occurrence; "" when absent.
std::string Field(const std::string &text, const std::string &name) {
  const std::regex line("(^|\\n)[^\\n]*?" + name + " ?: ([^\\n]*)");
  std::smatch m;
  if (!std::regex_search(text, m, line)) return "";
  std::string value = m[2];
  while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
  return value;
}

struct DmiCase {
  uint32_t selected;
  const char *interfaceType;
  const char *baseAddress;
  const char *hostInterfaceType;
};

class DmidecodeCases : public DecoderTest, public ::testing::WithParamInterface<DmiCase> {};

TEST_P(DmidecodeCases, Types38And42DecodeToWhatTheDriverMeant) {
  const DmiCase &c = GetParam();
  InstallSmbios();
  InstallSelfTestLog(0x83, 0x15, 0x02, 0x57, 0x01);
  SelectInterface(c.selected, false);
  void *registration = nullptr;
  CreateProtocolNotify(&kSmbiosProtocolGuid, SmbiosNotify, &registration);

  const std::string t38 = Dmidecode("38");
  EXPECT_NE(t38.find("IPMI Device Information"), std::string::npos) << t38;
  EXPECT_EQ(Field(t38, "Interface Type"), c.interfaceType) << t38;
  EXPECT_EQ(Field(t38, "Specification Version"), "2.0") << t38;
  // dmidecode shows the 7-bit form of the 8-bit address 0x20.
  EXPECT_EQ(Field(t38, "I2C Slave Address"), "0x10") << t38;
  EXPECT_EQ(Field(t38, "NV Storage Device"), "Not Present") << t38;
  EXPECT_EQ(Field(t38, "Base Address"), c.baseAddress) << t38;

  const std::string t42 = Dmidecode("42");
  EXPECT_NE(t42.find("Management Controller Host Interface"), std::string::npos) << t42;
  EXPECT_EQ(Field(t42, "Host Interface Type"), c.hostInterfaceType) << t42;

  const std::string t45 = Dmidecode("45");
  EXPECT_EQ(Field(t45, "Firmware Component Name"), "BMC Firmware") << t45;
  EXPECT_EQ(Field(t45, "Firmware Version"), "3.15") << t45;
  EXPECT_EQ(Field(t45, "Manufacturer"), "157") << t45;
  EXPECT_EQ(Field(t45, "State"), "Enabled") << t45;
}

INSTANTIATE_TEST_SUITE_P(
    Interfaces, DmidecodeCases,
    ::testing::Values(DmiCase{1, "KCS (Keyboard Control Style)", "0x0000000000000CA2 (I/O)",
                              "KCS: Keyboard Controller Style"},
                      DmiCase{3, "BT (Block Transfer)", "0x00000000000000E4 (I/O)", "OEM"},
                      DmiCase{4, "SSIF (SMBus System Interface)", "0x10 (SMBus)", "OEM"},
                      DmiCase{5, "Unknown", "0x0000000000000000 (Memory-mapped)", "OEM"}));

TEST_F(DecoderTest, PlatformType38UpdatedInPlaceDecodesOnce) {
  InstallSmbios(
      {{"type38",
        {{"handle", 0x3000}, {"interfaceType", 3}, {"baseAddress", 0xE5}, {"interrupt", 5}}}});
  SelectInterface(InterfaceTypeKcs, true);
  void *registration = nullptr;
  CreateProtocolNotify(&kSmbiosProtocolGuid, SmbiosNotify, &registration);
  const std::string t38 = Dmidecode("38");
  size_t count = 0;
  for (size_t at = t38.find("IPMI Device Information"); at != std::string::npos;
       at = t38.find("IPMI Device Information", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << t38;
  EXPECT_NE(t38.find("Handle 0x3000, DMI type 38"), std::string::npos) << t38;
  EXPECT_EQ(Field(t38, "Interface Type"), "KCS (Keyboard Control Style)") << t38;
  EXPECT_EQ(Field(t38, "Base Address"), "0x0000000000000CA2 (I/O)") << t38;
  EXPECT_EQ(Field(t38, "Interrupt Number"), "") << "interrupt 0: no interrupt line shown\n" << t38;
  EXPECT_EQ(Field(Dmidecode("45"), "Associated Components"), "1");
}

struct SpmiExpectation {
  const char *interfaceType;
  const char *spaceId;
  const char *bitWidth;
  const char *address;
};

TEST_F(DecoderTest, EverySpmiTableDisassemblesWithItsFields) {
  InstallAcpi();
  InstallSelfTestLog(0x01, 0x00, 0x51, 0x00, 0x00);
  SelectInterface(InterfaceTypeKcs, true, true, true);
  InstallSpmiTables(nullptr, nullptr);
  const std::vector<SpmiExpectation> expected = {
      {"01", "01 [SystemIO]", "08", "0000000000000CA2"},
      {"03", "01 [SystemIO]", "08", "00000000000000E4"},
      {"04", "04 [SMBus]", "00", "0000000000000010"},
  };
  std::vector<std::string> spmi;
  for (const std::string &path : acpi->DumpTables(dir_)) {
    if (path.find("/spmi") != std::string::npos) spmi.push_back(path);
  }
  ASSERT_EQ(spmi.size(), expected.size());
  for (size_t i = 0; i < spmi.size(); ++i) {
    const std::string dsl = Disassemble(spmi[i]).output;
    EXPECT_EQ(dsl.find("Incorrect checksum"), std::string::npos) << dsl;
    EXPECT_NE(dsl.find("[Server Platform Management Interface table]"), std::string::npos) << dsl;
    EXPECT_EQ(Field(dsl, "Table Length"), "00000041") << dsl;
    EXPECT_EQ(Field(dsl, "Revision"), "05") << dsl;
    EXPECT_EQ(Field(dsl, "Oem ID"), "\"MOLTEN\"") << dsl;
    EXPECT_EQ(Field(dsl, "Oem Table ID"), "\"V O K \"") << dsl;
    EXPECT_EQ(Field(dsl, "Asl Compiler ID"), "\"VOK.\"") << dsl;
    EXPECT_EQ(Field(dsl, "Interface Type"), expected[i].interfaceType) << dsl;
    EXPECT_EQ(Field(dsl, "Reserved"), "01") << dsl;
    EXPECT_EQ(Field(dsl, "IPMI Spec Version"), "0150") << dsl;
    EXPECT_EQ(Field(dsl, "Space ID"), expected[i].spaceId) << dsl;
    EXPECT_EQ(Field(dsl, "Bit Width"), expected[i].bitWidth) << dsl;
    EXPECT_EQ(Field(dsl, "Encoded Access Width"), "01 [Byte Access:8]") << dsl;
    EXPECT_EQ(Field(dsl, "Address"), expected[i].address) << dsl;
  }
}

struct DsdtCase {
  uint32_t selected;
  bool kcs, bt, ssif;
  const char *kcsd, *btid, *ssis;
};

class PatchedDsdt : public DecoderTest, public ::testing::WithParamInterface<DsdtCase> {};

TEST_P(PatchedDsdt, DisassemblesWithThePatchedValuesAndAValidChecksum) {
  const DsdtCase &c = GetParam();
  InstallAcpi(Fixture("bmc_names"));
  InstallSelfTestLog(0x01, 0x00, 0x02, 0x00, 0x00);
  SelectInterface(c.selected, c.kcs, c.bt, c.ssif);
  InstallSpmiTables(nullptr, nullptr);
  firmware->SignalEventGroup(kEventGroupEndOfDxeGuid);
  std::string dsdtPath;
  for (const std::string &path : acpi->DumpTables(dir_)) {
    if (path.find("/dsdt") != std::string::npos) dsdtPath = path;
  }
  ASSERT_FALSE(dsdtPath.empty());
  const std::string dsl = Disassemble(dsdtPath).output;
  EXPECT_EQ(dsl.find("Incorrect checksum"), std::string::npos) << dsl;
  EXPECT_NE(dsl.find("Name (SRVV, 0x0200)"), std::string::npos) << dsl;
  EXPECT_NE(dsl.find(std::string("Name (\\KCSD, ") + c.kcsd + ")"), std::string::npos) << dsl;
  EXPECT_NE(dsl.find(std::string("Name (^BTID, ") + c.btid + ")"), std::string::npos) << dsl;
  EXPECT_NE(dsl.find(std::string("Name (SSIS, ") + c.ssis + ")"), std::string::npos) << dsl;
  // The method that uses SRVV before its definition is intact.
  EXPECT_NE(dsl.find("Return (SRVV)"), std::string::npos) << dsl;
}

INSTANTIATE_TEST_SUITE_P(Interfaces, PatchedDsdt,
                         ::testing::Values(DsdtCase{1, true, true, true, "One", "Zero", "Zero"},
                                           DsdtCase{3, true, true, true, "Zero", "One", "Zero"},
                                           DsdtCase{4, true, true, true, "Zero", "Zero", "One"},
                                           DsdtCase{5, true, true, true, "Zero", "Zero", "Zero"}));

}  // namespace
}  // namespace tablestest

// The DSDT patch at EndOfDxe: which names get which values, how the DSDT
// is found through the FADTs, and what stays untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <tuple>
#include <vector>

#include "platform/protocols/well_known_guids.h"
#include "tables/dsdt_patch.h"
#include "tables/spmi_table.h"
#include "tests/tables/tables_fixture.h"

namespace tablestest {
namespace {

// The four definitions as iasl encoded them in bmc_names.asl.
const std::vector<uint8_t> kSrvvWord0100 = Bytes({0x08, 'S', 'R', 'V', 'V', 0x0B, 0x00, 0x01});
// In AML, 0x08 opens a Name definition, 0x5C and 0x5E are the root and parent prefixes, and 0x0B
// announces a little-endian word. A bare 0x00 or 0x01 is the constant Zero or One, so a flag flips
// by changing a single byte and the table keeps its length.
const std::vector<uint8_t> kKcsdRootZero = Bytes({0x08, 0x5C, 'K', 'C', 'S', 'D', 0x00});
const std::vector<uint8_t> kBtidParentZero = Bytes({0x08, 0x5E, 'B', 'T', 'I', 'D', 0x00});
const std::vector<uint8_t> kSsisZero = Bytes({0x08, 'S', 'S', 'I', 'S', 0x00});

// Replaces the single occurrence of from by to.
std::vector<uint8_t> Replaced(std::vector<uint8_t> table, const std::vector<uint8_t> &from,
                              const std::vector<uint8_t> &to) {
  // std::search yields the first match, which is enough for fixtures that hold the bytes once.
  // Both arguments must have the same size: a longer replacement would run into the bytes behind
  // the definition.
  auto at = std::search(table.begin(), table.end(), from.begin(), from.end());
  // A non-fatal check, because ASSERT macros cannot be used in a function that returns a value.
  // The copy below therefore needs its own guard against end().
  EXPECT_NE(at, table.end()) << "fixture lacks a definition";
  if (at != table.end()) std::copy(to.begin(), to.end(), at);
  return table;
}

// The table with its checksum byte cleared, for comparisons of content.
std::vector<uint8_t> Content(std::vector<uint8_t> table) {
  // The ACPI table header has a 4-byte signature, a 4-byte length and a revision byte, which puts
  // the checksum at offset 9. The size test lets an empty table pass through.
  if (table.size() > 9) table[9] = 0;
  return table;
}

// Base of the suites below. A test installs the ACPI tables and selects an interface first, then
// calls BootToEndOfDxe and compares the DSDT with a copy taken beforehand.
class DsdtPatchTest : public TablesTest {
 protected:
  // Runs the SPMI step (which arms the patch) with a self-test log of this
  // IPMI version, then signals EndOfDxe.
  void BootToEndOfDxe(uint8_t ipmiVersion = 0x02, bool withLog = true) {
    // The log has to be there before the SPMI step, since SRVV gets its value from the log's IPMI
    // version. With withLog false the ipmiVersion argument has no effect.
    if (withLog) InstallSelfTestLog(0x01, 0x00, ipmiVersion, 0, 0);
    InstallSpmiTables(nullptr, nullptr);
    firmware->SignalEventGroup(kEventGroupEndOfDxeGuid);
  }
};

struct NamesCase {
  const char *what;
  // As the cases use it: 1 is KCS, 3 BT, 4 SSIF, 5 IPMB and 6 USB. The next three fields say which
  // interfaces are ready, independent of the selection.
  uint32_t selected;
  bool kcs, bt, ssif;
  bool kcsd, btid, ssis;  // expected to become One
};

class DsdtNames : public DsdtPatchTest, public ::testing::WithParamInterface<NamesCase> {};

TEST_P(DsdtNames, WritesSrvvAlwaysAndAFlagOnlyForTheSelectedReadyInterface) {
  const NamesCase &c = GetParam();
  const std::vector<uint8_t> original = Fixture("bmc_names");
  InstallAcpi(original);
  SelectInterface(c.selected, c.kcs, c.bt, c.ssif);
  BootToEndOfDxe(0x02);

  // The expected table grows out of the original, so the comparison also proves that no other byte
  // moved. The version lands in the high byte of the word: IPMI version 0x02 gives 0x0200, stored
  // as 0x00, 0x02.
  std::vector<uint8_t> expected =
      Replaced(original, kSrvvWord0100, Bytes({0x08, 'S', 'R', 'V', 'V', 0x0B, 0x00, 0x02}));
  if (c.kcsd)
    expected = Replaced(expected, kKcsdRootZero, Bytes({0x08, 0x5C, 'K', 'C', 'S', 'D', 0x01}));
  if (c.btid)
    expected = Replaced(expected, kBtidParentZero, Bytes({0x08, 0x5E, 'B', 'T', 'I', 'D', 0x01}));
  if (c.ssis) expected = Replaced(expected, kSsisZero, Bytes({0x08, 'S', 'S', 'I', 'S', 0x01}));
  const std::vector<uint8_t> dsdt = acpi->Dsdt();
  // The expected table still carries the old checksum, so that byte is masked on both sides here
  // and the real one is verified by summing below.
  EXPECT_EQ(Content(dsdt), Content(expected)) << c.what;
  EXPECT_TRUE(sim::SimAcpi::ChecksumValid(dsdt)) << c.what << ": checksum brought up to date";
}

// A ready interface that is not selected gets no flag: with KCS selected but not ready, a ready BT
// does not step in. IPMB and USB have no name of their own, so those cases change SRVV alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, DsdtNames,
    ::testing::Values(
        NamesCase{"KCS selected and ready", 1, true, false, false, true, false, false},
        NamesCase{"KCS selected, all ready", 1, true, true, true, true, false, false},
        NamesCase{"KCS selected, not ready", 1, false, true, true, false, false, false},
        NamesCase{"BT selected and ready", 3, false, true, false, false, true, false},
        NamesCase{"BT ready, KCS selected and not ready", 1, false, true, false, false, false,
                  false},
        NamesCase{"SSIF selected and ready", 4, true, false, true, false, false, true},
        NamesCase{"IPMB selected, all ready", 5, true, true, true, false, false, false},
        NamesCase{"USB selected, all ready", 6, true, true, true, false, false, false}));

// The fixtures in which the four names are used before their definitions,
// each with a 0x08 before the name: If (NAME) of package length 8, package
// elements after 0x08, Add (0x08, NAME, ...). Their definitions are those
// of bmc_names, each the last occurrence of its bytes.
struct UsedFirstInterface {
  uint32_t selected;
  bool kcs, bt, ssif;
  // Must end in the Zero byte, because the test makes the expected definition by overwriting the
  // last byte with 0x01.
  std::vector<uint8_t> flag;  // the definition that becomes One
};

class DsdtNamesUsedFirst
    : public DsdtPatchTest,
      public ::testing::WithParamInterface<std::tuple<const char *, UsedFirstInterface>> {};

// Replaces the last occurrence of from by to.
std::vector<uint8_t> ReplacedLast(std::vector<uint8_t> table, const std::vector<uint8_t> &from,
                                  const std::vector<uint8_t> &to) {
  // Searching from the end skips earlier uses whose bytes might match the definition. A patch that
  // hit such a use would differ from the expected table in two places.
  auto at = std::find_end(table.begin(), table.end(), from.begin(), from.end());
  EXPECT_NE(at, table.end()) << "fixture lacks a definition";
  if (at != table.end()) std::copy(to.begin(), to.end(), at);
  return table;
}

TEST_P(DsdtNamesUsedFirst, ChangeOnlyTheDefinitionsAndTheChecksum) {
  const char *fixture = std::get<0>(GetParam());
  const UsedFirstInterface &c = std::get<1>(GetParam());
  const std::vector<uint8_t> original = Fixture(fixture);
  InstallAcpi(original);
  SelectInterface(c.selected, c.kcs, c.bt, c.ssif);
  BootToEndOfDxe(0x02);

  std::vector<uint8_t> flagOne = c.flag;
  flagOne.back() = 0x01;
  std::vector<uint8_t> expected =
      ReplacedLast(original, kSrvvWord0100, Bytes({0x08, 'S', 'R', 'V', 'V', 0x0B, 0x00, 0x02}));
  expected = ReplacedLast(expected, c.flag, flagOne);
  const std::vector<uint8_t> dsdt = acpi->Dsdt();
  EXPECT_EQ(Content(dsdt), Content(expected)) << fixture;
  EXPECT_TRUE(sim::SimAcpi::ChecksumValid(dsdt)) << fixture;
}

// Three fixtures times three interfaces give nine tests. In each one the selected interface is
// also the only ready one, so exactly one flag is due beside SRVV.
INSTANTIATE_TEST_SUITE_P(
    Forms, DsdtNamesUsedFirst,
    ::testing::Combine(::testing::Values("bmc_names_used_in_if", "bmc_names_used_in_package",
                                         "bmc_names_used_in_add"),
                       ::testing::Values(UsedFirstInterface{1, true, false, false, kKcsdRootZero},
                                         UsedFirstInterface{3, false, true, false, kBtidParentZero},
                                         UsedFirstInterface{4, false, false, true, kSsisZero})));

TEST_F(DsdtPatchTest, WithoutSelfTestLogSrvvIsWrittenAsZero) {
  const std::vector<uint8_t> original = Fixture("bmc_names");
  InstallAcpi(original);
  // IPMB sets no flag, which leaves SRVV as the only definition that can change.
  SelectInterface(InterfaceTypeIpmb, false);
  BootToEndOfDxe(0x02, false);
  // Zero is written as a word, 0x0B 0x00 0x00, not as the one-byte constant, which would shorten
  // the definition and shift everything after it.
  EXPECT_EQ(Content(acpi->Dsdt()),
            Content(Replaced(original, kSrvvWord0100,
                             Bytes({0x08, 'S', 'R', 'V', 'V', 0x0B, 0x00, 0x00}))));
  EXPECT_TRUE(sim::SimAcpi::ChecksumValid(acpi->Dsdt()));
}

TEST_F(DsdtPatchTest, ByteSrvvKeepsItsEncodingAndTheLowByte) {
  const std::vector<uint8_t> original = Fixture("bmc_names_byte");
  InstallAcpi(original);
  SelectInterface(InterfaceTypeKcs, true);
  BootToEndOfDxe(0x02);
  // The value 0x0200 does not fit the byte encoding 0x0A, so only its low byte is stored and 0x55
  // becomes 0x00. Growing the definition to a word would move the rest of the table.
  std::vector<uint8_t> expected = Replaced(original, Bytes({0x08, 'S', 'R', 'V', 'V', 0x0A, 0x55}),
                                           Bytes({0x08, 'S', 'R', 'V', 'V', 0x0A, 0x00}));
  expected = Replaced(expected, Bytes({0x08, 'K', 'C', 'S', 'D', 0x00}),
                      Bytes({0x08, 'K', 'C', 'S', 'D', 0x01}));
  EXPECT_EQ(Content(acpi->Dsdt()), Content(expected));
  EXPECT_TRUE(sim::SimAcpi::ChecksumValid(acpi->Dsdt()));
}

TEST_F(DsdtPatchTest, StringAndPackageLeaveTheDsdtUnchanged) {
  const std::vector<uint8_t> original = Fixture("bmc_names_wrong_types");
  InstallAcpi(original);
  // With a ready KCS selected, both SRVV and KCSD are due for a value, so an untouched table comes
  // from the types of the definitions and not from a lack of work.
  SelectInterface(InterfaceTypeKcs, true);
  BootToEndOfDxe(0x02);
  // Not even the checksum moves: nothing was written.
  EXPECT_EQ(acpi->Dsdt(), original);
}

struct FadtCase {
  const char *what;
  std::vector<sim::SimAcpi::FadtSpec> fadts;
  // Refers to the first copy of the DSDT, the one that acpi->Dsdt() returns.
  bool patched;
  bool secondPatched = false;  // the second copy of the DSDT, when a FADT names one
};

// GoogleTest prints parameters through this operator; without it a failing case would show up as a
// dump of raw bytes.
std::ostream &operator<<(std::ostream &out, const FadtCase &c) { return out << c.what; }

class DsdtThroughFadt : public DsdtPatchTest, public ::testing::WithParamInterface<FadtCase> {};

TEST_P(DsdtThroughFadt, FindsTheDsdtByVersionMask) {
  const FadtCase &c = GetParam();
  const std::vector<uint8_t> original = Fixture("bmc_names");
  InstallAcpi(original, c.fadts);
  // A 32-bit field cannot hold an address above 4 GiB, so cases that fill it are skipped on such a
  // host. Cases with X_DSDT alone still run.
  if (reinterpret_cast<uintptr_t>(acpi->DsdtAddress()) > 0xFFFFFFFFu) {
    for (const auto &f : c.fadts) {
      if (f.dsdt32) GTEST_SKIP() << "the simulated ACPI memory is not below 4 GiB here";
    }
  }
  // No flag is needed to see a patch: SRVV going from 0x0100 to 0x0200 already makes the table
  // differ.
  SelectInterface(InterfaceTypeIpmb, false);
  BootToEndOfDxe(0x02);
  const bool changed = acpi->Dsdt() != original;
  EXPECT_EQ(changed, c.patched) << c.what;
  const std::vector<uint8_t> second = acpi->SecondDsdt();
  // Without a second copy the vector is empty and secondPatched is not looked at.
  if (!second.empty()) {
    EXPECT_EQ(second != original, c.secondPatched) << c.what;
  }
}

// The version is a bit mask: 0x02 is ACPI 1.0b alone, 0x7C is 2.0 and later, 0x7E is both. X_DSDT
// occupies bytes 140 to 147 of a FADT, so the default length covers it, while a 116-byte table
// ends before it.
sim::SimAcpi::FadtSpec Fadt(EFI_ACPI_TABLE_VERSION version, bool dsdt32, bool xDsdt,
                            uint32_t length = 276) {
  sim::SimAcpi::FadtSpec spec;
  spec.version = version;
  spec.dsdt32 = dsdt32;
  spec.xDsdt = xDsdt;
  spec.length = length;
  return spec;
}

// A FADT whose fields name a second copy of the DSDT.
sim::SimAcpi::FadtSpec FadtToSecond(EFI_ACPI_TABLE_VERSION version, bool dsdt32, bool xDsdt) {
  sim::SimAcpi::FadtSpec spec = Fadt(version, dsdt32, xDsdt);
  spec.secondDsdt = true;
  return spec;
}

// The order of the FADTs in a case matters. In the last one, the first two FADTs supply both
// addresses; if the third were still read and its X_DSDT taken, the second copy would change
// instead of the first.
INSTANTIATE_TEST_SUITE_P(
    Cases, DsdtThroughFadt,
    ::testing::Values(
        FadtCase{"one FADT for every version, both fields", {Fadt(0x7E, true, true)}, true},
        FadtCase{"one FADT for 2.0 and later, X_DSDT only", {Fadt(0x7C, false, true)}, true},
        FadtCase{"ACPI 1.0b FADT, 32-bit field only", {Fadt(0x02, true, false)}, true},
        FadtCase{"ACPI 1.0 length FADT for 1.0b", {Fadt(0x02, true, false, 116)}, true},
        FadtCase{"1.0b and 2.0+ FADTs, one field each",
                 {Fadt(0x02, true, false), Fadt(0x7C, false, true)},
                 true},
        // The 32-bit field counts only for a table of exactly ACPI 1.0b.
        FadtCase{"2.0+ FADT with only the 32-bit field", {Fadt(0x7C, true, false)}, false},
        FadtCase{"1.0b and 2.0 FADT, only the 32-bit field", {Fadt(0x06, true, false)}, false},
        FadtCase{
            "short FADT claiming 2.0: no X_DSDT to read", {Fadt(0x7C, true, true, 116)}, false},
        FadtCase{"FADT with neither field", {Fadt(0x7E, false, false)}, false},
        FadtCase{"no FADT", {}, false},
        // Two copies: X_DSDT wins over the 32-bit field, in either order.
        FadtCase{"32-bit field and X_DSDT name different copies",
                 {FadtToSecond(0x02, true, false), Fadt(0x7C, false, true)},
                 true,
                 false},
        FadtCase{"X_DSDT first, then a 32-bit field naming another copy",
                 {Fadt(0x7C, false, true), FadtToSecond(0x02, true, false)},
                 true,
                 false},
        FadtCase{"only the 32-bit field names a copy",
                 {FadtToSecond(0x02, true, false), Fadt(0x7C, false, false)},
                 false,
                 true},
        // Once both addresses are held, later FADTs are not read.
        FadtCase{
            "a third FADT without X_DSDT after both addresses",
            {FadtToSecond(0x02, true, false), Fadt(0x7C, false, true), Fadt(0x7C, false, false)},
            true,
            false},
        FadtCase{
            "a third FADT naming another copy after both addresses",
            {Fadt(0x02, true, false), Fadt(0x7C, false, true), FadtToSecond(0x7C, false, true)},
            true,
            false}));

TEST_F(DsdtPatchTest, ATableThatIsNotADsdtIsLeftAlone) {
  std::vector<uint8_t> notDsdt = Fixture("bmc_names");
  // Only the signature is altered. The definitions stay intact, so a patch that skipped the
  // signature check would find them and change SRVV and KCSD.
  notDsdt[0] = 'S';  // "SSDT"
  InstallAcpi(notDsdt);
  SelectInterface(InterfaceTypeKcs, true);
  BootToEndOfDxe(0x02);
  std::vector<uint8_t> expected = notDsdt;
  EXPECT_EQ(Content(acpi->Dsdt()), Content(expected));
}

TEST_F(DsdtPatchTest, NoSdtProtocolPatchesNothing) {
  const std::vector<uint8_t> original = Fixture("bmc_names");
  acpi->Configure(nlohmann::json::object());
  acpi->SetPlatformTables(original, {sim::SimAcpi::FadtSpec{}});
  // The set-up is spelled out instead of using InstallAcpi, so that the second argument can leave
  // the SDT protocol out.
  acpi->Install(true, false);
  SelectInterface(InterfaceTypeKcs, true);
  BootToEndOfDxe(0x02);
  // The whole table is compared, checksum included, since nothing may be written at all.
  EXPECT_EQ(acpi->Dsdt(), original);
}

TEST_F(DsdtPatchTest, EndOfDxeBeforeTheSpmiRunPatchesNothing) {
  const std::vector<uint8_t> original = Fixture("bmc_names");
  InstallAcpi(original);
  SelectInterface(InterfaceTypeKcs, true);
  // The log and a ready interface are in place before the event, which leaves the SPMI run as the
  // only thing that comes too late.
  InstallSelfTestLog(0x01, 0x00, 0x02, 0, 0);
  firmware->SignalEventGroup(kEventGroupEndOfDxeGuid);
  // Running the SPMI step after the event must not patch the table either: the event has passed
  // and is not signalled again.
  InstallSpmiTables(nullptr, nullptr);
  EXPECT_EQ(acpi->Dsdt(), original);
}

}  // namespace
}  // namespace tablestest

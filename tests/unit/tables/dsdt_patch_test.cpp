// SPDX-License-Identifier: BSD-2-Clause-Patent
// The DSDT patch at EndOfDxe: which names get which values, how the DSDT
// is found through the FADTs, and what stays untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <tuple>
#include <vector>

#include "tables/dsdt_patch.h"
#include "tables/spmi_table.h"
#include "tests/unit/tables/tables_fixture.h"
#include "uefi/protocols/well_known_guids.h"

namespace tablestest {
namespace {

// The four definitions as iasl encoded them in bmc_names.asl.
const std::vector<uint8_t> kSrvvWord0100 = Bytes({0x08, 'S', 'R', 'V', 'V', 0x0B, 0x00, 0x01});
// In AML 0x08 opens a Name definition and 0x5C is the root prefix. The last byte, 0x00, is the
// constant Zero, and One is the single byte 0x01, so turning the flag on swaps one byte for
// another and the table keeps its length.
const std::vector<uint8_t> kKcsdRootZero = Bytes({0x08, 0x5C, 'K', 'C', 'S', 'D', 0x00});
// 0x5E is the parent prefix, so this definition differs from the other flags in form as well as in
// name. A search for 0x08 followed directly by the name would miss it.
const std::vector<uint8_t> kBtidParentZero = Bytes({0x08, 0x5E, 'B', 'T', 'I', 'D', 0x00});
// The value is the last byte here as in the two flags above; tests that set back() to 0x01 to get
// the expected definition depend on that.
const std::vector<uint8_t> kSsisZero = Bytes({0x08, 'S', 'S', 'I', 'S', 0x00});

// Replaces the single occurrence of from by to.
std::vector<uint8_t> Replaced(std::vector<uint8_t> table, const std::vector<uint8_t> &from,
                              const std::vector<uint8_t> &to) {
  // The copy below overwrites in place and does not resize, so to has to be as long as from; a
  // longer one would run over the bytes that follow the definition.
  auto at = std::search(table.begin(), table.end(), from.begin(), from.end());
  EXPECT_NE(at, table.end()) << "fixture lacks a definition";
  // EXPECT_NE reports a failure but lets the function go on, so this guard is what prevents a
  // write at end().
  if (at != table.end()) std::copy(to.begin(), to.end(), at);
  return table;
}

// The table with its checksum byte cleared, for comparisons of content.
std::vector<uint8_t> Content(std::vector<uint8_t> table) {
  // Byte 9 is the Checksum in the ACPI header, after Signature (4 bytes), Length (4) and Revision
  // (1). A table too short to have one, such as an empty vector, passes through as it is.
  if (table.size() > 9) table[9] = 0;
  return table;
}

// Shared base of the DSDT tests. A test installs its tables and selects an interface first, then
// calls BootToEndOfDxe and compares what the simulated memory holds afterwards.
class DsdtPatchTest : public TablesTest {
 protected:
  // Runs the SPMI step (which arms the patch) with a self-test log of this
  // IPMI version, then signals EndOfDxe.
  void BootToEndOfDxe(uint8_t ipmiVersion = 0x02, bool withLog = true) {
    // The version byte has the major number in its low nibble and the minor in its high one, while
    // SRVV wants the major in the high byte: 0x02 is expected as 0x0200 and 0x51 as 0x0150.
    // Without a log the version argument has no effect.
    if (withLog) InstallSelfTestLog(0x01, 0x00, ipmiVersion, 0, 0);
    // This has to come before the signal: the patch hangs on the event, and a signal sent before
    // arming leaves the DSDT alone, as EndOfDxeBeforeTheSpmiRunPatchesNothing shows.
    InstallSpmiTables(nullptr, nullptr);
    firmware->SignalEventGroup(kEventGroupEndOfDxeGuid);
  }
};

// One row pairs the interface type that is selected with the readiness of KCS, BT and SSIF, and
// states which flag, if any, has to turn from Zero to One.
struct NamesCase {
  const char *what;
  uint32_t selected;
  bool kcs, bt, ssif;
  bool kcsd, btid, ssis;  // expected to become One
};

class DsdtNames : public DsdtPatchTest, public ::testing::WithParamInterface<NamesCase> {};

// The expected table is built from the fixture by the same edits the patch should make, and the
// whole tables are compared, so a stray write at any other place fails the test too.
TEST_P(DsdtNames, WritesSrvvAlwaysAndAFlagOnlyForTheSelectedReadyInterface) {
  const NamesCase &c = GetParam();
  const std::vector<uint8_t> original = Fixture("bmc_names");
  InstallAcpi(original);
  SelectInterface(c.selected, c.kcs, c.bt, c.ssif);
  BootToEndOfDxe(0x02);

  // SRVV goes from 0x0100 to 0x0200 in each row, whether or not a flag follows. The word is stored
  // low byte first, so just its last byte differs.
  std::vector<uint8_t> expected =
      Replaced(original, kSrvvWord0100, Bytes({0x08, 'S', 'R', 'V', 'V', 0x0B, 0x00, 0x02}));
  if (c.kcsd)
    expected = Replaced(expected, kKcsdRootZero, Bytes({0x08, 0x5C, 'K', 'C', 'S', 'D', 0x01}));
  if (c.btid)
    expected = Replaced(expected, kBtidParentZero, Bytes({0x08, 0x5E, 'B', 'T', 'I', 'D', 0x01}));
  if (c.ssis) expected = Replaced(expected, kSsisZero, Bytes({0x08, 'S', 'S', 'I', 'S', 0x01}));
  const std::vector<uint8_t> dsdt = acpi->Dsdt();
  EXPECT_EQ(Content(dsdt), Content(expected)) << c.what;
  // Content blanks the checksum byte on both sides, so a stale checksum would go unnoticed in the
  // comparison above and needs this check of its own.
  EXPECT_TRUE(sim::SimAcpi::ChecksumValid(dsdt)) << c.what << ": checksum brought up to date";
}

// Readiness alone must not set a flag, nor selection alone. With BT ready but type 1 selected and
// KCS not ready, all three flags stay Zero and just SRVV changes; types 5 and 6 have no flag among
// these names, so there too SRVV is the one edit.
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
  // Held as the full definition with its prefix, so the search cannot match a use of the name that
  // has other bytes around it.
  std::vector<uint8_t> flag;  // the definition that becomes One
};

// The parameter is a tuple because Combine crosses the fixtures with the interfaces; keeping the
// two apart lets a new fixture run against each interface without further rows.
class DsdtNamesUsedFirst
    : public DsdtPatchTest,
      public ::testing::WithParamInterface<std::tuple<const char *, UsedFirstInterface>> {};

// Replaces the last occurrence of from by to.
std::vector<uint8_t> ReplacedLast(std::vector<uint8_t> table, const std::vector<uint8_t> &from,
                                  const std::vector<uint8_t> &to) {
  // find_end gives the last match, where Replaced takes the first. In these fixtures the name is
  // used ahead of its definition with a 0x08 in front, so the first match could be an operand and
  // the expected table would then be wrong.
  auto at = std::find_end(table.begin(), table.end(), from.begin(), from.end());
  EXPECT_NE(at, table.end()) << "fixture lacks a definition";
  if (at != table.end()) std::copy(to.begin(), to.end(), at);
  return table;
}

// A patch that took the first 0x08 followed by the name for a definition would alter code here.
// Comparing the whole table shows that the earlier uses kept their bytes.
TEST_P(DsdtNamesUsedFirst, ChangeOnlyTheDefinitionsAndTheChecksum) {
  const char *fixture = std::get<0>(GetParam());
  const UsedFirstInterface &c = std::get<1>(GetParam());
  const std::vector<uint8_t> original = Fixture(fixture);
  InstallAcpi(original);
  SelectInterface(c.selected, c.kcs, c.bt, c.ssif);
  BootToEndOfDxe(0x02);

  // The definition ends in its value byte, so changing back() yields the patched form whatever
  // prefix the name has.
  std::vector<uint8_t> flagOne = c.flag;
  flagOne.back() = 0x01;
  std::vector<uint8_t> expected =
      ReplacedLast(original, kSrvvWord0100, Bytes({0x08, 'S', 'R', 'V', 'V', 0x0B, 0x00, 0x02}));
  expected = ReplacedLast(expected, c.flag, flagOne);
  const std::vector<uint8_t> dsdt = acpi->Dsdt();
  EXPECT_EQ(Content(dsdt), Content(expected)) << fixture;
  EXPECT_TRUE(sim::SimAcpi::ChecksumValid(dsdt)) << fixture;
}

// Three fixtures times three interfaces make nine cases. Each interface is the one that is both
// selected and ready, so one flag changes in each case along with SRVV.
INSTANTIATE_TEST_SUITE_P(
    Forms, DsdtNamesUsedFirst,
    ::testing::Combine(::testing::Values("bmc_names_used_in_if", "bmc_names_used_in_package",
                                         "bmc_names_used_in_add"),
                       ::testing::Values(UsedFirstInterface{1, true, false, false, kKcsdRootZero},
                                         UsedFirstInterface{3, false, true, false, kBtidParentZero},
                                         UsedFirstInterface{4, false, false, true, kSsisZero})));

// Tables in the forms board firmware writes: every definition of a name
// outside method bodies is written, those in methods are left alone.
struct Edit {
  // Both must have the same length, since the test copies to over from without moving the rest of
  // the table.
  std::vector<uint8_t> from, to;
  // An edit whose from equals its to changes nothing; it uses the count to prove that a definition
  // which must stay untouched is really in the fixture.
  size_t count;  // occurrences of from in the table, each becoming to
};

struct FormsCase {
  const char *what;
  const char *fixture;
  uint32_t selected;
  bool kcs, bt, ssif;
  std::vector<Edit> edits;
};

// Lets GoogleTest name a failing case by its description; without an operator it would fall back
// on dumping the bytes of the struct.
std::ostream &operator<<(std::ostream &out, const FormsCase &c) { return out << c.what; }

class DsdtFirmwareForms : public DsdtPatchTest, public ::testing::WithParamInterface<FormsCase> {};

// All edits are applied to one copy of the fixture in turn, and the result is compared with the
// patched table as a whole. A definition inside a method that was written by mistake therefore
// shows up even in rows that do not list it.
TEST_P(DsdtFirmwareForms, WritesEveryDefinitionOutsideMethods) {
  const FormsCase &c = GetParam();
  const std::vector<uint8_t> original = Fixture(c.fixture);
  InstallAcpi(original);
  SelectInterface(c.selected, c.kcs, c.bt, c.ssif);
  BootToEndOfDxe(0x51);  // IPMI 1.5: SRVV 0x0150

  std::vector<uint8_t> expected = original;
  for (const Edit &e : c.edits) {
    size_t seen = 0;
    // The search resumes from at, which the body moves past the bytes just written. Were it to
    // start again at the beginning, an edit with equal from and to would find the same place
    // forever.
    for (auto at = expected.begin();
         (at = std::search(at, expected.end(), e.from.begin(), e.from.end())) != expected.end();
         ++seen) {
      // std::copy returns the position after the last byte written, which is where the next search
      // has to begin.
      at = std::copy(e.to.begin(), e.to.end(), at);
    }
    // Guards the test itself: if the fixture lost a definition, the edit would quietly do nothing
    // and expected would demand less than the row says.
    EXPECT_EQ(seen, e.count) << c.what << ": the fixture's definitions";
  }
  const std::vector<uint8_t> dsdt = acpi->Dsdt();
  EXPECT_EQ(Content(dsdt), Content(expected)) << c.what;
  EXPECT_TRUE(sim::SimAcpi::ChecksumValid(dsdt)) << c.what;
}

// AML stores a word low byte first, so SrvvWord(0x50, 0x01) is the definition of 0x0150.
std::vector<uint8_t> SrvvWord(uint8_t low, uint8_t high) {
  return Bytes({0x08, 'S', 'R', 'V', 'V', 0x0B, low, high});
}

// The three firmware_forms rows run the same table with a different interface selected, and each
// expects three flag definitions to change. Prefixed and plain names need separate edits because
// 0x08 must stand directly before what follows: the plain KCSD pattern does not match a KCSD
// behind 0x5E.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, DsdtFirmwareForms,
    ::testing::Values(FormsCase{"BMC under the LPC bridge after CreateWordField (CRS, ...)",
                                "bmc_names_under_lpc",
                                1,
                                true,
                                false,
                                false,
                                // Under BMC0, and in the If at the root (iasl drops the '\').
                                {{SrvvWord(0x00, 0x01), SrvvWord(0x50, 0x01), 2},
                                 {Bytes({0x08, 'K', 'C', 'S', 'D', 0x00}),
                                  Bytes({0x08, 'K', 'C', 'S', 'D', 0x01}), 1}}},
                      FormsCase{"firmware forms, KCS",
                                "firmware_forms",
                                1,
                                true,
                                false,
                                false,
                                {{SrvvWord(0x00, 0x02), SrvvWord(0x50, 0x01), 1},
                                 {SrvvWord(0x00, 0x01), SrvvWord(0x50, 0x01), 1},
                                 {SrvvWord(0x99, 0x09), SrvvWord(0x99, 0x09), 1},  // in method SETB
                                 {Bytes({0x08, 0x5E, 'K', 'C', 'S', 'D', 0x00}),
                                  Bytes({0x08, 0x5E, 'K', 'C', 'S', 'D', 0x01}), 2},
                                 {Bytes({0x08, 'K', 'C', 'S', 'D', 0x00}),
                                  Bytes({0x08, 'K', 'C', 'S', 'D', 0x01}), 1}}},
                      FormsCase{"firmware forms, BT",
                                "firmware_forms",
                                3,
                                false,
                                true,
                                false,
                                {{SrvvWord(0x00, 0x02), SrvvWord(0x50, 0x01), 1},
                                 {SrvvWord(0x00, 0x01), SrvvWord(0x50, 0x01), 1},
                                 {Bytes({0x08, 'B', 'T', 'I', 'D', 0x00}),
                                  Bytes({0x08, 'B', 'T', 'I', 'D', 0x01}), 3}}},
                      FormsCase{"firmware forms, SSIF",
                                "firmware_forms",
                                4,
                                false,
                                false,
                                true,
                                {{SrvvWord(0x00, 0x02), SrvvWord(0x50, 0x01), 1},
                                 {SrvvWord(0x00, 0x01), SrvvWord(0x50, 0x01), 1},
                                 {Bytes({0x08, 'S', 'S', 'I', 'S', 0x00}),
                                  Bytes({0x08, 'S', 'S', 'I', 'S', 0x01}), 2},
                                 {Bytes({0x08, 0x5C, 'S', 'S', 'I', 'S', 0x00}),
                                  Bytes({0x08, 0x5C, 'S', 'S', 'I', 'S', 0x01}), 1}}}));

// The fixture starts with SRVV at 0x0100, so finding 0x0000 proves that zero was written and not
// that the patch skipped the name.
TEST_F(DsdtPatchTest, WithoutSelfTestLogSrvvIsWrittenAsZero) {
  const std::vector<uint8_t> original = Fixture("bmc_names");
  InstallAcpi(original);
  // IPMB has no flag among the patched names, which leaves SRVV as the one expected change.
  SelectInterface(InterfaceTypeIpmb, false);
  BootToEndOfDxe(0x02, false);
  EXPECT_EQ(Content(acpi->Dsdt()),
            Content(Replaced(original, kSrvvWord0100,
                             Bytes({0x08, 'S', 'R', 'V', 'V', 0x0B, 0x00, 0x00}))));
  EXPECT_TRUE(sim::SimAcpi::ChecksumValid(acpi->Dsdt()));
}

// 0x0A introduces a one-byte constant, which has no room for 0x0200. The low byte, 0x00, replaces
// the 0x55 of the fixture, and the prefix stays, so the definition does not grow and shift what
// follows it.
TEST_F(DsdtPatchTest, ByteSrvvKeepsItsEncodingAndTheLowByte) {
  const std::vector<uint8_t> original = Fixture("bmc_names_byte");
  InstallAcpi(original);
  SelectInterface(InterfaceTypeKcs, true);
  BootToEndOfDxe(0x02);
  std::vector<uint8_t> expected = Replaced(original, Bytes({0x08, 'S', 'R', 'V', 'V', 0x0A, 0x55}),
                                           Bytes({0x08, 'S', 'R', 'V', 'V', 0x0A, 0x00}));
  expected = Replaced(expected, Bytes({0x08, 'K', 'C', 'S', 'D', 0x00}),
                      Bytes({0x08, 'K', 'C', 'S', 'D', 0x01}));
  EXPECT_EQ(Content(acpi->Dsdt()), Content(expected));
  EXPECT_TRUE(sim::SimAcpi::ChecksumValid(acpi->Dsdt()));
}

// KCS is selected and ready and a log is present, so values would be there to write. What stops
// the patch is the kind of object the names hold.
TEST_F(DsdtPatchTest, StringAndPackageLeaveTheDsdtUnchanged) {
  const std::vector<uint8_t> original = Fixture("bmc_names_wrong_types");
  InstallAcpi(original);
  SelectInterface(InterfaceTypeKcs, true);
  BootToEndOfDxe(0x02);
  // Not even the checksum moves: nothing was written.
  EXPECT_EQ(acpi->Dsdt(), original);
}

// A row lists the FADTs in the order they are installed and says which copy of the DSDT must end
// up patched.
struct FadtCase {
  const char *what;
  std::vector<sim::SimAcpi::FadtSpec> fadts;
  bool patched;
  // Defaults to false so that rows without a second copy can leave it out; the test looks at it
  // just when SecondDsdt returns something.
  bool secondPatched = false;  // the second copy of the DSDT, when a FADT names one
};

std::ostream &operator<<(std::ostream &out, const FadtCase &c) { return out << c.what; }

class DsdtThroughFadt : public DsdtPatchTest, public ::testing::WithParamInterface<FadtCase> {};

TEST_P(DsdtThroughFadt, FindsTheDsdtByVersionMask) {
  const FadtCase &c = GetParam();
  const std::vector<uint8_t> original = Fixture("bmc_names");
  InstallAcpi(original, c.fadts);
  // A 32-bit field cannot hold an address above 4 GiB, so rows that need one are skipped on such a
  // host. Rows that rely on X_DSDT alone still run.
  if (reinterpret_cast<uintptr_t>(acpi->DsdtAddress()) > 0xFFFFFFFFu) {
    for (const auto &f : c.fadts) {
      if (f.dsdt32) GTEST_SKIP() << "the simulated ACPI memory is not below 4 GiB here";
    }
  }
  // With no flag in play the one edit is SRVV from 0x0100 to 0x0200, so any difference from the
  // fixture means that this copy was found and patched.
  SelectInterface(InterfaceTypeIpmb, false);
  BootToEndOfDxe(0x02);
  const bool changed = acpi->Dsdt() != original;
  EXPECT_EQ(changed, c.patched) << c.what;
  const std::vector<uint8_t> second = acpi->SecondDsdt();
  if (!second.empty()) {
    EXPECT_EQ(second != original, c.secondPatched) << c.what;
  }
}

// The version is a bit mask: 0x02 stands for ACPI 1.0b and 0x7C for 2.0 and later, so 0x7E covers
// both and 0x06 is 1.0b together with 2.0. The default length leaves both DSDT fields inside the
// table.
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

// The 32-bit field takes bytes 40 to 43 and X_DSDT bytes 140 to 147, which gives the smallest
// lengths that still contain them, 44 and 148. A length of 116 holds the first but not the second,
// so it works for a 1.0b table and fails for one that claims 2.0.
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
            false},
        // Without a 32-bit address there is no early stop: a later X_DSDT overwrites.
        FadtCase{"two 2.0+ FADTs with X_DSDT only: the later counts",
                 {Fadt(0x7C, false, true), FadtToSecond(0x7C, false, true)},
                 false,
                 true},
        // Fields that end exactly at the table's Length are there.
        FadtCase{
            "ACPI 1.0b FADT ending with the 32-bit field", {Fadt(0x02, true, false, 44)}, true},
        FadtCase{"2.0+ FADT ending with X_DSDT", {Fadt(0x7C, false, true, 148)}, true}));

// An ACPI table of this signature around body, with a valid checksum.
std::vector<uint8_t> AcpiTable(uint32_t signature, const std::vector<uint8_t> &body) {
  EFI_ACPI_DESCRIPTION_HEADER header = {};
  header.Signature = signature;
  // The header takes 36 bytes, so a body holding just the 8-byte SRVV definition gives a Length of
  // 44.
  header.Length = static_cast<uint32_t>(sizeof(header) + body.size());
  header.Revision = 2;
  std::vector<uint8_t> table(header.Length);
  std::memcpy(table.data(), &header, sizeof(header));
  std::copy(body.begin(), body.end(), table.begin() + sizeof(header));
  // The Checksum field is still zero while the bytes are added up, so storing the negated sum
  // makes the whole table add to zero modulo 256. A sum of 0xF0, for instance, gives a checksum of
  // 0x10.
  uint8_t sum = 0;
  for (uint8_t b : table) sum = static_cast<uint8_t>(sum + b);
  table[offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum)] = static_cast<uint8_t>(0u - sum);
  return table;
}

// A table whose buffer holds a whole FADT, with the DSDT fields filled
// even where they lie past the Length it claims.
std::vector<uint8_t> TableWithDsdtFields(uint32_t signature, uint32_t length, uint64_t dsdt32,
                                         uint64_t xDsdt) {
  EFI_ACPI_FADT fadt = {};
  fadt.Header.Signature = signature;
  fadt.Header.Length = length;
  // The cast drops the upper half of the address. The callers pass zero or, after their own check,
  // an address below 4 GiB.
  fadt.Dsdt = static_cast<uint32_t>(dsdt32);
  fadt.XDsdt = xDsdt;
  // The copy covers the whole structure and not just Length bytes. A reader that ignored Length
  // would find a working address there, so the patch it then made would expose it.
  return std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(&fadt),
                              reinterpret_cast<const uint8_t *>(&fadt) + sizeof(fadt));
}

// The platform's tables with an ACPI SDT protocol of the test's own in
// place of the platform's: it serves the test's buffers, in any order,
// with bytes past a table's Length, or a null table.
class DsdtOwnSdt : public DsdtPatchTest {
 protected:
  struct Served {
    std::vector<uint8_t> bytes;  // empty: GetAcpiTable succeeds with a null table
    EFI_ACPI_TABLE_VERSION version;
  };

  // GetAcpiTable is a plain C callback with no context argument, so it finds the running test
  // through this static pointer. That allows one such fixture at a time, and the destructor clears
  // the pointer so that it does not outlive the object.
  DsdtOwnSdt() { serving_ = this; }
  ~DsdtOwnSdt() override { serving_ = nullptr; }

  // The platform's DSDT in the simulated ACPI memory and its ACPI table
  // protocol, without its SDT protocol and FADTs.
  void InstallPlatform(const std::vector<uint8_t> &dsdt) {
    acpi->Configure(nlohmann::json::object());
    acpi->SetPlatformTables(dsdt, {});
    acpi->Install(true, false);
  }

  void Serve(std::vector<Served> tables) {
    // The fixture keeps the buffers because GetAcpiTable hands out pointers into them; they must
    // stay unchanged in size until the test has finished.
    served_ = std::move(tables);
    sdt_.GetAcpiTable = &GetAcpiTable;
    firmware->InstallProtocol(nullptr, kAcpiSdtProtocolGuid, &sdt_);
  }

 private:
  static EFI_STATUS EFIAPI GetAcpiTable(UINTN index, EFI_ACPI_SDT_HEADER **table,
                                        EFI_ACPI_TABLE_VERSION *version, UINTN *tableKey) {
    // An index past the last table answers EFI_NOT_FOUND, which is how a caller walking the tables
    // from zero learns that it has seen them all.
    if (serving_ == nullptr || index >= serving_->served_.size()) return EFI_NOT_FOUND;
    Served &served = serving_->served_[index];
    *table = served.bytes.empty() ? nullptr
                                  : reinterpret_cast<EFI_ACPI_SDT_HEADER *>(served.bytes.data());
    *version = served.version;
    *tableKey = index + 1;
    // Success is returned for a null table as well, so the status alone does not tell the caller
    // that there is something to read.
    return EFI_SUCCESS;
  }

  static DsdtOwnSdt *serving_;
  std::vector<Served> served_;
  EFI_ACPI_SDT_PROTOCOL sdt_ = {};
};

DsdtOwnSdt *DsdtOwnSdt::serving_ = nullptr;

// Describes one served table. The version is passed on even for a null table, while the length and
// the two field flags then go unused.
struct OwnTableSpec {
  uint32_t signature;  // 0: a null table
  EFI_ACPI_TABLE_VERSION version;
  uint32_t length;
  bool dsdt32, xDsdt;  // the field holds the DSDT's address
};

struct OwnFadtCase {
  const char *what;
  std::vector<OwnTableSpec> tables;
  bool patched;
};

std::ostream &operator<<(std::ostream &out, const OwnFadtCase &c) { return out << c.what; }

class DsdtThroughOwnTables : public DsdtOwnSdt,
                             public ::testing::WithParamInterface<OwnFadtCase> {};

// In the rows for short FADTs the address really is in the buffer, just past the claimed Length,
// so an unchanged DSDT shows that the field was ruled out by its position and not because it was
// empty.
TEST_P(DsdtThroughOwnTables, ReadsOnlyFadtFieldsInsideTheirLength) {
  const OwnFadtCase &c = GetParam();
  const std::vector<uint8_t> original = Fixture("bmc_names");
  InstallPlatform(original);
  const uint64_t address = reinterpret_cast<uintptr_t>(acpi->DsdtAddress());
  std::vector<Served> tables;
  for (const OwnTableSpec &t : c.tables) {
    if (t.dsdt32 && address > 0xFFFFFFFFu) {
      GTEST_SKIP() << "the simulated ACPI memory is not below 4 GiB here";
    }
    if (t.signature == 0) {
      // An empty byte vector is the mark that GetAcpiTable turns into a null pointer.
      tables.push_back({{}, t.version});
    } else {
      tables.push_back({TableWithDsdtFields(t.signature, t.length, t.dsdt32 ? address : 0,
                                            t.xDsdt ? address : 0),
                        t.version});
    }
  }
  Serve(std::move(tables));
  SelectInterface(InterfaceTypeIpmb, false);
  BootToEndOfDxe(0x02);
  EXPECT_EQ(acpi->Dsdt() != original, c.patched) << c.what;
}

constexpr uint32_t kFacp = kAcpiSignatureFadt;

// Lengths 43 and 147 each cut the last byte off a field, so a check that looked at where the field
// starts and not at where it ends would wrongly accept them. At 140 the table stops exactly where
// X_DSDT would begin.
INSTANTIATE_TEST_SUITE_P(
    Cases, DsdtThroughOwnTables,
    ::testing::Values(
        OwnFadtCase{"the FADT as the first table", {{kFacp, 0x7C, 276, false, true}}, true},
        OwnFadtCase{"a null table before the FADT",
                    {{0, 0x7C, 0, false, false}, {kFacp, 0x7C, 276, false, true}},
                    true},
        OwnFadtCase{"a table that is not a FADT, with both fields",
                    {{AcpiSignature('A', 'P', 'I', 'C'), 0x7E, 276, true, true}},
                    false},
        OwnFadtCase{"ACPI 1.0b FADT one byte short of the 32-bit field",
                    {{kFacp, 0x02, 43, true, false}},
                    false},
        OwnFadtCase{"ACPI 1.0b FADT of a header only", {{kFacp, 0x02, 36, true, false}}, false},
        OwnFadtCase{"2.0+ FADT one byte short of X_DSDT", {{kFacp, 0x7C, 147, false, true}}, false},
        OwnFadtCase{"2.0+ FADT ending before X_DSDT", {{kFacp, 0x7C, 140, false, true}}, false}));

// The served FADT points at a buffer owned by the test and not at the platform's DSDT, which lets
// the test choose the bytes that follow the table.
TEST_F(DsdtOwnSdt, NothingPastTheDsdtLengthIsReadOrWritten) {
  InstallPlatform(Fixture("bmc_names"));
  // The DSDT holds SRVV; right past its Length lie a KCSD definition and Noops.
  const std::vector<uint8_t> table = AcpiTable(kAcpiSignatureDsdt, kSrvvWord0100);
  // The 7 bytes of the definition are filled up with 89 Noops to 96, valid AML that a scan running
  // on past the end would go through without stumbling.
  std::vector<uint8_t> past = kKcsdRootZero;
  past.resize(96, 0xA3);
  std::vector<uint8_t> buffer = table;
  // The bytes are appended after the header was built, so Length still says 44 while the buffer
  // holds 140 bytes. Nothing may resize the buffer after this, because the FADT below stores its
  // address.
  buffer.insert(buffer.end(), past.begin(), past.end());
  Serve(
      {{TableWithDsdtFields(kAcpiSignatureFadt, 276, 0, reinterpret_cast<uintptr_t>(buffer.data())),
        0x7C}});
  // KCS is selected and ready on purpose: the KCSD definition behind the table would turn to One
  // if the scan reached it.
  SelectInterface(InterfaceTypeKcs, true);
  BootToEndOfDxe(0x02);

  const std::vector<uint8_t> dsdt(buffer.begin(), buffer.begin() + static_cast<long>(table.size()));
  EXPECT_EQ(Content(dsdt), Content(Replaced(table, kSrvvWord0100,
                                            Bytes({0x08, 'S', 'R', 'V', 'V', 0x0B, 0x00, 0x02}))));
  EXPECT_TRUE(sim::SimAcpi::ChecksumValid(dsdt)) << "the checksum covers exactly Length bytes";
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + static_cast<long>(table.size()), buffer.end()),
            past);
}

// The protocol is present in the handle database but its interface is null, so finding the
// protocol is not enough to use it. The DSDT is compared with its checksum byte included.
TEST_F(DsdtPatchTest, AnSdtProtocolWithoutAnInterfacePatchesNothing) {
  const std::vector<uint8_t> original = Fixture("bmc_names");
  acpi->Configure(nlohmann::json::object());
  acpi->SetPlatformTables(original, {sim::SimAcpi::FadtSpec{}});
  acpi->Install(true, false);
  firmware->InstallProtocol(nullptr, kAcpiSdtProtocolGuid, nullptr);
  SelectInterface(InterfaceTypeKcs, true);
  BootToEndOfDxe(0x02);
  EXPECT_EQ(acpi->Dsdt(), original);
}

// The steps of BootToEndOfDxe are written out here because the instance has to disappear between
// arming the patch and the signal.
TEST_F(DsdtPatchTest, WithoutAnInstanceAtEndOfDxeNothingIsPatched) {
  const std::vector<uint8_t> original = Fixture("bmc_names");
  InstallAcpi(original);
  SelectInterface(InterfaceTypeKcs, true);
  InstallSelfTestLog(0x01, 0x00, 0x02, 0, 0);
  InstallSpmiTables(nullptr, nullptr);
  driver.SetInstance(nullptr);  // the instance was given up after the patch was armed
  firmware->SignalEventGroup(kEventGroupEndOfDxeGuid);
  EXPECT_EQ(acpi->Dsdt(), original);
}

// A flag patched where SRVV is missing still counts as a change.
struct FlagCase {
  uint32_t selected;
  bool kcs, bt, ssif;
  std::vector<uint8_t> flag;  // the definition that becomes One
};

class DsdtWithoutSrvv : public DsdtPatchTest, public ::testing::WithParamInterface<FlagCase> {};

// The table has the three flags and no SRVV. Turning one flag from 0x00 to 0x01 raises the byte
// sum by one, so the checksum has to drop by one even though no version was written.
TEST_P(DsdtWithoutSrvv, AFlagAloneBringsTheChecksumUpToDate) {
  const FlagCase &c = GetParam();
  std::vector<uint8_t> body = kKcsdRootZero;
  body.insert(body.end(), kBtidParentZero.begin(), kBtidParentZero.end());
  body.insert(body.end(), kSsisZero.begin(), kSsisZero.end());
  const std::vector<uint8_t> original = AcpiTable(kAcpiSignatureDsdt, body);
  InstallAcpi(original);
  SelectInterface(c.selected, c.kcs, c.bt, c.ssif);
  BootToEndOfDxe(0x02);
  std::vector<uint8_t> flagOne = c.flag;
  flagOne.back() = 0x01;
  const std::vector<uint8_t> dsdt = acpi->Dsdt();
  EXPECT_EQ(Content(dsdt), Content(Replaced(original, c.flag, flagOne)));
  EXPECT_TRUE(sim::SimAcpi::ChecksumValid(dsdt));
}

INSTANTIATE_TEST_SUITE_P(Interfaces, DsdtWithoutSrvv,
                         ::testing::Values(FlagCase{1, true, false, false, kKcsdRootZero},
                                           FlagCase{3, false, true, false, kBtidParentZero},
                                           FlagCase{4, false, false, true, kSsisZero}));

// XOR with a nonzero value changes the byte whatever it was. If the patch recomputed the checksum
// without having written anything, the result would differ from the copy taken after this change.
TEST_F(DsdtPatchTest, ADsdtLeftUnchangedKeepsEvenAStaleChecksum) {
  InstallAcpi(Fixture("bmc_names_wrong_types"));
  acpi->DsdtAddress()[offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum)] ^= 0x5A;
  const std::vector<uint8_t> stale = acpi->Dsdt();
  SelectInterface(InterfaceTypeKcs, true);
  BootToEndOfDxe(0x02);
  EXPECT_EQ(acpi->Dsdt(), stale) << "nothing patched, nothing written";
}

TEST_F(DsdtPatchTest, ATableThatIsNotADsdtIsLeftAlone) {
  std::vector<uint8_t> notDsdt = Fixture("bmc_names");
  notDsdt[0] = 'S';  // "SSDT"
  InstallAcpi(notDsdt);
  SelectInterface(InterfaceTypeKcs, true);
  BootToEndOfDxe(0x02);
  std::vector<uint8_t> expected = notDsdt;
  EXPECT_EQ(Content(acpi->Dsdt()), Content(expected));
}

// A FADT is configured, so the tables themselves would lead to the DSDT; what is absent is the
// protocol through which they are read.
TEST_F(DsdtPatchTest, NoSdtProtocolPatchesNothing) {
  const std::vector<uint8_t> original = Fixture("bmc_names");
  acpi->Configure(nlohmann::json::object());
  acpi->SetPlatformTables(original, {sim::SimAcpi::FadtSpec{}});
  acpi->Install(true, false);
  SelectInterface(InterfaceTypeKcs, true);
  BootToEndOfDxe(0x02);
  EXPECT_EQ(acpi->Dsdt(), original);
}

// The event is signalled while nothing is armed yet. The SPMI run that follows comes too late, and
// since no second signal is sent the DSDT must keep its bytes, checksum included.
TEST_F(DsdtPatchTest, EndOfDxeBeforeTheSpmiRunPatchesNothing) {
  const std::vector<uint8_t> original = Fixture("bmc_names");
  InstallAcpi(original);
  SelectInterface(InterfaceTypeKcs, true);
  InstallSelfTestLog(0x01, 0x00, 0x02, 0, 0);
  firmware->SignalEventGroup(kEventGroupEndOfDxeGuid);
  InstallSpmiTables(nullptr, nullptr);
  EXPECT_EQ(acpi->Dsdt(), original);
}

}  // namespace
}  // namespace tablestest

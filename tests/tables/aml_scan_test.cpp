// The byte-level search for AML Name definitions and the in-place integer
// patch, on hand-made AML and on tables iasl compiled from ASL.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tables/dsdt_patch.h"
#include "tests/tables/tables_fixture.h"

namespace tablestest {
namespace {

// Checks that a search for an AML Name definition and the in-place integer patch built on it act
// on a real definition and not on bytes that merely look like one. The first half feeds hand-made
// bodies to FindAmlNamedObject and compares the status and three offsets; the second half runs
// SetAmlNamedInteger on hand-made bodies and on compiled fixture tables and compares the whole
// buffer afterwards, so a stray write shows up. Test rows come from small builders that compute
// lengths and offsets. Compiled tables start with a 36-byte ACPI header, which is skipped because
// the search expects to start on a term list.
constexpr size_t kHeader = 36;

// The length 4 is passed to the string explicitly, so the comparison covers exactly the four name
// characters and needs no terminator after them.
std::string Seg(const char *name) {
  AmlNameSeg seg = MakeAmlNameSeg(name);
  return std::string(seg.Chars, 4);
}

TEST(MakeAmlNameSeg, PadsWithUnderscoresAndKeepsFourCharacters) {
  EXPECT_EQ(Seg(nullptr), "____");
  EXPECT_EQ(Seg(""), "____");
  EXPECT_EQ(Seg("A"), "A___");
  EXPECT_EQ(Seg("AB"), "AB__");
  EXPECT_EQ(Seg("SRVV"), "SRVV");
  EXPECT_EQ(Seg("SRVVX"), "SRVV");
}

// One search and its expected outcome. The three offsets count from the start of body and matter
// only when status is EFI_SUCCESS; rows that expect another status carry zeros that are not
// compared.
struct FindCase {
  const char *what;
  std::vector<uint8_t> body;
  const char *name;
  EFI_STATUS status;
  int nameOp;  // offsets in body, when found
  // Points at the first byte of the encoded name, so a prefix belongs to it: in the root prefix
  // row the 0x08 is at 1 and the name starts at 2, on the 0x5C.
  int name_;
  // The byte right after the name. It may equal the body size when the window ends there: the
  // five-byte row "definition as the last bytes" expects 5, so a caller has to check the bounds
  // before reading the data.
  int dataObject;
};

class FindAmlNamedObjectCases : public ::testing::TestWithParam<FindCase> {};

// Shared by the short hand-written rows and by the term-list walk rows, so both groups are held to
// the same status and offset checks.
TEST_P(FindAmlNamedObjectCases, FindsOnlyDefinitionsInsideTheWindow) {
  const FindCase &c = GetParam();
  // An exact-size heap copy: a look outside the window is an ASan error.
  std::vector<uint8_t> body(c.body);
  // An empty vector may return a null pointer, and a null pointer is refused with
  // EFI_INVALID_PARAMETER. A one-byte buffer stands in, so that the empty window is tested by its
  // zero length and yields EFI_NOT_FOUND.
  uint8_t *data = body.empty() ? nullptr : body.data();
  std::vector<uint8_t> empty(1);
  if (data == nullptr) data = empty.data();
  AmlNamedObject found = {};
  EXPECT_EQ(FindAmlNamedObject(data, body.size(), c.name, &found), c.status) << c.what;
  // On a failed search the result is not looked at, so these tests ask nothing of its contents in
  // that case.
  if (c.status == EFI_SUCCESS) {
    EXPECT_EQ(found.NameOp - data, c.nameOp) << c.what;
    EXPECT_EQ(found.Name - data, c.name_) << c.what;
    EXPECT_EQ(found.DataObject - data, c.dataObject) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindAmlNamedObjectCases,
    ::testing::Values(
        FindCase{"plain definition", Bytes({0x08, 'S', 'R', 'V', 'V', 0x0B, 0x00, 0x00}), "SRVV",
                 EFI_SUCCESS, 0, 1, 5},
        FindCase{"root prefix", Bytes({0x10, 0x08, 0x5C, 'K', 'C', 'S', 'D', 0x00}), "KCSD",
                 EFI_SUCCESS, 1, 2, 7},
        FindCase{"parent prefix", Bytes({0x08, 0x5E, 'B', 'T', 'I', 'D', 0x01}), "BTID",
                 EFI_SUCCESS, 0, 1, 6},
        FindCase{"use in a method before the definition",
                 Bytes({0x14, 0x0B, 'G', 'R', 'E', 'V', 0x00, 0xA4, 'S', 'R', 'V', 'V', 0x08, 'S',
                        'R', 'V', 'V', 0x0A, 0x02}),
                 "SRVV", EFI_SUCCESS, 12, 13, 17},
        FindCase{"only uses", Bytes({0xA4, 'S', 'R', 'V', 'V', 0x70, 'S', 'R', 'V', 'V', 0x60}),
                 "SRVV", EFI_NOT_FOUND, 0, 0, 0},
        FindCase{"name at the first byte of the window", Bytes({'S', 'R', 'V', 'V', 0x0A, 0x02}),
                 "SRVV", EFI_NOT_FOUND, 0, 0, 0},
        FindCase{"prefix at the first byte of the window", Bytes({0x5C, 'K', 'C', 'S', 'D', 0x00}),
                 "KCSD", EFI_NOT_FOUND, 0, 0, 0},
        FindCase{"name cut off by the end of the window", Bytes({0x08, 'S', 'R', 'V'}), "SRVV",
                 EFI_NOT_FOUND, 0, 0, 0},
        FindCase{"definition as the last bytes", Bytes({0x08, 'S', 'R', 'V', 'V'}), "SRVV",
                 EFI_SUCCESS, 0, 1, 5},
        FindCase{"case matters", Bytes({0x08, 's', 'r', 'v', 'v', 0x00}), "SRVV", EFI_NOT_FOUND, 0,
                 0, 0},
        FindCase{"short name padded", Bytes({0x08, 'A', 'B', '_', '_', 0x01}), "AB", EFI_SUCCESS, 0,
                 1, 5},
        FindCase{"empty window", Bytes({}), "SRVV", EFI_NOT_FOUND, 0, 0, 0}));

// A null body is refused even with a nonzero size, and a null result even when the name is
// present. The status differs from EFI_NOT_FOUND, so a caller can tell misuse from absence.
TEST(FindAmlNamedObject, RefusesNullArguments) {
  uint8_t body[] = {0x08, 'S', 'R', 'V', 'V', 0x00};
  AmlNamedObject found = {};
  EXPECT_EQ(FindAmlNamedObject(nullptr, sizeof(body), "SRVV", &found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FindAmlNamedObject(body, sizeof(body), "SRVV", nullptr), EFI_INVALID_PARAMETER);
}

// A patch of SRVV in a small body. For a refused patch, after repeats body, which asserts that
// nothing was written before the refusal.
struct SetCase {
  const char *what;
  std::vector<uint8_t> body;
  uint64_t value;
  EFI_STATUS status;
  std::vector<uint8_t> after;  // the whole body afterwards
};

class SetAmlNamedIntegerCases : public ::testing::TestWithParam<SetCase> {};

// The patch works in place, so it gets a copy of the parameter. Comparing the whole vector also
// covers the name and the bytes behind the data.
TEST_P(SetAmlNamedIntegerCases, WritesWithinTheEncoding) {
  const SetCase &c = GetParam();
  std::vector<uint8_t> body(c.body);
  EXPECT_EQ(SetAmlNamedInteger(body.data(), body.size(), "SRVV", c.value), c.status) << c.what;
  EXPECT_EQ(body, c.after) << c.what;
}

// The encoding is kept and the value must go into it. Zero and One are single opcodes, so they
// take 0 or 1 and refuse 2; wider forms store the low bytes, least significant first, so
// 0xABCD1234 in a word becomes 0x34, 0x12. Ones, strings, packages and cut-off data give
// EFI_INVALID_PARAMETER, a missing definition EFI_NOT_FOUND. The byte after the data in some rows
// exposes a write that is too wide.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetAmlNamedIntegerCases,
    ::testing::Values(
        SetCase{"Zero becomes One", Bytes({0x08, 'S', 'R', 'V', 'V', 0x00, 0x5B}), 1, EFI_SUCCESS,
                Bytes({0x08, 'S', 'R', 'V', 'V', 0x01, 0x5B})},
        SetCase{"One becomes Zero", Bytes({0x08, 'S', 'R', 'V', 'V', 0x01}), 0, EFI_SUCCESS,
                Bytes({0x08, 'S', 'R', 'V', 'V', 0x00})},
        SetCase{"Zero cannot take 2", Bytes({0x08, 'S', 'R', 'V', 'V', 0x00}), 2,
                EFI_INVALID_PARAMETER, Bytes({0x08, 'S', 'R', 'V', 'V', 0x00})},
        SetCase{"byte keeps the low 8 bits", Bytes({0x08, 'S', 'R', 'V', 'V', 0x0A, 0x55, 0xA4}),
                0x0200, EFI_SUCCESS, Bytes({0x08, 'S', 'R', 'V', 'V', 0x0A, 0x00, 0xA4})},
        SetCase{"word", Bytes({0x08, 'S', 'R', 'V', 'V', 0x0B, 0x00, 0x00, 0xA4}), 0x0200,
                EFI_SUCCESS, Bytes({0x08, 'S', 'R', 'V', 'V', 0x0B, 0x00, 0x02, 0xA4})},
        SetCase{"word keeps the low 16 bits", Bytes({0x08, 'S', 'R', 'V', 'V', 0x0B, 0x11, 0x11}),
                0xABCD1234, EFI_SUCCESS, Bytes({0x08, 'S', 'R', 'V', 'V', 0x0B, 0x34, 0x12})},
        SetCase{"dword", Bytes({0x08, 'S', 'R', 'V', 'V', 0x0C, 0x00, 0x00, 0x00, 0x00, 0xA4}),
                0x12345678, EFI_SUCCESS,
                Bytes({0x08, 'S', 'R', 'V', 'V', 0x0C, 0x78, 0x56, 0x34, 0x12, 0xA4})},
        SetCase{"qword", Bytes({0x08, 'S', 'R', 'V', 'V', 0x0E, 0, 0, 0, 0, 0, 0, 0, 0}),
                0x0123456789ABCDEFull, EFI_SUCCESS,
                Bytes({0x08, 'S', 'R', 'V', 'V', 0x0E, 0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23,
                       0x01})},
        SetCase{"Ones", Bytes({0x08, 'S', 'R', 'V', 'V', 0xFF}), 1, EFI_INVALID_PARAMETER,
                Bytes({0x08, 'S', 'R', 'V', 'V', 0xFF})},
        SetCase{"string", Bytes({0x08, 'S', 'R', 'V', 'V', 0x0D, '2', 0x00}), 1,
                EFI_INVALID_PARAMETER, Bytes({0x08, 'S', 'R', 'V', 'V', 0x0D, '2', 0x00})},
        SetCase{"package", Bytes({0x08, 'S', 'R', 'V', 'V', 0x12, 0x03, 0x01, 0x00}), 0,
                EFI_INVALID_PARAMETER, Bytes({0x08, 'S', 'R', 'V', 'V', 0x12, 0x03, 0x01, 0x00})},
        SetCase{"word cut off by the end of the body",
                Bytes({0x08, 'S', 'R', 'V', 'V', 0x0B, 0x00}), 0x0200, EFI_INVALID_PARAMETER,
                Bytes({0x08, 'S', 'R', 'V', 'V', 0x0B, 0x00})},
        SetCase{"no data object before the end", Bytes({0x08, 'S', 'R', 'V', 'V'}), 1,
                EFI_INVALID_PARAMETER, Bytes({0x08, 'S', 'R', 'V', 'V'})},
        SetCase{"no definition", Bytes({0xA4, 'S', 'R', 'V', 'V', 0x00}), 1, EFI_NOT_FOUND,
                Bytes({0xA4, 'S', 'R', 'V', 'V', 0x00})}));

// A sequence of bytes occurs exactly once in the table.
size_t FindOnce(const std::vector<uint8_t> &table, const std::vector<uint8_t> &needle) {
  auto first = std::search(table.begin(), table.end(), needle.begin(), needle.end());
  EXPECT_NE(first, table.end());
  // EXPECT_NE records the failure but does not stop, so this return keeps the next search from
  // stepping past the end. The caller then goes on with offset 0 in a test that has already
  // failed.
  if (first == table.end()) return 0;
  // The second search starts one byte after the first hit, not behind it, so overlapping
  // occurrences count as well.
  EXPECT_EQ(std::search(first + 1, table.end(), needle.begin(), needle.end()), table.end());
  return static_cast<size_t>(first - table.begin());
}

// One patch of the compiled table. The bytes in before locate the definition and after is laid
// over the same place, so both have the same length; in rows that expect a refusal they are equal.
struct FixtureCase {
  const char *name;
  uint64_t value;
  EFI_STATUS status;
  std::vector<uint8_t> before;  // the definition as iasl encoded it
  std::vector<uint8_t> after;   // and after the patch
};

class IaslFixtureCases : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(IaslFixtureCases, PatchesOnlyTheDataOfTheDefinition) {
  const FixtureCase &c = GetParam();
  const std::vector<uint8_t> original = Fixture("integers");
  // Stops the test here, because on a shorter table the unsigned subtraction below would wrap to a
  // huge size.
  ASSERT_GT(original.size(), kHeader);
  std::vector<uint8_t> table = original;
  const size_t at = FindOnce(table, c.before);
  // The header is left out of the range handed over. Since the whole table is compared afterwards,
  // the header, its checksum included, must come through unchanged: the patch does not recompute
  // it.
  EXPECT_EQ(SetAmlNamedInteger(table.data() + kHeader, table.size() - kHeader, c.name, c.value),
            c.status)
      << c.name;
  // The expectation starts from the untouched original and changes just the definition, so a
  // change anywhere else in the table fails the comparison.
  std::vector<uint8_t> expected = original;
  std::copy(c.after.begin(), c.after.end(), expected.begin() + static_cast<long>(at));
  EXPECT_EQ(table, expected) << c.name;
}

// Names are passed without their prefix, as RTPX and PRPX show, while the bytes include it. BYTV
// given 0x1FF keeps 0xFF. The NONE row searches for a name that must be absent; its WRDV bytes
// merely give FindOnce something to locate and are expected unchanged.
INSTANTIATE_TEST_SUITE_P(
    Encodings, IaslFixtureCases,
    ::testing::Values(
        FixtureCase{"ZERV", 1, EFI_SUCCESS, Bytes({0x08, 'Z', 'E', 'R', 'V', 0x00}),
                    Bytes({0x08, 'Z', 'E', 'R', 'V', 0x01})},
        FixtureCase{"ONEV", 0, EFI_SUCCESS, Bytes({0x08, 'O', 'N', 'E', 'V', 0x01}),
                    Bytes({0x08, 'O', 'N', 'E', 'V', 0x00})},
        FixtureCase{"ONEV", 7, EFI_INVALID_PARAMETER, Bytes({0x08, 'O', 'N', 'E', 'V', 0x01}),
                    Bytes({0x08, 'O', 'N', 'E', 'V', 0x01})},
        FixtureCase{"BYTV", 0x1FF, EFI_SUCCESS, Bytes({0x08, 'B', 'Y', 'T', 'V', 0x0A, 0x12}),
                    Bytes({0x08, 'B', 'Y', 'T', 'V', 0x0A, 0xFF})},
        // Used in method USEW before its definition: the use stays as it is.
        FixtureCase{"WRDV", 0xBEEF, EFI_SUCCESS,
                    Bytes({0x08, 'W', 'R', 'D', 'V', 0x0B, 0x34, 0x12}),
                    Bytes({0x08, 'W', 'R', 'D', 'V', 0x0B, 0xEF, 0xBE})},
        FixtureCase{"DWDV", 0xCAFEF00D, EFI_SUCCESS,
                    Bytes({0x08, 'D', 'W', 'D', 'V', 0x0C, 0x78, 0x56, 0x34, 0x12}),
                    Bytes({0x08, 'D', 'W', 'D', 'V', 0x0C, 0x0D, 0xF0, 0xFE, 0xCA})},
        FixtureCase{"QWDV", 0x1122334455667788ull, EFI_SUCCESS,
                    Bytes({0x08, 'Q', 'W', 'D', 'V', 0x0E, 0xF0, 0xDE, 0xBC, 0x9A, 0x78, 0x56, 0x34,
                           0x12}),
                    Bytes({0x08, 'Q', 'W', 'D', 'V', 0x0E, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22,
                           0x11})},
        FixtureCase{"ONSV", 1, EFI_INVALID_PARAMETER, Bytes({0x08, 'O', 'N', 'S', 'V', 0xFF}),
                    Bytes({0x08, 'O', 'N', 'S', 'V', 0xFF})},
        FixtureCase{"STRV", 1, EFI_INVALID_PARAMETER,
                    Bytes({0x08, 'S', 'T', 'R', 'V', 0x0D, '2', '.', '0', 0x00}),
                    Bytes({0x08, 'S', 'T', 'R', 'V', 0x0D, '2', '.', '0', 0x00})},
        FixtureCase{"PKGV", 1, EFI_INVALID_PARAMETER, Bytes({0x08, 'P', 'K', 'G', 'V', 0x12}),
                    Bytes({0x08, 'P', 'K', 'G', 'V', 0x12})},
        FixtureCase{"RTPX", 1, EFI_SUCCESS, Bytes({0x08, 0x5C, 'R', 'T', 'P', 'X', 0x00}),
                    Bytes({0x08, 0x5C, 'R', 'T', 'P', 'X', 0x01})},
        FixtureCase{"PRPX", 0x56, EFI_SUCCESS, Bytes({0x08, 0x5E, 'P', 'R', 'P', 'X', 0x0A, 0x34}),
                    Bytes({0x08, 0x5E, 'P', 'R', 'P', 'X', 0x0A, 0x56})},
        FixtureCase{"NONE", 1, EFI_NOT_FOUND, Bytes({0x08, 'W', 'R', 'D', 'V'}),
                    Bytes({0x08, 'W', 'R', 'D', 'V'})}));

// Guards the WRDV row of the compiled-table cases. If the use behind the Return opcode 0xA4
// vanished from the fixture or moved behind the definition, that row would still pass without
// covering its case.
TEST(IaslFixture, MethodUseOfTheNameComesBeforeItsDefinition) {
  // The fixture must really hold the case it is named for.
  const std::vector<uint8_t> table = Fixture("integers");
  const std::vector<uint8_t> use = Bytes({0xA4, 'W', 'R', 'D', 'V'});
  const std::vector<uint8_t> def = Bytes({0x08, 'W', 'R', 'D', 'V'});
  auto u = std::search(table.begin(), table.end(), use.begin(), use.end());
  auto d = std::search(table.begin(), table.end(), def.begin(), def.end());
  // Both sequences must be present before their order is compared, because a missing definition
  // would leave d at the end, and the use would count as coming first.
  ASSERT_NE(u, table.end());
  ASSERT_NE(d, table.end());
  EXPECT_LT(u, d);
}

}  // namespace
}  // namespace tablestest

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The search for AML Name definitions along the term lists and the
// in-place integer patch, on hand-made AML and on tables iasl compiled from
// ASL.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tables/dsdt_patch.h"
#include "tests/unit/tables/tables_fixture.h"

namespace tablestest {
namespace {

constexpr size_t kHeader = 36;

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

struct FindCase {
  const char *what;
  std::vector<uint8_t> body;
  const char *name;
  EFI_STATUS status;
  int nameOp;  // offsets in body, when found
  int name_;
  int dataObject;
  int listEnd = -1;  // the end of the definition's term list; -1: the body's end
};

class FindAmlNamedObjectCases : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindAmlNamedObjectCases, FindsOnlyDefinitionsInsideTheWindow) {
  const FindCase &c = GetParam();
  // An exact-size heap copy: a look outside the window is an ASan error.
  std::vector<uint8_t> body(c.body);
  uint8_t *data = body.empty() ? nullptr : body.data();
  std::vector<uint8_t> empty(1);
  if (data == nullptr) data = empty.data();
  AmlNamedObject found = {};
  EXPECT_EQ(FindAmlNamedObject(data, body.size(), c.name, &found), c.status) << c.what;
  if (c.status == EFI_SUCCESS) {
    EXPECT_EQ(found.NameOp - data, c.nameOp) << c.what;
    EXPECT_EQ(found.Name - data, c.name_) << c.what;
    EXPECT_EQ(found.DataObject - data, c.dataObject) << c.what;
    const int listEnd = c.listEnd < 0 ? static_cast<int>(body.size()) : c.listEnd;
    EXPECT_EQ(found.ListEnd - data, listEnd) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindAmlNamedObjectCases,
    ::testing::Values(
        FindCase{"plain definition", Bytes({0x08, 'S', 'R', 'V', 'V', 0x0B, 0x00, 0x00}), "SRVV",
                 EFI_SUCCESS, 0, 1, 5},
        // After a Noop, so that the definition does not start the window.
        FindCase{"root prefix", Bytes({0xA3, 0x08, 0x5C, 'K', 'C', 'S', 'D', 0x00}), "KCSD",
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

// The term-list walk: a definition counts only where an AML reader meets
// a named object. Each row puts one construct before the definition of
// SRVV (or in place of it).
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t> &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Name (SRVV, 0x02)
const std::vector<uint8_t> kSrvvDefinition = Bytes({0x08, 'S', 'R', 'V', 'V', 0x0A, 0x02});

// The definition of SRVV follows these bytes and is found there.
FindCase DefinedAfter(const char *what, const std::vector<uint8_t> &before) {
  const int at = static_cast<int>(before.size());
  return FindCase{what, Cat({before, kSrvvDefinition}), "SRVV", EFI_SUCCESS, at, at + 1, at + 5};
}

// The definition of SRVV is found at this offset of the body, in a term
// list that ends at listEnd (-1: the body's end).
FindCase DefinedAt(const char *what, const std::vector<uint8_t> &body, int at, int listEnd = -1) {
  return FindCase{what, body, "SRVV", EFI_SUCCESS, at, at + 1, at + 5, listEnd};
}

FindCase NotFound(const char *what, const std::vector<uint8_t> &body) {
  return FindCase{what, body, "SRVV", EFI_NOT_FOUND, 0, 0, 0};
}

// The opcode, a PkgLength of one or two bytes, then the content.
std::vector<uint8_t> Pkg(const std::vector<uint8_t> &opcode, const std::vector<uint8_t> &content) {
  std::vector<uint8_t> out = opcode;
  if (content.size() + 1 <= 0x3F) {
    out.push_back(static_cast<uint8_t>(content.size() + 1));
  } else {
    const size_t length = content.size() + 2;
    out.push_back(static_cast<uint8_t>(0x40 | (length & 0x0F)));
    out.push_back(static_cast<uint8_t>(length >> 4));
  }
  return Cat({out, content});
}

// Device (DEV0) { content } with a PkgLength of one or two bytes.
std::vector<uint8_t> InDevice(const std::vector<uint8_t> &content) {
  return Pkg(Bytes({0x5B, 0x82}), Cat({Bytes({'D', 'E', 'V', '0'}), content}));
}

std::vector<uint8_t> Nested(int devices, const std::vector<uint8_t> &content) {
  std::vector<uint8_t> out = content;
  for (int i = 0; i < devices; ++i) out = InDevice(out);
  return out;
}

// Method (MTH0) of this PkgLength, which must encode length, with a body
// full of bogus definitions of SRVV.
std::vector<uint8_t> LongMethod(const std::vector<uint8_t> &pkgLength, size_t length) {
  std::vector<uint8_t> out = Cat({Bytes({0x14}), pkgLength, Bytes({'M', 'T', 'H', '0', 0x00})});
  const std::vector<uint8_t> bogus = Bytes({0x08, 'S', 'R', 'V', 'V', 0x0A, 0x05});
  while (out.size() < 1 + length) out.push_back(bogus[(out.size() - 1) % bogus.size()]);
  return out;
}

std::vector<FindCase> WalkCases() {
  std::vector<FindCase> c;
  // Uses of the name behind a 0x08 that is not a NameOp.
  c.push_back(DefinedAt("If (SRVV) with a package length of 8",
                        Bytes({0xA0, 0x08, 'S', 'R', 'V', 'V', 0xA3, 0xA3, 0xA3, 0x08, 'S', 'R',
                               'V', 'V', 0x0A, 0x02}),
                        9));
  c.push_back(DefinedAfter("package element after an element 0x08",
                           Bytes({0x08, 'P', 'K', 'G', '0', 0x12, 0x0A, 0x03, 0x0A, 0x08, 'S', 'R',
                                  'V', 'V', 0x0A, 0x05})));
  c.push_back(DefinedAfter(
      "Add (0x08, SRVV, Local0) in a method",
      Bytes({0x14, 0x0E, 'M', 'T', 'H', '0', 0x00, 0x72, 0x0A, 0x08, 'S', 'R', 'V', 'V', 0x60})));
  c.push_back(DefinedAfter("field unit of width 8 before a unit named SRVV",
                           Bytes({0x5B, 0x81, 0x10, 'G', 'N', 'V', 'S', 0x01, 'F', 'L', 'D', '0',
                                  0x08, 'S', 'R', 'V', 'V', 0x08})));
  c.push_back(DefinedAfter(
      "string holding 0x08 and the name",
      Bytes({0x08, 'S', 'T', 'R', '0', 0x0D, 0x08, 'S', 'R', 'V', 'V', 0x0A, 0x05, 0x00})));
  // Statements and expressions at the root are read over, operand by operand.
  c.push_back(DefinedAfter("Add (0x08, SRVV) at the root",
                           Bytes({0x72, 0x0A, 0x08, 'S', 'R', 'V', 'V', 0x00})));
  c.push_back(DefinedAfter("a name at the root: a reference without arguments",
                           Bytes({'M', 'T', 'H', '0'})));
  c.push_back(NotFound("a constant at the root ends the walk",
                       Cat({Bytes({0x0A, 0x08}), kSrvvDefinition})));
  c.push_back(NotFound("a local at the root ends the walk", Cat({Bytes({0x60}), kSrvvDefinition})));
  c.push_back(
      NotFound("Debug at the root ends the walk", Cat({Bytes({0x5B, 0x31}), kSrvvDefinition})));

  // Bodies that are code: a Name there is no definition of the table.
  c.push_back(NotFound("inside a method",
                       Cat({Bytes({0x14, 0x0D, 'M', 'T', 'H', '0', 0x00}), kSrvvDefinition})));
  // If, Else and While at a term-list position run when the table is
  // loaded: what they hold are definitions.
  c.push_back(DefinedAt(
      "inside a module-level If",
      Bytes({0xA0, 0x09, 0x01, 0x08, 'S',  'R',  'V',  'V',  0x0A, 0x01, 0xA1, 0x07, 0x08, 'S',
             'R',  'V',  'V',  0x01, 0xA2, 0x09, 0x01, 0x08, 'S',  'R',  'V',  'V',  0x0A, 0x01}),
      3, 10));
  c.push_back(DefinedAt("inside a module-level Else",
                        Cat({Bytes({0xA0, 0x03, 0x00, 0xA3}), Pkg(Bytes({0xA1}), kSrvvDefinition)}),
                        6));
  c.push_back(DefinedAt("inside a module-level While (LNot (LEqual (CNT0, 4)))",
                        Pkg(Bytes({0xA2}), Cat({Bytes({0x92, 0x93, 'C', 'N', 'T', '0', 0x0A, 0x04}),
                                                kSrvvDefinition})),
                        10));
  c.push_back(DefinedAt(
      "inside If (CondRefOf (\\_OSI)) inside a Device",
      InDevice(Pkg(Bytes({0xA0}),
                   Cat({Bytes({0x5B, 0x12, 0x5C, '_', 'O', 'S', 'I', 0x00}), kSrvvDefinition}))),
      17));
  // \_OSI is a method of one argument without any declaration.
  c.push_back(
      DefinedAt("inside If (\\_OSI (\"Linux\"))",
                Pkg(Bytes({0xA0}),
                    Cat({Bytes({0x5C, '_', 'O', 'S', 'I', 0x0D, 'L', 'i', 'n', 'u', 'x', 0x00}),
                         kSrvvDefinition})),
                14));
  c.push_back(DefinedAt("inside If (LEqual (OSYS, 0x07DC)): a field unit is no call",
                        Pkg(Bytes({0xA0}), Cat({Bytes({0x93, 'O', 'S', 'Y', 'S', 0x0B, 0xDC, 0x07}),
                                                kSrvvDefinition})),
                        10));
  // A predicate that cannot be read ends only the If: its length is known.
  c.push_back(DefinedAt(
      "after an If whose predicate cannot be read",
      Cat({Pkg(Bytes({0xA0}), Cat({Bytes({0xA3}), kSrvvDefinition})), kSrvvDefinition}), 10));
  c.push_back(DefinedAt("an If cut by the end of its list ends the list",
                        Cat({InDevice(Bytes({0xA0, 0x09, 0x01})), kSrvvDefinition}), 10));

  // Method calls take the arguments their declaration gives.
  const std::vector<uint8_t> method1 = Pkg(Bytes({0x14}), Bytes({'M', 'T', 'H', '0', 0x01}));
  const std::vector<uint8_t> call1 = Bytes({'M', 'T', 'H', '0', 0x0A, 0x08});
  c.push_back(DefinedAfter("a call of a method declared before", Cat({method1, call1})));
  c.push_back(DefinedAfter(
      "a call of a method that External declares",
      Cat({Bytes({0x15, 'M', 'T', 'H', '0', 0x08, 0x02}), call1, Bytes({'S', 'R', 'V', 'V'})})));
  c.push_back(
      NotFound("External of another type declares no arguments",
               Cat({Bytes({0x15, 'M', 'T', 'H', '0', 0x01, 0x02}), call1, kSrvvDefinition})));
  c.push_back(NotFound("a call of a method declared after it ends its list",
                       Cat({call1, method1, kSrvvDefinition})));
  c.push_back(
      DefinedAt("the unreadable call ends only its own term list",
                Cat({InDevice(Cat({call1, kSrvvDefinition})), method1, kSrvvDefinition}),
                static_cast<int>(InDevice(Cat({call1, kSrvvDefinition})).size() + method1.size())));
  // Scope (\_SB) { Method (MTH0, 1) {} }
  const std::vector<uint8_t> sbMethod =
      Pkg(Bytes({0x10}), Cat({Bytes({0x5C, '_', 'S', 'B', '_'}), method1}));
  c.push_back(DefinedAfter("a call by its path from the root",
                           Cat({sbMethod, Bytes({0x5C, 0x2E, '_', 'S', 'B', '_'}), call1})));
  c.push_back(NotFound("a method of another scope is not called by its NameSeg",
                       Cat({sbMethod, call1, kSrvvDefinition})));
  c.push_back(DefinedAt("a call found in the scope above",
                        Cat({Pkg(Bytes({0x10}), Cat({Bytes({0x5C, '_', 'S', 'B', '_'}), method1,
                                                     InDevice(Cat({call1, kSrvvDefinition}))}))}),
                        static_cast<int>(7 + method1.size() + 7 + call1.size())));
  c.push_back(DefinedAt(
      "a call through a parent prefix",
      Cat({Pkg(Bytes({0x10}), Cat({Bytes({0x5C, '_', 'S', 'B', '_'}), method1,
                                   InDevice(Cat({Bytes({0x5E}), call1, kSrvvDefinition}))}))}),
      static_cast<int>(7 + method1.size() + 7 + 1 + call1.size())));
  c.push_back(NotFound("a parent prefix above the root names nothing",
                       Cat({method1, Bytes({0x5E}), call1, kSrvvDefinition})));
  c.push_back(DefinedAfter(
      "Scope () of a device enters the device's scope",
      Cat({InDevice(method1), Pkg(Bytes({0x10}), Cat({Bytes({'D', 'E', 'V', '0'}), call1}))})));
  c.push_back(DefinedAfter(
      "a call as an operand, its arguments calls too",
      Cat({method1, Bytes({0x70, 'M', 'T', 'H', '0', 'M', 'T', 'H', '0', 0x01, 0x60})})));
  c.push_back(DefinedAfter("a name as the target of Store is not called",
                           Cat({method1, Bytes({0x70, 0x01, 'M', 'T', 'H', '0'})})));

  // The operand kinds of the grammar.
  c.push_back(DefinedAfter("CreateWordField (CRS_, 0x0A, MIN0)",
                           Bytes({0x8B, 'C', 'R', 'S', '_', 0x0A, 0x0A, 'M', 'I', 'N', '0'})));
  c.push_back(DefinedAfter(
      "CreateBitField, CreateByteField, CreateDWordField, CreateQWordField",
      Bytes({0x8D, 'C',  'R',  'S', '_', 0x0A, 0x03, 'B',  'I',  'T', '0', 0x8C, 'C',  'R', 'S',
             '_',  0x01, 'B',  'Y', 'T', '0',  0x8A, 'C',  'R',  'S', '_', 0x0A, 0x04, 'D', 'W',
             'D',  '0',  0x8F, 'C', 'R', 'S',  '_',  0x0A, 0x08, 'Q', 'W', 'D',  '0'})));
  c.push_back(DefinedAfter(
      "CreateField (CRS_, 0x10, 0x08, FLD0)",
      Bytes({0x5B, 0x13, 'C', 'R', 'S', '_', 0x0A, 0x10, 0x0A, 0x08, 'F', 'L', 'D', '0'})));
  c.push_back(DefinedAfter("DataTableRegion (DTR0, \"SSDT\", \"\", \"\")",
                           Bytes({0x5B, 0x88, 'D', 'T', 'R', '0', 0x0D, 'S', 'S', 'D', 'T', 0x00,
                                  0x0D, 0x00, 0x0D, 0x00})));
  c.push_back(
      DefinedAfter("OperationRegion at Add (BASE, 0x10) of length Multiply",
                   Bytes({0x5B, 0x80, 'G',  'N',  'V', 'S', 0x00, 0x72, 'B',  'A',  'S', 'E',
                          0x0A, 0x10, 0x00, 0x77, 'L', 'E', 'N',  '_',  0x0A, 0x02, 0x00})));
  c.push_back(DefinedAfter("Store, Increment and Decrement",
                           Bytes({0x70, 0x01, 'G', 'P', 'I', 'C', 0x75, 'C', 'N', 'T', '0', 0x76,
                                  0x5C, 'C', 'N', 'T', '1'})));
  c.push_back(DefinedAfter("Notify (\\_SB.PCI0, Zero)", Bytes({0x86, 0x5C, 0x2E, '_', 'S', 'B', '_',
                                                               'P', 'C', 'I', '0', 0x00})));
  c.push_back(DefinedAfter("Store (DerefOf (Index (PKG0, One)), Local0)",
                           Bytes({0x70, 0x83, 0x88, 'P', 'K', 'G', '0', 0x01, 0x00, 0x60})));
  c.push_back(DefinedAfter("Store (One, Index (PKG0, Zero)): a reference as target",
                           Bytes({0x70, 0x01, 0x88, 'P', 'K', 'G', '0', 0x00, 0x00})));
  c.push_back(DefinedAfter("Store (RefOf (PKG0), Debug)",
                           Bytes({0x70, 0x71, 'P', 'K', 'G', '0', 0x5B, 0x31})));
  c.push_back(NotFound("Store to a constant cannot be read",
                       Cat({Bytes({0x70, 0x01, 0x0A, 0x05}), kSrvvDefinition})));
  c.push_back(NotFound("Store to Add cannot be read",
                       Cat({Bytes({0x70, 0x01, 0x72, 0x01, 0x01, 0x00}), kSrvvDefinition})));
  c.push_back(
      DefinedAfter("Divide with two targets", Bytes({0x78, 0x0A, 0x10, 0x0A, 0x03, 0x60, 0x61})));
  c.push_back(DefinedAfter(
      "Match (PKG0, MEQ, 2, MTR, 0, 0)",
      Bytes({0x70, 0x89, 'P', 'K', 'G', '0', 0x01, 0x0A, 0x02, 0x00, 0x00, 0x00, 0x60})));
  c.push_back(
      DefinedAfter("Acquire, Release, Signal, Wait and Reset",
                   Bytes({0x5B, 0x23, 'M',  'T',  'X',  '0',  0xFF, 0xFF, 0x5B, 0x27, 'M', 'T',
                          'X',  '0',  0x5B, 0x24, 'E',  'V',  'T',  '0',  0x5B, 0x25, 'E', 'V',
                          'T',  '0',  0x0A, 0x10, 0x5B, 0x26, 'E',  'V',  'T',  '0'})));
  c.push_back(DefinedAfter("Sleep, Stall, Fatal, Noop, BreakPoint",
                           Bytes({0x5B, 0x22, 0x0A, 0x10, 0x5B, 0x21, 0x0A, 0x10, 0x5B, 0x32, 0x01,
                                  0x02, 0x00, 0x00, 0x00, 0x00, 0xA3, 0xCC})));
  c.push_back(DefinedAfter(
      "Revision, Timer and a string as operands",
      Bytes({0x70, 0x5B, 0x30, 0x60, 0x70, 0x5B, 0x33, 0x61, 0x70, 0x0D, 'a', 0x00, 0x62})));
  c.push_back(DefinedAfter(
      "ToUUID buffer, Mid and ToString",
      Cat({Bytes({0x70, 0x9E}),
           Pkg(Bytes({0x11}), Cat({Bytes({0x0A, 0x10}), std::vector<uint8_t>(16, 0xAB)})),
           Bytes({0x01, 0x0A, 0x04, 0x00, 0x60, 0x70, 0x9C, 0x60, 0x0A, 0x04, 0x00, 0x61})})));
  c.push_back(
      DefinedAfter("LoadTable and Load",
                   Bytes({0x70, 0x5B, 0x1F, 0x0D, 0x00, 0x0D, 0x00, 0x0D, 0x00, 0x0D, 0x00, 0x0D,
                          0x00, 0x0D, 0x00, 0x60, 0x5B, 0x20, 'O',  'P',  'R',  '0',  0x61})));
  c.push_back(DefinedAfter("a variable package of Add (One, One) elements",
                           Cat({Bytes({0x08, 'V', 'P', 'K', '0'}),
                                Pkg(Bytes({0x13}), Bytes({0x72, 0x01, 0x01, 0x00, 0x01, 0x01}))})));
  c.push_back(DefinedAfter("Revision as the data of a Name",
                           Bytes({0x08, 'R', 'E', 'V', '0', 0x5B, 0x30})));
  c.push_back(
      NotFound("an expression as the data of a Name ends the walk",
               Cat({Bytes({0x08, 'N', 'M', '0', '0', 0x72, 0x01, 0x01, 0x00}), kSrvvDefinition})));
  c.push_back(NotFound("Timer as the data of a Name ends the walk",
                       Cat({Bytes({0x08, 'N', 'M', '0', '0', 0x5B, 0x33}), kSrvvDefinition})));

  // Objects whose bodies hold definitions.
  c.push_back(DefinedAt(
      "inside Scope (\\_SB) and a Device",
      Cat({Bytes({0x10, 0x14, 0x5C, '_', 'S', 'B', '_', 0x5B, 0x82, 0x0C, 'B', 'M', 'C', '0'}),
           kSrvvDefinition}),
      14));
  c.push_back(
      DefinedAt("inside Scope (\\)", Cat({Bytes({0x10, 0x0A, 0x5C, 0x00}), kSrvvDefinition}), 4));
  c.push_back(DefinedAt(
      "inside a Processor",
      Cat({Bytes({0x5B, 0x83, 0x12, 'C', 'P', 'U', '0', 0x01, 0x10, 0x04, 0x00, 0x00, 0x06}),
           kSrvvDefinition}),
      13));
  c.push_back(DefinedAt(
      "inside a PowerResource",
      Cat({Bytes({0x5B, 0x84, 0x0F, 'P', 'R', 'S', '0', 0x00, 0x00, 0x00}), kSrvvDefinition}), 10));
  c.push_back(DefinedAt("inside a ThermalZone",
                        Cat({Bytes({0x5B, 0x85, 0x0C, 'T', 'Z', '0', '0'}), kSrvvDefinition}), 7));
  c.push_back(DefinedAfter(
      "after a Scope whose body holds other names",
      Bytes({0x10, 0x0D, 0x5C, '_', 'S', 'B', '_', 0x08, 'O', 'T', 'H', 'R', 0x0A, 0x08})));
  c.push_back(DefinedAfter("after an empty Else", Bytes({0xA1, 0x01})));
  c.push_back(DefinedAfter(
      "after a Processor with an empty body",
      Bytes({0x5B, 0x83, 0x0B, 'C', 'P', 'U', '0', 0x01, 0x10, 0x04, 0x00, 0x00, 0x06})));
  c.push_back(DefinedAfter("after a Device whose body ends early",
                           Bytes({0x5B, 0x82, 0x08, 'B', 'M', 'C', '0', 0x72, 0x0A, 0x08})));
  c.push_back(DefinedAt("the Device's remaining list is not read",
                        Cat({Bytes({0x5B, 0x82, 0x0F, 'B', 'M', 'C', '0', 0x72, 0x0A, 0x08}),
                             kSrvvDefinition, kSrvvDefinition}),
                        17));

  // Objects passed over by their operands.
  c.push_back(DefinedAfter("after External", Bytes({0x15, 0x5C, 0x2E, '_', 'S', 'B', '_', 'E', 'X',
                                                    'T', 'M', 0x08, 0x02})));
  c.push_back(
      DefinedAfter("after Alias", Bytes({0x06, 'A', 'L', 'S', '0', 0x5E, 'A', 'L', 'S', '1'})));
  c.push_back(DefinedAfter("after Mutex", Bytes({0x5B, 0x01, 'M', 'T', 'X', '0', 0x08})));
  c.push_back(DefinedAfter("after Event", Bytes({0x5B, 0x02, 'E', 'V', 'T', '0'})));
  c.push_back(DefinedAfter("after Noop", Bytes({0xA3})));
  c.push_back(DefinedAfter(
      "after OperationRegion with constants",
      Bytes({0x5B, 0x80, 'G', 'N', 'V', 'S', 0x00, 0x0C, 0x00, 0x00, 0xFF, 0x7F, 0x0A, 0x10})));
  // The space byte before it is 0 (SystemMemory): the string starts after its prefix.
  c.push_back(
      DefinedAfter("after OperationRegion with a string operand",
                   Bytes({0x5B, 0x80, 'G', 'N', 'V', 'S', 0x00, 0x0D, 'a', 0x00, 0x0A, 0x10})));
  c.push_back(DefinedAfter("after OperationRegion with names",
                           Bytes({0x5B, 0x80, 'G', 'N', 'V', 'S', 0x00, 0x5C, 'G', 'A', 'D',
                                  'R',  0x2E, 'N', 'V', 'S', '_', 'L',  'E',  'N', '_'})));
  c.push_back(DefinedAfter("after IndexField", Bytes({0x5B, 0x86, 0x0C, 'I', 'D', 'X', '0', 'D',
                                                      'A', 'T', '0', 0x01, 0x00, 0x08})));
  c.push_back(DefinedAfter("after BankField", Bytes({0x5B, 0x87, 0x0D, 'R', 'E', 'G', '0', 'B', 'N',
                                                     'K', '0', 0x00, 0x01, 0x00, 0x08})));
  c.push_back(
      NotFound("an unknown extended opcode ends the walk",
               Cat({Bytes({0x5B, 0x89, 'D', 'R', 'G', '0', 0x0A, 0x08}), kSrvvDefinition})));
  c.push_back(NotFound("an unknown opcode ends the walk", Cat({Bytes({0x02}), kSrvvDefinition})));
  c.push_back(NotFound("DataTableRegion cut off before its third string",
                       Cat({Bytes({0x5B, 0x88, 'D', 'R', 'G', '0', 0x0D, 'A', 0x00, 0x0D, 0x00}),
                            kSrvvDefinition})));
  c.push_back(NotFound("extended opcode prefix as the last byte", Bytes({0x5B})));

  // Names of other objects, with every data encoding.
  c.push_back(DefinedAfter("after Zero, One and Ones",
                           Bytes({0x08, 'N', 'M', '0', '0', 0x00, 0x08, 'N', 'M', '0', '1', 0x01,
                                  0x08, 'N', 'M', '0', '2', 0xFF})));
  c.push_back(DefinedAfter("after a byte", Bytes({0x08, 'N', 'M', 'B', 'Y', 0x0A, 0xEE})));
  c.push_back(DefinedAfter("after a word", Bytes({0x08, 'N', 'M', 'W', 'D', 0x0B, 0xEE, 0xEE})));
  c.push_back(DefinedAfter("after a dword",
                           Bytes({0x08, 'N', 'M', 'D', 'W', 0x0C, 0xEE, 0xEE, 0xEE, 0xEE})));
  c.push_back(DefinedAfter("after a qword", Bytes({0x08, 'N', 'M', 'Q', 'W', 0x0E, 0xEE, 0xEE, 0xEE,
                                                   0xEE, 0xEE, 0xEE, 0xEE, 0xEE})));
  c.push_back(DefinedAfter("after an empty string", Bytes({0x08, 'N', 'M', 'S', 'T', 0x0D, 0x00})));
  c.push_back(DefinedAfter("after a buffer",
                           Bytes({0x08, 'N', 'M', 'B', 'F', 0x11, 0x05, 0x0A, 0x02, 0xEE, 0xEE})));
  c.push_back(DefinedAfter("after a package",
                           Bytes({0x08, 'N', 'M', 'P', 'K', 0x12, 0x04, 0x02, 0x01, 0x00})));
  c.push_back(DefinedAfter("after a variable package",
                           Bytes({0x08, 'N', 'M', 'V', 'P', 0x13, 0x05, 0x0A, 0x01, 0x0A, 0xEE})));
  c.push_back(DefinedAfter("after a name as data",
                           Bytes({0x08, 'N', 'M', 'R', 'F', 0x5C, 'A', 'B', 'C', 'D'})));
  c.push_back(
      DefinedAfter("a path ending in the name is another object",
                   Bytes({0x08, 0x5C, 0x2E, '_', 'S', 'B', '_', 'S', 'R', 'V', 'V', 0x0A, 0x01})));
  c.push_back(DefinedAfter("a multi-part path ending in the name",
                           Bytes({0x08, 0x2F, 0x03, '_', 'S', 'B', '_', 'B', 'M', 'C', '0', 'S',
                                  'R', 'V', 'V', 0x0A, 0x01})));
  c.push_back(DefinedAfter("two parent prefixes are another object",
                           Bytes({0x08, 0x5E, 0x5E, 'S', 'R', 'V', 'V', 0x0A, 0x01})));
  c.push_back(
      DefinedAt("name characters at their bounds",
                Cat({Bytes({0x10, 0x13, 'A', '0', 'Z', '9', 0x5B, 0x82, 0x0C, 'Z', '9', '_', 'A'}),
                     kSrvvDefinition}),
                13));

  // Malformed and cut-off AML: nothing past the fault is trusted.
  c.push_back(NotFound("a NameSeg starting with a digit",
                       Cat({Bytes({0x10, 0x0C, '0', 'A', 'B', 'C'}), kSrvvDefinition})));
  c.push_back(NotFound("a NameSeg with a lower-case character",
                       Cat({Bytes({0x10, 0x0C, 'A', 'b', 'C', 'D'}), kSrvvDefinition})));
  c.push_back(NotFound("a NameSeg with a character above '9'",
                       Cat({Bytes({0x10, 0x0C, 'A', ':', 'C', 'D'}), kSrvvDefinition})));
  c.push_back(NotFound(
      "a second NameSeg starting with a digit",
      Cat({Bytes({0x10, 0x11, 0x2E, '_', 'S', 'B', '_', '0', 'A', 'B', 'C'}), kSrvvDefinition})));
  c.push_back(NotFound("a multi-part path of no segments",
                       Cat({Bytes({0x08, 0x2F, 0x00, 0x01}), kSrvvDefinition})));
  c.push_back(NotFound("a multi-part path cut off", Bytes({0x08, 0x2F})));
  c.push_back(NotFound("a dual path cut off", Bytes({0x08, 0x2E, 'S', 'R', 'V', 'V', 'A'})));
  c.push_back(NotFound("prefixes only", Bytes({0x08, 0x5E, 0x5E})));
  c.push_back(NotFound("a NameOp as the last byte", Bytes({0xA3, 0x08})));
  c.push_back(NotFound("a Scope longer than the body",
                       Cat({Bytes({0x10, 0x20, 0x5C, 0x00}), kSrvvDefinition})));
  c.push_back(NotFound("a Scope one byte longer than the body",
                       Cat({Bytes({0x10, 0x0B, 0x5C, 0x00}), kSrvvDefinition})));
  c.push_back(NotFound("a PkgLength shorter than itself",
                       Cat({Bytes({0x10, 0x41, 0x00, 0x5C, 0x00}), kSrvvDefinition})));
  c.push_back(NotFound("a zero PkgLength", Cat({Bytes({0x10, 0x00}), kSrvvDefinition})));
  c.push_back(
      NotFound("a zero PkgLength in an operand",
               Cat({Bytes({0x5B, 0x80, 'G', 'N', 'V', 'S', 0x00, 0x11, 0x00}), kSrvvDefinition})));
  c.push_back(NotFound("reserved bits set in a long PkgLength",
                       Cat({Bytes({0x10, 0x5B, 0x00, 0x5C, 0x00}), kSrvvDefinition})));
  c.push_back(NotFound("a PkgLength cut off", Bytes({0x14, 0xC0, 0x00})));
  c.push_back(NotFound("a PkgLength one byte short", Bytes({0x14, 0xC0, 0x00, 0x00})));
  c.push_back(NotFound("a PkgLength missing", Bytes({0x14})));
  c.push_back(NotFound("a long PkgLength's lead as the last byte", Bytes({0x14, 0x40})));
  c.push_back(NotFound("a string without its end", Bytes({0x08, 'N', 'M', 'S', 'T', 0x0D, 'a'})));
  c.push_back(
      NotFound("a qword cut off", Bytes({0x08, 'N', 'M', 'Q', 'W', 0x0E, 0, 0, 0, 0, 0, 0, 0})));
  c.push_back(NotFound("a Name with no data", Bytes({0x08, 'N', 'M', 'N', 'D'})));
  c.push_back(NotFound("Processor operands cut off",
                       Bytes({0x5B, 0x83, 0x09, 'C', 'P', 'U', '0', 0x01, 0x10, 0x04, 0x00})));
  // A package whose operands cannot be read inside it is passed over by its
  // length: that ends only its own term list.
  c.push_back(
      DefinedAt("Processor operands past its PkgLength",
                Cat({Bytes({0x5B, 0x83, 0x06, 'C', 'P', 'U', '0', 0x01, 0xA3, 0xA3, 0xA3, 0xA3}),
                     kSrvvDefinition}),
                12));
  c.push_back(NotFound("OperationRegion operands cut off",
                       Bytes({0x5B, 0x80, 'G', 'N', 'V', 'S', 0x00, 0x0A})));

  // PkgLengths of two, three and four bytes.
  c.push_back(DefinedAt(
      "a Scope with a two-byte PkgLength",
      Cat({Bytes({0x10, 0x41, 0x05, 0x5C, 0x00}), std::vector<uint8_t>(70, 0xA3), kSrvvDefinition}),
      75));
  c.push_back(DefinedAfter("after a method with a three-byte PkgLength",
                           LongMethod(Bytes({0x84, 0x23, 0x01}), 0x1234)));
  c.push_back(DefinedAfter("after a method with a four-byte PkgLength",
                           LongMethod(Bytes({0xC3, 0x02, 0x01, 0x01}), 0x101023)));

  // Nesting is followed to a bound.
  c.push_back(DefinedAt("31 devices deep", Nested(31, kSrvvDefinition),
                        static_cast<int>(Nested(31, kSrvvDefinition).size() - 7)));
  c.push_back(NotFound("32 devices deep", Nested(32, kSrvvDefinition)));
  c.push_back(DefinedAfter("after 40 devices deep", Nested(40, kSrvvDefinition)));

  // Operands inside operands are read to a bound of 32 levels, the constant
  // at the bottom included: Store (LNot (... (One)), Local0).
  const auto lnots = [](size_t n) {
    return Cat({Bytes({0x70}), std::vector<uint8_t>(n, 0x92), Bytes({0x01, 0x60})});
  };
  c.push_back(DefinedAfter("an expression 32 levels deep", lnots(30)));
  c.push_back(NotFound("an expression 33 levels deep", Cat({lnots(31), kSrvvDefinition})));
  // MTH0 (MTH0 (... (One))) with Method (MTH0, 1).
  const auto calls = [](size_t n) {
    std::vector<uint8_t> out = Pkg(Bytes({0x14}), Bytes({'M', 'T', 'H', '0', 0x01}));
    for (size_t i = 0; i < n; ++i) out = Cat({out, Bytes({'M', 'T', 'H', '0'})});
    return Cat({out, Bytes({0x01})});
  };
  c.push_back(DefinedAfter("calls 32 levels deep", calls(31)));
  c.push_back(NotFound("calls 33 levels deep", Cat({calls(32), kSrvvDefinition})));
  // The same with Local0 at the bottom, which is no operand list: the
  // calls alone are bounded.
  const auto callsOfLocal = [&calls](size_t n) {
    std::vector<uint8_t> out = calls(n);
    out.back() = 0x60;
    return out;
  };
  c.push_back(DefinedAfter("32 calls of Local0", callsOfLocal(32)));
  c.push_back(NotFound("33 calls of Local0", Cat({callsOfLocal(33), kSrvvDefinition})));

  // Every read stops at the end of the term list being read, not only at
  // the body's: each Device below ends inside a term, and the bytes after
  // it would complete that term. Read past the Device's end, they would
  // lead on to the definition; read right, the rest does not parse.
  c.push_back(NotFound(
      "extended opcode prefix as the last byte of a Device",
      Cat({InDevice(Bytes({0x5B})), Bytes({0x01, 'M', 'T', 'X', '0', 0x00}), kSrvvDefinition})));
  c.push_back(NotFound("Return without its operand at a Device's end",
                       Cat({InDevice(Bytes({0xA4})), Bytes({0x01}), kSrvvDefinition})));
  c.push_back(NotFound("Increment without its operand at a Device's end",
                       Cat({InDevice(Bytes({0x75})), Bytes({0x60}), kSrvvDefinition})));
  c.push_back(
      NotFound("a Name without data at a Device's end",
               Cat({InDevice(Bytes({0x08, 'N', 'M', '0', '0'})), Bytes({0x01}), kSrvvDefinition})));
  c.push_back(NotFound("a string that ends after its Device",
                       Cat({InDevice(Bytes({0x08, 'S', 'T', 'R', '0', 0x0D, 'a'})), Bytes({0x00}),
                            kSrvvDefinition})));
  c.push_back(NotFound(
      "a Mutex without its sync level at a Device's end",
      Cat({InDevice(Bytes({0x5B, 0x01, 'M', 'T', 'X', '0'})), Bytes({0x01}), kSrvvDefinition})));
  c.push_back(
      NotFound("a multi-part prefix as the last byte of a Device",
               Cat({InDevice(Bytes({0x2F})), Bytes({0x01, 'A', 'B', 'C', 'D'}), kSrvvDefinition})));
  c.push_back(NotFound("a NameSeg cut by its Device's end",
                       Cat({InDevice(Bytes({'A', 'B'})), Bytes({'C', 'D'}), kSrvvDefinition})));
  // Found in either case, but in the root's list, not the Device's.
  c.push_back(
      DefinedAt("a parent prefix as the last byte of a Device",
                Cat({InDevice(Bytes({0x5E})), Bytes({0x2E, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}),
                     kSrvvDefinition}),
                17));

  // The namespace the walk keeps has room for 1,024 scopes and methods:
  // named objects of other kinds take none of it, a method past it is not
  // remembered, and one named above the root is not either.
  const auto manyObjects = [](const std::vector<uint8_t> &opcode, size_t n) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; ++i) {
      const std::vector<uint8_t> seg = {
          static_cast<uint8_t>('A' + i / 1000), static_cast<uint8_t>('0' + i / 100 % 10),
          static_cast<uint8_t>('0' + i / 10 % 10), static_cast<uint8_t>('0' + i % 10)};
      out = Cat({out, opcode == Bytes({0x5B, 0x82}) ? Pkg(opcode, seg) : Cat({opcode, seg})});
    }
    return out;
  };
  c.push_back(DefinedAfter("a method after 1,100 events is remembered",
                           Cat({manyObjects(Bytes({0x5B, 0x02}), 1100), method1, call1})));
  c.push_back(DefinedAfter("a method after 1,021 devices is remembered",
                           Cat({manyObjects(Bytes({0x5B, 0x82}), 1021), method1, call1})));
  c.push_back(
      NotFound("a method after 1,022 devices is not remembered",
               Cat({manyObjects(Bytes({0x5B, 0x82}), 1022), method1, call1, kSrvvDefinition})));
  c.push_back(NotFound(
      "a method named above the root is not remembered",
      Cat({Pkg(Bytes({0x14}), Bytes({0x5E, 'M', 'T', 'H', '0', 0x01})), call1, kSrvvDefinition})));
  return c;
}

INSTANTIATE_TEST_SUITE_P(TermListWalk, FindAmlNamedObjectCases, ::testing::ValuesIn(WalkCases()));

// Each read of the walk stops at the window's end. A read past a term
// list's end inside the body changes nothing the walk reports (the next
// term then fails its own check and the walk goes on at the list's end),
// so the window is put against a page that cannot be read: one byte read
// past it stops the test program, with or without a sanitizer.
class GuardedWindow {
 public:
  explicit GuardedWindow(const std::vector<uint8_t> &bytes) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *map =
        mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(map, MAP_FAILED);
    base_ = static_cast<uint8_t *>(map);
    EXPECT_EQ(mprotect(base_ + page_, page_, PROT_NONE), 0);
    data_ = base_ + page_ - bytes.size();
    std::copy(bytes.begin(), bytes.end(), data_);
  }
  ~GuardedWindow() { munmap(base_, 2 * page_); }
  uint8_t *Data() const { return data_; }

 private:
  size_t page_ = 0;
  uint8_t *base_ = nullptr;
  uint8_t *data_ = nullptr;
};

class AmlCutAtTheWindowEnd : public ::testing::TestWithParam<std::vector<uint8_t>> {};

TEST_P(AmlCutAtTheWindowEnd, NothingPastTheWindowIsRead) {
  const std::vector<uint8_t> &bytes = GetParam();
  GuardedWindow window(bytes);
  AmlNamedObject found = {};
  EXPECT_EQ(FindAmlNamedObject(window.Data(), bytes.size(), "SRVV", &found), EFI_NOT_FOUND);
  EXPECT_EQ(SetAmlNamedInteger(window.Data(), bytes.size(), "SRVV", 1), EFI_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AmlCutAtTheWindowEnd,
    ::testing::Values(Bytes({0xA4}),                                 // Return: its TermArg
                      Bytes({0x75}),                                 // Increment: its SuperName
                      Bytes({0x08, 'N', 'M', '0', '0'}),             // a Name: its data
                      Bytes({0x08, 'N', 'M', '0', '0', 0x0D, 'a'}),  // a string: its 0 byte
                      Bytes({0x5B, 0x01, 'M', 'T', 'X', '0'}),       // Mutex: its sync level
                      Bytes({0x5B}),                                 // the extended opcode
                      Bytes({0x2F}),                                 // a multi-part path: its count
                      Bytes({'A', 'B'}),                             // a NameSeg
                      Bytes({0x5C}),                                 // a NameString after '\\'
                      Bytes({0x10}),                                 // Scope: its PkgLength
                      Bytes({0x10, 0x40})));                         // a PkgLength's next byte

TEST(FindAmlNamedObject, RefusesNullArguments) {
  uint8_t body[] = {0x08, 'S', 'R', 'V', 'V', 0x00};
  AmlNamedObject found = {};
  EXPECT_EQ(FindAmlNamedObject(nullptr, sizeof(body), "SRVV", &found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FindAmlNamedObject(body, sizeof(body), "SRVV", nullptr), EFI_INVALID_PARAMETER);
}

struct SetCase {
  const char *what;
  std::vector<uint8_t> body;
  uint64_t value;
  EFI_STATUS status;
  std::vector<uint8_t> after;  // the whole body afterwards
};

class SetAmlNamedIntegerCases : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetAmlNamedIntegerCases, WritesWithinTheEncoding) {
  const SetCase &c = GetParam();
  std::vector<uint8_t> body(c.body);
  EXPECT_EQ(SetAmlNamedInteger(body.data(), body.size(), "SRVV", c.value), c.status) << c.what;
  EXPECT_EQ(body, c.after) << c.what;
}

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
                Bytes({0xA4, 'S', 'R', 'V', 'V', 0x00})},
        // Every definition outside method bodies, in If and Else too; the one
        // in the method stays.
        SetCase{
            "every definition outside methods",
            Bytes({0xA0, 0x08, 0x01, 0x08, 'S', 'R', 'V',  'V',  0x00,  // If (One) {Name}
                   0xA1, 0x08, 0x08, 'S',  'R', 'V', 'V',  0x0A, 0x05,  // Else {Name}
                   0x14, 0x0D, 'M',  'T',  'H', '0', 0x00, 0x08, 'S',  'R',  'V', 'V',
                   0x0A, 0x05, 0x08, 0x5E, 'S', 'R', 'V',  'V',  0x0B, 0x05, 0x05}),
            1, EFI_SUCCESS,
            Bytes({0xA0, 0x08, 0x01, 0x08, 'S',  'R',  'V', 'V', 0x01, 0xA1, 0x08, 0x08, 'S', 'R',
                   'V',  'V',  0x0A, 0x01, 0x14, 0x0D, 'M', 'T', 'H',  '0',  0x00, 0x08, 'S', 'R',
                   'V',  'V',  0x0A, 0x05, 0x08, 0x5E, 'S', 'R', 'V',  'V',  0x0B, 0x01, 0x00})},
        SetCase{"a definition that cannot take the value does not stop the others",
                Bytes({0x08, 'S', 'R', 'V', 'V', 0x00, 0x08, 'S', 'R', 'V', 'V', 0x0A, 0x00}), 2,
                EFI_SUCCESS,
                Bytes({0x08, 'S', 'R', 'V', 'V', 0x00, 0x08, 'S', 'R', 'V', 'V', 0x0A, 0x02})},
        SetCase{"no definition can take the value",
                Bytes({0x08, 'S', 'R', 'V', 'V', 0x00, 0x08, 'S', 'R', 'V', 'V', 0xFF}), 2,
                EFI_INVALID_PARAMETER,
                Bytes({0x08, 'S', 'R', 'V', 'V', 0x00, 0x08, 'S', 'R', 'V', 'V', 0xFF})},
        // The data object must lie inside the term list of its Name: bytes
        // past the Device's end belong to the next term.
        SetCase{"a word cut off by the end of its Device",
                Bytes({0x5B, 0x82, 0x0C, 'D',  'E',  'V', '0', 0x08, 'S', 'R',  'V',
                       'V',  0x0B, 0x00, 0xA3, 0x08, 'S', 'R', 'V',  'V', 0x0A, 0x00}),
                0x0255, EFI_SUCCESS,
                Bytes({0x5B, 0x82, 0x0C, 'D',  'E',  'V', '0', 0x08, 'S', 'R',  'V',
                       'V',  0x0B, 0x00, 0xA3, 0x08, 'S', 'R', 'V',  'V', 0x0A, 0x55})},
        SetCase{
            "no data object before the end of its Device",
            Bytes({0x5B, 0x82, 0x0A, 'D', 'E', 'V', '0', 0x08, 'S', 'R', 'V', 'V', 0x0A, 0x00}),
            0x0255, EFI_INVALID_PARAMETER,
            Bytes({0x5B, 0x82, 0x0A, 'D', 'E', 'V', '0', 0x08, 'S', 'R', 'V', 'V', 0x0A, 0x00})}));

// A sequence of bytes occurs exactly once in the table.
size_t FindOnce(const std::vector<uint8_t> &table, const std::vector<uint8_t> &needle) {
  auto first = std::search(table.begin(), table.end(), needle.begin(), needle.end());
  EXPECT_NE(first, table.end());
  if (first == table.end()) return 0;
  EXPECT_EQ(std::search(first + 1, table.end(), needle.begin(), needle.end()), table.end());
  return static_cast<size_t>(first - table.begin());
}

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
  ASSERT_GT(original.size(), kHeader);
  std::vector<uint8_t> table = original;
  const size_t at = FindOnce(table, c.before);
  EXPECT_EQ(SetAmlNamedInteger(table.data() + kHeader, table.size() - kHeader, c.name, c.value),
            c.status)
      << c.name;
  std::vector<uint8_t> expected = original;
  std::copy(c.after.begin(), c.after.end(), expected.begin() + static_cast<long>(at));
  EXPECT_EQ(table, expected) << c.name;
}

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

// The four BMC names used before their definitions in the three forms
// that put a 0x08 before a name which is no NameOp. In these fixtures each
// definition is the last occurrence of its bytes, after every use.
struct UsedFirstCase {
  const char *fixture;
  const char *name;
  std::vector<uint8_t> use;  // a use that comes before the definition
  std::vector<uint8_t> definition;
  uint64_t value;
  std::vector<uint8_t> patched;
};

std::ostream &operator<<(std::ostream &out, const UsedFirstCase &c) {
  return out << c.fixture << " " << c.name;
}

class IaslUsedFirstCases : public ::testing::TestWithParam<UsedFirstCase> {};

TEST_P(IaslUsedFirstCases, PatchesTheDefinitionAndNoUse) {
  const UsedFirstCase &c = GetParam();
  const std::vector<uint8_t> original = Fixture(c.fixture);
  ASSERT_GT(original.size(), kHeader);
  const auto use = std::search(original.begin(), original.end(), c.use.begin(), c.use.end());
  const auto definition =
      std::find_end(original.begin(), original.end(), c.definition.begin(), c.definition.end());
  ASSERT_NE(use, original.end()) << "the fixture lacks the use";
  ASSERT_NE(definition, original.end()) << "the fixture lacks the definition";
  ASSERT_LT(use, definition) << "the use must come first";

  std::vector<uint8_t> table = original;
  EXPECT_EQ(SetAmlNamedInteger(table.data() + kHeader, table.size() - kHeader, c.name, c.value),
            EFI_SUCCESS);
  std::vector<uint8_t> expected = original;
  std::copy(c.patched.begin(), c.patched.end(), expected.begin() + (definition - original.begin()));
  EXPECT_EQ(table, expected);
}

std::vector<UsedFirstCase> UsedFirstCases() {
  struct Definition {
    const char *name;
    std::vector<uint8_t> bytes;
    uint64_t value;
    std::vector<uint8_t> patched;
  };
  const Definition definitions[] = {
      {"SRVV", Bytes({0x08, 'S', 'R', 'V', 'V', 0x0B, 0x00, 0x01}), 0x0200,
       Bytes({0x08, 'S', 'R', 'V', 'V', 0x0B, 0x00, 0x02})},
      {"KCSD", Bytes({0x08, 0x5C, 'K', 'C', 'S', 'D', 0x00}), 1,
       Bytes({0x08, 0x5C, 'K', 'C', 'S', 'D', 0x01})},
      {"BTID", Bytes({0x08, 0x5E, 'B', 'T', 'I', 'D', 0x00}), 1,
       Bytes({0x08, 0x5E, 'B', 'T', 'I', 'D', 0x01})},
      {"SSIS", Bytes({0x08, 'S', 'S', 'I', 'S', 0x00}), 1, Bytes({0x08, 'S', 'S', 'I', 'S', 0x01})},
  };
  std::vector<UsedFirstCase> cases;
  for (const Definition &d : definitions) {
    const std::vector<uint8_t> seg(d.name, d.name + 4);
    // If (NAME) { Local0 = One }: package length 8.
    cases.push_back({"bmc_names_used_in_if", d.name, Cat({Bytes({0xA0, 0x08}), seg}), d.bytes,
                     d.value, d.patched});
    // Package () { 0x08, NAME, 0x05 }
    cases.push_back({"bmc_names_used_in_package", d.name,
                     Cat({Bytes({0x0A, 0x08}), seg, Bytes({0x0A, 0x05})}), d.bytes, d.value,
                     d.patched});
    // Add (0x08, NAME, Local0), then Add (0x08, NAME) with no target (00).
    cases.push_back({"bmc_names_used_in_add", d.name,
                     Cat({Bytes({0x72, 0x0A, 0x08}), seg, Bytes({0x60})}), d.bytes, d.value,
                     d.patched});
    cases.push_back({"bmc_names_used_in_add", d.name,
                     Cat({Bytes({0x72, 0x0A, 0x08}), seg, Bytes({0x00})}), d.bytes, d.value,
                     d.patched});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(UsesBeforeDefinitions, IaslUsedFirstCases,
                         ::testing::ValuesIn(UsedFirstCases()));

TEST(IaslFixture, MethodUseOfTheNameComesBeforeItsDefinition) {
  // The fixture must really hold the case it is named for.
  const std::vector<uint8_t> table = Fixture("integers");
  const std::vector<uint8_t> use = Bytes({0xA4, 'W', 'R', 'D', 'V'});
  const std::vector<uint8_t> def = Bytes({0x08, 'W', 'R', 'D', 'V'});
  auto u = std::search(table.begin(), table.end(), use.begin(), use.end());
  auto d = std::search(table.begin(), table.end(), def.begin(), def.end());
  ASSERT_NE(u, table.end());
  ASSERT_NE(d, table.end());
  EXPECT_LT(u, d);
}

// The walk against the disassembler: every fixture of the corpus is
// disassembled by `iasl -d -l`, which prints each object's AML offset, and
// for every name the disassembly defines with Name () outside a Method
// (and for the four BMC names), the NameOps the walk finds must be exactly
// the disassembler's.
std::vector<std::string> CorpusFixtures() {
  std::vector<std::string> names;
  std::stringstream list(TABLES_FIXTURE_NAMES);
  for (std::string name; std::getline(list, name, ',');) names.push_back(name);
  return names;
}

std::string RunCommand(const std::string &command) {
  std::string output;
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

// A name of the disassembly as a NameSeg: "CRS" is "CRS_".
std::string PaddedSeg(std::string name) {
  name.resize(4, '_');
  return name;
}

// NameSeg -> table offsets of the Name definitions outside Methods, whose
// path is the NameSeg alone or under one '\' or '^'.
using DefinitionOffsets = std::map<std::string, std::set<size_t>>;

DefinitionOffsets DisassembledDefinitions(const std::string &listing) {
  DefinitionOffsets found;
  const std::regex hexLine(R"(^\s*([0-9A-F]{4,8}): ([0-9A-F]{2}))");
  const std::regex nameLine(R"(^\s*Name \(([\\^]?)([A-Z_][A-Z0-9_]{0,3}),)");
  const std::regex methodLine(R"(^\s*Method \()");
  std::stringstream in(listing);
  int depth = 0;
  std::vector<int> methodDepths;  // brace depth at each open Method
  bool methodPending = false;
  std::string pending;  // a Name whose offset the next hex line gives
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, hexLine)) {
      if (!pending.empty()) {
        EXPECT_EQ(m[2].str(), "08") << "a Name's bytes start with NameOp: " << line;
        found[pending].insert(std::stoul(m[1].str(), nullptr, 16));
        pending.clear();
      }
      continue;
    }
    const size_t comment = line.find("//");
    if (comment != std::string::npos) line.resize(comment);
    line = std::regex_replace(line, std::regex(R"(/\*.*?\*/)"), "");
    if (std::regex_search(line, m, nameLine) && methodDepths.empty()) {
      pending = PaddedSeg(m[2].str());
    }
    if (std::regex_search(line, methodLine)) methodPending = true;
    for (char c : line) {
      if (c == '{') {
        if (methodPending) methodDepths.push_back(depth);
        methodPending = false;
        ++depth;
      } else if (c == '}') {
        --depth;
        if (!methodDepths.empty() && methodDepths.back() == depth) methodDepths.pop_back();
      }
    }
  }
  EXPECT_TRUE(pending.empty()) << "no offset for Name " << pending;
  return found;
}

bool CollectOffset(const AmlNamedObject &object, void *context) {
  static_cast<std::vector<const uint8_t *> *>(context)->push_back(object.NameOp);
  return true;
}

class IaslDisassemblyCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(IaslDisassemblyCorpus, WalkFindsTheDefinitionsTheDisassemblerShows) {
  std::vector<uint8_t> table = Fixture(GetParam());
  ASSERT_GT(table.size(), kHeader);
  // A Noop after the last object: the listing prints an object's bytes
  // when the next one starts.
  std::vector<uint8_t> listed = table;
  listed.push_back(0xA3);
  const uint32_t length = static_cast<uint32_t>(listed.size());
  std::copy(reinterpret_cast<const uint8_t *>(&length),
            reinterpret_cast<const uint8_t *>(&length) + 4, listed.begin() + 4);
  uint8_t sum = 0;
  listed[9] = 0;
  for (uint8_t b : listed) sum = static_cast<uint8_t>(sum + b);
  listed[9] = static_cast<uint8_t>(0u - sum);

  char pattern[] = "/tmp/ipmi_aml_XXXXXX";
  const char *dir = mkdtemp(pattern);
  ASSERT_NE(dir, nullptr);
  const std::string aml = std::string(dir) + "/table.aml";
  {
    std::ofstream out(aml, std::ios::binary);
    out.write(reinterpret_cast<const char *>(listed.data()),
              static_cast<std::streamsize>(listed.size()));
  }
  const std::string output = RunCommand(std::string(IASL_EXECUTABLE) + " -d -l '" + aml + "'");
  std::ifstream dsl(std::string(dir) + "/table.dsl");
  std::stringstream text;
  text << dsl.rdbuf();
  RunCommand("rm -rf '" + std::string(dir) + "'");
  ASSERT_NE(text.str().find("Table Body"), std::string::npos) << output;

  DefinitionOffsets expected = DisassembledDefinitions(text.str());
  for (const char *name : {"SRVV", "KCSD", "BTID", "SSIS"}) expected[name];
  for (const auto &[seg, offsets] : expected) {
    std::vector<const uint8_t *> nameOps;
    const EFI_STATUS status = ForEachAmlNamedObject(table.data() + kHeader, table.size() - kHeader,
                                                    seg.c_str(), CollectOffset, &nameOps);
    EXPECT_EQ(status, offsets.empty() ? EFI_NOT_FOUND : EFI_SUCCESS) << seg;
    std::set<size_t> walked;
    for (const uint8_t *op : nameOps) walked.insert(static_cast<size_t>(op - table.data()));
    EXPECT_EQ(walked, offsets) << GetParam() << ": " << seg;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, IaslDisassemblyCorpus, ::testing::ValuesIn(CorpusFixtures()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                           return info.param;
                         });

}  // namespace
}  // namespace tablestest

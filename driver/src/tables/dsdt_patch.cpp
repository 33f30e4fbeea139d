// SPDX-License-Identifier: BSD-2-Clause-Patent
// At EndOfDxe: finds the DSDT through the FADT and writes the BMC's values
// into the named integers "SRVV", "KCSD", "BTID" and "SSIS" in place, after a
// walk of the AML term lists to their Name definitions, then brings the
// table's checksum up to date.
#include "tables/dsdt_patch.h"

#include "base/debug_console.h"
#include "base/driver_globals.h"
#include "base/mem.h"
#include "include/ipmi_types.h"
#include "tables/interface_readiness.h"
#include "tables/ipmi_revision.h"
#include "uefi/protocols/acpi.h"

namespace {

// AML opcodes of a Name definition and of the one-byte integer data objects.
constexpr uint8_t kAmlNameOp = 0x08;
constexpr uint8_t kAmlRootPrefix = 0x5C;    // '\'
constexpr uint8_t kAmlParentPrefix = 0x5E;  // '^'
constexpr uint8_t kAmlZeroOp = 0x00;
constexpr uint8_t kAmlOneOp = 0x01;

// The other encodings the term-list walk reads.
constexpr uint8_t kAmlNullName = 0x00;
constexpr uint8_t kAmlDualNamePrefix = 0x2E;
constexpr uint8_t kAmlMultiNamePrefix = 0x2F;
constexpr uint8_t kAmlExtOpPrefix = 0x5B;
constexpr uint8_t kAmlLocal0Op = 0x60;
constexpr uint8_t kAmlArg6Op = 0x6E;         // Local0 to Local7, then Arg0 to Arg6
constexpr uint8_t kAmlDebugOp = 0x31;        // after ExtOpPrefix
constexpr uint8_t kAmlMethodObjectType = 8;  // External's ObjectType of a method
constexpr uint8_t kAmlMethodArgCountMask = 0x07;

constexpr UINTN kNameSegSize = 4;

void StoreLittleEndian(uint8_t *target, uint64_t value, UINTN bytes) {
  for (UINTN i = 0; i < bytes; ++i) target[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Makes the bytes of the table sum to zero again.
void UpdateChecksum(EFI_ACPI_DESCRIPTION_HEADER *table) {
  uint8_t *bytes = reinterpret_cast<uint8_t *>(table);
  uint8_t sum = 0;
  for (uint32_t i = 0; i < table->Length; ++i) {
    if (i != offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum))
      sum = static_cast<uint8_t>(sum + bytes[i]);
  }
  table->Checksum = static_cast<uint8_t>(0u - sum);
}

// The DSDT address the FADTs give: X_DSDT when non-zero, else the 32-bit field.
uint64_t FindDsdtAddress(EFI_ACPI_SDT_PROTOCOL *sdt) {
  uint64_t dsdt32 = 0;
  uint64_t dsdt64 = 0;
  for (UINTN index = 0;; ++index) {
    EFI_ACPI_SDT_HEADER *table = nullptr;
    EFI_ACPI_TABLE_VERSION version = 0;
    UINTN tableKey = 0;
    if (EfiError(sdt->GetAcpiTable(index, &table, &version, &tableKey))) break;
    if (table == nullptr || table->Signature != kAcpiSignatureFadt) continue;
    const EFI_ACPI_FADT *fadt = reinterpret_cast<const EFI_ACPI_FADT *>(table);
    // A field past the table's Length is not there (an ACPI 1.0 FADT ends before X_DSDT).
    if (version == EFI_ACPI_TABLE_VERSION_1_0B &&
        table->Length >= offsetof(EFI_ACPI_FADT, Dsdt) + sizeof(uint32_t)) {
      dsdt32 = fadt->Dsdt;
    }
    if ((version & kAcpiTableVersions2AndLater) != 0 &&
        table->Length >= offsetof(EFI_ACPI_FADT, XDsdt) + sizeof(uint64_t)) {
      dsdt64 = fadt->XDsdt;
    }
    if (dsdt32 != 0 && dsdt64 != 0) break;
  }
  return dsdt64 != 0 ? dsdt64 : dsdt32;
}

// The term-list walk.
//
// A byte 0x08 before a name is not enough to show a Name definition: the
// same byte is the package length of a short If (If (KCSD) {...} reads
// A0 08 'KCSD'), the value of a byte constant (Add (0x08, SRVV, Local0)
// reads 0A 08 'SRVV'), or the width of a field unit. So the body is read as
// AML, term by term, with every opcode of the grammar and its operands:
// into the bodies of Scope, Device, Processor, PowerResource and
// ThermalZone and of the If, Else and While that run when the table is
// loaded, and over everything else by its length. Method bodies are passed
// over whole: what they hold is code that runs later, or never, and not a
// definition of the table.
//
// Where a term ends depends on one thing the bytes do not show: how many
// arguments a method call takes. The walk keeps the namespace of the
// Method and External declarations it has read so far and takes the count
// from there; a name it does not find is read as a reference to an object
// without arguments (a named integer, a field unit, a device). A term that
// cannot be read that way ends the term list that holds it, because where
// the next term starts cannot be shown; the walk goes on after the
// enclosing object, whose length is known.

// Where an opcode may stand.
enum class AmlClass : uint8_t {
  Statement,   // a named object or a statement: only in a term list
  Expression,  // an operator with a result: in a term list or as an operand
  Reference,   // an expression whose result is a reference: also a SuperName
  Data,        // a constant: only as an operand
  Package,     // Buffer, Package, VarPackage: an expression, and also a Name's data
};

enum class AmlBody : uint8_t {
  None,      // the operands are the whole object
  Skipped,   // a PkgLength, the operands, then bytes passed over to the package end
  TermList,  // a PkgLength, the operands, then a term list up to the package end
};

// What an object adds to the namespace the walk keeps for method calls.
enum class AmlEffect : uint8_t {
  None,
  Scope,     // its term list lies in the scope its name opens
  Reopen,    // Scope (): the same, for a name that exists, looked up as a reference first
  Method,    // declares a method; the operand after the name holds the argument count
  External,  // declares an object: type, then argument count
};

// The operand kinds, four bits each in a shape: 1, 2, 4 and 8 are that
// many bytes of fixed data, 0 ends the list.
constexpr uint8_t kAmlOperandEnd = 0;
constexpr uint8_t kAmlOperandMaxFixed = 8;
constexpr uint8_t kAmlOperandName = 9;        // a NameString
constexpr uint8_t kAmlOperandTermArg = 10;    // a TermArg
constexpr uint8_t kAmlOperandSuperName = 11;  // a SuperName
constexpr uint8_t kAmlOperandTarget = 12;     // a SuperName or NullName
constexpr uint8_t kAmlOperandString = 13;     // an ASCII string up to its 0 byte
constexpr UINTN kAmlMaxOperands = 6;

// One opcode of the grammar, packed: the two tables hold about a hundred.
// No pointers: each would cost the image a relocation.
struct AmlOpcodeShape {
  uint8_t Opcode;  // the byte after ExtOpPrefix for the extended opcodes
  uint8_t Traits;  // AmlClass in bits 2-0, AmlBody in bits 4-3, AmlEffect in bits 7-5
  uint8_t Operands[kAmlMaxOperands / 2];  // in order, the first in the low bits
};
static_assert(sizeof(AmlOpcodeShape) == 5, "an opcode's shape is packed into 5 bytes");

AmlClass ClassOf(const AmlOpcodeShape &shape) { return static_cast<AmlClass>(shape.Traits & 7); }
AmlBody BodyOf(const AmlOpcodeShape &shape) { return static_cast<AmlBody>(shape.Traits >> 3 & 3); }
AmlEffect EffectOf(const AmlOpcodeShape &shape) {
  return static_cast<AmlEffect>(shape.Traits >> 5);
}
// The operand kinds of a shape, the first in the low four bits.
uint32_t OperandsOf(const AmlOpcodeShape &shape) {
  return shape.Operands[0] | static_cast<uint32_t>(shape.Operands[1]) << 8 |
         static_cast<uint32_t>(shape.Operands[2]) << 16;
}

// The kind of an operand written as in the table below: 'N' a NameString,
// 'T' a TermArg, 'S' a SuperName, 'R' a Target (a SuperName or NullName),
// 'Z' an ASCII string up to its 0 byte, '1', '2', '4', '8' that many bytes
// of fixed data.
constexpr uint8_t OperandKind(char letter) {
  switch (letter) {
    case 'N':
      return kAmlOperandName;
    case 'T':
      return kAmlOperandTermArg;
    case 'S':
      return kAmlOperandSuperName;
    case 'R':
      return kAmlOperandTarget;
    case 'Z':
      return kAmlOperandString;
    default:
      return static_cast<uint8_t>(letter - '0');
  }
}

template <UINTN N>
constexpr AmlOpcodeShape Shape(uint8_t opcode, AmlClass cls, AmlBody body, AmlEffect effect,
                               const char (&operands)[N]) {
  static_assert(N <= kAmlMaxOperands + 1, "at most six operands");
  AmlOpcodeShape shape = {opcode,
                          static_cast<uint8_t>(static_cast<uint8_t>(cls) |
                                               static_cast<uint8_t>(body) << 3 |
                                               static_cast<uint8_t>(effect) << 5),
                          {0, 0, 0}};
  for (UINTN i = 0; i + 1 < N; ++i) {
    shape.Operands[i / 2] =
        static_cast<uint8_t>(shape.Operands[i / 2] | OperandKind(operands[i]) << (4 * (i % 2)));
  }
  return shape;
}

constexpr AmlClass kSt = AmlClass::Statement;
constexpr AmlClass kEx = AmlClass::Expression;
constexpr AmlClass kRef = AmlClass::Reference;
constexpr AmlClass kData = AmlClass::Data;
constexpr AmlClass kPkg = AmlClass::Package;
constexpr AmlBody kNone = AmlBody::None;
constexpr AmlBody kSkip = AmlBody::Skipped;
constexpr AmlBody kList = AmlBody::TermList;
constexpr AmlEffect kNo = AmlEffect::None;

// Every one-byte opcode of the AML grammar but NameOp, which the walk reads itself.
constexpr AmlOpcodeShape kAmlOpcodeShapes[] = {
    Shape(0x00, kData, kNone, kNo, ""),                   // Zero
    Shape(0x01, kData, kNone, kNo, ""),                   // One
    Shape(0x06, kSt, kNone, kNo, "NN"),                   // Alias
    Shape(0x0A, kData, kNone, kNo, "1"),                  // BytePrefix
    Shape(0x0B, kData, kNone, kNo, "2"),                  // WordPrefix
    Shape(0x0C, kData, kNone, kNo, "4"),                  // DWordPrefix
    Shape(0x0D, kData, kNone, kNo, "Z"),                  // StringPrefix
    Shape(0x0E, kData, kNone, kNo, "8"),                  // QWordPrefix
    Shape(0x10, kSt, kList, AmlEffect::Reopen, "N"),      // Scope
    Shape(0x11, kPkg, kSkip, kNo, ""),                    // Buffer
    Shape(0x12, kPkg, kSkip, kNo, ""),                    // Package
    Shape(0x13, kPkg, kSkip, kNo, ""),                    // VarPackage
    Shape(0x14, kSt, kSkip, AmlEffect::Method, "N1"),     // Method: flags
    Shape(0x15, kSt, kNone, AmlEffect::External, "N11"),  // External: type, argument count
    Shape(0x70, kEx, kNone, kNo, "TS"),                   // Store
    Shape(0x71, kRef, kNone, kNo, "S"),                   // RefOf
    Shape(0x72, kEx, kNone, kNo, "TTR"),                  // Add
    Shape(0x73, kEx, kNone, kNo, "TTR"),                  // Concatenate
    Shape(0x74, kEx, kNone, kNo, "TTR"),                  // Subtract
    Shape(0x75, kEx, kNone, kNo, "S"),                    // Increment
    Shape(0x76, kEx, kNone, kNo, "S"),                    // Decrement
    Shape(0x77, kEx, kNone, kNo, "TTR"),                  // Multiply
    Shape(0x78, kEx, kNone, kNo, "TTRR"),                 // Divide: remainder, quotient
    Shape(0x79, kEx, kNone, kNo, "TTR"),                  // ShiftLeft
    Shape(0x7A, kEx, kNone, kNo, "TTR"),                  // ShiftRight
    Shape(0x7B, kEx, kNone, kNo, "TTR"),                  // And
    Shape(0x7C, kEx, kNone, kNo, "TTR"),                  // NAnd
    Shape(0x7D, kEx, kNone, kNo, "TTR"),                  // Or
    Shape(0x7E, kEx, kNone, kNo, "TTR"),                  // NOr
    Shape(0x7F, kEx, kNone, kNo, "TTR"),                  // XOr
    Shape(0x80, kEx, kNone, kNo, "TR"),                   // Not
    Shape(0x81, kEx, kNone, kNo, "TR"),                   // FindSetLeftBit
    Shape(0x82, kEx, kNone, kNo, "TR"),                   // FindSetRightBit
    Shape(0x83, kRef, kNone, kNo, "T"),                   // DerefOf
    Shape(0x84, kEx, kNone, kNo, "TTR"),                  // ConcatenateResTemplate
    Shape(0x85, kEx, kNone, kNo, "TTR"),                  // Mod
    Shape(0x86, kSt, kNone, kNo, "ST"),                   // Notify
    Shape(0x87, kEx, kNone, kNo, "S"),                    // SizeOf
    Shape(0x88, kRef, kNone, kNo, "TTR"),                 // Index
    Shape(0x89, kEx, kNone, kNo, "T1T1TT"),               // Match
    Shape(0x8A, kSt, kNone, kNo, "TTN"),                  // CreateDWordField
    Shape(0x8B, kSt, kNone, kNo, "TTN"),                  // CreateWordField
    Shape(0x8C, kSt, kNone, kNo, "TTN"),                  // CreateByteField
    Shape(0x8D, kSt, kNone, kNo, "TTN"),                  // CreateBitField
    Shape(0x8E, kEx, kNone, kNo, "S"),                    // ObjectType
    Shape(0x8F, kSt, kNone, kNo, "TTN"),                  // CreateQWordField
    Shape(0x90, kEx, kNone, kNo, "TT"),                   // LAnd
    Shape(0x91, kEx, kNone, kNo, "TT"),                   // LOr
    Shape(0x92, kEx, kNone, kNo, "T"),                    // LNot (and LNotEqual, ...)
    Shape(0x93, kEx, kNone, kNo, "TT"),                   // LEqual
    Shape(0x94, kEx, kNone, kNo, "TT"),                   // LGreater
    Shape(0x95, kEx, kNone, kNo, "TT"),                   // LLess
    Shape(0x96, kEx, kNone, kNo, "TR"),                   // ToBuffer
    Shape(0x97, kEx, kNone, kNo, "TR"),                   // ToDecimalString
    Shape(0x98, kEx, kNone, kNo, "TR"),                   // ToHexString
    Shape(0x99, kEx, kNone, kNo, "TR"),                   // ToInteger
    Shape(0x9C, kEx, kNone, kNo, "TTR"),                  // ToString
    Shape(0x9D, kEx, kNone, kNo, "TS"),                   // CopyObject
    Shape(0x9E, kEx, kNone, kNo, "TTTR"),                 // Mid
    Shape(0x9F, kSt, kNone, kNo, ""),                     // Continue
    Shape(0xA0, kSt, kList, kNo, "T"),                    // If: predicate
    Shape(0xA1, kSt, kList, kNo, ""),                     // Else
    Shape(0xA2, kSt, kList, kNo, "T"),                    // While: predicate
    Shape(0xA3, kSt, kNone, kNo, ""),                     // Noop
    Shape(0xA4, kSt, kNone, kNo, "T"),                    // Return
    Shape(0xA5, kSt, kNone, kNo, ""),                     // Break
    Shape(0xCC, kSt, kNone, kNo, ""),                     // BreakPoint
    Shape(0xFF, kData, kNone, kNo, ""),                   // Ones
};

// Every opcode after ExtOpPrefix but Debug, which only a SuperName takes.
constexpr AmlOpcodeShape kAmlExtOpcodeShapes[] = {
    Shape(0x01, kSt, kNone, kNo, "N1"),                 // Mutex: sync level
    Shape(0x02, kSt, kNone, kNo, "N"),                  // Event
    Shape(0x12, kEx, kNone, kNo, "SR"),                 // CondRefOf
    Shape(0x13, kSt, kNone, kNo, "TTTN"),               // CreateField
    Shape(0x1F, kEx, kNone, kNo, "TTTTTT"),             // LoadTable
    Shape(0x20, kEx, kNone, kNo, "NS"),                 // Load
    Shape(0x21, kSt, kNone, kNo, "T"),                  // Stall
    Shape(0x22, kSt, kNone, kNo, "T"),                  // Sleep
    Shape(0x23, kEx, kNone, kNo, "S2"),                 // Acquire: timeout
    Shape(0x24, kSt, kNone, kNo, "S"),                  // Signal
    Shape(0x25, kEx, kNone, kNo, "ST"),                 // Wait
    Shape(0x26, kSt, kNone, kNo, "S"),                  // Reset
    Shape(0x27, kSt, kNone, kNo, "S"),                  // Release
    Shape(0x28, kEx, kNone, kNo, "TR"),                 // FromBCD
    Shape(0x29, kEx, kNone, kNo, "TR"),                 // ToBCD
    Shape(0x2A, kSt, kNone, kNo, "S"),                  // Unload
    Shape(0x30, kData, kNone, kNo, ""),                 // Revision
    Shape(0x32, kSt, kNone, kNo, "14T"),                // Fatal: type, code, argument
    Shape(0x33, kEx, kNone, kNo, ""),                   // Timer
    Shape(0x80, kSt, kNone, kNo, "N1TT"),               // OperationRegion: space, offset, length
    Shape(0x81, kSt, kSkip, kNo, ""),                   // Field
    Shape(0x82, kSt, kList, AmlEffect::Scope, "N"),     // Device
    Shape(0x83, kSt, kList, AmlEffect::Scope, "N141"),  // Processor: ID, block address, length
    Shape(0x84, kSt, kList, AmlEffect::Scope, "N12"),   // PowerResource: level, order
    Shape(0x85, kSt, kList, AmlEffect::Scope, "N"),     // ThermalZone
    Shape(0x86, kSt, kSkip, kNo, ""),                   // IndexField
    Shape(0x87, kSt, kSkip, kNo, ""),                   // BankField
    Shape(0x88, kSt, kNone, kNo, "NTTT"),  // DataTableRegion: signature, OEM ID, table ID
};

// Term lists followed at most, the body's own included; an object whose
// term list would be one more is passed over whole.
constexpr UINTN kAmlMaxNesting = 32;
// Operands inside operands read at most; a deeper expression cannot be read.
constexpr UINTN kAmlMaxExpressionDepth = 32;
// Scopes, methods and externals the walk remembers; past that, a call to a
// method not remembered is read as a reference without arguments.
constexpr UINTN kAmlMaxNamespaceNodes = 1024;

const AmlOpcodeShape *FindOpcodeShape(bool extended, uint8_t opcode) {
  const AmlOpcodeShape *shape = extended ? kAmlExtOpcodeShapes : kAmlOpcodeShapes;
  const UINTN count = extended ? sizeof(kAmlExtOpcodeShapes) / sizeof(AmlOpcodeShape)
                               : sizeof(kAmlOpcodeShapes) / sizeof(AmlOpcodeShape);
  const AmlOpcodeShape *end = shape + count;
  for (; shape != end; ++shape) {
    if (shape->Opcode == opcode) return shape;
  }
  return nullptr;
}

// Reads the PkgLength at pos: the end of the package it measures (counted
// from pos) and the position after the PkgLength. False when it is
// malformed, or the package runs past end.
bool ReadPkgLength(const uint8_t *aml, UINTN pos, UINTN end, UINTN *packageEnd, UINTN *next) {
  if (pos >= end) return false;
  const uint8_t lead = aml[pos];
  const UINTN following = lead >> 6;
  if (end - pos - 1 < following) return false;
  UINTN length = lead & 0x3F;
  if (following != 0) {
    if ((lead & 0x30) != 0) return false;  // reserved bits of a long PkgLength
    length = lead & 0x0F;
    for (UINTN i = 0; i < following; ++i) {
      length |= static_cast<UINTN>(aml[pos + 1 + i]) << (4 + 8 * i);
    }
  }
  if (length < following + 1 || length > end - pos) return false;
  *packageEnd = pos + length;
  *next = pos + 1 + following;
  return true;
}

bool IsLeadNameChar(uint8_t c) { return (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameChar(uint8_t c) { return IsLeadNameChar(c) || (c >= '0' && c <= '9'); }
// The first byte of a NameString other than NullName.
bool IsNameStart(uint8_t c) {
  return IsLeadNameChar(c) || c == kAmlRootPrefix || c == kAmlParentPrefix ||
         c == kAmlDualNamePrefix || c == kAmlMultiNamePrefix;
}
bool IsLocalOrArg(uint8_t c) { return c >= kAmlLocal0Op && c <= kAmlArg6Op; }

struct AmlNameString {
  bool Root;           // the path starts at the root ('\')
  UINTN Prefixes;      // '\' or '^' characters before the path
  UINTN Segments;      // NameSegs in the path
  UINTN FirstSegment;  // position of the first NameSeg
  UINTN End;           // position after the NameString
};

// Reads the NameString at pos: root or parent prefixes, then a NullName, a
// NameSeg, a dual or a multi-part path of NameSegs.
bool ReadNameString(const uint8_t *aml, UINTN pos, UINTN end, AmlNameString *name) {
  UINTN p = pos;
  if (p < end && aml[p] == kAmlRootPrefix) {
    ++p;
  } else {
    while (p < end && aml[p] == kAmlParentPrefix) ++p;
  }
  if (p >= end) return false;
  name->Root = aml[pos] == kAmlRootPrefix;
  name->Prefixes = p - pos;
  UINTN segments = 1;
  if (aml[p] == kAmlNullName) {
    segments = 0;
    ++p;
  } else if (aml[p] == kAmlDualNamePrefix) {
    segments = 2;
    ++p;
  } else if (aml[p] == kAmlMultiNamePrefix) {
    if (end - p < 2) return false;
    segments = aml[p + 1];
    if (segments == 0) return false;
    p += 2;
  }
  if ((end - p) / kNameSegSize < segments) return false;
  for (UINTN i = 0; i < segments * kNameSegSize; ++i) {
    const uint8_t c = aml[p + i];
    if (i % kNameSegSize == 0 ? !IsLeadNameChar(c) : !IsNameChar(c)) return false;
  }
  name->Segments = segments;
  name->FirstSegment = p;
  name->End = p + segments * kNameSegSize;
  return true;
}

// The namespace of the scopes, methods and externals read so far: a tree
// of NameSegs, each node knowing its parent, node 0 the root.
constexpr uint16_t kAmlNoNode = 0xFFFF;
constexpr uint8_t kAmlNotMethod = 0xFF;

// The four characters of a NameSeg as one number, to compare in one step.
uint32_t SegValue(const uint8_t *chars) {
  return static_cast<uint32_t>(chars[0]) | static_cast<uint32_t>(chars[1]) << 8 |
         static_cast<uint32_t>(chars[2]) << 16 | static_cast<uint32_t>(chars[3]) << 24;
}

struct AmlNamespaceNode {
  uint32_t Seg;  // SegValue of its NameSeg
  uint16_t Parent;
  uint8_t ArgCount;  // kAmlNotMethod for every object but a method
};

struct AmlWalk {
  const uint8_t *Aml;
  uint32_t Wanted;  // SegValue of the name looked for
  UINTN NodeCount;
  AmlNamespaceNode Nodes[kAmlMaxNamespaceNodes];
};

uint16_t FindChild(const AmlWalk &walk, uint16_t parent, uint32_t seg) {
  for (UINTN i = walk.NodeCount; i-- > 1;) {
    if (walk.Nodes[i].Parent == parent && walk.Nodes[i].Seg == seg) return static_cast<uint16_t>(i);
  }
  return kAmlNoNode;
}

uint16_t AddChild(AmlWalk &walk, uint16_t parent, uint32_t seg) {
  if (walk.NodeCount == kAmlMaxNamespaceNodes) return kAmlNoNode;
  AmlNamespaceNode &node = walk.Nodes[walk.NodeCount];
  node.Seg = seg;
  node.Parent = parent;
  node.ArgCount = kAmlNotMethod;
  return static_cast<uint16_t>(walk.NodeCount++);
}

// The node a NameString names from scope, following its prefixes and
// segments; missing segments are added when add is set. kAmlNoNode when it
// cannot be named (unknown scope, '^' above the root, no room left).
uint16_t ResolveName(AmlWalk &walk, const AmlNameString &name, uint16_t scope, bool add) {
  uint16_t node = scope;
  if (name.Root) {
    node = 0;
  } else {
    for (UINTN i = 0; i < name.Prefixes && node != kAmlNoNode; ++i) node = walk.Nodes[node].Parent;
  }
  for (UINTN i = 0; i < name.Segments && node != kAmlNoNode; ++i) {
    const uint32_t seg = SegValue(walk.Aml + name.FirstSegment + i * kNameSegSize);
    const uint16_t child = FindChild(walk, node, seg);
    node = child != kAmlNoNode || !add ? child : AddChild(walk, node, seg);
  }
  return node;
}

// The node a reference names: a single NameSeg is looked for in scope and
// then in each scope above it, as the interpreter does.
uint16_t LookUpName(AmlWalk &walk, const AmlNameString &name, uint16_t scope) {
  if (name.Prefixes != 0 || name.Segments != 1) return ResolveName(walk, name, scope, false);
  for (uint16_t node = scope; node != kAmlNoNode; node = walk.Nodes[node].Parent) {
    const uint16_t child = FindChild(walk, node, SegValue(walk.Aml + name.FirstSegment));
    if (child != kAmlNoNode) return child;
  }
  return kAmlNoNode;
}

struct AmlCursor {
  UINTN Pos;
  UINTN End;  // every read stays before it
  uint16_t Scope;
  UINTN Depth;
};

// Reads the opcode at at.Pos, one byte or ExtOpPrefix and one.
const AmlOpcodeShape *ReadOpcode(const AmlWalk &walk, AmlCursor &at) {
  const bool extended = walk.Aml[at.Pos++] == kAmlExtOpPrefix;
  if (!extended) return FindOpcodeShape(false, walk.Aml[at.Pos - 1]);
  if (at.Pos >= at.End) return nullptr;
  return FindOpcodeShape(true, walk.Aml[at.Pos++]);
}

// What an operand takes: the classes of opcodes (a bit for each AmlClass)
// and, beside names, these.
constexpr uint16_t ClassBit(AmlClass cls) {
  return static_cast<uint16_t>(1u << static_cast<uint8_t>(cls));
}
constexpr uint16_t kAmlTakesLocal = 1u << 8;     // Local0 to Local7, Arg0 to Arg6
constexpr uint16_t kAmlTakesNullName = 1u << 9;  // a Target left empty
constexpr uint16_t kAmlTakesDebug = 1u << 10;    // the Debug object
constexpr uint16_t kAmlCallsMethods = 1u << 11;  // a name of a method is a call
// A TermArg: a constant, a local or argument, an expression, or a name or
// method call.
constexpr uint16_t kAmlTermArg = ClassBit(AmlClass::Expression) | ClassBit(AmlClass::Reference) |
                                 ClassBit(AmlClass::Data) | ClassBit(AmlClass::Package) |
                                 kAmlTakesLocal | kAmlCallsMethods;
// A SuperName: the object itself, so a name of a method is no call.
constexpr uint16_t kAmlSuperName = ClassBit(AmlClass::Reference) | kAmlTakesLocal | kAmlTakesDebug;
constexpr uint16_t kAmlTarget = kAmlSuperName | kAmlTakesNullName;
// The data object of a Name: a constant, a string, a buffer, a package,
// or the name of another object.
constexpr uint16_t kAmlDataRefObject = ClassBit(AmlClass::Data) | ClassBit(AmlClass::Package);

bool ReadOperand(AmlWalk &walk, AmlCursor &at, uint16_t takes);

// A name, and with calls set, when it names a method read so far, that
// method's arguments.
bool ReadNameOrCall(AmlWalk &walk, AmlCursor &at, bool calls) {
  AmlNameString name = {};
  if (!ReadNameString(walk.Aml, at.Pos, at.End, &name)) return false;
  at.Pos = name.End;
  if (!calls) return true;
  const uint16_t node = LookUpName(walk, name, at.Scope);
  const uint8_t args = node == kAmlNoNode ? kAmlNotMethod : walk.Nodes[node].ArgCount;
  if (args == kAmlNotMethod) return true;
  if (at.Depth == kAmlMaxExpressionDepth) return false;
  ++at.Depth;
  bool read = true;
  for (UINTN i = 0; read && i < args; ++i) read = ReadOperand(walk, at, kAmlTermArg);
  --at.Depth;
  return read;
}

// Reads the operands of shape, one level deeper; the first NameString
// among them is kept.
bool ReadOperands(AmlWalk &walk, AmlCursor &at, const AmlOpcodeShape &shape,
                  AmlNameString *firstName) {
  if (at.Depth == kAmlMaxExpressionDepth) return false;
  ++at.Depth;
  bool read = true;
  bool named = false;
  for (uint32_t kinds = OperandsOf(shape); read && (kinds & 0xF) != kAmlOperandEnd; kinds >>= 4) {
    const uint8_t kind = kinds & 0xF;
    if (kind == kAmlOperandName) {
      AmlNameString name = {};
      read = ReadNameString(walk.Aml, at.Pos, at.End, &name);
      if (read && !named) *firstName = name;
      named = true;
      at.Pos = read ? name.End : at.End;
    } else if (kind == kAmlOperandString) {
      while (at.Pos < at.End && walk.Aml[at.Pos] != 0) ++at.Pos;
      read = at.Pos != at.End;  // no 0 byte before the end
      if (read) ++at.Pos;
    } else if (kind <= kAmlOperandMaxFixed) {
      read = at.End - at.Pos >= kind;
      if (read) at.Pos += kind;
    } else {
      read = ReadOperand(walk, at,
                         kind == kAmlOperandTermArg     ? kAmlTermArg
                         : kind == kAmlOperandSuperName ? kAmlSuperName
                                                        : kAmlTarget);
    }
  }
  --at.Depth;
  return read;
}

// Reads the object of shape whose opcode ends at at.Pos, up to the start
// of its term list when it has one. extent tells whether the object's end
// is known (in at.End afterwards) even when its operands cannot be read.
bool ReadObject(AmlWalk &walk, AmlCursor &at, const AmlOpcodeShape &shape, AmlNameString *name,
                bool *extent) {
  *extent = false;
  if (BodyOf(shape) != AmlBody::None) {
    UINTN objectEnd;
    if (!ReadPkgLength(walk.Aml, at.Pos, at.End, &objectEnd, &at.Pos)) return false;
    at.End = objectEnd;
    *extent = true;
  }
  if (!ReadOperands(walk, at, shape, name)) return false;
  if (BodyOf(shape) == AmlBody::Skipped) at.Pos = at.End;
  return true;
}

// Reads an operand that takes what takes says.
bool ReadOperand(AmlWalk &walk, AmlCursor &at, uint16_t takes) {
  if (at.Pos >= at.End) return false;
  const uint8_t lead = walk.Aml[at.Pos];
  if (((takes & kAmlTakesLocal) != 0 && IsLocalOrArg(lead)) ||
      ((takes & kAmlTakesNullName) != 0 && lead == kAmlNullName)) {
    ++at.Pos;
    return true;
  }
  if (IsNameStart(lead)) return ReadNameOrCall(walk, at, (takes & kAmlCallsMethods) != 0);
  if ((takes & kAmlTakesDebug) != 0 && lead == kAmlExtOpPrefix && at.End - at.Pos >= 2 &&
      walk.Aml[at.Pos + 1] == kAmlDebugOp) {
    at.Pos += 2;
    return true;
  }
  const AmlOpcodeShape *shape = ReadOpcode(walk, at);
  if (shape == nullptr || (takes & ClassBit(ClassOf(*shape))) == 0) return false;
  AmlCursor inner = at;
  AmlNameString unused = {};
  bool extent;
  if (!ReadObject(walk, inner, *shape, &unused, &extent)) return false;
  at.Pos = inner.Pos;
  return true;
}

// What a declaration adds to the namespace: a method's argument count, or
// the scope an object's term list lies in.
uint16_t Declare(AmlWalk &walk, const AmlOpcodeShape &shape, const AmlNameString &name,
                 uint16_t scope) {
  const AmlEffect effect = EffectOf(shape);
  if (effect == AmlEffect::None) return scope;
  uint16_t node = effect == AmlEffect::Reopen ? LookUpName(walk, name, scope) : kAmlNoNode;
  if (node == kAmlNoNode) node = ResolveName(walk, name, scope, true);
  if (node == kAmlNoNode) return kAmlNoNode;
  const uint8_t *after = walk.Aml + name.End;
  if (effect == AmlEffect::Method) {
    walk.Nodes[node].ArgCount = after[0] & kAmlMethodArgCountMask;
  } else if (effect == AmlEffect::External && after[0] == kAmlMethodObjectType) {
    walk.Nodes[node].ArgCount = after[1] & kAmlMethodArgCountMask;
  }
  return node;
}

// What reading one term found: where the next term of its list starts,
// and for an object with a term list or for the definition looked for,
// more. Where the next term starts cannot always be shown: then the rest
// of the list is not read, and Next is the list's end.
struct AmlStep {
  UINTN Next;
  UINTN BodyEnd;     // an object whose term list runs from Next to here; 0 for other terms
  uint16_t Scope;    // the scope of that term list
  UINTN DataObject;  // the definition looked for: the byte after its NameSeg; 0 for other terms
};

// A Name: the definition looked for when it is a single NameSeg, bare or
// under one '\' or '^', else passed over with its data object.
void ReadName(AmlWalk &walk, const AmlCursor &at, AmlStep *step) {
  AmlNameString name = {};
  if (!ReadNameString(walk.Aml, at.Pos + 1, at.End, &name)) return;
  AmlCursor data = at;
  data.Pos = name.End;
  if (ReadOperand(walk, data, kAmlDataRefObject)) step->Next = data.Pos;
  // A data object that cannot be read still shows the definition; the
  // list ends after it.
  if (name.Segments == 1 && name.Prefixes <= 1 &&
      SegValue(walk.Aml + name.FirstSegment) == walk.Wanted) {
    step->DataObject = name.End;
  }
}

// Reads the term at at.Pos of a term list that ends at at.End.
AmlStep ReadTerm(AmlWalk &walk, const AmlCursor &at) {
  AmlStep step = {at.End, 0, 0, 0};
  const uint8_t lead = walk.Aml[at.Pos];
  if (lead == kAmlNameOp) {
    ReadName(walk, at, &step);
    return step;
  }
  AmlCursor term = at;
  if (IsNameStart(lead)) {
    if (ReadNameOrCall(walk, term, true)) step.Next = term.Pos;
    return step;
  }
  const AmlOpcodeShape *shape = ReadOpcode(walk, term);
  // Constants, locals, arguments and Debug are no terms.
  if (shape == nullptr || ClassOf(*shape) == AmlClass::Data) return step;
  AmlNameString name = {};
  bool extent;
  if (!ReadObject(walk, term, *shape, &name, &extent)) {
    // An object of known length whose contents cannot be read ends only itself.
    if (extent) step.Next = term.End;
    return step;
  }
  const uint16_t scope = Declare(walk, *shape, name, at.Scope);
  step.Next = term.Pos;
  if (BodyOf(*shape) == AmlBody::TermList) {
    step.BodyEnd = term.End;
    step.Scope = scope;
  }
  return step;
}

// Where the walk is in one term list.
struct AmlList {
  UINTN End;
  uint16_t Scope;
};

// Walks the term lists of body and hands every definition of name to visit
// until it returns false. True when some definition was found.
bool WalkDefinitions(uint8_t *body, UINTN size, const char *name, AmlNamedObjectVisitor visit,
                     void *context) {
  AmlWalk walk;
  walk.Aml = body;
  const AmlNameSeg wanted = MakeAmlNameSeg(name);
  walk.Wanted = SegValue(reinterpret_cast<const uint8_t *>(wanted.Chars));
  // The root, and the one method the namespace always holds: \_OSI (one argument).
  walk.NodeCount = 1;
  walk.Nodes[0] = AmlNamespaceNode{0, kAmlNoNode, kAmlNotMethod};
  const uint8_t osi[] = {'_', 'O', 'S', 'I'};
  walk.Nodes[AddChild(walk, 0, SegValue(osi))].ArgCount = 1;

  AmlList lists[kAmlMaxNesting];
  UINTN depth = 0;
  lists[0] = AmlList{size, 0};
  UINTN pos = 0;
  bool found = false;
  for (;;) {
    if (pos == lists[depth].End) {
      if (depth == 0) return found;
      --depth;  // the object ends with its list; its parent's list goes on there
      continue;
    }
    const AmlCursor at = {pos, lists[depth].End, lists[depth].Scope, 0};
    const AmlStep step = ReadTerm(walk, at);
    if (step.DataObject != 0) {
      found = true;
      const AmlNamedObject object = {body + pos, body + pos + 1, body + step.DataObject,
                                     body + lists[depth].End};
      if (!visit(object, context)) return true;
    }
    if (step.BodyEnd == 0) {
      pos = step.Next;
    } else if (depth + 1 == kAmlMaxNesting) {
      pos = step.BodyEnd;  // too deep to follow: passed over whole
    } else {
      lists[++depth] = AmlList{step.BodyEnd, step.Scope};
      pos = step.Next;
    }
  }
}

bool TakeFirst(const AmlNamedObject &object, void *context) {
  *static_cast<AmlNamedObject *>(context) = object;
  return false;
}

// Writes value into one definition's integer, within its term list.
EFI_STATUS WriteNamedInteger(const AmlNamedObject &object, uint64_t value) {
  uint8_t *data = object.DataObject;
  if (data >= object.ListEnd) return EFI_INVALID_PARAMETER;
  if (*data == kAmlZeroOp || *data == kAmlOneOp) {
    if (value > 1) return EFI_INVALID_PARAMETER;
    *data = value == 0 ? kAmlZeroOp : kAmlOneOp;
    return EFI_SUCCESS;
  }
  // ByteConst, WordConst, DWordConst and QWordConst: the prefix, then that
  // many bytes of fixed data. OnesOp, a string, a buffer, a package or a
  // name takes no value.
  const AmlOpcodeShape *shape = FindOpcodeShape(false, *data);
  if (shape == nullptr || ClassOf(*shape) != AmlClass::Data) return EFI_INVALID_PARAMETER;
  const uint8_t width = OperandsOf(*shape) & 0xF;
  if (width == kAmlOperandEnd || width > kAmlOperandMaxFixed) return EFI_INVALID_PARAMETER;
  if (static_cast<UINTN>(object.ListEnd - (data + 1)) < width) return EFI_INVALID_PARAMETER;
  StoreLittleEndian(data + 1, value, width);
  return EFI_SUCCESS;
}

// The named integers that tell the operating system which interface the BMC is reached by.
struct AmlInterfaceFlag {
  char Name[5];
  uint8_t Type;
};
constexpr AmlInterfaceFlag kAmlInterfaceFlags[] = {
    {"KCSD", InterfaceTypeKcs},
    {"BTID", InterfaceTypeBt},
    {"SSIS", InterfaceTypeSsif},
};

struct AmlPatch {
  uint64_t Value;
  bool Written;
};

bool PatchEach(const AmlNamedObject &object, void *context) {
  AmlPatch *patch = static_cast<AmlPatch *>(context);
  if (!EfiError(WriteNamedInteger(object, patch->Value))) patch->Written = true;
  return true;
}

}  // namespace

AmlNameSeg MakeAmlNameSeg(const char *name) {
  AmlNameSeg seg = {{'_', '_', '_', '_'}};
  if (name == nullptr) return seg;
  for (UINTN i = 0; i < kNameSegSize && name[i] != '\0'; ++i) seg.Chars[i] = name[i];
  return seg;
}

EFI_STATUS ForEachAmlNamedObject(uint8_t *body, UINTN size, const char *name,
                                 AmlNamedObjectVisitor visit, void *context) {
  if (body == nullptr || visit == nullptr) return EFI_INVALID_PARAMETER;
  return WalkDefinitions(body, size, name, visit, context) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS FindAmlNamedObject(uint8_t *body, UINTN size, const char *name, AmlNamedObject *found) {
  if (found == nullptr) return EFI_INVALID_PARAMETER;
  return ForEachAmlNamedObject(body, size, name, TakeFirst, found);
}

EFI_STATUS SetAmlNamedInteger(uint8_t *body, UINTN size, const char *name, uint64_t value) {
  AmlPatch patch = {value, false};
  const EFI_STATUS status = ForEachAmlNamedObject(body, size, name, PatchEach, &patch);
  if (EfiError(status)) return status;
  return patch.Written ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

void EFIAPI PatchDsdtObjects(EFI_EVENT, void *) {
  if (gBS == nullptr || gIpmiInstance == nullptr) return;
  EFI_ACPI_SDT_PROTOCOL *sdt = nullptr;
  if (EfiError(
          gBS->LocateProtocol(&kAcpiSdtProtocolGuid, nullptr, reinterpret_cast<void **>(&sdt))) ||
      sdt == nullptr) {
    DebugConsoleLine("PatchDsdtObjects: ACPI SDT protocol absent");
    return;
  }

  const uint64_t address = FindDsdtAddress(sdt);
  if (address == 0) {
    DebugConsoleLine("PatchDsdtObjects: no DSDT address");
    return;
  }
  EFI_ACPI_DESCRIPTION_HEADER *dsdt =
      reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(static_cast<UINTN>(address));
  if (dsdt->Signature != kAcpiSignatureDsdt || dsdt->Length < sizeof(EFI_ACPI_DESCRIPTION_HEADER)) {
    DebugConsoleLine("PatchDsdtObjects: no DSDT at the FADT's address");
    return;
  }
  uint8_t *body = reinterpret_cast<uint8_t *>(dsdt) + sizeof(EFI_ACPI_DESCRIPTION_HEADER);
  const UINTN size = dsdt->Length - sizeof(EFI_ACPI_DESCRIPTION_HEADER);
  const uint32_t selected = gIpmiInstance->InterfaceType;

  bool changed = !EfiError(SetAmlNamedInteger(body, size, "SRVV", GetIpmiSpecRevision()));
  // The flag of the selected interface is set when that interface is ready.
  for (const AmlInterfaceFlag &flag : kAmlInterfaceFlags) {
    if (InterfaceReady(flag.Type) && selected == flag.Type) {
      changed |= !EfiError(SetAmlNamedInteger(body, size, flag.Name, 1));
    }
  }
  // The table was installed with a valid checksum; keep it valid for the
  // operating system, which may refuse a table whose bytes do not sum to 0.
  if (changed) UpdateChecksum(dsdt);
  DebugConsoleLine("PatchDsdtObjects: DSDT of %u bytes %s", dsdt->Length,
                   changed ? "patched, checksum updated" : "declares none of the names, unchanged");
}

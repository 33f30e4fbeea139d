// At EndOfDxe: finds the DSDT through the FADT and writes the BMC's values
// into the named integers "SRVV", "KCSD", "BTID" and "SSIS" in place, after a
// walk of the AML term lists to their Name definitions, then brings the
// table's checksum up to date.
#include "tables/dsdt_patch.h"

#include "base/debug_console.h"
#include "base/driver_globals.h"
#include "base/mem.h"
#include "include/ipmi_types.h"
#include "platform/protocols/acpi.h"
#include "tables/interface_readiness.h"
#include "tables/ipmi_revision.h"

namespace {

// AML opcodes of a Name definition and of the integer data objects.
constexpr uint8_t kAmlNameOp = 0x08;
constexpr uint8_t kAmlRootPrefix = 0x5C;    // '\'
constexpr uint8_t kAmlParentPrefix = 0x5E;  // '^'
constexpr uint8_t kAmlZeroOp = 0x00;
constexpr uint8_t kAmlOneOp = 0x01;
constexpr uint8_t kAmlBytePrefix = 0x0A;
constexpr uint8_t kAmlWordPrefix = 0x0B;
constexpr uint8_t kAmlDWordPrefix = 0x0C;
constexpr uint8_t kAmlQWordPrefix = 0x0E;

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
  Method,    // declares a method; the operand after the name holds the argument count
  External,  // declares an object: type, then argument count
};

struct AmlOpcodeShape {
  uint16_t Opcode;  // 0x5Bxx for the extended opcodes
  AmlClass Class;
  AmlBody Body;
  AmlEffect Effect;
  // The operands in order: 'N' a NameString, 'T' a TermArg, 'S' a
  // SuperName, 'R' a Target (a SuperName or NullName), 'Z' an ASCII string
  // up to its 0 byte, '1', '2', '4', '8' that many bytes of fixed data.
  // Kept in the entry: a table of pointers would cost the image a
  // relocation for each.
  char Operands[7];
};
static_assert(sizeof(AmlOpcodeShape) == 12, "an opcode's shape is packed without pointers");

constexpr AmlClass kSt = AmlClass::Statement;
constexpr AmlClass kEx = AmlClass::Expression;
constexpr AmlClass kRef = AmlClass::Reference;
constexpr AmlClass kData = AmlClass::Data;
constexpr AmlBody kNone = AmlBody::None;
constexpr AmlBody kSkip = AmlBody::Skipped;
constexpr AmlBody kList = AmlBody::TermList;
constexpr AmlEffect kNo = AmlEffect::None;

// Every opcode of the AML grammar but NameOp, which the walk reads itself.
constexpr AmlOpcodeShape kAmlOpcodeShapes[] = {
    {0x0000, kData, kNone, kNo, ""},                   // Zero
    {0x0001, kData, kNone, kNo, ""},                   // One
    {0x0006, kSt, kNone, kNo, "NN"},                   // Alias
    {0x000A, kData, kNone, kNo, "1"},                  // BytePrefix
    {0x000B, kData, kNone, kNo, "2"},                  // WordPrefix
    {0x000C, kData, kNone, kNo, "4"},                  // DWordPrefix
    {0x000D, kData, kNone, kNo, "Z"},                  // StringPrefix
    {0x000E, kData, kNone, kNo, "8"},                  // QWordPrefix
    {0x0010, kSt, kList, AmlEffect::Scope, "N"},       // Scope
    {0x0011, kEx, kSkip, kNo, ""},                     // Buffer
    {0x0012, kEx, kSkip, kNo, ""},                     // Package
    {0x0013, kEx, kSkip, kNo, ""},                     // VarPackage
    {0x0014, kSt, kSkip, AmlEffect::Method, "N1"},     // Method: flags
    {0x0015, kSt, kNone, AmlEffect::External, "N11"},  // External: type, argument count
    {0x0070, kEx, kNone, kNo, "TS"},                   // Store
    {0x0071, kRef, kNone, kNo, "S"},                   // RefOf
    {0x0072, kEx, kNone, kNo, "TTR"},                  // Add
    {0x0073, kEx, kNone, kNo, "TTR"},                  // Concatenate
    {0x0074, kEx, kNone, kNo, "TTR"},                  // Subtract
    {0x0075, kEx, kNone, kNo, "S"},                    // Increment
    {0x0076, kEx, kNone, kNo, "S"},                    // Decrement
    {0x0077, kEx, kNone, kNo, "TTR"},                  // Multiply
    {0x0078, kEx, kNone, kNo, "TTRR"},                 // Divide: remainder, quotient
    {0x0079, kEx, kNone, kNo, "TTR"},                  // ShiftLeft
    {0x007A, kEx, kNone, kNo, "TTR"},                  // ShiftRight
    {0x007B, kEx, kNone, kNo, "TTR"},                  // And
    {0x007C, kEx, kNone, kNo, "TTR"},                  // NAnd
    {0x007D, kEx, kNone, kNo, "TTR"},                  // Or
    {0x007E, kEx, kNone, kNo, "TTR"},                  // NOr
    {0x007F, kEx, kNone, kNo, "TTR"},                  // XOr
    {0x0080, kEx, kNone, kNo, "TR"},                   // Not
    {0x0081, kEx, kNone, kNo, "TR"},                   // FindSetLeftBit
    {0x0082, kEx, kNone, kNo, "TR"},                   // FindSetRightBit
    {0x0083, kRef, kNone, kNo, "T"},                   // DerefOf
    {0x0084, kEx, kNone, kNo, "TTR"},                  // ConcatenateResTemplate
    {0x0085, kEx, kNone, kNo, "TTR"},                  // Mod
    {0x0086, kSt, kNone, kNo, "ST"},                   // Notify
    {0x0087, kEx, kNone, kNo, "S"},                    // SizeOf
    {0x0088, kRef, kNone, kNo, "TTR"},                 // Index
    {0x0089, kEx, kNone, kNo, "T1T1TT"},               // Match
    {0x008A, kSt, kNone, kNo, "TTN"},                  // CreateDWordField
    {0x008B, kSt, kNone, kNo, "TTN"},                  // CreateWordField
    {0x008C, kSt, kNone, kNo, "TTN"},                  // CreateByteField
    {0x008D, kSt, kNone, kNo, "TTN"},                  // CreateBitField
    {0x008E, kEx, kNone, kNo, "S"},                    // ObjectType
    {0x008F, kSt, kNone, kNo, "TTN"},                  // CreateQWordField
    {0x0090, kEx, kNone, kNo, "TT"},                   // LAnd
    {0x0091, kEx, kNone, kNo, "TT"},                   // LOr
    {0x0092, kEx, kNone, kNo, "T"},                    // LNot (and LNotEqual, ...)
    {0x0093, kEx, kNone, kNo, "TT"},                   // LEqual
    {0x0094, kEx, kNone, kNo, "TT"},                   // LGreater
    {0x0095, kEx, kNone, kNo, "TT"},                   // LLess
    {0x0096, kEx, kNone, kNo, "TR"},                   // ToBuffer
    {0x0097, kEx, kNone, kNo, "TR"},                   // ToDecimalString
    {0x0098, kEx, kNone, kNo, "TR"},                   // ToHexString
    {0x0099, kEx, kNone, kNo, "TR"},                   // ToInteger
    {0x009C, kEx, kNone, kNo, "TTR"},                  // ToString
    {0x009D, kEx, kNone, kNo, "TS"},                   // CopyObject
    {0x009E, kEx, kNone, kNo, "TTTR"},                 // Mid
    {0x009F, kSt, kNone, kNo, ""},                     // Continue
    {0x00A0, kSt, kList, kNo, "T"},                    // If: predicate
    {0x00A1, kSt, kList, kNo, ""},                     // Else
    {0x00A2, kSt, kList, kNo, "T"},                    // While: predicate
    {0x00A3, kSt, kNone, kNo, ""},                     // Noop
    {0x00A4, kSt, kNone, kNo, "T"},                    // Return
    {0x00A5, kSt, kNone, kNo, ""},                     // Break
    {0x00CC, kSt, kNone, kNo, ""},                     // BreakPoint
    {0x00FF, kData, kNone, kNo, ""},                   // Ones
    {0x5B01, kSt, kNone, kNo, "N1"},                   // Mutex: sync level
    {0x5B02, kSt, kNone, kNo, "N"},                    // Event
    {0x5B12, kEx, kNone, kNo, "SR"},                   // CondRefOf
    {0x5B13, kSt, kNone, kNo, "TTTN"},                 // CreateField
    {0x5B1F, kEx, kNone, kNo, "TTTTTT"},               // LoadTable
    {0x5B20, kEx, kNone, kNo, "NS"},                   // Load
    {0x5B21, kSt, kNone, kNo, "T"},                    // Stall
    {0x5B22, kSt, kNone, kNo, "T"},                    // Sleep
    {0x5B23, kEx, kNone, kNo, "S2"},                   // Acquire: timeout
    {0x5B24, kSt, kNone, kNo, "S"},                    // Signal
    {0x5B25, kEx, kNone, kNo, "ST"},                   // Wait
    {0x5B26, kSt, kNone, kNo, "S"},                    // Reset
    {0x5B27, kSt, kNone, kNo, "S"},                    // Release
    {0x5B28, kEx, kNone, kNo, "TR"},                   // FromBCD
    {0x5B29, kEx, kNone, kNo, "TR"},                   // ToBCD
    {0x5B2A, kSt, kNone, kNo, "S"},                    // Unload
    {0x5B30, kData, kNone, kNo, ""},                   // Revision
    {0x5B32, kSt, kNone, kNo, "14T"},                  // Fatal: type, code, argument
    {0x5B33, kEx, kNone, kNo, ""},                     // Timer
    {0x5B80, kSt, kNone, kNo, "N1TT"},                 // OperationRegion: space, offset, length
    {0x5B81, kSt, kSkip, kNo, ""},                     // Field
    {0x5B82, kSt, kList, AmlEffect::Scope, "N"},       // Device
    {0x5B83, kSt, kList, AmlEffect::Scope, "N141"},    // Processor: ID, block address, length
    {0x5B84, kSt, kList, AmlEffect::Scope, "N12"},     // PowerResource: level, order
    {0x5B85, kSt, kList, AmlEffect::Scope, "N"},       // ThermalZone
    {0x5B86, kSt, kSkip, kNo, ""},                     // IndexField
    {0x5B87, kSt, kSkip, kNo, ""},                     // BankField
    {0x5B88, kSt, kNone, kNo, "NTTT"},  // DataTableRegion: signature, OEM ID, table ID
};

// Term lists followed at most, the body's own included; an object whose
// term list would be one more is passed over whole.
constexpr UINTN kAmlMaxNesting = 32;
// Operands inside operands read at most; a deeper expression cannot be read.
constexpr UINTN kAmlMaxExpressionDepth = 32;
// Scopes, methods and externals the walk remembers; past that, a call to a
// method not remembered is read as a reference without arguments.
constexpr UINTN kAmlMaxNamespaceNodes = 1024;

const AmlOpcodeShape *FindOpcodeShape(uint16_t opcode) {
  for (const AmlOpcodeShape &shape : kAmlOpcodeShapes) {
    if (shape.Opcode == opcode) return &shape;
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

struct AmlNamespaceNode {
  AmlNameSeg Seg;
  uint16_t Parent;
  uint8_t ArgCount;  // kAmlNotMethod for every object but a method
};

struct AmlWalk {
  const uint8_t *Aml;
  AmlNameSeg Wanted;
  UINTN NodeCount;
  AmlNamespaceNode Nodes[kAmlMaxNamespaceNodes];
};

uint16_t FindChild(const AmlWalk &walk, uint16_t parent, const uint8_t *seg) {
  for (UINTN i = walk.NodeCount; i-- > 1;) {
    if (walk.Nodes[i].Parent == parent && CompareMem(walk.Nodes[i].Seg.Chars, seg, 4) == 0)
      return static_cast<uint16_t>(i);
  }
  return kAmlNoNode;
}

uint16_t AddChild(AmlWalk &walk, uint16_t parent, const uint8_t *seg) {
  if (walk.NodeCount == kAmlMaxNamespaceNodes) return kAmlNoNode;
  AmlNamespaceNode &node = walk.Nodes[walk.NodeCount];
  CopyMem(node.Seg.Chars, seg, kNameSegSize);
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
    const uint8_t *seg = walk.Aml + name.FirstSegment + i * kNameSegSize;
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
    const uint16_t child = FindChild(walk, node, walk.Aml + name.FirstSegment);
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

bool ReadTermArg(AmlWalk &walk, AmlCursor &at);

// Reads the opcode at at.Pos, one byte or ExtOpPrefix and one.
const AmlOpcodeShape *ReadOpcode(const AmlWalk &walk, AmlCursor &at) {
  uint16_t opcode = walk.Aml[at.Pos++];
  if (opcode == kAmlExtOpPrefix) {
    if (at.Pos >= at.End) return nullptr;
    opcode = static_cast<uint16_t>(opcode << 8 | walk.Aml[at.Pos++]);
  }
  return FindOpcodeShape(opcode);
}

// A name, and when it names a method read so far, that method's arguments.
bool ReadNameOrCall(AmlWalk &walk, AmlCursor &at) {
  AmlNameString name = {};
  if (!ReadNameString(walk.Aml, at.Pos, at.End, &name)) return false;
  at.Pos = name.End;
  const uint16_t node = LookUpName(walk, name, at.Scope);
  const uint8_t args = node == kAmlNoNode ? kAmlNotMethod : walk.Nodes[node].ArgCount;
  if (args == kAmlNotMethod) return true;
  if (at.Depth == kAmlMaxExpressionDepth) return false;
  ++at.Depth;
  bool read = true;
  for (UINTN i = 0; read && i < args; ++i) read = ReadTermArg(walk, at);
  --at.Depth;
  return read;
}

bool ReadOperands(AmlWalk &walk, AmlCursor &at, const char *operands, AmlNameString *firstName);

// A SuperName, or with target set a Target (which may also be NullName).
// A name here is the object itself: a method is not called.
bool ReadSuperName(AmlWalk &walk, AmlCursor &at, bool target) {
  if (at.Pos >= at.End) return false;
  const uint8_t lead = walk.Aml[at.Pos];
  if (IsLocalOrArg(lead) || (target && lead == kAmlNullName)) {
    ++at.Pos;
    return true;
  }
  if (IsNameStart(lead)) {
    AmlNameString name = {};
    if (!ReadNameString(walk.Aml, at.Pos, at.End, &name)) return false;
    at.Pos = name.End;
    return true;
  }
  if (lead == kAmlExtOpPrefix && at.End - at.Pos >= 2 && walk.Aml[at.Pos + 1] == kAmlDebugOp) {
    at.Pos += 2;
    return true;
  }
  const AmlOpcodeShape *shape = ReadOpcode(walk, at);
  if (shape == nullptr || shape->Class != AmlClass::Reference) return false;
  AmlNameString unused = {};
  return ReadOperands(walk, at, shape->Operands, &unused);
}

// Reads one operand of the kind given by its character in a shape.
bool ReadOperand(AmlWalk &walk, AmlCursor &at, char kind, AmlNameString *firstName, bool *named) {
  switch (kind) {
    case 'N': {
      AmlNameString name = {};
      if (!ReadNameString(walk.Aml, at.Pos, at.End, &name)) return false;
      if (!*named) *firstName = name;
      *named = true;
      at.Pos = name.End;
      return true;
    }
    case 'T':
      return ReadTermArg(walk, at);
    case 'S':
    case 'R':
      return ReadSuperName(walk, at, kind == 'R');
    case 'Z':
      while (at.Pos < at.End && walk.Aml[at.Pos] != 0) ++at.Pos;
      if (at.Pos == at.End) return false;  // no 0 byte before the end
      ++at.Pos;
      return true;
    default: {
      const UINTN bytes = static_cast<UINTN>(kind - '0');
      if (at.End - at.Pos < bytes) return false;
      at.Pos += bytes;
      return true;
    }
  }
}

// Reads an operand list, one level deeper; the first NameString among
// them is kept.
bool ReadOperands(AmlWalk &walk, AmlCursor &at, const char *operands, AmlNameString *firstName) {
  if (at.Depth == kAmlMaxExpressionDepth) return false;
  ++at.Depth;
  bool read = true;
  bool named = false;
  for (const char *operand = operands; read && *operand != '\0'; ++operand) {
    read = ReadOperand(walk, at, *operand, firstName, &named);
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
  if (shape.Body != AmlBody::None) {
    UINTN objectEnd;
    if (!ReadPkgLength(walk.Aml, at.Pos, at.End, &objectEnd, &at.Pos)) return false;
    at.End = objectEnd;
    *extent = true;
  }
  if (!ReadOperands(walk, at, shape.Operands, name)) return false;
  if (shape.Body == AmlBody::Skipped) at.Pos = at.End;
  return true;
}

// A TermArg: a constant, a local or argument, an expression, or a name or
// method call.
bool ReadTermArg(AmlWalk &walk, AmlCursor &at) {
  if (at.Pos >= at.End) return false;
  const uint8_t lead = walk.Aml[at.Pos];
  if (IsLocalOrArg(lead)) {
    ++at.Pos;
    return true;
  }
  if (IsNameStart(lead)) return ReadNameOrCall(walk, at);
  const AmlOpcodeShape *shape = ReadOpcode(walk, at);
  if (shape == nullptr || shape->Class == AmlClass::Statement) return false;
  AmlCursor inner = at;
  AmlNameString unused = {};
  bool extent;
  if (!ReadObject(walk, inner, *shape, &unused, &extent)) return false;
  at.Pos = inner.Pos;
  return true;
}

// The data object of a Name: a constant, a string, a buffer, a package,
// or the name of another object.
bool ReadDataRefObject(AmlWalk &walk, AmlCursor &at) {
  if (at.Pos >= at.End) return false;
  if (IsNameStart(walk.Aml[at.Pos])) {
    AmlNameString name = {};
    if (!ReadNameString(walk.Aml, at.Pos, at.End, &name)) return false;
    at.Pos = name.End;
    return true;
  }
  const AmlOpcodeShape *shape = ReadOpcode(walk, at);
  // Buffer, Package and VarPackage are the expressions passed over by length.
  if (shape == nullptr || (shape->Class != AmlClass::Data && shape->Body != AmlBody::Skipped) ||
      shape->Class == AmlClass::Statement) {
    return false;
  }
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
  if (shape.Effect == AmlEffect::None) return scope;
  // Scope () names an object that exists: looked up as a reference first.
  uint16_t node = shape.Opcode == 0x0010 ? LookUpName(walk, name, scope) : kAmlNoNode;
  if (node == kAmlNoNode) node = ResolveName(walk, name, scope, true);
  if (node == kAmlNoNode) return kAmlNoNode;
  const uint8_t *after = walk.Aml + name.End;
  if (shape.Effect == AmlEffect::Method) {
    walk.Nodes[node].ArgCount = after[0] & kAmlMethodArgCountMask;
  } else if (shape.Effect == AmlEffect::External && after[0] == kAmlMethodObjectType) {
    walk.Nodes[node].ArgCount = after[1] & kAmlMethodArgCountMask;
  }
  return node;
}

enum class AmlStepKind : uint8_t {
  Definition,  // the Name definition looked for; Next is after its data object
  Over,        // a term passed over; Next is the term after it
  Enter,       // an object whose term list runs from Next to BodyEnd
  Unknown,     // where the next term starts cannot be shown
};

struct AmlStep {
  AmlStepKind Kind;
  UINTN Next;
  UINTN BodyEnd;
  uint16_t Scope;    // Enter: the scope of the term list
  UINTN DataObject;  // Definition: the byte after its NameSeg
};

AmlStep MakeStep(AmlStepKind kind, UINTN next) {
  AmlStep step = {};
  step.Kind = kind;
  step.Next = next;
  return step;
}

// A Name: the definition looked for when it is a single NameSeg, bare or
// under one '\' or '^', else passed over with its data object.
AmlStep ReadName(AmlWalk &walk, const AmlCursor &at) {
  AmlNameString name = {};
  if (!ReadNameString(walk.Aml, at.Pos + 1, at.End, &name))
    return MakeStep(AmlStepKind::Unknown, 0);
  AmlCursor data = at;
  data.Pos = name.End;
  const bool dataRead = ReadDataRefObject(walk, data);
  if (name.Segments == 1 && name.Prefixes <= 1 &&
      CompareMem(walk.Aml + name.FirstSegment, walk.Wanted.Chars, kNameSegSize) == 0) {
    // A data object that cannot be read still shows the definition; the
    // list ends after it.
    AmlStep step = MakeStep(AmlStepKind::Definition, dataRead ? data.Pos : at.End);
    step.DataObject = name.End;
    return step;
  }
  return dataRead ? MakeStep(AmlStepKind::Over, data.Pos) : MakeStep(AmlStepKind::Unknown, 0);
}

// Reads the term at at.Pos of a term list that ends at at.End.
AmlStep ReadTerm(AmlWalk &walk, const AmlCursor &at) {
  const uint8_t lead = walk.Aml[at.Pos];
  if (lead == kAmlNameOp) return ReadName(walk, at);
  AmlCursor term = at;
  term.Depth = 0;
  if (IsNameStart(lead)) {
    return ReadNameOrCall(walk, term) ? MakeStep(AmlStepKind::Over, term.Pos)
                                      : MakeStep(AmlStepKind::Unknown, 0);
  }
  const AmlOpcodeShape *shape = ReadOpcode(walk, term);
  // Constants, locals, arguments and Debug are no terms.
  if (shape == nullptr || shape->Class == AmlClass::Data) return MakeStep(AmlStepKind::Unknown, 0);
  AmlNameString name = {};
  bool extent;
  if (!ReadObject(walk, term, *shape, &name, &extent)) {
    // An object of known length whose contents cannot be read ends only itself.
    return extent ? MakeStep(AmlStepKind::Over, term.End) : MakeStep(AmlStepKind::Unknown, 0);
  }
  const uint16_t scope = Declare(walk, *shape, name, at.Scope);
  if (shape->Body != AmlBody::TermList) return MakeStep(AmlStepKind::Over, term.Pos);
  AmlStep step = MakeStep(AmlStepKind::Enter, term.Pos);
  step.BodyEnd = term.End;
  step.Scope = scope;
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
  walk.Wanted = MakeAmlNameSeg(name);
  // The root, and the one method the namespace always holds: \_OSI (one argument).
  walk.NodeCount = 1;
  walk.Nodes[0] = AmlNamespaceNode{{{'\\', '\\', '\\', '\\'}}, kAmlNoNode, kAmlNotMethod};
  const uint8_t osi[] = {'_', 'O', 'S', 'I'};
  walk.Nodes[AddChild(walk, 0, osi)].ArgCount = 1;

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
    switch (step.Kind) {
      case AmlStepKind::Definition: {
        found = true;
        const AmlNamedObject object = {body + pos, body + pos + 1, body + step.DataObject,
                                       body + lists[depth].End};
        if (!visit(object, context)) return true;
        pos = step.Next;
        break;
      }
      case AmlStepKind::Over:
        pos = step.Next;
        break;
      case AmlStepKind::Enter:
        if (depth + 1 == kAmlMaxNesting) {
          pos = step.BodyEnd;  // too deep to follow: passed over whole
        } else {
          lists[++depth] = AmlList{step.BodyEnd, step.Scope};
          pos = step.Next;
        }
        break;
      case AmlStepKind::Unknown:
      default:
        pos = lists[depth].End;  // the rest of this list is not read
        break;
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
  UINTN width = 0;
  switch (*data) {
    case kAmlZeroOp:
    case kAmlOneOp:
      if (value > 1) return EFI_INVALID_PARAMETER;
      *data = value == 0 ? kAmlZeroOp : kAmlOneOp;
      return EFI_SUCCESS;
    case kAmlBytePrefix:
      width = 1;
      break;
    case kAmlWordPrefix:
      width = 2;
      break;
    case kAmlDWordPrefix:
      width = 4;
      break;
    case kAmlQWordPrefix:
      width = 8;
      break;
    default:
      return EFI_INVALID_PARAMETER;  // OnesOp, a string, a buffer, a package, a name
  }
  if (static_cast<UINTN>(object.ListEnd - (data + 1)) < width) return EFI_INVALID_PARAMETER;
  StoreLittleEndian(data + 1, value, width);
  return EFI_SUCCESS;
}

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
  if (InterfaceReady(InterfaceTypeKcs) && selected == InterfaceTypeKcs) {
    changed |= !EfiError(SetAmlNamedInteger(body, size, "KCSD", 1));
  }
  if (InterfaceReady(InterfaceTypeBt) && selected == InterfaceTypeBt) {
    changed |= !EfiError(SetAmlNamedInteger(body, size, "BTID", 1));
  }
  if (InterfaceReady(InterfaceTypeSsif) && selected == InterfaceTypeSsif) {
    changed |= !EfiError(SetAmlNamedInteger(body, size, "SSIS", 1));
  }
  // The table was installed with a valid checksum; keep it valid for the
  // operating system, which may refuse a table whose bytes do not sum to 0.
  if (changed) UpdateChecksum(dsdt);
  DebugConsoleLine("PatchDsdtObjects: DSDT of %u bytes %s", dsdt->Length,
                   changed ? "patched, checksum updated" : "declares none of the names, unchanged");
}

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
constexpr uint8_t kAmlStringPrefix = 0x0D;
constexpr uint8_t kAmlBufferOp = 0x11;
constexpr uint8_t kAmlPackageOp = 0x12;
constexpr uint8_t kAmlVarPackageOp = 0x13;
constexpr uint8_t kAmlOnesOp = 0xFF;
constexpr uint8_t kAmlNullName = 0x00;
constexpr uint8_t kAmlDualNamePrefix = 0x2E;
constexpr uint8_t kAmlMultiNamePrefix = 0x2F;
constexpr uint8_t kAmlExtOpPrefix = 0x5B;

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
// AML: every term list from its first object on, object by object, into the
// bodies of the objects that hold named objects (Scope, Device, Processor,
// PowerResource, ThermalZone) and over every other object by its length.
// Method, If, Else and While bodies are passed over whole: what they hold is
// code, run later or not at all, not the table's own definitions. An object
// the walk does not know ends its term list, because where the next object
// starts cannot be shown; nothing in the rest of that list is patched.

// How an object other than a Name is passed over.
enum class AmlBody : uint8_t {
  None,      // the operands are the whole object
  Skipped,   // a PkgLength right after the opcode covers the object
  TermList,  // a PkgLength, the operands, then a term list up to the package end
};

struct AmlObjectShape {
  uint16_t Opcode;  // 0x5Bxx for the extended opcodes
  AmlBody Body;
  // The operands in order: 'N' a NameString, 'T' a data object or a name,
  // '1', '2', '4' that many bytes of fixed data.
  const char *Operands;
};

constexpr AmlObjectShape kAmlObjectShapes[] = {
    {0x0006, AmlBody::None, "NN"},        // Alias
    {0x0010, AmlBody::TermList, "N"},     // Scope
    {0x0014, AmlBody::Skipped, ""},       // Method
    {0x0015, AmlBody::None, "N11"},       // External: object type, argument count
    {0x00A0, AmlBody::Skipped, ""},       // If
    {0x00A1, AmlBody::Skipped, ""},       // Else
    {0x00A2, AmlBody::Skipped, ""},       // While
    {0x00A3, AmlBody::None, ""},          // Noop
    {0x5B01, AmlBody::None, "N1"},        // Mutex: sync level
    {0x5B02, AmlBody::None, "N"},         // Event
    {0x5B80, AmlBody::None, "N1TT"},      // OperationRegion: space, offset, length
    {0x5B81, AmlBody::Skipped, ""},       // Field
    {0x5B82, AmlBody::TermList, "N"},     // Device
    {0x5B83, AmlBody::TermList, "N141"},  // Processor: ID, block address, block length
    {0x5B84, AmlBody::TermList, "N12"},   // PowerResource: system level, resource order
    {0x5B85, AmlBody::TermList, "N"},     // ThermalZone
    {0x5B86, AmlBody::Skipped, ""},       // IndexField
    {0x5B87, AmlBody::Skipped, ""},       // BankField
};

// Term lists followed at most, the body's own included; an object whose
// term list would be one more is passed over whole.
constexpr UINTN kAmlMaxNesting = 32;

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

struct AmlNameString {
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

// An operand of size bytes at pos, when it fits before end.
bool ReadFixed(UINTN pos, UINTN size, UINTN end, UINTN *next) {
  if (end - pos < size) return false;
  *next = pos + size;
  return true;
}

// Reads the operand at pos that a Name or an OperationRegion takes: an
// integer, a string, a buffer or a package, or a name.
bool ReadTermArg(const uint8_t *aml, UINTN pos, UINTN end, UINTN *next) {
  if (pos >= end) return false;
  switch (aml[pos]) {
    case kAmlZeroOp:
    case kAmlOneOp:
    case kAmlOnesOp:
      return ReadFixed(pos, 1, end, next);
    case kAmlBytePrefix:
      return ReadFixed(pos, 2, end, next);
    case kAmlWordPrefix:
      return ReadFixed(pos, 3, end, next);
    case kAmlDWordPrefix:
      return ReadFixed(pos, 5, end, next);
    case kAmlQWordPrefix:
      return ReadFixed(pos, 9, end, next);
    case kAmlStringPrefix:
      for (UINTN p = pos + 1; p < end; ++p) {
        if (aml[p] == 0) {
          *next = p + 1;
          return true;
        }
      }
      return false;  // no terminator before the end
    case kAmlBufferOp:
    case kAmlPackageOp:
    case kAmlVarPackageOp: {
      UINTN contents;
      return ReadPkgLength(aml, pos + 1, end, next, &contents);
    }
    default: {
      // A name; a method call would take arguments whose number the walk
      // cannot know, but neither a Name nor an OperationRegion takes one.
      AmlNameString name = {};
      if (!ReadNameString(aml, pos, end, &name)) return false;
      *next = name.End;
      return true;
    }
  }
}

enum class AmlStepKind : uint8_t {
  Definition,  // the Name definition looked for
  Over,        // an object passed over; Next is the object after it
  Enter,       // an object whose term list runs from Next to BodyEnd
  Unknown,     // where the next object starts cannot be shown
};

struct AmlStep {
  AmlStepKind Kind;
  UINTN Next;
  UINTN BodyEnd;
  UINTN DataObject;  // Definition: the byte after its NameSeg
};

AmlStep UnknownStep() {
  AmlStep step = {};
  step.Kind = AmlStepKind::Unknown;
  return step;
}

AmlStep OverStep(UINTN next) {
  AmlStep step = {};
  step.Kind = AmlStepKind::Over;
  step.Next = next;
  return step;
}

AmlStep EnterStep(UINTN first, UINTN bodyEnd) {
  AmlStep step = {};
  step.Kind = AmlStepKind::Enter;
  step.Next = first;
  step.BodyEnd = bodyEnd;
  return step;
}

AmlStep DefinitionStep(UINTN dataObject) {
  AmlStep step = {};
  step.Kind = AmlStepKind::Definition;
  step.DataObject = dataObject;
  return step;
}

const AmlObjectShape *FindObjectShape(uint16_t opcode) {
  for (const AmlObjectShape &shape : kAmlObjectShapes) {
    if (shape.Opcode == opcode) return &shape;
  }
  return nullptr;
}

// Reads the object at pos of a term list that ends at end.
AmlStep ReadObject(const uint8_t *aml, UINTN pos, UINTN end, const AmlNameSeg &seg) {
  if (aml[pos] == kAmlNameOp) {
    AmlNameString name = {};
    if (!ReadNameString(aml, pos + 1, end, &name)) return UnknownStep();
    // The definitions patched are a single NameSeg, bare or under one '\' or '^'.
    if (name.Segments == 1 && name.Prefixes <= 1 &&
        CompareMem(aml + name.FirstSegment, seg.Chars, kNameSegSize) == 0) {
      return DefinitionStep(name.End);
    }
    UINTN next;
    if (!ReadTermArg(aml, name.End, end, &next)) return UnknownStep();
    return OverStep(next);
  }

  UINTN p = pos + 1;
  uint16_t opcode = aml[pos];
  if (opcode == kAmlExtOpPrefix) {
    if (p >= end) return UnknownStep();
    opcode = static_cast<uint16_t>(opcode << 8 | aml[p]);
    ++p;
  }
  const AmlObjectShape *shape = FindObjectShape(opcode);
  if (shape == nullptr) return UnknownStep();
  UINTN objectEnd = end;
  if (shape->Body != AmlBody::None) {
    if (!ReadPkgLength(aml, p, end, &objectEnd, &p)) return UnknownStep();
    if (shape->Body == AmlBody::Skipped) return OverStep(objectEnd);
  }
  for (const char *operand = shape->Operands; *operand != '\0'; ++operand) {
    if (*operand == 'N') {
      AmlNameString name = {};
      if (!ReadNameString(aml, p, objectEnd, &name)) return UnknownStep();
      p = name.End;
    } else if (*operand == 'T') {
      if (!ReadTermArg(aml, p, objectEnd, &p)) return UnknownStep();
    } else {
      const UINTN bytes = static_cast<UINTN>(*operand - '0');
      if (objectEnd - p < bytes) return UnknownStep();
      p += bytes;
    }
  }
  if (shape->Body == AmlBody::TermList) return EnterStep(p, objectEnd);
  return OverStep(p);
}

}  // namespace

AmlNameSeg MakeAmlNameSeg(const char *name) {
  AmlNameSeg seg = {{'_', '_', '_', '_'}};
  if (name == nullptr) return seg;
  for (UINTN i = 0; i < kNameSegSize && name[i] != '\0'; ++i) seg.Chars[i] = name[i];
  return seg;
}

EFI_STATUS FindAmlNamedObject(uint8_t *body, UINTN size, const char *name, AmlNamedObject *found) {
  if (body == nullptr || found == nullptr) return EFI_INVALID_PARAMETER;
  const AmlNameSeg seg = MakeAmlNameSeg(name);

  // The end of each term list being read: the body's (an empty body ends
  // at once), then those of the objects entered.
  UINTN listEnd[kAmlMaxNesting];
  UINTN depth = 0;
  listEnd[0] = size;
  UINTN pos = 0;
  for (;;) {
    if (pos == listEnd[depth]) {
      if (depth == 0) return EFI_NOT_FOUND;
      --depth;  // the object ends with its list; its parent's list goes on there
      continue;
    }
    const AmlStep step = ReadObject(body, pos, listEnd[depth], seg);
    switch (step.Kind) {
      case AmlStepKind::Definition:
        found->NameOp = body + pos;
        found->Name = body + pos + 1;
        found->DataObject = body + step.DataObject;
        return EFI_SUCCESS;
      case AmlStepKind::Over:
        pos = step.Next;
        break;
      case AmlStepKind::Enter:
        if (depth + 1 == kAmlMaxNesting) {
          pos = step.BodyEnd;  // too deep to follow: passed over whole
        } else {
          listEnd[++depth] = step.BodyEnd;
          pos = step.Next;
        }
        break;
      case AmlStepKind::Unknown:
      default:
        pos = listEnd[depth];  // the rest of this list is not read
        break;
    }
  }
}

EFI_STATUS SetAmlNamedInteger(uint8_t *body, UINTN size, const char *name, uint64_t value) {
  AmlNamedObject object = {};
  const EFI_STATUS status = FindAmlNamedObject(body, size, name, &object);
  if (EfiError(status)) return status;

  uint8_t *end = body + size;
  uint8_t *data = object.DataObject;
  if (data >= end) return EFI_INVALID_PARAMETER;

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
      return EFI_INVALID_PARAMETER;  // OnesOp, a string, a buffer, a package, a method call
  }
  if (static_cast<UINTN>(end - (data + 1)) < width) return EFI_INVALID_PARAMETER;
  StoreLittleEndian(data + 1, value, width);
  return EFI_SUCCESS;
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

// At EndOfDxe: finds the DSDT through the FADT and writes the BMC's values
// into the named integers "SRVV", "KCSD", "BTID" and "SSIS" in place, with a
// byte-level search for their Name definitions, then brings the table's
// checksum up to date.
#include "tables/dsdt_patch.h"

#include "base/driver_globals.h"
#include "base/mem.h"
#include "include/ipmi_types.h"
#include "platform/protocols/acpi.h"
#include "tables/interface_readiness.h"
#include "tables/ipmi_spec_revision.h"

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
  if (size == 0) return EFI_NOT_FOUND;

  UINTN p = 0;
  while (size >= kNameSegSize && p <= size - kNameSegSize) {
    if (CompareMem(body + p, seg.Chars, kNameSegSize) != 0) {
      ++p;
      continue;
    }
    UINTN start = p;
    if (p >= 1 && (body[p - 1] == kAmlRootPrefix || body[p - 1] == kAmlParentPrefix)) start = p - 1;
    if (start >= 1 && body[start - 1] == kAmlNameOp) {
      found->NameOp = body + start - 1;
      found->Name = body + start;
      found->DataObject = body + p + kNameSegSize;
      return EFI_SUCCESS;
    }
    p += kNameSegSize;  // a use of the name, not its definition
  }
  return EFI_NOT_FOUND;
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
    return;
  }

  const uint64_t address = FindDsdtAddress(sdt);
  if (address == 0) return;
  EFI_ACPI_DESCRIPTION_HEADER *dsdt =
      reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(static_cast<UINTN>(address));
  if (dsdt->Signature != kAcpiSignatureDsdt || dsdt->Length < sizeof(EFI_ACPI_DESCRIPTION_HEADER)) {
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
}

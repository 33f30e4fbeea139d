// SPDX-License-Identifier: BSD-2-Clause-Patent
// The DSDT patch over tables the platform wrote: the AML name scan and the
// integer patch over arbitrary bodies, and the whole EndOfDxe patch with
// FADTs of any length and version and a DSDT of any length. Nothing outside
// a table may be read or written, a patch changes only the integer it names,
// and a changed table keeps a valid checksum.
//
// Input, read from the front so that seeds are easy to write:
//   "DSDT" first, a whole table (the iasl-compiled fixtures are seeds): the
//     walk and the patch of the four names over its body;
//   else byte 0 < 128, the unit functions: byte 0 % 6 picks the name, byte 1
//     bit 0 a value of 0/1 (else the 8 bytes that follow), then the body;
//   byte 0 >= 128, the whole patch: interface type, state flags, IPMI
//     revision (2), DSDT flags, DSDT length (2), FADT count, per FADT its
//     length (2), version and flags, then the DSDT body.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "include/ipmi_types.h"
#include "tables/dsdt_patch.h"
#include "tables/ipmi_revision.h"
#include "uefi/protocols/acpi.h"

namespace {

constexpr const char *kNames[] = {"SRVV", "KCSD", "BTID", "SSIS", "AB", ""};

bool CollectDefinition(const AmlNamedObject &object, void *context) {
  static_cast<std::vector<AmlNamedObject> *>(context)->push_back(object);
  return true;
}

// The width of the integer behind an opcode, or -1 when it is none.
int IntegerWidth(uint8_t opcode) {
  switch (opcode) {
    case 0x00:
    case 0x01:
      return 0;
    case 0x0A:
      return 1;
    case 0x0B:
      return 2;
    case 0x0C:
      return 4;
    case 0x0E:
      return 8;
    default:
      return -1;
  }
}

// The walk and the patch over one AML body exactly as large as bytes.
void CheckBody(const char *name, uint64_t value, const std::vector<uint8_t> &bytes) {
  const size_t size = bytes.size();
  uint8_t *body = static_cast<uint8_t *>(std::malloc(size == 0 ? 1 : size));
  if (size != 0) std::memcpy(body, bytes.data(), size);
  const AmlNameSeg seg = MakeAmlNameSeg(name);

  // Every definition: a NameOp, a prefix and the NameSeg inside its term
  // list, in table order, none inside another's name.
  std::vector<AmlNamedObject> all;
  const EFI_STATUS walkStatus = ForEachAmlNamedObject(body, size, name, CollectDefinition, &all);
  FUZZ_CHECK(walkStatus == (all.empty() ? EFI_NOT_FOUND : EFI_SUCCESS));
  const uint8_t *previous = body;
  for (const AmlNamedObject &found : all) {
    FUZZ_CHECK(found.NameOp >= previous && found.NameOp < body + size);
    FUZZ_CHECK(*found.NameOp == 0x08);
    FUZZ_CHECK(found.Name == found.NameOp + 1);
    const bool prefixed = *found.Name == '\\' || *found.Name == '^';
    const uint8_t *segment = found.Name + (prefixed ? 1 : 0);
    FUZZ_CHECK(found.DataObject == segment + 4);
    FUZZ_CHECK(found.DataObject <= found.ListEnd && found.ListEnd <= body + size);
    FUZZ_CHECK(std::memcmp(segment, seg.Chars, 4) == 0);
    previous = found.DataObject;
  }
  AmlNamedObject first{};
  const EFI_STATUS findStatus = FindAmlNamedObject(body, size, name, &first);
  FUZZ_CHECK(findStatus == walkStatus);
  if (findStatus == EFI_SUCCESS) FUZZ_CHECK(first.NameOp == all.front().NameOp);

  // The patch writes each definition that can take the value, inside its
  // term list, and nothing else.
  const EFI_STATUS setStatus = SetAmlNamedInteger(body, size, name, value);
  std::vector<bool> mayChange(size, false);
  bool written = false;
  for (const AmlNamedObject &found : all) {
    const size_t at = static_cast<size_t>(found.DataObject - body);
    const size_t room = static_cast<size_t>(found.ListEnd - found.DataObject);
    const int width = room == 0 ? -1 : IntegerWidth(bytes[at]);
    if (width < 0 || room < 1 + static_cast<size_t>(width) || (width == 0 && value > 1)) {
      FUZZ_CHECK(room == 0 || body[at] == bytes[at]);
      continue;
    }
    written = true;
    if (width == 0) {
      FUZZ_CHECK(body[at] == value);
      mayChange[at] = true;
    }
    for (int i = 0; i < width; ++i) {
      FUZZ_CHECK(body[at + 1 + i] == static_cast<uint8_t>(value >> (8 * i)));
      mayChange[at + 1 + i] = true;
    }
  }
  FUZZ_CHECK(setStatus == (all.empty() ? EFI_NOT_FOUND
                           : written   ? EFI_SUCCESS
                                       : EFI_INVALID_PARAMETER));
  for (size_t i = 0; i < size; ++i) {
    if (!mayChange[i]) FUZZ_CHECK(body[i] == bytes[i]);
  }
  std::free(body);
}

// The unit functions on the body the input gives.
void FuzzUnits(uint8_t selector, fuzz::ByteStream &in) {
  const char *name = kNames[selector % 6];
  const uint8_t valueMode = in.Next();
  const uint64_t value = (valueMode & 1) != 0 ? (valueMode >> 1) & 1
                                              : static_cast<uint64_t>(in.Next32()) |
                                                    (static_cast<uint64_t>(in.Next32()) << 32);
  CheckBody(name, value, in.Take(in.Left()));
}

// A whole table as iasl writes it (the seeds are the compiled fixtures):
// the body after its header, for the four names with the values the patch
// writes.
void FuzzTable(const uint8_t *input, size_t inputSize) {
  const size_t header = sizeof(EFI_ACPI_DESCRIPTION_HEADER);
  const std::vector<uint8_t> body(input + std::min(header, inputSize), input + inputSize);
  CheckBody("SRVV", 0x0150, body);
  CheckBody("KCSD", 1, body);
  CheckBody("BTID", 1, body);
  CheckBody("SSIS", 0, body);
}

// The tables the SDT protocol hands out, each in a block of exactly
// max(Length, header) bytes.
struct Tables {
  std::vector<uint8_t *> blocks;
  std::vector<size_t> sizes;
  std::vector<EFI_ACPI_TABLE_VERSION> versions;
};
Tables *gTables = nullptr;

EFI_STATUS EFIAPI GetAcpiTable(UINTN index, EFI_ACPI_SDT_HEADER **table,
                               EFI_ACPI_TABLE_VERSION *version, UINTN *key) {
  FUZZ_CHECK(table != nullptr && version != nullptr && key != nullptr);
  if (index >= gTables->blocks.size()) return EFI_NOT_FOUND;
  *table = reinterpret_cast<EFI_ACPI_SDT_HEADER *>(gTables->blocks[index]);
  *version = gTables->versions[index];
  *key = index + 1;
  return EFI_SUCCESS;
}

uint8_t *NewTable(Tables &tables, uint32_t signature, uint32_t length,
                  const std::vector<uint8_t> &content, EFI_ACPI_TABLE_VERSION version) {
  const size_t size =
      length < sizeof(EFI_ACPI_DESCRIPTION_HEADER) ? sizeof(EFI_ACPI_DESCRIPTION_HEADER) : length;
  uint8_t *block = static_cast<uint8_t *>(std::calloc(1, size));
  const size_t copied = std::min(content.size(), size - sizeof(EFI_ACPI_DESCRIPTION_HEADER));
  if (copied != 0) std::memcpy(block + sizeof(EFI_ACPI_DESCRIPTION_HEADER), content.data(), copied);
  auto *header = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(block);
  header->Signature = signature;
  header->Length = length;
  tables.blocks.push_back(block);
  tables.sizes.push_back(size);
  tables.versions.push_back(version);
  return block;
}

void FuzzPatch(fuzz::ByteStream &in) {
  fuzz::World world;
  fuzz::FakeInstance instance(world, nullptr);
  instance->InterfaceType = in.Next() % 10;
  const uint8_t states = in.Next();
  instance->Area.Bt.State = states & 3;
  instance->Area.Ssif.State = (states >> 2) & 3;
  KcsContext kcs{};
  kcs.State = (states >> 4) & 3;
  if ((states & 0x40) == 0) instance->Area.Kcs = &kcs;
  SetIpmiSpecRevision(in.Next16());

  Tables tables;
  gTables = &tables;
  // The DSDT first, so that the FADTs can point at it.
  const uint8_t dsdtFlags = in.Next();
  const bool dsdtSignature = (dsdtFlags & 1) == 0;
  uint32_t dsdtLength = in.Next16();
  struct FadtShape {
    uint32_t length;
    EFI_ACPI_TABLE_VERSION version;
    uint8_t flags;
  };
  std::vector<FadtShape> shapes(in.Next() % 4);
  for (FadtShape &shape : shapes) {
    shape.length = in.Next16() % (sizeof(EFI_ACPI_FADT) + 16);
    shape.version = in.Next() & 0x7F;
    shape.flags = in.Next();
  }
  const std::vector<uint8_t> dsdtBody = in.Take(in.Left());
  // Flag bit 1: the Length the body really has (else the one given above).
  if ((dsdtFlags & 2) != 0) {
    dsdtLength = static_cast<uint32_t>(sizeof(EFI_ACPI_DESCRIPTION_HEADER) + dsdtBody.size());
  }
  uint8_t *dsdt =
      NewTable(tables, dsdtSignature ? kAcpiSignatureDsdt : AcpiSignature('S', 'S', 'D', 'T'),
               dsdtLength, dsdtBody, EFI_ACPI_TABLE_VERSION_2_0);
  for (const FadtShape &shape : shapes) {
    // The content after the header; X_DSDT names the DSDT or nothing. The
    // 32-bit field stays 0: it cannot hold a host address.
    std::vector<uint8_t> content(sizeof(EFI_ACPI_FADT) - sizeof(EFI_ACPI_DESCRIPTION_HEADER), 0);
    const uint64_t dsdt64 = (shape.flags & 1) == 0 ? reinterpret_cast<uintptr_t>(dsdt) : 0;
    std::memcpy(content.data() + offsetof(EFI_ACPI_FADT, XDsdt) -
                    sizeof(EFI_ACPI_DESCRIPTION_HEADER),
                &dsdt64, sizeof(dsdt64));
    NewTable(tables, (shape.flags & 2) == 0 ? kAcpiSignatureFadt : kAcpiSignatureDsdt, shape.length,
             content, shape.version);
  }
  std::vector<std::vector<uint8_t>> before;
  for (size_t i = 0; i < tables.blocks.size(); ++i) {
    before.emplace_back(tables.blocks[i], tables.blocks[i] + tables.sizes[i]);
  }

  EFI_ACPI_SDT_PROTOCOL sdt{};
  sdt.GetAcpiTable = GetAcpiTable;
  world.firmware->InstallProtocol(nullptr, kAcpiSdtProtocolGuid, &sdt);
  PatchDsdtObjects(nullptr, nullptr);

  // Only the DSDT may change; a changed DSDT sums to zero again.
  for (size_t i = 1; i < tables.blocks.size(); ++i) {
    FUZZ_CHECK(std::memcmp(before[i].data(), tables.blocks[i], tables.sizes[i]) == 0);
  }
  if (std::memcmp(before[0].data(), dsdt, tables.sizes[0]) != 0) {
    FUZZ_CHECK(dsdtSignature && dsdtLength >= sizeof(EFI_ACPI_DESCRIPTION_HEADER));
    uint8_t sum = 0;
    for (size_t i = 0; i < dsdtLength; ++i) sum = static_cast<uint8_t>(sum + dsdt[i]);
    FUZZ_CHECK(sum == 0);
  }
  for (uint8_t *block : tables.blocks) std::free(block);
  gTables = nullptr;
  world.CheckNoLeak();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t inputSize) {
  if (inputSize == 0) return 0;
  if (inputSize >= 4 && std::memcmp(input, "DSDT", 4) == 0) {
    FuzzTable(input, inputSize);
    return 0;
  }
  fuzz::ByteStream in(std::vector<uint8_t>(input + 1, input + inputSize), 0);
  if (input[0] < 128) {
    FuzzUnits(input[0], in);
  } else {
    FuzzPatch(in);
  }
  return 0;
}

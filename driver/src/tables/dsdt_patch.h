// SPDX-License-Identifier: BSD-2-Clause-Patent
// Values patched into named integers of the DSDT at EndOfDxe.
#pragma once

#include "uefi/efi_base.h"

void EFIAPI PatchDsdtObjects(EFI_EVENT event, void *context);

// A 4-character AML name segment.
struct AmlNameSeg {
  char Chars[4];
};
static_assert(sizeof(AmlNameSeg) == 4, "a NameSeg is 4 bytes");

// The NameSeg of an ASCII name: its first four characters, padded with '_'
// (null or empty: "____").
AmlNameSeg MakeAmlNameSeg(const char *name);

// Where a Name definition was found inside an AML body.
struct AmlNamedObject {
  uint8_t *NameOp;      // the 0x08 byte
  uint8_t *Name;        // the name, with its '\' or '^' prefix when present
  uint8_t *DataObject;  // the byte after the NameSeg (may be the end of its term list)
  uint8_t *ListEnd;     // the end of the term list that holds the definition
};

// Called for each definition in table order; returning false ends the walk.
using AmlNamedObjectVisitor = bool (*)(const AmlNamedObject &object, void *context);

// Hands every Name definition (NameOp, optional single '\' or '^' prefix,
// NameSeg) of name inside the size bytes from body to visit, the body being
// read as an AML term list with the whole term grammar: definitions count
// where the table is loaded, in the body itself, in the bodies of Scope,
// Device, Processor, PowerResource and ThermalZone, and in the bodies of the
// If, Else and While among them. Method bodies and the operands of other
// objects are passed over, so a 0x08 before the name that is a package
// length or a constant is no definition. A method call takes the arguments
// of the Method or External declaration of its name read before it; a name
// not declared so is read as a reference without arguments. A term that
// cannot be read ends the term list that holds it. Every byte looked at
// lies inside the window.
//   EFI_SUCCESS            visit was called at least once
//   EFI_NOT_FOUND          no definition in the window (or size 0)
//   EFI_INVALID_PARAMETER  body or visit is null
[[nodiscard]] EFI_STATUS ForEachAmlNamedObject(uint8_t *body, UINTN size, const char *name,
                                               AmlNamedObjectVisitor visit, void *context);

// The first of those definitions.
//   EFI_SUCCESS            *found filled
//   EFI_NOT_FOUND          no definition in the window (or size 0)
//   EFI_INVALID_PARAMETER  body or found is null
[[nodiscard]] EFI_STATUS FindAmlNamedObject(uint8_t *body, UINTN size, const char *name,
                                            AmlNamedObject *found);

// Writes value into the integer data object of every definition of name,
// keeping its encoding (ZeroOp/OneOp take only 0 or 1; byte, word, dword and
// qword objects take the low bits of value). A definition that cannot take
// the value is left as it is; the others are still written.
//   EFI_SUCCESS            at least one definition written
//   EFI_NOT_FOUND          no definition
//   EFI_INVALID_PARAMETER  no definition is an integer object of these
//                          encodings that lies inside its term list and takes
//                          the value (ZeroOp/OneOp and a value above 1);
//                          nothing written
[[nodiscard]] EFI_STATUS SetAmlNamedInteger(uint8_t *body, UINTN size, const char *name,
                                            uint64_t value);

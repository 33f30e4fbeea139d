// Values patched into named integers of the DSDT at EndOfDxe.
#pragma once

#include "platform/uefi/efi_base.h"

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
  uint8_t *DataObject;  // the byte after the NameSeg (may be the end of the body)
};

// The first Name definition (NameOp, optional single '\' or '^' prefix,
// NameSeg) of name inside the size bytes from body, the body being read as
// an AML term list. Only definitions at a term-list position count: in the
// body itself or in the body of a Scope, Device, Processor, PowerResource or
// ThermalZone. Method, If, Else and While bodies and the operands of other
// objects are passed over, so a 0x08 before the name that is a package
// length or a constant is no definition. The rest of a term list that holds
// an object the walk does not know is passed over too. Every byte looked at
// lies inside the window.
//   EFI_SUCCESS            *found filled
//   EFI_NOT_FOUND          no definition in the window (or size 0)
//   EFI_INVALID_PARAMETER  body or found is null
[[nodiscard]] EFI_STATUS FindAmlNamedObject(uint8_t *body, UINTN size, const char *name,
                                            AmlNamedObject *found);

// Writes value into the integer data object of the definition of name,
// keeping its encoding (ZeroOp/OneOp take only 0 or 1; byte, word, dword and
// qword objects take the low bits of value).
//   EFI_SUCCESS            written
//   EFI_NOT_FOUND          no definition
//   EFI_INVALID_PARAMETER  not an integer object of these encodings, a value
//                          above 1 for ZeroOp/OneOp, or an object cut off by
//                          the end of the body; nothing written
[[nodiscard]] EFI_STATUS SetAmlNamedInteger(uint8_t *body, UINTN size, const char *name,
                                            uint64_t value);

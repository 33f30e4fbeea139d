// SPDX-License-Identifier: BSD-2-Clause-Patent
// PostMessageProtocol: the platform's console message protocol. This driver
// only calls two of its members: index 2 shows a string, index 4 takes a
// mode value and two arguments.
#pragma once

#include "uefi/efi_base.h"

inline constexpr EFI_GUID kPostMessageProtocolGuid = {
    0xEA39637D, 0x7A89, 0x467D, {0xA1, 0xC9, 0x17, 0xC3, 0xE6, 0xBB, 0xE6, 0x88}};

struct PostMessageProtocol;

typedef EFI_STATUS(EFIAPI *POST_MESSAGE_SHOW)(PostMessageProtocol *This, uint8_t Attribute,
                                              const char *Text);
typedef EFI_STATUS(EFIAPI *POST_MESSAGE_CONTROL)(PostMessageProtocol *This, uint8_t Mode,
                                                 UINTN Argument1, UINTN Argument2);

struct PostMessageProtocol {
  void *Reserved0;
  void *Reserved1;
  POST_MESSAGE_SHOW ShowText;  // index 2
  void *Reserved3;
  POST_MESSAGE_CONTROL Control;  // index 4
};
static_assert(offsetof(PostMessageProtocol, ShowText) == 2 * sizeof(void *), "member index 2");
static_assert(offsetof(PostMessageProtocol, Control) == 4 * sizeof(void *), "member index 4");

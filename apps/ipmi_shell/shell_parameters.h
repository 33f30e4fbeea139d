// SPDX-License-Identifier: BSD-2-Clause-Patent
// The UEFI Shell's parameters protocol, written from the UEFI Shell
// specification: the Shell installs it on the image handle of every
// application it starts, with the command line split into arguments.
#pragma once

#include "uefi/efi_base.h"

constexpr EFI_GUID kEfiShellParametersProtocolGuid = {
    0x752F3136, 0x4E16, 0x4FDC, {0xA2, 0x2A, 0xE5, 0xF4, 0x68, 0x12, 0xF4, 0xCA}};

using SHELL_FILE_HANDLE = void *;

struct EFI_SHELL_PARAMETERS_PROTOCOL {
  CHAR16 **Argv;  // Argv[0] is the application's own name
  UINTN Argc;
  SHELL_FILE_HANDLE StdIn;
  SHELL_FILE_HANDLE StdOut;
  SHELL_FILE_HANDLE StdErr;
};
static_assert(sizeof(EFI_SHELL_PARAMETERS_PROTOCOL) == 40, "shell parameters layout");
static_assert(offsetof(EFI_SHELL_PARAMETERS_PROTOCOL, Argc) == 8, "shell parameters layout");
static_assert(offsetof(EFI_SHELL_PARAMETERS_PROTOCOL, StdIn) == 16, "shell parameters layout");
static_assert(offsetof(EFI_SHELL_PARAMETERS_PROTOCOL, StdOut) == 24, "shell parameters layout");
static_assert(offsetof(EFI_SHELL_PARAMETERS_PROTOCOL, StdErr) == 32, "shell parameters layout");

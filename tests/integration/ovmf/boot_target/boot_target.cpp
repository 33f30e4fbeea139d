// SPDX-License-Identifier: BSD-2-Clause-Patent
// boot_target.efi, the operating system of the OVMF boot-device checks: put
// where a boot option finds it (\EFI\BOOT\BOOTX64.EFI of a disk, the TFTP
// boot file of a PXE server), it prints one line and powers the machine off,
// so that the check sees which device the boot manager started and the boot
// ends at once.
//
// Output: "IPMI-BOOTDEV: boot target started", then the power-off.
#include <stdint.h>

#include "uefi/efi_simple_text.h"
#include "uefi/efi_tables.h"

extern "C" EFI_STATUS EFIAPI BootTargetEntryPoint(EFI_HANDLE, EFI_SYSTEM_TABLE *systemTable) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = systemTable->ConOut;
  if (out != nullptr) {
    CHAR16 line[] = u"\r\nIPMI-BOOTDEV: boot target started\r\n";
    out->OutputString(out, line);
  }
  systemTable->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  // Not reached: the power-off does not return.
  return EFI_SUCCESS;
}

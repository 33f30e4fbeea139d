// SPDX-License-Identifier: BSD-2-Clause-Patent
// Test list of SMBIOS record hooks: two hooks steered by TestHookControl.
#include "tables/platform_hooks.h"
#include "tests/support/hooks/test_hook_control.h"

namespace {

bool Applies(const TestHookControl *control, const EFI_SMBIOS_TABLE_HEADER *record) {
  return control->SmbiosFailType == 0 ||
         (record != nullptr && record->Type == control->SmbiosFailType);
}

EFI_STATUS FirstSmbiosHook(EFI_SMBIOS_TABLE_HEADER **record, EFI_STATUS previousStatus) {
  TestHookControl *control = FindTestHookControl();
  if (control == nullptr) return EFI_SUCCESS;
  const uint32_t call = control->SmbiosCalls;
  if (call < kTestHookMaxCalls) {
    control->SmbiosTypes[call] = *record != nullptr ? (*record)->Type : 0xFF;
    control->SmbiosFirstPrevious[call] = previousStatus;
  }
  return Applies(control, *record) ? control->SmbiosFirstResult : EFI_SUCCESS;
}

EFI_STATUS SecondSmbiosHook(EFI_SMBIOS_TABLE_HEADER **record, EFI_STATUS previousStatus) {
  TestHookControl *control = FindTestHookControl();
  if (control == nullptr) return EFI_SUCCESS;
  const uint32_t call = control->SmbiosCalls++;
  if (call < kTestHookMaxCalls) control->SmbiosSecondPrevious[call] = previousStatus;
  const bool applies = Applies(control, *record);
  // Byte 0x10 of type 38, the Base Address Modifier, when the record holds it.
  if (control->SmbiosSetModifier != 0 && *record != nullptr && (*record)->Type == 38 &&
      (*record)->Length > 0x10) {
    reinterpret_cast<uint8_t *>(*record)[0x10] = control->SmbiosSetModifier;
  }
  if (control->SmbiosReplaceType != 0 && *record != nullptr &&
      (*record)->Type == control->SmbiosReplaceType) {
    *record = control->SmbiosReplacement;
  }
  return applies ? control->SmbiosSecondResult : EFI_SUCCESS;
}

}  // namespace

extern const SmbiosRecordHook SmbiosRecordHooks[] = {FirstSmbiosHook, SecondSmbiosHook, nullptr};

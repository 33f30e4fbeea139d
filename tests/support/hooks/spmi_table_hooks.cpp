// SPDX-License-Identifier: BSD-2-Clause-Patent
// Test list of SPMI table hooks: two hooks steered by TestHookControl.
#include "tables/platform_hooks.h"
#include "tests/support/hooks/test_hook_control.h"

namespace {

// Counts its runs and returns SpmiFirstResult, which the hook after it
// overrides as the list's result.
EFI_STATUS FirstSpmiHook(EFI_BOOT_SERVICES *, SpmiTable **) {
  TestHookControl *control = FindTestHookControl();
  if (control == nullptr) return EFI_SUCCESS;
  ++control->SpmiFirstCalls;
  return control->SpmiFirstResult;
}

EFI_STATUS SpmiHook(EFI_BOOT_SERVICES *bootServices, SpmiTable **table) {
  TestHookControl *control = FindTestHookControl();
  if (control == nullptr) return EFI_SUCCESS;
  const uint32_t call = control->SpmiCalls++;
  const uint8_t interfaceType = *table != nullptr ? (*table)->InterfaceType : 0xFF;
  if (call < kTestHookMaxCalls) control->SpmiInterfaceTypes[call] = interfaceType;
  control->SpmiBootServices = bootServices;
  if (control->SpmiReplacement != nullptr) *table = control->SpmiReplacement;
  if (control->SpmiWithdraw) *table = nullptr;
  const bool applies =
      control->SpmiFailInterfaceType == 0 || control->SpmiFailInterfaceType == interfaceType;
  return applies ? control->SpmiResult : EFI_SUCCESS;
}

}  // namespace

extern const SpmiTableHook SpmiTableHooks[] = {FirstSpmiHook, SpmiHook, nullptr};

// SPDX-License-Identifier: BSD-2-Clause-Patent
// Test list of System Info string hooks: two hooks, each supplying the
// string TestHookControl holds for it.
#include "housekeeping/platform_hooks.h"
#include "tests/support/hooks/test_hook_control.h"

namespace {

template <int Index>
EFI_STATUS SupplyString(const void **string, uint32_t *parameterSelector, uint32_t *encoding) {
  TestHookControl *control = FindTestHookControl();
  if (control == nullptr) return EFI_SUCCESS;
  ++control->SystemInfoCalls[Index];
  control->SystemInfoStringWasNull[Index] = *string == nullptr;
  *string = control->SystemInfoString[Index];
  *parameterSelector = control->SystemInfoSelector[Index];
  *encoding = control->SystemInfoEncoding[Index];
  return control->SystemInfoResult[Index];
}

}  // namespace

extern const SystemInfoStringHook SystemInfoStringHooks[] = {SupplyString<0>, SupplyString<1>,
                                                             nullptr};

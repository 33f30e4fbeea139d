// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tests/support/hooks/test_hook_control.h"

#include "base/driver_globals.h"

TestHookControl *FindTestHookControl() {
  if (gBS == nullptr || gBS->LocateProtocol == nullptr) return nullptr;
  void *control = nullptr;
  if (EfiError(gBS->LocateProtocol(&kTestHookControlGuid, nullptr, &control))) return nullptr;
  return static_cast<TestHookControl *>(control);
}

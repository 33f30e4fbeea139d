// SPDX-License-Identifier: BSD-2-Clause-Patent
// Names the simulated firmware gives what it logs and reports: GUIDs,
// TPLs, CHAR16 text.
#pragma once

#include <string>

#include "uefi/efi_base.h"

namespace sim {

// Text form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" of a GUID.
std::string GuidToString(const EFI_GUID &guid);

// A readable name for the GUIDs the simulator knows ("IpmiTransport",
// "PCD", "ExitBootServices group", ...), else GuidToString. Names added with
// NameGuid (process-wide, names only: no firmware state) are known too.
std::string GuidName(const EFI_GUID &guid);
// "TPL_NOTIFY" and the like.
std::string TplName(EFI_TPL tpl);
void NameGuid(const EFI_GUID &guid, const std::string &name);

// ASCII form of a CHAR16 string (other code units become '?').
std::string Narrow(const std::u16string &text);

}  // namespace sim

// Placeholder until the DSDT patch lands.
#include "tables/dsdt_patch.h"

void EFIAPI PatchDsdtObjects(EFI_EVENT, void *) {}

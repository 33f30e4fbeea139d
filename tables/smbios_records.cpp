// Placeholder until the SMBIOS records land.
#include "tables/smbios_records.h"

void EFIAPI SmbiosNotify(EFI_EVENT, void *) {}

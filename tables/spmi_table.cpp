// Placeholder until the SPMI table lands.
#include "tables/spmi_table.h"

void EFIAPI InstallSpmiTables(EFI_EVENT, void *) {}
uint16_t GetIpmiSpecRevision() { return 0; }

// Placeholder until the SEL time synchronisation lands.
#include "housekeeping/sel_time.h"

void EFIAPI OnRtcReady(EFI_EVENT, void *) {}

// Placeholder until the LPC decode service lands.
#include "chipset/lpc_decode.h"

EFI_STATUS EnableLpcIoDecode(uint16_t) { return EFI_UNSUPPORTED; }

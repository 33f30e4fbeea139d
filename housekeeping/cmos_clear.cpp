// Placeholder until the CMOS clear request lands.
#include "housekeeping/cmos_clear.h"

EFI_STATUS CheckCmosClearRequest() { return EFI_SUCCESS; }

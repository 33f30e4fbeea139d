// Placeholder until this back-end lands.
#include "interfaces/backends.h"

EFI_STATUS IpmbSendCommand(InterfaceArea *, uint8_t, uint8_t, uint8_t, uint8_t *, uint32_t,
                          uint8_t *, uint32_t *, uint8_t *, uint32_t, uint64_t) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS IpmbInitialize(InterfaceArea *) { return EFI_SUCCESS; }

// Placeholder until this back-end lands.
#include "interfaces/backends.h"

EFI_STATUS UsbSendCommand(InterfaceArea *, uint8_t, uint8_t, uint8_t, uint8_t *, uint32_t,
                          uint8_t *, uint32_t *, uint8_t *, uint32_t, uint64_t) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS UsbInitialize(InterfaceArea *) { return EFI_SUCCESS; }

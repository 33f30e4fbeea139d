// Placeholder until the pad service lands.
#include "chipset/gpio_pad.h"

EFI_STATUS GpioConfigurePad(GpioPad, const GpioPadConfig *) { return EFI_UNSUPPORTED; }
EFI_STATUS GpioReadPadInput(GpioPad, uint32_t *) { return EFI_UNSUPPORTED; }
EFI_STATUS GpioDrivePadOutput(GpioPad, uint32_t) { return EFI_UNSUPPORTED; }

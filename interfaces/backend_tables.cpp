// The back-end tables of the transport, in the image's data, in the order
// KCS, IPMB over I2C, USB; each ends with a null entry.
#include "interfaces/backends.h"

const BackEndSend BackEndSendTable[] = {
    KcsSendCommand,
    IpmbSendCommand,
    UsbSendCommand,
    nullptr,
};

const BackEndInit BackEndInitTable[] = {
    KcsInitialize,
    IpmbInitialize,
    UsbInitialize,
    nullptr,
};

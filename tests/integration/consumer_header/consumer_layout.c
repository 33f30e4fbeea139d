// SPDX-License-Identifier: BSD-2-Clause-Patent
/* The consumer header as a C driver that uses no UEFI headers sees it: its
 * own types. The layouts and GUIDs it produces are compared with the
 * driver's C++ definitions by layout_test.cpp. */
#include <stddef.h>

#include "include/ipmi_dxe_protocols.h"
#include "tests/integration/consumer_header/layout_table.h"

const size_t IpmiDxeOwnTypesLayout[] = IPMI_DXE_LAYOUT_TABLE;
const IPMI_DXE_GUID IpmiDxeOwnTypesGuids[4] = {
    IPMI_TRANSPORT_PROTOCOL_GUID, BMC_SELF_TEST_LOG_PROTOCOL_GUID, BMC_SETTINGS_PROTOCOL_GUID,
    IPMI_BOOT_OVERRIDE_PROTOCOL_GUID};
const size_t IpmiDxeOwnTypesLayoutCount = sizeof(IpmiDxeOwnTypesLayout) / sizeof(size_t);

/* A consumer calls through the protocol as firmware code does. */
IPMI_DXE_STATUS IpmiDxeOwnTypesGetDeviceId(IpmiTransport *transport, IPMI_DXE_U8 *response,
                                           IPMI_DXE_U8 *size) {
  return transport->SendCommand(transport, 0x06, 0, 0x01, NULL, 0, response, size);
}

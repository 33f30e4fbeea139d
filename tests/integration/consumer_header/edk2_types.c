// SPDX-License-Identifier: BSD-2-Clause-Patent
/* The consumer header after the base types an EDK2 build provides (written
 * here from their documented names and widths, as ProcessorBind.h and
 * UefiBaseType.h give them for X64 with GCC): it must use those types, so
 * that its records and function types are the very ones of the C driver
 * that includes it. Pointer assignments between different types would fail
 * this compile (-Werror). */
#include <stddef.h>

#define MDE_CPU_X64
#define EFIAPI __attribute__((ms_abi))
typedef unsigned char UINT8;
typedef unsigned short UINT16;
typedef unsigned int UINT32;
typedef unsigned long long UINT64;
typedef UINT64 UINTN;
typedef UINTN EFI_STATUS;
typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;
#define EFI_SUCCESS ((EFI_STATUS)0)

#include "include/ipmi_dxe_protocols.h"
#include "tests/integration/consumer_header/layout_table.h"

const size_t IpmiDxeEdk2TypesLayout[] = IPMI_DXE_LAYOUT_TABLE;
const EFI_GUID IpmiDxeEdk2TypesGuids[4] = {
    IPMI_TRANSPORT_PROTOCOL_GUID, BMC_SELF_TEST_LOG_PROTOCOL_GUID, BMC_SETTINGS_PROTOCOL_GUID,
    IPMI_BOOT_OVERRIDE_PROTOCOL_GUID};
const size_t IpmiDxeEdk2TypesLayoutCount = sizeof(IpmiDxeEdk2TypesLayout) / sizeof(size_t);

EFI_STATUS IpmiDxeEdk2TypesUse(IpmiTransport *transport, BmcSelfTestLog *log,
                               BmcSettingsProtocol *settings, EFI_GUID *guid) {
  UINT64 *revision = &transport->Revision;
  UINT32 *count = &log->SelfTestCodesCount;
  EFI_GUID *same = guid;
  EFI_STATUS(EFIAPI * send)
  (IpmiTransport *, UINT8, UINT8, UINT8, UINT8 *, UINT8, UINT8 *, UINT8 *) = transport->SendCommand;
  EFI_STATUS(EFIAPI * info)(BmcInfo *) = settings->GetBmcInfo;
  (void)revision;
  (void)count;
  (void)same;
  (void)info;
  return send == NULL ? EFI_SUCCESS : *revision;
}

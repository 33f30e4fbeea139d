// SPDX-License-Identifier: BSD-2-Clause-Patent
/* The consumer header in a file with only EDK2's Base.h (a BASE library):
 * processor bindings, RETURN_STATUS, RETURN_SUCCESS and GUID, but neither
 * EFI_STATUS nor EFI_GUID (written here from their documented names and
 * widths). The header must take those types, so that its records use
 * EDK2's UINT64 and GUID; pointer assignments between different types
 * would fail this compile (-Werror). */
#include <stddef.h>

#define MDE_CPU_X64
#define EFIAPI __attribute__((ms_abi))
typedef unsigned char UINT8;
typedef unsigned short UINT16;
typedef unsigned int UINT32;
typedef unsigned long long UINT64;
typedef UINT64 UINTN;
typedef UINTN RETURN_STATUS;
typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} GUID;
#define RETURN_SUCCESS ((RETURN_STATUS)0)

#include "include/ipmi_dxe_protocols.h"

static const GUID kTransportGuid = IPMI_TRANSPORT_PROTOCOL_GUID;

RETURN_STATUS IpmiDxeBaseOnlyUse(IpmiTransport *transport, const GUID **guid) {
  UINT64 *revision = &transport->Revision;
  RETURN_STATUS(EFIAPI * send)
  (IpmiTransport *, UINT8, UINT8, UINT8, UINT8 *, UINT8, UINT8 *, UINT8 *) = transport->SendCommand;
  *guid = &kTransportGuid;
  return send == NULL ? RETURN_SUCCESS : *revision;
}

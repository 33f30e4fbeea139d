// SPDX-License-Identifier: BSD-2-Clause-Patent
/* The consumer header after EDK2's processor bindings (ProcessorBind.h:
 * MDE_CPU_X64, the base integer types, EFIAPI) but before its status type:
 * the header must refuse this order with its #error rather than take its
 * stdint branch, whose 64-bit type is not EDK2's UINT64. This compile is
 * expected to fail, with that message. */
#define MDE_CPU_X64
#define EFIAPI __attribute__((ms_abi))
typedef unsigned char UINT8;
typedef unsigned short UINT16;
typedef unsigned int UINT32;
typedef unsigned long long UINT64;
typedef UINT64 UINTN;

#include "include/ipmi_dxe_protocols.h"

UINT64 *IpmiDxeProcessorBindRevision(IpmiTransport *transport) { return &transport->Revision; }

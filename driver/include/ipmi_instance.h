// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's single private record. Its Transport member is the interface
// installed as IpmiTransport; the instance is found from it by one subtraction.
#pragma once

#include "include/interface_area.h"
#include "include/ipmi_transport.h"

constexpr uint64_t kIpmiInstanceSignature = 0x494D5049;  // "IPMI" and four zero bytes

struct IpmiInstance {
  uint64_t Signature;
  uint8_t BmcAddress;
  uint32_t BmcStatus;
  IpmiTransport Transport;
  InterfaceArea Area;
  uint32_t InterfaceType;
};
static_assert(offsetof(IpmiInstance, BmcAddress) == 8, "IpmiInstance layout");
static_assert(offsetof(IpmiInstance, BmcStatus) == 12, "IpmiInstance layout");
static_assert(offsetof(IpmiInstance, Transport) == 16, "IpmiInstance layout");
static_assert(offsetof(IpmiInstance, Area) == 48, "IpmiInstance layout");
static_assert(offsetof(IpmiInstance, InterfaceType) == 184, "IpmiInstance layout");

/**
  The instance whose Transport member this is, found by one subtraction.

  @param[in] transport  The Transport member of an IpmiInstance (the installed interface).

  @return The instance that holds it; neither the pointer nor the signature is checked.
**/
inline IpmiInstance *InstanceFromTransport(IpmiTransport *transport) {
  return reinterpret_cast<IpmiInstance *>(reinterpret_cast<uint8_t *>(transport) -
                                          offsetof(IpmiInstance, Transport));
}

/**
  The instance whose Area member this is, found by one subtraction.

  @param[in] area  The Area member of an IpmiInstance.

  @return The instance that holds it; neither the pointer nor the signature is checked.
**/
inline IpmiInstance *InstanceFromArea(InterfaceArea *area) {
  return reinterpret_cast<IpmiInstance *>(reinterpret_cast<uint8_t *>(area) -
                                          offsetof(IpmiInstance, Area));
}

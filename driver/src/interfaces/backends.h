// SPDX-License-Identifier: BSD-2-Clause-Patent
// The back-ends of the transport as one table of records, one per interface
// type that has a state in the instance, in ascending type order: KCS, BT,
// SSIF, IPMB over I2C, USB, types 7 and 8. Only KCS, IPMB over I2C and USB
// carry requests; the others are records without operations. The send and
// init walks therefore meet the carriers in the order KCS, IPMB, USB.
#pragma once

#include "board_profile.h"
#include "include/interface_area.h"

// Send: EFI_UNSUPPORTED when the interface type is not the back-end's own.
// On success the response buffer holds the completion code followed by the
// response data, and *responseSize counts both. The trailing 64-bit argument
// is always 0 and ignored.
typedef EFI_STATUS (*BackEndSend)(InterfaceArea *area, uint8_t netFn, uint8_t lun, uint8_t command,
                                  uint8_t *requestData, uint32_t requestDataSize,
                                  uint8_t *responseData, uint32_t *responseSize,
                                  uint8_t *completionCode, uint32_t interfaceType,
                                  uint64_t reserved);
// Init: EFI_OUT_OF_RESOURCES is the only result the transport acts on.
typedef EFI_STATUS (*BackEndInit)(InterfaceArea *area);
// Shutdown: gives up what the back-end holds beside the instance (its events,
// contexts and buffers) when the driver does not stay loaded. area is null
// when there is no instance; what the unit holds itself still goes.
typedef void (*BackEndShutdown)(InterfaceArea *area);
// Pointer conversion at the virtual-address change: converts the back-end's
// pointers inside area, while area is still reached at its old address.
typedef void (*BackEndConvertPointers)(InterfaceArea *area);

// Where an interface's state lies in the area.
struct InterfaceStateView {
  const uint8_t *State;         // null: no state yet (its context does not exist)
  const uint8_t *FailureCount;  // null: the interface counts no failures
  const EFI_GUID *WaitsFor;     // null: waits for no protocol; else the GUID beside the state
};
typedef InterfaceStateView (*InterfaceStateAccess)(const InterfaceArea &area);

// What GetBmcStatus makes of a BMC that does not answer on this interface.
enum class SilentBmcRule : uint8_t {
  StaysSoftFailed,
  HardFailedAtLimit,  // hard-failed once the failure count reaches kBackEndFailureLimit
  HardFailed,
};

// One interface type. A null operation means the back-end has none.
struct BackEnd {
  uint32_t Type;  // the InterfaceType; 0 ends the table
  BackEndInit Init;
  BackEndSend Send;
  BackEndShutdown Shutdown;
  BackEndConvertPointers ConvertPointers;
  InterfaceStateAccess StateOf;
  SilentBmcRule SilentBmc;
  bool LongMessages;           // carries requests and responses above 255 bytes
  bool WaitsOnlyWhenSelected;  // its protocol is waited for only while it is the selected type
};

// The table the transport walks, in the image's data; it ends with a record
// of type 0. The driver's own is in backend_table.cpp.
extern const BackEnd BackEndTable[];

// The record of an interface type; null for a type without one (0, 2, 9 and
// above).
const BackEnd *BackEndFor(uint32_t type);

// True when the interface of that type has a state and it is ready.
bool InterfaceIsReady(const InterfaceArea &area, uint32_t type);

// Whether the board gives up, for the boot, an interface that shows at its
// first access that nothing is there (a KCS bus that floats, an IPMB address
// that is not acknowledged): its failure count goes to the limit at once,
// which ends the readiness wait, and the self-test reports it as absent.
inline constexpr bool kAbsentInterfaceGivenUp =
    kBoard.Policy.KcsFloatingBusIsAbsent || kBoard.Policy.IpmbNackIsAbsent;

// Gives up an interface found absent: its failure count at the limit, so
// that it refuses every later request as a hard-failed one does.
void GiveUpAbsentInterface(uint8_t *failureCount);

// Whether the interface of that type was found absent and given up (only a
// KCS or IPMB interface can be; false for every other type).
[[nodiscard]] bool InterfaceFoundAbsent(const InterfaceArea &area, uint32_t type);

// How each type's state is read out of the area; the records point here.
InterfaceStateView KcsStateView(const InterfaceArea &area);
InterfaceStateView BtStateView(const InterfaceArea &area);
InterfaceStateView SsifStateView(const InterfaceArea &area);
InterfaceStateView IpmbStateView(const InterfaceArea &area);
InterfaceStateView UsbStateView(const InterfaceArea &area);
InterfaceStateView Type7StateView(const InterfaceArea &area);
InterfaceStateView Type8StateView(const InterfaceArea &area);

[[nodiscard]] EFI_STATUS KcsSendCommand(InterfaceArea *area, uint8_t netFn, uint8_t lun,
                                        uint8_t command, uint8_t *requestData,
                                        uint32_t requestDataSize, uint8_t *responseData,
                                        uint32_t *responseSize, uint8_t *completionCode,
                                        uint32_t interfaceType, uint64_t reserved);
[[nodiscard]] EFI_STATUS KcsInitialize(InterfaceArea *area);
// Whether requests found no KCS interface at all (its status register
// floated at 0xFF before any answer), so that it is given up for the boot.
// Only where the board profile takes a floating bus for absence.
[[nodiscard]] bool KcsFoundAbsent(const InterfaceArea *area);

[[nodiscard]] EFI_STATUS IpmbSendCommand(InterfaceArea *area, uint8_t netFn, uint8_t lun,
                                         uint8_t command, uint8_t *requestData,
                                         uint32_t requestDataSize, uint8_t *responseData,
                                         uint32_t *responseSize, uint8_t *completionCode,
                                         uint32_t interfaceType, uint64_t reserved);
[[nodiscard]] EFI_STATUS IpmbInitialize(InterfaceArea *area);
// Whether IPMB requests found no BMC on the bus (its address never
// acknowledged), so that the interface is given up for the boot. Only where
// the board profile takes a NACKed address for absence.
[[nodiscard]] bool IpmbFoundAbsent(const InterfaceArea *area);

[[nodiscard]] EFI_STATUS UsbSendCommand(InterfaceArea *area, uint8_t netFn, uint8_t lun,
                                        uint8_t command, uint8_t *requestData,
                                        uint32_t requestDataSize, uint8_t *responseData,
                                        uint32_t *responseSize, uint8_t *completionCode,
                                        uint32_t interfaceType, uint64_t reserved);
[[nodiscard]] EFI_STATUS UsbInitialize(InterfaceArea *area);

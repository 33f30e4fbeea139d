// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "stub_backends.h"

#include <algorithm>

#include "include/ipmi_types.h"
#include "interfaces/backends.h"
#include "interfaces/kcs.h"
#include "interfaces/usb_transport.h"

namespace coretest {

// Plays the three carriers KCS, IPMB and USB for the core's unit tests and records what the core
// asks of them. The table at the end binds each carrier to a small init and send pair, which
// passes its own global record to the shared StubInit and StubSend. A send leaves its trace in
// gTrace and gSent and then takes its answer from the script in gBmc. Since that state is global,
// ResetStubs has to run between tests, or counters and traces of one test would leak into the
// next.
StubBackEnd gStubKcs;
StubBackEnd gStubIpmb;
StubBackEnd gStubUsb;
std::vector<SentRequest> gSent;
std::vector<std::string> gTrace;
BmcScript gBmc;
std::function<uint32_t()> gActivityPadProbe;

// Assigning a fresh StubBackEnd drops the counters and the onInit hook and puts initStatus back to
// success. It also drops name and type, so both are set again here: with the default type 0 a stub
// would turn down the requests meant for it.
void ResetStubs() {
  gStubKcs = StubBackEnd();
  gStubKcs.name = "KCS";
  gStubKcs.type = InterfaceTypeKcs;
  gStubIpmb = StubBackEnd();
  gStubIpmb.name = "IPMB";
  gStubIpmb.type = InterfaceTypeIpmb;
  gStubUsb = StubBackEnd();
  gStubUsb.name = "USB";
  gStubUsb.type = InterfaceTypeUsb;
  gSent.clear();
  gTrace.clear();
  // Without a script, a stub that claims a request returns EFI_DEVICE_ERROR with an empty
  // response.
  gBmc = nullptr;
  gActivityPadProbe = nullptr;
}

namespace {

EFI_STATUS StubSend(StubBackEnd &stub, InterfaceArea *, uint8_t netFn, uint8_t lun, uint8_t command,
                    uint8_t *requestData, uint32_t requestDataSize, uint8_t *responseData,
                    uint32_t *responseSize, uint8_t *completionCode, uint32_t interfaceType,
                    uint64_t reserved) {
  // Counted and traced before the type check, so an offer that is turned down shows too; the tests
  // read the walk order from this.
  ++stub.offers;
  gTrace.push_back("offer:" + stub.name);
  // Returns with *responseSize untouched, so the next back-end still sees the caller's capacity.
  if (interfaceType != stub.type) return EFI_UNSUPPORTED;
  // The capacity is read from *responseSize now, because the same variable carries the response
  // size further down.
  SentRequest request{
      stub.name, netFn, lun, command, {}, *responseSize, interfaceType, completionCode != nullptr,
      reserved,  0};
  if (requestData != nullptr) request.data.assign(requestData, requestData + requestDataSize);
  if (gActivityPadProbe) request.activityPadDw0 = gActivityPadProbe();
  gSent.push_back(request);
  std::vector<uint8_t> response;
  EFI_STATUS status = gBmc ? gBmc(request, response) : EFI_DEVICE_ERROR;
  if (responseData != nullptr) {
    // A response of 300 bytes for a capacity of 255 copies 255 bytes and still reports 300.
    std::copy_n(response.begin(), std::min<size_t>(response.size(), request.capacity),
                responseData);
  }
  *responseSize = static_cast<uint32_t>(response.size());
  // An empty response leaves the caller's completion code as it was.
  if (completionCode != nullptr && !response.empty()) *completionCode = response[0];
  return status;
}

EFI_STATUS StubInit(StubBackEnd &stub, InterfaceArea *area) {
  ++stub.initCalls;
  gTrace.push_back("init:" + stub.name);
  // The hook runs before the status is returned and may send through the transport itself, which
  // puts offers between the inits in gTrace.
  if (stub.onInit) stub.onInit(area);
  return stub.initStatus;
}

#define IPMI_STUB_PAIR(NAME, STUB)                                                                 \
  EFI_STATUS NAME##Send(InterfaceArea *area, uint8_t netFn, uint8_t lun, uint8_t command,          \
                        uint8_t *requestData, uint32_t requestDataSize, uint8_t *responseData,     \
                        uint32_t *responseSize, uint8_t *completionCode, uint32_t interfaceType,   \
                        uint64_t reserved) {                                                       \
    return StubSend(STUB, area, netFn, lun, command, requestData, requestDataSize, responseData,   \
                    responseSize, completionCode, interfaceType, reserved);                        \
  }                                                                                                \
  EFI_STATUS NAME##Init(InterfaceArea *area) { return StubInit(STUB, area); }

IPMI_STUB_PAIR(StubKcs, gStubKcs)
IPMI_STUB_PAIR(StubIpmb, gStubIpmb)
IPMI_STUB_PAIR(StubUsb, gStubUsb)
#undef IPMI_STUB_PAIR

}  // namespace

}  // namespace coretest

// The table the transport walks: the driver's records with stub init and
// send operations. Defining it here keeps the driver library's own table
// (and with it the real carriers) out of this program; the lifecycle
// operations and state views are the real ones.
constexpr BackEnd BackEndTable[] = {
    {InterfaceTypeKcs, coretest::StubKcsInit, coretest::StubKcsSend, KcsShutdown,
     KcsConvertPointers, KcsStateView, SilentBmcRule::HardFailedAtLimit, true, false},
    {InterfaceTypeBt, nullptr, nullptr, nullptr, nullptr, BtStateView,
     SilentBmcRule::HardFailedAtLimit, false, false},
    {InterfaceTypeSsif, nullptr, nullptr, nullptr, nullptr, SsifStateView,
     SilentBmcRule::HardFailedAtLimit, false, false},
    {InterfaceTypeIpmb, coretest::StubIpmbInit, coretest::StubIpmbSend, nullptr, nullptr,
     IpmbStateView, SilentBmcRule::StaysSoftFailed, false, false},
    {InterfaceTypeUsb, coretest::StubUsbInit, coretest::StubUsbSend, UsbShutdown, nullptr,
     UsbStateView, SilentBmcRule::HardFailed, true, true},
    {InterfaceType7, nullptr, nullptr, nullptr, nullptr, Type7StateView,
     SilentBmcRule::HardFailedAtLimit, false, false},
    {InterfaceType8, nullptr, nullptr, nullptr, nullptr, Type8StateView,
     SilentBmcRule::HardFailedAtLimit, false, false},
    {},
};

// SPDX-License-Identifier: BSD-2-Clause-Patent
// runtime_call.efi, a runtime driver for the OVMF check of the Linux
// handoff, loaded from the Shell after the IPMI driver: it plays a runtime
// caller of IpmiTransport. At its entry it finds the protocol; once the
// operating system has taken over it sends one request through it, and
// writes the returned status to QEMU's debug console (port 0x402), where
// the check reads it beside the kernel's serial output.
//
// It sends twice, from two notifications of TPL_CALLBACK:
// - in the ExitBootServices group, after the driver's notification of
//   TPL_NOTIFY has marked the end of boot services (a group's
//   notifications run highest TPL first);
// - in the virtual-address-change group, during the kernel's
//   SetVirtualAddressMap, where a runtime call is legal.
// The request is an OEM one (NetFn 0x30) that no operating-system driver
// sends, tagged with the phase in its data byte, so that the BMC's log
// shows whether it arrived at all.
//
// Console lines:
//   RTCALL: armed
//   RTCALL: <phase> status 0x<16 hex digits> completion 0x<2 hex digits>
//   RTCALL: no transport                   (at entry; the driver then fails)
#include <stdint.h>

#include "include/ipmi_transport.h"
#include "uefi/efi_tables.h"
#include "uefi/protocols/well_known_guids.h"

namespace {

constexpr uint16_t kDebugConsolePort = 0x402;
constexpr uint8_t kOemNetFn = 0x30;
constexpr uint8_t kRuntimeCallCommand = 0x5A;
constexpr uint8_t kExitBootServicesTag = 0x01;
constexpr uint8_t kAddressChangeTag = 0x02;

IpmiTransport *mTransport;

void Out(uint8_t value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(value), "Nd"(kDebugConsolePort) : "memory");
}

void Text(const char *text) {
  while (*text != '\0') Out(static_cast<uint8_t>(*text++));
}

void Hex(uint64_t value, uint32_t digits) {
  for (uint32_t i = digits; i-- > 0;) {
    const uint32_t d = static_cast<uint32_t>(value >> (4 * i)) & 0xF;
    Out(static_cast<uint8_t>(d < 10 ? '0' + d : 'A' + d - 10));
  }
}

// Boot services may be gone: nothing here calls a firmware service but the
// transport itself. During the address change the driver has already
// converted its members to their new addresses; the kernel maps the runtime
// regions at both while it calls SetVirtualAddressMap, so the call goes
// through the protocol as it stands, as a runtime caller's would.
void Send(const char *phase, uint8_t tag) {
  uint8_t request[1] = {tag};
  uint8_t response[8] = {};
  uint8_t responseSize = sizeof(response);
  const EFI_STATUS status =
      mTransport->SendCommand(mTransport, kOemNetFn, 0, kRuntimeCallCommand, request,
                              sizeof(request), response, &responseSize);
  Text("RTCALL: ");
  Text(phase);
  Text(" status 0x");
  Hex(status, 16);
  Text(" completion 0x");
  Hex(responseSize > 0 ? response[0] : 0, 2);
  Text("\n");
}

void EFIAPI OnExitBootServices(EFI_EVENT, void *) {
  Send("exit-boot-services", kExitBootServicesTag);
}

void EFIAPI OnAddressChange(EFI_EVENT, void *) {
  Send("virtual-address-change", kAddressChangeTag);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI RuntimeCallEntryPoint(EFI_HANDLE, EFI_SYSTEM_TABLE *systemTable) {
  if (systemTable == nullptr || systemTable->BootServices == nullptr) return EFI_INVALID_PARAMETER;
  EFI_BOOT_SERVICES *bs = systemTable->BootServices;
  void *interface = nullptr;
  if (EfiError(bs->LocateProtocol(&kIpmiTransportProtocolGuid, nullptr, &interface)) ||
      interface == nullptr) {
    Text("RTCALL: no transport\n");
    return EFI_NOT_FOUND;
  }
  mTransport = static_cast<IpmiTransport *>(interface);
  EFI_EVENT exitEvent = nullptr;
  EFI_STATUS status = bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnExitBootServices,
                                        nullptr, &kEventGroupExitBootServicesGuid, &exitEvent);
  if (EfiError(status)) return status;
  EFI_EVENT addressEvent = nullptr;
  status = bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnAddressChange, nullptr,
                             &kEventGroupVirtualAddressChangeGuid, &addressEvent);
  if (EfiError(status)) {
    (void)bs->CloseEvent(exitEvent);
    return status;
  }
  Text("RTCALL: armed\n");
  return EFI_SUCCESS;
}

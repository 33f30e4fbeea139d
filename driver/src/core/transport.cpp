// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "core/transport.h"

#include "base/driver_globals.h"
#include "base/pool.h"
#include "base/status_code_reporter.h"
#include "board_profile.h"
#include "chipset/gpio_pad.h"
#include "chipset/gpio_pad_pages.h"
#include "chipset/mmio_map.h"
#include "core/runtime_mmio.h"
#include "include/ipmi_commands.h"
#include "include/ipmi_types.h"
#include "interfaces/backends.h"

namespace {

// Get Device ID (application NetFn).
constexpr uint32_t kDeviceIdResponseSize = 16;
// Completion code and the eleven data bytes every BMC must send (device ID
// to product ID); the four auxiliary firmware revision bytes are optional.
constexpr uint8_t kDeviceIdMinimumResponseSize = 12;
// Byte 3 of the response is firmware revision 1; its bit 7 reports a
// firmware or SDR update or a self-initialisation in progress.
constexpr uint32_t kDeviceIdFirmwareRevisionIndex = 3;
constexpr uint8_t kDeviceIdUpdateInProgress = 0x80;

constexpr uint32_t kFirstUnknownInterfaceType = 9;
constexpr uint32_t kMaxSmallInterfaceSize = 255;

// The pages the pad service reaches for the command-activity pad, locks
// bridged included: what a request after ExitBootServices touches besides
// I/O ports.
static_assert(GpioPadPages::PadPcrSpan(kBoard.Pads.CommandActivityPad).High <= 0x10000,
              "the pad's registers lie in the linear part of its PCR space");
constexpr ChipsetPageRange kActivityPadPages[] = {
    GpioPadPages::PadPcrPages(kBoard.Pads.CommandActivityPad),
    GpioPadPages::SidebandBridgePage(),
};
static_assert(sizeof(kActivityPadPages) / sizeof(kActivityPadPages[0]) <= kChipsetMmioWindowMax,
              "the chipset's address map holds every page range");

// The pad service takes a configuration by address; a copy of its own keeps
// the image holding these 8 bytes rather than the whole board record.
constexpr GpioPadConfig kActivityPadConfig = kBoard.Pads.CommandActivityPadConfig;

// Module state: the pages are declared as runtime MMIO, entered in the
// chipset's address map and (after the virtual-address change) converted.
// Cleared again when a conversion fails.
bool mActivityPadMapped;

// Before ExitBootServices the pad's registers are reachable at their
// physical addresses; after it only when they were declared and converted.
bool ActivityPadReachable() { return mActivityPadMapped || !StatusCodeReporterBootServicesGone(); }

// With runtime access withdrawn (board profile), the KCS interface belongs
// to the operating system's driver from ExitBootServices on: SPMI and SMBIOS
// type 38 hand it the same ports, and nothing would keep a runtime request
// out of the middle of one of its transactions. Every transport call then
// answers EFI_UNSUPPORTED before it touches a port or the instance.
bool RequestsWithdrawn() {
  return !kBoard.Policy.RuntimeAccess && StatusCodeReporterBootServicesGone();
}

// The pad's statuses are ignored on purpose: a pad that cannot be
// configured or driven must never stop a request.
void ActivityStart() {
  if (!kBoard.BmcPads) return;
  if (!ActivityPadReachable()) return;
  (void)GpioConfigurePad(kBoard.Pads.CommandActivityPad, &kActivityPadConfig);
  (void)GpioDrivePadOutput(kBoard.Pads.CommandActivityPad, 0);
}

void ActivityEnd(uint8_t netFn, uint8_t command) {
  if (!kBoard.BmcPads) return;
  if (netFn == kActivityKeepLowNetFn && command == kActivityKeepLowCommand) return;
  if (!ActivityPadReachable()) return;
  // Ignored as in ActivityStart.
  (void)GpioConfigurePad(kBoard.Pads.CommandActivityPad, &kActivityPadConfig);
  (void)GpioDrivePadOutput(kBoard.Pads.CommandActivityPad, 1);
}

// Offers the request to every back-end that sends, in table order; the
// first one that does not answer EFI_UNSUPPORTED carries it. No retry here.
[[nodiscard]] EFI_STATUS Dispatch(InterfaceArea *area, uint8_t netFn, uint8_t lun, uint8_t command,
                                  uint8_t *requestData, uint32_t requestDataSize,
                                  uint8_t *responseData, uint32_t *responseSize,
                                  uint8_t *completionCode, uint32_t interfaceType) {
  for (const BackEnd *backEnd = BackEndTable; backEnd->Type != 0; ++backEnd) {
    if (backEnd->Send == nullptr) continue;
    EFI_STATUS status = backEnd->Send(area, netFn, lun, command, requestData, requestDataSize,
                                      responseData, responseSize, completionCode, interfaceType, 0);
    if (status != EFI_UNSUPPORTED) return status;
  }
  return EFI_UNSUPPORTED;
}

// Whether a BMC that did not answer on this interface is hard-failed.
bool SilentBmcHardFailed(const BackEnd &backEnd, const InterfaceArea &area) {
  switch (backEnd.SilentBmc) {
    case SilentBmcRule::HardFailed:
      return true;
    case SilentBmcRule::HardFailedAtLimit: {
      const uint8_t *failureCount = backEnd.StateOf(area).FailureCount;
      return failureCount != nullptr && *failureCount >= kBackEndFailureLimit;
    }
    case SilentBmcRule::StaysSoftFailed:
    default:
      return false;
  }
}

// A slot that cannot be converted keeps its value: nothing here could
// repair it.
void ConvertSlot(void *slot) { (void)gRT->ConvertPointer(0, reinterpret_cast<void **>(slot)); }

}  // namespace

void ShutdownBackEnds() {
  // Also without an instance: a back-end may hold an event of its own.
  IpmiInstance *instance = gIpmiInstance;
  InterfaceArea *area = instance != nullptr ? &instance->Area : nullptr;
  for (const BackEnd *backEnd = BackEndTable; backEnd->Type != 0; ++backEnd) {
    if (backEnd->Shutdown != nullptr) backEnd->Shutdown(area);
  }
}

void ReleaseIpmiInstance() {
  ShutdownBackEnds();
  IpmiInstance *instance = gIpmiInstance;
  gIpmiInstance = nullptr;
  if (instance != nullptr) FreePoolBuffer(instance);
}

EFI_STATUS InitializeTransport() {
  IpmiInstance *instance = gIpmiInstance;
  if (instance == nullptr) return EFI_NOT_READY;
  // The header is complete before the first init runs: an init may itself
  // send through the transport.
  if (instance->Signature != kIpmiInstanceSignature) {
    instance->BmcStatus = BmcStatusOk;
    instance->Signature = kIpmiInstanceSignature;
    instance->Transport.SendCommand = SendCommand;
    instance->Transport.GetBmcStatus = GetBmcStatus;
    instance->Transport.SendCommandOnInterface = SendCommandOnInterface;
    instance->BmcAddress = kBmcSlaveAddress;
  }
  EFI_STATUS status = EFI_SUCCESS;
  for (const BackEnd *backEnd = BackEndTable; backEnd->Type != 0; ++backEnd) {
    if (backEnd->Init == nullptr) continue;
    status = backEnd->Init(&instance->Area);
    if (status == EFI_OUT_OF_RESOURCES) break;
  }
  return status;
}

EFI_STATUS EFIAPI SendCommand(IpmiTransport *This, uint8_t NetFn, uint8_t Lun, uint8_t Command,
                              uint8_t *RequestData, uint8_t RequestDataSize, uint8_t *ResponseData,
                              uint8_t *ResponseDataSize) {
  if (RequestsWithdrawn()) return EFI_UNSUPPORTED;
  if (This == nullptr || ResponseDataSize == nullptr) return EFI_INVALID_PARAMETER;
  IpmiInstance *instance = InstanceFromTransport(This);

  ActivityStart();
  uint32_t responseSize = *ResponseDataSize;
  uint8_t completionCode = 0;  // the back-ends want one; SendCommand's callers read byte 0
  EFI_STATUS status =
      Dispatch(&instance->Area, NetFn, Lun, Command, RequestData, RequestDataSize, ResponseData,
               &responseSize, &completionCode, instance->InterfaceType);
  ActivityEnd(NetFn, Command);

  *ResponseDataSize = static_cast<uint8_t>(responseSize);
  return status;
}

EFI_STATUS EFIAPI SendCommandOnInterface(IpmiTransport *This, uint8_t NetFn, uint8_t Lun,
                                         uint8_t Command, uint8_t *RequestData,
                                         uint32_t RequestDataSize, uint8_t *ResponseData,
                                         uint32_t *ResponseDataSize, uint8_t *CompletionCode,
                                         uint32_t InterfaceType) {
  if (RequestsWithdrawn()) return EFI_UNSUPPORTED;
  // The size check below reads *ResponseDataSize: refuse a null pointer
  // before anything is touched.
  if (This == nullptr || ResponseDataSize == nullptr) return EFI_INVALID_PARAMETER;
  IpmiInstance *instance = InstanceFromTransport(This);

  uint32_t type = InterfaceType != 0 ? InterfaceType : instance->InterfaceType;
  // Compared as a signed number, as callers have always seen it.
  if (static_cast<int32_t>(type) >= static_cast<int32_t>(kFirstUnknownInterfaceType)) {
    return EFI_UNSUPPORTED;
  }
  // Only some carriers (KCS and USB) take messages longer than 255 bytes.
  const BackEnd *backEnd = BackEndFor(type);
  const bool longMessages = backEnd != nullptr && backEnd->LongMessages;
  if (!longMessages &&
      (RequestDataSize > kMaxSmallInterfaceSize || *ResponseDataSize > kMaxSmallInterfaceSize)) {
    return EFI_UNSUPPORTED;
  }

  ActivityStart();
  EFI_STATUS status = Dispatch(&instance->Area, NetFn, Lun, Command, RequestData, RequestDataSize,
                               ResponseData, ResponseDataSize, CompletionCode, type);
  ActivityEnd(NetFn, Command);
  return status;
}

EFI_STATUS GetDeviceId(IpmiTransport *This, uint8_t *Buffer) {
  if (This == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  uint8_t size = kDeviceIdResponseSize;
  EFI_STATUS status =
      SendCommand(This, kNetFnApp, 0, IpmiApp::kGetDeviceId, nullptr, 0, Buffer, &size);
  if (EfiError(status)) return status;
  // A refused answer, or one without all the mandatory bytes, is no Device
  // ID: what the tables would take from it are bytes the BMC never sent.
  if (Buffer[0] != 0 || size < kDeviceIdMinimumResponseSize) return EFI_DEVICE_ERROR;
  if ((Buffer[kDeviceIdFirmwareRevisionIndex] & kDeviceIdUpdateInProgress) != 0) {
    InstanceFromTransport(This)->BmcStatus = BmcStatusUpdateMode;
  }
  return status;
}

EFI_STATUS EFIAPI GetBmcStatus(IpmiTransport *This, uint32_t *Status, BmcComAddress *ComAddress) {
  // Its Get Device ID would be refused, and the refusal is no news of the
  // BMC: the status stays as the last request left it.
  if (RequestsWithdrawn()) return EFI_UNSUPPORTED;
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  IpmiInstance *instance = InstanceFromTransport(This);
  uint32_t interfaceType = instance->InterfaceType;
  if (Status == nullptr || ComAddress == nullptr) return EFI_INVALID_PARAMETER;

  uint8_t deviceId[kDeviceIdResponseSize] = {};
  EFI_STATUS status = GetDeviceId(This, deviceId);
  if (!EfiError(status)) {
    // With the update bit set GetDeviceId has already made it UpdateMode.
    if ((deviceId[kDeviceIdFirmwareRevisionIndex] & kDeviceIdUpdateInProgress) == 0) {
      instance->BmcStatus = BmcStatusOk;
    }
  } else {
    instance->BmcStatus = BmcStatusSoftFail;
    // A type without a record stays soft-failed.
    const BackEnd *backEnd = BackEndFor(interfaceType);
    if (backEnd != nullptr && SilentBmcHardFailed(*backEnd, instance->Area)) {
      instance->BmcStatus = BmcStatusHardFail;
    }
  }

  *Status = instance->BmcStatus;
  ComAddress->ChannelMediumType = kSystemInterfaceMediumType;
  ComAddress->SlaveAddress = instance->BmcAddress;
  ComAddress->SlaveAddressHigh = 0;
  return EFI_SUCCESS;
}

EFI_STATUS TransportDeclareRuntimeMmio() {
  if (!kBoard.Policy.ActivityPadAtRuntime || !kBoard.BmcPads) return EFI_UNSUPPORTED;
  if (mActivityPadMapped) return EFI_SUCCESS;
  EFI_DXE_SERVICES *dxeServices = LocateDxeServices(gST);
  if (dxeServices == nullptr) return EFI_NOT_FOUND;
  for (const ChipsetPageRange &pages : kActivityPadPages) {
    EFI_STATUS status = DeclareRuntimeMmio(dxeServices, pages.Base, pages.Length);
    if (EfiError(status)) return status;
  }
  ResetChipsetMmioMapState();
  for (const ChipsetPageRange &pages : kActivityPadPages) {
    if (!ChipsetMmioMapAdd(pages.Base, pages.Length)) {
      ResetChipsetMmioMapState();
      return EFI_OUT_OF_RESOURCES;
    }
  }
  mActivityPadMapped = true;
  return EFI_SUCCESS;
}

void ResetTransportState() { mActivityPadMapped = false; }

void EFIAPI ConvertTransportPointers(EFI_EVENT, void *) {
  IpmiInstance *instance = gIpmiInstance;
  if (instance == nullptr || gRT == nullptr) return;
  // Each page range on its own: the operating system places them wherever
  // it likes. One that cannot be converted costs the pad, not the request.
  if (mActivityPadMapped) {
    for (uint32_t i = 0; i < ChipsetMmioMapCount(); ++i) {
      ChipsetMmioWindow *window = ChipsetMmioMapWindow(i);
      if (EfiError(gRT->ConvertPointer(0, &window->Mapped))) mActivityPadMapped = false;
    }
  }
  ConvertSlot(&instance->Transport.SendCommand);
  ConvertSlot(&instance->Transport.GetBmcStatus);
  ConvertSlot(&instance->Transport.SendCommandOnInterface);
  // The back-ends convert their context and buffer pointers, which hang off
  // the instance, while it is still reachable through its old address.
  for (const BackEnd *backEnd = BackEndTable; backEnd->Type != 0; ++backEnd) {
    if (backEnd->ConvertPointers != nullptr) backEnd->ConvertPointers(&instance->Area);
  }
  ConvertSlot(&gIpmiInstance);
}

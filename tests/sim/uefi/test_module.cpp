// SPDX-License-Identifier: BSD-2-Clause-Patent
// The loader's test module: a stand-in for the driver image with the same
// entry symbol and build flags. What it does is chosen by "LoaderTestMode".
#include "tests/sim/uefi/test_module.h"
#include "uefi/efi_tables.h"

namespace {

// Acts out one of several driver behaviours at load time, from a normal resident start to failures
// that leave things behind and resets in the middle of the entry point. IpmiDxeEntryPoint stores
// the service tables, counts the entry and then switches on the byte ReadMode gets from the
// variable. The callbacks use those stored globals, so the tables have to be set before any event
// can fire or any variable is read.
EFI_BOOT_SERVICES *gBs = nullptr;
EFI_RUNTIME_SERVICES *gRt = nullptr;
uint64_t gEntryCount = 0;  // one per loaded image
// Lies in the image's own data, so an interface installed from here is valid only while the image
// stays loaded.
LoaderTestProtocol gStaticProtocol;
// Only its address is used, as an event context that points into the image.
uint8_t gContextByte;

uint64_t EFIAPI GetCount(LoaderTestProtocol *) { return gEntryCount; }

// Does nothing, but EVT_NOTIFY_SIGNAL events need a notify function.
void EFIAPI OnSignal(EFI_EVENT, void *) {}

void EFIAPI ResetNow(EFI_EVENT, void *) { gRt->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr); }

uint8_t ReadMode() {
  // A failed read gives the resident mode, whether the variable is absent or holds more than the
  // one byte that fits.
  uint8_t mode = LoaderTestResident;
  UINTN size = sizeof mode;
  if (EfiError(
          gRt->GetVariable(u"LoaderTestMode", &kLoaderTestVendorGuid, nullptr, &size, &mode))) {
    return LoaderTestResident;
  }
  return mode;
}

}  // namespace

extern "C" EFI_IMAGE_EXPORT uint64_t TestModuleEntryCount() { return gEntryCount; }

// The count goes up before the mode is looked at, so entries that end in an error are counted as
// well.
extern "C" EFI_IMAGE_EXPORT EFI_STATUS EFIAPI IpmiDxeEntryPoint(EFI_HANDLE, EFI_SYSTEM_TABLE *st) {
  gBs = st->BootServices;
  gRt = st->RuntimeServices;
  ++gEntryCount;
  EFI_HANDLE handle = nullptr;
  EFI_EVENT event = nullptr;
  switch (ReadMode()) {
    case LoaderTestResident: {
      void *block = nullptr;
      // Runtime memory, because a resident protocol record has to outlast ExitBootServices.
      if (EfiError(gBs->AllocatePool(EfiRuntimeServicesData, sizeof(LoaderTestProtocol), &block))) {
        return EFI_OUT_OF_RESOURCES;
      }
      auto *protocol = static_cast<LoaderTestProtocol *>(block);
      protocol->EntryCount = gEntryCount;
      protocol->GetCount = &GetCount;
      gBs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &OnSignal, nullptr,
                         &kLoaderTestVendorGuid, &event);
      return gBs->InstallProtocolInterface(&handle, &kLoaderTestProtocolGuid, EFI_NATIVE_INTERFACE,
                                           protocol);
    }
    // Both the event's notify function and the installed interface point into the image, and
    // neither is removed before the error is returned.
    case LoaderTestLeakyFailure:
      gStaticProtocol.EntryCount = gEntryCount;
      gStaticProtocol.GetCount = &GetCount;
      gBs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &OnSignal, nullptr, &event);
      gBs->InstallProtocolInterface(&handle, &kLoaderTestProtocolGuid, EFI_NATIVE_INTERFACE,
                                    &gStaticProtocol);
      return EFI_UNSUPPORTED;
    case LoaderTestPoolRecordFailure: {
      void *block = nullptr;
      if (EfiError(gBs->AllocatePool(EfiBootServicesData, sizeof(LoaderTestProtocol), &block))) {
        return EFI_OUT_OF_RESOURCES;
      }
      auto *protocol = static_cast<LoaderTestProtocol *>(block);
      protocol->EntryCount = gEntryCount;
      protocol->GetCount = &GetCount;
      gBs->InstallProtocolInterface(&handle, &kLoaderTestProtocolGuid, EFI_NATIVE_INTERFACE,
                                    protocol);
      // An event without a notify function: its context is the only pointer into the image. The
      // record installed above holds another, in GetCount.
      gBs->CreateEvent(0, TPL_APPLICATION, nullptr, &gContextByte, &event);
      return EFI_DEVICE_ERROR;
    }
    case LoaderTestCleanFailure: {
      void *block = nullptr;
      gBs->AllocatePool(EfiBootServicesData, 8, &block);
      gBs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &OnSignal, &gContextByte, &event);
      gBs->InstallProtocolInterface(&handle, &kLoaderTestProtocolGuid, EFI_NATIVE_INTERFACE, block);
      // Undone before the block is freed, so that the handle database never refers to freed
      // memory.
      gBs->UninstallProtocolInterface(handle, &kLoaderTestProtocolGuid, block);
      gBs->CloseEvent(event);
      gBs->FreePool(block);
      return EFI_UNSUPPORTED;
    }
    case LoaderTestResetInEntry:
      gRt->ResetSystem(EfiResetCold, EFI_DEVICE_ERROR, 0, nullptr);
      return EFI_SUCCESS;
    case LoaderTestResetInNotify:
      gBs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &ResetNow, nullptr, &event);
      // ResetNow runs within this call when the entry point is below TPL_CALLBACK, so the reset
      // comes from a notify function nested in the entry point.
      gBs->SignalEvent(event);
      return EFI_SUCCESS;
    default:
      return EFI_INVALID_PARAMETER;
  }
}

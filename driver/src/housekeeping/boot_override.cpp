// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC's boot-device request, honoured once the CMOS-clear check has
// read the boot flags (one read serves both).
//
// Order matters twice. BootNext and OsIndications must be in place before
// the boot manager reads them: the unit runs in the driver's start-up,
// during DXE dispatch, and the boot manager reads them in BDS, after
// dispatch. And the BMC is told only after the variable is written: a
// request acknowledged but not set would be lost, one set but not
// acknowledged is at worst honoured again.
//
// Everything read comes from outside: the BMC's answers are checked for
// their size and completion code, and the variables for their size, before
// a byte of them is used. Boot#### options are parsed by boot_device, which
// treats them as hostile input.
#include "housekeeping/boot_override.h"

#include "base/debug_console.h"
#include "base/driver_globals.h"
#include "base/mem.h"
#include "base/pool.h"
#include "base/status_code_reporter.h"
#include "include/ipmi_commands.h"
#include "uefi/protocols/well_known_guids.h"

namespace {

constexpr uint8_t kBootParamBootInfoAcknowledge = 4;
constexpr uint8_t kBootParamBootFlags = 5;
constexpr uint8_t kBootFlagsValid = 0x80;  // data byte 1
// Boot info acknowledge: write mask and data of "BIOS/POST has handled the
// boot info" (a clear bit is a party that has handled it).
constexpr uint8_t kAcknowledgeBiosPost = 0x01;

constexpr uint32_t kGlobalVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Bounds of what is read from the store: BootOrder of 2048 entries, a
// Boot#### of 16 KiB. A larger variable is passed over as unreadable.
constexpr UINTN kMaxBootOrderSize = 4096;
constexpr UINTN kMaxBootOptionSize = 16384;

// System event record fields.
constexpr uint8_t kRecordTypeSystemEvent = 0x02;
constexpr uint8_t kGeneratorSystemFirmware = 0x01;
constexpr uint8_t kEventMessageRevision = 0x04;
constexpr uint8_t kSensorTypeSystemEvent = 0x12;
constexpr uint8_t kEventTypeSensorSpecific = 0x6F;
constexpr uint8_t kEventData1OemBootEvent = 0xA1;  // OEM codes in data 2 and 3, offset 01h

constexpr EFI_STATUS_CODE_TYPE kBootOverrideCodeType = EFI_ERROR_MINOR | EFI_ERROR_CODE;

// Module state: the record installed (null: none).
struct BootOverrideState {
  IpmiBootOverride *Record;
};
BootOverrideState mBootOverride;

// A variable read whole into pool: *buffer (null when absent) and *size.
// EFI_NOT_FOUND: absent; EFI_BAD_BUFFER_SIZE: larger than limit; otherwise
// the read's status.
[[nodiscard]] EFI_STATUS ReadWholeVariable(const CHAR16 *name, UINTN limit, uint8_t **buffer,
                                           UINTN *size) {
  *buffer = nullptr;
  *size = 0;
  uint8_t probe = 0;
  UINTN needed = 0;
  EFI_STATUS status =
      gRT->GetVariable(name, &kEfiGlobalVariableVendorGuid, nullptr, &needed, &probe);
  if (status == EFI_SUCCESS) return EFI_BAD_BUFFER_SIZE;  // empty: nothing to hold
  if (status != EFI_BUFFER_TOO_SMALL) return status;
  if (needed == 0 || needed > limit) return EFI_BAD_BUFFER_SIZE;
  auto *bytes = static_cast<uint8_t *>(AllocateZeroPool(EfiBootServicesData, needed));
  if (bytes == nullptr) return EFI_OUT_OF_RESOURCES;
  UINTN got = needed;
  status = gRT->GetVariable(name, &kEfiGlobalVariableVendorGuid, nullptr, &got, bytes);
  if (EfiError(status) || got > needed) {
    FreePoolBuffer(bytes);
    return EfiError(status) ? status : EFI_BAD_BUFFER_SIZE;
  }
  *buffer = bytes;
  *size = got;
  return EFI_SUCCESS;
}

// The options' source for the chooser: each Read replaces the last one's
// bytes.
struct OptionReader {
  uint8_t *Bytes;
};

void HexName(uint16_t number, CHAR16 *name) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const CHAR16 prefix[] = u"Boot";
  for (int i = 0; i < 4; ++i) name[i] = prefix[i];
  for (int i = 0; i < 4; ++i) {
    name[4 + i] = static_cast<CHAR16>(kDigits[(number >> (12 - 4 * i)) & 0xF]);
  }
  name[8] = 0;
}

bool ReadOption(void *context, uint16_t optionNumber, const uint8_t **option, size_t *size) {
  auto *reader = static_cast<OptionReader *>(context);
  FreePoolBuffer(reader->Bytes);
  reader->Bytes = nullptr;
  CHAR16 name[9];
  HexName(optionNumber, name);
  UINTN got = 0;
  if (EfiError(ReadWholeVariable(name, kMaxBootOptionSize, &reader->Bytes, &got)) ||
      reader->Bytes == nullptr) {
    return false;
  }
  *option = reader->Bytes;
  *size = got;
  return true;
}

// BootNext = the option of the asked class, or the reason there is none.
uint8_t SetBootNext(const BootFlags &flags, uint16_t *chosen) {
  uint8_t *order = nullptr;
  UINTN orderSize = 0;
  if (EfiError(ReadWholeVariable(u"BootOrder", kMaxBootOrderSize, &order, &orderSize))) {
    order = nullptr;
    orderSize = 0;  // no store yet, or one that cannot be read: no option
  }
  OptionReader reader{nullptr};
  const BootOptionSource source = {ReadOption, &reader, {nullptr, nullptr}};
  BootChoiceRequest request{};
  request.Class = BootSelectorClass(flags.Selector);
  request.Instance = flags.Instance;
  request.PreferIpv6 = false;
  request.BmcUsbVendorId = kBoard.BmcUsbVendorId;
  BootChoice choice{};
  const EFI_STATUS status = ChooseBootOption(&request, order, orderSize, &source, &choice);
  FreePoolBuffer(reader.Bytes);
  FreePoolBuffer(order);
  if (EfiError(status)) {
    DebugConsoleLine("BootOverride: no option of selector %u instance %u (%u of the class)",
                     flags.Selector, flags.Instance, choice.Matches);
    return kBootOverrideReasonNoMatchingOption;
  }
  uint16_t number = choice.OptionNumber;
  if (EfiError(gRT->SetVariable(u"BootNext", &kEfiGlobalVariableVendorGuid,
                                kGlobalVariableAttributes, sizeof(number), &number))) {
    return kBootOverrideReasonVariableFailed;
  }
  DebugConsoleLine("BootOverride: BootNext %04x", number);
  *chosen = number;
  return kBootOverrideReasonHonoured;
}

// OsIndications |= BOOT_TO_FW_UI, or the reason it is not set.
uint8_t SetBootToSetup() {
  uint64_t supported = 0;
  UINTN size = sizeof(supported);
  const EFI_STATUS read = gRT->GetVariable(u"OsIndicationsSupported", &kEfiGlobalVariableVendorGuid,
                                           nullptr, &size, &supported);
  if (EfiError(read) || size != sizeof(supported) ||
      (supported & EFI_OS_INDICATIONS_BOOT_TO_FW_UI) == 0) {
    return kBootOverrideReasonSetupNotOffered;
  }
  // The bits another component asked for stay; a value of another size is
  // none the boot manager would read.
  uint64_t indications = 0;
  size = sizeof(indications);
  if (EfiError(gRT->GetVariable(u"OsIndications", &kEfiGlobalVariableVendorGuid, nullptr, &size,
                                &indications)) ||
      size != sizeof(indications)) {
    indications = 0;
  }
  indications |= EFI_OS_INDICATIONS_BOOT_TO_FW_UI;
  if (EfiError(gRT->SetVariable(u"OsIndications", &kEfiGlobalVariableVendorGuid,
                                kGlobalVariableAttributes, sizeof(indications), &indications))) {
    return kBootOverrideReasonVariableFailed;
  }
  return kBootOverrideReasonHonoured;
}

// One Set System Boot Options; true when the BMC took it (a successful
// answer of its one byte, completion code 0).
bool SetBootOption(IpmiTransport *transport, uint8_t *request, uint8_t requestSize) {
  uint8_t response[1] = {0xFF};
  uint8_t responseSize = sizeof(response);
  const EFI_STATUS status =
      transport->SendCommand(transport, kNetFnChassis, 0, IpmiChassis::kSetSystemBootOptions,
                             request, requestSize, response, &responseSize);
  return !EfiError(status) && responseSize >= 1 && response[0] == 0;
}

// Tells the BMC an honoured request was handled: the one-time flags
// written back with the valid bit clear, then BIOS/POST acknowledged. Each
// write once; a refused one is reported by the caller.
uint8_t WriteBack(IpmiTransport *transport, const uint8_t *data, bool persistent) {
  // A set the BMC has in progress is waited for once; one that does not
  // end leaves the BMC untold, as a refusal does.
  if (EfiError(WaitBootOptionsIdle(transport))) return kBootOverrideWriteRefused;
  uint8_t done = 0;
  bool refused = false;
  if (!persistent) {
    uint8_t flags[1 + kBootFlagsDataSize] = {kBootParamBootFlags,
                                             static_cast<uint8_t>(data[0] & ~kBootFlagsValid),
                                             data[1],
                                             data[2],
                                             data[3],
                                             data[4]};
    if (SetBootOption(transport, flags, sizeof(flags))) {
      done |= kBootOverrideFlagsCleared;
    } else {
      refused = true;
    }
  }
  uint8_t ack[3] = {kBootParamBootInfoAcknowledge, kAcknowledgeBiosPost, 0x00};
  if (SetBootOption(transport, ack, sizeof(ack))) {
    done |= kBootOverrideBiosPostAcknowledged;
  } else {
    refused = true;
  }
  if (refused) done |= kBootOverrideWriteRefused;
  return done;
}

// The status code and the SEL entry of a request not honoured, or of an
// acknowledgement refused.
void Report(IpmiTransport *transport, EFI_STATUS_CODE_VALUE code, uint8_t reason,
            uint8_t selector) {
  StatusCodeReporterLocate();
  // A code nobody receives still has its SEL entry and the protocol's record.
  (void)StatusCodeReporterReport(kBootOverrideCodeType, code, &kIpmiDxeCallerIdGuid);
  BootOverrideSelRecord record;
  BuildBootOverrideSelRecord(reason, selector, &record);
  uint8_t response[3] = {0xFF, 0, 0};  // completion code, record ID
  uint8_t size = sizeof(response);
  const EFI_STATUS status =
      transport->SendCommand(transport, kNetFnStorage, 0, IpmiStorage::kAddSelEntry,
                             reinterpret_cast<uint8_t *>(&record), sizeof(record), response, &size);
  if (EfiError(status) || size < 1 || response[0] != 0) {
    DebugConsoleLine("BootOverride: SEL entry refused");
  }
}

bool ReasonIsReported(uint8_t reason) {
  return reason != kBootOverrideReasonHonoured && reason != kBootOverrideReasonNotValid &&
         reason != kBootOverrideReasonNoOverride && reason != kBootOverrideReasonCmosClearFirst;
}

}  // namespace

void BuildBootOverrideSelRecord(uint8_t reason, uint8_t selector, BootOverrideSelRecord *record) {
  ZeroMem(record, sizeof(*record));
  record->RecordType = kRecordTypeSystemEvent;
  record->GeneratorId[0] = kGeneratorSystemFirmware;
  record->GeneratorId[1] = 0x00;
  record->EventMessageRevision = kEventMessageRevision;
  record->SensorType = kSensorTypeSystemEvent;
  record->SensorNumber = kBootOverrideSensorNumber;
  record->EventDirType = kEventTypeSensorSpecific;
  record->EventData1 = kEventData1OemBootEvent;
  record->EventData2 = reason;
  record->EventData3 = selector;
}

void RunBootOverrideUnit(const BootFlagsReading &reading, EFI_HANDLE *driverHandle) {
  if (gIpmiInstance == nullptr || !reading.Read || mBootOverride.Record != nullptr) return;
  IpmiTransport *transport = &gIpmiInstance->Transport;
  BootFlags flags;
  (void)DecodeBootFlags(reading.Data, kBootFlagsDataSize, &flags);  // five bytes: always decoded

  IpmiBootOverride record{};
  record.Revision = kIpmiBootOverrideRevision;
  CopyMem(record.Flags, reading.Data, sizeof(record.Flags));
  record.Selector = flags.Selector;
  record.Instance = flags.Instance;
  record.Persistent = flags.Persistent ? 1 : 0;
  record.Efi = flags.Efi ? 1 : 0;

  const BootDeviceClass deviceClass = BootSelectorClass(flags.Selector);
  uint8_t reason = kBootOverrideReasonHonoured;
  if (!flags.Valid) {
    reason = kBootOverrideReasonNotValid;
  } else if (!reading.OthersMayAct) {
    reason = kBootOverrideReasonCmosClearFirst;
  } else if (deviceClass == BootDeviceClass::None) {
    reason = kBootOverrideReasonNoOverride;
  } else if (deviceClass == BootDeviceClass::HardDriveSafeMode ||
             deviceClass == BootDeviceClass::Diagnostic) {
    reason = kBootOverrideReasonNoUefiEquivalent;
  } else if (deviceClass == BootDeviceClass::Reserved) {
    reason = kBootOverrideReasonReservedSelector;
  } else if (deviceClass == BootDeviceClass::BiosSetup) {
    reason = SetBootToSetup();
    if (reason == kBootOverrideReasonHonoured) record.Action = kBootOverrideActionOsIndications;
  } else {
    uint16_t chosen = 0;
    reason = SetBootNext(flags, &chosen);
    if (reason == kBootOverrideReasonHonoured) {
      record.Action = kBootOverrideActionBootNext;
      record.BootNext = chosen;
    }
  }
  record.Reason = reason;

  if (reason == kBootOverrideReasonHonoured) {
    record.WriteBack = WriteBack(transport, reading.Data, flags.Persistent);
    if ((record.WriteBack & kBootOverrideWriteRefused) != 0) {
      DebugConsoleLine("BootOverride: the BMC refused the acknowledgement");
      Report(transport, kBootOverrideCodeWriteBackRefused, kBootOverrideReasonWriteBackRefused,
             flags.Selector);
    }
  } else if (ReasonIsReported(reason)) {
    DebugConsoleLine("BootOverride: selector %u not honoured, reason %u", flags.Selector, reason);
    Report(transport, kBootOverrideCodeNotHonoured, reason, flags.Selector);
  }

  auto *published =
      static_cast<IpmiBootOverride *>(AllocateZeroPool(EfiBootServicesData, sizeof(record)));
  if (published == nullptr) return;  // the variables and the BMC are told all the same
  CopyMem(published, &record, sizeof(record));
  if (EfiError(gBS->InstallProtocolInterface(driverHandle, &kIpmiBootOverrideProtocolGuid,
                                             EFI_NATIVE_INTERFACE, published))) {
    FreePoolBuffer(published);
    return;
  }
  mBootOverride.Record = published;
}

bool WithdrawBootOverride(EFI_HANDLE handle) {
  if (!kBoard.Policy.BootDeviceOverride || mBootOverride.Record == nullptr) return true;
  if (handle == nullptr || EfiError(gBS->UninstallProtocolInterface(
                               handle, &kIpmiBootOverrideProtocolGuid, mBootOverride.Record))) {
    return false;
  }
  FreePoolBuffer(mBootOverride.Record);
  mBootOverride.Record = nullptr;
  return true;
}

void ResetBootOverrideState() {
  if (kBoard.Policy.BootDeviceOverride) ZeroMem(&mBootOverride, sizeof(mBootOverride));
}

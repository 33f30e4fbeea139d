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
#include "base/driver_events.h"
#include "base/driver_globals.h"
#include "base/driver_handle.h"
#include "base/mem.h"
#include "base/pool.h"
#include "base/status_code_reporter.h"
#include "housekeeping/progress_events.h"
#include "include/ipmi_commands.h"
#include "uefi/device_path.h"
#include "uefi/protocols/block_io.h"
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

// Module state: the record installed (null: none), and the ReadyToBoot
// event that records which drives are optical.
struct BootOverrideState {
  IpmiBootOverride *Record;
  EFI_EVENT ReadyToBootEvent;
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
// bytes, and remembers which option they are.
struct OptionReader {
  uint8_t *Bytes;
  UINTN Size;
  uint16_t Number;
};

// FNV-1a over the bytes of a Boot#### variable: an entry of the media list
// stands for the option only while its bytes are what they were.
uint32_t OptionHash(const uint8_t *bytes, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 16777619u;
  }
  return hash;
}

// One entry of kBootOptionMediaName, little-endian, packed.
constexpr size_t kMediaEntrySize = 8;
constexpr size_t kMaxMediaEntries = 64;
constexpr UINTN kMaxMediaSize = kMediaEntrySize * kMaxMediaEntries;
constexpr uint8_t kMediaOptical = 0x01;

void PutMediaEntry(uint8_t *at, uint16_t number, uint32_t hash, bool optical) {
  at[0] = static_cast<uint8_t>(number);
  at[1] = static_cast<uint8_t>(number >> 8);
  at[2] = optical ? kMediaOptical : 0;
  at[3] = 0;
  for (int i = 0; i < 4; ++i) at[4 + i] = static_cast<uint8_t>(hash >> (8 * i));
}

// The stored word on one option: true with *optical when an entry names
// that number with that hash.
bool FindMediaEntry(const uint8_t *list, size_t size, uint16_t number, uint32_t hash,
                    bool *optical) {
  for (size_t at = 0; at + kMediaEntrySize <= size; at += kMediaEntrySize) {
    const uint8_t *e = list + at;
    const uint16_t n = static_cast<uint16_t>(e[0] | (e[1] << 8));
    const uint32_t h = static_cast<uint32_t>(e[4]) | (static_cast<uint32_t>(e[5]) << 8) |
                       (static_cast<uint32_t>(e[6]) << 16) | (static_cast<uint32_t>(e[7]) << 24);
    if (n == number && h == hash) {
      *optical = (e[2] & kMediaOptical) != 0;
      return true;
    }
  }
  return false;
}

[[nodiscard]] EFI_STATUS ReadMediaList(uint8_t *list, UINTN *size) {
  UINTN got = kMaxMediaSize;
  const EFI_STATUS status =
      gRT->GetVariable(kBootOptionMediaName, &kIpmiCmosClearGuid, nullptr, &got, list);
  *size = EfiError(status) || got > kMaxMediaSize ? 0 : got;
  return status;
}

// The DXE-time probe: what the last boot's ReadyToBoot saw of the option
// the reader holds.
struct StoredMediaProbe {
  const OptionReader *Reader;
  const uint8_t *List;
  size_t Size;
};

bool ProbeStoredMedia(void *context, const uint8_t *, size_t, BootDeviceFacts *facts) {
  const auto *probe = static_cast<const StoredMediaProbe *>(context);
  const OptionReader *reader = probe->Reader;
  if (reader->Bytes == nullptr) return false;
  bool optical = false;
  if (!FindMediaEntry(probe->List, probe->Size, reader->Number,
                      OptionHash(reader->Bytes, reader->Size), &optical)) {
    return false;
  }
  facts->Optical = optical;
  facts->UsbVendorId = 0;
  return true;
}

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
  reader->Size = got;
  reader->Number = optionNumber;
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
  OptionReader reader{nullptr, 0, 0};
  // The drives the nodes cannot tell apart, as the last boot's ReadyToBoot
  // saw them connected.
  uint8_t media[kMaxMediaSize];
  UINTN mediaSize = 0;
  (void)ReadMediaList(media, &mediaSize);
  StoredMediaProbe stored{&reader, media, mediaSize};
  const BootOptionSource source = {ReadOption, &reader, {ProbeStoredMedia, &stored}};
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
  // The boot manager publishes OsIndicationsSupported when it starts, on
  // every boot (a volatile variable): during DXE dispatch, when this runs,
  // it is not there yet, and the request is made for the boot manager to
  // come. One that is there and does not offer the front page refuses it.
  if (read != EFI_NOT_FOUND && (EfiError(read) || size != sizeof(supported) ||
                                (supported & EFI_OS_INDICATIONS_BOOT_TO_FW_UI) == 0)) {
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
  // Where the boot's progress goes to the BMC's event receiver, so does this
  // report, as the same event; a BMC without one (or a busy back-end) gets
  // the record by Add SEL Entry.
  if constexpr (kBoard.Policy.ProgressEventsToBmc) {
    const PlatformEventRequest event = {
        record.GeneratorId[0], record.EventMessageRevision, record.SensorType, record.SensorNumber,
        record.EventDirType,   record.EventData1,           record.EventData2, record.EventData3};
    if (SendPlatformEvent(&event) == PlatformEventResult::Sent) return;
  }
  uint8_t response[3] = {0xFF, 0, 0};  // completion code, record ID
  uint8_t size = sizeof(response);
  const EFI_STATUS status =
      transport->SendCommand(transport, kNetFnStorage, 0, IpmiStorage::kAddSelEntry,
                             reinterpret_cast<uint8_t *>(&record), sizeof(record), response, &size);
  if (EfiError(status) || size < 1 || response[0] != 0) {
    DebugConsoleLine("BootOverride: SEL entry refused");
  }
}

// The size of a device path the firmware hands out, its end node
// included; 0 when no end node comes within limit.
size_t DevicePathSize(const uint8_t *path, size_t limit) {
  size_t at = 0;
  while (at + kDevicePathHeaderSize <= limit) {
    const size_t length = static_cast<size_t>(path[at + 2] | (path[at + 3] << 8));
    if (length < kDevicePathHeaderSize || at + length > limit) return 0;
    if (path[at] == END_DEVICE_PATH_TYPE) return at + length;
    at += length;
  }
  return 0;
}

// The ReadyToBoot probe: the Block I/O device whose path is the longest
// whole-node prefix of the option's, and its medium.
bool ProbeConnectedDevice(void *, const uint8_t *devicePath, size_t size, BootDeviceFacts *facts) {
  if (size < kDevicePathHeaderSize) return false;
  const size_t optionNodes = size - kDevicePathHeaderSize;  // without the end node
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  if (EfiError(
          gBS->LocateHandleBuffer(ByProtocol, &kBlockIoProtocolGuid, nullptr, &count, &handles)) ||
      handles == nullptr) {
    return false;
  }
  const EFI_BLOCK_IO_MEDIA *best = nullptr;
  size_t bestLength = 0;
  for (UINTN i = 0; i < count; ++i) {
    void *pathInterface = nullptr;
    void *blockInterface = nullptr;
    if (EfiError(gBS->HandleProtocol(handles[i], &kDevicePathProtocolGuid, &pathInterface)) ||
        EfiError(gBS->HandleProtocol(handles[i], &kBlockIoProtocolGuid, &blockInterface)) ||
        pathInterface == nullptr || blockInterface == nullptr) {
      continue;
    }
    const auto *path = static_cast<const uint8_t *>(pathInterface);
    const size_t pathSize = DevicePathSize(path, kMaxBootOptionSize);
    if (pathSize < kDevicePathHeaderSize) continue;
    const size_t nodes = pathSize - kDevicePathHeaderSize;
    if (nodes == 0 || nodes > optionNodes || nodes <= bestLength) continue;
    if (CompareMem(path, devicePath, nodes) != 0) continue;
    // The prefix must end where one of the option's nodes does.
    if (nodes < optionNodes && DevicePathSize(devicePath + nodes, size - nodes) == 0) continue;
    const auto *blockIo = static_cast<const EFI_BLOCK_IO_PROTOCOL *>(blockInterface);
    if (blockIo->Media == nullptr) continue;
    best = blockIo->Media;
    bestLength = nodes;
  }
  bool found = false;
  if (best != nullptr) {
    DebugConsoleLine(
        "BootOverride: Block I/O medium: removable %u, read-only %u, present %u, %u-byte blocks",
        best->RemovableMedia, best->ReadOnly, best->MediaPresent, best->BlockSize);
    facts->Optical = best->RemovableMedia != 0 && (best->BlockSize == 2048 || best->ReadOnly != 0);
    facts->UsbVendorId = 0;
    found = true;
  }
  FreePoolBuffer(handles);
  return found;
}

// Called by the classification of one option at ReadyToBoot: the probe's
// answer kept for the entry.
struct RecordingProbe {
  bool Probed;
  bool Optical;
};

bool ProbeAndRecord(void *context, const uint8_t *devicePath, size_t size, BootDeviceFacts *facts) {
  auto *recording = static_cast<RecordingProbe *>(context);
  if (!ProbeConnectedDevice(nullptr, devicePath, size, facts)) return false;
  recording->Probed = true;
  recording->Optical = facts->Optical;
  return true;
}

// At ReadyToBoot the boot manager has connected the devices: each option in
// BootOrder whose drive was looked at gets an entry, and the list is
// written when it differs from the stored one.
void EFIAPI OnReadyToBootMedia(EFI_EVENT, void *) {
  uint8_t *order = nullptr;
  UINTN orderSize = 0;
  if (EfiError(ReadWholeVariable(u"BootOrder", kMaxBootOrderSize, &order, &orderSize))) return;
  uint8_t stored[kMaxMediaSize];
  UINTN storedSize = 0;
  const EFI_STATUS read = ReadMediaList(stored, &storedSize);
  uint8_t list[kMaxMediaSize];
  size_t listSize = 0;
  OptionReader reader{nullptr, 0, 0};
  for (UINTN at = 0; at + 1 < orderSize && listSize < kMaxMediaSize; at += 2) {
    const uint16_t number = static_cast<uint16_t>(order[at] | (order[at + 1] << 8));
    const uint8_t *bytes = nullptr;
    size_t size = 0;
    if (!ReadOption(&reader, number, &bytes, &size)) continue;
    RecordingProbe recording{false, false};
    const BootDeviceProbe probe = {ProbeAndRecord, &recording};
    BootOptionClass cls{};
    if (!ClassifyBootOption(bytes, size, kBoard.BmcUsbVendorId, &probe, &cls)) continue;
    const uint32_t hash = OptionHash(bytes, size);
    // A drive not connected this time keeps what an earlier boot saw of
    // it, as long as its option is unchanged.
    if (!recording.Probed &&
        !FindMediaEntry(stored, storedSize, number, hash, &recording.Optical)) {
      continue;
    }
    DebugConsoleLine("BootOverride: Boot%04x %s%s", number,
                     recording.Optical ? "optical" : "not optical",
                     recording.Probed ? "" : " (as seen before)");
    PutMediaEntry(list + listSize, number, hash, recording.Optical);
    listSize += kMediaEntrySize;
  }
  FreePoolBuffer(reader.Bytes);
  FreePoolBuffer(order);
  DebugConsoleLine("BootOverride: %u options' media seen at ReadyToBoot",
                   static_cast<uint32_t>(listSize / kMediaEntrySize));
  if (!EfiError(read) && storedSize == listSize && CompareMem(stored, list, listSize) == 0) return;
  if (EfiError(read) && listSize == 0) return;  // nothing known, nothing stored
  // Size 0 deletes a list that no longer names anything.
  if (EfiError(gRT->SetVariable(kBootOptionMediaName, &kIpmiCmosClearGuid,
                                kBootOptionMediaAttributes, listSize, list))) {
    DebugConsoleLine("BootOverride: the media list was not written");
  }
}

void WatchReadyToBoot() {
  if (mBootOverride.ReadyToBootEvent != nullptr) return;
  EFI_EVENT event = nullptr;
  if (EfiError(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBootMedia, nullptr,
                                  &kEventGroupReadyToBootGuid, &event))) {
    return;
  }
  mBootOverride.ReadyToBootEvent = event;
  TrackDriverEvent(event, &mBootOverride.ReadyToBootEvent);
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

void RunBootOverrideUnit(const BootFlagsReading &reading) {
  if (gIpmiInstance == nullptr) return;
  WatchReadyToBoot();
  if (!reading.Read || mBootOverride.Record != nullptr) return;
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
  if (EfiError(InstallOnDriverHandle(&kIpmiBootOverrideProtocolGuid, published))) {
    FreePoolBuffer(published);
    return;
  }
  mBootOverride.Record = published;
}

bool WithdrawBootOverride() {
  if (!kBoard.Policy.BootDeviceOverride) return true;
  CloseDriverEventIfOpen(mBootOverride.ReadyToBootEvent);
  mBootOverride.ReadyToBootEvent = nullptr;
  if (mBootOverride.Record == nullptr) return true;
  if (!UninstallFromDriverHandle(&kIpmiBootOverrideProtocolGuid, mBootOverride.Record)) {
    return false;
  }
  FreePoolBuffer(mBootOverride.Record);
  mBootOverride.Record = nullptr;
  return true;
}

void ResetBootOverrideState() {
  if (kBoard.Policy.BootDeviceOverride) ZeroMem(&mBootOverride, sizeof(mBootOverride));
}

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SMBIOS notification over records the platform wrote: a type 0 record
// of any Length whose string set is any well-terminated run of bytes (the
// firmware version report walks it), an existing type 38 of any Length
// (filled in place), and a Get Device ID answer of any content in the
// self-test log (type 45 strings). No byte outside a record is read or
// written, the strings of the type 38 stay as they were, every record the
// driver adds is well-formed, and the version string sent is the one the
// record names.
//
// Input, from the front: a flag byte; type 0: Length, formatted bytes,
// string-set length and bytes; type 38 likewise; the log (valid flag and 16
// response bytes); then the transport's answers.
#include <cstring>
#include <string>
#include <vector>

#include "base/driver_globals.h"
#include "fuzz_support.h"
#include "include/bmc_self_test_log.h"
#include "include/ipmi_commands.h"
#include "include/ipmi_types.h"
#include "tables/smbios_layouts.h"
#include "tables/smbios_records.h"
#include "uefi/protocols/smbios.h"

namespace {

struct Record {
  EFI_SMBIOS_HANDLE handle;
  uint8_t *block;  // formatted area, string set, double zero: exactly
  size_t size;
};

struct FakeSmbios {
  EFI_SMBIOS_PROTOCOL protocol;  // first: This is the fake
  std::vector<Record> records;
  EFI_SMBIOS_HANDLE nextHandle = 0x100;
  std::vector<std::vector<uint8_t>> added;  // what Add received, as stored
};

// The size of a record as the protocol stores it: formatted area, strings,
// double zero. Reading stops at the block end ASan guards.
size_t RecordSize(const EFI_SMBIOS_TABLE_HEADER *record) {
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(record);
  size_t at = record->Length;
  // An empty string set is just the double zero.
  if (bytes[at] == 0 && bytes[at + 1] == 0) return at + 2;
  for (;;) {
    while (bytes[at] != 0) ++at;
    ++at;
    if (bytes[at] == 0) return at + 1;
  }
}

EFI_STATUS EFIAPI Add(const EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE, EFI_SMBIOS_HANDLE *handle,
                      EFI_SMBIOS_TABLE_HEADER *record) {
  auto *self = reinterpret_cast<FakeSmbios *>(const_cast<EFI_SMBIOS_PROTOCOL *>(This));
  FUZZ_CHECK(handle != nullptr && record != nullptr);
  FUZZ_CHECK(record->Length >= sizeof(EFI_SMBIOS_TABLE_HEADER));
  const size_t size = RecordSize(record);
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(record);
  self->added.emplace_back(bytes, bytes + size);
  Record stored{self->nextHandle++, static_cast<uint8_t *>(std::malloc(size)), size};
  std::memcpy(stored.block, bytes, size);
  reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(stored.block)->Handle = stored.handle;
  self->records.push_back(stored);
  *handle = stored.handle;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetNext(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *handle,
                          EFI_SMBIOS_TYPE *type, EFI_SMBIOS_TABLE_HEADER **record, EFI_HANDLE *) {
  auto *self = reinterpret_cast<FakeSmbios *>(const_cast<EFI_SMBIOS_PROTOCOL *>(This));
  FUZZ_CHECK(handle != nullptr && record != nullptr);
  size_t start = 0;
  if (*handle != SMBIOS_HANDLE_PI_RESERVED) {
    while (start < self->records.size() && self->records[start].handle != *handle) ++start;
    if (start == self->records.size()) return EFI_NOT_FOUND;
    ++start;
  }
  for (size_t i = start; i < self->records.size(); ++i) {
    auto *header = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(self->records[i].block);
    if (type != nullptr && header->Type != *type) continue;
    *handle = self->records[i].handle;
    *record = header;
    return EFI_SUCCESS;
  }
  *handle = SMBIOS_HANDLE_PI_RESERVED;
  return EFI_NOT_FOUND;
}

// A stored record of the given type: Length from the input, at least the
// 4-byte header in the block, then a string set that ends in a double zero.
Record MakeRecord(uint8_t type, fuzz::ByteStream &in, EFI_SMBIOS_HANDLE handle,
                  std::vector<uint8_t> *strings) {
  const uint8_t length = in.Next();
  const size_t formattedSize = length < 4 ? 4 : length;
  std::vector<uint8_t> formatted = in.Take(formattedSize);
  formatted.resize(formattedSize, 0);
  *strings = in.Take(in.Next());
  // The protocol stores no record whose strings run on: the set ends in
  // a double zero (an empty set is that alone).
  std::vector<uint8_t> block = formatted;
  block.insert(block.end(), strings->begin(), strings->end());
  block.push_back(0);
  block.push_back(0);
  Record record{handle, static_cast<uint8_t *>(std::malloc(block.size())), block.size()};
  std::memcpy(record.block, block.data(), block.size());
  auto *header = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(record.block);
  header->Type = type;
  header->Length = length;
  header->Handle = handle;
  return record;
}

// The BIOS Version string as a reader of the table finds it, or empty.
std::string VersionString(const Record &record) {
  const auto *header = reinterpret_cast<const EFI_SMBIOS_TABLE_HEADER *>(record.block);
  if (header->Length <= kSmbiosType0BiosVersionOffset) return {};
  const uint8_t number = record.block[kSmbiosType0BiosVersionOffset];
  if (number == 0) return {};
  size_t at = header->Length;
  for (uint8_t n = 1; n < number; ++n) {
    if (record.block[at] == 0) return {};
    while (record.block[at] != 0) ++at;
    ++at;
  }
  return std::string(reinterpret_cast<const char *>(record.block + at));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t inputSize) {
  fuzz::ByteStream in(std::vector<uint8_t>(input, input + inputSize), 0);
  const uint8_t flags = in.Next();

  fuzz::World world;
  fuzz::FakeInstance instance(world, fuzz::ScriptedTransport::SendCommand);
  instance->InterfaceType = (flags >> 4) % 9;

  FakeSmbios smbios{};
  smbios.protocol.Add = Add;
  smbios.protocol.GetNext = GetNext;
  std::vector<uint8_t> type0Strings;
  std::vector<uint8_t> type38Strings;
  if ((flags & 1) != 0) smbios.records.push_back(MakeRecord(0, in, 0x10, &type0Strings));
  size_t type38Index = SIZE_MAX;
  std::vector<uint8_t> type38Before;
  if ((flags & 2) != 0) {
    type38Index = smbios.records.size();
    smbios.records.push_back(MakeRecord(38, in, 0x20, &type38Strings));
    const Record &r = smbios.records.back();
    type38Before.assign(r.block, r.block + r.size);
  }
  const std::string version =
      (flags & 1) != 0 ? VersionString(smbios.records.front()) : std::string();

  BmcSelfTestLog *log = nullptr;
  if ((flags & 4) != 0) {
    log = static_cast<BmcSelfTestLog *>(std::calloc(1, sizeof(BmcSelfTestLog)));
    log->DeviceIdValid = in.Next() & 1;
    const std::vector<uint8_t> deviceId = in.Take(sizeof(log->DeviceIdResponse));
    if (!deviceId.empty()) std::memcpy(log->DeviceIdResponse, deviceId.data(), deviceId.size());
    log->BmcStatus = in.Next() % 4;
    world.firmware->InstallProtocol(nullptr, kBmcSelfTestLogProtocolGuid, log);
  }
  fuzz::ScriptedTransport transport(fuzz::ByteStream(in.Take(in.Left()), 0));
  world.firmware->InstallProtocol(nullptr, kSmbiosProtocolGuid, &smbios.protocol);

  SmbiosNotify(nullptr, nullptr);

  // The type 38 in the table: its strings (and anything past its Length)
  // as they were; inside the Length only the fields the driver fills.
  if (type38Index != SIZE_MAX) {
    const Record &r = smbios.records[type38Index];
    const size_t length = r.block[1];
    for (size_t i = length < 4 ? 4 : length; i < r.size; ++i) {
      FUZZ_CHECK(r.block[i] == type38Before[i]);
    }
  }
  // Every added record of a known type, with its strings where they belong.
  for (const std::vector<uint8_t> &record : smbios.added) {
    const uint8_t type = record[0];
    FUZZ_CHECK(type == 38 || type == 42 || type == 45);
    if (type == 45) {
      FUZZ_CHECK(record[1] == sizeof(SmbiosType45));
      const std::string name(reinterpret_cast<const char *>(record.data() + record[1]));
      FUZZ_CHECK(name == "BMC Firmware");
    }
  }
  // The version report sends the string the type 0 names, in order.
  std::string sent;
  for (const auto &request : transport.Requests()) {
    if (request.netFn != kNetFnApp || request.command != 0x58) continue;
    FUZZ_CHECK(request.data.size() == 18);
    if (request.data[0] != 1) continue;
    const size_t from = request.data[1] == 0 ? 4 : 2;
    for (size_t i = from; i < request.data.size(); ++i)
      sent.push_back(static_cast<char>(request.data[i]));
  }
  if (!sent.empty()) {
    FUZZ_CHECK(version.size() >= 3 && version.size() <= 255);
    // The blocks carry the string, then zero padding in the last block.
    FUZZ_CHECK(sent.compare(0, std::min(sent.size(), version.size()), version, 0,
                            std::min(sent.size(), version.size())) == 0);
    for (size_t i = version.size(); i < sent.size(); ++i) FUZZ_CHECK(sent[i] == 0);
  }

  for (Record &r : smbios.records) std::free(r.block);
  world.CheckNoLeak();
  world.firmware.reset();  // the log is uninstalled with the firmware before it is freed
  std::free(log);
  return 0;
}

// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/platform/sim_smbios.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "sim/common/config.h"
#include "sim/uefi/sim_firmware.h"

namespace sim {

namespace {

// Inclusive upper end of the search in NextFreeHandle. A handle the caller names itself is not
// held to this limit by Store.
constexpr EFI_SMBIOS_HANDLE kMaxAssignableHandle = 0xFEFF;
constexpr size_t kMaxRecordSize =
    0x10000;  // a record whose string set does not end within this is refused
constexpr uint8_t kEndOfTableType = 127;
// The entry point takes 0x18 bytes, so a dump has 8 bytes of zero padding before the table starts
// here.
constexpr size_t kDumpTableOffset = 0x20;

// Size of a record: formatted area plus its string set, up to and with the
// double zero. 0 when the set does not end within the limit.
size_t RecordSize(const uint8_t *record) {
  // Byte 1 of the header is the length of the formatted area; the string set begins right behind
  // it.
  const size_t length = record[1];
  if (record[length] == 0 && record[length + 1] == 0) return length + 2;
  // The scan starts after the formatted area because zero pairs are ordinary data inside it. A
  // 4-byte header followed by "A" holds zeros at offsets 5 and 6, so i stops at 5 and the size is
  // 7. Only a pointer comes in, so the record has to be terminated or readable up to the limit.
  for (size_t i = length; i + 1 < kMaxRecordSize; ++i) {
    if (record[i] == 0 && record[i + 1] == 0) return i + 2;
  }
  return 0;
}

// Reverses what Record::Formatted and Record::Strings take apart. The string {"AB"} appends 41 42
// 00 for the string and one more 00 that closes the set.
std::vector<uint8_t> BuildRecord(std::vector<uint8_t> formatted,
                                 const std::vector<std::string> &strings) {
  std::vector<uint8_t> bytes = std::move(formatted);
  for (const std::string &s : strings) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
  }
  // A record without strings still ends in two zeros; without this extra one RecordSize would run
  // on into whatever follows.
  if (strings.empty()) bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// Stores little-endian, overwriting in place: the vector must already reach offset + 2.
void Put16(std::vector<uint8_t> &b, size_t offset, uint16_t v) {
  b[offset] = static_cast<uint8_t>(v);
  b[offset + 1] = static_cast<uint8_t>(v >> 8);
}

// Same rule for eight bytes, lowest first: 0xCA3 becomes A3 0C and six zeros.
void Put64(std::vector<uint8_t> &b, size_t offset, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A missing key yields the fallback, while a present value above 0xFF throws with the full key
// name instead of being cut down to a byte.
uint8_t Byte(const nlohmann::json &config, const char *key, unsigned fallback, const char *model) {
  if (!config.contains(key)) return static_cast<uint8_t>(fallback);
  const std::string what = std::string(model) + "." + key;
  const uint64_t value = ConfigNumber(config[key], what.c_str());
  if (value > 0xFF) throw std::runtime_error(what + ": not a byte");
  return static_cast<uint8_t>(value);
}

}  // namespace

// The operations are static members because the protocol holds plain function pointers; state is
// reached through From. Living on the heap behind a unique_ptr, an Impl keeps its address, which
// the back pointer and the published protocol rely on.
struct SimSmbios::Impl {
  // The protocol record with a pointer back to its owner right behind it:
  // the operations find the Impl from This.
  struct ProtocolBlock {
    EFI_SMBIOS_PROTOCOL protocol;
    Impl *owner;
  };
  // From casts a protocol pointer straight to its block, which works only while the protocol sits
  // at offset 0.
  static_assert(offsetof(ProtocolBlock, protocol) == 0, "the protocol leads its block");
  ProtocolBlock block{};
  EFI_SMBIOS_PROTOCOL &protocol = block.protocol;
  // GetNext gives out raw pointers into a record's bytes. Holding records by pointer means that
  // growing this list moves the pointers, not the records.
  std::vector<std::unique_ptr<Record>> records;  // table order; each copy stays where it is
  // A negative type matches a record of any type.
  struct AddFault {
    int type;
    EFI_STATUS status;
    bool always;
  };
  std::vector<AddFault> addFaults;
  // Counts down on successful lookups and is kept at zero, so from then on lookups of this type go
  // on failing.
  struct LookupFault {
    uint8_t type;
    unsigned remaining;
  };
  std::vector<LookupFault> lookupFaults;
  // Counts calls on entry, including those refused for a null argument.
  unsigned addCalls = 0;
  std::vector<std::vector<uint8_t>> added;
  // Set by Install: from then on each change publishes the table.
  SimFirmware *firmware = nullptr;
  // Publish needs this to reach TableBytes and EntryPoint, which belong to the outer class.
  SimSmbios *owner = nullptr;
  // The published entry point carries the address of this buffer, and the firmware is given the
  // address of the entry point, so both must outlive the call to Publish.
  std::vector<uint8_t> publishedTable;
  std::vector<uint8_t> publishedEntryPoint;

  void Publish() {
    // Records added before Install are stored without being published.
    if (firmware == nullptr) return;
    // The table has to be built first, since the address of its final buffer goes into the entry
    // point and its checksum.
    publishedTable = owner->TableBytes();
    publishedEntryPoint = owner->EntryPoint(reinterpret_cast<uint64_t>(publishedTable.data()));
    firmware->InstallConfigurationTable(kSmbios3TableGuid, publishedEntryPoint.data());
  }

  static Impl *From(const EFI_SMBIOS_PROTOCOL *This) {
    return reinterpret_cast<const ProtocolBlock *>(This)->owner;
  }

  // The result is a borrowed pointer that stays valid until the record is removed or the list is
  // cleared.
  Record *Find(EFI_SMBIOS_HANDLE handle) {
    for (auto &r : records) {
      if (r->handle == handle) return r.get();
    }
    return nullptr;
  }

  bool HandleFree(EFI_SMBIOS_HANDLE handle) { return Find(handle) == nullptr; }

  // Picks the lowest unused handle, so a removed record's handle is given out again: with 0, 1 and
  // 3 in use the answer is 2.
  std::optional<EFI_SMBIOS_HANDLE> NextFreeHandle() {
    for (uint32_t h = 0; h <= kMaxAssignableHandle; ++h) {
      if (HandleFree(static_cast<EFI_SMBIOS_HANDLE>(h))) return static_cast<EFI_SMBIOS_HANDLE>(h);
    }
    return std::nullopt;
  }

  // The handle is both input and output: the reserved value asks for an assignment and is replaced
  // by the result, any other value is used as given if no record has it. On failure neither the
  // handle nor the list changes.
  EFI_STATUS Store(EFI_HANDLE producer, EFI_SMBIOS_HANDLE *handle, const uint8_t *bytes,
                   size_t size) {
    if (*handle == SMBIOS_HANDLE_PI_RESERVED) {
      auto free = NextFreeHandle();
      if (!free) return EFI_OUT_OF_RESOURCES;
      *handle = *free;
    } else if (!HandleFree(*handle)) {
      return EFI_ALREADY_STARTED;
    }
    auto record = std::make_unique<Record>();
    record->handle = *handle;
    record->type = bytes[0];
    record->producer = producer;
    // The bytes are copied, so the caller may reuse its buffer once the call returns.
    record->bytes.assign(bytes, bytes + size);
    // Bytes 2 and 3 of the header get the final handle, whatever the caller left there, so the
    // published bytes agree with the handle field used by Find.
    Put16(record->bytes, 2, *handle);
    records.push_back(std::move(record));
    return EFI_SUCCESS;
  }

  // The order of steps matters: count the call, check the arguments, log the record, apply faults,
  // and only then store and publish. A test can thus see what was submitted even when the call was
  // made to fail.
  static EFI_STATUS EFIAPI Add(const EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE ProducerHandle,
                               EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TABLE_HEADER *Record) {
    Impl *self = From(This);
    ++self->addCalls;
    if (SmbiosHandle == nullptr || Record == nullptr) return EFI_INVALID_PARAMETER;
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(Record);
    // The length must at least cover the type, length and handle fields, because the string scan
    // starts at that offset.
    if (Record->Length < sizeof(EFI_SMBIOS_TABLE_HEADER)) return EFI_INVALID_PARAMETER;
    const size_t measured = RecordSize(bytes);
    // A record whose string set has no end within the limit has no measurable size and is left out
    // of this log.
    if (measured != 0) self->added.emplace_back(bytes, bytes + measured);
    // Faults are tried in the order they were added and the first match decides. Two one-time
    // faults for the same type therefore fail two successive calls, one each.
    for (auto it = self->addFaults.begin(); it != self->addFaults.end(); ++it) {
      if (it->type < 0 || it->type == Record->Type) {
        // The status is copied out first because erase destroys the entry that it points to.
        const EFI_STATUS status = it->status;
        if (!it->always) self->addFaults.erase(it);
        return status;
      }
    }
    const size_t size = RecordSize(bytes);
    // Checked after the faults, so a matching fault's status takes precedence over this error.
    if (size == 0) return EFI_INVALID_PARAMETER;
    const EFI_STATUS status = self->Store(ProducerHandle, SmbiosHandle, bytes, size);
    if (status == EFI_SUCCESS) self->Publish();
    return status;
  }

  static EFI_STATUS EFIAPI UpdateString(const EFI_SMBIOS_PROTOCOL *This,
                                        EFI_SMBIOS_HANDLE *SmbiosHandle,
                                        EFI_SMBIOS_STRING_NUMBER *StringNumber,
                                        const CHAR8 *String) {
    Impl *self = From(This);
    if (SmbiosHandle == nullptr || StringNumber == nullptr || String == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    SimSmbios::Record *record = self->Find(*SmbiosHandle);
    if (record == nullptr) return EFI_NOT_FOUND;
    std::vector<std::string> strings = record->Strings();
    // String numbers start at 1, and 0 in a record means that it has no such string, so neither 0
    // nor a number past the set can be updated.
    if (*StringNumber == 0 || *StringNumber > strings.size()) return EFI_NOT_FOUND;
    strings[*StringNumber - 1] = String;
    // The whole record is rebuilt because a text of another length shifts the strings behind it.
    // The handle survives as part of the formatted area. A header pointer obtained earlier from
    // GetNext must be fetched again after this.
    record->bytes = BuildRecord(record->Formatted(), strings);
    self->Publish();
    return EFI_SUCCESS;
  }

  // Erasing destroys the stored copy, which ends the validity of pointers GetNext gave out for it.
  // An unknown handle is reported as an invalid parameter here, not as EFI_NOT_FOUND.
  static EFI_STATUS EFIAPI Remove(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE SmbiosHandle) {
    Impl *self = From(This);
    for (auto it = self->records.begin(); it != self->records.end(); ++it) {
      if ((*it)->handle == SmbiosHandle) {
        self->records.erase(it);
        self->Publish();
        return EFI_SUCCESS;
      }
    }
    return EFI_INVALID_PARAMETER;
  }

  // The handle acts as a cursor: the reserved value starts at the first record, a record's handle
  // continues behind it, and reaching the end resets it to the reserved value. The returned record
  // is the stored copy itself.
  static EFI_STATUS EFIAPI GetNext(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                   EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record,
                                   EFI_HANDLE *ProducerHandle) {
    Impl *self = From(This);
    if (SmbiosHandle == nullptr || Record == nullptr) return EFI_INVALID_PARAMETER;
    size_t start = 0;
    if (*SmbiosHandle != SMBIOS_HANDLE_PI_RESERVED) {
      size_t i = 0;
      while (i < self->records.size() && self->records[i]->handle != *SmbiosHandle) ++i;
      // A cursor naming a record that is not in the list, such as one removed during the walk,
      // fails and is left unchanged.
      if (i == self->records.size()) return EFI_NOT_FOUND;
      start = i + 1;
    }
    if (Type != nullptr) {
      // An exhausted fault makes the type look absent even if records remain. After
      // FailGetNextAfter(38, 1) the first successful lookup takes the counter from 1 to 0, and the
      // next lookup of type 38 ends here.
      for (auto &fault : self->lookupFaults) {
        if (fault.type != *Type) continue;
        if (fault.remaining == 0) {
          *SmbiosHandle = SMBIOS_HANDLE_PI_RESERVED;
          return EFI_NOT_FOUND;
        }
      }
    }
    for (size_t i = start; i < self->records.size(); ++i) {
      SimSmbios::Record &r = *self->records[i];
      if (Type != nullptr && r.type != *Type) continue;
      *SmbiosHandle = r.handle;
      *Record = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(r.bytes.data());
      if (ProducerHandle != nullptr) *ProducerHandle = r.producer;
      // Only a lookup that filters by type and finds a record uses up the allowance; unfiltered
      // walks and failed searches leave it alone.
      if (Type != nullptr) {
        for (auto &fault : self->lookupFaults) {
          if (fault.type == *Type && fault.remaining > 0) --fault.remaining;
        }
      }
      return EFI_SUCCESS;
    }
    *SmbiosHandle = SMBIOS_HANDLE_PI_RESERVED;
    return EFI_NOT_FOUND;
  }
};

std::vector<uint8_t> SimSmbios::Record::Formatted() const {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + Length());
}

std::vector<std::string> SimSmbios::Record::Strings() const {
  std::vector<std::string> out;
  size_t i = Length();
  // A zero where a string would start marks the end of the set. The bytes "A" 00 "B" 00 00 give
  // two strings, and a record without strings gives none.
  while (i < bytes.size() && bytes[i] != 0) {
    std::string s;
    while (i < bytes.size() && bytes[i] != 0) s.push_back(static_cast<char>(bytes[i++]));
    out.push_back(s);
    // Steps over the string's own terminator, so that the outer test sees the next string or the
    // closing zero.
    ++i;
  }
  return out;
}

std::optional<std::string> SimSmbios::Record::String(uint8_t number) const {
  std::vector<std::string> all = Strings();
  if (number == 0 || number > all.size()) return std::nullopt;
  return all[number - 1];
}

SimSmbios::SimSmbios() : impl_(std::make_unique<Impl>()) {
  // Must be set before the protocol is handed out, since From returns this pointer unchecked.
  impl_->block.owner = impl_.get();
  impl_->owner = this;
  impl_->protocol.Add = &Impl::Add;
  impl_->protocol.UpdateString = &Impl::UpdateString;
  impl_->protocol.Remove = &Impl::Remove;
  impl_->protocol.GetNext = &Impl::GetNext;
  impl_->protocol.MajorVersion = 3;
  impl_->protocol.MinorVersion = 5;
}

SimSmbios::~SimSmbios() = default;

// Keys of the "smbios" object:
//   "majorVersion", "minorVersion"  SMBIOS version the protocol reports (3.5)
//   "type0"        false: the platform publishes no BIOS Information record (default true)
//   "biosVendor"   Vendor string of type 0
//   "biosVersion"  BIOS Version string of type 0; null: string number 0
//   "biosReleaseDate"  Release Date string of type 0
//   "type38"       an IPMI Device Information record the platform published
//                  before the driver, an object with "handle", "length"
//                  (formatted area, default 0x12), "interfaceType",
//                  "specRevision", "i2cAddress", "nvStorageAddress",
//                  "baseAddress", "modifier", "interrupt"
void SimSmbios::Configure(const nlohmann::json &config) {
  CheckConfigKeys(config, "smbios",
                  {"majorVersion", "minorVersion", "type0", "biosVendor", "biosVersion",
                   "biosReleaseDate", "type38"});
  // Only the stored records are dropped. Armed faults, the call counter and the log of added
  // records carry over to the new configuration.
  Clear();
  impl_->protocol.MajorVersion = Byte(config, "majorVersion", 3, "smbios");
  impl_->protocol.MinorVersion = Byte(config, "minorVersion", 5, "smbios");

  // An absent key counts as true.
  if (!config.contains("type0") || ConfigBool(config["type0"], "smbios.type0")) {
    std::vector<std::string> strings;
    std::vector<uint8_t> t0(0x1A, 0);
    t0[0] = 0;
    t0[1] = 0x1A;
    strings.push_back(config.value("biosVendor", std::string("Simulated Platform Firmware")));
    t0[0x04] = 1;
    // An explicit null leaves string number 0 in place and adds no string, which shifts the later
    // numbers: the release date is string 3 with a version and string 2 without one.
    const bool hasVersion = !(config.contains("biosVersion") && config["biosVersion"].is_null());
    if (hasVersion) {
      strings.push_back(config.value("biosVersion", std::string("1.00.0001")));
      t0[0x05] = static_cast<uint8_t>(strings.size());
    }
    Put16(t0, 0x06, 0xE800);  // BIOS starting address segment
    strings.push_back(config.value("biosReleaseDate", std::string("12/22/2026")));
    t0[0x08] = static_cast<uint8_t>(strings.size());
    t0[0x09] = 0xFF;        // ROM size: see the extended size
    Put64(t0, 0x0A, 0x08);  // characteristics not supported
    t0[0x13] = 0x08;        // UEFI supported
    t0[0x14] = 1;           // system firmware 1.0
    t0[0x15] = 0;
    t0[0x16] = 0xFF;  // no embedded controller
    t0[0x17] = 0xFF;
    Put16(t0, 0x18, 16);  // 16 MB
    AddPlatformRecord(t0, strings);
  }

  if (config.contains("type38")) {
    const nlohmann::json &t = config["type38"];
    CheckConfigKeys(t, "smbios.type38",
                    {"handle", "length", "interfaceType", "specRevision", "i2cAddress",
                     "nvStorageAddress", "baseAddress", "modifier", "interrupt"});
    const unsigned length = Byte(t, "length", 0x12, "smbios.type38");
    if (length < 4 || length > 0x12) throw std::runtime_error("smbios.type38: length out of range");
    // The area is filled at full size so that the fixed offsets below exist for any accepted
    // length. The later resize cuts it: a length of 0x10 drops the modifier and the interrupt.
    std::vector<uint8_t> full(0x12, 0);
    full[0] = 38;
    full[1] = static_cast<uint8_t>(length);
    full[0x04] = Byte(t, "interfaceType", 1, "smbios.type38");
    full[0x05] = Byte(t, "specRevision", 0x20, "smbios.type38");
    full[0x06] = Byte(t, "i2cAddress", 0x20, "smbios.type38");
    full[0x07] = Byte(t, "nvStorageAddress", 0xFF, "smbios.type38");
    Put64(full, 0x08,
          t.contains("baseAddress") ? ConfigNumber(t["baseAddress"], "smbios.type38.baseAddress")
                                    : 0xCA3);
    full[0x10] = Byte(t, "modifier", 0, "smbios.type38");
    full[0x11] = Byte(t, "interrupt", 0, "smbios.type38");
    full.resize(length);
    // A configured handle that is already taken makes this throw. With type 0 published first,
    // that record holds handle 0, so "handle": 0 would collide.
    AddPlatformRecord(full, {},
                      static_cast<EFI_SMBIOS_HANDLE>(
                          t.contains("handle")
                              ? ConfigNumber(t["handle"], "smbios.type38.handle") & 0xFFFF
                              : SMBIOS_HANDLE_PI_RESERVED));
  }
}

EFI_HANDLE SimSmbios::Install(SimFirmware &firmware) {
  // Kept as a plain pointer that later changes publish through, so the firmware must outlive them.
  impl_->firmware = &firmware;
  return firmware.InstallProtocol(nullptr, kSmbiosProtocolGuid, &impl_->protocol);
}

EFI_SMBIOS_PROTOCOL *SimSmbios::Protocol() { return &impl_->protocol; }

EFI_SMBIOS_HANDLE SimSmbios::AddPlatformRecord(std::vector<uint8_t> formatted,
                                               const std::vector<std::string> &strings,
                                               EFI_SMBIOS_HANDLE handle) {
  if (formatted.size() < 4 || formatted.size() > 0xFF) {
    throw std::runtime_error("smbios: a formatted area is 4 to 255 bytes");
  }
  // The length byte is derived from the actual size, whatever the caller wrote there, so it can't
  // disagree with where the strings start.
  formatted[1] = static_cast<uint8_t>(formatted.size());
  std::vector<uint8_t> bytes = BuildRecord(std::move(formatted), strings);
  if (impl_->Store(nullptr, &handle, bytes.data(), bytes.size()) != EFI_SUCCESS) {
    throw std::runtime_error("smbios: handle already in use");
  }
  impl_->Publish();
  return handle;
}

void SimSmbios::Clear() { impl_->records.clear(); }

// These are deep copies: editing them does not reach the table, unlike writing through a pointer
// from GetNext.
std::vector<SimSmbios::Record> SimSmbios::Records() const {
  std::vector<Record> out;
  for (auto &r : impl_->records) out.push_back(*r);
  return out;
}

std::vector<SimSmbios::Record> SimSmbios::RecordsOfType(uint8_t type) const {
  std::vector<Record> out;
  for (auto &r : impl_->records) {
    if (r->type == type) out.push_back(*r);
  }
  return out;
}

std::vector<uint8_t> SimSmbios::TableBytes() const {
  std::vector<uint8_t> table;
  for (auto &r : impl_->records) {
    // A record the driver rewrote in place is published as it now stands;
    // its size is measured again, as the firmware does when it rebuilds.
    const size_t size = RecordSize(r->bytes.data());
    table.insert(table.end(), r->bytes.begin(), r->bytes.begin() + (size ? size : r->bytes.size()));
  }
  // The end-of-table structure is not a record of the protocol: the firmware
  // appends it under the highest handle, whatever the records hold (a record
  // added under that handle then shares it).
  const EFI_SMBIOS_HANDLE endHandle = kMaxAssignableHandle;
  const uint8_t end[] = {kEndOfTableType,
                         4,
                         static_cast<uint8_t>(endHandle),
                         static_cast<uint8_t>(endHandle >> 8),
                         0,
                         0};
  table.insert(table.end(), std::begin(end), std::end(end));
  return table;
}

std::vector<uint8_t> SimSmbios::EntryPoint(uint64_t tableAddress) const {
  // "_SM3_" | checksum | length 0x18 | major | minor | docrev | revision 1 |
  // reserved | maximum table size (32) | table address (64)
  std::vector<uint8_t> ep(0x18, 0);
  std::memcpy(ep.data(), "_SM3_", 5);
  ep[6] = 0x18;
  ep[7] = impl_->protocol.MajorVersion;
  ep[8] = impl_->protocol.MinorVersion;
  ep[9] = 0;
  ep[10] = 0x01;
  // The exact size of the current table serves as the maximum size. It is measured afresh, so the
  // address passed in should belong to a table built from the same records.
  const uint32_t size = static_cast<uint32_t>(TableBytes().size());
  for (int i = 0; i < 4; ++i) ep[12 + i] = static_cast<uint8_t>(size >> (8 * i));
  Put64(ep, 16, tableAddress);
  // The checksum byte is still zero while summing, and is then chosen so that all bytes add up to
  // 0 modulo 256: a sum of 0xF0 gives 0x10.
  uint8_t sum = 0;
  for (uint8_t b : ep) sum = static_cast<uint8_t>(sum + b);
  ep[5] = static_cast<uint8_t>(0u - sum);
  return ep;
}

std::vector<uint8_t> SimSmbios::DumpImage() const {
  // In a dump the table address is an offset into the image, not a memory address.
  std::vector<uint8_t> image = EntryPoint(kDumpTableOffset);
  image.resize(kDumpTableOffset, 0);
  std::vector<uint8_t> table = TableBytes();
  image.insert(image.end(), table.begin(), table.end());
  return image;
}

void SimSmbios::WriteDump(const std::string &path) const {
  std::vector<uint8_t> image = DumpImage();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("smbios: cannot write " + path);
  out.write(reinterpret_cast<const char *>(image.data()),
            static_cast<std::streamsize>(image.size()));
}

// Faults accumulate: a second call adds another entry and does not replace the first.
void SimSmbios::FailAdd(int type, EFI_STATUS status, bool always) {
  impl_->addFaults.push_back({type, status, always});
}

// With 0 successful lookups the very first lookup of this type already fails.
void SimSmbios::FailGetNextAfter(uint8_t type, unsigned successfulLookups) {
  impl_->lookupFaults.push_back({type, successfulLookups});
}

unsigned SimSmbios::AddCalls() const { return impl_->addCalls; }
const std::vector<std::vector<uint8_t>> &SimSmbios::AddedRecords() const { return impl_->added; }
uint8_t SimSmbios::MajorVersion() const { return impl_->protocol.MajorVersion; }
uint8_t SimSmbios::MinorVersion() const { return impl_->protocol.MinorVersion; }

}  // namespace sim

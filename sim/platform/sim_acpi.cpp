// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/platform/sim_acpi.h"

#include <sys/mman.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

#include "sim/common/config.h"
#include "sim/platform/model_slots.h"
#include "sim/uefi/sim_firmware.h"
#include "uefi/protocols/well_known_guids.h"

namespace sim {

namespace {

// The tables, each rebuilt XSDT, the second DSDT and the RSDP share this 1 MiB, and none of it is
// given back before the model is destroyed.
constexpr size_t kArenaSize = 1 << 20;  // ACPI memory of the simulated platform

// Adds modulo 256: 0xF0 + 0x20 gives 0x10. An ACPI checksum is right when all bytes of the table,
// the checksum included, add up to 0.
uint8_t Sum(const uint8_t *bytes, size_t length) {
  uint8_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

// The field is zeroed first because the sum covers it too, and an old value would distort the
// result. If the other bytes add up to 0xF0, the field becomes 0x10.
void FixChecksum(uint8_t *table, size_t length) {
  table[offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum)] = 0;
  table[offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum)] =
      static_cast<uint8_t>(0u - Sum(table, length));
}

std::string SignatureText(const uint8_t *table) {
  return std::string(reinterpret_cast<const char *>(table), 4);
}

// Leaves Checksum alone; Append or RebuildXsdt computes it once the whole table is in place. The
// OEM texts fill their 6 and 8 byte fields exactly, without a terminator.
void FillHeader(EFI_ACPI_DESCRIPTION_HEADER &h, uint32_t signature, uint32_t length,
                uint8_t revision) {
  h.Signature = signature;
  h.Length = length;
  h.Revision = revision;
  std::memcpy(h.OemId, "SIMPLT", 6);
  std::memcpy(h.OemTableId, "SIMBOARD", 8);
  h.OemRevision = 1;
  h.CreatorId = AcpiSignature('S', 'I', 'M', ' ');
  h.CreatorRevision = 1;
}

}  // namespace

struct SimAcpi::Impl {
  // The protocol records, each with its owner right behind it.
  struct TableBlock {
    // Has to stay the first member: FromTable casts the protocol pointer a caller passes to the
    // whole block.
    EFI_ACPI_TABLE_PROTOCOL protocol;
    Impl *owner;
  };
  TableBlock tableBlock{};
  EFI_ACPI_SDT_PROTOCOL sdt{};

  SimFirmware *firmware = nullptr;
  uint8_t *arena = nullptr;
  size_t arenaUsed = 0;
  std::vector<Table> tables;  // what GetAcpiTable enumerates
  // Positions in tables rather than pointers, because push_back may move the elements. Tables are
  // not removed singly, so a position holds until SetPlatformTables clears both lists.
  std::vector<size_t> installedIndices;
  uint8_t *xsdt = nullptr;
  uint32_t xsdtLength = 0;
  uint8_t *dsdt = nullptr;
  uint8_t *secondDsdt = nullptr;
  // Keeps counting when SetPlatformTables clears the list, so keys from before and after differ.
  UINTN nextKey = 1;
  EFI_ACPI_TABLE_VERSION tableVersion = 0x7E;
  bool signalOnInstall = true;
  bool installTable = true;
  bool installSdt = true;
  std::vector<InstallCall> installCalls;
  // EFI_SUCCESS means that no fault is pending.
  EFI_STATUS installFault = EFI_SUCCESS;
  bool installFaultAlways = false;

  int slot = -1;  // GetAcpiTable takes no This: each live model has a slot of its own
  uint8_t *rsdp = nullptr;

  // Starts each block on a 16-byte boundary: with 36 bytes used, the next one begins at 48. Blocks
  // never move, which is what lets the XSDT and the FADTs hold raw addresses. A full arena throws,
  // so callers need no null check.
  uint8_t *Allocate(size_t size) {
    const size_t aligned = (arenaUsed + 15) & ~static_cast<size_t>(15);
    if (aligned + size > kArenaSize)
      throw std::runtime_error("acpi: simulated ACPI memory exhausted");
    arenaUsed = aligned + size;
    return arena + aligned;
  }

  // Only the copy gets the new checksum; the caller's bytes stay as they were. The input must hold
  // at least a full header, which the callers check first. The returned reference points into
  // tables and is good only until the next Append.
  Table &Append(const uint8_t *bytes, uint32_t length, EFI_ACPI_TABLE_VERSION version) {
    uint8_t *copy = Allocate(length);
    std::memcpy(copy, bytes, length);
    FixChecksum(copy, length);
    Table t;
    t.signature = SignatureText(copy);
    t.version = version;
    t.key = nextKey++;
    t.address = copy;
    t.length = length;
    tables.push_back(t);
    RebuildXsdt();
    return tables.back();
  }

  // The XSDT links every table but the DSDT (which the FADT names).
  void RebuildXsdt() {
    // FACS is left out as well, since the FADT has a field for its address too.
    std::vector<uint64_t> entries;
    for (const Table &t : tables) {
      if (t.signature != "DSDT" && t.signature != "FACS")
        entries.push_back(reinterpret_cast<uint64_t>(t.address));
    }
    // One 8-byte address per linked table follows the 36-byte header, so a DSDT and two FADTs give
    // 36 + 2 * 8 = 52 bytes. A block cannot grow in place, so each rebuild takes a new one.
    const uint32_t length =
        static_cast<uint32_t>(sizeof(EFI_ACPI_DESCRIPTION_HEADER) + 8 * entries.size());
    uint8_t *table = Allocate(length);
    EFI_ACPI_DESCRIPTION_HEADER header{};
    FillHeader(header, kAcpiSignatureXsdt, length, 1);
    std::memcpy(table, &header, sizeof(header));
    for (size_t i = 0; i < entries.size(); ++i) {
      // The entries start at offset 36, which is not a multiple of 8, so they are copied as bytes
      // instead of stored through a uint64_t pointer.
      std::memcpy(table + sizeof(header) + 8 * i, &entries[i], 8);
    }
    FixChecksum(table, length);
    xsdt = table;
    xsdtLength = length;
  }

  // "RSD PTR " | checksum | OEM ID | revision 2 | RSDT (32) | length 36 |
  // XSDT (64) | extended checksum | reserved. Reinstalling it as the ACPI
  // 2.0 configuration table signals that event group, as firmware does
  // after every table it installs.
  void PublishRsdp() {
    // Allocated once and then rewritten, so the RSDP keeps its address while the XSDT moves with
    // each Append. Publishing therefore has to follow Append, or it would name the previous XSDT.
    if (rsdp == nullptr) rsdp = Allocate(36);
    std::memset(rsdp, 0, 36);
    std::memcpy(rsdp, "RSD PTR ", 8);
    std::memcpy(rsdp + 9, "SIMPLT", 6);
    rsdp[15] = 2;
    const uint32_t length = 36;
    std::memcpy(rsdp + 20, &length, 4);
    const uint64_t xsdtAddress = reinterpret_cast<uint64_t>(xsdt);
    std::memcpy(rsdp + 24, &xsdtAddress, 8);
    // Byte 8 covers the first 20 bytes and byte 32 all 36, so byte 8 must be final before the
    // second sum. Each is still zero from the memset when its own sum is taken.
    rsdp[8] = static_cast<uint8_t>(0u - Sum(rsdp, 20));
    rsdp[32] = static_cast<uint8_t>(0u - Sum(rsdp, 36));
    firmware->InstallConfigurationTable(kAcpi20TableGuid, rsdp);
  }

  static Impl *FromTable(const EFI_ACPI_TABLE_PROTOCOL *This) {
    return reinterpret_cast<const TableBlock *>(This)->owner;
  }

  static EFI_STATUS EFIAPI InstallAcpiTable(const EFI_ACPI_TABLE_PROTOCOL *This, const void *Buffer,
                                            UINTN Size, UINTN *TableKey) {
    Impl *self = FromTable(This);
    EFI_STATUS status = EFI_SUCCESS;
    // Arguments are checked before the injected fault, so a malformed call does not use up a
    // one-time fault. Length is a 32-bit field, so once it equals Size the cast to uint32_t below
    // loses nothing.
    if (Buffer == nullptr || TableKey == nullptr || Size < sizeof(EFI_ACPI_DESCRIPTION_HEADER) ||
        static_cast<const EFI_ACPI_DESCRIPTION_HEADER *>(Buffer)->Length != Size) {
      status = EFI_INVALID_PARAMETER;
    } else if (self->installFault != EFI_SUCCESS) {
      status = self->installFault;
      if (!self->installFaultAlways) self->installFault = EFI_SUCCESS;
    }
    self->installCalls.push_back({Size, status});
    if (status != EFI_SUCCESS) return status;
    Table &t = self->Append(static_cast<const uint8_t *>(Buffer), static_cast<uint32_t>(Size),
                            self->tableVersion);
    *TableKey = t.key;
    // Append has just put the table last. Key and position are stored before PublishRsdp signals
    // the event group, so whatever runs on that signal finds this install complete.
    self->installedIndices.push_back(self->tables.size() - 1);
    if (self->signalOnInstall && self->firmware != nullptr) self->PublishRsdp();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI UninstallAcpiTable(const EFI_ACPI_TABLE_PROTOCOL *, UINTN) {
    return EFI_UNSUPPORTED;  // the driver never removes a table
  }

  // A caller walks the list from index 0 until EFI_NOT_FOUND; after SetPlatformTables, index 0 is
  // the DSDT. The address handed out is that of the live copy, so a write through it changes the
  // table itself.
  EFI_STATUS GetAcpiTable(UINTN Index, EFI_ACPI_SDT_HEADER **Table, EFI_ACPI_TABLE_VERSION *Version,
                          UINTN *TableKey) {
    if (Table == nullptr || Version == nullptr || TableKey == nullptr) return EFI_INVALID_PARAMETER;
    if (Index >= tables.size()) return EFI_NOT_FOUND;
    const SimAcpi::Table &t = tables[Index];
    *Table = reinterpret_cast<EFI_ACPI_SDT_HEADER *>(t.address);
    *Version = t.version;
    *TableKey = t.key;
    return EFI_SUCCESS;
  }

  // From here on the SDT functions are placeholders that fail and leave their output arguments
  // unwritten.
  static EFI_STATUS EFIAPI RegisterNotify(BOOLEAN, EFI_ACPI_NOTIFICATION_FN) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Open(void *, EFI_ACPI_HANDLE *) { return EFI_UNSUPPORTED; }
  static EFI_STATUS EFIAPI OpenSdt(UINTN, EFI_ACPI_HANDLE *) { return EFI_UNSUPPORTED; }
  static EFI_STATUS EFIAPI Close(EFI_ACPI_HANDLE) { return EFI_UNSUPPORTED; }
  static EFI_STATUS EFIAPI GetChild(EFI_ACPI_HANDLE, EFI_ACPI_HANDLE *) { return EFI_UNSUPPORTED; }
  static EFI_STATUS EFIAPI GetOption(EFI_ACPI_HANDLE, UINTN, EFI_ACPI_DATA_TYPE *, const void **,
                                     UINTN *) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI SetOption(EFI_ACPI_HANDLE, UINTN, const void *, UINTN) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI FindPath(EFI_ACPI_HANDLE, void *, EFI_ACPI_HANDLE *) {
    return EFI_UNSUPPORTED;
  }
};

namespace {

using Slots = ModelSlots<SimAcpi::Impl, 16>;

// Gives each slot a function of its own: the model in slot 3 hands out SdtThunks<3>::GetAcpiTable,
// which looks up slot 3 and forwards the call to that model.
template <int S>
struct SdtThunks {
  static EFI_STATUS EFIAPI GetAcpiTable(UINTN Index, EFI_ACPI_SDT_HEADER **Table,
                                        EFI_ACPI_TABLE_VERSION *Version, UINTN *TableKey) {
    return Slots::At(S, "GetAcpiTable").GetAcpiTable(Index, Table, Version, TableKey);
  }
  static void Fill(EFI_ACPI_SDT_PROTOCOL &protocol) { protocol.GetAcpiTable = &GetAcpiTable; }
};

using FillFn = void (*)(EFI_ACPI_SDT_PROTOCOL &);
// Maps a slot number known only at run time to the matching template instance.
const auto kFillers = SlotFillers<SdtThunks, FillFn>(std::make_index_sequence<Slots::kCount>{});

}  // namespace

SimAcpi::SimAcpi(SimFirmware *firmware) : impl_(std::make_unique<Impl>()) {
  impl_->firmware = firmware;
  impl_->tableBlock.owner = impl_.get();
  impl_->tableBlock.protocol.InstallAcpiTable = &Impl::InstallAcpiTable;
  impl_->tableBlock.protocol.UninstallAcpiTable = &Impl::UninstallAcpiTable;
  EFI_ACPI_SDT_PROTOCOL &sdt = impl_->sdt;
  sdt.AcpiVersion = impl_->tableVersion;
  // The slot has to be claimed before the filler is picked, since its number selects the thunk.
  impl_->slot = Slots::Claim(impl_.get());
  kFillers[static_cast<size_t>(impl_->slot)](sdt);
  sdt.RegisterNotify = &Impl::RegisterNotify;
  sdt.Open = &Impl::Open;
  sdt.OpenSdt = &Impl::OpenSdt;
  sdt.Close = &Impl::Close;
  sdt.GetChild = &Impl::GetChild;
  sdt.GetOption = &Impl::GetOption;
  sdt.SetOption = &Impl::SetOption;
  sdt.FindPath = &Impl::FindPath;
  // Firmware places ACPI tables below 4 GiB so that 32-bit table fields can
  // name them; the simulated platform does the same where it can.
  void *arena = mmap(nullptr, kArenaSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  // If the low range has no room, any address will do. SetPlatformTables copes with one above 4
  // GiB by leaving the 32-bit DSDT field at 0.
  if (arena == MAP_FAILED) {
    arena = mmap(nullptr, kArenaSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  if (arena == MAP_FAILED) throw std::runtime_error("acpi: cannot map ACPI memory");
  impl_->arena = static_cast<uint8_t *>(arena);
}

// Table records copied out earlier still hold addresses in the arena and must not be followed
// after this.
SimAcpi::~SimAcpi() {
  Slots::Release(impl_->slot);
  munmap(impl_->arena, kArenaSize);
}

// Keys of the "acpi" object:
//   "dsdtFile"       path of the platform's DSDT as iasl writes it (.aml);
//                    without it a small DSDT declaring SRVV (word), KCSD,
//                    BTID and SSIS (Zero) is published
//   "fadt"           array of FADTs, each {"version": mask reported by
//                    GetAcpiTable (0x7E), "dsdt32": bool, "xDsdt": bool,
//                    "length": bytes (276; 116 is an ACPI 1.0 FADT)};
//                    default one FADT with both fields
//   "tableVersion"   the version mask of tables installed through the
//                    ACPI table protocol (0x7E)
//   "signalGroupOnInstall"  after each install, reinstall the RSDP as the
//                    ACPI 2.0 configuration table, which signals that event
//                    group, as firmware does (true)
//   "tableProtocol", "sdtProtocol"  install the protocol at all (true)
void SimAcpi::Configure(const nlohmann::json &config) {
  CheckConfigKeys(
      config, "acpi",
      {"dsdtFile", "fadt", "tableVersion", "signalGroupOnInstall", "tableProtocol", "sdtProtocol"});
  // An absent key sets its default again, so a second Configure does not inherit values from the
  // first.
  impl_->tableVersion = static_cast<EFI_ACPI_TABLE_VERSION>(
      config.contains("tableVersion") ? ConfigNumber(config["tableVersion"], "acpi.tableVersion")
                                      : 0x7E);
  impl_->sdt.AcpiVersion = impl_->tableVersion;
  impl_->signalOnInstall = !config.contains("signalGroupOnInstall") ||
                           ConfigBool(config["signalGroupOnInstall"], "acpi.signalGroupOnInstall");
  // These two switches are read when Install runs; a protocol that is already installed is not
  // withdrawn.
  impl_->installTable = !config.contains("tableProtocol") ||
                        ConfigBool(config["tableProtocol"], "acpi.tableProtocol");
  impl_->installSdt =
      !config.contains("sdtProtocol") || ConfigBool(config["sdtProtocol"], "acpi.sdtProtocol");

  std::vector<uint8_t> dsdt;
  if (config.contains("dsdtFile")) {
    const std::string path = config["dsdtFile"].get<std::string>();
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("acpi: cannot read " + path);
    dsdt.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    // Name (SRVV, 0x0000)  Name (KCSD, Zero)  Name (BTID, Zero)  Name (SSIS, Zero)
    const uint8_t body[] = {0x08, 'S',  'R', 'V', 'V', 0x0B, 0x00, 0x00, 0x08, 'K', 'C', 'S', 'D',
                            0x00, 0x08, 'B', 'T', 'I', 'D',  0x00, 0x08, 'S',  'S', 'I', 'S', 0x00};
    EFI_ACPI_DESCRIPTION_HEADER header{};
    // Length is 36 + 26 = 62 and has to match the final size, or SetPlatformTables throws. The
    // checksum stays zero until Append sets it.
    FillHeader(header, kAcpiSignatureDsdt, sizeof(header) + sizeof(body), 2);
    dsdt.resize(sizeof(header));
    std::memcpy(dsdt.data(), &header, sizeof(header));
    dsdt.insert(dsdt.end(), std::begin(body), std::end(body));
  }

  std::vector<FadtSpec> fadts;
  // An empty array publishes no FADT at all, while a missing key publishes the default one.
  if (config.contains("fadt")) {
    for (const nlohmann::json &f : config["fadt"]) {
      CheckConfigKeys(f, "acpi.fadt", {"version", "dsdt32", "xDsdt", "length"});
      FadtSpec spec;
      if (f.contains("version"))
        spec.version =
            static_cast<EFI_ACPI_TABLE_VERSION>(ConfigNumber(f["version"], "acpi.fadt.version"));
      if (f.contains("dsdt32")) spec.dsdt32 = ConfigBool(f["dsdt32"], "acpi.fadt.dsdt32");
      if (f.contains("xDsdt")) spec.xDsdt = ConfigBool(f["xDsdt"], "acpi.fadt.xDsdt");
      if (f.contains("length"))
        spec.length = static_cast<uint32_t>(ConfigNumber(f["length"], "acpi.fadt.length"));
      fadts.push_back(spec);
    }
  } else {
    fadts.push_back(FadtSpec{});
  }
  SetPlatformTables(dsdt, fadts);
}

void SimAcpi::SetPlatformTables(const std::vector<uint8_t> &dsdt,
                                const std::vector<FadtSpec> &fadts) {
  // Both checks on the DSDT come before the lists are cleared, so a rejected DSDT leaves the
  // current tables in place.
  if (dsdt.size() < sizeof(EFI_ACPI_DESCRIPTION_HEADER))
    throw std::runtime_error("acpi: DSDT too short");
  EFI_ACPI_DESCRIPTION_HEADER header;
  std::memcpy(&header, dsdt.data(), sizeof(header));
  if (header.Length != dsdt.size())
    throw std::runtime_error("acpi: DSDT Length differs from its size");
  // This also drops the tables the driver has installed, though their bytes stay in the arena.
  impl_->tables.clear();
  impl_->installedIndices.clear();
  // The address is saved at once because d refers into tables, and the FADT appends below may move
  // its elements.
  Table &d = impl_->Append(dsdt.data(), static_cast<uint32_t>(dsdt.size()), impl_->tableVersion);
  impl_->dsdt = d.address;
  impl_->secondDsdt = nullptr;
  // One second copy serves all specs that ask for it. It is taken from the installed DSDT, so its
  // checksum is already right, and it bypasses Append to stay out of tables and the XSDT.
  for (const FadtSpec &spec : fadts) {
    if (spec.secondDsdt && impl_->secondDsdt == nullptr) {
      impl_->secondDsdt = impl_->Allocate(dsdt.size());
      std::memcpy(impl_->secondDsdt, d.address, dsdt.size());
    }
  }
  for (const FadtSpec &spec : fadts) {
    const uint64_t address =
        reinterpret_cast<uint64_t>(spec.secondDsdt ? impl_->secondDsdt : impl_->dsdt);
    // The length must reach past the 32-bit Dsdt field (40 + 4 = 44 bytes) and may not exceed the
    // structure, because Append reads that many bytes from fadt.
    if (spec.length < offsetof(EFI_ACPI_FADT, Dsdt) + 4 || spec.length > sizeof(EFI_ACPI_FADT)) {
      throw std::runtime_error("acpi: FADT length out of range");
    }
    EFI_ACPI_FADT fadt{};
    // XDsdt ends at byte 148, so a 116-byte FADT gets revision 1 and no XDsdt, and a 276-byte one
    // gets revision 6.
    FillHeader(fadt.Header, kAcpiSignatureFadt, spec.length,
               spec.length >= offsetof(EFI_ACPI_FADT, XDsdt) + 8 ? 6 : 1);
    fadt.PmTmrBlk = 0x1808;
    fadt.PmTmrLen = 4;
    if (spec.length >= sizeof(EFI_ACPI_FADT)) fadt.MinorVersion = 5;
    if (spec.dsdt32 && address <= 0xFFFFFFFFu) fadt.Dsdt = static_cast<uint32_t>(address);
    if (spec.xDsdt && spec.length >= offsetof(EFI_ACPI_FADT, XDsdt) + 8) fadt.XDsdt = address;
    impl_->Append(reinterpret_cast<const uint8_t *>(&fadt), spec.length, spec.version);
  }
}

// A protocol is installed only if both the argument and the configured switch allow it. The
// firmware is given pointers into impl_, so this object must outlive their use.
void SimAcpi::Install(bool tableProtocol, bool sdtProtocol) {
  if (impl_->firmware == nullptr) throw std::runtime_error("acpi: no firmware to install into");
  if (tableProtocol && impl_->installTable) {
    impl_->firmware->InstallProtocol(nullptr, kAcpiTableProtocolGuid, &impl_->tableBlock.protocol);
  }
  if (sdtProtocol && impl_->installSdt) {
    impl_->firmware->InstallProtocol(nullptr, kAcpiSdtProtocolGuid, &impl_->sdt);
  }
}

EFI_ACPI_TABLE_PROTOCOL *SimAcpi::TableProtocol() { return &impl_->tableBlock.protocol; }

EFI_ACPI_SDT_PROTOCOL *SimAcpi::SdtProtocol() { return &impl_->sdt; }

// The records are copies, but their addresses lead to the live tables, so Bytes() shows the
// content at the time it is called.
std::vector<SimAcpi::Table> SimAcpi::Tables() const { return impl_->tables; }

std::vector<SimAcpi::Table> SimAcpi::TablesWithSignature(const std::string &signature) const {
  std::vector<Table> out;
  for (const Table &t : impl_->tables) {
    if (t.signature == signature) out.push_back(t);
  }
  return out;
}

std::vector<SimAcpi::Table> SimAcpi::InstalledTables() const {
  std::vector<Table> out;
  for (size_t i : impl_->installedIndices) out.push_back(impl_->tables[i]);
  return out;
}

std::vector<uint8_t> SimAcpi::Xsdt() const {
  if (impl_->xsdt == nullptr) return {};
  return std::vector<uint8_t>(impl_->xsdt, impl_->xsdt + impl_->xsdtLength);
}

std::vector<uint8_t> SimAcpi::Dsdt() const {
  if (impl_->dsdt == nullptr) return {};
  // The length is read from the table's own header at offset 4, so a Length the driver has
  // rewritten decides how much is returned.
  uint32_t length;
  std::memcpy(&length, impl_->dsdt + 4, 4);
  return std::vector<uint8_t>(impl_->dsdt, impl_->dsdt + length);
}

uint8_t *SimAcpi::DsdtAddress() const { return impl_->dsdt; }

std::vector<uint8_t> SimAcpi::SecondDsdt() const {
  if (impl_->secondDsdt == nullptr) return {};
  uint32_t length;
  std::memcpy(&length, impl_->secondDsdt + 4, 4);
  return std::vector<uint8_t>(impl_->secondDsdt, impl_->secondDsdt + length);
}

std::vector<std::string> SimAcpi::DumpTables(const std::string &directory) const {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> all;
  for (const Table &t : impl_->tables) all.emplace_back(t.signature, t.Bytes());
  if (impl_->xsdt != nullptr) all.emplace_back("XSDT", Xsdt());
  // Signatures are counted before any file is named, because the first of several must already
  // carry a number: two FACP tables become facp1.dat and facp2.dat, a single DSDT dsdt.dat.
  std::map<std::string, int> count;
  for (auto &entry : all) ++count[entry.first];
  std::map<std::string, int> seen;
  std::vector<std::string> paths;
  for (auto &entry : all) {
    std::string name;
    // The cast to unsigned char matters because tolower is undefined for negative values other
    // than EOF.
    for (char c : entry.first)
      name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (count[entry.first] > 1) name += std::to_string(++seen[entry.first]);
    const std::string path = directory + "/" + name + ".dat";
    // An existing file is overwritten, but the directory must already exist. A failure throws and
    // leaves the files written so far.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("acpi: cannot write " + path);
    out.write(reinterpret_cast<const char *>(entry.second.data()),
              static_cast<std::streamsize>(entry.second.size()));
    paths.push_back(path);
  }
  return paths;
}

const std::vector<SimAcpi::InstallCall> &SimAcpi::InstallCalls() const {
  return impl_->installCalls;
}

// Replaces a fault that is still pending; passing EFI_SUCCESS clears it.
void SimAcpi::FailInstall(EFI_STATUS status, bool always) {
  impl_->installFault = status;
  impl_->installFaultAlways = always;
}

// Takes effect from the next install; a later Configure overrides it.
void SimAcpi::SetSignalGroupOnInstall(bool on) { impl_->signalOnInstall = on; }

// Data shorter than a header is rejected even if it sums to 0. The sum runs over the whole vector,
// so it must hold exactly one table.
bool SimAcpi::ChecksumValid(const std::vector<uint8_t> &table) {
  return table.size() >= sizeof(EFI_ACPI_DESCRIPTION_HEADER) &&
         Sum(table.data(), table.size()) == 0;
}

}  // namespace sim

// The simulated UEFI firmware.
//
// The service tables hold plain EFIAPI function pointers with no context
// argument, so a call has to find its firmware instance some other way. Each
// SimFirmware takes one of kMaxFirmwares slots and its tables point to the
// functions instantiated for that slot (Thunks<Slot>): several instances live
// side by side and each call lands in the right one, with no "current
// firmware" switch to forget.
//
// Strictness, beyond the service semantics themselves:
// - every member the driver has no business calling is a trap that throws
//   FirmwareViolation naming it, and so is every boot service once
//   ExitBootServices has run, and every service after ResetSystem;
// - TPL rules: RaiseTPL below / RestoreTPL above the current level, a notify
//   function returning at another TPL, and boot and runtime services called
//   above their TPL limit are violations; memory allocation inside ExitBootServices
//   notifications is a violation;
// - handles to closed events, stale registration keys and frees of unknown
//   or already freed pool blocks are violations (event, handle and key
//   records are never reused, so a stale one is always recognised; a test
//   may ask for closed event handles to be reused, as real firmware does).
#include "sim/uefi/sim_firmware.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include "include/bmc_self_test_log.h"
#include "include/bmc_settings.h"
#include "include/ipmi_transport.h"
#include "include/server_setup.h"
#include "platform/protocols/acpi.h"
#include "platform/protocols/i2c_master.h"
#include "platform/protocols/pcd.h"
#include "platform/protocols/post_message.h"
#include "platform/protocols/smbios.h"
#include "platform/protocols/status_code.h"
#include "platform/protocols/usb_io.h"
#include "platform/protocols/well_known_guids.h"

namespace sim {

namespace {

constexpr int kMaxFirmwares = 64;
constexpr uint8_t kGarbageByte = 0xAF;  // fill of a new pool block
constexpr uint8_t kFreedByte = 0xDF;    // fill of a block being freed
constexpr uint8_t kGuardByte = 0xFD;    // guard bytes around a runtime-region block
constexpr size_t kGuardSize = 16;       // before each runtime-region block, and at least after it
constexpr size_t kRegionAlignment = 16;
// The start of the runtime region holds the system table and the
// runtime-services table; pool blocks follow.
constexpr size_t kRegionSystemTableOffset = 0;
constexpr size_t kRegionRuntimeServicesOffset = 256;
constexpr size_t kRegionPoolStart = 4096;
static_assert(sizeof(EFI_SYSTEM_TABLE) <= kRegionRuntimeServicesOffset, "tables overlap");
static_assert(kRegionRuntimeServicesOffset + sizeof(EFI_RUNTIME_SERVICES) <= kRegionPoolStart,
              "tables overlap the pool");
constexpr size_t kTplLevels = TPL_HIGH_LEVEL + 1;

// The highest TPL at which each service may be called, as UEFI's table of
// TPL restrictions has them; a call above its limit is a FirmwareViolation.
// Memory allocation, event creation and closing (they allocate and free the
// event's record) and the protocol database: up to TPL_NOTIFY. Variable and
// time services: up to TPL_CALLBACK (their stores sit behind slow, locked
// hardware). SignalEvent, the TPL services, Stall and the small memory and
// CRC helpers may be called at any TPL; so may ResetSystem, and
// ConvertPointer, which is valid only inside the virtual-address change.
constexpr EFI_TPL kMemoryServicesTpl = TPL_NOTIFY;
constexpr EFI_TPL kEventServicesTpl = TPL_NOTIFY;
constexpr EFI_TPL kProtocolServicesTpl = TPL_NOTIFY;
constexpr EFI_TPL kVariableServicesTpl = TPL_CALLBACK;
constexpr EFI_TPL kTimeServicesTpl = TPL_CALLBACK;
constexpr EFI_TPL kAnyTpl = TPL_HIGH_LEVEL;

// The default real-time clock: 2026-01-01 00:00:00, time zone unspecified.
constexpr int16_t kUnspecifiedTimezone = 0x07FF;
constexpr EFI_TIME kDefaultRtc = {2026, 1, 1, 0, 0, 0, 0, 0, kUnspecifiedTimezone, 0, 0};

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string Ptr(const void *p) { return p == nullptr ? "null" : Hex(reinterpret_cast<uintptr_t>(p)); }

std::string TplText(EFI_TPL tpl) {
  switch (tpl) {
    case TPL_APPLICATION:
      return "TPL_APPLICATION";
    case TPL_CALLBACK:
      return "TPL_CALLBACK";
    case TPL_NOTIFY:
      return "TPL_NOTIFY";
    case TPL_HIGH_LEVEL:
      return "TPL_HIGH_LEVEL";
    default:
      return "TPL " + std::to_string(tpl);
  }
}

std::string MemoryTypeName(EFI_MEMORY_TYPE type) {
  switch (type) {
    case EfiBootServicesData:
      return "EfiBootServicesData";
    case EfiRuntimeServicesData:
      return "EfiRuntimeServicesData";
    case EfiBootServicesCode:
      return "EfiBootServicesCode";
    case EfiRuntimeServicesCode:
      return "EfiRuntimeServicesCode";
    case EfiLoaderData:
      return "EfiLoaderData";
    case EfiACPIReclaimMemory:
      return "EfiACPIReclaimMemory";
    case EfiACPIMemoryNVS:
      return "EfiACPIMemoryNVS";
    default:
      return "memory type " + std::to_string(static_cast<uint32_t>(type));
  }
}

std::u16string NameOf(const CHAR16 *name) {
  std::u16string text;
  if (name == nullptr) return text;
  for (size_t i = 0; name[i] != 0 && i < 4096; ++i) text.push_back(name[i]);
  return text;
}

// CRC-32 as used by UEFI tables: reflected polynomial 0xEDB88320, initial
// value and final XOR 0xFFFFFFFF.
struct Crc32Table {
  uint32_t entry[256];
  Crc32Table() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entry[i] = c;
    }
  }
};

uint32_t Crc32(const uint8_t *data, size_t size) {
  static const Crc32Table table;
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) crc = table.entry[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t &y, unsigned &m, unsigned &d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

struct GuidNames {
  std::mutex lock;
  std::vector<std::pair<EFI_GUID, std::string>> names;
  GuidNames() {
    names = {
        {kIpmiTransportProtocolGuid, "IpmiTransport"},
        {kBmcSelfTestLogProtocolGuid, "BmcSelfTestLog"},
        {kBmcSettingsProtocolGuid, "BmcSettingsProtocol"},
        {kServerSetupGuid, "ServerSetup vendor"},
        {kPcdProtocolGuid, "PCD"},
        {kPostMessageProtocolGuid, "PostMessageProtocol"},
        {kStatusCodeRuntimeProtocolGuid, "StatusCodeRuntime"},
        {kRealTimeClockArchProtocolGuid, "RealTimeClockArch"},
        {kResetArchProtocolGuid, "ResetArch"},
        {kEventGroupExitBootServicesGuid, "ExitBootServices group"},
        {kEventGroupVirtualAddressChangeGuid, "VirtualAddressChange group"},
        {kEventGroupEndOfDxeGuid, "EndOfDxe group"},
        {kAcpi20TableGuid, "ACPI 2.0 table"},
        {kIpmiDxeCallerIdGuid, "IpmiDxe caller id"},
        {kSmbiosProtocolGuid, "SMBIOS"},
        {kAcpiTableProtocolGuid, "ACPI table"},
        {kAcpiSdtProtocolGuid, "ACPI SDT"},
        {kI2cMasterProtocolGuid, "I2cMaster"},
        {kUsbIoProtocolGuid, "UsbIo"},
    };
  }
};

GuidNames &Names() {
  static GuidNames names;
  return names;
}

// The runtime memory of the DoubleMapped mode: one memory file mapped three
// times. The physical and the virtual view lie in one reserved range (the
// gap between them stays inaccessible, so that nothing else is mapped
// there); the host view is the firmware's own, accessible in every phase.
// Shared mappings: a forked child (a death test) writes into the parent's
// memory too.
class RuntimeRegion {
 public:
  static constexpr size_t kSize = SimFirmware::kRuntimeRegionSize;
  static constexpr uint64_t kDistance = SimFirmware::kRuntimeViewDistance;

  RuntimeRegion() {
    fd_ = memfd_create("sim-runtime-memory", MFD_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("runtime region: memfd_create failed");
    if (ftruncate(fd_, static_cast<off_t>(kSize)) != 0) {
      close(fd_);
      throw std::runtime_error("runtime region: ftruncate failed");
    }
    void *reserved = mmap(nullptr, kReservedSize, PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    void *host = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (reserved == MAP_FAILED || host == MAP_FAILED) {
      if (reserved != MAP_FAILED) munmap(reserved, kReservedSize);
      if (host != MAP_FAILED) munmap(host, kSize);
      close(fd_);
      throw std::runtime_error("runtime region: cannot reserve address space");
    }
    physical_ = static_cast<uint8_t *>(reserved);
    virtual_ = physical_ + kDistance;
    host_ = static_cast<uint8_t *>(host);
    void *p = mmap(physical_, kSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd_, 0);
    void *v = mmap(virtual_, kSize, PROT_NONE, MAP_SHARED | MAP_FIXED, fd_, 0);
    if (p == MAP_FAILED || v == MAP_FAILED) {
      Release();
      throw std::runtime_error("runtime region: cannot map the two views");
    }
  }
  ~RuntimeRegion() { Release(); }
  RuntimeRegion(const RuntimeRegion &) = delete;
  RuntimeRegion &operator=(const RuntimeRegion &) = delete;

  // The operating system's address map takes over: only the virtual view
  // is reachable from now on.
  void Switch() {
    if (mprotect(physical_, kSize, PROT_NONE) != 0 ||
        mprotect(virtual_, kSize, PROT_READ | PROT_WRITE) != 0) {
      throw std::runtime_error("runtime region: mprotect failed");
    }
  }

  bool InPhysical(uintptr_t a) const { return Within(a, physical_); }
  bool InVirtual(uintptr_t a) const { return Within(a, virtual_); }
  uint8_t *Physical(size_t offset) const { return physical_ + offset; }
  uint8_t *Host(size_t offset) const { return host_ + offset; }
  size_t OffsetOf(uintptr_t a) const {
    return InVirtual(a) ? a - reinterpret_cast<uintptr_t>(virtual_)
                        : a - reinterpret_cast<uintptr_t>(physical_);
  }

 private:
  static constexpr size_t kReservedSize = kDistance + kSize;

  bool Within(uintptr_t a, const uint8_t *base) const {
    const uintptr_t b = reinterpret_cast<uintptr_t>(base);
    return a >= b && a < b + kSize;
  }

  void Release() {
    munmap(physical_, kReservedSize);
    munmap(host_, kSize);
    close(fd_);
  }

  int fd_ = -1;
  uint8_t *physical_ = nullptr;
  uint8_t *virtual_ = nullptr;
  uint8_t *host_ = nullptr;
};

}  // namespace

std::string TplName(EFI_TPL tpl) { return TplText(tpl); }

std::string GuidToString(const EFI_GUID &g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::string GuidName(const EFI_GUID &guid) {
  GuidNames &names = Names();
  std::lock_guard<std::mutex> hold(names.lock);
  for (const auto &entry : names.names) {
    if (GuidEqual(entry.first, guid)) return entry.second;
  }
  return GuidToString(guid);
}

void NameGuid(const EFI_GUID &guid, const std::string &name) {
  GuidNames &names = Names();
  std::lock_guard<std::mutex> hold(names.lock);
  for (auto &entry : names.names) {
    if (GuidEqual(entry.first, guid)) {
      entry.second = name;
      return;
    }
  }
  names.names.emplace_back(guid, name);
}

std::string Narrow(const std::u16string &text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  return out;
}

// ---------------------------------------------------------------------------
// Firmware state.

struct SimFirmware::Impl {
  struct Block {
    EFI_MEMORY_TYPE type;
    size_t size;
    uint64_t sequence;
    const char *origin;
    // DoubleMapped runtime pool: the block's span in the region, guards
    // included (front guard, the block, rear guard up to the span's end).
    bool inRegion = false;
    size_t spanOffset = 0;
    size_t spanLength = 0;
  };

  struct Event {
    uint64_t id;
    uint32_t type;
    EFI_TPL tpl;
    EFI_EVENT_NOTIFY notify;
    void *context;
    std::optional<EFI_GUID> group;
    bool signalled = false;
    bool queued = false;
    bool closed = false;
  };

  struct Handle {
    uint64_t id;
    std::vector<std::pair<EFI_GUID, void *>> protocols;
    bool live = true;
  };

  struct Registration {
    EFI_GUID guid;
    Event *event;
    std::deque<std::pair<Handle *, void *>> pending;  // installed, not yet located
    bool live = true;
  };

  struct ServiceFault {
    EFI_STATUS status;
    uint64_t countdown;  // calls until it strikes (1: the next)
    bool always;
  };

  struct VariableFault {
    EFI_STATUS status;
    bool always;
  };

  Impl(SimFirmware &owner, VirtualClock &clock) : owner(owner), clock(clock) {}

  SimFirmware &owner;
  VirtualClock &clock;
  int slot = -1;

  EFI_SYSTEM_TABLE systemTable{};
  EFI_BOOT_SERVICES bootServices{};
  EFI_RUNTIME_SERVICES runtimeServices{};
  // The tables as handed to the driver, and as the firmware writes them:
  // both the members above, or in DoubleMapped mode the copies in the
  // runtime region (physical view, host view).
  EFI_SYSTEM_TABLE *systemTableOut = &systemTable;
  EFI_SYSTEM_TABLE *systemTableHost = &systemTable;
  EFI_RUNTIME_SERVICES *runtimeServicesOut = &runtimeServices;
  std::u16string vendor = u"Simulated firmware";
  std::vector<EFI_CONFIGURATION_TABLE> configTables;

  // pool
  std::unordered_map<void *, Block> blocks;
  std::unordered_set<void *> freedBlocks;
  uint64_t allocationCalls = 0;
  uint64_t failAllocationAtCall = 0;  // absolute call number, 0 none

  // events
  uint64_t nextId = 1;
  std::vector<std::unique_ptr<Event>> events;  // every event ever created, never freed
  bool reuseClosedEvents = false;
  std::vector<Event *> closedEvents;  // reusable records, most recently closed last
  std::unordered_map<const void *, Event *> openEvents;
  std::deque<Event *> queue[kTplLevels];
  EFI_TPL tpl = TPL_APPLICATION;

  // protocol database
  std::vector<std::unique_ptr<Handle>> handles;  // creation order, never freed
  std::unordered_map<const void *, Handle *> liveHandles;
  std::vector<std::unique_ptr<Registration>> registrations;
  std::unordered_map<const void *, Registration *> liveRegistrations;

  // variables
  std::vector<Variable> variables;
  std::map<std::u16string, VariableFault> getVariableFaults;
  std::map<std::u16string, VariableFault> setVariableFaults;
  std::vector<ServiceCall> variableCalls;

  // time
  EFI_TIME rtcBase = kDefaultRtc;
  uint64_t rtcSetAtNs = 0;
  EFI_STATUS getTimeFault = EFI_SUCCESS;

  // phases
  bool exited = false;
  bool inExitBootServicesNotify = false;
  bool inVirtualAddressChange = false;
  bool virtualMode = false;
  std::optional<SystemReset> reset;
  std::vector<uint64_t> convertedPointers;
  uint64_t convertRefusals = 0;
  PointerConversion conversion = PointerConversion::Identity;

  // DoubleMapped: the region, its untouched tail and the freed ranges
  // (offset -> length, coalesced). New blocks come from the tail first, so
  // that freed memory is reused as late as possible.
  std::unique_ptr<RuntimeRegion> region;
  size_t regionTail = kRegionPoolStart;
  std::map<size_t, size_t> regionFree;

  // DXE services: the GCD memory space map, base -> range, covering
  // [0, kGcdTop) without gaps; the runtime MMIO of the address switch; the
  // board whose MMIO follows it.
  struct GcdRange {
    uint64_t length;
    EFI_GCD_MEMORY_TYPE type;
    uint64_t capabilities;
    uint64_t attributes;
  };
  EFI_DXE_SERVICES dxeServices{};
  bool dxeProvided = false;
  std::map<uint64_t, GcdRange> gcd{{0, GcdRange{kGcdTop, EfiGcdMemoryTypeNonExistent, 0, 0}}};
  std::vector<MmioMapping> runtimeMmio;
  Board *board = nullptr;
  bool boardMapped = false;

  std::vector<ServiceCall> calls;
  // Keyed by the service names, which are string literals.
  std::unordered_map<std::string_view, uint64_t> callCounts;
  std::unordered_map<std::string, ServiceFault> serviceFaults;

  ~Impl() {
    for (auto &entry : blocks) {
      if (!entry.second.inRegion) std::free(entry.first);
    }
    if (boardMapped && board != nullptr) board->ClearVirtualMmioMap();
  }

  // --- bookkeeping --------------------------------------------------------

  [[noreturn]] void Violation(const std::string &text) const { throw FirmwareViolation(text); }

  EFI_STATUS Log(const char *service, std::string detail, EFI_STATUS status) {
    calls.push_back(ServiceCall{service, std::move(detail), status, clock.NowNs()});
    return status;
  }

  // Entry checks of every boot service: the boot is still on, boot services
  // still exist and the caller's TPL is within the service's limit.
  void EnterBoot(const char *service, EFI_TPL limit) {
    EnterAny(service);
    if (exited) Violation(std::string(service) + " called after ExitBootServices");
    CheckTpl(service, limit);
  }

  // Entry checks of every runtime service: the boot is still on and the
  // caller's TPL is within the service's limit (after ExitBootServices the
  // TPL is TPL_APPLICATION but inside the virtual-address-change
  // notifications, where only ConvertPointer belongs).
  void EnterRuntime(const char *service, EFI_TPL limit) {
    EnterAny(service);
    CheckTpl(service, limit);
  }

  void CheckTpl(const char *service, EFI_TPL limit) const {
    if (tpl > limit) {
      Violation(std::string(service) + " called at " + TplText(tpl) + " (allowed up to " +
                TplText(limit) + ")");
    }
  }

  void EnterAny(const char *service) {
    ++callCounts[service];
    if (reset) Violation(std::string(service) + " called after ResetSystem");
  }

  // A fault injected with FailService for this call, if one strikes now.
  std::optional<EFI_STATUS> Injected(const char *service) {
    if (serviceFaults.empty()) return std::nullopt;
    auto it = serviceFaults.find(service);
    if (it == serviceFaults.end()) return std::nullopt;
    ServiceFault &fault = it->second;
    if (fault.countdown > 1) {
      --fault.countdown;
      return std::nullopt;
    }
    const EFI_STATUS status = fault.status;
    if (!fault.always) serviceFaults.erase(it);
    return status;
  }

  // --- pool ---------------------------------------------------------------

  static bool ValidPoolType(EFI_MEMORY_TYPE type) {
    const uint32_t t = static_cast<uint32_t>(type);
    if (t >= 0x70000000u) return true;  // OEM and OS-loader ranges
    if (t >= EfiMaxMemoryType) return false;
    return type != EfiConventionalMemory && type != EfiPersistentMemory &&
           type != EfiUnusableMemory;
  }

  EFI_STATUS Allocate(EFI_MEMORY_TYPE type, size_t size, void **buffer, const char *origin) {
    if (inExitBootServicesNotify) {
      Violation(std::string(origin) +
                " allocates memory inside an ExitBootServices notification");
    }
    const uint64_t call = ++allocationCalls;
    if (failAllocationAtCall != 0 && call == failAllocationAtCall) {
      failAllocationAtCall = 0;
      *buffer = nullptr;
      return EFI_OUT_OF_RESOURCES;
    }
    if (region && (type == EfiRuntimeServicesData || type == EfiRuntimeServicesCode)) {
      return AllocateInRegion(type, size, buffer, call, origin);
    }
    void *block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) return EFI_OUT_OF_RESOURCES;
    std::memset(block, kGarbageByte, size);
    blocks.emplace(block, Block{type, size, call, origin});
    freedBlocks.erase(block);
    *buffer = block;
    return EFI_SUCCESS;
  }

  // --- the runtime region (DoubleMapped) ------------------------------------

  EFI_STATUS AllocateInRegion(EFI_MEMORY_TYPE type, size_t size, void **buffer, uint64_t call,
                              const char *origin) {
    *buffer = nullptr;
    if (size > RuntimeRegion::kSize) return EFI_OUT_OF_RESOURCES;
    const size_t rounded = (size + kRegionAlignment - 1) & ~(kRegionAlignment - 1);
    const size_t span = kGuardSize + rounded + kGuardSize;
    size_t offset = 0;
    if (regionTail + span <= RuntimeRegion::kSize) {
      offset = regionTail;
      regionTail += span;
    } else {
      auto it = std::find_if(regionFree.begin(), regionFree.end(),
                             [&](const auto &range) { return range.second >= span; });
      if (it == regionFree.end()) return EFI_OUT_OF_RESOURCES;
      offset = it->first;
      const size_t rest = it->second - span;
      regionFree.erase(it);
      if (rest != 0) regionFree.emplace(offset + span, rest);
    }
    uint8_t *host = region->Host(offset);
    std::memset(host, kGuardByte, kGuardSize);
    std::memset(host + kGuardSize, kGarbageByte, size);
    std::memset(host + kGuardSize + size, kGuardByte, span - kGuardSize - size);
    void *block = region->Physical(offset + kGuardSize);
    Block record{type, size, call, origin};
    record.inRegion = true;
    record.spanOffset = offset;
    record.spanLength = span;
    blocks.emplace(block, record);
    freedBlocks.erase(block);
    *buffer = block;
    return EFI_SUCCESS;
  }

  void ReleaseInRegion(size_t offset, size_t length) {
    auto next = regionFree.lower_bound(offset);
    if (next != regionFree.end() && offset + length == next->first) {
      length += next->second;
      next = regionFree.erase(next);
    }
    if (next != regionFree.begin()) {
      auto previous = std::prev(next);
      if (previous->first + previous->second == offset) {
        previous->second += length;
        return;
      }
    }
    regionFree.emplace(offset, length);
  }

  // Text of the damage to a block's guard bytes, or empty.
  std::string GuardDamage(const void *address, const Block &block) const {
    const uint8_t *span = region->Host(block.spanOffset);
    size_t before = 0;
    for (size_t i = 0; i < kGuardSize; ++i) before += span[i] != kGuardByte;
    size_t after = 0;
    for (size_t i = kGuardSize + block.size; i < block.spanLength; ++i) {
      after += span[i] != kGuardByte;
    }
    if (before == 0 && after == 0) return {};
    std::string text = "runtime pool block at " + Ptr(address) + " (" +
                       std::to_string(block.size) + " bytes):";
    if (before != 0) text += " " + std::to_string(before) + " guard bytes before its start";
    if (before != 0 && after != 0) text += " and";
    if (after != 0) text += " " + std::to_string(after) + " guard bytes after its end";
    return text + " overwritten";
  }

  std::vector<std::string> RegionDamage() const {
    std::vector<std::string> out;
    if (!region) return out;
    std::vector<std::pair<uint64_t, std::string>> found;
    for (const auto &entry : blocks) {
      if (!entry.second.inRegion) continue;
      std::string damage = GuardDamage(entry.first, entry.second);
      if (!damage.empty()) found.emplace_back(entry.second.sequence, std::move(damage));
    }
    std::sort(found.begin(), found.end());
    for (auto &f : found) out.push_back(std::move(f.second));
    return out;
  }

  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer) {
    EnterBoot("AllocatePool", kMemoryServicesTpl);
    std::string detail = MemoryTypeName(type) + ", " + std::to_string(size);
    EFI_STATUS status;
    if (buffer == nullptr || !ValidPoolType(type)) {
      status = EFI_INVALID_PARAMETER;
    } else if (auto injected = Injected("AllocatePool")) {
      *buffer = nullptr;
      status = *injected;
    } else {
      status = Allocate(type, size, buffer, "AllocatePool");
      if (status == EFI_SUCCESS) detail += " -> " + Ptr(*buffer);
    }
    return Log("AllocatePool", std::move(detail), status);
  }

  EFI_STATUS FreePool(void *buffer) {
    EnterBoot("FreePool", kMemoryServicesTpl);
    if (inExitBootServicesNotify) Violation("FreePool inside an ExitBootServices notification");
    if (buffer == nullptr) return Log("FreePool", "null", EFI_INVALID_PARAMETER);
    auto it = blocks.find(buffer);
    if (it == blocks.end()) {
      if (freedBlocks.count(buffer) != 0) Violation("FreePool of " + Ptr(buffer) + ": double free");
      for (const auto &entry : blocks) {
        auto *start = static_cast<uint8_t *>(entry.first);
        auto *p = static_cast<uint8_t *>(buffer);
        if (p > start && p < start + entry.second.size) {
          Violation("FreePool of " + Ptr(buffer) + ": inside the block at " + Ptr(start) +
                    ", not its start");
        }
      }
      Violation("FreePool of " + Ptr(buffer) + ": not a pool block");
    }
    const std::string detail = Ptr(buffer) + " (" + std::to_string(it->second.size) + " bytes)";
    const bool inRegion = it->second.inRegion;
    if (inRegion) {
      const std::string damage = GuardDamage(buffer, it->second);
      if (!damage.empty()) Violation("FreePool of " + Ptr(buffer) + ": " + damage);
      std::memset(region->Host(it->second.spanOffset), kFreedByte, it->second.spanLength);
      ReleaseInRegion(it->second.spanOffset, it->second.spanLength);
    } else {
      std::memset(buffer, kFreedByte, it->second.size);
    }
    // Bookkeeping before the free: g++ 12 at -O2 reports any use of the
    // pointer value after free() (-Wuse-after-free), even as a map key.
    blocks.erase(it);
    freedBlocks.insert(buffer);
    if (!inRegion) std::free(buffer);
    return Log("FreePool", detail, EFI_SUCCESS);
  }

  // --- TPL and events -----------------------------------------------------

  EFI_TPL RaiseTpl(EFI_TPL newTpl) {
    EnterBoot("RaiseTPL", kAnyTpl);
    if (newTpl > TPL_HIGH_LEVEL) Violation("RaiseTPL to " + TplText(newTpl));
    if (newTpl < tpl) Violation("RaiseTPL to " + TplText(newTpl) + " below " + TplText(tpl));
    const EFI_TPL old = tpl;
    tpl = newTpl;
    Log("RaiseTPL", TplText(newTpl), EFI_SUCCESS);
    return old;
  }

  void RestoreTpl(EFI_TPL oldTpl) {
    EnterBoot("RestoreTPL", kAnyTpl);
    if (oldTpl > tpl) Violation("RestoreTPL to " + TplText(oldTpl) + " above " + TplText(tpl));
    Log("RestoreTPL", TplText(oldTpl), EFI_SUCCESS);
    DispatchDownTo(oldTpl);
  }

  // Runs every queued notification above target, highest level first and in
  // queue order within a level, each at its own TPL; ends at target.
  void DispatchDownTo(EFI_TPL target) {
    for (;;) {
      size_t level = kTplLevels;
      for (size_t l = kTplLevels; l-- > target + 1;) {
        if (!queue[l].empty()) {
          level = l;
          break;
        }
      }
      if (level == kTplLevels) break;
      Event *event = queue[level].front();
      queue[level].pop_front();
      event->queued = false;
      if (event->type & EVT_NOTIFY_SIGNAL) event->signalled = false;
      tpl = level;
      event->notify(event, event->context);
      if (tpl != level) {
        const EFI_TPL left = tpl;
        tpl = level;
        Violation("notify function " + Ptr(reinterpret_cast<const void *>(event->notify)) +
                  " returned at " + TplText(left) + " instead of " + TplText(level));
      }
    }
    tpl = target;
  }

  Event *OpenEvent(const char *service, EFI_EVENT handle) {
    auto it = openEvents.find(handle);
    if (it != openEvents.end()) return it->second;
    for (const auto &event : events) {
      if (event.get() == handle) {
        Violation(std::string(service) + " of event " + Ptr(handle) + ", which is closed");
      }
    }
    Violation(std::string(service) + " of " + Ptr(handle) + ", which is not an event");
  }

  void SignalOne(Event *event) {
    if (event->signalled) return;
    event->signalled = true;
    if ((event->type & EVT_NOTIFY_SIGNAL) && !event->queued) {
      event->queued = true;
      queue[event->tpl].push_back(event);
    }
  }

  // Signals the event, or every open event of its group.
  void SignalGroupOrOne(Event *event) {
    if (!event->group) {
      SignalOne(event);
      return;
    }
    SignalGroup(*event->group);
  }

  void SignalGroup(const EFI_GUID &group) {
    // Creation order: the order real firmware keeps its signal list in.
    for (const auto &e : events) {
      if (!e->closed && e->group && GuidEqual(*e->group, group)) SignalOne(e.get());
    }
  }

  bool PendingAbove(EFI_TPL level) const {
    for (size_t l = level + 1; l < kTplLevels; ++l) {
      if (!queue[l].empty()) return true;
    }
    return false;
  }

  void DispatchPending() {
    if (PendingAbove(tpl)) DispatchDownTo(tpl);
  }

  static bool ValidEventType(uint32_t type) {
    if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
      return true;
    }
    constexpr uint32_t kKnown = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;
    if (type & ~kKnown) return false;
    return (type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) !=
           (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL);
  }

  EFI_STATUS CreateEventCommon(const char *service, uint32_t type, EFI_TPL notifyTpl,
                               EFI_EVENT_NOTIFY notify, const void *context, const EFI_GUID *group,
                               EFI_EVENT *out, std::string &detail) {
    detail = Hex(type) + ", " + TplText(notifyTpl) + ", notify " +
             Ptr(reinterpret_cast<const void *>(notify)) + ", context " + Ptr(context);
    if (group != nullptr) detail += ", group " + GuidName(*group);
    if (out == nullptr || !ValidEventType(type)) return EFI_INVALID_PARAMETER;
    *out = nullptr;
    if (type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) {
      if (notify == nullptr || notifyTpl <= TPL_APPLICATION || notifyTpl >= TPL_HIGH_LEVEL) {
        return EFI_INVALID_PARAMETER;
      }
    }
    std::optional<EFI_GUID> eventGroup;
    if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
      if (group != nullptr) return EFI_INVALID_PARAMETER;
      eventGroup = type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? kEventGroupExitBootServicesGuid
                                                         : kEventGroupVirtualAddressChangeGuid;
    } else if (group != nullptr) {
      eventGroup = *group;
    }
    if (auto injected = Injected(service)) return *injected;
    Event *raw = nullptr;
    if (reuseClosedEvents && !closedEvents.empty()) {
      raw = closedEvents.back();
      closedEvents.pop_back();
      *raw = Event{};
    } else {
      events.push_back(std::make_unique<Event>());
      raw = events.back().get();
    }
    raw->id = nextId++;
    raw->type = type;
    raw->tpl = notifyTpl;
    raw->notify = notify;
    raw->context = const_cast<void *>(context);
    raw->group = eventGroup;
    openEvents.emplace(raw, raw);
    *out = raw;
    detail += " -> " + Ptr(raw);
    return EFI_SUCCESS;
  }

  EFI_STATUS CreateEvent(uint32_t type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, void *context,
                         EFI_EVENT *out) {
    EnterBoot("CreateEvent", kEventServicesTpl);
    std::string detail;
    const EFI_STATUS status =
        CreateEventCommon("CreateEvent", type, notifyTpl, notify, context, nullptr, out, detail);
    return Log("CreateEvent", std::move(detail), status);
  }

  EFI_STATUS CreateEventEx(uint32_t type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify,
                           const void *context, const EFI_GUID *group, EFI_EVENT *out) {
    EnterBoot("CreateEventEx", kEventServicesTpl);
    std::string detail;
    const EFI_STATUS status =
        CreateEventCommon("CreateEventEx", type, notifyTpl, notify, context, group, out, detail);
    return Log("CreateEventEx", std::move(detail), status);
  }

  EFI_STATUS SignalEvent(EFI_EVENT handle) {
    EnterBoot("SignalEvent", kAnyTpl);
    if (handle == nullptr) return Log("SignalEvent", "null", EFI_INVALID_PARAMETER);
    Event *event = OpenEvent("SignalEvent", handle);
    if (auto injected = Injected("SignalEvent")) return Log("SignalEvent", Ptr(handle), *injected);
    Log("SignalEvent", Ptr(handle), EFI_SUCCESS);
    SignalGroupOrOne(event);
    DispatchPending();
    return EFI_SUCCESS;
  }

  void Close(Event *event) {
    event->closed = true;
    event->signalled = false;
    if (event->queued) {
      auto &q = queue[event->tpl];
      q.erase(std::remove(q.begin(), q.end(), event), q.end());
      event->queued = false;
    }
    openEvents.erase(event);
    if (reuseClosedEvents) closedEvents.push_back(event);
    // Closing an event withdraws its protocol-notify registrations.
    for (auto &reg : registrations) {
      if (reg->live && reg->event == event) {
        reg->live = false;
        reg->pending.clear();
        liveRegistrations.erase(reg.get());
      }
    }
  }

  EFI_STATUS CloseEvent(EFI_EVENT handle) {
    EnterBoot("CloseEvent", kEventServicesTpl);
    if (handle == nullptr) return Log("CloseEvent", "null", EFI_INVALID_PARAMETER);
    Event *event = OpenEvent("CloseEvent", handle);
    if (auto injected = Injected("CloseEvent")) return Log("CloseEvent", Ptr(handle), *injected);
    Close(event);
    return Log("CloseEvent", Ptr(handle), EFI_SUCCESS);
  }

  // --- protocol database ---------------------------------------------------

  Handle *LiveHandle(const void *handle) {
    auto it = liveHandles.find(handle);
    return it == liveHandles.end() ? nullptr : it->second;
  }

  Handle *NewHandle() {
    auto handle = std::make_unique<Handle>();
    handle->id = nextId++;
    Handle *raw = handle.get();
    handles.push_back(std::move(handle));
    liveHandles.emplace(raw, raw);
    return raw;
  }

  static void *Find(const Handle &handle, const EFI_GUID &guid) {
    for (const auto &p : handle.protocols) {
      if (GuidEqual(p.first, guid)) return p.second;
    }
    return nullptr;
  }

  static bool Has(const Handle &handle, const EFI_GUID &guid) {
    for (const auto &p : handle.protocols) {
      if (GuidEqual(p.first, guid)) return true;
    }
    return false;
  }

  // The database part of an installation; notifications are signalled, and
  // dispatched before returning when the caller's TPL allows.
  EFI_STATUS Install(EFI_HANDLE *handle, const EFI_GUID &guid, void *interface) {
    Handle *target = nullptr;
    if (*handle != nullptr) {
      target = LiveHandle(*handle);
      if (target == nullptr) return EFI_INVALID_PARAMETER;
      if (Has(*target, guid)) return EFI_INVALID_PARAMETER;
    } else {
      target = NewHandle();
      *handle = target;
    }
    target->protocols.emplace_back(guid, interface);
    for (auto &reg : registrations) {
      if (reg->live && GuidEqual(reg->guid, guid)) {
        reg->pending.emplace_back(target, interface);
        SignalGroupOrOne(reg->event);
      }
    }
    DispatchPending();
    return EFI_SUCCESS;
  }

  EFI_STATUS Uninstall(EFI_HANDLE handle, const EFI_GUID &guid, void *interface, bool anyInterface) {
    Handle *target = LiveHandle(handle);
    if (target == nullptr) return EFI_INVALID_PARAMETER;
    auto &list = target->protocols;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto &p) {
      return GuidEqual(p.first, guid) && (anyInterface || p.second == interface);
    });
    if (it == list.end()) return EFI_NOT_FOUND;
    void *removed = it->second;
    list.erase(it);
    for (auto &reg : registrations) {
      auto &pending = reg->pending;
      pending.erase(std::remove_if(pending.begin(), pending.end(),
                                   [&](const auto &p) {
                                     return p.first == target && p.second == removed &&
                                            GuidEqual(reg->guid, guid);
                                   }),
                    pending.end());
    }
    if (list.empty()) {
      target->live = false;
      liveHandles.erase(target);
    }
    return EFI_SUCCESS;
  }

  EFI_STATUS InstallProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *guid,
                                      EFI_INTERFACE_TYPE type, void *interface) {
    EnterBoot("InstallProtocolInterface", kProtocolServicesTpl);
    std::string detail = (guid ? GuidName(*guid) : std::string("null")) + ", interface " +
                         Ptr(interface) + ", handle " + (handle ? Ptr(*handle) : "null");
    if (handle == nullptr || guid == nullptr || type != EFI_NATIVE_INTERFACE) {
      return Log("InstallProtocolInterface", std::move(detail), EFI_INVALID_PARAMETER);
    }
    if (auto injected = Injected("InstallProtocolInterface")) {
      return Log("InstallProtocolInterface", std::move(detail), *injected);
    }
    const EFI_GUID protocol = *guid;
    // Logged before the notifications run so that the log keeps call order.
    const size_t logIndex = calls.size();
    Log("InstallProtocolInterface", detail, EFI_SUCCESS);
    const EFI_STATUS status = Install(handle, protocol, interface);
    calls[logIndex].status = status;
    if (status == EFI_SUCCESS) {
      calls[logIndex].detail += " -> " + Ptr(*handle);
      if (owner.onDriverInstall) owner.onDriverInstall(*handle, protocol, interface);
    }
    return status;
  }

  EFI_STATUS UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *guid, void *interface) {
    EnterBoot("UninstallProtocolInterface", kProtocolServicesTpl);
    std::string detail = (guid ? GuidName(*guid) : std::string("null")) + ", interface " +
                         Ptr(interface) + ", handle " + Ptr(handle);
    if (handle == nullptr || guid == nullptr) {
      return Log("UninstallProtocolInterface", std::move(detail), EFI_INVALID_PARAMETER);
    }
    if (auto injected = Injected("UninstallProtocolInterface")) {
      return Log("UninstallProtocolInterface", std::move(detail), *injected);
    }
    const EFI_STATUS status = Uninstall(handle, *guid, interface, false);
    return Log("UninstallProtocolInterface", std::move(detail), status);
  }

  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID *guid, void **interface) {
    EnterBoot("HandleProtocol", kProtocolServicesTpl);
    std::string detail = (guid ? GuidName(*guid) : std::string("null")) + ", handle " + Ptr(handle);
    if (interface != nullptr) *interface = nullptr;
    if (handle == nullptr || guid == nullptr || interface == nullptr) {
      return Log("HandleProtocol", std::move(detail), EFI_INVALID_PARAMETER);
    }
    if (auto injected = Injected("HandleProtocol")) {
      return Log("HandleProtocol", std::move(detail), *injected);
    }
    Handle *target = LiveHandle(handle);
    if (target == nullptr) return Log("HandleProtocol", std::move(detail), EFI_INVALID_PARAMETER);
    if (!Has(*target, *guid)) return Log("HandleProtocol", std::move(detail), EFI_UNSUPPORTED);
    *interface = Find(*target, *guid);
    return Log("HandleProtocol", detail + " -> " + Ptr(*interface), EFI_SUCCESS);
  }

  EFI_STATUS RegisterProtocolNotify(const EFI_GUID *guid, EFI_EVENT handle, void **key) {
    EnterBoot("RegisterProtocolNotify", kProtocolServicesTpl);
    std::string detail = (guid ? GuidName(*guid) : std::string("null")) + ", event " + Ptr(handle);
    if (guid == nullptr || handle == nullptr || key == nullptr) {
      return Log("RegisterProtocolNotify", std::move(detail), EFI_INVALID_PARAMETER);
    }
    Event *event = OpenEvent("RegisterProtocolNotify", handle);
    if (auto injected = Injected("RegisterProtocolNotify")) {
      return Log("RegisterProtocolNotify", std::move(detail), *injected);
    }
    auto reg = std::make_unique<Registration>();
    reg->guid = *guid;
    reg->event = event;
    Registration *raw = reg.get();
    registrations.push_back(std::move(reg));
    liveRegistrations.emplace(raw, raw);
    *key = raw;
    return Log("RegisterProtocolNotify", detail + " -> key " + Ptr(raw), EFI_SUCCESS);
  }

  Registration *LiveRegistration(const char *service, const void *key) {
    auto it = liveRegistrations.find(key);
    if (it != liveRegistrations.end()) return it->second;
    for (const auto &reg : registrations) {
      if (reg.get() == key) {
        Violation(std::string(service) + " with registration key " + Ptr(key) +
                  " whose event is closed");
      }
    }
    Violation(std::string(service) + " with " + Ptr(key) + ", which is not a registration key");
  }

  // The handles a search finds. ByRegisterNotify yields the next handle
  // installed since the last search with the key; consume removes it.
  EFI_STATUS Search(const char *service, EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid,
                    void *key, bool consume, std::vector<EFI_HANDLE> &found) {
    found.clear();
    switch (type) {
      case AllHandles:
        for (const auto &h : handles) {
          if (h->live) found.push_back(h.get());
        }
        break;
      case ByProtocol:
        if (guid == nullptr) return EFI_INVALID_PARAMETER;
        for (const auto &h : handles) {
          if (h->live && Has(*h, *guid)) found.push_back(h.get());
        }
        break;
      case ByRegisterNotify: {
        if (key == nullptr) return EFI_INVALID_PARAMETER;
        Registration *reg = LiveRegistration(service, key);
        if (!reg->pending.empty()) {
          found.push_back(reg->pending.front().first);
          if (consume) reg->pending.pop_front();
        }
        break;
      }
      default:
        return EFI_INVALID_PARAMETER;
    }
    return found.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
  }

  static std::string SearchDetail(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, void *key) {
    switch (type) {
      case AllHandles:
        return "AllHandles";
      case ByProtocol:
        return "ByProtocol " + (guid ? GuidName(*guid) : std::string("null"));
      case ByRegisterNotify:
        return "ByRegisterNotify key " + Ptr(key);
      default:
        return "search type " + std::to_string(static_cast<uint32_t>(type));
    }
  }

  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, void *key,
                          UINTN *bufferSize, EFI_HANDLE *buffer) {
    EnterBoot("LocateHandle", kProtocolServicesTpl);
    std::string detail = SearchDetail(type, guid, key);
    if (bufferSize == nullptr || (*bufferSize > 0 && buffer == nullptr)) {
      return Log("LocateHandle", std::move(detail), EFI_INVALID_PARAMETER);
    }
    if (auto injected = Injected("LocateHandle")) {
      return Log("LocateHandle", std::move(detail), *injected);
    }
    std::vector<EFI_HANDLE> found;
    EFI_STATUS status = Search("LocateHandle", type, guid, key, false, found);
    if (status != EFI_SUCCESS) return Log("LocateHandle", std::move(detail), status);
    const UINTN needed = found.size() * sizeof(EFI_HANDLE);
    if (*bufferSize < needed) {
      *bufferSize = needed;
      return Log("LocateHandle", detail + ", needs " + std::to_string(needed),
                 EFI_BUFFER_TOO_SMALL);
    }
    if (buffer == nullptr) return Log("LocateHandle", std::move(detail), EFI_INVALID_PARAMETER);
    if (type == ByRegisterNotify) Search("LocateHandle", type, guid, key, true, found);
    std::memcpy(buffer, found.data(), needed);
    *bufferSize = needed;
    return Log("LocateHandle", detail + " -> " + std::to_string(found.size()) + " handles",
               EFI_SUCCESS);
  }

  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, void *key,
                                UINTN *count, EFI_HANDLE **buffer) {
    EnterBoot("LocateHandleBuffer", kProtocolServicesTpl);
    std::string detail = SearchDetail(type, guid, key);
    if (count == nullptr || buffer == nullptr) {
      return Log("LocateHandleBuffer", std::move(detail), EFI_INVALID_PARAMETER);
    }
    *count = 0;
    *buffer = nullptr;
    if (auto injected = Injected("LocateHandleBuffer")) {
      return Log("LocateHandleBuffer", std::move(detail), *injected);
    }
    std::vector<EFI_HANDLE> found;
    EFI_STATUS status = Search("LocateHandleBuffer", type, guid, key, false, found);
    if (status != EFI_SUCCESS) return Log("LocateHandleBuffer", std::move(detail), status);
    void *block = nullptr;
    status = Allocate(EfiBootServicesData, found.size() * sizeof(EFI_HANDLE), &block,
                      "LocateHandleBuffer");
    if (status != EFI_SUCCESS) return Log("LocateHandleBuffer", std::move(detail), status);
    if (type == ByRegisterNotify) Search("LocateHandleBuffer", type, guid, key, true, found);
    std::memcpy(block, found.data(), found.size() * sizeof(EFI_HANDLE));
    *buffer = static_cast<EFI_HANDLE *>(block);
    *count = found.size();
    return Log("LocateHandleBuffer",
               detail + " -> " + std::to_string(found.size()) + " handles at " + Ptr(block),
               EFI_SUCCESS);
  }

  EFI_STATUS LocateProtocol(const EFI_GUID *guid, void *key, void **interface) {
    EnterBoot("LocateProtocol", kProtocolServicesTpl);
    std::string detail = guid ? GuidName(*guid) : std::string("null");
    if (key != nullptr) detail += ", key " + Ptr(key);
    if (guid == nullptr || interface == nullptr) {
      return Log("LocateProtocol", std::move(detail), EFI_INVALID_PARAMETER);
    }
    *interface = nullptr;
    if (auto injected = Injected("LocateProtocol")) {
      return Log("LocateProtocol", std::move(detail), *injected);
    }
    if (key != nullptr) {
      Registration *reg = LiveRegistration("LocateProtocol", key);
      if (!GuidEqual(reg->guid, *guid)) {
        Violation("LocateProtocol of " + GuidName(*guid) + " with the registration key of " +
                  GuidName(reg->guid));
      }
      if (reg->pending.empty()) return Log("LocateProtocol", std::move(detail), EFI_NOT_FOUND);
      *interface = reg->pending.front().second;
      reg->pending.pop_front();
      return Log("LocateProtocol", detail + " -> " + Ptr(*interface), EFI_SUCCESS);
    }
    for (const auto &h : handles) {
      if (h->live && Has(*h, *guid)) {
        *interface = Find(*h, *guid);
        return Log("LocateProtocol", detail + " -> " + Ptr(*interface), EFI_SUCCESS);
      }
    }
    return Log("LocateProtocol", std::move(detail), EFI_NOT_FOUND);
  }

  // --- small services -----------------------------------------------------

  EFI_STATUS Stall(UINTN microseconds) {
    EnterBoot("Stall", kAnyTpl);
    if (auto injected = Injected("Stall")) {
      return Log("Stall", std::to_string(microseconds) + " us", *injected);
    }
    clock.AdvanceNs(static_cast<uint64_t>(microseconds) * 1000u);
    return Log("Stall", std::to_string(microseconds) + " us", EFI_SUCCESS);
  }

  EFI_STATUS CalculateCrc32(const void *data, UINTN size, uint32_t *crc) {
    EnterBoot("CalculateCrc32", kAnyTpl);
    std::string detail = Ptr(data) + ", " + std::to_string(size);
    if (data == nullptr || size == 0 || crc == nullptr) {
      return Log("CalculateCrc32", std::move(detail), EFI_INVALID_PARAMETER);
    }
    *crc = Crc32(static_cast<const uint8_t *>(data), size);
    return Log("CalculateCrc32", detail + " -> " + Hex(*crc), EFI_SUCCESS);
  }

  void CopyMem(void *destination, const void *source, UINTN length) {
    EnterBoot("CopyMem", kAnyTpl);
    if (length != 0) std::memmove(destination, source, length);
    Log("CopyMem", Ptr(destination) + " <- " + Ptr(source) + ", " + std::to_string(length),
        EFI_SUCCESS);
  }

  void SetMem(void *buffer, UINTN size, uint8_t value) {
    EnterBoot("SetMem", kAnyTpl);
    if (size != 0) std::memset(buffer, value, size);
    Log("SetMem", Ptr(buffer) + ", " + std::to_string(size) + ", " + Hex(value), EFI_SUCCESS);
  }

  // --- variables ----------------------------------------------------------

  Variable *FindVar(const std::u16string &name, const EFI_GUID &guid) {
    for (auto &v : variables) {
      if (v.name == name && GuidEqual(v.guid, guid)) return &v;
    }
    return nullptr;
  }

  static std::optional<EFI_STATUS> VariableFaultFor(std::map<std::u16string, VariableFault> &faults,
                                                    const std::u16string &name) {
    auto it = faults.find(name);
    if (it == faults.end()) return std::nullopt;
    const EFI_STATUS status = it->second.status;
    if (!it->second.always) faults.erase(it);
    return status;
  }

  EFI_STATUS LogVariable(const char *service, std::string detail, EFI_STATUS status) {
    variableCalls.push_back(ServiceCall{service, detail, status, clock.NowNs()});
    return Log(service, std::move(detail), status);
  }

  EFI_STATUS GetVariable(const CHAR16 *name, const EFI_GUID *guid, uint32_t *attributes,
                         UINTN *dataSize, void *data) {
    EnterRuntime("GetVariable", kVariableServicesTpl);
    const std::u16string text = NameOf(name);
    std::string detail = "\"" + Narrow(text) + "\" " + (guid ? GuidToString(*guid) : "null") +
                         ", size " + (dataSize ? std::to_string(*dataSize) : "null");
    if (name == nullptr || guid == nullptr || dataSize == nullptr) {
      return LogVariable("GetVariable", std::move(detail), EFI_INVALID_PARAMETER);
    }
    if (auto injected = VariableFaultFor(getVariableFaults, text)) {
      return LogVariable("GetVariable", std::move(detail), *injected);
    }
    if (auto injected = Injected("GetVariable")) {
      return LogVariable("GetVariable", std::move(detail), *injected);
    }
    Variable *v = FindVar(text, *guid);
    if (v == nullptr || (exited && !(v->attributes & EFI_VARIABLE_RUNTIME_ACCESS))) {
      return LogVariable("GetVariable", std::move(detail), EFI_NOT_FOUND);
    }
    if (*dataSize < v->data.size()) {
      *dataSize = v->data.size();
      if (attributes != nullptr) *attributes = v->attributes;
      return LogVariable("GetVariable", detail + ", needs " + std::to_string(v->data.size()),
                         EFI_BUFFER_TOO_SMALL);
    }
    if (data == nullptr) return LogVariable("GetVariable", std::move(detail), EFI_INVALID_PARAMETER);
    if (!v->data.empty()) std::memcpy(data, v->data.data(), v->data.size());
    *dataSize = v->data.size();
    if (attributes != nullptr) *attributes = v->attributes;
    return LogVariable("GetVariable", detail + " -> " + std::to_string(v->data.size()) + " bytes",
                       EFI_SUCCESS);
  }

  EFI_STATUS SetVariable(const CHAR16 *name, const EFI_GUID *guid, uint32_t attributes,
                         UINTN dataSize, const void *data) {
    EnterRuntime("SetVariable", kVariableServicesTpl);
    const std::u16string text = NameOf(name);
    std::string detail = "\"" + Narrow(text) + "\" " + (guid ? GuidToString(*guid) : "null") +
                         ", attributes " + Hex(attributes) + ", size " + std::to_string(dataSize);
    if (name == nullptr || text.empty() || guid == nullptr) {
      return LogVariable("SetVariable", std::move(detail), EFI_INVALID_PARAMETER);
    }
    if (auto injected = VariableFaultFor(setVariableFaults, text)) {
      return LogVariable("SetVariable", std::move(detail), *injected);
    }
    if (auto injected = Injected("SetVariable")) {
      return LogVariable("SetVariable", std::move(detail), *injected);
    }
    Variable *v = FindVar(text, *guid);
    // After ExitBootServices a variable without runtime access is out of reach.
    const bool hidden = exited && v != nullptr && !(v->attributes & EFI_VARIABLE_RUNTIME_ACCESS);
    if (dataSize == 0 || attributes == 0) {
      if (v == nullptr || hidden) {
        return LogVariable("SetVariable", detail + " (delete)", EFI_NOT_FOUND);
      }
      variables.erase(variables.begin() + (v - variables.data()));
      return LogVariable("SetVariable", detail + " (delete)", EFI_SUCCESS);
    }
    constexpr uint32_t kKnown =
        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    const bool runtimeWithoutBoot = (attributes & EFI_VARIABLE_RUNTIME_ACCESS) &&
                                    !(attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS);
    const bool afterExitWithoutRuntime = exited && !(attributes & EFI_VARIABLE_RUNTIME_ACCESS);
    if (data == nullptr || (attributes & ~kKnown) || runtimeWithoutBoot ||
        afterExitWithoutRuntime || hidden) {
      return LogVariable("SetVariable", std::move(detail), EFI_INVALID_PARAMETER);
    }
    // Rewriting a variable with other attributes is refused, as real
    // firmware does: the variable keeps its value.
    if (v != nullptr && v->attributes != attributes) {
      return LogVariable("SetVariable", detail + " (attributes differ from " + Hex(v->attributes) + ")",
                         EFI_INVALID_PARAMETER);
    }
    const auto *bytes = static_cast<const uint8_t *>(data);
    if (v == nullptr) {
      variables.push_back(Variable{text, *guid, attributes, {}});
      v = &variables.back();
    }
    v->data.assign(bytes, bytes + dataSize);
    return LogVariable("SetVariable", std::move(detail), EFI_SUCCESS);
  }

  // --- time ---------------------------------------------------------------

  EFI_TIME Now() const {
    const uint64_t elapsedNs = clock.NowNs() - rtcSetAtNs;
    const uint64_t totalNs = rtcBase.Nanosecond + elapsedNs;
    int64_t seconds = DaysFromCivil(rtcBase.Year, rtcBase.Month, rtcBase.Day) * 86400 +
                      rtcBase.Hour * 3600 + rtcBase.Minute * 60 + rtcBase.Second +
                      static_cast<int64_t>(totalNs / 1000000000u);
    EFI_TIME t = rtcBase;
    const int64_t days = seconds / 86400;
    seconds %= 86400;
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    t.Year = static_cast<uint16_t>(y);
    t.Month = static_cast<uint8_t>(m);
    t.Day = static_cast<uint8_t>(d);
    t.Hour = static_cast<uint8_t>(seconds / 3600);
    t.Minute = static_cast<uint8_t>(seconds / 60 % 60);
    t.Second = static_cast<uint8_t>(seconds % 60);
    t.Nanosecond = 0;  // the clock counts whole seconds, like a CMOS RTC
    return t;
  }

  EFI_STATUS GetTime(EFI_TIME *time, EFI_TIME_CAPABILITIES *capabilities) {
    EnterRuntime("GetTime", kTimeServicesTpl);
    if (time == nullptr) return Log("GetTime", "null", EFI_INVALID_PARAMETER);
    if (getTimeFault != EFI_SUCCESS) return Log("GetTime", "", getTimeFault);
    if (auto injected = Injected("GetTime")) return Log("GetTime", "", *injected);
    *time = Now();
    if (capabilities != nullptr) {
      capabilities->Resolution = 1;
      capabilities->Accuracy = 50000000;  // 50 ppm, in parts per million * 1e6
      capabilities->SetsToZero = 0;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", time->Year, time->Month,
                  time->Day, time->Hour, time->Minute, time->Second);
    return Log("GetTime", text, EFI_SUCCESS);
  }

  // --- DXE services: the GCD memory space map -------------------------------

  static constexpr uint64_t kGcdPage = 4096;

  static std::string GcdTypeName(EFI_GCD_MEMORY_TYPE type) {
    switch (type) {
      case EfiGcdMemoryTypeNonExistent:
        return "nonexistent";
      case EfiGcdMemoryTypeReserved:
        return "reserved";
      case EfiGcdMemoryTypeSystemMemory:
        return "system memory";
      case EfiGcdMemoryTypeMemoryMappedIo:
        return "MMIO";
      case EfiGcdMemoryTypePersistent:
        return "persistent";
      case EfiGcdMemoryTypeMoreReliable:
        return "more reliable";
      default:
        return "GCD type " + std::to_string(static_cast<uint32_t>(type));
    }
  }

  static std::string GcdRangeText(uint64_t base, uint64_t length) {
    return Hex(base) + "+" + Hex(length);
  }

  // EFI_SUCCESS for a page-granular range below kGcdTop.
  static EFI_STATUS GcdCheckRange(uint64_t base, uint64_t length) {
    if (length == 0 || ((base | length) & (kGcdPage - 1)) != 0) return EFI_INVALID_PARAMETER;
    if (base >= kGcdTop || length > kGcdTop - base) return EFI_UNSUPPORTED;
    return EFI_SUCCESS;
  }

  // A range boundary at address (below kGcdTop).
  void GcdSplit(uint64_t address) {
    if (address >= kGcdTop) return;
    auto it = std::prev(gcd.upper_bound(address));
    if (it->first == address) return;
    GcdRange tail = it->second;
    tail.length = it->first + it->second.length - address;
    it->second.length = address - it->first;
    gcd.emplace(address, tail);
  }

  void GcdMerge() {
    for (auto it = gcd.begin(); it != gcd.end();) {
      auto next = std::next(it);
      if (next == gcd.end()) break;
      const GcdRange &a = it->second;
      const GcdRange &b = next->second;
      if (a.type == b.type && a.capabilities == b.capabilities && a.attributes == b.attributes) {
        it->second.length += b.length;
        gcd.erase(next);
      } else {
        it = next;
      }
    }
  }

  // The ranges of [base, base + length), split at both ends.
  std::vector<GcdRange *> GcdCover(uint64_t base, uint64_t length) {
    GcdSplit(base);
    GcdSplit(base + length);
    std::vector<GcdRange *> out;
    for (auto it = gcd.find(base); it != gcd.end() && it->first < base + length; ++it) {
      out.push_back(&it->second);
    }
    return out;
  }

  // Whether every range of [base, base + length) satisfies test (no split).
  template <typename Test>
  bool GcdAll(uint64_t base, uint64_t length, Test test) const {
    auto it = std::prev(gcd.upper_bound(base));
    for (; it != gcd.end() && it->first < base + length; ++it) {
      if (!test(it->second)) return false;
    }
    return true;
  }

  EFI_STATUS AddMemorySpace(EFI_GCD_MEMORY_TYPE type, uint64_t base, uint64_t length,
                            uint64_t capabilities) {
    EnterBoot("AddMemorySpace", TPL_NOTIFY);
    std::string detail = GcdTypeName(type) + ", " + GcdRangeText(base, length) + ", capabilities " +
                         Hex(capabilities);
    if (type == EfiGcdMemoryTypeNonExistent || type > EfiGcdMemoryTypeMoreReliable) {
      return Log("AddMemorySpace", std::move(detail), EFI_INVALID_PARAMETER);
    }
    EFI_STATUS status = GcdCheckRange(base, length);
    if (status != EFI_SUCCESS) return Log("AddMemorySpace", std::move(detail), status);
    if (auto injected = Injected("AddMemorySpace")) {
      return Log("AddMemorySpace", std::move(detail), *injected);
    }
    if (!GcdAll(base, length,
                [](const GcdRange &r) { return r.type == EfiGcdMemoryTypeNonExistent; })) {
      return Log("AddMemorySpace", std::move(detail), EFI_ACCESS_DENIED);
    }
    for (GcdRange *r : GcdCover(base, length)) *r = GcdRange{r->length, type, capabilities, 0};
    GcdMerge();
    return Log("AddMemorySpace", std::move(detail), EFI_SUCCESS);
  }

  EFI_STATUS GetMemorySpaceDescriptor(uint64_t base, EFI_GCD_MEMORY_SPACE_DESCRIPTOR *descriptor) {
    EnterBoot("GetMemorySpaceDescriptor", TPL_NOTIFY);
    std::string detail = Hex(base);
    if (descriptor == nullptr) {
      return Log("GetMemorySpaceDescriptor", std::move(detail), EFI_INVALID_PARAMETER);
    }
    if (base >= kGcdTop) return Log("GetMemorySpaceDescriptor", std::move(detail), EFI_NOT_FOUND);
    if (auto injected = Injected("GetMemorySpaceDescriptor")) {
      return Log("GetMemorySpaceDescriptor", std::move(detail), *injected);
    }
    auto it = std::prev(gcd.upper_bound(base));
    std::memset(descriptor, 0, sizeof(*descriptor));
    descriptor->BaseAddress = it->first;
    descriptor->Length = it->second.length;
    descriptor->Capabilities = it->second.capabilities;
    descriptor->Attributes = it->second.attributes;
    descriptor->GcdMemoryType = it->second.type;
    return Log("GetMemorySpaceDescriptor",
               detail + " -> " + GcdTypeName(it->second.type) + " " +
                   GcdRangeText(it->first, it->second.length),
               EFI_SUCCESS);
  }

  EFI_STATUS SetMemorySpaceAttributes(uint64_t base, uint64_t length, uint64_t attributes) {
    EnterBoot("SetMemorySpaceAttributes", TPL_NOTIFY);
    std::string detail = GcdRangeText(base, length) + ", " + Hex(attributes);
    EFI_STATUS status = GcdCheckRange(base, length);
    if (status != EFI_SUCCESS) return Log("SetMemorySpaceAttributes", std::move(detail), status);
    if (auto injected = Injected("SetMemorySpaceAttributes")) {
      return Log("SetMemorySpaceAttributes", std::move(detail), *injected);
    }
    // Only what is there, and only what its capabilities allow.
    if (!GcdAll(base, length, [attributes](const GcdRange &r) {
          return r.type != EfiGcdMemoryTypeNonExistent && (attributes & ~r.capabilities) == 0;
        })) {
      return Log("SetMemorySpaceAttributes", std::move(detail), EFI_UNSUPPORTED);
    }
    for (GcdRange *r : GcdCover(base, length)) r->attributes = attributes;
    GcdMerge();
    return Log("SetMemorySpaceAttributes", std::move(detail), EFI_SUCCESS);
  }

  EFI_STATUS SetMemorySpaceCapabilities(uint64_t base, uint64_t length, uint64_t capabilities) {
    EnterBoot("SetMemorySpaceCapabilities", TPL_NOTIFY);
    std::string detail = GcdRangeText(base, length) + ", " + Hex(capabilities);
    EFI_STATUS status = GcdCheckRange(base, length);
    if (status != EFI_SUCCESS) return Log("SetMemorySpaceCapabilities", std::move(detail), status);
    if (auto injected = Injected("SetMemorySpaceCapabilities")) {
      return Log("SetMemorySpaceCapabilities", std::move(detail), *injected);
    }
    // The attributes in force must stay possible.
    if (!GcdAll(base, length, [capabilities](const GcdRange &r) {
          return r.type != EfiGcdMemoryTypeNonExistent && (r.attributes & ~capabilities) == 0;
        })) {
      return Log("SetMemorySpaceCapabilities", std::move(detail), EFI_UNSUPPORTED);
    }
    for (GcdRange *r : GcdCover(base, length)) r->capabilities = capabilities;
    GcdMerge();
    return Log("SetMemorySpaceCapabilities", std::move(detail), EFI_SUCCESS);
  }

  // The operating system's map of the runtime MMIO: fixed when the address
  // switch begins, so that ConvertPointer can hand out the addresses.
  void PlanRuntimeMmio() {
    runtimeMmio.clear();
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const auto &[base, r] : gcd) {
      const bool io =
          r.type == EfiGcdMemoryTypeMemoryMappedIo || r.type == EfiGcdMemoryTypeReserved;
      if (io && (r.attributes & EFI_MEMORY_RUNTIME) != 0) ranges.emplace_back(base, r.length);
    }
    uint64_t next = kRuntimeMmioVirtualBase;
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
      uint64_t virtualBase = it->first;
      if (conversion == PointerConversion::DoubleMapped) {
        virtualBase = next;
        next += it->second + kGcdPage;  // a gap page after each
      } else if (conversion == PointerConversion::AddVirtualOffset) {
        virtualBase = it->first + kVirtualOffset;
      }
      runtimeMmio.push_back(MmioMapping{virtualBase, it->first, it->second});
    }
  }

  const MmioMapping *RuntimeMmioHolding(uint64_t physical) const {
    for (const MmioMapping &m : runtimeMmio) {
      if (physical >= m.physicalBase && physical - m.physicalBase < m.length) return &m;
    }
    return nullptr;
  }

  bool InVirtualMmio(uint64_t address) const {
    for (const MmioMapping &m : runtimeMmio) {
      if (address >= m.virtualBase && address - m.virtualBase < m.length) return true;
    }
    return false;
  }

  // --- pointer conversion and reset ---------------------------------------

  EFI_STATUS ConvertPointer(UINTN disposition, void **address) {
    EnterRuntime("ConvertPointer", kAnyTpl);
    if (address == nullptr) return Log("ConvertPointer", "null", EFI_INVALID_PARAMETER);
    const uint64_t value = reinterpret_cast<uintptr_t>(*address);
    std::string detail = Hex(value);
    if (auto injected = Injected("ConvertPointer")) return Log("ConvertPointer", detail, *injected);
    if (!inVirtualAddressChange) {
      ++convertRefusals;
      return Log("ConvertPointer", detail + " outside the virtual-address change", EFI_UNSUPPORTED);
    }
    convertedPointers.push_back(value);
    if (value == 0) {
      return Log("ConvertPointer", std::move(detail),
                 (disposition & EFI_OPTIONAL_PTR) ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
    }
    if (conversion == PointerConversion::AddVirtualOffset) {
      *address = reinterpret_cast<void *>(static_cast<uintptr_t>(value + kVirtualOffset));
    } else if (conversion == PointerConversion::DoubleMapped) {
      if (region->InVirtual(value) || InVirtualMmio(value)) {
        return Log("ConvertPointer", detail + " (already a virtual address)", EFI_NOT_FOUND);
      }
      if (const MmioMapping *m = RuntimeMmioHolding(value)) {
        *address = reinterpret_cast<void *>(
            static_cast<uintptr_t>(m->virtualBase + (value - m->physicalBase)));
      } else if (region->InPhysical(value)) {
        *address = reinterpret_cast<void *>(static_cast<uintptr_t>(value + kRuntimeViewDistance));
      }
    }
    return Log("ConvertPointer", detail + " -> " + Ptr(*address), EFI_SUCCESS);
  }

  [[noreturn]] void ResetSystem(EFI_RESET_TYPE type, EFI_STATUS status, UINTN size, const void *) {
    EnterRuntime("ResetSystem", kAnyTpl);
    Log("ResetSystem",
        "type " + std::to_string(static_cast<uint32_t>(type)) + ", " + StatusName(status) +
            ", data " + std::to_string(size),
        EFI_SUCCESS);
    reset = SystemReset{type, status};
    throw SystemReset{type, status};
  }
};

// ---------------------------------------------------------------------------
// Service tables: per-slot thunks and traps.

namespace {

SimFirmware::Impl *gSlots[kMaxFirmwares];
std::mutex gSlotLock;

[[noreturn]] void ThrowTrap(const char *table, const char *member) {
  throw FirmwareViolation(std::string("unexpected call of ") + table + " " + member +
                          " (not provided by the simulated firmware)");
}

template <typename Fn, int Index>
struct Trap;

// A trap with the exact type of the member it fills, so that the call
// itself is well-formed and only the trap's throw reports it.
template <typename R, typename... A, int Index>
struct Trap<R(EFIAPI *)(A...), Index> {
  static const char *name;
  static const char *table;
  static R EFIAPI Fn(A...) { ThrowTrap(table, name); }
};
template <typename R, typename... A, int Index>
const char *Trap<R(EFIAPI *)(A...), Index>::name = "?";
template <typename R, typename... A, int Index>
const char *Trap<R(EFIAPI *)(A...), Index>::table = "?";

// Untyped slots (the variadic multiple-interface services) get a trap of a
// plain signature.
template <int Index>
struct VoidTrap {
  static const char *name;
  static void EFIAPI Fn() { ThrowTrap("boot service", name); }
};
template <int Index>
const char *VoidTrap<Index>::name = "?";

#define SIM_TRAP(tableVar, tableName, member, index)                          \
  do {                                                                        \
    using T = Trap<decltype(tableVar.member), index>;                         \
    T::name = #member;                                                        \
    T::table = tableName;                                                     \
    tableVar.member = &T::Fn;                                                 \
  } while (0)

template <int S>
struct Thunks {
  static SimFirmware::Impl &Fw() {
    SimFirmware::Impl *impl = gSlots[S];
    if (impl == nullptr) throw FirmwareViolation("service of a destroyed simulated firmware called");
    return *impl;
  }
  static EFI_TPL EFIAPI RaiseTPL(EFI_TPL t) { return Fw().RaiseTpl(t); }
  static void EFIAPI RestoreTPL(EFI_TPL t) { Fw().RestoreTpl(t); }
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer) {
    return Fw().AllocatePool(type, size, buffer);
  }
  static EFI_STATUS EFIAPI FreePool(void *buffer) { return Fw().FreePool(buffer); }
  static EFI_STATUS EFIAPI CreateEvent(uint32_t type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, void *ctx,
                                       EFI_EVENT *event) {
    return Fw().CreateEvent(type, tpl, fn, ctx, event);
  }
  static EFI_STATUS EFIAPI CreateEventEx(uint32_t type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn,
                                         const void *ctx, const EFI_GUID *group, EFI_EVENT *event) {
    return Fw().CreateEventEx(type, tpl, fn, ctx, group, event);
  }
  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT event) { return Fw().SignalEvent(event); }
  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT event) { return Fw().CloseEvent(event); }
  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *guid,
                                                    EFI_INTERFACE_TYPE type, void *interface) {
    return Fw().InstallProtocolInterface(handle, guid, type, interface);
  }
  static EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *guid,
                                                      void *interface) {
    return Fw().UninstallProtocolInterface(handle, guid, interface);
  }
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, const EFI_GUID *guid,
                                          void **interface) {
    return Fw().HandleProtocol(handle, guid, interface);
  }
  static EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID *guid, EFI_EVENT event,
                                                  void **key) {
    return Fw().RegisterProtocolNotify(guid, event, key);
  }
  static EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid,
                                        void *key, UINTN *size, EFI_HANDLE *buffer) {
    return Fw().LocateHandle(type, guid, key, size, buffer);
  }
  static EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid,
                                              void *key, UINTN *count, EFI_HANDLE **buffer) {
    return Fw().LocateHandleBuffer(type, guid, key, count, buffer);
  }
  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *guid, void *key, void **interface) {
    return Fw().LocateProtocol(guid, key, interface);
  }
  static EFI_STATUS EFIAPI Stall(UINTN us) { return Fw().Stall(us); }
  static EFI_STATUS EFIAPI CalculateCrc32(const void *data, UINTN size, uint32_t *crc) {
    return Fw().CalculateCrc32(data, size, crc);
  }
  static void EFIAPI CopyMem(void *d, const void *s, UINTN n) { Fw().CopyMem(d, s, n); }
  static void EFIAPI SetMem(void *b, UINTN n, uint8_t v) { Fw().SetMem(b, n, v); }

  static EFI_STATUS EFIAPI GetTime(EFI_TIME *time, EFI_TIME_CAPABILITIES *caps) {
    return Fw().GetTime(time, caps);
  }
  static EFI_STATUS EFIAPI GetVariable(const CHAR16 *name, const EFI_GUID *guid,
                                       uint32_t *attributes, UINTN *size, void *data) {
    return Fw().GetVariable(name, guid, attributes, size, data);
  }
  static EFI_STATUS EFIAPI SetVariable(const CHAR16 *name, const EFI_GUID *guid,
                                       uint32_t attributes, UINTN size, const void *data) {
    return Fw().SetVariable(name, guid, attributes, size, data);
  }
  static EFI_STATUS EFIAPI ConvertPointer(UINTN disposition, void **address) {
    return Fw().ConvertPointer(disposition, address);
  }
  static void EFIAPI ResetSystem(EFI_RESET_TYPE type, EFI_STATUS status, UINTN size,
                                 const void *data) {
    Fw().ResetSystem(type, status, size, data);
  }

  static EFI_STATUS EFIAPI AddMemorySpace(EFI_GCD_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS base,
                                          uint64_t length, uint64_t capabilities) {
    return Fw().AddMemorySpace(type, base, length, capabilities);
  }
  static EFI_STATUS EFIAPI GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS base,
                                                    EFI_GCD_MEMORY_SPACE_DESCRIPTOR *descriptor) {
    return Fw().GetMemorySpaceDescriptor(base, descriptor);
  }
  static EFI_STATUS EFIAPI SetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS base, uint64_t length,
                                                    uint64_t attributes) {
    return Fw().SetMemorySpaceAttributes(base, length, attributes);
  }
  static EFI_STATUS EFIAPI SetMemorySpaceCapabilities(EFI_PHYSICAL_ADDRESS base, uint64_t length,
                                                      uint64_t capabilities) {
    return Fw().SetMemorySpaceCapabilities(base, length, capabilities);
  }

  static void FillDxe(EFI_DXE_SERVICES &ds) {
    ds.AddMemorySpace = &AddMemorySpace;
    ds.GetMemorySpaceDescriptor = &GetMemorySpaceDescriptor;
    ds.SetMemorySpaceAttributes = &SetMemorySpaceAttributes;
    ds.SetMemorySpaceCapabilities = &SetMemorySpaceCapabilities;
  }

  static void Fill(EFI_BOOT_SERVICES &bs, EFI_RUNTIME_SERVICES &rt) {
    bs.RaiseTPL = &RaiseTPL;
    bs.RestoreTPL = &RestoreTPL;
    bs.AllocatePool = &AllocatePool;
    bs.FreePool = &FreePool;
    bs.CreateEvent = &CreateEvent;
    bs.SignalEvent = &SignalEvent;
    bs.CloseEvent = &CloseEvent;
    bs.InstallProtocolInterface = &InstallProtocolInterface;
    bs.UninstallProtocolInterface = &UninstallProtocolInterface;
    bs.HandleProtocol = &HandleProtocol;
    bs.RegisterProtocolNotify = &RegisterProtocolNotify;
    bs.LocateHandle = &LocateHandle;
    bs.Stall = &Stall;
    bs.LocateHandleBuffer = &LocateHandleBuffer;
    bs.LocateProtocol = &LocateProtocol;
    bs.CalculateCrc32 = &CalculateCrc32;
    bs.CopyMem = &CopyMem;
    bs.SetMem = &SetMem;
    bs.CreateEventEx = &CreateEventEx;
    rt.GetTime = &GetTime;
    rt.GetVariable = &GetVariable;
    rt.SetVariable = &SetVariable;
    rt.ConvertPointer = &ConvertPointer;
    rt.ResetSystem = &ResetSystem;
  }
};

using FillFn = void (*)(EFI_BOOT_SERVICES &, EFI_RUNTIME_SERVICES &);

template <size_t... I>
constexpr std::array<FillFn, sizeof...(I)> MakeFillers(std::index_sequence<I...>) {
  return {&Thunks<static_cast<int>(I)>::Fill...};
}

const auto kFillers = MakeFillers(std::make_index_sequence<kMaxFirmwares>{});

using DxeFillFn = void (*)(EFI_DXE_SERVICES &);

template <size_t... I>
constexpr std::array<DxeFillFn, sizeof...(I)> MakeDxeFillers(std::index_sequence<I...>) {
  return {&Thunks<static_cast<int>(I)>::FillDxe...};
}

const auto kDxeFillers = MakeDxeFillers(std::make_index_sequence<kMaxFirmwares>{});

void FillTraps(EFI_BOOT_SERVICES &bs, EFI_RUNTIME_SERVICES &rt) {
  const char *boot = "boot service";
  const char *runtime = "runtime service";
  SIM_TRAP(bs, boot, AllocatePages, 1);
  SIM_TRAP(bs, boot, FreePages, 2);
  SIM_TRAP(bs, boot, GetMemoryMap, 3);
  SIM_TRAP(bs, boot, SetTimer, 4);
  SIM_TRAP(bs, boot, WaitForEvent, 5);
  SIM_TRAP(bs, boot, CheckEvent, 6);
  SIM_TRAP(bs, boot, ReinstallProtocolInterface, 7);
  SIM_TRAP(bs, boot, LocateDevicePath, 8);
  SIM_TRAP(bs, boot, InstallConfigurationTable, 9);
  SIM_TRAP(bs, boot, LoadImage, 10);
  SIM_TRAP(bs, boot, StartImage, 11);
  SIM_TRAP(bs, boot, Exit, 12);
  SIM_TRAP(bs, boot, UnloadImage, 13);
  SIM_TRAP(bs, boot, ExitBootServices, 14);
  SIM_TRAP(bs, boot, GetNextMonotonicCount, 15);
  SIM_TRAP(bs, boot, SetWatchdogTimer, 16);
  SIM_TRAP(bs, boot, ConnectController, 17);
  SIM_TRAP(bs, boot, DisconnectController, 18);
  SIM_TRAP(bs, boot, OpenProtocol, 19);
  SIM_TRAP(bs, boot, CloseProtocol, 20);
  SIM_TRAP(bs, boot, OpenProtocolInformation, 21);
  SIM_TRAP(bs, boot, ProtocolsPerHandle, 22);
  VoidTrap<23>::name = "Reserved";
  bs.Reserved = reinterpret_cast<void *>(&VoidTrap<23>::Fn);
  VoidTrap<24>::name = "InstallMultipleProtocolInterfaces";
  bs.InstallMultipleProtocolInterfaces = reinterpret_cast<void *>(&VoidTrap<24>::Fn);
  VoidTrap<25>::name = "UninstallMultipleProtocolInterfaces";
  bs.UninstallMultipleProtocolInterfaces = reinterpret_cast<void *>(&VoidTrap<25>::Fn);

  SIM_TRAP(rt, runtime, SetTime, 101);
  SIM_TRAP(rt, runtime, GetWakeupTime, 102);
  SIM_TRAP(rt, runtime, SetWakeupTime, 103);
  SIM_TRAP(rt, runtime, SetVirtualAddressMap, 104);
  SIM_TRAP(rt, runtime, GetNextVariableName, 105);
  SIM_TRAP(rt, runtime, GetNextHighMonotonicCount, 106);
  SIM_TRAP(rt, runtime, UpdateCapsule, 107);
  SIM_TRAP(rt, runtime, QueryCapsuleCapabilities, 108);
  SIM_TRAP(rt, runtime, QueryVariableInfo, 109);
}

void FillDxeTraps(EFI_DXE_SERVICES &ds) {
  const char *dxe = "DXE service";
  SIM_TRAP(ds, dxe, AllocateMemorySpace, 201);
  SIM_TRAP(ds, dxe, FreeMemorySpace, 202);
  SIM_TRAP(ds, dxe, RemoveMemorySpace, 203);
  SIM_TRAP(ds, dxe, GetMemorySpaceMap, 204);
  SIM_TRAP(ds, dxe, AddIoSpace, 205);
  SIM_TRAP(ds, dxe, AllocateIoSpace, 206);
  SIM_TRAP(ds, dxe, FreeIoSpace, 207);
  SIM_TRAP(ds, dxe, RemoveIoSpace, 208);
  SIM_TRAP(ds, dxe, GetIoSpaceDescriptor, 209);
  SIM_TRAP(ds, dxe, GetIoSpaceMap, 210);
  SIM_TRAP(ds, dxe, Dispatch, 211);
  SIM_TRAP(ds, dxe, Schedule, 212);
  SIM_TRAP(ds, dxe, Trust, 213);
  SIM_TRAP(ds, dxe, ProcessFirmwareVolume, 214);
}

#undef SIM_TRAP

}  // namespace

// ---------------------------------------------------------------------------
// SimFirmware.

SimFirmware::SimFirmware(VirtualClock &clock) : clock_(clock), impl_(new Impl(*this, clock)) {
  {
    std::lock_guard<std::mutex> hold(gSlotLock);
    for (int s = 0; s < kMaxFirmwares; ++s) {
      if (gSlots[s] == nullptr) {
        gSlots[s] = impl_.get();
        impl_->slot = s;
        break;
      }
    }
  }
  if (impl_->slot < 0) throw std::runtime_error("too many simulated firmware instances alive");
  Impl &fw = *impl_;
  fw.rtcSetAtNs = clock.NowNs();

  EFI_BOOT_SERVICES &bs = fw.bootServices;
  EFI_RUNTIME_SERVICES &rt = fw.runtimeServices;
  FillTraps(bs, rt);
  kFillers[static_cast<size_t>(fw.slot)](bs, rt);
  bs.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  bs.Hdr.Revision = (2u << 16) | 70u;
  bs.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  rt.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  rt.Hdr.Revision = (2u << 16) | 70u;
  rt.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);

  EFI_SYSTEM_TABLE &st = fw.systemTable;
  st.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  st.Hdr.Revision = (2u << 16) | 70u;
  st.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  st.FirmwareVendor = fw.vendor.data();
  st.FirmwareRevision = 0x00010000;
  st.RuntimeServices = &rt;
  st.BootServices = &bs;
  st.NumberOfTableEntries = 0;
  st.ConfigurationTable = nullptr;
}

SimFirmware::~SimFirmware() {
  std::lock_guard<std::mutex> hold(gSlotLock);
  gSlots[impl_->slot] = nullptr;
}

EFI_SYSTEM_TABLE *SimFirmware::SystemTable() { return impl_->systemTableOut; }
EFI_BOOT_SERVICES *SimFirmware::BootServices() { return &impl_->bootServices; }
EFI_RUNTIME_SERVICES *SimFirmware::RuntimeServices() { return impl_->runtimeServicesOut; }

EFI_HANDLE SimFirmware::InstallProtocol(EFI_HANDLE handle, const EFI_GUID &guid, void *interface) {
  Impl &fw = *impl_;
  if (fw.exited) throw std::logic_error("InstallProtocol after ExitBootServices");
  EFI_HANDLE h = handle;
  const EFI_STATUS status = fw.Install(&h, guid, interface);
  if (status != EFI_SUCCESS) {
    throw std::logic_error("InstallProtocol of " + GuidName(guid) + " on " + Ptr(handle) + ": " +
                           StatusName(status));
  }
  return h;
}

void SimFirmware::UninstallProtocol(EFI_HANDLE handle, const EFI_GUID &guid) {
  if (impl_->Uninstall(handle, guid, nullptr, true) != EFI_SUCCESS) {
    throw std::logic_error("UninstallProtocol: " + GuidName(guid) + " is not on " + Ptr(handle));
  }
}

void *SimFirmware::FindProtocol(const EFI_GUID &guid) const {
  for (const auto &h : impl_->handles) {
    if (h->live && Impl::Has(*h, guid)) return Impl::Find(*h, guid);
  }
  return nullptr;
}

std::vector<EFI_HANDLE> SimFirmware::HandlesWith(const EFI_GUID &guid) const {
  std::vector<EFI_HANDLE> out;
  for (const auto &h : impl_->handles) {
    if (h->live && Impl::Has(*h, guid)) out.push_back(h.get());
  }
  return out;
}

std::vector<std::pair<EFI_GUID, void *>> SimFirmware::ProtocolsOn(EFI_HANDLE handle) const {
  Impl::Handle *h = impl_->LiveHandle(handle);
  if (h == nullptr) return {};
  return h->protocols;
}

std::vector<EFI_HANDLE> SimFirmware::Handles() const {
  std::vector<EFI_HANDLE> out;
  for (const auto &h : impl_->handles) {
    if (h->live) out.push_back(h.get());
  }
  return out;
}

std::vector<PoolBlock> SimFirmware::LiveBlocks() const {
  std::vector<PoolBlock> out;
  for (const auto &entry : impl_->blocks) {
    out.push_back(PoolBlock{entry.first, entry.second.type, entry.second.size,
                            entry.second.sequence, entry.second.origin});
  }
  std::sort(out.begin(), out.end(),
            [](const PoolBlock &a, const PoolBlock &b) { return a.sequence < b.sequence; });
  return out;
}

size_t SimFirmware::LiveBytes(EFI_MEMORY_TYPE type) const {
  size_t total = 0;
  for (const auto &entry : impl_->blocks) {
    if (entry.second.type == type) total += entry.second.size;
  }
  return total;
}

uint64_t SimFirmware::AllocationCalls() const { return impl_->allocationCalls; }

void SimFirmware::FailAllocationAt(uint64_t n) {
  impl_->failAllocationAtCall = n == 0 ? 0 : impl_->allocationCalls + n;
}

void SimFirmware::PutVariable(const std::u16string &name, const EFI_GUID &guid, uint32_t attributes,
                              std::vector<uint8_t> data) {
  Variable *v = impl_->FindVar(name, guid);
  if (v == nullptr) {
    impl_->variables.push_back(Variable{name, guid, attributes, std::move(data)});
    return;
  }
  v->attributes = attributes;
  v->data = std::move(data);
}

std::optional<Variable> SimFirmware::FindVariable(const std::u16string &name,
                                                  const EFI_GUID &guid) const {
  Variable *v = impl_->FindVar(name, guid);
  if (v == nullptr) return std::nullopt;
  return *v;
}

std::vector<Variable> SimFirmware::Variables() const { return impl_->variables; }

const std::vector<ServiceCall> &SimFirmware::VariableCalls() const { return impl_->variableCalls; }

void SimFirmware::FailGetVariable(const std::u16string &name, EFI_STATUS status, bool always) {
  if (status == EFI_SUCCESS) {
    impl_->getVariableFaults.erase(name);
    return;
  }
  impl_->getVariableFaults[name] = Impl::VariableFault{status, always};
}

void SimFirmware::FailSetVariable(const std::u16string &name, EFI_STATUS status, bool always) {
  if (status == EFI_SUCCESS) {
    impl_->setVariableFaults.erase(name);
    return;
  }
  impl_->setVariableFaults[name] = Impl::VariableFault{status, always};
}

std::vector<EventInfo> SimFirmware::LiveEvents() const {
  std::vector<EventInfo> out;
  for (const auto &e : impl_->events) {
    if (e->closed) continue;
    out.push_back(EventInfo{e.get(), e->type, e->tpl, e->notify, e->context, e->group,
                            e->queued || (e->signalled && !(e->type & EVT_NOTIFY_SIGNAL))});
  }
  return out;
}

void SimFirmware::ReuseClosedEventHandles(bool on) {
  impl_->reuseClosedEvents = on;
  if (!on) impl_->closedEvents.clear();
}

void SimFirmware::SignalEventGroup(const EFI_GUID &group) {
  Impl &fw = *impl_;
  if (fw.reset) throw std::logic_error("SignalEventGroup after ResetSystem");
  // Only the firmware's own address switch signals anything once the boot
  // services are gone: EndOfDxe, configuration-table groups and the like
  // belong to the boot.
  if (fw.exited) {
    throw std::logic_error("SignalEventGroup of " + GuidName(group) + " after ExitBootServices");
  }
  fw.SignalGroup(group);
  fw.DispatchPending();
}

EFI_TPL SimFirmware::CurrentTpl() const { return impl_->tpl; }

void SimFirmware::SetRtc(const EFI_TIME &time) {
  impl_->rtcBase = time;
  impl_->rtcSetAtNs = clock_.NowNs();
}

void SimFirmware::FailGetTime(EFI_STATUS status) { impl_->getTimeFault = status; }

EFI_TIME SimFirmware::RtcNow() const { return impl_->Now(); }

void SimFirmware::ExitBootServices() {
  Impl &fw = *impl_;
  if (fw.exited) throw std::logic_error("ExitBootServices twice");
  if (fw.tpl != TPL_APPLICATION) {
    throw std::logic_error("ExitBootServices at " + TplText(fw.tpl));
  }
  fw.Log("ExitBootServices", "", EFI_SUCCESS);
  fw.inExitBootServicesNotify = true;
  try {
    fw.SignalGroup(kEventGroupExitBootServicesGuid);
    fw.DispatchPending();
  } catch (...) {
    fw.inExitBootServicesNotify = false;
    throw;
  }
  fw.inExitBootServicesNotify = false;
  fw.exited = true;
}

void SimFirmware::SetVirtualAddressMap() {
  Impl &fw = *impl_;
  if (!fw.exited) throw std::logic_error("SetVirtualAddressMap before ExitBootServices");
  if (fw.virtualMode) throw std::logic_error("SetVirtualAddressMap twice");
  fw.Log("SetVirtualAddressMap", "", EFI_SUCCESS);
  fw.PlanRuntimeMmio();
  fw.inVirtualAddressChange = true;
  try {
    fw.SignalGroup(kEventGroupVirtualAddressChangeGuid);
    fw.DispatchPending();
  } catch (...) {
    fw.inVirtualAddressChange = false;
    throw;
  }
  fw.inVirtualAddressChange = false;
  fw.virtualMode = true;
  if (fw.board != nullptr) {
    fw.board->SetVirtualMmioMap(fw.runtimeMmio);
    fw.boardMapped = true;
  }
  if (fw.region) {
    fw.region->Switch();
    const std::vector<std::string> damage = fw.RegionDamage();
    if (!damage.empty()) fw.Violation("at SetVirtualAddressMap: " + damage.front());
  }
}

bool SimFirmware::BootServicesExited() const { return impl_->exited; }

const std::vector<uint64_t> &SimFirmware::ConvertedPointers() const {
  return impl_->convertedPointers;
}

const std::vector<ServiceCall> &SimFirmware::Calls() const { return impl_->calls; }

uint64_t SimFirmware::CallCount(const std::string &service) const {
  auto it = impl_->callCounts.find(service);
  return it == impl_->callCounts.end() ? 0 : it->second;
}

void SimFirmware::FailService(const std::string &service, EFI_STATUS status, uint64_t nth,
                              bool always) {
  if (status == EFI_SUCCESS) {
    impl_->serviceFaults.erase(service);
    return;
  }
  impl_->serviceFaults[service] = Impl::ServiceFault{status, nth == 0 ? 1 : nth, always};
}

void SimFirmware::InstallConfigurationTable(const EFI_GUID &guid, void *table) {
  Impl &fw = *impl_;
  if (fw.exited) {
    throw std::logic_error("InstallConfigurationTable of " + GuidName(guid) +
                           " after ExitBootServices");
  }
  auto it = std::find_if(fw.configTables.begin(), fw.configTables.end(),
                         [&](const EFI_CONFIGURATION_TABLE &t) { return GuidEqual(t.VendorGuid, guid); });
  if (it == fw.configTables.end()) {
    fw.configTables.push_back(EFI_CONFIGURATION_TABLE{guid, table});
  } else {
    it->VendorTable = table;
  }
  fw.systemTableHost->NumberOfTableEntries = fw.configTables.size();
  fw.systemTableHost->ConfigurationTable = fw.configTables.data();
  SignalEventGroup(guid);
}

void SimFirmware::SetPointerConversion(PointerConversion mode) {
  Impl &fw = *impl_;
  if (fw.conversion == mode) return;
  if (fw.conversion == PointerConversion::DoubleMapped) {
    throw std::logic_error("the DoubleMapped pointer conversion cannot be left");
  }
  if (mode == PointerConversion::DoubleMapped) {
    if (fw.exited) throw std::logic_error("DoubleMapped chosen after ExitBootServices");
    for (const auto &entry : fw.blocks) {
      if (entry.second.type == EfiRuntimeServicesData ||
          entry.second.type == EfiRuntimeServicesCode) {
        throw std::logic_error("DoubleMapped chosen after runtime pool was allocated");
      }
    }
    fw.region = std::make_unique<RuntimeRegion>();
    // The system table and the runtime-services table are runtime memory
    // too: a driver that keeps using them after the switch through the
    // pointers it was given at entry faults.
    auto *st = reinterpret_cast<EFI_SYSTEM_TABLE *>(fw.region->Host(kRegionSystemTableOffset));
    auto *rt =
        reinterpret_cast<EFI_RUNTIME_SERVICES *>(fw.region->Host(kRegionRuntimeServicesOffset));
    std::memcpy(st, &fw.systemTable, sizeof(EFI_SYSTEM_TABLE));
    std::memcpy(rt, &fw.runtimeServices, sizeof(EFI_RUNTIME_SERVICES));
    fw.runtimeServicesOut =
        reinterpret_cast<EFI_RUNTIME_SERVICES *>(fw.region->Physical(kRegionRuntimeServicesOffset));
    st->RuntimeServices = fw.runtimeServicesOut;
    fw.systemTableHost = st;
    fw.systemTableOut =
        reinterpret_cast<EFI_SYSTEM_TABLE *>(fw.region->Physical(kRegionSystemTableOffset));
  }
  fw.conversion = mode;
}

void SimFirmware::ProvideDxeServices() {
  Impl &fw = *impl_;
  if (fw.dxeProvided) return;
  if (fw.exited) throw std::logic_error("ProvideDxeServices after ExitBootServices");
  EFI_DXE_SERVICES &ds = fw.dxeServices;
  FillDxeTraps(ds);
  kDxeFillers[static_cast<size_t>(fw.slot)](ds);
  ds.Hdr.Signature = DXE_SERVICES_SIGNATURE;
  ds.Hdr.Revision = (1u << 16) | 70u;
  ds.Hdr.HeaderSize = sizeof(EFI_DXE_SERVICES);
  fw.configTables.push_back(EFI_CONFIGURATION_TABLE{kDxeServicesTableGuid, &ds});
  fw.systemTableHost->NumberOfTableEntries = fw.configTables.size();
  fw.systemTableHost->ConfigurationTable = fw.configTables.data();
  fw.dxeProvided = true;
}

void SimFirmware::AddGcdMemory(EFI_GCD_MEMORY_TYPE type, uint64_t base, uint64_t length,
                               uint64_t capabilities, uint64_t attributes) {
  Impl &fw = *impl_;
  const std::string what = "AddGcdMemory " + Impl::GcdRangeText(base, length);
  if (type == EfiGcdMemoryTypeNonExistent || type > EfiGcdMemoryTypeMoreReliable) {
    throw std::logic_error(what + ": not a memory type to add");
  }
  if (Impl::GcdCheckRange(base, length) != EFI_SUCCESS) {
    throw std::logic_error(what + ": not page-granular below the top of the map");
  }
  if (!fw.GcdAll(base, length,
                 [](const Impl::GcdRange &r) { return r.type == EfiGcdMemoryTypeNonExistent; })) {
    throw std::logic_error(what + ": overlaps a range already in the map");
  }
  if ((attributes & ~capabilities) != 0) {
    throw std::logic_error(what + ": attributes beyond the capabilities");
  }
  for (Impl::GcdRange *r : fw.GcdCover(base, length)) {
    *r = Impl::GcdRange{r->length, type, capabilities, attributes};
  }
  fw.GcdMerge();
}

std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> SimFirmware::GcdMemoryMap() const {
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> out;
  for (const auto &[base, r] : impl_->gcd) {
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
    d.BaseAddress = base;
    d.Length = r.length;
    d.Capabilities = r.capabilities;
    d.Attributes = r.attributes;
    d.GcdMemoryType = r.type;
    out.push_back(d);
  }
  return out;
}

void SimFirmware::AttachBoard(Board *board) { impl_->board = board; }

const std::vector<MmioMapping> &SimFirmware::RuntimeMmio() const { return impl_->runtimeMmio; }

SimFirmware::PointerConversion SimFirmware::Conversion() const { return impl_->conversion; }

void *SimFirmware::RuntimeVirtualAddress(const void *physical) const {
  const uintptr_t a = reinterpret_cast<uintptr_t>(physical);
  if (impl_->region && impl_->region->InPhysical(a)) {
    return reinterpret_cast<void *>(a + kRuntimeViewDistance);
  }
  return const_cast<void *>(physical);
}

bool SimFirmware::InRuntimeRegion(const void *address) const {
  return impl_->region && impl_->region->InPhysical(reinterpret_cast<uintptr_t>(address));
}

void *SimFirmware::HostView(const void *address) const {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  const RuntimeRegion *region = impl_->region.get();
  if (region == nullptr || (!region->InPhysical(a) && !region->InVirtual(a))) {
    return const_cast<void *>(address);
  }
  return region->Host(region->OffsetOf(a));
}

std::vector<std::string> SimFirmware::RuntimePoolDamage() const { return impl_->RegionDamage(); }

uint64_t SimFirmware::ConvertPointerRefusals() const { return impl_->convertRefusals; }

bool SimFirmware::VirtualAddressMapSet() const { return impl_->virtualMode; }

std::optional<SystemReset> SimFirmware::LastReset() const { return impl_->reset; }

}  // namespace sim

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The state of one simulated firmware, shared by the units that implement
// its services. Private to sim/uefi: everything else sees SimFirmware,
// which owns one.
//
//   sim_firmware.cpp   lifecycle: the tables, the boot phases, pointer
//                      conversion, reset, configuration tables
//   service_calls.cpp  the call log, entry checks and injected faults
//   names.cpp          names and text of GUIDs, TPLs, memory types
//   pool.cpp           pool, the runtime region's blocks, memory helpers
//   events.cpp         TPL and events
//   protocols.cpp      the protocol database
//   variables.cpp      the variable store
//   time.cpp           the real-time clock and Stall
//   dxe_services.cpp   the GCD memory space map and the runtime MMIO
//   thunks.cpp         the per-instance service tables and their traps
//   runtime_region.cpp the memory behind the DoubleMapped conversion
//   tpl_limits.h       the TPL limit of each group of services
//   firmware_records.h the records the firmware hands out
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sim/board/board.h"
#include "sim/common/fault_count.h"
#include "sim/common/virtual_clock.h"
#include "sim/uefi/firmware_records.h"
#include "sim/uefi/runtime_region.h"
#include "sim/uefi/tpl_limits.h"
#include "uefi/dxe_services.h"
#include "uefi/efi_tables.h"

namespace sim {

class SimFirmware;

constexpr size_t kTplLevels = TPL_HIGH_LEVEL + 1;

// The default real-time clock: 2026-01-01 00:00:00, time zone unspecified.
constexpr int16_t kUnspecifiedTimezone = 0x07FF;
constexpr EFI_TIME kDefaultRtc = {2026, 1, 1, 0, 0, 0, 0, 0, kUnspecifiedTimezone, 0, 0};

struct FirmwareState {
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

  // A failure injected into a service, or into the variable services for
  // one name: the calls its count hits return status.
  struct InjectedFault {
    EFI_STATUS status;
    FaultCount count;
  };

  FirmwareState(SimFirmware &owner, VirtualClock &clock);
  ~FirmwareState();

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
  std::multimap<std::u16string, InjectedFault> getVariableFaults;
  std::multimap<std::u16string, InjectedFault> setVariableFaults;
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
  std::map<uint64_t, GcdRange> gcd;
  std::vector<MmioMapping> runtimeMmio;
  Board *board = nullptr;
  bool boardMapped = false;

  std::vector<ServiceCall> calls;
  // Keyed by the service names, which are string literals.
  std::unordered_map<std::string_view, uint64_t> callCounts;
  // Several faults may be armed for one service (or one variable name):
  // each counts every call, and the first that hits decides its status.
  std::unordered_multimap<std::string, InjectedFault> serviceFaults;

  // --- service calls (service_calls.cpp) ------------------------------------

  [[noreturn]] void Violation(const std::string &text) const { throw FirmwareViolation(text); }
  EFI_STATUS Log(const char *service, std::string detail, EFI_STATUS status);
  void EnterBoot(const char *service, EFI_TPL limit);
  void EnterRuntime(const char *service, EFI_TPL limit);
  void CheckTpl(const char *service, EFI_TPL limit) const;
  void EnterAny(const char *service);
  std::optional<EFI_STATUS> Injected(const char *service);
  // The status of the fault injected under key that hits this call, if
  // any: every fault armed under key counts the call, the first one that
  // hits gives the status, and a fault that will hit nothing more is
  // dropped.
  template <typename Faults, typename Key>
  static std::optional<EFI_STATUS> Strike(Faults &faults, const Key &key) {
    std::optional<EFI_STATUS> status;
    auto [it, end] = faults.equal_range(key);
    while (it != end) {
      const bool hit = it->second.count.Take();
      if (hit && !status) status = it->second.status;
      it = it->second.count.Armed() ? std::next(it) : faults.erase(it);
    }
    return status;
  }

  // --- names (names.cpp) ----------------------------------------------------

  static std::string Hex(uint64_t value);
  static std::string Ptr(const void *p);
  static std::string MemoryTypeName(EFI_MEMORY_TYPE type);
  static std::u16string NameOf(const CHAR16 *name);

  // --- pool and the runtime region (pool.cpp) -------------------------------

  static bool ValidPoolType(EFI_MEMORY_TYPE type);
  EFI_STATUS Allocate(EFI_MEMORY_TYPE type, size_t size, void **buffer, const char *origin);
  EFI_STATUS AllocateInRegion(EFI_MEMORY_TYPE type, size_t size, void **buffer, uint64_t call,
                              const char *origin);
  void ReleaseInRegion(size_t offset, size_t length);
  std::string GuardDamage(const void *address, const Block &block) const;
  std::vector<std::string> RegionDamage() const;
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer);
  EFI_STATUS FreePool(void *buffer);
  EFI_STATUS CalculateCrc32(const void *data, UINTN size, uint32_t *crc);
  void CopyMem(void *destination, const void *source, UINTN length);
  void SetMem(void *buffer, UINTN size, uint8_t value);

  // --- TPL and events (events.cpp) ------------------------------------------

  EFI_TPL RaiseTpl(EFI_TPL newTpl);
  void RestoreTpl(EFI_TPL oldTpl);
  void DispatchDownTo(EFI_TPL target);
  Event *OpenEvent(const char *service, EFI_EVENT handle);
  void SignalOne(Event *event);
  void SignalGroupOrOne(Event *event);
  void SignalGroup(const EFI_GUID &group);
  bool PendingAbove(EFI_TPL level) const;
  void DispatchPending();
  static bool ValidEventType(uint32_t type);
  EFI_STATUS CreateEventCommon(const char *service, uint32_t type, EFI_TPL notifyTpl,
                               EFI_EVENT_NOTIFY notify, const void *context, const EFI_GUID *group,
                               EFI_EVENT *out, std::string &detail);
  EFI_STATUS CreateEvent(uint32_t type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, void *context,
                         EFI_EVENT *out);
  EFI_STATUS CreateEventEx(uint32_t type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify,
                           const void *context, const EFI_GUID *group, EFI_EVENT *out);
  EFI_STATUS SignalEvent(EFI_EVENT handle);
  void Close(Event *event);
  EFI_STATUS CloseEvent(EFI_EVENT handle);

  // --- protocol database (protocols.cpp) ------------------------------------

  Handle *LiveHandle(const void *handle);
  Handle *NewHandle();
  static void *Find(const Handle &handle, const EFI_GUID &guid);
  static bool Has(const Handle &handle, const EFI_GUID &guid);
  EFI_STATUS Install(EFI_HANDLE *handle, const EFI_GUID &guid, void *interface);
  EFI_STATUS Uninstall(EFI_HANDLE handle, const EFI_GUID &guid, void *interface, bool anyInterface);
  EFI_STATUS InstallProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *guid,
                                      EFI_INTERFACE_TYPE type, void *interface);
  EFI_STATUS UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *guid, void *interface);
  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID *guid, void **interface);
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID *guid, EFI_EVENT handle, void **key);
  Registration *LiveRegistration(const char *service, const void *key);
  EFI_STATUS Search(const char *service, EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid,
                    void *key, bool consume, std::vector<EFI_HANDLE> &found);
  static std::string SearchDetail(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, void *key);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, void *key,
                          UINTN *bufferSize, EFI_HANDLE *buffer);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, void *key,
                                UINTN *count, EFI_HANDLE **buffer);
  EFI_STATUS LocateProtocol(const EFI_GUID *guid, void *key, void **interface);

  // --- variables (variables.cpp) --------------------------------------------

  Variable *FindVar(const std::u16string &name, const EFI_GUID &guid);
  EFI_STATUS LogVariable(const char *service, std::string detail, EFI_STATUS status);
  EFI_STATUS GetVariable(const CHAR16 *name, const EFI_GUID *guid, uint32_t *attributes,
                         UINTN *dataSize, void *data);
  EFI_STATUS SetVariable(const CHAR16 *name, const EFI_GUID *guid, uint32_t attributes,
                         UINTN dataSize, const void *data);

  // --- time (time.cpp) ------------------------------------------------------

  EFI_STATUS Stall(UINTN microseconds);
  EFI_TIME Now() const;
  EFI_STATUS GetTime(EFI_TIME *time, EFI_TIME_CAPABILITIES *capabilities);

  // --- DXE services: the GCD memory space map (dxe_services.cpp) ------------

  static constexpr uint64_t kGcdPage = 4096;
  static std::string GcdTypeName(EFI_GCD_MEMORY_TYPE type);
  static std::string GcdRangeText(uint64_t base, uint64_t length);
  static EFI_STATUS GcdCheckRange(uint64_t base, uint64_t length);
  void GcdSplit(uint64_t address);
  void GcdMerge();
  std::vector<GcdRange *> GcdCover(uint64_t base, uint64_t length);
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
                            uint64_t capabilities);
  EFI_STATUS GetMemorySpaceDescriptor(uint64_t base, EFI_GCD_MEMORY_SPACE_DESCRIPTOR *descriptor);
  EFI_STATUS SetMemorySpaceAttributes(uint64_t base, uint64_t length, uint64_t attributes);
  EFI_STATUS SetMemorySpaceCapabilities(uint64_t base, uint64_t length, uint64_t capabilities);
  void PlanRuntimeMmio();
  const MmioMapping *RuntimeMmioHolding(uint64_t physical) const;
  bool InVirtualMmio(uint64_t address) const;

  // --- pointer conversion and reset (sim_firmware.cpp) ----------------------

  EFI_STATUS ConvertPointer(UINTN disposition, void **address);
  [[noreturn]] void ResetSystem(EFI_RESET_TYPE type, EFI_STATUS status, UINTN size, const void *);
};

}  // namespace sim

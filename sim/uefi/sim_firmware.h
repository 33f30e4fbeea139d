// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated UEFI firmware: boot services, runtime services and the
// system table, strict enough to catch real mistakes of a driver (garbage
// filled pools, leak and double-free detection, TPL-ordered notifications,
// boot services that trap after ExitBootServices).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/common/fault_count.h"
#include "sim/common/status_name.h"
#include "sim/uefi/firmware_records.h"
#include "sim/uefi/names.h"
#include "uefi/dxe_services.h"
#include "uefi/efi_tables.h"

namespace sim {

struct FirmwareState;

// The UEFI global variables' vendor GUID (Boot####, BootOrder, BootNext,
// OsIndications, OsIndicationsSupported, ...). SetVariable holds the
// architecturally defined ones to their attributes and sizes, as a real
// variable service does: see variables.cpp.
inline constexpr EFI_GUID kEfiGlobalVariableGuid = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

class SimFirmware {
 public:
  explicit SimFirmware(VirtualClock &clock);
  ~SimFirmware();
  SimFirmware(const SimFirmware &) = delete;
  SimFirmware &operator=(const SimFirmware &) = delete;

  // The tables as the driver is given them. With PointerConversion::
  // DoubleMapped the system table and the runtime-services table are copies
  // in the runtime region: these addresses die at the address switch, and
  // RuntimeVirtualAddress() gives the ones that stay valid.
  EFI_SYSTEM_TABLE *SystemTable();
  EFI_BOOT_SERVICES *BootServices();
  EFI_RUNTIME_SERVICES *RuntimeServices();
  VirtualClock &Clock() { return clock_; }

  // --- protocol database -------------------------------------------------
  // Installs like InstallProtocolInterface (handle null: a new handle) at the
  // current TPL, signalling the registered notify events.
  EFI_HANDLE InstallProtocol(EFI_HANDLE handle, const EFI_GUID &guid, void *interface);
  void UninstallProtocol(EFI_HANDLE handle, const EFI_GUID &guid);
  void *FindProtocol(const EFI_GUID &guid) const;  // first instance, or null
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &guid) const;
  std::vector<std::pair<EFI_GUID, void *>> ProtocolsOn(EFI_HANDLE handle) const;
  // Every handle, in creation order.
  std::vector<EFI_HANDLE> Handles() const;

  // --- pool --------------------------------------------------------------
  std::vector<PoolBlock> LiveBlocks() const;
  size_t LiveBytes(EFI_MEMORY_TYPE type) const;
  uint64_t AllocationCalls() const;
  // Make the n-th AllocatePool call (1-based, counted from now) fail with
  // EFI_OUT_OF_RESOURCES; 0 disables. The buffer LocateHandleBuffer
  // allocates for its caller counts as an AllocatePool call here and in
  // AllocationCalls, as it does in real firmware.
  void FailAllocationAt(uint64_t n);

  // --- variables ---------------------------------------------------------
  void PutVariable(const std::u16string &name, const EFI_GUID &guid, uint32_t attributes,
                   std::vector<uint8_t> data);
  std::optional<Variable> FindVariable(const std::u16string &name, const EFI_GUID &guid) const;
  std::vector<Variable> Variables() const;
  // Every SetVariable/GetVariable the driver made, in order.
  const std::vector<ServiceCall> &VariableCalls() const;
  // Inject failures: the next GetVariable / SetVariable of that name returns status.
  void FailGetVariable(const std::u16string &name, EFI_STATUS status, bool always = false);
  void FailSetVariable(const std::u16string &name, EFI_STATUS status, bool always = false);

  // --- events ------------------------------------------------------------
  std::vector<EventInfo> LiveEvents() const;
  // Real firmware frees a closed event's record and may hand the same handle
  // to the next event created. By default the simulator never does, so that
  // every use of a closed handle is a violation; with this set, CreateEvent
  // and CreateEventEx reuse the most recently closed handle first, so that
  // a handle kept after its event was closed names somebody else's event
  // (the reused event takes the old one's place in the signalling order).
  void ReuseClosedEventHandles(bool on);
  // Signals every event of the group (as the firmware does when it installs
  // a configuration table or reaches EndOfDxe), then dispatches.
  // std::logic_error after ExitBootServices: nothing but the address switch
  // signals events then (InstallConfigurationTable, which signals the
  // table's group, likewise).
  void SignalEventGroup(const EFI_GUID &group);
  EFI_TPL CurrentTpl() const;

  // --- time and reset ----------------------------------------------------
  // The real-time clock: GetTime returns this time advanced by virtual time.
  void SetRtc(const EFI_TIME &time);
  void FailGetTime(EFI_STATUS status);  // 0 clears the fault

  // --- boot phases -------------------------------------------------------
  // Signals the ExitBootServices group, then makes every boot service trap.
  void ExitBootServices();
  // Signals the virtual-address-change group (ConvertPointer valid only
  // inside it), then switches the address map.
  void SetVirtualAddressMap();
  bool BootServicesExited() const;
  // Pointers passed to ConvertPointer during the virtual-address change, in
  // order (value before conversion); refused calls are only counted, in
  // ConvertPointerRefusals.
  const std::vector<uint64_t> &ConvertedPointers() const;
  // What ConvertPointer adds in PointerConversion::AddVirtualOffset mode. By
  // default it converts identically, so that host pointers stay usable; the
  // memory itself is not mapped a second time.
  static constexpr uint64_t kVirtualOffset = 0xFFFF800000000000ull;

  // Every firmware service call, in order, for boot reports.
  const std::vector<ServiceCall> &Calls() const;

  // Number of calls of one service (by its table member name) so far.
  uint64_t CallCount(const std::string &service) const;

  // --- fault injection for the other services ------------------------------
  // The nth call from now (1 = the next) of the named boot or runtime service
  // (by its table member name, e.g. "InstallProtocolInterface", "CreateEventEx",
  // "LocateProtocol") returns status without doing anything; with always set,
  // every call from that one on does. Status EFI_SUCCESS clears the fault.
  // Every service that returns an EFI_STATUS honours it, AllocatePool, the
  // variable services, GetTime and ConvertPointer included (they also have
  // the narrower setters above); argument checks come first, so a call the
  // service would refuse anyway is refused with its own status.
  void FailService(const std::string &service, EFI_STATUS status, uint64_t nth = 1,
                   bool always = false);
  // Arms one more fault beside those already armed for the service (a
  // scenario's "firmware.serviceFaults"): the calls count hits, counted
  // from now, return status. Every fault of a service counts each call;
  // the first that hits gives the status.
  void AddServiceFault(const std::string &service, EFI_STATUS status, FaultCount count);
  // The same for the calls of "GetVariable" or "SetVariable" that name one
  // variable (only those calls count).
  void AddVariableFault(const std::string &service, const std::u16string &name, EFI_STATUS status,
                        FaultCount count);
  // Disarms every injected fault of the services (the campaign's probe
  // after a boot asks the driver for an answer on a quiet machine).
  void ClearServiceFaults();

  // --- configuration tables ------------------------------------------------
  // Adds (or replaces) a configuration table of the system table and signals
  // the event group of that GUID, as InstallConfigurationTable does.
  void InstallConfigurationTable(const EFI_GUID &guid, void *table);

  // --- DXE services: the GCD memory space map ------------------------------
  // Publishes the DXE services table in the configuration table (without
  // signalling anything). Its memory space services AddMemorySpace,
  // GetMemorySpaceDescriptor, SetMemorySpaceAttributes and
  // SetMemorySpaceCapabilities (boot services up to TPL_NOTIFY, each
  // honouring FailService under its name) keep a map of the physical
  // address space below kGcdTop, all nonexistent at first; every range is
  // page-granular. The table's other members trap.
  void ProvideDxeServices();
  static constexpr uint64_t kGcdTop = 1ull << 46;
  // Adds a range as platform code does before any driver runs;
  // std::logic_error when it is not wholly nonexistent or not page-granular.
  void AddGcdMemory(EFI_GCD_MEMORY_TYPE type, uint64_t base, uint64_t length, uint64_t capabilities,
                    uint64_t attributes = 0);
  // The map, in address order, adjacent equal ranges merged.
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> GcdMemoryMap() const;

  // --- the board's MMIO at the address switch ---------------------------------
  // With a board attached, SetVirtualAddressMap puts it on the operating
  // system's map: the ranges of the GCD map that carry EFI_MEMORY_RUNTIME
  // (MMIO or reserved) stay reachable, each at the address ConvertPointer
  // gives it during the change, and every other MMIO access faults
  // (UnmappedMmioAccess). In the DoubleMapped mode the ranges go far above
  // every physical address, each on its own, in reverse order and with a
  // gap between two, so that an address derived from a neighbour's faults
  // too; in Identity mode they stay where they are, and with
  // AddVirtualOffset they move by kVirtualOffset. The board goes back to
  // physical addressing when this firmware is destroyed.
  void AttachBoard(Board *board);
  static constexpr uint64_t kRuntimeMmioVirtualBase = 0xFFFFFFFE00000000ull;
  // The runtime MMIO ranges and their virtual addresses, fixed when the
  // address switch begins (empty before).
  const std::vector<MmioMapping> &RuntimeMmio() const;

  // --- pointer conversion --------------------------------------------------
  // The modes (firmware_records.h): Identity, AddVirtualOffset, DoubleMapped.
  using PointerConversion = ::sim::PointerConversion;
  void SetPointerConversion(PointerConversion mode);
  PointerConversion Conversion() const;

  // DoubleMapped geometry: the virtual view lies this far above the
  // physical one; the region holds this many bytes (pool blocks are carved
  // from it and never come from the host heap, so ASan does not watch them:
  // the firmware keeps guard bytes around each block instead).
  static constexpr uint64_t kRuntimeViewDistance = 0x40000000ull;
  static constexpr size_t kRuntimeRegionSize = 16u << 20;
  // What ConvertPointer makes of a pointer in DoubleMapped mode (any
  // pointer outside the physical view unchanged); in the other modes the
  // pointer itself.
  void *RuntimeVirtualAddress(const void *physical) const;
  // True for a pointer into the physical view of the runtime region.
  bool InRuntimeRegion(const void *address) const;
  // The same byte as the firmware itself sees it: a pointer into either
  // view of the runtime region becomes one into a third mapping that stays
  // accessible in every phase (for reports and test inspection, never for
  // the driver); any other pointer is returned unchanged.
  void *HostView(const void *address) const;
  template <typename T>
  T *HostView(T *address) const {
    return static_cast<T *>(HostView(static_cast<const void *>(address)));
  }
  // Runtime pool blocks whose guard bytes were overwritten ("block at 0x...
  // (n bytes): k bytes after its end overwritten"); empty when all are
  // intact or the mode is not DoubleMapped. FreePool and
  // SetVirtualAddressMap check the same and raise a FirmwareViolation.
  std::vector<std::string> RuntimePoolDamage() const;
  // ConvertPointer calls refused (EFI_UNSUPPORTED) because they came outside
  // the signalling of the virtual-address-change group.
  uint64_t ConvertPointerRefusals() const;
  bool VirtualAddressMapSet() const;

  // The reset requested through ResetSystem, if any. After it every service
  // call is a FirmwareViolation: the boot has ended.
  std::optional<SystemReset> LastReset() const;

  // The real-time clock as GetTime would report it now.
  EFI_TIME RtcNow() const;

  // Hook run after every InstallProtocolInterface made by the driver (through
  // the boot-services table, once it has succeeded and its notifications ran).
  std::function<void(EFI_HANDLE, const EFI_GUID &, void *)> onDriverInstall;

 private:
  VirtualClock &clock_;
  std::unique_ptr<FirmwareState> impl_;
};

}  // namespace sim

// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/uefi/thunks.h"

#include <array>
#include <mutex>
#include <string>
#include <utility>

#include "sim/uefi/firmware_state.h"

namespace sim {

namespace {

// The service tables are built in two passes: FillTraps and FillDxeTraps point the members without
// an implementation at functions that throw, then the slot's Fill or FillDxe points the others at
// Thunks<S>. A call through such a member runs Thunks<S>, which reads gSlots[S] and forwards its
// arguments unchanged to that FirmwareState. TakeFirmwareSlot stores the instance in this array
// and ReleaseFirmwareSlot clears its entry, so a slot must be taken before the services in its
// tables are called. The traps need no instance and are shared by all slots.
FirmwareState *gSlots[kMaxFirmwares];
// Held while a slot is claimed or released, so that two firmwares created at the same time cannot
// both find the same entry null and take it.
std::mutex gSlotLock;

// Being noreturn lets a trap whose member returns a value call this without a return statement of
// its own.
[[noreturn]] void ThrowTrap(const char *table, const char *member) {
  throw FirmwareViolation(std::string("unexpected call of ") + table + " " + member +
                          " (not provided by the simulated firmware)");
}

// Only declared, so a member that is not an EFIAPI function pointer fails to compile in SIM_TRAP
// instead of getting a trap of the wrong type.
template <typename Fn, int Index>
struct Trap;

// A trap with the exact type of the member it fills, so that the call
// itself is well-formed and only the trap's throw reports it.
template <typename R, typename... A, int Index>
struct Trap<R(EFIAPI *)(A...), Index> {
  // One pair of texts exists per combination of signature and Index. Two members of the same
  // signature therefore need different indices, or they would share one function and both report
  // the name written last.
  static const char *name;
  static const char *table;
  static R EFIAPI Fn(A...) { ThrowTrap(table, name); }
};
// Placeholder until SIM_TRAP writes the member's name, which it does before it stores the function
// in a table.
template <typename R, typename... A, int Index>
const char *Trap<R(EFIAPI *)(A...), Index>::name = "?";
template <typename R, typename... A, int Index>
const char *Trap<R(EFIAPI *)(A...), Index>::table = "?";

// Untyped slots (the variadic multiple-interface services) get a trap of a
// plain signature.
template <int Index>
struct VoidTrap {
  // With no signature to tell these traps apart, Index alone selects the name, so each use needs
  // its own number.
  static const char *name;
  static void EFIAPI Fn() { ThrowTrap("boot service", name); }
};
template <int Index>
const char *VoidTrap<Index>::name = "?";

// The member's declared type picks the Trap specialization and its spelling becomes the reported
// name. T is local to the block, so the macro can be used many times in one function. The table
// text is kept as a pointer and must outlive the call, as the string literals passed here do.
#define SIM_TRAP(tableVar, tableName, member, index)                                               \
  do {                                                                                             \
    using T = Trap<decltype(tableVar.member), index>;                                              \
    T::name = #member;                                                                             \
    T::table = tableName;                                                                          \
    tableVar.member = &T::Fn;                                                                      \
  } while (0)

// S is fixed at compile time, which makes the slot part of each function's address:
// Thunks<3>::Stall reads gSlots[3] and no other entry. The thunks do no checking of their own;
// arguments, TPL and injected faults are left to FirmwareState. Their signatures must match the
// table members exactly, or the assignments in Fill and FillDxe do not compile.
template <int S>
struct Thunks {
  // Looks the instance up on every call instead of once at fill time, because a driver can keep a
  // table pointer longer than the firmware lives. Once the slot is released the entry is null, and
  // such a late call throws instead of reaching a deleted object.
  static FirmwareState &Fw() {
    FirmwareState *impl = gSlots[S];
    if (impl == nullptr)
      throw FirmwareViolation("service of a destroyed simulated firmware called");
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

  // These four go into the separate DXE table through FillDxe, but find their firmware through the
  // same slot as the boot and runtime services.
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

  // Sets just the members the simulator implements; the others keep the traps that FillDxeTraps
  // stored.
  static void FillDxe(EFI_DXE_SERVICES &ds) {
    ds.AddMemorySpace = &AddMemorySpace;
    ds.GetMemorySpaceDescriptor = &GetMemorySpaceDescriptor;
    ds.SetMemorySpaceAttributes = &SetMemorySpaceAttributes;
    ds.SetMemorySpaceCapabilities = &SetMemorySpaceCapabilities;
  }

  // Providing another service takes a FirmwareState method, a thunk above and an assignment here;
  // its SIM_TRAP line in FillTraps then has no effect and can go.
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

// Turns a slot known only at run time into a template argument. For the indices 0, 1, 2 the pack
// expands to {&Thunks<0>::Fill, &Thunks<1>::Fill, &Thunks<2>::Fill}, so entry s fills tables for
// slot s. Taking these addresses instantiates a full set of thunks per slot, so the code grows
// with kMaxFirmwares.
template <size_t... I>
constexpr std::array<FillFn, sizeof...(I)> MakeFillers(std::index_sequence<I...>) {
  return {&Thunks<static_cast<int>(I)>::Fill...};
}

// Has as many entries as gSlots, so a slot number that TakeFirmwareSlot returns, other than -1, is
// a valid index.
const auto kFillers = MakeFillers(std::make_index_sequence<kMaxFirmwares>{});

using DxeFillFn = void (*)(EFI_DXE_SERVICES &);

// Same expansion for the DXE table, kept apart because FillDxe has a different function type.
template <size_t... I>
constexpr std::array<DxeFillFn, sizeof...(I)> MakeDxeFillers(std::index_sequence<I...>) {
  return {&Thunks<static_cast<int>(I)>::FillDxe...};
}

const auto kDxeFillers = MakeDxeFillers(std::make_index_sequence<kMaxFirmwares>{});

// The numbers only have to differ between members of one signature, but they are kept unique
// throughout: boot services from 1, runtime services from 101, DXE services from 201. A new trap
// should take an unused number.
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
  // Traps only the driver's call through the table; a scenario installs tables with
  // SimFirmware::InstallConfigurationTable.
  SIM_TRAP(bs, boot, InstallConfigurationTable, 9);
  SIM_TRAP(bs, boot, LoadImage, 10);
  SIM_TRAP(bs, boot, StartImage, 11);
  SIM_TRAP(bs, boot, Exit, 12);
  SIM_TRAP(bs, boot, UnloadImage, 13);
  // The end of boot services is driven by SimFirmware::ExitBootServices, so a call through the
  // table is reported as unexpected. The runtime table's SetVirtualAddressMap is treated the same
  // way.
  SIM_TRAP(bs, boot, ExitBootServices, 14);
  SIM_TRAP(bs, boot, GetNextMonotonicCount, 15);
  SIM_TRAP(bs, boot, SetWatchdogTimer, 16);
  SIM_TRAP(bs, boot, ConnectController, 17);
  SIM_TRAP(bs, boot, DisconnectController, 18);
  SIM_TRAP(bs, boot, OpenProtocol, 19);
  SIM_TRAP(bs, boot, CloseProtocol, 20);
  SIM_TRAP(bs, boot, OpenProtocolInformation, 21);
  SIM_TRAP(bs, boot, ProtocolsPerHandle, 22);
  // This member and the two variadic services are stored as plain object pointers, which have no
  // signature for Trap to match, hence the casts by hand.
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

// Covers the members that FillDxe leaves alone, so a call to one of them names the service instead
// of jumping through an unset pointer.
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

// Returns the lowest free slot: with 0, 1 and 2 taken and 1 released, the next instance gets 1.
// The array only borrows impl, which must not be null, since a null entry counts as free. The
// caller has to check for -1 before filling tables, because the slot is used there as an array
// index.
int TakeFirmwareSlot(FirmwareState *impl) {
  std::lock_guard<std::mutex> hold(gSlotLock);
  for (int s = 0; s < kMaxFirmwares; ++s) {
    if (gSlots[s] == nullptr) {
      gSlots[s] = impl;
      return s;
    }
  }
  return -1;
}

// Expects a slot that TakeFirmwareSlot returned to this owner. The FirmwareState itself is not
// deleted here.
void ReleaseFirmwareSlot(int slot) {
  std::lock_guard<std::mutex> hold(gSlotLock);
  gSlots[slot] = nullptr;
}

// Traps go in first, so a real thunk wins wherever both name a member. Members named by neither
// step, such as the standard table header, keep what the caller put there.
void FillServiceTables(int slot, EFI_BOOT_SERVICES &bs, EFI_RUNTIME_SERVICES &rt) {
  FillTraps(bs, rt);
  kFillers[static_cast<size_t>(slot)](bs, rt);
}

// Same order as FillServiceTables: traps, then the slot's thunks.
void FillDxeServiceTable(int slot, EFI_DXE_SERVICES &ds) {
  FillDxeTraps(ds);
  kDxeFillers[static_cast<size_t>(slot)](ds);
}

}  // namespace sim

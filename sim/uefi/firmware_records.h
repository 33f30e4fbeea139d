// SPDX-License-Identifier: BSD-2-Clause-Patent
// The records the simulated firmware hands out and the exceptions it
// throws, apart from the firmware itself, so that its state (firmware_state.h)
// can name them without the public class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "uefi/efi_tables.h"

namespace sim {

// Thrown out of ResetSystem: the simulated boot ends there. The driver's host
// objects are built with unwind tables so the exception crosses its frames.
struct SystemReset {
  EFI_RESET_TYPE type;
  EFI_STATUS status;
};

// Thrown when the driver breaks a firmware rule the simulator enforces (a
// boot service called after ExitBootServices, a double free, a free of a
// pointer that was never allocated, a TPL rule broken, a closed event or a
// stale registration key used, a member the simulator does not provide
// called, ...). Tests expect none. After one the firmware state is only fit
// for inspection: a violation inside a notification leaves the TPL where it
// was.
struct FirmwareViolation : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Variable {
  std::u16string name;
  EFI_GUID guid;
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
};

struct PoolBlock {
  void *address;
  EFI_MEMORY_TYPE type;
  size_t size;
  uint64_t sequence;  // n-th AllocatePool call of the boot (1-based)
  // The service that allocated it: "AllocatePool", or "LocateHandleBuffer"
  // for a buffer the firmware hands to the caller to free.
  const char *origin = "AllocatePool";
};

struct EventInfo {
  EFI_EVENT event;
  uint32_t type;
  EFI_TPL notifyTpl;
  EFI_EVENT_NOTIFY notify;
  void *context;
  std::optional<EFI_GUID> group;
  bool signalled;  // a notification is pending
};

// One call into a firmware service, for reports ("LocateProtocol(...)").
struct ServiceCall {
  std::string service;
  std::string detail;
  EFI_STATUS status;
  uint64_t timeNs;
};

// How ConvertPointer converts (SimFirmware::SetPointerConversion); the
// offsets named are SimFirmware's.
enum class PointerConversion : uint8_t {
  Identity,          // ConvertPointer leaves the value unchanged (host pointers stay usable)
  AddVirtualOffset,  // ConvertPointer adds kVirtualOffset (values become unusable on the host)
  // Runtime memory is mapped twice, as the operating system maps it:
  // EfiRuntimeServicesData and EfiRuntimeServicesCode pool, the system
  // table and the runtime-services table come from a dedicated region
  // whose "physical" view is what the pool hands out and whose "virtual"
  // view lies kRuntimeViewDistance above it. ConvertPointer maps a pointer
  // into the physical view to the same offset in the virtual view;
  // SetVirtualAddressMap, once the notifications have run, makes the
  // physical view inaccessible and the virtual one accessible (before it
  // the virtual view is inaccessible), so that an unconverted pointer, or
  // a converted one used too early, faults as it would on a real machine.
  // Every other pointer converts to itself: the driver image is a loaded
  // host library that cannot be relocated, and the platform's protocols
  // are host objects; their conversion is accepted but changes nothing.
  // A pointer already in the virtual view gives EFI_NOT_FOUND, unchanged,
  // as firmware answers for an address in no runtime range.
  // Choose this mode before the first runtime allocation and before the
  // image starts (the tables move into the region at that moment); it
  // cannot be left again.
  DoubleMapped,
};

}  // namespace sim

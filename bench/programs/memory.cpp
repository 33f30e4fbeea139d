// SPDX-License-Identifier: BSD-2-Clause-Patent
// bench_memory: the pool memory the driver holds after a boot with a
// healthy BMC, per carrier and pool type, each block named by what points
// at it; and the peak the driver held at any moment of the boot.
//
// By design the driver keeps, from EfiRuntimeServicesData, its instance,
// the KCS context and transfer buffer, the USB context (and, with a USB
// device, its transfer buffer) and the settings protocol block; from
// EfiBootServicesData only the self-test record (112 bytes). Anything else
// still allocated is a finding.
//
//   bench_memory [--strict]   (--strict: exit status 1 when a goal is missed)
#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "bench/programs/bench_common.h"
#include "include/bmc_self_test_log.h"
#include "include/bmc_settings.h"
#include "include/ipmi_instance.h"

namespace {

// --- peak tracking through the boot-services table ------------------------

sim::SimFirmware *gFirmware = nullptr;
// The table's own entries, kept so that the counting wrappers can forward to them. Both are null
// until TrackPeaks has run.
EFI_ALLOCATE_POOL gAllocatePool = nullptr;
EFI_LOCATE_HANDLE_BUFFER gLocateHandleBuffer = nullptr;
// Highest live byte count seen for each pool type. The two peaks may come from different moments,
// so gPeakTotal is tracked separately: 300 + 100 bytes followed by 200 + 250 gives peaks of 300
// and 250 but a total of 450, not 550.
std::map<EFI_MEMORY_TYPE, size_t> gPeak;
size_t gPeakTotal = 0;

// Compares the live bytes at this moment with the recorded peaks. Frees need no sample, since they
// cannot raise a peak.
void Sample() {
  size_t total = 0;
  for (EFI_MEMORY_TYPE type : {EfiBootServicesData, EfiRuntimeServicesData}) {
    const size_t bytes = gFirmware->LiveBytes(type);
    if (bytes > gPeak[type]) gPeak[type] = bytes;
    total += bytes;
  }
  if (total > gPeakTotal) gPeakTotal = total;
}

EFI_STATUS EFIAPI CountingAllocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer) {
  const EFI_STATUS status = gAllocatePool(type, size, buffer);
  // Sampling follows the forwarded call so that the new block is already counted.
  Sample();
  return status;
}

// LocateHandleBuffer returns its handle array in pool memory that the service allocates itself, so
// that allocation need not pass through the table's AllocatePool entry. It is sampled here, while
// the array is still live.
EFI_STATUS EFIAPI CountingLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE searchType,
                                             const EFI_GUID *protocol, void *key, UINTN *count,
                                             EFI_HANDLE **buffer) {
  const EFI_STATUS status = gLocateHandleBuffer(searchType, protocol, key, count, buffer);
  Sample();
  return status;
}

// Must run once per services table: a second call on the same table would save the wrappers as
// their own targets, and the next allocation would recurse without end. The peaks are cleared
// because these globals outlive each carrier's machine.
void TrackPeaks(sim::Machine &machine) {
  gFirmware = machine.firmware();
  gPeak.clear();
  gPeakTotal = 0;
  EFI_BOOT_SERVICES *bs = machine.firmware()->BootServices();
  gAllocatePool = bs->AllocatePool;
  gLocateHandleBuffer = bs->LocateHandleBuffer;
  bs->AllocatePool = &CountingAllocatePool;
  bs->LocateHandleBuffer = &CountingLocateHandleBuffer;
}

// --- naming the blocks -----------------------------------------------------

const char *TypeName(EFI_MEMORY_TYPE type) {
  switch (type) {
    case EfiBootServicesData:
      return "EfiBootServicesData";
    case EfiRuntimeServicesData:
      return "EfiRuntimeServicesData";
    // Reachable only from the block listing, which prints blocks of whatever type is live; the
    // summary asks for the two types above.
    default:
      return "other";
  }
}

struct Role {
  const void *address;  // as the firmware's host view sees it
  const char *name;
};

// Driver records are read through the firmware's host view: after
// SetVirtualAddressMap the pointers in them are virtual, and with runtime
// memory mapped twice the physical view is gone.
std::vector<Role> DesignedBlocks(sim::Machine &machine) {
  const sim::SimFirmware &fw = *machine.firmware();
  std::vector<Role> roles;
  // A null pointer adds no role, so optional blocks can be passed without a check. Addresses are
  // stored in the host view because Measure compares them with block addresses in that same view.
  auto add = [&](const void *pointer, const char *name) {
    if (pointer != nullptr) roles.push_back({fw.HostView(pointer), name});
  };
  if (IpmiTransport *transport = machine.Transport()) {
    // The transport is a member of the instance, so the enclosing instance has to be recovered
    // from it before its other fields can be followed.
    const IpmiInstance *instance = fw.HostView(InstanceFromTransport(transport));
    add(instance, "IpmiInstance");
    if (instance->Area.Kcs != nullptr) {
      const KcsContext *kcs = fw.HostView(instance->Area.Kcs);
      add(kcs, "KcsContext");
      add(kcs->Buffer, "KCS transfer buffer");
    }
    // Checked independently of the KCS context: an instance holding both contexts gets roles for
    // both.
    if (instance->Area.Usb != nullptr) {
      const UsbContext *usb = fw.HostView(instance->Area.Usb);
      add(usb, "UsbContext");
      add(usb->TransferBuffer, "USB transfer buffer");
    }
  }
  add(fw.FindProtocol(kBmcSettingsProtocolGuid), "BmcSettingsProtocol");
  add(fw.FindProtocol(kBmcSelfTestLogProtocolGuid), "BmcSelfTestLog");
  return roles;
}

// Figures of one carrier's boot, copied out so that they outlast the machine. names[i] belongs to
// blocks[i].
struct CarrierMemory {
  bench::Carrier carrier;
  std::vector<sim::PoolBlock> blocks;
  std::vector<std::string> names;
  std::map<EFI_MEMORY_TYPE, size_t> live;
  std::map<EFI_MEMORY_TYPE, size_t> peak;
  size_t peakTotal = 0;
  uint64_t allocations = 0;
  // Blocks of any pool type that no role matched.
  uint64_t unnamed = 0;
  size_t bootServicesBesidesLog = 0;
};

// Boots one fresh machine and collects its figures. The peaks must be copied from the globals
// before the next call, whose hook clears them.
CarrierMemory Measure(bench::Carrier carrier) {
  sim::Machine machine(bench::CarrierScenario(carrier));
  // Set before Boot, so that the wrappers are in place when the boot reaches this hook.
  machine.beforeEntry = [](sim::Machine &m) { TrackPeaks(m); };
  const sim::BootOutcome outcome = machine.Boot();
  // A boot that broke a rule yields no figures; main reports the first violation and exits with 2.
  if (!outcome.violations.empty()) throw std::runtime_error(outcome.violations.front());

  CarrierMemory result;
  result.carrier = carrier;
  result.blocks = machine.firmware()->LiveBlocks();
  result.allocations = machine.firmware()->AllocationCalls();
  result.peak = gPeak;
  result.peakTotal = gPeakTotal;
  const std::vector<Role> roles = DesignedBlocks(machine);
  for (const sim::PoolBlock &block : result.blocks) {
    result.live[block.type] += block.size;
    std::string name;
    for (const Role &role : roles) {
      // Only an exact start address matches; a pointer into the middle of a block does not name
      // it. If several roles share an address, the last one wins.
      if (role.address == machine.firmware()->HostView(block.address)) name = role.name;
    }
    if (name.empty()) {
      ++result.unnamed;
      // The origin and sequence number identify the allocation in the report; sequence 7 gives a
      // name ending in "#7)".
      name = std::string("? (") + block.origin + " #" + std::to_string(block.sequence) + ")";
    }
    // Named and unnamed blocks both count here. With the 112-byte record and a stray 64-byte block
    // live, the sum is 64.
    if (block.type == EfiBootServicesData && name != "BmcSelfTestLog") {
      result.bootServicesBesidesLog += block.size;
    }
    result.names.push_back(name);
  }
  return result;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<CarrierMemory> all;
  try {
    // Every carrier is measured before anything is printed, so a failure leaves no partial report
    // on standard output.
    for (bench::Carrier carrier : bench::kCarriers) all.push_back(Measure(carrier));
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_memory: %s\n", e.what());
    return 2;
  }

  std::cout
      << "## Pool memory held after boot (after ExitBootServices and SetVirtualAddressMap)\n\n"
         "Goal: only the blocks the driver keeps by design; EfiBootServicesData: the\n"
         "112-byte self-test record and nothing else.\n\n";
  bench::Table summary(
      {"carrier", "pool type", "blocks", "bytes after boot", "peak during boot", "goal"});
  bool ok = true;
  for (const CarrierMemory &m : all) {
    for (EFI_MEMORY_TYPE type : {EfiRuntimeServicesData, EfiBootServicesData}) {
      size_t count = 0;
      for (const auto &block : m.blocks) count += block.type == type ? 1 : 0;
      // The map is const here, so operator[] is unavailable; a type without an entry counts as 0
      // bytes.
      const size_t live = m.live.count(type) ? m.live.at(type) : 0;
      const size_t peak = m.peak.count(type) ? m.peak.at(type) : 0;
      std::string goal;
      if (type == EfiBootServicesData) {
        goal = m.bootServicesBesidesLog == 0 && live == sizeof(BmcSelfTestLog)
                   ? "met (self-test record only)"
                   : "missed: " + std::to_string(m.bootServicesBesidesLog) +
                         " bytes beside the record";
        ok = ok && m.bootServicesBesidesLog == 0;
      } else {
        goal = m.unnamed == 0 ? "met (designed blocks only)"
                              : "missed: " + std::to_string(m.unnamed) + " unnamed blocks";
        // ok accumulates over all carriers and both types; one miss keeps it false to the end.
        ok = ok && m.unnamed == 0;
      }
      summary.Row({bench::CarrierName(m.carrier), TypeName(type), std::to_string(count),
                   bench::Thousands(live), bench::Thousands(peak), goal});
    }
  }
  std::cout << summary.Text() << "\n";

  std::cout << "## The blocks\n\n";
  bench::Table blocks({"carrier", "block", "pool type", "bytes", "allocation #"});
  for (const CarrierMemory &m : all) {
    for (size_t i = 0; i < m.blocks.size(); ++i) {
      blocks.Row({bench::CarrierName(m.carrier), m.names[i], TypeName(m.blocks[i].type),
                  bench::Thousands(m.blocks[i].size), std::to_string(m.blocks[i].sequence)});
    }
  }
  std::cout << blocks.Text() << "\n";

  bench::Table calls({"carrier", "pool allocations in the boot", "peak bytes (both types)"});
  for (const CarrierMemory &m : all) {
    calls.Row({bench::CarrierName(m.carrier), std::to_string(m.allocations),
               bench::Thousands(m.peakTotal)});
  }
  std::cout << calls.Text();
  // A missed goal yields 1 only with --strict; without the option the tables alone show it.
  return ok || !bench::OptionFlag(argc, argv, "--strict") ? 0 : 1;
}

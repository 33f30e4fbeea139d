// SPDX-License-Identifier: BSD-2-Clause-Patent
// bench_boot_time: the virtual time the driver adds to a boot with a healthy
// BMC, per carrier, per BMC latency and per poll schedule, next to two
// floors.
//
// The physical floor is what no driver can beat on the simulated board: the
// BMC's own latency (on KCS every host write is taken one byte latency
// later, and the first response byte comes one response latency after the
// last request byte; on IPMB and USB every byte costs the latency) plus the
// port accesses the KCS protocol cannot do without: every byte written
// (control codes included), every byte read (the closing dummy byte
// included), and one status read for each of them, at the board's cost of
// one port access (1 us, an LPC cycle).
//
// The prescribed floor is what any driver following the prescribed
// algorithms must spend: the waits those algorithms prescribe (each KCS poll
// pause of 1500 us made because a status read found IBF still set, or OBF
// not yet set; the USB busy pause of 1000 us; the firmware Stalls of the
// housekeeping polls) plus the time no such wait covers. Pauses are counted
// from the bus traffic: every PM-timer busy-wait is matched with the access
// before it, and one that no status read explains counts for nothing.
//
// Both schedules run in the same program: the default build of the driver
// (the standard schedule) and the build of the same sources with the fast
// schedule (profile default-fast), each loaded as its own image.
//
//   bench_boot_time [--latencies-us 0,10,50,200] [--strict]
//
// Exit status 2 when a boot is not healthy; with --strict 1 when a goal is
// missed: the standard schedule above 1.05 x its prescribed floor or with a
// wait that no status read explains, or the fast schedule's KCS boot above
// 1.2 x the physical floor at a BMC latency of 10 us or more.
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/programs/bench_common.h"

namespace {

constexpr uint64_t kKcsPollDelayNs = 1500000;  // the KCS back-end's PollDelay
constexpr uint64_t kUsbBusyPauseNs = 1000000;  // the USB exchange's busy pause
constexpr double kPmTickNs = 1e9 / 3579545.0;
constexpr double kPrescribedGoal = 1.05;
constexpr double kPhysicalGoal = 1.2;
// The physical goal is set for BMCs that need time; without latency the
// floor is bus cycles alone and the protocol's second status read per
// response byte dominates.
constexpr uint64_t kPhysicalGoalFromLatencyUs = 10;

struct Schedule {
  const char *name;
  const char *module;
};
constexpr Schedule kStandard = {"standard", IPMI_DXE_HOST_MODULE};
constexpr Schedule kFast = {"fast", IPMI_DXE_HOST_MODULE_FAST};
const Schedule kSchedules[] = {kStandard, kFast};

bool IsFast(const Schedule &s) { return std::string(s.name) == kFast.name; }

std::vector<uint64_t> Latencies(int argc, char **argv) {
  std::string text = "0,10,50,200";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--latencies-us") text = argv[i + 1];
  }
  std::vector<uint64_t> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::stoull(item));
  return out;
}

// The KCS accesses a request cannot do without, and their cost.
struct KcsNeeds {
  uint64_t writes = 0;     // host writes: control codes, request bytes, READs
  uint64_t dataReads = 0;  // response image bytes and each transfer's dummy byte
  uint64_t Accesses() const { return 2 * (writes + dataReads); }  // + one status read each
};

KcsNeeds NeedsOf(const bench::BusObserver &observer, const bench::KcsImageBytes &bytes) {
  KcsNeeds needs;
  needs.writes = observer.KcsDataWrites() + observer.KcsCommandWrites();
  needs.dataReads = bytes.responseBytes + bytes.transfers;
  return needs;
}

struct BootFigures {
  bench::Carrier carrier;
  Schedule schedule;
  std::string variant;
  uint64_t latencyUs = 0;
  uint64_t requests = 0;
  uint64_t bytes = 0;              // bytes exchanged with the BMC on the carrier
  uint64_t bmcNs = 0;              // the BMC's own latency, summed
  uint64_t kcsPauses = 0;          // pauses after a KCS status poll
  uint64_t usbPauses = 0;          // USB busy pauses
  uint64_t unexplainedDelays = 0;  // busy-waits no status read explains
  uint64_t delayActualNs = 0;      // what the busy-waits took in virtual time
  uint64_t delayTicks = 0;
  uint64_t stallNs = 0;     // firmware Stall calls
  uint64_t injectedNs = 0;  // carrier latency of IPMB/USB
  uint64_t prescribedFloorNs = 0;
  uint64_t neededAccesses = 0;  // port accesses of the physical floor
  uint64_t physicalFloorNs = 0;
  uint64_t measuredNs = 0;
  uint64_t kcsWrites = 0;
  uint64_t kcsStatusReads = 0;
  uint64_t portAccesses = 0;
  uint64_t pmTimerReads = 0;
  uint64_t kcsImageBytes = 0;
  uint64_t kcsTransfers = 0;
  bool healthy = true;
};

uint64_t StallNs(sim::SimFirmware &firmware) {
  uint64_t total = 0;
  for (const auto &call : firmware.Calls()) {
    if (call.service == "Stall" && call.status == EFI_SUCCESS) {
      total += std::stoull(call.detail) * 1000;
    }
  }
  return total;
}

// variant: extra scenario keys merged over the carrier's scenario.
BootFigures MeasureBoot(bench::Carrier carrier, uint64_t latencyUs, const Schedule &schedule,
                        const nlohmann::json &variant = nlohmann::json::object(),
                        const std::string &variantName = "") {
  nlohmann::json scenario = bench::CarrierScenario(carrier);
  scenario["kcs"] = {{"byteLatencyNs", latencyUs * 1000}, {"responseLatencyNs", latencyUs * 1000}};
  scenario.merge_patch(variant);
  sim::Machine machine(scenario, schedule.module);
  bench::BusObserver observer(machine);
  bench::InjectCarrierLatency(machine, carrier == bench::Carrier::Kcs ? 0 : latencyUs * 1000);
  bench::ResetCarrierLatencyCharged();
  const sim::BootOutcome outcome = machine.Boot();

  BootFigures f;
  f.carrier = carrier;
  f.schedule = schedule;
  f.variant = variantName;
  f.latencyUs = latencyUs;
  f.healthy = outcome.entryReturned && outcome.entryStatus == EFI_SUCCESS &&
              outcome.violations.empty() && !outcome.reset &&
              machine.firmware()->FindProtocol(kIpmiTransportProtocolGuid) != nullptr;
  f.measuredNs = outcome.endNs - outcome.startNs;
  f.requests = machine.bmc.Log().size();

  for (const bench::Delay &delay : observer.Delays()) {
    f.delayActualNs += delay.endNs - delay.startNs;
    f.delayTicks += delay.ticks;
    switch (delay.cause) {
      case bench::DelayCause::KcsIbfSet:
      case bench::DelayCause::KcsObfClear:
        ++f.kcsPauses;
        break;
      case bench::DelayCause::Other:
      default:
        if (carrier == bench::Carrier::Usb) {
          ++f.usbPauses;
        } else {
          ++f.unexplainedDelays;
        }
        break;
    }
  }
  f.stallNs = StallNs(*machine.firmware());
  const bench::KcsImageBytes kcsBytes = bench::KcsBytes(machine.kcs);
  f.kcsTransfers = kcsBytes.transfers;
  f.kcsImageBytes = kcsBytes.requestBytes + kcsBytes.responseBytes;
  f.kcsWrites = observer.KcsDataWrites() + observer.KcsCommandWrites();
  f.kcsStatusReads = observer.KcsStatusReads();
  f.pmTimerReads = observer.PmTimerReads();
  f.portAccesses = observer.PortAccesses();
  const uint64_t ioNs = machine.board.IoAccessNs();
  if (carrier == bench::Carrier::Kcs) {
    f.bytes = f.kcsImageBytes;
    const nlohmann::json kcsConfig = machine.kcs.Dump();
    f.bmcNs = f.kcsWrites * kcsConfig["byteLatencyNs"].get<uint64_t>() +
              f.kcsTransfers * kcsConfig["responseLatencyNs"].get<uint64_t>();
    f.neededAccesses = NeedsOf(observer, kcsBytes).Accesses();
  } else {
    const bench::CarrierLatencyTotals charged = bench::CarrierLatencyCharged();
    f.bytes = charged.bytes;
    f.bmcNs = charged.ns;
    f.injectedNs = charged.ns;
  }
  f.physicalFloorNs = f.bmcNs + f.neededAccesses * ioNs;
  // Virtual time passes only in busy-waits, Stalls, port accesses and the
  // injected carrier latency; whatever passed outside the waits is BMC time
  // or bus time no wait covered.
  const uint64_t accounted = f.delayActualNs + f.stallNs + f.injectedNs;
  const uint64_t uncovered = f.measuredNs > accounted ? f.measuredNs - accounted : 0;
  f.prescribedFloorNs = f.kcsPauses * kKcsPollDelayNs + f.usbPauses * kUsbBusyPauseNs + f.stallNs +
                        f.injectedNs + uncovered;
  return f;
}

std::string Ms(uint64_t ns) { return bench::Fixed(ns / 1e6, 3); }
std::string Us(uint64_t us) { return std::to_string(us) + " us"; }

std::string CarrierText(const BootFigures &f) {
  return std::string(bench::CarrierName(f.carrier)) + (f.variant.empty() ? "" : ", " + f.variant);
}

// One request on KCS after the boot: its virtual time next to both floors.
struct RequestFigures {
  std::string name;
  Schedule schedule;
  uint64_t latencyUs = 0;
  uint64_t imageBytes = 0;
  uint64_t pauses = 0;
  uint64_t unexplained = 0;
  uint64_t statusReads = 0;
  uint64_t prescribedFloorNs = 0;
  uint64_t physicalFloorNs = 0;
  uint64_t measuredNs = 0;
  bool ok = false;
};

RequestFigures MeasureRequest(uint64_t latencyUs, bool large, const Schedule &schedule) {
  nlohmann::json scenario = bench::CarrierScenario(bench::Carrier::Kcs);
  scenario["kcs"] = {{"byteLatencyNs", latencyUs * 1000}, {"responseLatencyNs", latencyUs * 1000}};
  scenario["bmc"] = {{"app", {{"interfaceCapabilities", {{"inputMaxMessageSize", 0xFF}}}}},
                     {"overrides", {{{"netFn", 0x2E}, {"command", 0x01}, {"completionCode", 0}}}}};
  scenario["firmware"] = {{"timeline", nlohmann::json::array()}};
  sim::Machine machine(scenario, schedule.module);
  bench::BusObserver observer(machine);
  machine.Boot();
  RequestFigures f;
  f.name = large ? "4094 data bytes" : "Get Device ID";
  f.schedule = schedule;
  f.latencyUs = latencyUs;
  IpmiTransport *t = machine.Transport();
  if (t == nullptr) return f;
  observer.Reset();
  machine.kcs.ClearPhases();
  const uint64_t start = machine.board.Clock().NowNs();
  EFI_STATUS status;
  if (large) {
    std::vector<uint8_t> data(4094, 0x5A);
    uint8_t response[8];
    uint32_t size = sizeof(response);
    uint8_t code = 0;
    status =
        t->SendCommandOnInterface(t, 0x2E, 0, 0x01, data.data(), 4094, response, &size, &code, 1);
  } else {
    uint8_t response[32];
    uint8_t size = sizeof(response);
    status = t->SendCommand(t, 0x06, 0, 0x01, nullptr, 0, response, &size);
  }
  f.measuredNs = machine.board.Clock().NowNs() - start;
  f.ok = status == EFI_SUCCESS;
  const bench::KcsImageBytes bytes = bench::KcsBytes(machine.kcs);
  f.imageBytes = bytes.requestBytes + bytes.responseBytes;
  f.statusReads = observer.KcsStatusReads();
  uint64_t delayNs = 0;
  for (const bench::Delay &d : observer.Delays()) {
    delayNs += d.endNs - d.startNs;
    if (d.cause == bench::DelayCause::Other) {
      ++f.unexplained;
    } else {
      ++f.pauses;
    }
  }
  const uint64_t uncovered = f.measuredNs > delayNs ? f.measuredNs - delayNs : 0;
  f.prescribedFloorNs = f.pauses * kKcsPollDelayNs + uncovered;
  const uint64_t writes = observer.KcsDataWrites() + observer.KcsCommandWrites();
  f.physicalFloorNs = writes * latencyUs * 1000 + bytes.transfers * latencyUs * 1000 +
                      NeedsOf(observer, bytes).Accesses() * machine.board.IoAccessNs();
  return f;
}

// The readiness wait with the BMC-ready pad going low after readyMs (never
// when negative): the virtual time the entry point spends beyond a boot
// whose BMC is ready at once, the POST codes shown and the checks of the
// pad (each check configures the pad afresh: one write of its DW0).
constexpr uint64_t kBmcReadyPadDw0 = 0xE06A0910;  // pad 0x080F0002
struct WaitFigures {
  Schedule schedule;
  int64_t readyMs = 0;
  uint64_t postCodes = 0;
  uint64_t padReads = 0;
  uint64_t waitNs = 0;
  bool ok = false;
};

uint64_t EntryNs(const Schedule &schedule, int64_t readyMs, uint64_t *postCodes, uint64_t *padReads,
                 bool *ok) {
  nlohmann::json pad = {{"pad", "0x080F0002"}, {"input", readyMs == 0 ? 0 : 1}};
  if (readyMs > 0) pad["inputSchedule"] = {{{"atMs", readyMs}, {"level", 0}}};
  nlohmann::json scenario = bench::CarrierScenario(bench::Carrier::Kcs);
  scenario["setup"]["waitForBmc"] = 1;
  scenario["board"]["gpio"]["pads"] = nlohmann::json::array({pad});
  scenario["firmware"] = {{"timeline", nlohmann::json::array()}};
  sim::Machine machine(scenario, schedule.module);
  bench::BusObserver observer(machine);
  observer.WatchMmioWrites(kBmcReadyPadDw0);
  const sim::BootOutcome outcome = machine.Boot();
  *postCodes = machine.chipset.postCodes.Codes().size();
  *padReads = observer.WatchedMmioWrites();
  *ok = outcome.entryReturned && outcome.entryStatus == EFI_SUCCESS;
  return outcome.entryEndNs - outcome.startNs;
}

WaitFigures MeasureWait(const Schedule &schedule, int64_t readyMs) {
  WaitFigures f;
  f.schedule = schedule;
  f.readyMs = readyMs;
  uint64_t codes = 0, reads = 0;
  bool okAtOnce = false;
  const uint64_t atOnce = EntryNs(schedule, 0, &codes, &reads, &okAtOnce);
  const uint64_t entry = EntryNs(schedule, readyMs, &f.postCodes, &f.padReads, &f.ok);
  f.ok = f.ok && okAtOnce;
  f.waitNs = entry > atOnce ? entry - atOnce : 0;
  return f;
}

}  // namespace

int main(int argc, char **argv) {
  const std::vector<uint64_t> latencies = Latencies(argc, argv);
  std::vector<BootFigures> all;
  try {
    for (const Schedule &schedule : kSchedules) {
      for (bench::Carrier carrier : bench::kCarriers) {
        for (uint64_t latency : latencies) all.push_back(MeasureBoot(carrier, latency, schedule));
      }
    }
    // The KCS device's own defaults, and a USB BMC that is busy for two
    // header polls of every request (each answered by the 1000 us pause).
    for (const Schedule &schedule : kSchedules) {
      all.push_back(MeasureBoot(bench::Carrier::Kcs, 10, schedule,
                                {{"kcs", {{"responseLatencyNs", 100000}}}},
                                "response latency 100 us"));
    }
    all.push_back(MeasureBoot(bench::Carrier::Usb, 0, kStandard,
                              {{"usb", {{"function", {{"busyPolls", 2}}}}}},
                              "BMC busy for 2 polls"));
    all.push_back(MeasureBoot(bench::Carrier::Usb, 10, kStandard,
                              {{"usb", {{"function", {{"busyPolls", 2}}}}}},
                              "BMC busy for 2 polls"));
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_boot_time: %s\n", e.what());
    return 2;
  }

  bool healthy = true;
  bool ok = true;
  for (const BootFigures &f : all) healthy = healthy && f.healthy;

  std::cout
      << "## Boot time the driver adds (virtual time, healthy BMC)\n\n"
         "Every port access costs the board's LPC cycle, 1 us.\n\n"
         "### Both schedules against the physical floor\n\n"
         "physical floor = BMC latency + 1 us x (bytes written + bytes read + one status read\n"
         "each), the accesses no KCS driver can do without. Goal for the fast schedule: a KCS\n"
         "boot within "
      << bench::Fixed(kPhysicalGoal, 1) << " x that floor at " << kPhysicalGoalFromLatencyUs
      << " us per byte and more.\n\n";
  bench::Table physical({"carrier", "BMC latency/byte", "schedule", "requests", "bytes",
                         "BMC latency sum", "needed port accesses", "physical floor ms",
                         "measured ms", "measured/physical floor"});
  for (const BootFigures &f : all) {
    if (!f.variant.empty()) continue;
    if (IsFast(f.schedule) && f.carrier == bench::Carrier::Kcs &&
        f.latencyUs >= kPhysicalGoalFromLatencyUs) {
      ok = ok && f.measuredNs <= kPhysicalGoal * f.physicalFloorNs;
    }
    physical.Row({CarrierText(f), Us(f.latencyUs), f.schedule.name, std::to_string(f.requests),
                  bench::Thousands(f.bytes), Ms(f.bmcNs) + " ms",
                  bench::Thousands(f.neededAccesses), Ms(f.physicalFloorNs), Ms(f.measuredNs),
                  bench::Ratio(f.measuredNs, f.physicalFloorNs)});
  }
  std::cout << physical.Text() << "\n";

  std::cout << "### The standard schedule against its prescribed floor\n\n"
               "prescribed floor = prescribed waits (KCS poll pauses x 1500 us, USB busy pauses x\n"
               "1000 us, firmware Stalls) + time no wait covers (BMC latency, port accesses).\n"
               "Goal: measured / prescribed floor <= "
            << bench::Fixed(kPrescribedGoal, 2) << ".\n\n";
  bench::Table boot({"carrier", "BMC latency/byte", "requests", "bytes", "BMC latency sum",
                     "prescribed pauses", "prescribed floor ms", "measured ms",
                     "measured/prescribed floor", "measured/physical floor"});
  for (const BootFigures &f : all) {
    if (IsFast(f.schedule)) continue;
    ok = ok && f.unexplainedDelays == 0 &&
         (f.prescribedFloorNs == 0 ? f.measuredNs == 0
                                   : f.measuredNs <= kPrescribedGoal * f.prescribedFloorNs);
    std::string pauses = std::to_string(f.kcsPauses + f.usbPauses);
    if (f.unexplainedDelays != 0) {
      pauses += " (+" + std::to_string(f.unexplainedDelays) + " unexplained)";
    }
    boot.Row({CarrierText(f), Us(f.latencyUs), std::to_string(f.requests),
              bench::Thousands(f.bytes), Ms(f.bmcNs) + " ms", pauses, Ms(f.prescribedFloorNs),
              Ms(f.measuredNs), bench::Ratio(f.measuredNs, f.prescribedFloorNs),
              f.physicalFloorNs == 0 ? "-" : bench::Ratio(f.measuredNs, f.physicalFloorNs, 1)});
  }
  std::cout << boot.Text() << "\n";

  std::cout << "## KCS: pauses and status reads\n\n"
               "A status read follows every host write at once; while the BMC has not taken the\n"
               "byte (IBF set) the driver pauses: 1500 us on the standard schedule, 2, 3, 4, ...\n"
               "us on the fast one. Each pause also reads the PM timer, at 1 us per read.\n\n";
  bench::Table kcs({"case", "BMC latency/byte", "schedule", "transfers", "image bytes",
                    "host writes", "pauses", "pauses/host write", "status reads",
                    "status reads/byte", "PM-timer reads", "mean pause us", "ms per transfer"});
  for (const BootFigures &f : all) {
    if (f.carrier != bench::Carrier::Kcs) continue;
    const double meanPauseUs = f.kcsPauses == 0 ? 0 : f.delayActualNs / 1e3 / f.kcsPauses;
    kcs.Row({f.variant.empty() ? "healthy" : f.variant, Us(f.latencyUs), f.schedule.name,
             std::to_string(f.kcsTransfers), std::to_string(f.kcsImageBytes),
             std::to_string(f.kcsWrites), std::to_string(f.kcsPauses),
             bench::Ratio(f.kcsPauses, f.kcsWrites, 2), std::to_string(f.kcsStatusReads),
             bench::Ratio(f.kcsStatusReads, f.kcsImageBytes, 2), bench::Thousands(f.pmTimerReads),
             f.kcsPauses == 0 ? "-" : bench::Fixed(meanPauseUs, 1),
             bench::Fixed(f.kcsTransfers == 0 ? 0 : f.measuredNs / 1e6 / f.kcsTransfers, 3)});
  }
  std::cout << kcs.Text() << "\n";

  std::cout << "## One KCS request after boot\n\n"
               "On the standard schedule a request image costs one poll pause per byte as soon\n"
               "as the BMC needs any time at all to take a byte.\n\n";
  bench::Table one({"request", "BMC latency/byte", "schedule", "image bytes", "pauses",
                    "status reads", "physical floor ms", "prescribed floor ms", "measured ms",
                    "measured/physical floor", "measured/prescribed floor", "ms per image byte"});
  for (const Schedule &schedule : kSchedules) {
    for (bool large : {false, true}) {
      for (uint64_t latency : latencies) {
        const RequestFigures r = MeasureRequest(latency, large, schedule);
        healthy = healthy && r.ok;
        if (!IsFast(schedule)) {
          ok = ok && r.unexplained == 0 &&
               (r.prescribedFloorNs == 0 ? r.measuredNs == 0
                                         : r.measuredNs <= kPrescribedGoal * r.prescribedFloorNs);
        }
        one.Row({r.name, Us(latency), schedule.name, std::to_string(r.imageBytes),
                 std::to_string(r.pauses) +
                     (r.unexplained ? " (+" + std::to_string(r.unexplained) + " unexplained)" : ""),
                 std::to_string(r.statusReads), Ms(r.physicalFloorNs),
                 IsFast(schedule) ? "-" : Ms(r.prescribedFloorNs), Ms(r.measuredNs),
                 bench::Ratio(r.measuredNs, r.physicalFloorNs),
                 IsFast(schedule) ? "-" : bench::Ratio(r.measuredNs, r.prescribedFloorNs),
                 bench::Fixed(r.imageBytes == 0 ? 0 : r.measuredNs / 1e6 / r.imageBytes, 4)});
      }
    }
  }
  std::cout << one.Text() << "\n";

  std::cout << "## Readiness wait\n\n"
               "WaitForBmc on, the BMC-ready pad low after the given time. wait = the entry\n"
               "point's virtual time beyond a boot whose BMC is ready at once; its floor is the\n"
               "time the BMC takes. The countdown steps once a second on both schedules.\n\n";
  bench::Table wait(
      {"BMC ready after", "schedule", "pad checks", "POST codes", "wait ms", "wait - BMC ms"});
  for (int64_t readyMs : {200, 1500, 10000, -1}) {
    for (const Schedule &schedule : kSchedules) {
      const WaitFigures w = MeasureWait(schedule, readyMs);
      healthy = healthy && w.ok;
      const uint64_t bmcNs = readyMs < 0 ? 0 : static_cast<uint64_t>(readyMs) * 1000000;
      wait.Row({readyMs < 0 ? "never" : std::to_string(readyMs) + " ms", schedule.name,
                bench::Thousands(w.padReads), std::to_string(w.postCodes), Ms(w.waitNs),
                readyMs < 0 ? "-" : Ms(w.waitNs > bmcNs ? w.waitNs - bmcNs : 0)});
    }
  }
  std::cout << wait.Text() << "\n";

  std::cout << "## Length of one pause (standard schedule)\n\n"
               "DelayMicroseconds(1500) waits 5369 PM-timer ticks and ends at the first reading\n"
               "past them (5370 ticks, 1500.2 us); DelayMicroseconds(1000) 3579 (3580) ticks.\n"
               "The simulator fast-forwards a spin by up to 1/64 of its length per pause, so a\n"
               "simulated pause may overshoot by up to 1.6 %: most of the excess of measured\n"
               "over prescribed floor comes from there.\n\n";
  bench::Table pause({"carrier", "BMC latency/byte", "pauses", "nominal us", "mean ticks",
                      "mean us", "overshoot", "timer reads per pause"});
  for (const BootFigures &f : all) {
    const uint64_t pauses = f.kcsPauses + f.usbPauses;
    if (pauses == 0 || IsFast(f.schedule)) continue;
    const double nominalUs =
        (f.kcsPauses * kKcsPollDelayNs + f.usbPauses * kUsbBusyPauseNs) / 1e3 / pauses;
    const double meanUs = f.delayActualNs / 1e3 / pauses;
    pause.Row({CarrierText(f), Us(f.latencyUs), std::to_string(pauses), bench::Fixed(nominalUs, 0),
               bench::Fixed(double(f.delayTicks) / pauses, 1), bench::Fixed(meanUs, 2),
               bench::Fixed((meanUs / nominalUs - 1) * 100, 2) + " %",
               bench::Fixed(double(f.pmTimerReads) / pauses, 1)});
  }
  std::cout << pause.Text();
  std::cout << "\n(one PM-timer tick = " << bench::Fixed(kPmTickNs, 1) << " ns)\n";
  if (!healthy) {
    std::cout << "\nA boot did not end with IpmiTransport installed and no firmware rule broken.\n";
    return 2;
  }
  if (!ok) std::cout << "\nA goal was missed (see the ratios and the unexplained waits).\n";
  return ok || !bench::OptionFlag(argc, argv, "--strict") ? 0 : 1;
}

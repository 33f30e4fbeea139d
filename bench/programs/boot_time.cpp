// bench_boot_time: the virtual time the driver adds to a boot with a healthy
// BMC, per carrier and per BMC latency, next to its floor.
//
// The floor is what any driver following the same algorithms must spend:
// the waits those algorithms prescribe (each KCS poll pause of 1500 us made
// because a status read found IBF still set, or OBF not yet set; the USB
// busy pause of 1000 us; the firmware Stalls of the housekeeping polls)
// plus the BMC's own latency that no such wait covers (on IPMB and USB, the
// carriers are synchronous calls, so all of it). Pauses are counted from the
// bus traffic: every PM-timer busy-wait is matched with the status read
// before it, and one that no status read explains counts for nothing.
//
//   bench_boot_time [--latencies-us 0,10,50,200] [--strict]
//
// Exit status 2 when a boot is not healthy; with --strict 1 when a goal is
// missed (a ratio above 1.05, or a wait that no status read explains).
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

struct BootFigures {
  bench::Carrier carrier;
  std::string variant;
  uint64_t latencyUs = 0;
  uint64_t requests = 0;
  uint64_t bytes = 0;             // bytes exchanged with the BMC on the carrier
  uint64_t bmcNs = 0;             // the BMC's own latency, summed
  uint64_t kcsPauses = 0;         // prescribed KCS poll pauses
  uint64_t usbPauses = 0;         // prescribed USB busy pauses
  uint64_t unexplainedDelays = 0; // busy-waits no status read explains
  uint64_t delayActualNs = 0;     // what the busy-waits took in virtual time
  uint64_t delayTicks = 0;
  uint64_t stallNs = 0;           // firmware Stall calls
  uint64_t injectedNs = 0;        // carrier latency of IPMB/USB
  uint64_t floorNs = 0;
  uint64_t measuredNs = 0;
  uint64_t kcsWrites = 0;
  uint64_t kcsStatusReads = 0;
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
BootFigures MeasureBoot(bench::Carrier carrier, uint64_t latencyUs,
                        const nlohmann::json &variant = nlohmann::json::object(),
                        const std::string &variantName = "") {
  nlohmann::json scenario = bench::CarrierScenario(carrier);
  scenario["kcs"] = {{"byteLatencyNs", latencyUs * 1000}, {"responseLatencyNs", latencyUs * 1000}};
  scenario.merge_patch(variant);
  sim::Machine machine(scenario);
  bench::BusObserver observer(machine);
  bench::InjectCarrierLatency(machine,
                              carrier == bench::Carrier::Kcs ? 0 : latencyUs * 1000);
  bench::ResetCarrierLatencyCharged();
  const sim::BootOutcome outcome = machine.Boot();

  BootFigures f;
  f.carrier = carrier;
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
  if (carrier == bench::Carrier::Kcs) {
    f.bytes = f.kcsImageBytes;
    // The BMC takes every host write one byte latency later, and answers
    // one response latency after the last request byte.
    const nlohmann::json kcsConfig = machine.kcs.Dump();
    f.bmcNs = f.kcsWrites * kcsConfig["byteLatencyNs"].get<uint64_t>() +
              f.kcsTransfers * kcsConfig["responseLatencyNs"].get<uint64_t>();
  } else {
    const bench::CarrierLatencyTotals charged = bench::CarrierLatencyCharged();
    f.bytes = charged.bytes;
    f.bmcNs = charged.ns;
    f.injectedNs = charged.ns;
  }
  // Virtual time passes only in busy-waits, Stalls and the injected
  // carrier latency; whatever else passed is BMC time no wait covered.
  const uint64_t accounted = f.delayActualNs + f.stallNs + f.injectedNs;
  const uint64_t uncovered = f.measuredNs > accounted ? f.measuredNs - accounted : 0;
  f.floorNs = f.kcsPauses * kKcsPollDelayNs + f.usbPauses * kUsbBusyPauseNs + f.stallNs +
              f.injectedNs + uncovered;
  return f;
}

std::string Ms(uint64_t ns) { return bench::Fixed(ns / 1e6, 3); }

// One request on KCS after the boot: its virtual time next to its floor (the
// prescribed poll pauses; the BMC latency sits under them).
struct RequestFigures {
  std::string name;
  uint64_t latencyUs = 0;
  uint64_t imageBytes = 0;
  uint64_t pauses = 0;
  uint64_t unexplained = 0;
  uint64_t floorNs = 0;
  uint64_t measuredNs = 0;
  bool ok = false;
};

RequestFigures MeasureRequest(uint64_t latencyUs, bool large) {
  nlohmann::json scenario = bench::CarrierScenario(bench::Carrier::Kcs);
  scenario["kcs"] = {{"byteLatencyNs", latencyUs * 1000}, {"responseLatencyNs", latencyUs * 1000}};
  scenario["bmc"] = {{"app", {{"interfaceCapabilities", {{"inputMaxMessageSize", 0xFF}}}}},
                     {"overrides", {{{"netFn", 0x2E}, {"command", 0x01}, {"completionCode", 0}}}}};
  scenario["firmware"] = {{"timeline", nlohmann::json::array()}};
  sim::Machine machine(scenario);
  bench::BusObserver observer(machine);
  machine.Boot();
  RequestFigures f;
  f.name = large ? "4094 data bytes" : "Get Device ID";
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
    status = t->SendCommandOnInterface(t, 0x2E, 0, 0x01, data.data(), 4094, response, &size,
                                       &code, 1);
  } else {
    uint8_t response[32];
    uint8_t size = sizeof(response);
    status = t->SendCommand(t, 0x06, 0, 0x01, nullptr, 0, response, &size);
  }
  f.measuredNs = machine.board.Clock().NowNs() - start;
  f.ok = status == EFI_SUCCESS;
  const bench::KcsImageBytes bytes = bench::KcsBytes(machine.kcs);
  f.imageBytes = bytes.requestBytes + bytes.responseBytes;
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
  f.floorNs = f.pauses * kKcsPollDelayNs + uncovered;
  return f;
}


}  // namespace

int main(int argc, char **argv) {
  const std::vector<uint64_t> latencies = Latencies(argc, argv);
  std::vector<BootFigures> all;
  try {
    for (bench::Carrier carrier : bench::kCarriers) {
      for (uint64_t latency : latencies) all.push_back(MeasureBoot(carrier, latency));
    }
    // The KCS device's own defaults, and a USB BMC that is busy for two
    // header polls of every request (each answered by the 1000 us pause).
    all.push_back(MeasureBoot(bench::Carrier::Kcs, 10,
                              {{"kcs", {{"responseLatencyNs", 100000}}}},
                              "response latency 100 us"));
    all.push_back(MeasureBoot(bench::Carrier::Usb, 0,
                              {{"usb", {{"function", {{"busyPolls", 2}}}}}},
                              "BMC busy for 2 polls"));
    all.push_back(MeasureBoot(bench::Carrier::Usb, 10,
                              {{"usb", {{"function", {{"busyPolls", 2}}}}}},
                              "BMC busy for 2 polls"));
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_boot_time: %s\n", e.what());
    return 2;
  }

  bool healthy = true;
  bool ok = true;
  constexpr double kGoalRatio = 1.05;
  std::cout << "## Boot time the driver adds (virtual time, healthy BMC)\n\n"
               "floor = prescribed waits (KCS poll pauses x 1500 us, USB busy pauses x 1000 us,\n"
               "firmware Stalls) + BMC latency no wait covers. Goal: measured / floor <= 1.05.\n\n";
  bench::Table boot({"carrier", "BMC latency/byte", "requests", "bytes", "BMC latency sum",
                     "prescribed pauses", "floor ms", "measured ms", "measured/floor",
                     "measured/BMC latency"});
  for (const BootFigures &f : all) {
    healthy = healthy && f.healthy;
    ok = ok && f.unexplainedDelays == 0 &&
         (f.floorNs == 0 ? f.measuredNs == 0 : f.measuredNs <= kGoalRatio * f.floorNs);
    std::string pauses = std::to_string(f.kcsPauses + f.usbPauses);
    if (f.unexplainedDelays != 0) pauses += " (+" + std::to_string(f.unexplainedDelays) + " unexplained)";
    const std::string carrierText =
        std::string(bench::CarrierName(f.carrier)) + (f.variant.empty() ? "" : ", " + f.variant);
    boot.Row({carrierText, std::to_string(f.latencyUs) + " us",
              std::to_string(f.requests), bench::Thousands(f.bytes), Ms(f.bmcNs) + " ms", pauses,
              Ms(f.floorNs), Ms(f.measuredNs), bench::Ratio(f.measuredNs, f.floorNs),
              f.bmcNs == 0 ? "-" : bench::Ratio(f.measuredNs, f.bmcNs, 1)});
  }
  std::cout << boot.Text() << "\n";

  std::cout << "## KCS: pauses and status reads\n\n"
               "A status read follows every host write at once; while the BMC has not taken the\n"
               "byte (IBF set) the algorithm pauses 1500 us. With any latency above 0 and up to\n"
               "1500 us that is one pause per host write: the poll granularity, not the BMC,\n"
               "sets the time.\n\n";
  bench::Table kcs({"case", "BMC latency/byte", "transfers", "image bytes", "host writes", "pauses",
                    "pauses/host write", "status reads", "status reads/byte", "mean pause us",
                    "ms per transfer"});
  for (const BootFigures &f : all) {
    if (f.carrier != bench::Carrier::Kcs) continue;
    const double meanPauseUs = f.kcsPauses == 0 ? 0 : f.delayActualNs / 1e3 / f.kcsPauses;
    kcs.Row({f.variant.empty() ? "healthy" : f.variant, std::to_string(f.latencyUs) + " us",
             std::to_string(f.kcsTransfers),
             std::to_string(f.kcsImageBytes), std::to_string(f.kcsWrites),
             std::to_string(f.kcsPauses), bench::Ratio(f.kcsPauses, f.kcsWrites, 2),
             std::to_string(f.kcsStatusReads), bench::Ratio(f.kcsStatusReads, f.kcsImageBytes, 2),
             f.kcsPauses == 0 ? "-" : bench::Fixed(meanPauseUs, 1),
             bench::Fixed(f.kcsTransfers == 0 ? 0 : f.measuredNs / 1e6 / f.kcsTransfers, 3)});
  }
  std::cout << kcs.Text() << "\n";

  std::cout << "## One KCS request after boot\n\n"
               "A 4096-byte request image costs one poll pause per byte as soon as the BMC needs\n"
               "any time at all to take a byte.\n\n";
  bench::Table one({"request", "BMC latency/byte", "image bytes", "pauses", "floor ms",
                    "measured ms", "measured/floor", "ms per image byte"});
  for (bool large : {false, true}) {
    for (uint64_t latency : latencies) {
      const RequestFigures r = MeasureRequest(latency, large);
      healthy = healthy && r.ok;
      ok = ok && r.unexplained == 0 &&
           (r.floorNs == 0 ? r.measuredNs == 0 : r.measuredNs <= kGoalRatio * r.floorNs);
      one.Row({r.name, std::to_string(latency) + " us", std::to_string(r.imageBytes),
               std::to_string(r.pauses) +
                   (r.unexplained ? " (+" + std::to_string(r.unexplained) + " unexplained)" : ""),
               Ms(r.floorNs), Ms(r.measuredNs), bench::Ratio(r.measuredNs, r.floorNs),
               bench::Fixed(r.imageBytes == 0 ? 0 : r.measuredNs / 1e6 / r.imageBytes, 3)});
    }
  }
  std::cout << one.Text() << "\n";

  std::cout << "## Length of one pause\n\n"
               "DelayMicroseconds(1500) waits 5369 PM-timer ticks and ends at the first reading\n"
               "past them (5370 ticks, 1500.2 us); DelayMicroseconds(1000) 3579 (3580) ticks.\n"
               "The simulator fast-forwards a spin by up to 1/64 of its length per pause, so a\n"
               "simulated pause may overshoot by up to 1.6 %: the whole excess of measured over\n"
               "floor above comes from there.\n\n";
  bench::Table pause({"carrier", "BMC latency/byte", "pauses", "nominal us", "mean ticks",
                      "mean us", "overshoot", "timer reads per pause"});
  for (const BootFigures &f : all) {
    const uint64_t pauses = f.kcsPauses + f.usbPauses;
    if (pauses == 0) continue;
    const double nominalUs = (f.kcsPauses * kKcsPollDelayNs + f.usbPauses * kUsbBusyPauseNs) /
                             1e3 / pauses;
    const double meanUs = f.delayActualNs / 1e3 / pauses;
    const std::string carrierText =
        std::string(bench::CarrierName(f.carrier)) + (f.variant.empty() ? "" : ", " + f.variant);
    pause.Row({carrierText, std::to_string(f.latencyUs) + " us", std::to_string(pauses),
               bench::Fixed(nominalUs, 0), bench::Fixed(double(f.delayTicks) / pauses, 1),
               bench::Fixed(meanUs, 2), bench::Fixed((meanUs / nominalUs - 1) * 100, 2) + " %",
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

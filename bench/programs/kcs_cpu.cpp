// SPDX-License-Identifier: BSD-2-Clause-Patent
// bench_kcs_cpu: the CPU work of requests on the KCS path, for counting
// with callgrind. The program boots the driver on a KCS BMC without latency
// (so that no poll pause runs: what is left is the driver's own work and
// the register accesses), then sends `count` requests through the
// transport. Under callgrind the statistics are zeroed after the boot and
// dumped after the requests; with --collect-atstart=no and --toggle-collect
// on the measured function and on every function of the hardware seam
// (IoRead8, IoWrite8, ...), only instructions of driver code inside the
// measured function are counted: the simulator's models behind the seam
// are toggled out. scripts/bench.sh runs it that way.
//
//   bench_kcs_cpu [--request devid|large] [--count N]
//
// devid: Get Device ID through SendCommand (2-byte request image, 18-byte
//        response image).
// large: a request of 4094 data bytes (a 4096-byte image: the whole KCS
//        buffer, which the BMC's input maximum of 0xFF selects) through
//        SendCommandOnInterface, answered with a completion code alone.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#define RUNNING_ON_VALGRIND 0
#endif

#include "bench/programs/bench_common.h"
#include "include/ipmi_commands.h"
#include "include/ipmi_instance.h"
#include "include/ipmi_types.h"

namespace {

constexpr uint8_t kNetFnOem = 0x2E;
constexpr uint8_t kOemCommand = 0x01;
constexpr uint32_t kLargeRequestData = 4094;

nlohmann::json Scenario() {
  nlohmann::json s = bench::CarrierScenario(bench::Carrier::Kcs);
  s["kcs"] = {{"byteLatencyNs", 0}, {"responseLatencyNs", 0}};
  s["bmc"] = {
      {"app", {{"interfaceCapabilities", {{"inputMaxMessageSize", 0xFF}}}}},
      {"overrides", {{{"netFn", kNetFnOem}, {"command", kOemCommand}, {"completionCode", 0}}}}};
  // The boot ends after the entry point: boot services stay up.
  s["firmware"] = {{"timeline", nlohmann::json::array()}};
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  std::string request = "devid";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--request") request = argv[i + 1];
  }
  if (request != "devid" && request != "large") {
    std::fprintf(stderr, "usage: bench_kcs_cpu [--request devid|large] [--count N]\n");
    return 2;
  }
  const uint64_t count = bench::OptionNumber(argc, argv, "--count", 100);

  try {
    sim::Machine machine(Scenario());
    const sim::BootOutcome outcome = machine.Boot();
    IpmiTransport *transport = machine.Transport();
    if (!outcome.violations.empty() || transport == nullptr) {
      std::fprintf(stderr, "bench_kcs_cpu: the boot did not install IpmiTransport\n");
      return 2;
    }
    const KcsContext *kcs = InstanceFromTransport(transport)->Area.Kcs;
    if (request == "large" && (kcs == nullptr || kcs->BufferSize < kLargeRequestData + 2)) {
      std::fprintf(stderr, "bench_kcs_cpu: the KCS buffer was not enlarged\n");
      return 2;
    }
    std::vector<uint8_t> data(kLargeRequestData);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    const uint64_t callsBefore = machine.firmware()->Calls().size();
    const uint64_t transfersBefore = machine.kcs.Transfers();
    const bench::KcsImageBytes bytesBefore = bench::KcsBytes(machine.kcs);
    uint64_t failures = 0;

    CALLGRIND_ZERO_STATS;
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t n = 0; n < count; ++n) {
      if (request == "devid") {
        uint8_t response[32];
        uint8_t size = sizeof(response);
        if (transport->SendCommand(transport, kNetFnApp, 0, IpmiApp::kGetDeviceId, nullptr, 0,
                                   response, &size) != EFI_SUCCESS) {
          ++failures;
        }
      } else {
        uint8_t response[16];
        uint32_t size = sizeof(response);
        uint8_t code = 0xFF;
        if (transport->SendCommandOnInterface(transport, kNetFnOem, 0, kOemCommand, data.data(),
                                              kLargeRequestData, response, &size, &code,
                                              InterfaceTypeKcs) != EFI_SUCCESS ||
            code != 0) {
          ++failures;
        }
      }
    }
    const auto end = std::chrono::steady_clock::now();
    CALLGRIND_DUMP_STATS_AT("requests");

    const uint64_t firmwareCalls = machine.firmware()->Calls().size() - callsBefore;
    const bench::KcsImageBytes bytesAfter = bench::KcsBytes(machine.kcs);
    const uint64_t imageBytes = bytesAfter.requestBytes + bytesAfter.responseBytes -
                                bytesBefore.requestBytes - bytesBefore.responseBytes;
    const double ns = std::chrono::duration<double, std::nano>(end - start).count();
    std::cout << "request " << request << ", " << count << " requests, "
              << machine.kcs.Transfers() - transfersBefore << " KCS transfers, " << failures
              << " failed, " << firmwareCalls << " firmware service calls; host wall time "
              << bench::Fixed(count == 0 ? 0 : ns / count / 1000.0, 2)
              << " us per request (simulator included)\n"
              << "image-bytes-per-request " << (count == 0 ? 0 : imageBytes / count) << "\n";
    return failures == 0 ? 0 : 2;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_kcs_cpu: %s\n", e.what());
    return 2;
  }
}

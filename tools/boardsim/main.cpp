// SPDX-License-Identifier: BSD-2-Clause-Patent
// boardsim: boots the driver on the simulated board and prints what it did.
//
//   boardsim [SCENARIO.json] [--trace FILE] [--dump DIR] [--json FILE] [--probe]
//            [--module PATH]
//
// With no scenario the board has a healthy BMC on KCS and no "ServerSetup".
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "include/ipmi_instance.h"
#include "sim/machine/machine.h"
#include "sim/machine/report.h"

namespace {

int Usage() {
  std::fprintf(
      stderr,
      "usage: boardsim [SCENARIO.json] [--trace FILE] [--dump DIR] [--json FILE] [--probe]\n"
      "                [--module PATH]\n"
      "  SCENARIO.json  scenario file (default: a healthy BMC on KCS, no \"ServerSetup\")\n"
      "  --trace FILE   write the boot timeline as Chrome trace-event JSON (Perfetto)\n"
      "  --dump DIR     write the SMBIOS table (dmidecode --from-dump) and ACPI tables\n"
      "  --json FILE    write the report as one JSON object (- for standard output, which\n"
      "                 then carries nothing else)\n"
      "  --probe        in every boot, at the last moment boot services still run, quiet\n"
      "                 every fault and send Get Device ID through the installed transport;\n"
      "                 the answer goes into the JSON report (\"probes\")\n"
      "  --module PATH  driver module to boot (default: the one built with boardsim)\n");
  return 2;
}

// Every fault of the carriers, the BMC and the firmware services disarmed:
// what the driver answers now is what its own state makes of a healthy
// machine.
void QuietMachine(sim::Machine &machine) {
  machine.kcs.ClearFaults();
  machine.kcs.SetByteLatencyNs(0);
  machine.kcs.SetResponseLatencyNs(0);
  machine.bmc.ClearOverrides();
  machine.bmc.SetSilent(false);
  machine.ipmb.Silent(sim::FaultCount());
  machine.ipmb.CorruptHeaderChecksum(sim::FaultCount());
  machine.ipmb.CorruptDataChecksum(sim::FaultCount());
  machine.ipmb.ShortFrame(0, sim::FaultCount());
  for (const auto &master : machine.I2cMasters()) {
    master->FailWrites(EFI_DEVICE_ERROR, sim::FaultCount());
    master->FailReads(EFI_DEVICE_ERROR, sim::FaultCount());
    master->ReportReadLength(std::nullopt);
  }
  machine.usb.Function().DisarmFaults();
  machine.firmware()->ClearServiceFaults();
}

// One Get Device ID through the transport, with every exchange the BMC
// logged meanwhile.
nlohmann::json ProbeOnce(sim::Machine &machine, IpmiTransport *transport) {
  nlohmann::json probe;
  const size_t before = machine.bmc.Log().size();
  probe["logIndex"] = before;
  uint8_t response[64] = {};
  uint8_t size = sizeof(response);
  const EFI_STATUS status =
      transport->SendCommand(transport, 0x06, 0, 0x01, nullptr, 0, response, &size);
  probe["status"] = sim::StatusName(status);
  probe["response"] = std::vector<uint8_t>(response, response + std::min<size_t>(size, 64));
  nlohmann::json reached = nlohmann::json::array();
  for (size_t i = before; i < machine.bmc.Log().size(); ++i) {
    const sim::IpmiExchange &x = machine.bmc.Log()[i];
    nlohmann::json e = {{"netFn", x.request.netFn},
                        {"command", x.request.command},
                        {"requestData", x.request.data},
                        {"answer", nullptr}};
    if (x.response) {
      std::vector<uint8_t> answer = {x.response->completionCode};
      answer.insert(answer.end(), x.response->data.begin(), x.response->data.end());
      e["answer"] = answer;
    }
    reached.push_back(e);
  }
  probe["reached"] = reached;
  return probe;
}

// The probe: after the boot's faults, does the next request reach the BMC
// and bring back the BMC's own answer?
nlohmann::json Probe(sim::Machine &machine, const std::string &when) {
  nlohmann::json probe = {{"boot", machine.bootCount()}, {"when", when}};
  IpmiTransport *transport = machine.Transport();
  if (transport == nullptr || machine.firmware()->BootServicesExited() ||
      machine.firmware()->LastReset()) {
    probe["sent"] = false;
    return probe;
  }
  QuietMachine(machine);
  // The KCS back-end's count of failed transfers: at ten it refuses every
  // later request of the boot, as specified. Read while boot services run,
  // so the instance's pointers are still the physical ones.
  const IpmiInstance *instance = InstanceFromTransport(transport);
  probe["kcsFailureCount"] =
      instance->Area.Kcs != nullptr ? nlohmann::json(instance->Area.Kcs->FailureCount) : nullptr;
  probe["interfaceType"] = instance->InterfaceType;
  probe.update(ProbeOnce(machine, transport));
  probe["sent"] = true;
  // A BMC still inside a transaction that outlasted the driver's wait takes
  // the probe's bytes as the rest of that one: the probe fails without
  // reaching it. The request after that one must then reach it.
  bool reachedOwn = false;
  for (const auto &x : probe["reached"]) {
    if (x["netFn"] == 0x06 && x["command"] == 0x01) reachedOwn = true;
  }
  if (probe["status"] != "EFI_SUCCESS" && !reachedOwn) {
    probe["retry"] = ProbeOnce(machine, transport);
  }
  return probe;
}

}  // namespace

int main(int argc, char **argv) {
  std::string scenarioPath;
  std::string tracePath;
  std::string dumpDir;
  std::string jsonPath;
  bool probe = false;
  std::string modulePath = IPMI_DXE_HOST_MODULE;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string &into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--trace") {
      if (!value(tracePath)) return Usage();
    } else if (arg == "--dump") {
      if (!value(dumpDir)) return Usage();
    } else if (arg == "--json") {
      if (!value(jsonPath)) return Usage();
    } else if (arg == "--probe") {
      probe = true;
    } else if (arg == "--module") {
      if (!value(modulePath)) return Usage();
    } else if (arg == "-h" || arg == "--help") {
      Usage();
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage();
    } else if (scenarioPath.empty()) {
      scenarioPath = arg;
    } else {
      return Usage();
    }
  }

  try {
    nlohmann::json scenario = nlohmann::json::object();
    if (!scenarioPath.empty()) scenario = sim::Machine::LoadScenarioFile(scenarioPath);
    sim::Machine machine(scenario, modulePath);
    nlohmann::json probes = nlohmann::json::array();
    if (probe) {
      // The probe goes right before ExitBootServices (the USB and IPMB
      // carriers serve boot services only), or at the end of a timeline
      // without it.
      const nlohmann::json timeline =
          scenario.value("firmware", nlohmann::json::object())
              .value("timeline", nlohmann::json{"late", "end-of-dxe", "exit-boot-services",
                                                "virtual-address-change"});
      size_t exitAt = timeline.size();
      for (size_t i = 0; i < timeline.size(); ++i) {
        if (timeline[i] == "exit-boot-services") {
          exitAt = i;
          break;
        }
      }
      auto steps = std::make_shared<size_t>(0);
      auto done = std::make_shared<bool>(false);
      machine.afterEntry = [&probes, steps, done, exitAt](sim::Machine &m) {
        *steps = 0;
        *done = false;
        if (exitAt == 0) {
          probes.push_back(Probe(m, "entry"));
          *done = true;
        }
      };
      machine.afterStep = [&probes, steps, done, exitAt](sim::Machine &m, const std::string &step) {
        if (++*steps == exitAt && !*done) {
          probes.push_back(Probe(m, step));
          *done = true;
        }
      };
    }
    auto outcomes = machine.Run();
    bool violated = false;
    for (const auto &o : outcomes) violated |= !o.violations.empty() || !o.unloadViolations.empty();
    if (jsonPath == "-") {
      nlohmann::json report = sim::BootReportJson(machine, outcomes);
      if (probe) report["probes"] = probes;
      std::cout << report.dump() << "\n";
      return violated ? 1 : 0;
    }
    std::cout << sim::BootReport(machine, outcomes);
    if (!jsonPath.empty()) {
      nlohmann::json report = sim::BootReportJson(machine, outcomes);
      if (probe) report["probes"] = probes;
      std::ofstream json(jsonPath);
      json << report.dump() << "\n";
      if (!json) throw std::runtime_error("cannot write " + jsonPath);
    }
    if (!tracePath.empty()) {
      std::ofstream trace(tracePath);
      trace << sim::BootTimeline(machine).dump() << "\n";
      if (!trace) throw std::runtime_error("cannot write " + tracePath);
      std::cout << "\nBoot timeline written to " << tracePath << "\n";
    }
    if (!dumpDir.empty()) {
      std::cout << "\nTables written:\n";
      for (const auto &file : sim::DumpTables(machine, dumpDir)) std::cout << "  " << file << "\n";
    }
    return violated ? 1 : 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "boardsim: %s\n", e.what());
    return 2;
  }
}

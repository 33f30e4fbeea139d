// boardsim: boots the driver on the simulated board and prints what it did.
//
//   boardsim [SCENARIO.json] [--trace FILE] [--dump DIR] [--module PATH]
//
// With no scenario the board has a healthy BMC on KCS and no "ServerSetup".
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "sim/machine/machine.h"
#include "sim/machine/report.h"

namespace {

// The returned 2 is the exit status for a bad command line, the same one main uses for an
// exception. The --help branch ignores it and exits with 0.
int Usage() {
  std::fprintf(
      stderr, "usage: boardsim [SCENARIO.json] [--trace FILE] [--dump DIR] [--module PATH]\n"
              "  SCENARIO.json  scenario file (default: a healthy BMC on KCS, no \"ServerSetup\")\n"
              "  --trace FILE   write the boot timeline as Chrome trace-event JSON (Perfetto)\n"
              "  --dump DIR     write the SMBIOS table (dmidecode --from-dump) and ACPI tables\n"
              "  --module PATH  driver module to boot (default: the one built with boardsim)\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::string scenarioPath;
  std::string tracePath;
  std::string dumpDir;
  std::string modulePath = IPMI_DXE_HOST_MODULE;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the argument after an option. It advances the loop's own i, so the value is not looked
    // at again as an argument; it returns false when the option is the last word.
    auto value = [&](std::string &into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--trace") {
      if (!value(tracePath)) return Usage();
    } else if (arg == "--dump") {
      if (!value(dumpDir)) return Usage();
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
    // An empty object stands for the default board when no scenario file is named.
    nlohmann::json scenario = nlohmann::json::object();
    if (!scenarioPath.empty()) scenario = sim::Machine::LoadScenarioFile(scenarioPath);
    sim::Machine machine(scenario, modulePath);
    auto outcomes = machine.Run();
    // Printed before any file is written, so the report is still seen if the trace or dump fails.
    std::cout << sim::BootReport(machine, outcomes);
    if (!tracePath.empty()) {
      std::ofstream trace(tracePath);
      trace << sim::BootTimeline(machine).dump() << "\n";
      // Also catches a file that could not be opened, because writes to a failed stream do nothing
      // and leave it failed.
      if (!trace) throw std::runtime_error("cannot write " + tracePath);
      std::cout << "\nBoot timeline written to " << tracePath << "\n";
    }
    if (!dumpDir.empty()) {
      std::cout << "\nTables written:\n";
      for (const auto &file : sim::DumpTables(machine, dumpDir)) std::cout << "  " << file << "\n";
    }
    bool violated = false;
    // A violation during the boot or during unload in any outcome is enough to make the exit
    // status 1.
    for (const auto &o : outcomes) violated |= !o.violations.empty() || !o.unloadViolations.empty();
    return violated ? 1 : 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "boardsim: %s\n", e.what());
    return 2;
  }
}

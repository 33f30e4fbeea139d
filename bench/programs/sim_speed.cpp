// SPDX-License-Identifier: BSD-2-Clause-Patent
// bench_sim_speed: how fast the simulator boots the driver, in wall time.
//
//  1. boardsim's default boot as a user runs it: the whole process (start,
//     image load, boot, report), spawned `runs` times, output discarded.
//  2. Boots in a loop inside one process, each on a fresh machine with the
//     default scenario (a healthy BMC on KCS): with and without building
//     the boot report, and on each carrier.
//
// Goal: 20 ms or less per boot in the release build.
//
//   bench_sim_speed [--boots N] [--runs N] [--boardsim PATH] [--strict]
//
// --strict: exit status 1 when the goal is missed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "bench/programs/bench_common.h"
#include "sim/machine/report.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

std::string DefaultBoardsim() {
  std::string module = IPMI_DXE_HOST_MODULE;
  return module.substr(0, module.rfind('/')) + "/tools/boardsim/boardsim";
}

// Wall time of one boardsim process, output to /dev/null; negative on failure.
double RunOnce(const std::string &path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return Seconds(start, Clock::now());
}

struct LoopFigures {
  double perBootMs;
  double bootsPerSecond;
};

LoopFigures BootLoop(const nlohmann::json &scenario, uint64_t boots, bool report) {
  size_t sink = 0;
  const auto start = Clock::now();
  for (uint64_t i = 0; i < boots; ++i) {
    sim::Machine machine(scenario);
    auto outcomes = machine.Run();
    if (report) sink += sim::BootReport(machine, outcomes).size();
    if (outcomes.empty() || !outcomes.front().violations.empty()) {
      throw std::runtime_error("a boot broke a firmware rule");
    }
  }
  const double seconds = Seconds(start, Clock::now());
  if (report && sink == 0) throw std::runtime_error("empty report");
  return {seconds * 1e3 / boots, boots / seconds};
}

std::string Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return bench::Fixed(values[values.size() / 2] * 1e3, 2);
}

}  // namespace

int main(int argc, char **argv) {
  const uint64_t boots = std::max<uint64_t>(1, bench::OptionNumber(argc, argv, "--boots", 200));
  const uint64_t runs = bench::OptionNumber(argc, argv, "--runs", 20);
  std::string boardsim = DefaultBoardsim();
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--boardsim") boardsim = argv[i + 1];
  }
  constexpr double kGoalMs = 20.0;
  bool ok = true;

  std::cout << "## Simulator speed (wall time, this build)\n\nGoal: <= 20 ms per boot.\n\n";
  if (runs != 0) {
    std::vector<double> times;
    for (uint64_t i = 0; i < runs; ++i) {
      const double t = RunOnce(boardsim);
      if (t < 0) {
        std::fprintf(stderr, "bench_sim_speed: %s failed\n", boardsim.c_str());
        return 2;
      }
      times.push_back(t);
    }
    const double best = *std::min_element(times.begin(), times.end());
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    ok = ok && median * 1e3 <= kGoalMs;
    bench::Table process({"what", "runs", "median ms", "best ms", "worst ms", "median/goal"});
    process.Row({"boardsim process, default scenario (start, load, boot, report)",
                 std::to_string(runs), Median(times), bench::Fixed(best * 1e3, 2),
                 bench::Fixed(sorted.back() * 1e3, 2), bench::Ratio(median * 1e3, kGoalMs)});
    std::cout << process.Text() << "\n";
  }

  bench::Table loop({"boot loop (one process, fresh machine per boot)", "boots", "ms per boot",
                     "boots per second", "ms/goal"});
  try {
    const nlohmann::json defaults = nlohmann::json::object();
    const LoopFigures plain = BootLoop(defaults, boots, false);
    ok = ok && plain.perBootMs <= kGoalMs;
    loop.Row({"default scenario (KCS)", std::to_string(boots), bench::Fixed(plain.perBootMs, 3),
              bench::Fixed(plain.bootsPerSecond, 0), bench::Ratio(plain.perBootMs, kGoalMs)});
    const LoopFigures reported = BootLoop(defaults, boots, true);
    loop.Row({"default scenario (KCS) + boot report", std::to_string(boots),
              bench::Fixed(reported.perBootMs, 3), bench::Fixed(reported.bootsPerSecond, 0),
              bench::Ratio(reported.perBootMs, kGoalMs)});
    for (bench::Carrier carrier : {bench::Carrier::Ipmb, bench::Carrier::Usb}) {
      const LoopFigures f = BootLoop(bench::CarrierScenario(carrier), boots, false);
      loop.Row({std::string(bench::CarrierName(carrier)) + " carrier", std::to_string(boots),
                bench::Fixed(f.perBootMs, 3), bench::Fixed(f.bootsPerSecond, 0),
                bench::Ratio(f.perBootMs, kGoalMs)});
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_sim_speed: %s\n", e.what());
    return 2;
  }
  std::cout << loop.Text();
  return ok || !bench::OptionFlag(argc, argv, "--strict") ? 0 : 1;
}

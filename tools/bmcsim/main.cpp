// SPDX-License-Identifier: BSD-2-Clause-Patent
// bmcsim: the BMC model served to QEMU's ipmi-bmc-extern device.
//
//   bmcsim [--port N] [--port-file FILE] [--scenario FILE] [--log FILE]
//          [--dump FILE] [--timeout SECONDS]
//
// Listens on 127.0.0.1:N (0, the default, lets the kernel choose a free
// port; --port-file receives the port chosen) for QEMU, which connects as a
// client:
//   -chardev socket,id=ipmi0,host=127.0.0.1,port=N,reconnect=1
//   -device ipmi-bmc-extern,chardev=ipmi0,id=bmc0 -device isa-ipmi-kcs,bmc=bmc0
// One peer at a time: a new connection replaces the old one (QEMU
// reconnecting). The "bmc" object of a scenario file (the files boardsim
// reads) configures the model. --log receives one JSON line per event
// (connections, control commands, every request with its answer); --dump
// receives the model's state when bmcsim ends, on SIGTERM or SIGINT, or
// after --timeout seconds (default 600), so that it never outlives a test.
// The dump is the next boot's scenario: among the rest it holds the System
// Boot Options (boot flags, boot info acknowledge, every Set request with
// its completion code) and the SEL, into which Platform Event Messages
// go, which the OVMF checks read after a boot.
// The BMC watchdog counts down on the wall clock; when it runs out, bmcsim
// logs a "watchdog expired" line and asks QEMU, through the protocol's
// control commands, for the timer's action: a reset for "hard reset" and
// "power cycle" (a virtual machine has no power to cycle), a power-off for
// "power down".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/bmc/bmc_model.h"
#include "sim/board/board.h"
#include "sim/common/scenario_keys.h"
#include "tools/bmcsim/vm_session.h"

namespace {

volatile sig_atomic_t stopSignal = 0;

void OnSignal(int signal) { stopSignal = signal; }

struct Options {
  int port = 0;
  std::string portFile;
  std::string scenario;
  std::string log;
  std::string dump;
  double timeoutSeconds = 600;
};

[[noreturn]] void Usage(const char *message) {
  std::fprintf(stderr,
               "bmcsim: %s\nusage: bmcsim [--port N] [--port-file FILE] [--scenario FILE] "
               "[--log FILE] [--dump FILE] [--timeout SECONDS]\n",
               message);
  std::exit(2);
}

Options ParseOptions(int argc, char **argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(("missing value after " + arg).c_str());
      return argv[++i];
    };
    try {
      if (arg == "--port") {
        options.port = std::stoi(value());
        if (options.port < 0 || options.port > 65535) Usage("port out of range");
      } else if (arg == "--port-file") {
        options.portFile = value();
      } else if (arg == "--scenario") {
        options.scenario = value();
      } else if (arg == "--log") {
        options.log = value();
      } else if (arg == "--dump") {
        options.dump = value();
      } else if (arg == "--timeout") {
        options.timeoutSeconds = std::stod(value());
        if (!(options.timeoutSeconds > 0)) Usage("timeout must be positive");
      } else if (arg == "--help" || arg == "-h") {
        Usage("serves the BMC model to QEMU's ipmi-bmc-extern");
      } else {
        Usage(("unknown argument " + arg).c_str());
      }
    } catch (const std::logic_error &) {
      Usage(("bad value for " + arg).c_str());
    }
  }
  return options;
}

// Writes through a temporary file and a rename, so that a reader polling
// for the file never sees it half written.
bool WriteFileAtomically(const std::string &path, const std::string &text) {
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << text;
    if (!out.good()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

int Listen(int port, int &boundPort) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
      listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
  boundPort = ntohs(address.sin_port);
  return fd;
}

bool SendAll(int fd, const std::vector<uint8_t> &bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  Options options = ParseOptions(argc, argv);

  sim::VirtualClock clock;
  sim::BmcModel model(&clock);
  if (!options.scenario.empty()) {
    try {
      std::ifstream in(options.scenario);
      if (!in) throw std::runtime_error("cannot open " + options.scenario);
      // The files boardsim reads: comments allowed, every section's name
      // checked, though only "bmc" concerns this model.
      nlohmann::json scenario = nlohmann::json::parse(in, nullptr, true, true);
      sim::CheckScenarioKeys(scenario);
      if (scenario.contains("bmc")) model.Configure(scenario["bmc"]);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "bmcsim: scenario %s: %s\n", options.scenario.c_str(), e.what());
      return 2;
    }
  }

  std::ofstream logFile;
  if (!options.log.empty()) {
    logFile.open(options.log, std::ios::trunc);
    if (!logFile) {
      std::fprintf(stderr, "bmcsim: cannot write %s\n", options.log.c_str());
      return 2;
    }
  }
  auto start = std::chrono::steady_clock::now();
  auto elapsedNs = [&]() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
  };
  auto log = [&](const nlohmann::json &line) {
    if (logFile.is_open())
      logFile << line.dump() << std::endl;  // flushed: a killed daemon keeps its log
  };
  // The model's clock follows real time, so its timestamps mean something.
  auto followWallClock = [&]() {
    uint64_t now = elapsedNs();
    if (now > clock.NowNs()) clock.AdvanceNs(now - clock.NowNs());
  };
  bmcsim::VmSession session(
      [&](const sim::IpmiRequest &request) {
        followWallClock();
        return model.Handle(request, "extern");
      },
      log, [&]() { return static_cast<double>(elapsedNs()) / 1e9; });

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  int port = 0;
  int listenFd = Listen(options.port, port);
  if (listenFd < 0) {
    std::fprintf(stderr, "bmcsim: cannot listen on 127.0.0.1:%d: %s\n", options.port,
                 std::strerror(errno));
    return 2;
  }
  nlohmann::json listening;
  listening["time"] = 0.0;
  listening["event"] = "listening";
  listening["port"] = port;
  log(listening);
  if (!options.portFile.empty() &&
      !WriteFileAtomically(options.portFile, std::to_string(port) + "\n")) {
    std::fprintf(stderr, "bmcsim: cannot write %s\n", options.portFile.c_str());
    return 2;
  }
  std::printf("bmcsim: listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);

  int peerFd = -1;
  int exitCode = 0;
  auto takeWatchdogActions = [&]() {
    followWallClock();
    for (const sim::BmcWatchdog::Expiry &expiry : model.TakeWatchdogExpiries()) {
      nlohmann::json line;
      line["time"] = static_cast<double>(expiry.timeNs) / 1e9;
      line["event"] = "watchdog expired";
      line["timerUse"] = sim::BmcWatchdog::UseName(expiry.timerUse);
      line["timeoutAction"] = sim::BmcWatchdog::ActionName(expiry.action);
      std::optional<uint8_t> control;
      if (expiry.action == sim::BmcWatchdog::kActionHardReset ||
          expiry.action == sim::BmcWatchdog::kActionPowerCycle) {
        control = bmcsim::kVmCmdReset;
      } else if (expiry.action == sim::BmcWatchdog::kActionPowerDown) {
        control = bmcsim::kVmCmdPowerOff;
      }
      if (control && peerFd >= 0) {
        line["control"] = bmcsim::HexBytes({*control});
        SendAll(peerFd, bmcsim::VmEncodeFrame({*control}, bmcsim::kVmControlEnd));
      }
      log(line);
    }
  };
  const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(options.timeoutSeconds));
  while (stopSignal == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      nlohmann::json line;
      line["time"] = static_cast<double>(elapsedNs()) / 1e9;
      line["event"] = "timeout";
      log(line);
      std::fprintf(stderr, "bmcsim: stopping after the %.0f s timeout\n", options.timeoutSeconds);
      exitCode = 124;
      break;
    }
    takeWatchdogActions();
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {peerFd, POLLIN, 0}};
    int ready = poll(fds, peerFd >= 0 ? 2 : 1, 100);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "bmcsim: poll: %s\n", std::strerror(errno));
      exitCode = 1;
      break;
    }
    if (fds[0].revents & POLLIN) {
      int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        if (peerFd >= 0) {
          close(peerFd);
          session.Disconnected();
        }
        peerFd = fd;
        session.Connected();
      }
    }
    if (peerFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      uint8_t buffer[4096];
      ssize_t n = recv(peerFd, buffer, sizeof(buffer), 0);
      if (n < 0 && errno == EINTR) continue;
      std::vector<uint8_t> answer;
      if (n > 0) answer = session.Receive(buffer, static_cast<size_t>(n));
      if (n <= 0 || (!answer.empty() && !SendAll(peerFd, answer))) {
        close(peerFd);
        peerFd = -1;
        session.Disconnected();
      }
    }
  }
  if (peerFd >= 0) close(peerFd);
  peerFd = -1;
  close(listenFd);

  if (stopSignal != 0) {
    nlohmann::json line;
    line["time"] = static_cast<double>(elapsedNs()) / 1e9;
    line["event"] = "stopped";
    line["signal"] = static_cast<int>(stopSignal);
    log(line);
  }
  takeWatchdogActions();  // a timer that ran out just now has expired in the dump
  if (!options.dump.empty() && !WriteFileAtomically(options.dump, model.Dump().dump(2) + "\n")) {
    std::fprintf(stderr, "bmcsim: cannot write %s\n", options.dump.c_str());
    return 1;
  }
  return exitCode;
}

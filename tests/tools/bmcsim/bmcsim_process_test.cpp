// SPDX-License-Identifier: BSD-2-Clause-Patent
// The bmcsim daemon as QEMU meets it: a real process on a loopback port,
// spoken to over TCP with the bytes QEMU sends, stopped by SIGTERM or by its
// own timeout. Checks what it answers, its log and its state dump.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/bmcsim/vm_protocol.h"

extern char **environ;

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<nlohmann::json> ReadJsonLines(const std::string &path) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

class Bmcsim {
 public:
  explicit Bmcsim(std::vector<std::string> extra) {
    char pattern[] = "/tmp/bmcsim-test.XXXXXX";
    dir_ = mkdtemp(pattern);
    std::vector<std::string> args = {BMCSIM_PATH, "--port",  "0",      "--port-file", PortFile(),
                                     "--log",     LogFile(), "--dump", DumpFile()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  ~Bmcsim() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::system(("rm -rf " + dir_).c_str());
  }

  std::string PortFile() const { return dir_ + "/port"; }
  std::string LogFile() const { return dir_ + "/log.jsonl"; }
  std::string DumpFile() const { return dir_ + "/state.json"; }

  // The port bmcsim chose, or 0 when it wrote none within five seconds.
  int WaitForPort() {
    for (int i = 0; i < 500; ++i) {
      std::string text = ReadFile(PortFile());
      if (!text.empty()) return std::atoi(text.c_str());
      std::this_thread::sleep_for(10ms);
    }
    return 0;
  }

  // Exit status, or -1 when the process is still running after the wait.
  int WaitForExit(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  pid_t Pid() const { return pid_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until `count` bytes have come or two seconds have passed.
Bytes ReadBytes(int fd, size_t count) {
  Bytes got;
  auto end = std::chrono::steady_clock::now() + 2s;
  while (got.size() < count && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    uint8_t buffer[256];
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

void SendBytes(int fd, const Bytes &bytes) {
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

TEST(BmcsimProcess, AnswersQemuOverTcpAndDumpsStateOnSigterm) {
  Bmcsim bmcsim({"--timeout", "30"});
  int port = bmcsim.WaitForPort();
  ASSERT_GT(port, 0);
  int fd = Connect(port);
  ASSERT_GE(fd, 0);
  // QEMU's connect controls, then seq 0x11 Get Self Test Results split over
  // two writes.
  SendBytes(fd, {0xFF, 0x01, 0xA1, 0x08, 0x3F, 0xA1, 0x11, 0x18});
  SendBytes(fd, {0x04, 0xD3, 0xA0});
  Bytes reply = ReadBytes(fd, 7);
  ASSERT_GE(reply.size(), 7u);
  EXPECT_EQ(reply[0], 0x11);  // sequence echoed
  EXPECT_EQ(reply[1], 0x1C);  // NetFn 0x07, LUN 0
  EXPECT_EQ(reply[2], 0x04);
  EXPECT_EQ(reply.back(), 0xA0);
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < reply.size(); ++i) sum = static_cast<uint8_t>(sum + reply[i]);
  EXPECT_EQ(sum, 0) << "every byte of the response, sequence included, sums to 0";
  close(fd);

  ASSERT_EQ(kill(bmcsim.Pid(), SIGTERM), 0);
  EXPECT_EQ(bmcsim.WaitForExit(5s), 0);

  nlohmann::json dump = nlohmann::json::parse(ReadFile(bmcsim.DumpFile()));
  EXPECT_TRUE(dump.is_object());
  std::vector<nlohmann::json> log = ReadJsonLines(bmcsim.LogFile());
  auto has = [&](const char *event, const char *name) {
    for (const nlohmann::json &line : log) {
      if (line["event"] == event && (name == nullptr || line.value("name", "") == name))
        return true;
    }
    return false;
  };
  EXPECT_TRUE(has("listening", nullptr));
  EXPECT_TRUE(has("connected", nullptr));
  EXPECT_TRUE(has("control", "version"));
  EXPECT_TRUE(has("control", "capabilities"));
  EXPECT_TRUE(has("stopped", nullptr));
  bool selfTestLogged = false;
  for (const nlohmann::json &line : log) {
    if (line["event"] == "request" && line["netfn"] == 6 && line["cmd"] == 4) {
      selfTestLogged = true;
      EXPECT_EQ(line["seq"], 0x11);
      EXPECT_EQ(line["answered"], true);
    }
  }
  EXPECT_TRUE(selfTestLogged);
}

// A scenario file of the test's own, removed at the end.
class ScenarioFile {
 public:
  explicit ScenarioFile(const std::string &text) {
    char pattern[] = "/tmp/bmcsim-scenario.XXXXXX";
    int fd = mkstemp(pattern);
    path_ = pattern;
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }
  ~ScenarioFile() { unlink(path_.c_str()); }
  const std::string &Path() const { return path_; }

 private:
  std::string path_;
};

// One request frame as QEMU sends it: sequence, NetFn/LUN, command, data,
// checksum (none of the bytes here needs escaping), then 0xA0.
Bytes RequestFrame(uint8_t sequence, uint8_t netFn, uint8_t command, const Bytes &data) {
  Bytes frame;
  frame.reserve(data.size() + 5);
  frame.push_back(sequence);
  frame.push_back(static_cast<uint8_t>(netFn << 2));
  frame.push_back(command);
  frame.insert(frame.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : frame) sum = static_cast<uint8_t>(sum + b);
  frame.push_back(static_cast<uint8_t>(-sum));
  frame.push_back(0xA0);
  return frame;
}

// The BMC watchdog counts down on the wall clock: once its second is over,
// bmcsim asks QEMU for a reset with the control command 04, logs the expiry
// and dumps the timer stopped with its flag set.
TEST(BmcsimProcess, AnExpiredWatchdogResetsTheVirtualMachine) {
  ScenarioFile scenario(R"({"bmc": {"watchdog": {"timerUse": "frb2", "running": true,
                                                  "timeoutAction": "hard-reset",
                                                  "initialCountdown": 10}}})");
  Bmcsim bmcsim({"--timeout", "30", "--scenario", scenario.Path()});
  int port = bmcsim.WaitForPort();
  ASSERT_GT(port, 0);
  int fd = Connect(port);
  ASSERT_GE(fd, 0);
  SendBytes(fd, {0xFF, 0x01, 0xA1, 0x08, 0x3F, 0xA1});
  const auto start = std::chrono::steady_clock::now();
  Bytes control;
  while (control.size() < 2 && std::chrono::steady_clock::now() - start < 5s) {
    Bytes got = ReadBytes(fd, 2 - control.size());
    control.insert(control.end(), got.begin(), got.end());
  }
  EXPECT_EQ(control, Bytes({0x04, 0xA1}));
  close(fd);
  ASSERT_EQ(kill(bmcsim.Pid(), SIGTERM), 0);
  EXPECT_EQ(bmcsim.WaitForExit(5s), 0);

  const nlohmann::json watchdog = nlohmann::json::parse(ReadFile(bmcsim.DumpFile()))["watchdog"];
  EXPECT_EQ(watchdog["running"], false);
  EXPECT_EQ(watchdog["expirationFlags"], 0x02);
  ASSERT_EQ(watchdog["expiries"].size(), 1u);
  EXPECT_EQ(watchdog["expiries"][0]["timeoutAction"], "hard-reset");
  const double expiredAt = watchdog["expiries"][0]["timeNs"].get<double>() / 1e9;
  EXPECT_GE(expiredAt, 1.0);
  EXPECT_LT(expiredAt, 1.5);
  bool logged = false;
  for (const nlohmann::json &line : ReadJsonLines(bmcsim.LogFile())) {
    if (line["event"] == "watchdog expired") {
      logged = true;
      EXPECT_EQ(line["timerUse"], "frb2");
      EXPECT_EQ(line["control"], "04");
    }
  }
  EXPECT_TRUE(logged);
}

// A timer stopped by Set Watchdog Timer never expires, and the dump says so.
TEST(BmcsimProcess, AStoppedWatchdogStaysStoppedInTheDump) {
  ScenarioFile scenario(R"({"bmc": {"watchdog": {"timerUse": "frb2", "running": true,
                                                  "timeoutAction": "hard-reset",
                                                  "initialCountdown": 8}}})");
  Bmcsim bmcsim({"--timeout", "30", "--scenario", scenario.Path()});
  int port = bmcsim.WaitForPort();
  ASSERT_GT(port, 0);
  int fd = Connect(port);
  ASSERT_GE(fd, 0);
  SendBytes(fd, RequestFrame(0x21, 0x06, 0x25, {}));
  Bytes get = ReadBytes(fd, 14);  // seq, NetFn, cmd, cc, 8 bytes, checksum, end
  ASSERT_EQ(get.size(), 14u);
  EXPECT_EQ(get[3], 0x00);
  EXPECT_EQ(get[4], 0x41) << "FRB2, running";
  SendBytes(fd, RequestFrame(0x22, 0x06, 0x24, {0x01, 0x01, 0x00, 0x00, 0x08, 0x00}));
  Bytes set = ReadBytes(fd, 6);
  ASSERT_EQ(set.size(), 6u);
  EXPECT_EQ(set[3], 0x00);
  std::this_thread::sleep_for(1500ms);  // past the 800 ms it had
  close(fd);
  ASSERT_EQ(kill(bmcsim.Pid(), SIGTERM), 0);
  EXPECT_EQ(bmcsim.WaitForExit(5s), 0);
  const nlohmann::json watchdog = nlohmann::json::parse(ReadFile(bmcsim.DumpFile()))["watchdog"];
  EXPECT_EQ(watchdog["running"], false);
  EXPECT_EQ(watchdog["expirationFlags"], 0);
  EXPECT_TRUE(watchdog["expiries"].empty());
  EXPECT_EQ(watchdog["presentCountdown"], 8);
}

TEST(BmcsimProcess, ANewConnectionReplacesTheOldPeer) {
  Bmcsim bmcsim({"--timeout", "30"});
  int port = bmcsim.WaitForPort();
  ASSERT_GT(port, 0);
  int first = Connect(port);
  ASSERT_GE(first, 0);
  SendBytes(first, {0x05, 0x18});  // half a frame, then QEMU reconnects
  std::this_thread::sleep_for(100ms);
  int second = Connect(port);
  ASSERT_GE(second, 0);
  SendBytes(second, {0x00, 0x18, 0x04, 0xE4, 0xA0});
  Bytes reply = ReadBytes(second, 7);
  ASSERT_GE(reply.size(), 3u);
  EXPECT_EQ(reply[0], 0x00);
  EXPECT_EQ(reply[2], 0x04);
  // The old peer was closed.
  EXPECT_TRUE(ReadBytes(first, 1).empty());
  close(first);
  close(second);
}

TEST(BmcsimProcess, StopsByItselfAtItsTimeoutAndStillDumps) {
  Bmcsim bmcsim({"--timeout", "0.3"});
  EXPECT_EQ(bmcsim.WaitForExit(5s), 124);
  EXPECT_FALSE(ReadFile(bmcsim.DumpFile()).empty());
  std::vector<nlohmann::json> log = ReadJsonLines(bmcsim.LogFile());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back()["event"], "timeout");
}

TEST(BmcsimProcess, RejectsBadArgumentsAndScenarios) {
  {
    Bmcsim bmcsim({"--port", "70000"});
    EXPECT_EQ(bmcsim.WaitForExit(5s), 2);
  }
  {
    Bmcsim bmcsim({"--scenario", "/nonexistent/scenario.json"});
    EXPECT_EQ(bmcsim.WaitForExit(5s), 2);
  }
  {
    char path[] = "/tmp/bmcsim-scenario.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char text[] = "{\"bmc\": {\"noSuchKey\": 1}}";
    ASSERT_EQ(write(fd, text, sizeof(text) - 1), static_cast<ssize_t>(sizeof(text) - 1));
    close(fd);
    Bmcsim bmcsim({"--scenario", path});
    EXPECT_EQ(bmcsim.WaitForExit(5s), 2) << "an unknown key of the bmc object is an error";
    unlink(path);
  }
}

TEST(BmcsimProcess, ReadsTheFilesBoardsimReadsAndItsDumpIsTheNextScenario) {
  // Comments and the sections only boardsim acts on are taken.
  ScenarioFile scenario(R"({
    // the state a previous boot left
    "description": "CMOS clear asked for",
    "kcs": {"present": true},
    "bmc": {"chassis": {"bootFlags": ["0x80", "0x80", 0, 0, 0]},
            "overrides": [{"netFn": 6, "command": 1, "times": "forever", "completionCode": "0xC0"}]}
  })");
  nlohmann::json dump;
  {
    Bmcsim bmcsim({"--scenario", scenario.Path(), "--timeout", "0.3"});
    ASSERT_EQ(bmcsim.WaitForExit(5s), 124);
    dump = nlohmann::json::parse(ReadFile(bmcsim.DumpFile()));
  }
  EXPECT_EQ(dump["chassis"]["bootFlags"], nlohmann::json({0x80, 0x80, 0, 0, 0}));
  EXPECT_EQ(dump["overrides"][0]["times"], "forever");
  ScenarioFile resumed(nlohmann::json{{"bmc", dump}}.dump());
  Bmcsim bmcsim({"--scenario", resumed.Path(), "--timeout", "0.3"});
  ASSERT_EQ(bmcsim.WaitForExit(5s), 124);
  EXPECT_EQ(nlohmann::json::parse(ReadFile(bmcsim.DumpFile())), dump);
}

// One request as QEMU sends it, escaped where a byte needs it, and the
// completion code and data of its answer, unescaped.
struct Exchange {
  int fd;
  uint8_t sequence = 0x40;

  std::pair<uint8_t, Bytes> Ask(uint8_t netFn, uint8_t command, const Bytes &data) {
    Bytes body = {sequence++, static_cast<uint8_t>(netFn << 2), command};
    body.insert(body.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : body) sum = static_cast<uint8_t>(sum + b);
    body.push_back(static_cast<uint8_t>(-sum));
    SendBytes(fd, bmcsim::VmEncodeFrame(body, bmcsim::kVmMessageEnd));
    Bytes reply;
    bool escaped = false;
    for (bool done = false; !done;) {
      const Bytes got = ReadBytes(fd, 1);  // whatever has come, one byte at least
      if (got.empty()) return {0xFF, {}};
      for (uint8_t byte : got) {  // one answer per request: nothing follows its end
        if (byte == bmcsim::kVmMessageEnd) {
          done = true;
        } else if (byte == bmcsim::kVmEscape) {
          escaped = true;
        } else {
          reply.push_back(escaped ? static_cast<uint8_t>(byte ^ bmcsim::kVmEscapeBit) : byte);
          escaped = false;
        }
      }
    }
    if (reply.size() < 5) return {0xFF, {}};  // seq, NetFn, cmd, cc, checksum
    return {reply[3], Bytes(reply.begin() + 4, reply.end() - 1)};
  }
};

// A Linux guest's `ipmitool chassis bootdev bios` (set in progress, boot
// info acknowledge, boot flags, commit, set complete), the host firmware's
// progress event, then a BMC started from the dump that refuses the host's
// write-back of the boot flags: the dump shows each step.
TEST(BmcsimProcess, BootDeviceRequestAndProgressEventsReachTheDump) {
  ScenarioFile scenario(R"({"bmc": {"storage": {"selTime": 1700000000}}})");
  nlohmann::json dump;
  {
    Bmcsim bmcsim({"--timeout", "30", "--scenario", scenario.Path()});
    const int port = bmcsim.WaitForPort();
    ASSERT_GT(port, 0);
    Exchange bmc{Connect(port)};
    ASSERT_GE(bmc.fd, 0);
    const Bytes bootdev[] = {{0x00, 0x01},
                             {0x04, 0x01, 0x01},
                             {0x05, 0x80, 0x18, 0x00, 0x00, 0x00},
                             {0x00, 0x02},
                             {0x00, 0x00}};
    for (const Bytes &request : bootdev) EXPECT_EQ(bmc.Ask(0x00, 0x08, request).first, 0x00);
    const auto flags = bmc.Ask(0x00, 0x09, {0x05, 0x00, 0x00});
    EXPECT_EQ(flags.first, 0x00);
    EXPECT_EQ(flags.second, (Bytes{0x01, 0x05, 0x80, 0x18, 0x00, 0x00, 0x00}));
    // System Firmware Progress, "starting operating system boot".
    const auto event = bmc.Ask(0x04, 0x02, {0x01, 0x04, 0x0F, 0x00, 0x6F, 0xC2, 0x13, 0xFF});
    EXPECT_EQ(event.first, 0x00);
    EXPECT_TRUE(event.second.empty());
    close(bmc.fd);
    ASSERT_EQ(kill(bmcsim.Pid(), SIGTERM), 0);
    EXPECT_EQ(bmcsim.WaitForExit(5s), 0);
    dump = nlohmann::json::parse(ReadFile(bmcsim.DumpFile()));
  }
  EXPECT_EQ(dump["chassis"]["bootFlags"], nlohmann::json({0x80, 0x18, 0, 0, 0}));
  EXPECT_EQ(dump["chassis"]["bootFlagsDecoded"]["deviceSelector"], 6);
  EXPECT_EQ(dump["chassis"]["bootInfoAcknowledge"], nlohmann::json({1, 1}));
  EXPECT_EQ(dump["chassis"]["biosPostHandled"], false);
  EXPECT_EQ(dump["chassis"]["setRequests"].size(), 5u);
  EXPECT_EQ(dump["event"]["eventsReceived"], 1);
  ASSERT_EQ(dump["storage"]["entries"].size(), 1u);
  // Record 1, a system event record, the SEL time (bytes 3 to 6, from the
  // wall clock), then generator 0x01 channel 0, and the event as sent.
  const std::string record = dump["storage"]["entries"][0]["bytes"];
  ASSERT_EQ(record.size(), 32u);
  EXPECT_EQ(record.substr(0, 6), "010002");
  EXPECT_EQ(record.substr(14), "0100040f006fc213ff");
  EXPECT_NE(
      dump["storage"]["entries"][0]["text"].get<std::string>().find("System Firmware Progress"),
      std::string::npos);

  // The next boot's BMC: the same state, but it refuses the write-back.
  dump["chassis"]["refuseBootFlagsWrites"] = 0xD5;
  ScenarioFile resumed(nlohmann::json{{"bmc", dump}}.dump());
  Bmcsim bmcsim({"--timeout", "30", "--scenario", resumed.Path()});
  const int port = bmcsim.WaitForPort();
  ASSERT_GT(port, 0);
  Exchange bmc{Connect(port)};
  ASSERT_GE(bmc.fd, 0);
  EXPECT_EQ(bmc.Ask(0x00, 0x08, {0x05, 0x00, 0x18, 0x00, 0x00, 0x00}).first, 0xD5);
  EXPECT_EQ(bmc.Ask(0x00, 0x08, {0x04, 0x01, 0x00}).first, 0x00);
  close(bmc.fd);
  ASSERT_EQ(kill(bmcsim.Pid(), SIGTERM), 0);
  EXPECT_EQ(bmcsim.WaitForExit(5s), 0);
  const nlohmann::json after = nlohmann::json::parse(ReadFile(bmcsim.DumpFile()));
  EXPECT_EQ(after["chassis"]["bootFlags"], nlohmann::json({0x80, 0x18, 0, 0, 0})) << "still asking";
  EXPECT_EQ(after["chassis"]["biosPostHandled"], true);
  ASSERT_EQ(after["chassis"]["setRequests"].size(), 7u);
  EXPECT_EQ(after["chassis"]["setRequests"][5]["completionCode"], 0xD5);
  EXPECT_EQ(after["storage"]["entries"].size(), 1u) << "the SEL carried over";
}

TEST(BmcsimProcess, RefusesAMisspeltSection) {
  ScenarioFile scenario(R"({"bcm": {"chassis": {}}})");
  Bmcsim bmcsim({"--scenario", scenario.Path()});
  EXPECT_EQ(bmcsim.WaitForExit(5s), 2) << "a section boardsim does not know is an error";
}

}  // namespace

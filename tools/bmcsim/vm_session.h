// SPDX-License-Identifier: BSD-2-Clause-Patent
// One connection of QEMU's ipmi-bmc-extern device to the BMC: decodes what
// QEMU sends, hands each request to a responder (the BMC model), encodes the
// answers and writes one JSON line per event to the log. No sockets here, so
// the whole exchange can be tested byte for byte.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/bmcsim/vm_protocol.h"

namespace bmcsim {

class VmSession {
 public:
  // nullopt: the BMC does not answer (QEMU then answers 0xC3 by itself).
  using Responder = std::function<std::optional<sim::IpmiResponse>(const sim::IpmiRequest &)>;
  using LogSink = std::function<void(const nlohmann::json &)>;
  // Seconds since the daemon started, for the log's "time".
  using Clock = std::function<double()>;

  VmSession(Responder responder, LogSink log, Clock clock);

  // A new peer connected: any partial frame of the previous one is dropped.
  void Connected();
  void Disconnected();

  // Bytes from QEMU in any chunking; returns the bytes to send back.
  std::vector<uint8_t> Receive(const uint8_t *data, size_t size);

  // What QEMU announced with its control commands, once seen.
  std::optional<uint8_t> PeerVersion() const { return peerVersion_; }
  std::optional<uint8_t> PeerCapabilities() const { return peerCapabilities_; }
  uint64_t Requests() const { return requests_; }

 private:
  void HandleFrame(const VmFrame &frame, std::vector<uint8_t> &out);
  void HandleControl(const std::vector<uint8_t> &body);
  void HandleMessage(const std::vector<uint8_t> &body, std::vector<uint8_t> &out);
  nlohmann::json Event(const char *event) const;

  Responder responder_;
  LogSink log_;
  Clock clock_;
  VmDecoder decoder_;
  std::optional<uint8_t> peerVersion_;
  std::optional<uint8_t> peerCapabilities_;
  uint64_t requests_ = 0;
};

}  // namespace bmcsim

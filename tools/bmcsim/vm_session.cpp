// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/bmcsim/vm_session.h"

#include <utility>

namespace bmcsim {

// Turns the bytes of one QEMU connection into BMC requests and returns the response bytes, logging
// JSON lines as it goes. Receive feeds the decoder byte by byte; a completed frame goes through
// HandleFrame to the control or the message path. Only the message path calls the responder and
// adds to the output, while control frames are logged and at most update the peer fields.
// Connected must run before a new peer's bytes, since decoder and peer state outlive a connection.
VmSession::VmSession(Responder responder, LogSink log, Clock clock)
    : responder_(std::move(responder)), log_(std::move(log)), clock_(std::move(clock)) {}

// The clock is read here, so a request line carries the time before the responder ran, although it
// is logged afterwards.
nlohmann::json VmSession::Event(const char *event) const {
  nlohmann::json line;
  line["time"] = clock_();
  line["event"] = event;
  return line;
}

// The request count is not cleared, so it runs on across connections.
void VmSession::Connected() {
  decoder_.Reset();
  peerVersion_.reset();
  peerCapabilities_.reset();
  log_(Event("connected"));
}

void VmSession::Disconnected() {
  nlohmann::json line = Event("disconnected");
  // Must be read before the reset below, which discards the partial frame.
  if (decoder_.Pending() != 0) line["dropped"] = decoder_.Pending();
  decoder_.Reset();
  log_(line);
}

std::vector<uint8_t> VmSession::Receive(const uint8_t *data, size_t size) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < size; ++i) {
    // One call may complete no frame or several; responses are appended in arrival order, and an
    // unfinished frame waits in the decoder for the next call.
    if (auto frame = decoder_.Feed(data[i])) HandleFrame(*frame, out);
  }
  return out;
}

void VmSession::HandleFrame(const VmFrame &frame, std::vector<uint8_t> &out) {
  // Checked before the kind, so a damaged control frame cannot change peer state either.
  if (frame.badEscape) {
    nlohmann::json line = Event("error");
    line["error"] = "escape byte directly before the end of a frame";
    line["bytes"] = HexBytes(frame.body);
    log_(line);
    return;
  }
  if (frame.kind == VmFrame::Kind::Control) {
    HandleControl(frame.body);
  } else {
    HandleMessage(frame.body, out);
  }
}

void VmSession::HandleControl(const std::vector<uint8_t> &body) {
  nlohmann::json line = Event("control");
  line["bytes"] = HexBytes(body);
  if (body.empty()) {
    line["name"] = "empty";
    log_(line);
    return;
  }
  switch (body[0]) {
    case kVmCmdVersion:
      line["name"] = "version";
      // FF 01 stores version 1; a lone FF is logged but leaves the earlier value.
      if (body.size() >= 2) peerVersion_ = body[1];
      break;
    case kVmCmdCapabilities:
      line["name"] = "capabilities";
      if (body.size() >= 2) peerCapabilities_ = body[1];
      break;
    case kVmCmdNoAttention:
      line["name"] = "no attention";
      break;
    case kVmCmdAttention:
      line["name"] = "attention";
      break;
    case kVmCmdAttentionIrq:
      line["name"] = "attention irq";
      break;
    case kVmCmdPowerOff:
      line["name"] = "power off";
      break;
    case kVmCmdReset:
      line["name"] = "reset";
      break;
    case kVmCmdEnableIrq:
      line["name"] = "enable irq";
      break;
    case kVmCmdDisableIrq:
      line["name"] = "disable irq";
      break;
    case kVmCmdSendNmi:
      line["name"] = "send nmi";
      break;
    case kVmCmdGracefulShutdown:
      line["name"] = "graceful shutdown";
      break;
    default:
      line["name"] = "unknown";
      break;
  }
  log_(line);
}

void VmSession::HandleMessage(const std::vector<uint8_t> &body, std::vector<uint8_t> &out) {
  std::string error;
  std::optional<VmRequest> parsed = VmParseRequest(body, error);
  if (!parsed) {
    // Without a trustworthy sequence there is nothing to answer; QEMU
    // times the request out itself.
    nlohmann::json line = Event("error");
    line["error"] = error;
    line["bytes"] = HexBytes(body);
    log_(line);
    return;
  }
  // Counts parsed requests, including those the responder leaves unanswered.
  ++requests_;
  const sim::IpmiRequest &request = parsed->request;
  nlohmann::json line = Event("request");
  line["seq"] = parsed->sequence;
  line["netfn"] = request.netFn;
  line["lun"] = request.lun;
  line["cmd"] = request.command;
  line["name"] = sim::IpmiCommandName(request.netFn, request.command);
  line["data"] = HexBytes(request.data);
  std::optional<sim::IpmiResponse> response = responder_(request);
  if (response) {
    line["answered"] = true;
    line["cc"] = response->completionCode;
    line["response"] = HexBytes(response->data);
    // The parsed request supplies the sequence to echo: 05 18 01 E2 (NetFn 6, LUN 0) is answered
    // by a frame starting 05 1C 01.
    std::vector<uint8_t> frame = VmEncodeResponse(*parsed, *response);
    out.insert(out.end(), frame.begin(), frame.end());
  } else {
    line["answered"] = false;
  }
  log_(line);
}

}  // namespace bmcsim

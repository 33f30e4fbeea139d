// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC's event receiver. A Platform Event Message from a system
// interface carries its generator ID as the first request byte:
//   generator ID, EvMRev, sensor type, sensor number, event dir | type,
//   event data 1, [event data 2], [event data 3]
// Over IPMB the generator ID is left out and the requester's slave address
// and LUN stand for it. The BMC logs the event as a 16-byte system event
// record:
//   0-1 record ID, 2 record type 0x02, 3-6 timestamp (LSB first),
//   7 generator ID (slave address, or software ID << 1 | 1),
//   8 channel << 4 | LUN (channel 0 for the system interface, the primary
//     IPMB and the BMC itself; LUN only for a slave address),
//   9 EvMRev, 10 sensor type, 11 sensor number, 12 event dir | type,
//   13-15 event data 1 to 3, 0xFF for a byte the request left out.
// The answer carries no data. An event the SEL has no room for (or that
// comes during an erasure) is accepted and lost, with the SEL's overflow
// flag set when it was full, as an event receiver does.
#include "sim/bmc/bmc_event.h"

#include "include/ipmi_commands.h"
#include "sim/common/config.h"

namespace sim {
namespace {

constexpr uint8_t kCcOk = 0x00;
constexpr uint8_t kCcInvalidCommand = 0xC1;
constexpr uint8_t kCcRequestLength = 0xC7;

constexpr uint8_t kSystemEventRecord = 0x02;

}  // namespace

bool BmcEvent::Handle(const IpmiRequest &request, const std::optional<IpmbRequester> &requester,
                      IpmiResponse &response, BmcStorage &storage, uint64_t nowNs) {
  if (request.netFn != kNetFnSensorEvent || request.command != IpmiSensorEvent::kPlatformEvent)
    return false;
  response.data.clear();
  if (!supported_) {
    response.completionCode = kCcInvalidCommand;
    return true;
  }
  const std::vector<uint8_t> &data = request.data;
  // The fields from EvMRev on: five to seven bytes.
  const bool viaIpmb = requester.has_value();
  const size_t header = viaIpmb ? 0 : 1;
  if (data.size() < header + 5 || data.size() > header + 7) {
    response.completionCode = kCcRequestLength;
    return true;
  }
  SelRecord record{};
  record[2] = kSystemEventRecord;
  if (viaIpmb) {
    record[7] = requester->slaveAddress;
    record[8] = requester->lun & 0x03;
  } else {
    record[7] = data[0];
    record[8] = 0x00;
  }
  for (size_t i = 9; i < record.size(); ++i) record[i] = 0xFF;
  std::copy(data.begin() + static_cast<std::ptrdiff_t>(header), data.end(), record.begin() + 9);
  ++received_;
  if (!storage.EraseInProgress()) storage.LogRecord(record, storage.SelTimeAt(nowNs));
  response.completionCode = kCcOk;
  return true;
}

// Keys of the "event" object, all optional; Dump writes the same shape.
//   "platformEvent": false for a BMC that answers Platform Event with 0xC1;
//   "eventsReceived": Platform Event Messages accepted so far.
void BmcEvent::Configure(const nlohmann::json &config) {
  CheckConfigKeys(config, "event", {"platformEvent", "eventsReceived"});
  if (config.contains("platformEvent")) {
    supported_ = ConfigBool(config["platformEvent"], "event.platformEvent");
  }
  if (config.contains("eventsReceived")) {
    received_ = static_cast<uint32_t>(
        ConfigNumber(config["eventsReceived"], "event.eventsReceived", 0xFFFFFFFF));
  }
}

nlohmann::json BmcEvent::Dump() const {
  return {{"platformEvent", supported_}, {"eventsReceived", received_}};
}

}  // namespace sim

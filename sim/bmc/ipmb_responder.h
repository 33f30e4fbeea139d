// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC's IPMB side on the simulated I2C bus: it takes request frames,
// checks both checksums, hands the request to the BMC model and keeps the
// response frame for the master's next read. Faults corrupt or cut the
// response frames.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/common/fault_count.h"
#include "sim/platform/sim_i2c_master.h"

namespace sim {

class BmcModel;

// One request frame as the responder judged it.
struct IpmbFrameRecord {
  std::vector<uint8_t> request;
  bool headerChecksumOk = false;
  bool dataChecksumOk = false;
  std::optional<std::vector<uint8_t>> response;  // the frame queued, if any
};

class IpmbResponder : public I2cTarget {
 public:
  static constexpr uint8_t kBmcAddress = 0x20;

  explicit IpmbResponder(BmcModel &model) : model_(model) {}

  bool Write(const std::vector<uint8_t> &bytes) override;
  std::optional<std::vector<uint8_t>> Read(uint32_t maxLength) override;

  void Configure(const nlohmann::json &config);

  // Fault controls (what Configure sets); each affects the next n responses.
  void CorruptHeaderChecksum(FaultCount count) { badHeader_ = count; }
  void CorruptDataChecksum(FaultCount count) { badData_ = count; }
  // Cuts the response frame to length bytes (checksums of the cut frame
  // made valid again when fixChecksums is set, so only the length is wrong).
  void ShortFrame(uint32_t length, FaultCount count, bool fixChecksums = true) {
    shortLength_ = length;
    shortFrame_ = count;
    shortFix_ = fixChecksums;
  }
  // Accepts the request but queues no response.
  void Silent(FaultCount count) { silent_ = count; }
  // false: no BMC on the bus; nothing acknowledges its address, so every
  // write and read of a master fails at once with EFI_NO_RESPONSE.
  void SetPresent(bool present) { present_ = present; }
  bool Present() const { return present_; }

  const std::vector<IpmbFrameRecord> &Log() const { return log_; }
  void ClearLog() { log_.clear(); }

  // Builds a well-formed response frame for a request frame (both valid).
  static std::vector<uint8_t> BuildResponse(const std::vector<uint8_t> &request,
                                            uint8_t completionCode,
                                            const std::vector<uint8_t> &data);

 private:
  BmcModel &model_;
  std::optional<std::vector<uint8_t>> pending_;
  FaultCount badHeader_;
  FaultCount badData_;
  FaultCount shortFrame_;
  uint32_t shortLength_ = 0;
  bool shortFix_ = true;
  FaultCount silent_;
  bool present_ = true;
  std::vector<IpmbFrameRecord> log_;
};

}  // namespace sim

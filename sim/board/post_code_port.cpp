// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/board/post_code_port.h"

#include <nlohmann/json.hpp>

#include "board_profile.h"
#include "sim/common/config.h"

namespace sim {

// Keeps the low byte of a write, so 0x1234 is recorded as 0x34. Reads use last_, which is separate
// from the log: they return 0xFF before the first write, and Clear() does not change them.
PostCodePort::PostCodePort(Board &board) : board_(board) {
  board_.Map(BusSpace::Io, kBoard.PostCodePort, 1, this);
}

PostCodePort::~PostCodePort() { board_.Unmap(this); }

// No keys.
void PostCodePort::Configure(const nlohmann::json &config) {
  CheckConfigKeys(config, "postCodes", {});
}

uint32_t PostCodePort::Read(BusSpace, uint64_t, uint8_t) { return last_; }

void PostCodePort::Write(BusSpace, uint64_t, uint8_t, uint32_t value) {
  last_ = static_cast<uint8_t>(value);
  codes_.push_back(Code{last_, board_.Clock().NowNs()});
}

}  // namespace sim

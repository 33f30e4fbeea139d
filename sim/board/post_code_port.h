// SPDX-License-Identifier: BSD-2-Clause-Patent
// The POST-code port at kBoard.PostCodePort: records every 8-bit
// write with its virtual time. Reads return the last code written.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/board/board.h"

namespace sim {

class PostCodePort : public BusDevice {
 public:
  struct Code {
    uint8_t value;
    uint64_t timeNs;
  };

  explicit PostCodePort(Board &board);
  ~PostCodePort() override;
  PostCodePort(const PostCodePort &) = delete;
  PostCodePort &operator=(const PostCodePort &) = delete;

  // No keys; an empty object is accepted.
  void Configure(const nlohmann::json &config);

  const std::vector<Code> &Codes() const { return codes_; }
  void Clear() { codes_.clear(); }

  uint32_t Read(BusSpace space, uint64_t address, uint8_t width) override;
  void Write(BusSpace space, uint64_t address, uint8_t width, uint32_t value) override;

 private:
  Board &board_;
  std::vector<Code> codes_;
  uint8_t last_ = 0xFF;
};

}  // namespace sim

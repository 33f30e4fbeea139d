// SPDX-License-Identifier: BSD-2-Clause-Patent
// Model of the platform's console message protocol: records every call
// and the texts shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/uefi/sim_firmware.h"
#include "uefi/protocols/post_message.h"

namespace sim {

struct PostMessageCall {
  int member;        // pointer-sized index in the protocol: 2 ShowText, 4 Control
  uint8_t value;     // the 8-bit argument (attribute or mode)
  UINTN argument1;   // Control only
  UINTN argument2;   // Control only
  std::string text;  // ShowText only
  uint64_t timeNs;
};

class PostMessageModel {
 public:
  explicit PostMessageModel(VirtualClock &clock);
  ~PostMessageModel();
  PostMessageModel(const PostMessageModel &) = delete;
  PostMessageModel &operator=(const PostMessageModel &) = delete;

  PostMessageProtocol *Protocol() { return &protocol_; }
  EFI_HANDLE Install(SimFirmware &fw);

  // Keys: "returnStatus" (number): the status every member returns.
  void Configure(const nlohmann::json &config);

  const std::vector<PostMessageCall> &Calls() const { return calls_; }
  // Every text passed to ShowText, in order.
  std::vector<std::string> Texts() const;
  // The texts shown through the whole sequence Control(2, 0, 0),
  // ShowText(1, text), Control(7, 0, 0), in order.
  std::vector<std::string> ShownTexts() const;

  EFI_STATUS ShowText(uint8_t attribute, const char *text);
  EFI_STATUS Control(uint8_t mode, UINTN argument1, UINTN argument2);

 private:
  // Finds the model whose protocol This is; anything else is a violation.
  static PostMessageModel &FromThis(PostMessageProtocol *self, const char *member);
  static EFI_STATUS EFIAPI ShowTextThunk(PostMessageProtocol *self, uint8_t attribute,
                                         const char *text);
  static EFI_STATUS EFIAPI ControlThunk(PostMessageProtocol *self, uint8_t mode, UINTN argument1,
                                        UINTN argument2);

  VirtualClock &clock_;
  PostMessageProtocol protocol_{};
  EFI_STATUS returnStatus_ = EFI_SUCCESS;
  std::vector<PostMessageCall> calls_;
};

}  // namespace sim

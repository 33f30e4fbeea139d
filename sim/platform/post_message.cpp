// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/platform/post_message.h"

#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "sim/common/config.h"

namespace sim {

namespace {

// A text of exactly 1024 characters still passes; a 1025th one throws.
constexpr size_t kMaxText = 1024;

// Live models by the address of their protocol record: a This that is not
// one of them is recognised without reading memory behind it.
struct Registry {
  std::mutex lock;
  std::unordered_map<const PostMessageProtocol *, PostMessageModel *> models;
};

// The static is created on first use, so a model built during static initialisation finds it
// ready.
Registry &Models() {
  static Registry registry;
  return registry;
}

void EFIAPI UnexpectedMember() {
  throw FirmwareViolation("unexpected call of a PostMessageProtocol member other than 2 and 4");
}

}  // namespace

// Registers the address of protocol_, which must therefore stay put for the model's lifetime. The
// reserved members get a trap, so calling one throws instead of jumping to null.
PostMessageModel::PostMessageModel(VirtualClock &clock) : clock_(clock) {
  void *trap = reinterpret_cast<void *>(&UnexpectedMember);
  protocol_.Reserved0 = trap;
  protocol_.Reserved1 = trap;
  protocol_.ShowText = &ShowTextThunk;
  protocol_.Reserved3 = trap;
  protocol_.Control = &ControlThunk;
  Registry &registry = Models();
  std::lock_guard<std::mutex> hold(registry.lock);
  registry.models[&protocol_] = this;
}

PostMessageModel::~PostMessageModel() {
  Registry &registry = Models();
  std::lock_guard<std::mutex> hold(registry.lock);
  registry.models.erase(&protocol_);
}

EFI_HANDLE PostMessageModel::Install(SimFirmware &fw) {
  return fw.InstallProtocol(nullptr, kPostMessageProtocolGuid, &protocol_);
}

// Keys: "returnStatus" (number): the status every member returns.
void PostMessageModel::Configure(const nlohmann::json &config) {
  CheckConfigKeys(config, "postMessage", {"returnStatus"});
  if (config.contains("returnStatus")) returnStatus_ = config["returnStatus"].get<uint64_t>();
}

// The lock covers only the lookup. The returned reference is used after it is released, so the
// model must not be destroyed while a call is running.
PostMessageModel &PostMessageModel::FromThis(PostMessageProtocol *self, const char *member) {
  if (self == nullptr)
    throw FirmwareViolation(std::string("PostMessageProtocol ") + member + " with a null This");
  Registry &registry = Models();
  std::lock_guard<std::mutex> hold(registry.lock);
  auto it = registry.models.find(self);
  if (it == registry.models.end()) {
    throw FirmwareViolation(std::string("PostMessageProtocol ") + member +
                            " with a This that is not the protocol");
  }
  return *it->second;
}

EFI_STATUS EFIAPI PostMessageModel::ShowTextThunk(PostMessageProtocol *self, uint8_t attribute,
                                                  const char *text) {
  return FromThis(self, "ShowText").ShowText(attribute, text);
}

EFI_STATUS EFIAPI PostMessageModel::ControlThunk(PostMessageProtocol *self, uint8_t mode,
                                                 UINTN argument1, UINTN argument2) {
  return FromThis(self, "Control").Control(mode, argument1, argument2);
}

EFI_STATUS PostMessageModel::ShowText(uint8_t attribute, const char *text) {
  if (text == nullptr) {
    // A null text is logged as "(null)", so Texts lists it, and the answer ignores the configured
    // status.
    calls_.push_back(PostMessageCall{2, attribute, 0, 0, "(null)", clock_.NowNs()});
    return EFI_INVALID_PARAMETER;
  }
  // The text is copied because the caller's buffer may change after the call. The call is logged
  // only once the whole text has been read, so an overlong one leaves no entry.
  std::string copy;
  for (size_t i = 0; text[i] != '\0'; ++i) {
    if (i == kMaxText)
      throw FirmwareViolation("PostMessageProtocol ShowText with an unterminated text");
    copy.push_back(text[i]);
  }
  calls_.push_back(PostMessageCall{2, attribute, 0, 0, std::move(copy), clock_.NowNs()});
  return returnStatus_;
}

EFI_STATUS PostMessageModel::Control(uint8_t mode, UINTN argument1, UINTN argument2) {
  calls_.push_back(PostMessageCall{4, mode, argument1, argument2, {}, clock_.NowNs()});
  return returnStatus_;
}

std::vector<std::string> PostMessageModel::Texts() const {
  std::vector<std::string> texts;
  for (const auto &c : calls_) {
    if (c.member == 2) texts.push_back(c.text);
  }
  return texts;
}

std::vector<std::string> PostMessageModel::ShownTexts() const {
  std::vector<std::string> texts;
  // Adding 2 to i, rather than subtracting 2 from the size, keeps the unsigned comparison right
  // with fewer than three calls.
  for (size_t i = 0; i + 2 < calls_.size(); ++i) {
    const PostMessageCall &a = calls_[i];
    const PostMessageCall &b = calls_[i + 1];
    const PostMessageCall &c = calls_[i + 2];
    if (a.member == 4 && a.value == 2 && a.argument1 == 0 && a.argument2 == 0 && b.member == 2 &&
        b.value == 1 && c.member == 4 && c.value == 7 && c.argument1 == 0 && c.argument2 == 0) {
      texts.push_back(b.text);
      // Together with the loop's own step this moves past the whole match: after one at calls 0 to
      // 2 the search resumes at 3. Without a match the window slides by one call, so stray calls
      // in between are tolerated, but not inside a sequence.
      i += 2;
    }
  }
  return texts;
}

}  // namespace sim

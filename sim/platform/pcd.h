// Model of the PCD protocol: a store of dynamic tokens by number, with a
// record of every get and set.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/protocols/pcd.h"
#include "sim/uefi/sim_firmware.h"

namespace sim {

struct PcdAccess {
  std::string member;  // "Get16", "Set8", ...
  UINTN token;
  uint64_t value;     // value read or written
  EFI_STATUS status;  // of a set; EFI_SUCCESS for a get
  uint64_t timeNs;
};

class PcdModel {
 public:
  // Default tokens: 20 (16-bit, USB bulk-transfer timeout, kDefaultUsbBulkTimeoutMs)
  // and 21 (8-bit, the selected interface type, 0).
  static constexpr uint16_t kDefaultUsbBulkTimeoutMs = 5000;

  explicit PcdModel(VirtualClock &clock);
  ~PcdModel();
  PcdModel(const PcdModel &) = delete;
  PcdModel &operator=(const PcdModel &) = delete;

  PCD_PROTOCOL *Protocol() { return &protocol_; }
  EFI_HANDLE Install(SimFirmware &fw);

  // Keys: "usbBulkTimeoutMs" (number, token 20); "tokens" (object: token
  // number as text -> {"size": 1|2|4|8, "value": number}, defining or
  // redefining a token).
  void Configure(const nlohmann::json &config);

  // Defines (or redefines) a token of size 1, 2, 4 or 8 bytes.
  void DefineToken(UINTN token, uint8_t size, uint64_t value);
  void SetUsbBulkTimeout(uint16_t milliseconds) {
    DefineToken(kPcdTokenUsbBulkTimeout, 2, milliseconds);
  }
  std::optional<uint64_t> Value(UINTN token) const;
  const std::vector<PcdAccess> &Accesses() const { return accesses_; }
  // The values written to a token, in order.
  std::vector<uint64_t> Writes(UINTN token) const;

  // The protocol members' behaviour. A get of an unknown token or with the
  // wrong width is a FirmwareViolation (the platform's PCD service asserts
  // there); a set answers EFI_NOT_FOUND or EFI_INVALID_PARAMETER.
  uint64_t Get(const char *member, UINTN token, uint8_t size);
  EFI_STATUS Set(const char *member, UINTN token, uint8_t size, uint64_t value);
  UINTN GetSize(UINTN token);

 private:
  struct Token {
    uint8_t size;
    uint64_t value;
  };
  VirtualClock &clock_;
  int slot_;
  PCD_PROTOCOL protocol_{};
  std::map<UINTN, Token> tokens_;
  std::vector<PcdAccess> accesses_;
};

}  // namespace sim

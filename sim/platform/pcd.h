// SPDX-License-Identifier: BSD-2-Clause-Patent
// Model of the PCD service: the token-number PCD protocol over a store of
// dynamic tokens by number, and the PI PCD protocol over tokens keyed by
// token-space GUID and number (DynamicEx), both installed on one handle as
// a platform's PCD driver does, with a record of every get and set.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/uefi/sim_firmware.h"
#include "uefi/protocols/pcd.h"

namespace sim {

struct PcdAccess {
  std::string member;  // "Get16", "Set8", ... ("Ex" appended for the PI protocol's)
  UINTN token;
  uint64_t value;     // value read or written
  EFI_STATUS status;  // of a set; EFI_SUCCESS for a get
  uint64_t timeNs;
  // The token space of a PI protocol access; none for a token number.
  std::optional<EFI_GUID> space;
};

class PcdModel {
 public:
  // Default tokens: 20 (16-bit, USB bulk-transfer timeout, kDefaultUsbBulkTimeoutMs)
  // and 21 (8-bit, the selected interface type, 0). The PI protocol's store
  // starts empty.
  static constexpr uint16_t kDefaultUsbBulkTimeoutMs = 5000;

  explicit PcdModel(VirtualClock &clock);
  ~PcdModel();
  PcdModel(const PcdModel &) = delete;
  PcdModel &operator=(const PcdModel &) = delete;

  PCD_PROTOCOL *Protocol() { return &protocol_; }
  EFI_PCD_PROTOCOL *PiProtocol() { return &piProtocol_; }
  // Installs both protocols on one new handle.
  EFI_HANDLE Install(SimFirmware &fw);

  // Keys: "usbBulkTimeoutMs" (number, token 20); "tokens" (object: token
  // number as text -> {"size": 1|2|4|8, "value": number}, defining or
  // redefining a token); "tokenSpace" (the same for the driver's own token
  // space, kIpmiPcdTokenSpaceGuid, reached through the PI protocol).
  void Configure(const nlohmann::json &config);

  // Defines (or redefines) a token of size 1, 2, 4 or 8 bytes.
  void DefineToken(UINTN token, uint8_t size, uint64_t value);
  void DefineExToken(const EFI_GUID &space, UINTN token, uint8_t size, uint64_t value);
  void SetUsbBulkTimeout(uint16_t milliseconds) {
    DefineToken(kPcdTokenUsbBulkTimeout, 2, milliseconds);
  }
  std::optional<uint64_t> Value(UINTN token) const;
  std::optional<uint64_t> ExValue(const EFI_GUID &space, UINTN token) const;
  const std::vector<PcdAccess> &Accesses() const { return accesses_; }
  // The values written to a token, in order.
  std::vector<uint64_t> Writes(UINTN token) const;
  std::vector<uint64_t> ExWrites(const EFI_GUID &space, UINTN token) const;
  // Every access through the token-number protocol.
  std::vector<PcdAccess> TokenNumberAccesses() const;

  // The protocol members' behaviour; space is null for the token-number
  // protocol. A get of an unknown token or with the wrong width is a
  // FirmwareViolation (the platform's PCD service asserts there, and a
  // release build reads some other value); a set answers EFI_NOT_FOUND or
  // EFI_INVALID_PARAMETER.
  uint64_t Get(const char *member, const EFI_GUID *space, UINTN token, uint8_t size);
  EFI_STATUS Set(const char *member, const EFI_GUID *space, UINTN token, uint8_t size,
                 uint64_t value);
  UINTN GetSize(const EFI_GUID *space, UINTN token);
  // The PI protocol's walk of a token space: the token after *token (the
  // first for 0); EFI_NOT_FOUND, with *token 0, after the last one or for a
  // space the store does not hold.
  EFI_STATUS GetNextToken(const EFI_GUID *space, UINTN *token);

 private:
  struct Token {
    uint8_t size;
    uint64_t value;
  };
  // The token space as 16 raw bytes; empty for the token-number store.
  using Key = std::pair<std::string, UINTN>;
  static Key KeyOf(const EFI_GUID *space, UINTN token);
  static std::string Describe(const EFI_GUID *space, UINTN token);
  void Record(const char *member, const EFI_GUID *space, UINTN token, uint64_t value,
              EFI_STATUS status);

  VirtualClock &clock_;
  int slot_;
  PCD_PROTOCOL protocol_{};
  EFI_PCD_PROTOCOL piProtocol_{};
  std::map<Key, Token> tokens_;
  std::vector<PcdAccess> accesses_;
};

}  // namespace sim

// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/platform/pcd.h"

#include <cstdio>
#include <stdexcept>

#include "sim/common/config.h"
#include "sim/platform/model_slots.h"

namespace sim {

namespace {

using Slots = ModelSlots<PcdModel, 16>;

// Being noreturn lets the members below with a return type consist of this call alone.
[[noreturn]] void Unexpected(const char *member) {
  throw FirmwareViolation(std::string("unexpected call of PCD ") + member);
}

template <int S>
struct PcdThunks {
  static PcdModel &M(const char *member) { return Slots::At(S, member); }
  template <typename T>
  static T Get(const char *member, const EFI_GUID *space, UINTN t) {
    return static_cast<T>(M(member).Get(member, space, t, sizeof(T)));
  }
  template <typename T>
  static EFI_STATUS Set(const char *member, const EFI_GUID *space, UINTN t, T v) {
    return M(member).Set(member, space, t, sizeof(T), v);
  }

  // The token-number protocol.
  static void EFIAPI SetSku(UINTN) { Unexpected("SetSku"); }
  static uint8_t EFIAPI Get8(UINTN t) { return Get<uint8_t>("Get8", nullptr, t); }
  static uint16_t EFIAPI Get16(UINTN t) { return Get<uint16_t>("Get16", nullptr, t); }
  static uint32_t EFIAPI Get32(UINTN t) { return Get<uint32_t>("Get32", nullptr, t); }
  static uint64_t EFIAPI Get64(UINTN t) { return Get<uint64_t>("Get64", nullptr, t); }
  static void *EFIAPI GetPtr(UINTN) { Unexpected("GetPtr"); }
  static BOOLEAN EFIAPI GetBool(UINTN t) {
    return static_cast<BOOLEAN>(M("GetBool").Get("GetBool", nullptr, t, 1) != 0);
  }
  static UINTN EFIAPI GetSize(UINTN t) { return M("GetSize").GetSize(nullptr, t); }
  static uint8_t EFIAPI Get8Ex(const EFI_GUID *g, UINTN t) { return Get<uint8_t>("Get8Ex", g, t); }
  static uint16_t EFIAPI Get16Ex(const EFI_GUID *g, UINTN t) {
    return Get<uint16_t>("Get16Ex", g, t);
  }
  static uint32_t EFIAPI Get32Ex(const EFI_GUID *g, UINTN t) {
    return Get<uint32_t>("Get32Ex", g, t);
  }
  static uint64_t EFIAPI Get64Ex(const EFI_GUID *g, UINTN t) {
    return Get<uint64_t>("Get64Ex", g, t);
  }
  static void *EFIAPI GetPtrEx(const EFI_GUID *, UINTN) { Unexpected("GetPtrEx"); }
  static BOOLEAN EFIAPI GetBoolEx(const EFI_GUID *g, UINTN t) {
    return static_cast<BOOLEAN>(M("GetBoolEx").Get("GetBoolEx", g, t, 1) != 0);
  }
  static UINTN EFIAPI GetSizeEx(const EFI_GUID *g, UINTN t) { return M("GetSizeEx").GetSize(g, t); }
  static EFI_STATUS EFIAPI Set8(UINTN t, uint8_t v) { return Set("Set8", nullptr, t, v); }
  static EFI_STATUS EFIAPI Set16(UINTN t, uint16_t v) { return Set("Set16", nullptr, t, v); }
  static EFI_STATUS EFIAPI Set32(UINTN t, uint32_t v) { return Set("Set32", nullptr, t, v); }
  static EFI_STATUS EFIAPI Set64(UINTN t, uint64_t v) { return Set("Set64", nullptr, t, v); }
  static EFI_STATUS EFIAPI SetPtr(UINTN, UINTN *, void *) { Unexpected("SetPtr"); }
  static EFI_STATUS EFIAPI SetBool(UINTN t, BOOLEAN v) {
    return M("SetBool").Set("SetBool", nullptr, t, 1, v != 0);
  }
  static void EFIAPI OpaqueMember() { Unexpected("member beyond SetBool"); }

  // The PI protocol: every value by token space and number.
  static uint8_t EFIAPI PiGet8(const EFI_GUID *g, UINTN t) { return Get<uint8_t>("PI Get8", g, t); }
  static uint16_t EFIAPI PiGet16(const EFI_GUID *g, UINTN t) {
    return Get<uint16_t>("PI Get16", g, t);
  }
  static uint32_t EFIAPI PiGet32(const EFI_GUID *g, UINTN t) {
    return Get<uint32_t>("PI Get32", g, t);
  }
  static uint64_t EFIAPI PiGet64(const EFI_GUID *g, UINTN t) {
    return Get<uint64_t>("PI Get64", g, t);
  }
  static void *EFIAPI PiGetPtr(const EFI_GUID *, UINTN) { Unexpected("PI GetPtr"); }
  static BOOLEAN EFIAPI PiGetBool(const EFI_GUID *g, UINTN t) {
    return static_cast<BOOLEAN>(M("PI GetBool").Get("PI GetBool", g, t, 1) != 0);
  }
  static UINTN EFIAPI PiGetSize(const EFI_GUID *g, UINTN t) {
    return M("PI GetSize").GetSize(g, t);
  }
  static EFI_STATUS EFIAPI PiSet8(const EFI_GUID *g, UINTN t, uint8_t v) {
    return Set("PI Set8", g, t, v);
  }
  static EFI_STATUS EFIAPI PiSet16(const EFI_GUID *g, UINTN t, uint16_t v) {
    return Set("PI Set16", g, t, v);
  }
  static EFI_STATUS EFIAPI PiSet32(const EFI_GUID *g, UINTN t, uint32_t v) {
    return Set("PI Set32", g, t, v);
  }
  static EFI_STATUS EFIAPI PiSet64(const EFI_GUID *g, UINTN t, uint64_t v) {
    return Set("PI Set64", g, t, v);
  }
  static EFI_STATUS EFIAPI PiSetPtr(const EFI_GUID *, UINTN, UINTN *, void *) {
    Unexpected("PI SetPtr");
  }
  static EFI_STATUS EFIAPI PiSetBool(const EFI_GUID *g, UINTN t, BOOLEAN v) {
    return M("PI SetBool").Set("PI SetBool", g, t, 1, v != 0);
  }
  static EFI_STATUS EFIAPI PiCallbackOnSet(const EFI_GUID *, UINTN, EFI_PCD_PROTOCOL_CALLBACK) {
    Unexpected("PI CallbackOnSet");
  }
  static EFI_STATUS EFIAPI PiCancelCallback(const EFI_GUID *, UINTN, EFI_PCD_PROTOCOL_CALLBACK) {
    Unexpected("PI CancelCallback");
  }
  static EFI_STATUS EFIAPI PiGetNextToken(const EFI_GUID *g, UINTN *t) {
    return M("PI GetNextToken").GetNextToken(g, t);
  }
  static EFI_STATUS EFIAPI PiGetNextTokenSpace(const EFI_GUID **) {
    Unexpected("PI GetNextTokenSpace");
  }

  static void Fill(PCD_PROTOCOL &p, EFI_PCD_PROTOCOL &pi) {
    p.SetSku = &SetSku;
    p.Get8 = &Get8;
    p.Get16 = &Get16;
    p.Get32 = &Get32;
    p.Get64 = &Get64;
    p.GetPtr = &GetPtr;
    p.GetBool = &GetBool;
    p.GetSize = &GetSize;
    p.Get8Ex = &Get8Ex;
    p.Get16Ex = &Get16Ex;
    p.Get32Ex = &Get32Ex;
    p.Get64Ex = &Get64Ex;
    p.GetPtrEx = &GetPtrEx;
    p.GetBoolEx = &GetBoolEx;
    p.GetSizeEx = &GetSizeEx;
    p.Set8 = &Set8;
    p.Set16 = &Set16;
    p.Set32 = &Set32;
    p.Set64 = &Set64;
    p.SetPtr = &SetPtr;
    p.SetBool = &SetBool;
    void *opaque = reinterpret_cast<void *>(&OpaqueMember);
    for (auto &member : p.SetEx) member = opaque;
    p.CallbackOnSet = opaque;
    p.CancelCallback = opaque;
    p.GetNextToken = opaque;
    p.GetNextTokenSpace = opaque;

    pi.SetSku = &SetSku;
    pi.Get8 = &PiGet8;
    pi.Get16 = &PiGet16;
    pi.Get32 = &PiGet32;
    pi.Get64 = &PiGet64;
    pi.GetPtr = &PiGetPtr;
    pi.GetBool = &PiGetBool;
    pi.GetSize = &PiGetSize;
    pi.Set8 = &PiSet8;
    pi.Set16 = &PiSet16;
    pi.Set32 = &PiSet32;
    pi.Set64 = &PiSet64;
    pi.SetPtr = &PiSetPtr;
    pi.SetBool = &PiSetBool;
    pi.CallbackOnSet = &PiCallbackOnSet;
    pi.CancelCallback = &PiCancelCallback;
    pi.GetNextToken = &PiGetNextToken;
    pi.GetNextTokenSpace = &PiGetNextTokenSpace;
  }
};

using FillFn = void (*)(PCD_PROTOCOL &, EFI_PCD_PROTOCOL &);
const auto kFillers = SlotFillers<PcdThunks, FillFn>(std::make_index_sequence<Slots::kCount>{});

// Size 2 gives 0xFFFF. Size 8 is handled apart because shifting a 64-bit value by 64 is undefined.
uint64_t Mask(uint8_t size) { return size >= 8 ? ~0ull : (1ull << (size * 8)) - 1; }

}  // namespace

PcdModel::PcdModel(VirtualClock &clock) : clock_(clock), slot_(Slots::Claim(this)) {
  kFillers[static_cast<size_t>(slot_)](protocol_, piProtocol_);
  DefineToken(kPcdTokenUsbBulkTimeout, 2, kDefaultUsbBulkTimeoutMs);
  DefineToken(kPcdTokenIpmiInterfaceType, 1, 0);
}

// Once the slot is empty, a call through a member pointer kept from this model throws, unless a
// newer model has claimed the slot.
PcdModel::~PcdModel() { Slots::Release(slot_); }

EFI_HANDLE PcdModel::Install(SimFirmware &fw) {
  EFI_HANDLE handle = fw.InstallProtocol(nullptr, kPcdProtocolGuid, &protocol_);
  return fw.InstallProtocol(handle, kPiPcdProtocolGuid, &piProtocol_);
}

namespace {

struct TokenDefinition {
  UINTN token;
  uint8_t size;
  uint64_t value;
};

// {"<number>": {"size": 1|2|4|8, "value": number}, ...}
std::vector<TokenDefinition> TokenDefinitions(const nlohmann::json &config, const char *where) {
  std::vector<TokenDefinition> definitions;
  for (const auto &token : config.items()) {
    TokenDefinition d{std::stoull(token.key()), 0, 0};
    CheckConfigKeys(token.value(), where, {"size", "value"});
    for (const auto &field : token.value().items()) {
      if (field.key() == "size") {
        d.size = field.value().get<uint8_t>();
      } else if (field.key() == "value") {
        d.value = field.value().get<uint64_t>();
      }
    }
    definitions.push_back(d);
  }
  return definitions;
}

}  // namespace

// Keys: "usbBulkTimeoutMs" (number, 0..65535): token 20; "tokens" (object:
// token number as decimal text -> {"size": 1|2|4|8, "value": number});
// "tokenSpace": the same in the driver's token space.
void PcdModel::Configure(const nlohmann::json &config) {
  CheckConfigKeys(config, "pcd", {"usbBulkTimeoutMs", "tokens", "tokenSpace"});
  for (const auto &item : config.items()) {
    if (item.key() == "usbBulkTimeoutMs") {
      const uint64_t ms = item.value().get<uint64_t>();
      if (ms > 0xFFFF) throw std::runtime_error("pcd: usbBulkTimeoutMs out of range");
      SetUsbBulkTimeout(static_cast<uint16_t>(ms));
    } else if (item.key() == "tokens") {
      for (const auto &d : TokenDefinitions(item.value(), "pcd.tokens")) {
        DefineToken(d.token, d.size, d.value);
      }
    } else if (item.key() == "tokenSpace") {
      for (const auto &d : TokenDefinitions(item.value(), "pcd.tokenSpace")) {
        DefineExToken(kIpmiPcdTokenSpaceGuid, d.token, d.size, d.value);
      }
    }
  }
}

PcdModel::Key PcdModel::KeyOf(const EFI_GUID *space, UINTN token) {
  if (space == nullptr) return {std::string(), token};
  return {std::string(reinterpret_cast<const char *>(space), sizeof(EFI_GUID)), token};
}

std::string PcdModel::Describe(const EFI_GUID *space, UINTN token) {
  std::string text = "token " + std::to_string(token);
  if (space != nullptr) {
    char guid[40];
    std::snprintf(guid, sizeof(guid), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  space->Data1, space->Data2, space->Data3, space->Data4[0], space->Data4[1],
                  space->Data4[2], space->Data4[3], space->Data4[4], space->Data4[5],
                  space->Data4[6], space->Data4[7]);
    text += " of space ";
    text += guid;
  }
  return text;
}

void PcdModel::Record(const char *member, const EFI_GUID *space, UINTN token, uint64_t value,
                      EFI_STATUS status) {
  std::optional<EFI_GUID> recorded;
  if (space != nullptr) recorded = *space;
  accesses_.push_back(PcdAccess{member, token, value, status, clock_.NowNs(), recorded});
}

void PcdModel::DefineToken(UINTN token, uint8_t size, uint64_t value) {
  if (size != 1 && size != 2 && size != 4 && size != 8) {
    throw std::invalid_argument("pcd: token size must be 1, 2, 4 or 8");
  }
  tokens_[KeyOf(nullptr, token)] = Token{size, value & Mask(size)};
}

void PcdModel::DefineExToken(const EFI_GUID &space, UINTN token, uint8_t size, uint64_t value) {
  if (size != 1 && size != 2 && size != 4 && size != 8) {
    throw std::invalid_argument("pcd: token size must be 1, 2, 4 or 8");
  }
  if (token == 0) throw std::invalid_argument("pcd: token number 0 is no token");
  tokens_[KeyOf(&space, token)] = Token{size, value & Mask(size)};
}

std::optional<uint64_t> PcdModel::Value(UINTN token) const {
  auto it = tokens_.find(KeyOf(nullptr, token));
  if (it == tokens_.end()) return std::nullopt;
  return it->second.value;
}

std::optional<uint64_t> PcdModel::ExValue(const EFI_GUID &space, UINTN token) const {
  auto it = tokens_.find(KeyOf(&space, token));
  if (it == tokens_.end()) return std::nullopt;
  return it->second.value;
}

namespace {

bool SameSpace(const std::optional<EFI_GUID> &a, const EFI_GUID *b) {
  if (!a.has_value() || b == nullptr) return !a.has_value() && b == nullptr;
  return GuidEqual(*a, *b);
}

}  // namespace

std::vector<uint64_t> PcdModel::Writes(UINTN token) const {
  std::vector<uint64_t> values;
  for (const auto &a : accesses_) {
    if (a.token == token && !a.space.has_value() && a.member.rfind("Set", 0) == 0 &&
        a.status == EFI_SUCCESS) {
      values.push_back(a.value);
    }
  }
  return values;
}

std::vector<uint64_t> PcdModel::ExWrites(const EFI_GUID &space, UINTN token) const {
  std::vector<uint64_t> values;
  for (const auto &a : accesses_) {
    const bool set = a.member.find("Set") != std::string::npos;
    if (a.token == token && SameSpace(a.space, &space) && set && a.status == EFI_SUCCESS) {
      values.push_back(a.value);
    }
  }
  return values;
}

std::vector<PcdAccess> PcdModel::TokenNumberAccesses() const {
  std::vector<PcdAccess> found;
  for (const auto &a : accesses_) {
    if (!a.space.has_value()) found.push_back(a);
  }
  return found;
}

uint64_t PcdModel::Get(const char *member, const EFI_GUID *space, UINTN token, uint8_t size) {
  auto it = tokens_.find(KeyOf(space, token));
  if (it == tokens_.end()) {
    throw FirmwareViolation(std::string("PCD ") + member + " of unknown " + Describe(space, token));
  }
  if (it->second.size != size) {
    throw FirmwareViolation(std::string("PCD ") + member + " of " + Describe(space, token) +
                            ", which is " + std::to_string(it->second.size * 8) + "-bit");
  }
  Record(member, space, token, it->second.value, EFI_SUCCESS);
  return it->second.value;
}

EFI_STATUS PcdModel::Set(const char *member, const EFI_GUID *space, UINTN token, uint8_t size,
                         uint64_t value) {
  EFI_STATUS status = EFI_SUCCESS;
  auto it = tokens_.find(KeyOf(space, token));
  if (it == tokens_.end()) {
    status = EFI_NOT_FOUND;
  } else if (it->second.size != size) {
    status = EFI_INVALID_PARAMETER;
  } else {
    it->second.value = value & Mask(size);
  }
  Record(member, space, token, value, status);
  return status;
}

UINTN PcdModel::GetSize(const EFI_GUID *space, UINTN token) {
  auto it = tokens_.find(KeyOf(space, token));
  const UINTN size = it == tokens_.end() ? 0 : it->second.size;
  Record(space == nullptr ? "GetSize" : "GetSizeEx", space, token, size, EFI_SUCCESS);
  return size;
}

EFI_STATUS PcdModel::GetNextToken(const EFI_GUID *space, UINTN *token) {
  if (token == nullptr) throw FirmwareViolation("PCD GetNextToken without a token number");
  if (space == nullptr) throw FirmwareViolation("PCD GetNextToken of the default token space");
  const Key key = KeyOf(space, *token);
  // The store is ordered by space, then number: the next entry of the same
  // space, if any, is the next token.
  auto it = tokens_.upper_bound(key);
  const UINTN asked = *token;
  EFI_STATUS status = EFI_NOT_FOUND;
  *token = 0;
  if (it != tokens_.end() && it->first.first == key.first) {
    *token = it->first.second;
    status = EFI_SUCCESS;
  }
  Record("PI GetNextToken", space, asked, *token, status);
  return status;
}

}  // namespace sim

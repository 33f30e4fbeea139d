/*
 * Serves the PCD protocol from a map of tokens, although its members get no pointer to the object
 * they belong to. Each model claims a slot, and its protocol record is filled with functions
 * compiled for that slot, which look the model up and pass on the member name and the access
 * width. Get, Set and GetSize then work on the token map and append to the access record with the
 * virtual time. Members without a model behind them throw when called.
 */
#include "sim/platform/pcd.h"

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

// Every S yields a separate set of functions, so the function address itself tells which model is
// meant. M throws if the slot is empty, before any token is touched.
template <int S>
struct PcdThunks {
  static PcdModel &M(const char *member) { return Slots::At(S, member); }
  static void EFIAPI SetSku(UINTN) { Unexpected("SetSku"); }
  static uint8_t EFIAPI Get8(UINTN t) { return static_cast<uint8_t>(M("Get8").Get("Get8", t, 1)); }
  static uint16_t EFIAPI Get16(UINTN t) {
    return static_cast<uint16_t>(M("Get16").Get("Get16", t, 2));
  }
  static uint32_t EFIAPI Get32(UINTN t) {
    return static_cast<uint32_t>(M("Get32").Get("Get32", t, 4));
  }
  static uint64_t EFIAPI Get64(UINTN t) { return M("Get64").Get("Get64", t, 8); }
  static void *EFIAPI GetPtr(UINTN) { Unexpected("GetPtr"); }
  // Booleans share the one-byte width with Get8 and Set8, so either pair can access the same
  // token. Any nonzero value reads as 1.
  static BOOLEAN EFIAPI GetBool(UINTN t) {
    return static_cast<BOOLEAN>(M("GetBool").Get("GetBool", t, 1) != 0);
  }
  static UINTN EFIAPI GetSize(UINTN t) { return M("GetSize").GetSize(t); }
  static uint8_t EFIAPI Get8Ex(const EFI_GUID *, UINTN) { Unexpected("Get8Ex"); }
  static uint16_t EFIAPI Get16Ex(const EFI_GUID *, UINTN) { Unexpected("Get16Ex"); }
  static uint32_t EFIAPI Get32Ex(const EFI_GUID *, UINTN) { Unexpected("Get32Ex"); }
  static uint64_t EFIAPI Get64Ex(const EFI_GUID *, UINTN) { Unexpected("Get64Ex"); }
  static void *EFIAPI GetPtrEx(const EFI_GUID *, UINTN) { Unexpected("GetPtrEx"); }
  static BOOLEAN EFIAPI GetBoolEx(const EFI_GUID *, UINTN) { Unexpected("GetBoolEx"); }
  static UINTN EFIAPI GetSizeEx(const EFI_GUID *, UINTN) { Unexpected("GetSizeEx"); }
  static EFI_STATUS EFIAPI Set8(UINTN t, uint8_t v) { return M("Set8").Set("Set8", t, 1, v); }
  static EFI_STATUS EFIAPI Set16(UINTN t, uint16_t v) { return M("Set16").Set("Set16", t, 2, v); }
  static EFI_STATUS EFIAPI Set32(UINTN t, uint32_t v) { return M("Set32").Set("Set32", t, 4, v); }
  static EFI_STATUS EFIAPI Set64(UINTN t, uint64_t v) { return M("Set64").Set("Set64", t, 8, v); }
  static EFI_STATUS EFIAPI SetPtr(UINTN, UINTN *, void *) { Unexpected("SetPtr"); }
  static EFI_STATUS EFIAPI SetBool(UINTN t, BOOLEAN v) {
    return M("SetBool").Set("SetBool", t, 1, v != 0);
  }
  // One function without parameters can stand in for members of differing signatures because it
  // throws without looking at any argument.
  static void EFIAPI OpaqueMember() { Unexpected("member beyond SetBool"); }

  static void Fill(PCD_PROTOCOL &p) {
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
  }
};

using FillFn = void (*)(PCD_PROTOCOL &);
// The slot is known only at run time but the thunks need it as a template argument; entry s of
// this table fills a record with the functions of slot s.
const auto kFillers = SlotFillers<PcdThunks, FillFn>(std::make_index_sequence<Slots::kCount>{});

// Size 2 gives 0xFFFF. Size 8 is handled apart because shifting a 64-bit value by 64 is undefined.
uint64_t Mask(uint8_t size) { return size >= 8 ? ~0ull : (1ull << (size * 8)) - 1; }

}  // namespace

// Claim throws when all 16 slots are taken. The record is filled in the body, after protocol_ has
// been initialised, and the tokens defined here can be redefined later.
PcdModel::PcdModel(VirtualClock &clock) : clock_(clock), slot_(Slots::Claim(this)) {
  kFillers[static_cast<size_t>(slot_)](protocol_);
  DefineToken(kPcdTokenUsbBulkTimeout, 2, kDefaultUsbBulkTimeoutMs);
  DefineToken(kPcdTokenIpmiInterfaceType, 1, 0);
}

// Once the slot is empty, a call through a member pointer kept from this model throws, unless a
// newer model has claimed the slot.
PcdModel::~PcdModel() { Slots::Release(slot_); }

EFI_HANDLE PcdModel::Install(SimFirmware &fw) {
  return fw.InstallProtocol(nullptr, kPcdProtocolGuid, &protocol_);
}

// Keys: "usbBulkTimeoutMs" (number, 0..65535): token 20; "tokens" (object:
// token number as decimal text -> {"size": 1|2|4|8, "value": number}).
void PcdModel::Configure(const nlohmann::json &config) {
  CheckConfigKeys(config, "pcd", {"usbBulkTimeoutMs", "tokens"});
  // Items come in key order, so "tokens" is applied before "usbBulkTimeoutMs", and the latter wins
  // if both define token 20. A throw midway leaves the earlier definitions in place.
  for (const auto &item : config.items()) {
    if (item.key() == "usbBulkTimeoutMs") {
      const uint64_t ms = item.value().get<uint64_t>();
      // A negative number is caught here as well, since it converts to a huge unsigned value.
      if (ms > 0xFFFF) throw std::runtime_error("pcd: usbBulkTimeoutMs out of range");
      SetUsbBulkTimeout(static_cast<uint16_t>(ms));
    } else if (item.key() == "tokens") {
      for (const auto &token : item.value().items()) {
        // A missing "size" stays 0, which DefineToken rejects; a missing "value" defines the token
        // as 0.
        uint8_t size = 0;
        uint64_t value = 0;
        CheckConfigKeys(token.value(), "pcd.tokens", {"size", "value"});
        for (const auto &field : token.value().items()) {
          if (field.key() == "size") {
            size = field.value().get<uint8_t>();
          } else if (field.key() == "value") {
            value = field.value().get<uint64_t>();
          }
        }
        DefineToken(std::stoull(token.key()), size, value);
      }
    }
  }
}

// Replaces the width as well as the value, and leaves no entry in the access record. Excess bits
// are cut off: 0x1FF with size 1 is stored as 0xFF.
void PcdModel::DefineToken(UINTN token, uint8_t size, uint64_t value) {
  if (size != 1 && size != 2 && size != 4 && size != 8) {
    throw std::invalid_argument("pcd: token size must be 1, 2, 4 or 8");
  }
  tokens_[token] = Token{size, value & Mask(size)};
}

std::optional<uint64_t> PcdModel::Value(UINTN token) const {
  auto it = tokens_.find(token);
  if (it == tokens_.end()) return std::nullopt;
  return it->second.value;
}

std::vector<uint64_t> PcdModel::Writes(UINTN token) const {
  std::vector<uint64_t> values;
  for (const auto &a : accesses_) {
    // Matches every setter by its prefix and leaves out refused sets, which are recorded too.
    if (a.token == token && a.member.rfind("Set", 0) == 0 && a.status == EFI_SUCCESS) {
      values.push_back(a.value);
    }
  }
  return values;
}

// The width must match exactly; a Get32 of a 16-bit token throws rather than widening. Both checks
// come before the push, so a failing get leaves no record.
uint64_t PcdModel::Get(const char *member, UINTN token, uint8_t size) {
  auto it = tokens_.find(token);
  if (it == tokens_.end()) {
    throw FirmwareViolation(std::string("PCD ") + member + " of unknown token " +
                            std::to_string(token));
  }
  if (it->second.size != size) {
    throw FirmwareViolation(std::string("PCD ") + member + " of token " + std::to_string(token) +
                            ", which is " + std::to_string(it->second.size * 8) + "-bit");
  }
  accesses_.push_back(PcdAccess{member, token, it->second.value, EFI_SUCCESS, clock_.NowNs()});
  return it->second.value;
}

EFI_STATUS PcdModel::Set(const char *member, UINTN token, uint8_t size, uint64_t value) {
  EFI_STATUS status = EFI_SUCCESS;
  auto it = tokens_.find(token);
  if (it == tokens_.end()) {
    status = EFI_NOT_FOUND;
  } else if (it->second.size != size) {
    status = EFI_INVALID_PARAMETER;
  } else {
    it->second.value = value & Mask(size);
  }
  // Refused sets are recorded with their status and the value as passed, while the token keeps its
  // old value.
  accesses_.push_back(PcdAccess{member, token, value, status, clock_.NowNs()});
  return status;
}

UINTN PcdModel::GetSize(UINTN token) {
  auto it = tokens_.find(token);
  // An unknown token answers 0 instead of throwing as Get does, and the size goes into the
  // record's value field.
  const UINTN size = it == tokens_.end() ? 0 : it->second.size;
  accesses_.push_back(PcdAccess{"GetSize", token, size, EFI_SUCCESS, clock_.NowNs()});
  return size;
}

}  // namespace sim

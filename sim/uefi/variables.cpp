// SPDX-License-Identifier: BSD-2-Clause-Patent
// The variable store: attributes, EFI_BUFFER_TOO_SMALL, deletion, the
// runtime-access rule after ExitBootServices, injected failures by name.
#include <cstring>
#include <string>
#include <utility>

#include "sim/uefi/firmware_state.h"
#include "sim/uefi/sim_firmware.h"

namespace sim {

namespace {

bool IsHex4(const std::u16string &text, size_t at) {
  if (text.size() != at + 4) return false;
  for (size_t i = at; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) return false;
  }
  return true;
}

// The architecturally defined global variables a caller may write, and the
// read-only ones the firmware itself sets. A real variable service refuses
// a write of the former with other attributes or a size that is not the
// variable's type (EFI_INVALID_PARAMETER), and any write of the latter
// (EFI_WRITE_PROTECTED); other names under the global GUID are not checked.
EFI_STATUS CheckGlobalVariable(const std::u16string &name, uint32_t attributes, UINTN dataSize,
                               bool deletion) {
  constexpr uint32_t kNvBsRt =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  if (name == u"OsIndicationsSupported" || name == u"BootCurrent" || name == u"BootOptionSupport") {
    return EFI_WRITE_PROTECTED;
  }
  size_t unit = 0;  // the size the value must be a multiple of; 0: not checked
  bool exact = false;
  if (name == u"BootNext" || name == u"Timeout") {
    unit = 2;
    exact = true;
  } else if (name == u"OsIndications") {
    unit = 8;
    exact = true;
  } else if (name == u"BootOrder" || name == u"DriverOrder") {
    unit = 2;
  } else if (!((name.rfind(u"Boot", 0) == 0 && IsHex4(name, 4)) ||
               (name.rfind(u"Driver", 0) == 0 && IsHex4(name, 6)))) {
    return EFI_SUCCESS;  // not one of ours to check
  }
  if (deletion) return EFI_SUCCESS;
  if (attributes != kNvBsRt) return EFI_INVALID_PARAMETER;
  if (unit != 0 && (exact ? dataSize != unit : dataSize % unit != 0)) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

}  // namespace

// Name and GUID must both match. The pointer goes into the vector, so adding or erasing a variable
// invalidates it.
Variable *FirmwareState::FindVar(const std::u16string &name, const EFI_GUID &guid) {
  for (auto &v : variables) {
    if (v.name == name && GuidEqual(v.guid, guid)) return &v;
  }
  return nullptr;
}

// Records the call in variableCalls as well as in the general log, failed calls included. detail
// is copied into the record before it is moved into Log, so the two lines cannot be swapped.
EFI_STATUS FirmwareState::LogVariable(const char *service, std::string detail, EFI_STATUS status) {
  variableCalls.push_back(ServiceCall{service, detail, status, clock.NowNs()});
  return Log(service, std::move(detail), status);
}

EFI_STATUS FirmwareState::GetVariable(const CHAR16 *name, const EFI_GUID *guid,
                                      uint32_t *attributes, UINTN *dataSize, void *data) {
  EnterRuntime("GetVariable", kVariableServicesTpl);
  const std::u16string text = NameOf(name);
  // Built before the argument checks, so that a refused call is logged with what it was given; the
  // conditionals keep null pointers from being read.
  std::string detail = "\"" + Narrow(text) + "\" " + (guid ? GuidToString(*guid) : "null") +
                       ", size " + (dataSize ? std::to_string(*dataSize) : "null");
  if (name == nullptr || guid == nullptr || dataSize == nullptr) {
    return LogVariable("GetVariable", std::move(detail), EFI_INVALID_PARAMETER);
  }
  // A fault set for this variable name comes before one set for the whole service; when it
  // strikes, Injected is not asked.
  if (auto injected = Strike(getVariableFaults, text)) {
    return LogVariable("GetVariable", std::move(detail), *injected);
  }
  if (auto injected = Injected("GetVariable")) {
    return LogVariable("GetVariable", std::move(detail), *injected);
  }
  Variable *v = FindVar(text, *guid);
  // After ExitBootServices a boot-only variable is reported just like a missing one.
  if (v == nullptr || (exited && !(v->attributes & EFI_VARIABLE_RUNTIME_ACCESS))) {
    return LogVariable("GetVariable", std::move(detail), EFI_NOT_FOUND);
  }
  // Comes before the null check on data, so a caller can ask for the size first: for an 8-byte
  // variable, size 0 with null data sets *dataSize to 8 and returns EFI_BUFFER_TOO_SMALL.
  if (*dataSize < v->data.size()) {
    *dataSize = v->data.size();
    if (attributes != nullptr) *attributes = v->attributes;
    return LogVariable("GetVariable", detail + ", needs " + std::to_string(v->data.size()),
                       EFI_BUFFER_TOO_SMALL);
  }
  if (data == nullptr) return LogVariable("GetVariable", std::move(detail), EFI_INVALID_PARAMETER);
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!v->data.empty()) std::memcpy(data, v->data.data(), v->data.size());
  *dataSize = v->data.size();
  if (attributes != nullptr) *attributes = v->attributes;
  return LogVariable("GetVariable", detail + " -> " + std::to_string(v->data.size()) + " bytes",
                     EFI_SUCCESS);
}

EFI_STATUS FirmwareState::SetVariable(const CHAR16 *name, const EFI_GUID *guid, uint32_t attributes,
                                      UINTN dataSize, const void *data) {
  EnterRuntime("SetVariable", kVariableServicesTpl);
  const std::u16string text = NameOf(name);
  std::string detail = "\"" + Narrow(text) + "\" " + (guid ? GuidToString(*guid) : "null") +
                       ", attributes " + Hex(attributes) + ", size " + std::to_string(dataSize);
  if (name == nullptr || text.empty() || guid == nullptr) {
    return LogVariable("SetVariable", std::move(detail), EFI_INVALID_PARAMETER);
  }
  if (auto injected = Strike(setVariableFaults, text)) {
    return LogVariable("SetVariable", std::move(detail), *injected);
  }
  if (auto injected = Injected("SetVariable")) {
    return LogVariable("SetVariable", std::move(detail), *injected);
  }
  if (GuidEqual(*guid, kEfiGlobalVariableGuid)) {
    const EFI_STATUS rule =
        CheckGlobalVariable(text, attributes, dataSize, dataSize == 0 || attributes == 0);
    if (rule != EFI_SUCCESS) {
      return LogVariable("SetVariable", detail + " (global variable rule)", rule);
    }
  }
  Variable *v = FindVar(text, *guid);
  // After ExitBootServices a variable without runtime access is out of reach.
  const bool hidden = exited && v != nullptr && !(v->attributes & EFI_VARIABLE_RUNTIME_ACCESS);
  if (dataSize == 0 || attributes == 0) {
    if (v == nullptr || hidden) {
      return LogVariable("SetVariable", detail + " (delete)", EFI_NOT_FOUND);
    }
    variables.erase(variables.begin() + (v - variables.data()));
    return LogVariable("SetVariable", detail + " (delete)", EFI_SUCCESS);
  }
  constexpr uint32_t kKnown =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  const bool runtimeWithoutBoot =
      (attributes & EFI_VARIABLE_RUNTIME_ACCESS) && !(attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS);
  const bool afterExitWithoutRuntime = exited && !(attributes & EFI_VARIABLE_RUNTIME_ACCESS);
  if (data == nullptr || (attributes & ~kKnown) || runtimeWithoutBoot || afterExitWithoutRuntime ||
      hidden) {
    return LogVariable("SetVariable", std::move(detail), EFI_INVALID_PARAMETER);
  }
  // Rewriting a variable with other attributes is refused, as real
  // firmware does: the variable keeps its value.
  if (v != nullptr && v->attributes != attributes) {
    return LogVariable("SetVariable",
                       detail + " (attributes differ from " + Hex(v->attributes) + ")",
                       EFI_INVALID_PARAMETER);
  }
  const auto *bytes = static_cast<const uint8_t *>(data);
  if (v == nullptr) {
    variables.push_back(Variable{text, *guid, attributes, {}});
    v = &variables.back();
  }
  v->data.assign(bytes, bytes + dataSize);
  return LogVariable("SetVariable", std::move(detail), EFI_SUCCESS);
}

// Writes to the store directly, with no TPL check, attribute rules, injected faults or log entry.
// Unlike SetVariable, it can change an existing variable's attributes and store an empty value.
void SimFirmware::PutVariable(const std::u16string &name, const EFI_GUID &guid, uint32_t attributes,
                              std::vector<uint8_t> data) {
  Variable *v = impl_->FindVar(name, guid);
  if (v == nullptr) {
    impl_->variables.push_back(Variable{name, guid, attributes, std::move(data)});
    return;
  }
  v->attributes = attributes;
  v->data = std::move(data);
}

// Returns a copy, which later store changes do not affect. It also finds boot-only variables after
// ExitBootServices.
std::optional<Variable> SimFirmware::FindVariable(const std::u16string &name,
                                                  const EFI_GUID &guid) const {
  Variable *v = impl_->FindVar(name, guid);
  if (v == nullptr) return std::nullopt;
  return *v;
}

std::vector<Variable> SimFirmware::Variables() const { return impl_->variables; }

// A reference to the live list: it grows with later calls, and growth can invalidate iterators
// into it.
const std::vector<ServiceCall> &SimFirmware::VariableCalls() const { return impl_->variableCalls; }

void SimFirmware::FailGetVariable(const std::u16string &name, EFI_STATUS status, bool always) {
  if (status == EFI_SUCCESS) {
    impl_->getVariableFaults.erase(name);
    return;
  }
  impl_->getVariableFaults.erase(name);
  impl_->getVariableFaults.emplace(
      name,
      FirmwareState::InjectedFault{status, FaultCount::Next(always ? FaultCount::kForever : 1)});
}

void SimFirmware::FailSetVariable(const std::u16string &name, EFI_STATUS status, bool always) {
  if (status == EFI_SUCCESS) {
    impl_->setVariableFaults.erase(name);
    return;
  }
  impl_->setVariableFaults.erase(name);
  impl_->setVariableFaults.emplace(
      name,
      FirmwareState::InjectedFault{status, FaultCount::Next(always ? FaultCount::kForever : 1)});
}

void SimFirmware::AddVariableFault(const std::string &service, const std::u16string &name,
                                   EFI_STATUS status, FaultCount count) {
  if (status == EFI_SUCCESS || !count.Armed()) return;
  auto &faults = service == "SetVariable" ? impl_->setVariableFaults : impl_->getVariableFaults;
  faults.emplace(name, FirmwareState::InjectedFault{status, count});
}

}  // namespace sim

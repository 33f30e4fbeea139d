// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/board/pcr_space.h"

#include <nlohmann/json.hpp>

#include "board_profile.h"
#include "sim/common/config.h"

namespace sim {

// Splits addresses in the port window into a port ID and a register offset, then hands the access
// to the endpoint attached to that port. A port without an endpoint falls back to a sparse
// register store, where unwritten registers read as zero. Sideband accesses take the same fork but
// reach separate endpoint methods, so an endpoint can apply different rules to them. The board
// mapping lasts as long as this object.
PcrSpace::PcrSpace(Board &board) : board_(board) {
  board_.Map(BusSpace::Mmio, kBoard.PcrBase, kWindowLength, this);
}

PcrSpace::~PcrSpace() { board_.Unmap(this); }

// Offset bits 16-19 move up to address bits 24-27, above the port ID. Port 0x72 with offset
// 0x2C210 gives 0x0272C210 within the window. Decode reverses this; the OR needs a base whose low
// 28 bits are clear.
uint64_t PcrSpace::Address(uint8_t pid, uint32_t offset) {
  return kBoard.PcrBase | (static_cast<uint64_t>(offset & 0xF0000) << 8) |
         (static_cast<uint64_t>(pid) << 16) | (offset & 0xFFFF);
}

// One endpoint per port: a later call replaces the earlier one. The pointer is not owned.
void PcrSpace::Attach(uint8_t pid, PcrEndpoint *endpoint) { endpoints_[pid] = endpoint; }

void PcrSpace::Detach(PcrEndpoint *endpoint) {
  // Visits the whole table because one endpoint may hold several ports, as GpioCommunities does.
  for (PcrEndpoint *&slot : endpoints_) {
    if (slot == endpoint) {
      slot = nullptr;
    }
  }
}

uint32_t PcrSpace::Register(uint8_t pid, uint32_t offset) const {
  auto it = registers_.find(Key(pid, offset));
  return it == registers_.end() ? 0 : it->second;
}

void PcrSpace::SetRegister(uint8_t pid, uint32_t offset, uint32_t value) {
  registers_[Key(pid, offset)] = value;
}

uint32_t PcrSpace::SidebandRead(uint8_t pid, uint32_t offset) {
  if (endpoints_[pid] != nullptr) {
    return endpoints_[pid]->SidebandRead(pid, offset & ~3u);
  }
  return Register(pid, offset);
}

void PcrSpace::SidebandWrite(uint8_t pid, uint32_t offset, uint32_t value, uint8_t byteEnables) {
  if (endpoints_[pid] != nullptr) {
    endpoints_[pid]->SidebandWrite(pid, offset & ~3u, value, byteEnables);
    return;
  }
  // Bytes that are not enabled keep their stored value.
  const uint32_t mask = ByteEnableMask(byteEnables);
  SetRegister(pid, offset, (Register(pid, offset) & ~mask) | (value & mask));
}

// Keys:
//   "registers": list of {"pid": P, "offset": O, "value": V} (numbers or "0x..."
//                strings) stored in the register files of ports no model claims,
//                e.g. {"pid": "0x72", "offset": "0xC210", "value": "0x1000"}.
void PcrSpace::Configure(const nlohmann::json &config) {
  CheckConfigKeys(config, "pcr", {"registers"});
  if (config.contains("registers")) {
    for (const auto &entry : config["registers"]) {
      CheckConfigKeys(entry, "pcr.registers[]", {"pid", "offset", "value"});
      const auto pid = static_cast<uint8_t>(ConfigNumber(entry.at("pid"), "pcr.registers[].pid"));
      const auto offset =
          static_cast<uint32_t>(ConfigNumber(entry.at("offset"), "pcr.registers[].offset"));
      const auto value =
          static_cast<uint32_t>(ConfigNumber(entry.at("value"), "pcr.registers[].value"));
      // Goes to the fallback store even if an endpoint holds the port; reads through the window
      // then go to the endpoint and do not see this value.
      SetRegister(pid, offset, value);
    }
  }
}

namespace {
void Decode(uint64_t address, uint8_t *pid, uint32_t *offset) {
  const uint64_t a = address - kBoard.PcrBase;
  *pid = static_cast<uint8_t>(a >> 16);
  *offset = static_cast<uint32_t>(((a >> 8) & 0xF0000) | (a & 0xFFFF));
}
}  // namespace

uint32_t PcrSpace::Read(BusSpace, uint64_t address, uint8_t width) {
  uint8_t pid = 0;
  uint32_t offset = 0;
  Decode(address, &pid, &offset);
  if (endpoints_[pid] != nullptr) {
    return endpoints_[pid]->PcrRead(pid, offset, width);
  }
  return ExtractBytes(Register(pid, offset), offset, width);
}

void PcrSpace::Write(BusSpace, uint64_t address, uint8_t width, uint32_t value) {
  uint8_t pid = 0;
  uint32_t offset = 0;
  Decode(address, &pid, &offset);
  if (endpoints_[pid] != nullptr) {
    endpoints_[pid]->PcrWrite(pid, offset, width, value);
    return;
  }
  // A narrow write is merged into the stored dword so that its neighbouring bytes survive.
  SetRegister(pid, offset, MergeBytes(Register(pid, offset), offset, width, value));
}

}  // namespace sim

// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/board/gpio_community.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/common/config.h"

namespace sim {

namespace {

// The board's group layout: PID, thirteen register offsets, pad count.
// clang-format off
constexpr uint16_t kLayout[GpioCommunities::kGroupCount][15] = {
    {0x6E, 0x0A0, 0x150, 0x200, 0x220, 0x240, 0x260, 0x280, 0x2A0, 0x2C0, 0x2E0, 0x110, 0x114, 0x700, 25},
    {0x6E, 0x0B0, 0x154, 0x204, 0x224, 0x244, 0x264, 0x284, 0x2A4, 0x2C4, 0x2E4, 0x118, 0x11C, 0x890, 23},
    {0x6E, 0x0BC, 0x158, 0x208, 0x228, 0x248, 0x268, 0x288, 0x2A8, 0x2C8, 0x2E8, 0x120, 0x124, 0xA00, 12},
    {0x6E, 0x0C4, 0x15C, 0x20C, 0x22C, 0x24C, 0x26C, 0x28C, 0x2AC, 0x2CC, 0x2EC, 0x128, 0x12C, 0xAC0, 27},
    {0x6E, 0x0D4, 0x160, 0x210, 0x230, 0x250, 0x270, 0x290, 0x2B0, 0x2D0, 0x2F0, 0x130, 0x134, 0xC70, 8},
    {0x6D, 0x0A0, 0x150, 0x200, 0x220, 0x240, 0x260, 0x280, 0x2A0, 0x2C0, 0x2E0, 0x110, 0x114, 0x700, 24},
    {0x6D, 0x0AC, 0x154, 0x204, 0x224, 0x244, 0x264, 0x284, 0x2A4, 0x2C4, 0x2E4, 0x118, 0x11C, 0x880, 8},
    {0x6D, 0x0B0, 0x158, 0x208, 0x228, 0x248, 0x268, 0x288, 0x2A8, 0x2C8, 0x2E8, 0x120, 0x124, 0x900, 24},
    {0x6C, 0x0A0, 0x150, 0x200, 0x220, 0x240, 0x260, 0x280, 0x2A0, 0x2C0, 0x2E0, 0x110, 0x114, 0x700, 17},
    {0x6B, 0x0A0, 0x150, 0x200, 0x220, 0x240, 0x260, 0x280, 0x2A0, 0x2C0, 0x2E0, 0x110, 0x114, 0x700, 9},
    {0x6B, 0x0A8, 0x154, 0x204, 0x224, 0x244, 0x264, 0x284, 0x2A4, 0x2C4, 0x2E4, 0x118, 0x11C, 0x790, 16},
    {0x6B, 0x0B0, 0x158, 0x208, 0x228, 0x248, 0x268, 0x288, 0x2A8, 0x2C8, 0x2E8, 0x120, 0x124, 0x890, 24},
    {0x6B, 0x0BC, 0x15C, 0x20C, 0x22C, 0x24C, 0x26C, 0x28C, 0x2AC, 0x2CC, 0x2EC, 0x128, 0x12C, 0xA10, 84},
    {0x6A, 0x0A0, 0x150, 0x200, 0x220, 0x240, 0x260, 0x280, 0x2A0, 0x2C0, 0x2E0, 0x110, 0x114, 0x700, 8},
    {0x6A, 0x0A4, 0x154, 0x204, 0x224, 0x244, 0x264, 0x284, 0x2A4, 0x2C4, 0x2E4, 0x118, 0x11C, 0x780, 23},
    {0x6A, 0x0B0, 0x158, 0x208, 0x228, 0x248, 0x268, 0x288, 0x2A8, 0x2C8, 0x2E8, 0x120, 0x124, 0x8F0, 15},
    {0x6A, 0x0B8, 0x15C, 0x20C, 0x22C, 0x24C, 0x26C, 0x28C, 0x2AC, 0x2CC, 0x2EC, 0x128, 0x12C, 0x9E0, 24},
    {0x69, 0x0A0, 0x150, 0x200, 0x220, 0x240, 0x260, 0x280, 0x2A0, 0x2C0, 0x2E0, 0x110, 0x114, 0x700, 25},
    {0x69, 0x0B0, 0x154, 0x204, 0x224, 0x244, 0x264, 0x284, 0x2A4, 0x2C4, 0x2E4, 0x118, 0x11C, 0x890, 9},
    {0x69, 0x0B8, 0x158, 0x208, 0x228, 0x248, 0x268, 0x288, 0x2A8, 0x2C8, 0x2E8, 0x120, 0x124, 0x920, 14},
};
// clang-format on

constexpr uint32_t kTxState = 1u << 0;
// ReadDword replaces this bit with the live input level, so the copy held in regs_ has no effect
// on what a reader sees.
constexpr uint32_t kRxState = 1u << 1;

// The longest result is "0x", sixteen digits and the terminator, 19 bytes, so the buffer holds the
// text of any 64-bit value.
std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

}  // namespace

// Builds two maps from the layout table: decode_ says what kind of register an address is, regs_
// holds contents. An address absent from decode_ behaves as a plain register and one absent from
// regs_ reads as zero, so the other registers need no seeding here.
GpioCommunities::GpioCommunities(Board &board, PcrSpace &pcr) : board_(board), pcr_(pcr) {
  inputs_.resize(kGroupCount);
  for (unsigned g = 0; g < kGroupCount; ++g) {
    const uint8_t pid = static_cast<uint8_t>(kLayout[g][kPid]);
    const unsigned count = kLayout[g][kPadCount];
    // Rounds up to whole 32-bit registers: 25 pads need one, the 84-pad group needs (84 + 31) / 32
    // = 3.
    const unsigned dwords = (count + 31) / 32;
    inputs_[g].resize(count);
    // Several groups share a port, so this call repeats for the same PID; a repeat stores the same
    // pointer in the same slot.
    pcr_.Attach(pid, this);
    for (unsigned p = 0; p < count; ++p) {
      for (unsigned k = 0; k < 4; ++k) {
        // The index packs pad and dword into one number, which the read and write paths split
        // again with / 4 and % 4. DW3 of pad 83 gives 83 * 4 + 3 = 335, too large for 8 bits.
        const uint32_t offset = PadConfigOffset(g, p, k);
        decode_[Key(pid, offset)] =
            RegRef{Kind::PadConfig, static_cast<uint8_t>(g), static_cast<uint16_t>(p * 4 + k)};
      }
      regs_[Key(pid, PadConfigOffset(g, p, 0))] = kResetDw0;
      regs_[Key(pid, PadConfigOffset(g, p, 1))] = kResetDw1;
    }
    // At four bits per pad a register covers eight pads, so 25 pads take (25 + 7) / 8 = 4
    // registers, 0x0A0 to 0x0AC in the first group.
    for (unsigned r = 0; r < (count + 7) / 8; ++r) {
      decode_[Key(pid, kLayout[g][kOwnership] + r * 4)] =
          RegRef{Kind::Ownership, static_cast<uint8_t>(g), static_cast<uint16_t>(r)};
    }
    const std::pair<Column, Kind> columns[] = {
        {kHostOwnership, Kind::HostOwnership}, {kGpeStatus, Kind::GpeStatus},
        {kGpeEnable, Kind::GpeEnable},         {kSmiStatus, Kind::SmiStatus},
        {kSmiEnable, Kind::SmiEnable},         {kNmiEnable, Kind::NmiEnable},
        {kConfigLock, Kind::ConfigLock},       {kTxLock, Kind::TxLock},
    };
    for (const auto &[column, kind] : columns) {
      // The lock registers alternate, configuration lock then TX lock for the same 32 pads, so the
      // next one of a kind is 8 bytes on. The 84-pad group has configuration locks at 0x128, 0x130
      // and 0x138, with TX locks at 0x12C, 0x134 and 0x13C. BitRegisterOffset must use the same
      // stride.
      const unsigned stride = (column == kConfigLock || column == kTxLock) ? 8 : 4;
      for (unsigned d = 0; d < dwords; ++d) {
        decode_[Key(pid, kLayout[g][column] + d * stride)] =
            RegRef{kind, static_cast<uint8_t>(g), static_cast<uint16_t>(d)};
      }
    }
  }
}

// Leaves no pointer to this object in the port window. pcr_ must still be alive here;
// ChipsetModels ensures that by declaring pcr before gpio, since members are destroyed in reverse
// order.
GpioCommunities::~GpioCommunities() { pcr_.Detach(this); }

uint16_t GpioCommunities::Layout(unsigned group, Column column) const {
  return kLayout[group][column];
}

// Bits 24-27 must be 8, bits 16-20 give the group and bits 0-8 the pad. 0x080F0002 is group 15,
// pad 2; 0x080F000F throws, because that group has 15 pads, 0 to 14. On a throw the outputs stay
// untouched.
void GpioCommunities::CheckPad(uint32_t pad, unsigned *group, unsigned *number) const {
  const unsigned g = (pad >> 16) & 0x1F;
  const unsigned p = pad & 0x1FF;
  // The group is tested before it indexes kLayout: five bits can hold up to 31, but the table has
  // 20 rows.
  if (((pad >> 24) & 0xF) != 8 || g >= kGroupCount || p >= kLayout[g][kPadCount]) {
    throw std::out_of_range("gpio: no pad " + Hex(pad));
  }
  *group = g;
  *number = p;
}

// A pad occupies 16 bytes: DW1 of pad 19 in group 11 is at 0x890 + 19 * 16 + 4 = 0x9C4.
uint32_t GpioCommunities::PadConfigOffset(unsigned group, unsigned number, unsigned dword) const {
  return kLayout[group][kPadConfig] + number * 16 + dword * 4;
}

// Pad 70 of group 12 falls in dword 70 / 32 = 2: host ownership at 0x20C + 2 * 4 = 0x214,
// configuration lock at 0x128 + 2 * 8 = 0x138. The caller picks the bit itself, 70 % 32 = 6.
uint32_t GpioCommunities::BitRegisterOffset(unsigned group, Column column, unsigned number) const {
  const unsigned stride = (column == kConfigLock || column == kTxLock) ? 8 : 4;
  return kLayout[group][column] + (number / 32) * stride;
}

uint32_t GpioCommunities::Stored(uint8_t pid, uint32_t offset) const {
  auto it = regs_.find(Key(pid, offset));
  return it == regs_.end() ? 0 : it->second;
}

// An unknown address yields a default RegRef of kind Plain, which a memory write then stores
// unfiltered.
GpioCommunities::RegRef GpioCommunities::Decode(uint8_t pid, uint32_t offset) const {
  auto it = decode_.find(Key(pid, offset));
  return it == decode_.end() ? RegRef{} : it->second;
}

// Starts from the fixed level and lets each change that is already due override it. With level
// high and changes to low at 100 ns and high at 200 ns, the result is low at 150 ns and high again
// from 200 ns.
bool GpioCommunities::InputLevel(unsigned group, unsigned number) const {
  const PadInput &input = inputs_[group][number];
  bool level = input.level;
  const uint64_t now = board_.Clock().NowNs();
  for (const auto &[at, scheduled] : input.schedule) {
    // A change due exactly now counts. Stopping at the first future one relies on the schedule
    // being sorted by time.
    if (at > now) {
      break;
    }
    level = scheduled;
  }
  return level;
}

uint32_t GpioCommunities::ReadDword(uint8_t pid, uint32_t offset) const {
  const RegRef ref = Decode(pid, offset);
  uint32_t value = Stored(pid, offset);
  // A remainder of 0 selects DW0, the one pad register with a live bit.
  if (ref.kind == Kind::PadConfig && ref.index % 4 == 0) {
    value = (value & ~kRxState) | (InputLevel(ref.group, ref.index / 4) ? kRxState : 0);
  }
  return value;
}

void GpioCommunities::MmioWriteDword(uint8_t pid, uint32_t offset, uint32_t value) {
  const RegRef ref = Decode(pid, offset);
  const uint64_t key = Key(pid, offset);
  const uint32_t old = Stored(pid, offset);
  uint32_t writable = 0xFFFFFFFF;
  switch (ref.kind) {
    case Kind::ConfigLock:
    case Kind::TxLock:
      writable = 0;
      break;
    case Kind::PadConfig: {
      const unsigned pad = ref.index / 4;
      const unsigned dword = ref.index % 4;
      const unsigned g = ref.group;
      const uint8_t p = static_cast<uint8_t>(kLayout[g][kPid]);
      // The lock bits are looked up at the time of the write, so a lock changed by a sideband
      // message governs the very next memory write.
      const bool cfgLocked = (Stored(p, BitRegisterOffset(g, kConfigLock, pad)) >> (pad % 32)) & 1;
      const bool txLocked = (Stored(p, BitRegisterOffset(g, kTxLock, pad)) >> (pad % 32)) & 1;
      if (dword == 0) {
        writable = ~kRxState;  // read only: the input level
        // The two locks combine: the configuration lock narrows the mask to bit 0, and the TX lock
        // removes bit 0. With both set nothing in DW0 is writable.
        if (cfgLocked) {
          writable &= kTxState;
        }
        if (txLocked) {
          writable &= ~kTxState;
        }
      } else if (dword == 1 && cfgLocked) {
        // DW2 and DW3 have no such case and stay writable on a locked pad.
        writable = 0;
      }
      break;
    }
    case Kind::GpeEnable:
    case Kind::SmiEnable:
    case Kind::NmiEnable: {
      const unsigned g = ref.group;
      const uint8_t p = static_cast<uint8_t>(kLayout[g][kPid]);
      // Enable and lock registers use the same bit for the same pad, so the inverted lock dword is
      // the write mask. A lock value of 0x5 freezes the enables of the dword's pads 0 and 2.
      writable = ~Stored(p, kLayout[g][kConfigLock] + ref.index * 8);
      break;
    }
    case Kind::GpeStatus:
    case Kind::SmiStatus:
      // Write 1 to clear.
      regs_[key] = old & ~value;
      return;
    default:
      break;
  }
  if (((old ^ value) & ~writable) != 0) {
    ++ignoredWrites_;
  }
  // Frozen bits come from the old value, the others from the new one. On a configuration-locked
  // pad with DW0 at 0x44000300, writing 0x00000001 gives 0x44000301.
  regs_[key] = (old & ~writable) | (value & writable);
}

// Going through ReadDword lets a narrow read of DW0 see the live input level too. The unaligned
// offset goes on to ExtractBytes.
uint32_t GpioCommunities::PcrRead(uint8_t pid, uint32_t offset, uint8_t width) {
  return ExtractBytes(ReadDword(pid, offset & ~3u), offset, width);
}

void GpioCommunities::PcrWrite(uint8_t pid, uint32_t offset, uint8_t width, uint32_t value) {
  const uint32_t aligned = offset & ~3u;
  uint32_t dword = value;
  if (width < 4) {
    dword = MergeBytes(Stored(pid, aligned), offset, width, value);
  }
  MmioWriteDword(pid, aligned, dword);
}

uint32_t GpioCommunities::SidebandRead(uint8_t pid, uint32_t offset) {
  return ReadDword(pid, offset);
}

// Stores past MmioWriteDword, so no lock is consulted and lock registers can be set or cleared
// here. Status registers take the value as given instead of clearing on ones.
void GpioCommunities::SidebandWrite(uint8_t pid, uint32_t offset, uint32_t value,
                                    uint8_t byteEnables) {
  const uint32_t mask = ByteEnableMask(byteEnables);
  const uint64_t key = Key(pid, offset);
  regs_[key] = (Stored(pid, offset) & ~mask) | (value & mask);
}

uint32_t GpioCommunities::PadDw(uint32_t pad, unsigned dword) const {
  unsigned g = 0, p = 0;
  CheckPad(pad, &g, &p);
  return ReadDword(static_cast<uint8_t>(kLayout[g][kPid]), PadConfigOffset(g, p, dword & 3));
}

// Ignores the locks, so a test can prepare a locked pad. An RX state bit in the value is stored
// but does not show in PadDw; use SetInput for that.
void GpioCommunities::SetPadDw(uint32_t pad, unsigned dword, uint32_t value) {
  unsigned g = 0, p = 0;
  CheckPad(pad, &g, &p);
  regs_[Key(static_cast<uint8_t>(kLayout[g][kPid]), PadConfigOffset(g, p, dword & 3))] = value;
}

uint32_t GpioCommunities::Owner(uint32_t pad) const {
  unsigned g = 0, p = 0;
  CheckPad(pad, &g, &p);
  const uint32_t reg =
      Stored(static_cast<uint8_t>(kLayout[g][kPid]), kLayout[g][kOwnership] + (p / 8) * 4);
  return (reg >> ((p % 8) * 4)) & 0xF;
}

// Pad 10 lives in the second register, bits 8-11. The owner is cut to four bits, and the other
// seven pads of the register keep theirs; a register not stored before starts at zero.
void GpioCommunities::SetOwner(uint32_t pad, uint32_t owner) {
  unsigned g = 0, p = 0;
  CheckPad(pad, &g, &p);
  const uint64_t key =
      Key(static_cast<uint8_t>(kLayout[g][kPid]), kLayout[g][kOwnership] + (p / 8) * 4);
  const unsigned shift = (p % 8) * 4;
  regs_[key] = (regs_[key] & ~(0xFu << shift)) | ((owner & 0xF) << shift);
}

// The column must be one with a single bit per pad, since CheckPad vets the pad but not the
// column.
bool GpioCommunities::PadBit(uint32_t pad, Column column) const {
  unsigned g = 0, p = 0;
  CheckPad(pad, &g, &p);
  return (Stored(static_cast<uint8_t>(kLayout[g][kPid]), BitRegisterOffset(g, column, p)) >>
          (p % 32)) &
         1;
}

void GpioCommunities::SetPadBit(uint32_t pad, Column column, bool on) {
  unsigned g = 0, p = 0;
  CheckPad(pad, &g, &p);
  const uint64_t key = Key(static_cast<uint8_t>(kLayout[g][kPid]), BitRegisterOffset(g, column, p));
  const uint32_t bit = 1u << (p % 32);
  regs_[key] = on ? (regs_[key] | bit) : (regs_[key] & ~bit);
}

bool GpioCommunities::HostOwned(uint32_t pad) const { return PadBit(pad, kHostOwnership); }
void GpioCommunities::SetHostOwned(uint32_t pad, bool on) { SetPadBit(pad, kHostOwnership, on); }
bool GpioCommunities::ConfigLocked(uint32_t pad) const { return PadBit(pad, kConfigLock); }
// Writes the stored bit directly, so unlike a memory write it can also release a lock.
void GpioCommunities::SetConfigLock(uint32_t pad, bool on) { SetPadBit(pad, kConfigLock, on); }
bool GpioCommunities::TxLocked(uint32_t pad) const { return PadBit(pad, kTxLock); }
void GpioCommunities::SetTxLock(uint32_t pad, bool on) { SetPadBit(pad, kTxLock, on); }

uint32_t GpioCommunities::Register(uint8_t pid, uint32_t offset) const {
  return ReadDword(pid, offset & ~3u);
}

// Stores the raw value for any port and offset, with no lock or write-1-to-clear handling.
void GpioCommunities::SetRegister(uint8_t pid, uint32_t offset, uint32_t value) {
  regs_[Key(pid, offset)] = value;
}

// Drops pending changes as well; call it before ScheduleInput, not after, when a pad needs both.
void GpioCommunities::SetInput(uint32_t pad, bool level) {
  unsigned g = 0, p = 0;
  CheckPad(pad, &g, &p);
  inputs_[g][p].level = level;
  inputs_[g][p].schedule.clear();
}

void GpioCommunities::ScheduleInput(uint32_t pad, uint64_t atNs, bool level) {
  unsigned g = 0, p = 0;
  CheckPad(pad, &g, &p);
  auto &schedule = inputs_[g][p].schedule;
  schedule.emplace_back(atNs, level);
  // Changes may be added in any time order. The stable sort keeps those with equal times in call
  // order, so the one added last decides the level.
  std::stable_sort(schedule.begin(), schedule.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
}

bool GpioCommunities::Input(uint32_t pad) const {
  unsigned g = 0, p = 0;
  CheckPad(pad, &g, &p);
  return InputLevel(g, p);
}

// Keys:
//   "pads": list of pad objects, each with
//     "pad":         the GpioPad identifier (number or "0x080F0002")
//     "dw0".."dw3":  raw register values
//     "owner":       ownership value (0 host, 1..3 others)
//     "hostOwned":   host-ownership bit (true: GPIO driver)
//     "configLock", "txLock": lock bits
//     "input":       input level 0 or 1 (default 1)
//     "inputSchedule": list of {"atNs" | "atUs" | "atMs" | "atS": T, "level": 0|1},
//                    virtual times at which the input changes
void GpioCommunities::Configure(const nlohmann::json &config) {
  CheckConfigKeys(config, "gpio", {"pads"});
  // Indexing a const json object with a missing key is undefined, hence a contains test before
  // each optional key here and below.
  if (!config.contains("pads")) {
    return;
  }
  for (const auto &entry : config["pads"]) {
    CheckConfigKeys(entry, "gpio.pads[]",
                    {"pad", "dw0", "dw1", "dw2", "dw3", "owner", "hostOwned", "configLock",
                     "txLock", "input", "inputSchedule"});
    const auto pad = static_cast<uint32_t>(ConfigNumber(entry.at("pad"), "gpio.pads[].pad"));
    const char *dws[] = {"dw0", "dw1", "dw2", "dw3"};
    for (unsigned k = 0; k < 4; ++k) {
      if (entry.contains(dws[k])) {
        // The setters used here bypass the locks, so the dwords can be given together with
        // configLock and txLock for one pad.
        SetPadDw(pad, k, static_cast<uint32_t>(ConfigNumber(entry[dws[k]], "gpio.pads[].dw")));
      }
    }
    if (entry.contains("owner")) {
      SetOwner(pad, static_cast<uint32_t>(ConfigNumber(entry["owner"], "gpio.pads[].owner")));
    }
    if (entry.contains("hostOwned")) {
      SetHostOwned(pad, ConfigBool(entry["hostOwned"], "gpio.pads[].hostOwned"));
    }
    if (entry.contains("configLock")) {
      SetConfigLock(pad, ConfigBool(entry["configLock"], "gpio.pads[].configLock"));
    }
    if (entry.contains("txLock")) {
      SetTxLock(pad, ConfigBool(entry["txLock"], "gpio.pads[].txLock"));
    }
    if (entry.contains("input")) {
      // Has to come before the schedule is read, because SetInput would erase it.
      SetInput(pad, ConfigNumber(entry["input"], "gpio.pads[].input") != 0);
    }
    if (entry.contains("inputSchedule")) {
      for (const auto &change : entry["inputSchedule"]) {
        CheckConfigKeys(change, "gpio.pads[].inputSchedule[]",
                        {"atNs", "atUs", "atMs", "atS", "level"});
        uint64_t atNs = 0;
        // If an entry names several units, the first in this chain wins. An "atUs" of 5 becomes
        // 5000 ns.
        if (change.contains("atNs")) {
          atNs = ConfigNumber(change["atNs"], "atNs");
        } else if (change.contains("atUs")) {
          atNs = ConfigNumber(change["atUs"], "atUs") * 1000;
        } else if (change.contains("atMs")) {
          atNs = ConfigNumber(change["atMs"], "atMs") * 1000000;
        } else if (change.contains("atS")) {
          atNs = ConfigNumber(change["atS"], "atS") * 1000000000;
        } else {
          throw std::runtime_error("gpio.pads[].inputSchedule[]: needs a time");
        }
        ScheduleInput(pad, atNs, ConfigNumber(change.at("level"), "level") != 0);
      }
    }
  }
}

}  // namespace sim

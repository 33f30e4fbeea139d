// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "fuzz_support.h"

#include <algorithm>
#include <cstring>

#include "board_profile.h"

namespace fuzz {

// Builds the surroundings one fuzz input runs in and ends the process at the first broken check. A
// World binds the driver's globals to simulated firmware; a FakeInstance then hooks into that
// World and must be destroyed before it. Driver requests reach ScriptedTransport through a static
// pointer, so one such object must be alive while the driver sends. Its answers come from a
// ByteStream, while FastPmTimer moves the board's clock on with each timer read.
void Fail(const char *file, int line, const char *what) {
  std::fprintf(stderr, "\n*** driver rule broken at %s:%d: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

std::vector<uint8_t> ByteStream::Take(size_t n) {
  // Unlike Next, this never pads with the tail: with 3 bytes left, Take(10) returns 3 and Take(1)
  // after that returns none.
  const size_t count = std::min(n, Left());
  std::vector<uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(position_),
                           bytes_.begin() + static_cast<std::ptrdiff_t>(position_ + count));
  position_ += count;
  return out;
}

uint32_t ByteStream::Next32() {
  uint32_t value = 0;
  // Least significant byte first: 01 02 03 04 gives 0x04030201. Past the end, the tail byte fills
  // the remaining places.
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(Next()) << (8 * i);
  return value;
}

uint16_t ByteStream::Next16() {
  // Read in its own statement because C++ leaves the evaluation order of the operands of | open,
  // and the two reads must not swap.
  const uint16_t low = Next();
  return static_cast<uint16_t>(low | (static_cast<uint16_t>(Next()) << 8));
}

FastPmTimer::FastPmTimer(sim::Board &board) : board_(board) {
  board_.Map(sim::BusSpace::Io, kBoard.PmTimerPort, 4, this, false);
}

FastPmTimer::~FastPmTimer() { board_.Unmap(this); }

uint32_t FastPmTimer::Read(sim::BusSpace, uint64_t, uint8_t) {
  ticks_ += 0x8000;
  board_.Clock().AdvanceNs(9155000);  // 0x8000 ticks of 3,579,545 Hz
  // The counter is 24 bits wide, so it wraps to 0 on the 512th read (512 * 0x8000 = 0x1000000).
  return ticks_ & 0xFFFFFF;
}

World::World() {
  sim::SetActiveBoard(&board);
  firmware = std::make_unique<sim::SimFirmware>(board.Clock());
  driver.Bind(*firmware);
}

World::~World() {
  // The firmware goes while the board is still active. It may already be null, since a target can
  // reset it early to free a block it had installed; a second reset does nothing.
  driver.SetInstance(nullptr);
  firmware.reset();
  sim::SetActiveBoard(nullptr);
}

void World::Keep(const void *block) { kept_.push_back(block); }

void World::CheckNoLeak() const {
  // Dereferences the firmware, so call it before any reset.
  for (const sim::PoolBlock &block : firmware->LiveBlocks()) {
    const bool kept = std::find(kept_.begin(), kept_.end(), block.address) != kept_.end();
    if (!kept) {
      std::fprintf(stderr, "pool block of %zu bytes (allocation %llu, %s) left behind\n",
                   block.size, static_cast<unsigned long long>(block.sequence), block.origin);
    }
    FUZZ_CHECK(kept);
  }
}

FakeInstance::FakeInstance(World &world, IPMI_SEND_COMMAND send) : world_(world) {
  instance_ = static_cast<IpmiInstance *>(std::calloc(1, sizeof(IpmiInstance)));
  instance_->Signature = kIpmiInstanceSignature;
  instance_->BmcAddress = 0x20;
  instance_->Transport.SendCommand = send;
  instance_->InterfaceType = 1;
  world_.driver.SetInstance(instance_);
}

FakeInstance::~FakeInstance() {
  // Clears the global only if it still points here, so an instance set later stays in place.
  if (gIpmiInstance == instance_) world_.driver.SetInstance(nullptr);
  std::free(instance_);
}

ScriptedTransport *ScriptedTransport::active_ = nullptr;

ScriptedTransport::ScriptedTransport(ByteStream stream) : stream_(std::move(stream)) {
  active_ = this;
}

ScriptedTransport::~ScriptedTransport() { active_ = nullptr; }

// Per request: a selector byte (low 3 bits: the status; the rest: a hint
// for the reported size), a length byte, then that many answer bytes.
EFI_STATUS EFIAPI ScriptedTransport::SendCommand(IpmiTransport *, uint8_t netFn, uint8_t,
                                                 uint8_t command, uint8_t *requestData,
                                                 uint8_t requestDataSize, uint8_t *responseData,
                                                 uint8_t *responseDataSize) {
  ScriptedTransport &self = *active_;
  FUZZ_CHECK(responseDataSize != nullptr);
  FUZZ_CHECK(requestDataSize == 0 || requestData != nullptr);
  Request request{netFn, command, {}};
  if (requestDataSize != 0) request.data.assign(requestData, requestData + requestDataSize);
  self.requests_.push_back(std::move(request));
  // The refused request is already logged, but it takes no bytes from the stream and leaves the
  // caller's size unchanged.
  if (self.requests_.size() > self.limit_) return EFI_DEVICE_ERROR;

  const uint8_t capacity = *responseDataSize;
  FUZZ_CHECK(capacity == 0 || responseData != nullptr);
  const uint8_t selector = self.stream_.Next();
  const uint8_t length = self.stream_.Next();
  const std::vector<uint8_t> answer = self.stream_.Take(length);
  static constexpr EFI_STATUS kStatuses[8] = {EFI_SUCCESS,      EFI_SUCCESS, EFI_SUCCESS,
                                              EFI_DEVICE_ERROR, EFI_TIMEOUT, EFI_BUFFER_TOO_SMALL,
                                              EFI_NOT_READY,    EFI_ABORTED};
  const EFI_STATUS status = kStatuses[selector & 7];
  // The transport touches only the capacity the caller offered; checking
  // each byte makes ASan see a capacity larger than the buffer.
  for (size_t i = 0; i < capacity; ++i) {
    volatile uint8_t touched = responseData[i];
    (void)touched;
  }
  const size_t stored = std::min<size_t>(answer.size(), capacity);
  // Copied whatever the status, so a failed request can still alter the buffer.
  if (stored != 0) std::memcpy(responseData, answer.data(), stored);
  // With capacity 16, a too-small status and a 20-byte answer report 20. Selector 0xA8 succeeds
  // and reports 21 % 17 = 4, even if only 2 bytes were stored.
  if (status == EFI_BUFFER_TOO_SMALL) {
    *responseDataSize = static_cast<uint8_t>(answer.size() > capacity ? answer.size() : capacity);
  } else if ((selector & 0x80) != 0 && capacity != 0) {
    // A back-end may report a size shorter than what it stored.
    *responseDataSize = static_cast<uint8_t>((selector >> 3) % (capacity + 1));
  } else {
    *responseDataSize = static_cast<uint8_t>(stored);
  }
  return status;
}

}  // namespace fuzz

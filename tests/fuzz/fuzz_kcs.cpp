// SPDX-License-Identifier: BSD-2-Clause-Patent
// The KCS back-end against a BMC whose status and data registers read
// whatever the input says: KcsSendCommand must stay inside the caller's
// buffers and its own, finish within its wait bounds, and report only sizes
// and codes it received.
//
// Input: request parameters (taken from the end), then two byte streams
// from the front: the status register's reads and the data register's.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "include/ipmi_types.h"
#include "interfaces/kcs.h"

namespace {

constexpr uint64_t kMmioBase = 0xFED40000;

// Both register pairs of the back-end (port I/O and memory-mapped), each
// read played from its stream; writes are counted only.
class ScriptedKcsRegisters : public sim::BusDevice {
 public:
  ScriptedKcsRegisters(sim::Board &board, fuzz::ByteStream status, fuzz::ByteStream data,
                       uint64_t mmioStatusOffset)
      : board_(board), status_(std::move(status)), data_(std::move(data)),
        mmioStatus_(kMmioBase + mmioStatusOffset) {
    board_.Map(sim::BusSpace::Io, 0xCA2, 2, this);
    board_.Map(sim::BusSpace::Mmio, kMmioBase, 1, this);
    if (mmioStatusOffset != 0) board_.Map(sim::BusSpace::Mmio, mmioStatus_, 1, this);
    board_.SetRecording(false);
  }
  ~ScriptedKcsRegisters() override { board_.Unmap(this); }

  uint32_t Read(sim::BusSpace space, uint64_t address, uint8_t width) override {
    FUZZ_CHECK(width == 1);
    ++reads_;
    const bool status = space == sim::BusSpace::Io ? address == 0xCA3 : address == mmioStatus_;
    return status ? status_.Next() : data_.Next();
  }
  void Write(sim::BusSpace, uint64_t, uint8_t width, uint32_t) override {
    FUZZ_CHECK(width == 1);
    ++writes_;
  }
  uint64_t Reads() const { return reads_; }

 private:
  sim::Board &board_;
  fuzz::ByteStream status_;
  fuzz::ByteStream data_;
  uint64_t mmioStatus_;
  uint64_t reads_ = 0;
  uint64_t writes_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t inputSize) {
  FuzzedDataProvider in(input, inputSize);
  const bool mmio = in.ConsumeBool();
  const uint16_t waitCount = in.ConsumeIntegralInRange<uint16_t>(0, 5);
  const uint8_t netFn = in.ConsumeIntegral<uint8_t>();
  const uint8_t lun = in.ConsumeIntegral<uint8_t>();
  const uint8_t command = in.ConsumeIntegral<uint8_t>();
  const uint32_t requestSize = in.ConsumeIntegralInRange<uint32_t>(0, 300);
  const bool largeCapacity = in.ConsumeBool();
  const uint32_t capacity = largeCapacity ? in.ConsumeIntegralInRange<uint32_t>(0, 5000)
                                          : in.ConsumeIntegralInRange<uint32_t>(0, 40);
  const bool nullCompletionCode = in.ConsumeBool();
  const bool enlarged = in.ConsumeBool();
  const uint32_t bufferSize = in.ConsumeIntegralInRange<uint32_t>(256, 4200);
  const uint8_t failureCount = in.ConsumeIntegralInRange<uint8_t>(0, 11);
  const uint8_t statusTail = in.ConsumeIntegral<uint8_t>();
  const uint8_t dataTail = in.ConsumeIntegral<uint8_t>();
  const uint8_t mmioOffset = in.ConsumeIntegralInRange<uint8_t>(0, 3);
  std::vector<uint8_t> statusBytes =
      in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, in.remaining_bytes()));
  std::vector<uint8_t> dataBytes = in.ConsumeRemainingBytes<uint8_t>();

  fuzz::World world;
  fuzz::FakeInstance instance(world, nullptr);  // no capabilities request at init
  FUZZ_CHECK(KcsInitialize(&instance->Area) == EFI_SUCCESS);
  KcsContext *context = instance->Area.Kcs;
  FUZZ_CHECK(context != nullptr && context->State == 1 && context->BufferSize == 255);
  if (enlarged) FUZZ_CHECK(KcsResizeBuffer(context, bufferSize) == EFI_SUCCESS);
  context->WaitCount = waitCount;
  context->PollDelay = 1;
  context->FailureCount = failureCount;
  if (mmio) {
    context->AccessMode = 0;
    context->MmioBase = kMmioBase;
    context->MmioStatusOffset = mmioOffset;
  }

  ScriptedKcsRegisters registers(world.board, fuzz::ByteStream(std::move(statusBytes), statusTail),
                                 fuzz::ByteStream(std::move(dataBytes), dataTail), mmioOffset);

  // The caller's buffers are exactly as large as it says.
  std::vector<uint8_t> request(requestSize);
  for (uint32_t i = 0; i < requestSize; ++i) request[i] = static_cast<uint8_t>(i);
  uint8_t *response = capacity != 0 ? static_cast<uint8_t *>(std::malloc(capacity)) : nullptr;
  if (response != nullptr) std::memset(response, 0xA5, capacity);
  uint32_t size = capacity;
  uint8_t completionCode = 0x5A;
  const uint8_t failuresBefore = context->FailureCount;
  const uint32_t bufferSizeBefore = context->BufferSize;

  const EFI_STATUS status =
      KcsSendCommand(&instance->Area, netFn, lun, command,
                     requestSize != 0 ? request.data() : nullptr, requestSize, response, &size,
                     nullCompletionCode ? nullptr : &completionCode, InterfaceTypeKcs, 0);

  FUZZ_CHECK(context->Busy == 0);
  FUZZ_CHECK(context->FailureCount == failuresBefore ||
             context->FailureCount == failuresBefore + 1);
  // Every register step waits at most WaitCount + 1 reads; each check may run
  // the error exit (10 attempts of 5 waits); the read phase reads and drops
  // at most kKcsDropLimit bytes past its capacity, then runs the error exit.
  const uint64_t checks =
      (requestSize + 2) + 2 + (uint64_t{capacity} + 3 + uint64_t{kKcsDropLimit}) + 1;
  const uint64_t readBound = checks * (2 + 10 * 5 + 2) * (uint64_t{waitCount} + 1) + checks * 4;
  FUZZ_CHECK(registers.Reads() <= readBound);
  switch (status) {
    case EFI_SUCCESS:
      FUZZ_CHECK(size >= 1 && size <= capacity);
      FUZZ_CHECK(!IpmiCompletionCodeIsFailure(response[0]));
      if (!nullCompletionCode) FUZZ_CHECK(completionCode == response[0]);
      break;
    case EFI_DEVICE_ERROR:
      // Either a refused completion code (reported alone) or a transfer
      // failure that leaves the caller's size as it was.
      FUZZ_CHECK(size == capacity || size == 1);
      if (size == 1 && capacity != 1) FUZZ_CHECK(IpmiCompletionCodeIsFailure(response[0]));
      break;
    case EFI_TIMEOUT:
    case EFI_ABORTED:
    case EFI_NOT_READY:
    case EFI_BAD_BUFFER_SIZE:
    case EFI_OUT_OF_RESOURCES:
      FUZZ_CHECK(size == capacity);
      break;
    default:
      FUZZ_CHECK(!"an EFI_STATUS the KCS back-end never returns");
  }
  if (status == EFI_NOT_READY) FUZZ_CHECK(failuresBefore >= 10);
  FUZZ_CHECK(context->BufferSize >= bufferSizeBefore);

  std::free(response);
  // The context, its buffer and its event are the back-end's own for the
  // life of the driver; give them back so that the next input starts clean.
  KcsShutdown(&instance->Area);
  world.CheckNoLeak();
  return 0;
}

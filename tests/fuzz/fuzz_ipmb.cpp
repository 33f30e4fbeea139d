// SPDX-License-Identifier: BSD-2-Clause-Patent
// The IPMB back-end against an I2C master whose read delivers any frame of
// any length and reports any length afterwards: IpmbSendCommand must check
// the frame before it trusts it, stay inside its frame buffer and the
// caller's buffer, and hand back exactly the completion code and data.
//
// Input: request parameters (from the end), then the master's script from
// the front: for each operation a status selector; for the read the number
// of bytes delivered, those bytes, and a length-report selector.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "include/ipmi_types.h"
#include "interfaces/backends.h"
#include "interfaces/ipmb_frame.h"
#include "uefi/protocols/i2c_master.h"

namespace {

class ScriptedI2cMaster {
 public:
  explicit ScriptedI2cMaster(fuzz::ByteStream script) : script_(std::move(script)) {
    active_ = this;
    protocol_.StartRequest = StartRequest;
  }
  ~ScriptedI2cMaster() { active_ = nullptr; }
  EFI_I2C_MASTER_PROTOCOL *Protocol() { return &protocol_; }

  // The frame the last read delivered, as the BMC sent it.
  std::vector<uint8_t> delivered;
  uint32_t reportedLength = 0;
  bool readDone = false;

 private:
  static EFI_STATUS EFIAPI StartRequest(const EFI_I2C_MASTER_PROTOCOL *, UINTN slaveAddress,
                                        EFI_I2C_REQUEST_PACKET *packet, EFI_EVENT event,
                                        EFI_STATUS *i2cStatus) {
    ScriptedI2cMaster &self = *active_;
    FUZZ_CHECK(slaveAddress == 0x20);
    FUZZ_CHECK(event == nullptr && i2cStatus == nullptr);
    FUZZ_CHECK(packet != nullptr && packet->OperationCount == 1);
    EFI_I2C_OPERATION &operation = packet->Operation[0];
    FUZZ_CHECK(operation.Buffer != nullptr);
    FUZZ_CHECK(operation.LengthInBytes <= kIpmbFrameBufferSize);
    // The master may touch every byte the operation names.
    for (uint32_t i = 0; i < operation.LengthInBytes; ++i) {
      volatile uint8_t touched = operation.Buffer[i];
      (void)touched;
    }
    const uint8_t selector = self.script_.Next();
    static constexpr EFI_STATUS kStatuses[4] = {EFI_SUCCESS, EFI_SUCCESS, EFI_DEVICE_ERROR,
                                                EFI_NO_RESPONSE};
    const EFI_STATUS status = kStatuses[selector & 3];
    if (operation.Flags == 0) {
      // The request frame: both checksums hold.
      const uint8_t *frame = operation.Buffer;
      const uint32_t length = operation.LengthInBytes;
      FUZZ_CHECK(length >= 7);
      FUZZ_CHECK(static_cast<uint8_t>(frame[0] + frame[1] + frame[2]) == 0);
      uint8_t sum = 0;
      for (uint32_t i = 3; i < length; ++i) sum = static_cast<uint8_t>(sum + frame[i]);
      FUZZ_CHECK(sum == 0);
      return status;
    }
    FUZZ_CHECK(operation.Flags == I2C_FLAG_READ);
    if (status != EFI_SUCCESS) return status;
    const uint8_t count = self.script_.Next();
    std::vector<uint8_t> bytes = self.script_.Take(count);
    if (bytes.size() > operation.LengthInBytes) bytes.resize(operation.LengthInBytes);
    if (!bytes.empty()) std::memcpy(operation.Buffer, bytes.data(), bytes.size());
    self.delivered = bytes;
    // What the master reports: the bytes it moved, the length asked, or
    // anything at all (a faulty master).
    const uint8_t report = self.script_.Next();
    if ((report & 3) == 0) {
      operation.LengthInBytes = static_cast<uint32_t>(bytes.size());
    } else if ((report & 3) == 1) {
      // as asked
    } else {
      operation.LengthInBytes = self.script_.Next32();
    }
    self.reportedLength = operation.LengthInBytes;
    self.readDone = true;
    return EFI_SUCCESS;
  }

  static ScriptedI2cMaster *active_;
  fuzz::ByteStream script_;
  EFI_I2C_MASTER_PROTOCOL protocol_{};
};

ScriptedI2cMaster *ScriptedI2cMaster::active_ = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t inputSize) {
  FuzzedDataProvider in(input, inputSize);
  const uint8_t netFn = in.ConsumeIntegral<uint8_t>();
  const uint8_t lun = in.ConsumeIntegral<uint8_t>();
  const uint8_t command = in.ConsumeIntegral<uint8_t>();
  const uint32_t requestSize = in.ConsumeIntegralInRange<uint32_t>(0, 255);
  const uint32_t capacity = in.ConsumeIntegralInRange<uint32_t>(0, 255);
  const bool nullCompletionCode = in.ConsumeBool();
  const uint8_t failureCount = in.ConsumeIntegralInRange<uint8_t>(0, 11);
  const uint8_t tail = in.ConsumeIntegral<uint8_t>();
  ScriptedI2cMaster master(fuzz::ByteStream(in.ConsumeRemainingBytes<uint8_t>(), tail));

  fuzz::World world;
  fuzz::FakeInstance instance(world, nullptr);
  IpmbContext &ipmb = instance->Area.Ipmb;
  ipmb.State = 1;
  ipmb.I2cMaster = master.Protocol();
  ipmb.FailureCount = failureCount;

  std::vector<uint8_t> request(requestSize, 0x3C);
  uint8_t *response = capacity != 0 ? static_cast<uint8_t *>(std::malloc(capacity)) : nullptr;
  uint32_t size = capacity;
  uint8_t completionCode = 0x5A;
  const EFI_STATUS status =
      IpmbSendCommand(&instance->Area, netFn, lun, command,
                      requestSize != 0 ? request.data() : nullptr, requestSize, response, &size,
                      nullCompletionCode ? nullptr : &completionCode, InterfaceTypeIpmb, 0);

  FUZZ_CHECK(ipmb.Busy == 0);
  FUZZ_CHECK(ipmb.FailureCount == failureCount || ipmb.FailureCount == failureCount + 1);
  switch (status) {
    case EFI_SUCCESS: {
      FUZZ_CHECK(master.readDone);
      FUZZ_CHECK(size >= 1 && size <= capacity);
      // The frame is as long as the master reports (low 8 bits); the
      // response is its completion code and data, without the checksum.
      const uint32_t length = master.reportedLength & 0xFF;
      FUZZ_CHECK(length >= 8 && size == length - 7);
      if (length <= master.delivered.size()) {
        FUZZ_CHECK(std::memcmp(response, master.delivered.data() + 6, size) == 0);
      }
      FUZZ_CHECK(!IpmiCompletionCodeIsFailure(response[0]));
      if (!nullCompletionCode) FUZZ_CHECK(completionCode == response[0]);
      break;
    }
    case EFI_BUFFER_TOO_SMALL:
      FUZZ_CHECK(size > capacity && size <= kIpmbFrameBufferSize - 7);
      break;
    case EFI_DEVICE_ERROR:
      FUZZ_CHECK(size == capacity || size == 1);
      break;
    case EFI_INVALID_PARAMETER:
    case EFI_NOT_READY:
    case EFI_BAD_BUFFER_SIZE:
    case EFI_NO_RESPONSE:
      FUZZ_CHECK(size == capacity);
      break;
    default:
      FUZZ_CHECK(!"an EFI_STATUS the IPMB back-end never returns");
  }
  if (status == EFI_BAD_BUFFER_SIZE) FUZZ_CHECK(requestSize > 248);

  std::free(response);
  world.CheckNoLeak();
  return 0;
}

// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/platform/sim_i2c_master.h"

#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "sim/common/config.h"
#include "sim/common/status_name.h"
#include "sim/uefi/sim_firmware.h"

namespace sim {

// The total of 510 is 255 bytes received plus 255 transmitted. The protocol record points back
// into this object, so the object must stay at its address while the protocol is in use.
SimI2cMaster::SimI2cMaster() {
  capabilities_.StructureSizeInBytes = sizeof(capabilities_);
  capabilities_.MaximumReceiveBytes = 255;
  capabilities_.MaximumTransmitBytes = 255;
  capabilities_.MaximumTotalBytes = 510;
  wrapper_.protocol.SetBusFrequency = &SimI2cMaster::SetBusFrequency;
  wrapper_.protocol.Reset = &SimI2cMaster::Reset;
  wrapper_.protocol.StartRequest = &SimI2cMaster::StartRequest;
  wrapper_.protocol.I2cControllerCapabilities = &capabilities_;
  wrapper_.self = this;
}

EFI_HANDLE SimI2cMaster::Install(SimFirmware &firmware) {
  return firmware.InstallProtocol(nullptr, kI2cMasterProtocolGuid, Protocol());
}

// The cast works only while protocol is the wrapper's first member, which the assertion enforces
// at compile time.
SimI2cMaster *SimI2cMaster::From(const EFI_I2C_MASTER_PROTOCOL *This) {
  static_assert(offsetof(Wrapper, protocol) == 0, "the protocol leads the wrapper");
  return reinterpret_cast<const Wrapper *>(This)->self;
}

// Takes the requested frequency as it is and leaves the caller's value unchanged.
EFI_STATUS EFIAPI SimI2cMaster::SetBusFrequency(const EFI_I2C_MASTER_PROTOCOL *This,
                                                UINTN *BusClockHertz) {
  if (This == nullptr || BusClockHertz == nullptr) return EFI_INVALID_PARAMETER;
  From(This)->busClockHertz_ = *BusClockHertz;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimI2cMaster::Reset(const EFI_I2C_MASTER_PROTOCOL *This) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimI2cMaster::StartRequest(const EFI_I2C_MASTER_PROTOCOL *This,
                                             UINTN SlaveAddress,
                                             EFI_I2C_REQUEST_PACKET *RequestPacket, EFI_EVENT Event,
                                             EFI_STATUS *I2cStatus) {
  if (This == nullptr || RequestPacket == nullptr || RequestPacket->OperationCount == 0) {
    return EFI_INVALID_PARAMETER;
  }
  SimI2cMaster *self = From(This);
  // Counts asynchronous requests too, but not calls rejected for their arguments.
  ++self->startRequestCalls_;
  // Only synchronous requests are modelled.
  if (Event != nullptr) return EFI_UNSUPPORTED;
  EFI_STATUS status = EFI_SUCCESS;
  // Stops at the first failure: if the write of a write-then-read packet gets EFI_NO_RESPONSE, the
  // read is neither run nor logged.
  for (UINTN i = 0; i < RequestPacket->OperationCount && status == EFI_SUCCESS; ++i) {
    status = self->Run(SlaveAddress, RequestPacket->Operation[i]);
  }
  if (I2cStatus != nullptr) *I2cStatus = status;
  return status;
}

EFI_STATUS SimI2cMaster::Run(UINTN slaveAddress, EFI_I2C_OPERATION &operation) {
  I2cOperationRecord record;
  record.slaveAddress = slaveAddress;
  record.flags = operation.Flags;
  record.read = (operation.Flags & I2C_FLAG_READ) != 0;
  record.requestedLength = operation.LengthInBytes;
  record.reportedLength = operation.LengthInBytes;

  // Each way out of Run passes through here, so each operation leaves one log record. The record
  // is copied, so its fields must be set before the call.
  auto finish = [&](EFI_STATUS status) {
    record.status = status;
    log_.push_back(record);
    return status;
  };
  // A null buffer is accepted for a length of zero. This test precedes the faults, so a bad
  // operation does not use one up.
  if (operation.LengthInBytes != 0 && operation.Buffer == nullptr) {
    return finish(EFI_INVALID_PARAMETER);
  }

  auto found = targets_.find(slaveAddress);
  I2cTarget *target = found == targets_.end() ? nullptr : found->second;

  if (!record.read) {
    // Stored before the fault is tried, so the log shows the bytes of failed writes too.
    record.bytes.assign(operation.Buffer, operation.Buffer + operation.LengthInBytes);
    // An injected fault wins over a missing target, and the target does not see the bytes.
    if (failWrite_.count.Take()) return finish(failWrite_.status);
    if (target == nullptr || !target->Write(record.bytes)) return finish(EFI_NO_RESPONSE);
    return finish(EFI_SUCCESS);
  }

  // A failed read leaves the caller's buffer and LengthInBytes untouched.
  if (failRead_.count.Take()) return finish(failRead_.status);
  if (target == nullptr) return finish(EFI_NO_RESPONSE);
  std::optional<std::vector<uint8_t>> bytes = target->Read(operation.LengthInBytes);
  if (!bytes) return finish(EFI_NO_RESPONSE);
  // Cuts a long answer to the space the caller gave: 10 bytes for a request of 4 become 4. An
  // answer of 3 bytes to a request of 8 leaves the rest of the buffer as it was.
  if (bytes->size() > operation.LengthInBytes) bytes->resize(operation.LengthInBytes);
  if (!bytes->empty()) std::memcpy(operation.Buffer, bytes->data(), bytes->size());
  record.bytes = *bytes;
  // This master ends a read where the target's message ends and says so in
  // the operation; the fault makes it report another length.
  operation.LengthInBytes = readLength_ ? *readLength_ : static_cast<uint32_t>(bytes->size());
  // May differ from the size of record.bytes, which holds what was really copied.
  record.reportedLength = operation.LengthInBytes;
  return finish(EFI_SUCCESS);
}

// Keys of the "i2c" object:
//   "failWrite", "failRead": {"status": name or number (default
//       "EFI_DEVICE_ERROR"), "times": n or "forever" (default "forever")}:
//       StartRequest fails with that status on the next n write / read
//       operations; null clears the fault.
//   "readLength": n: the length reported in a read operation after it
//       completes, whatever the target sent; null restores the real length.
void SimI2cMaster::Configure(const nlohmann::json &config) {
  CheckConfigKeys(config, "i2c", {"failWrite", "failRead", "readLength"});
  auto failure = [](const nlohmann::json &value, const std::string &key) {
    Failure result;
    // A default Failure replaces the one set before.
    if (value.is_null()) return result;
    CheckConfigKeys(value, key.c_str(), {"status", "times"});
    if (value.contains("status"))
      result.status = EfiStatusFromJson(value["status"], key + ".status");
    result.count = value.contains("times") ? FaultCount::FromJson(value["times"], key + ".times")
                                           : FaultCount::Always();
    return result;
  };
  // Walks only the keys present, so an absent key keeps its current setting.
  for (auto it = config.begin(); it != config.end(); ++it) {
    const std::string &key = it.key();
    if (key == "failWrite") {
      failWrite_ = failure(it.value(), "i2c.failWrite");
    } else if (key == "failRead") {
      failRead_ = failure(it.value(), "i2c.failRead");
    } else if (key == "readLength") {
      if (it.value().is_null()) {
        readLength_.reset();
      } else {
        // A length of 0 is a fault like any other number, since Run tests whether a value is set,
        // not whether it is zero.
        readLength_ = static_cast<uint32_t>(ConfigNumber(it.value(), "i2c.readLength"));
      }
    }
  }
}

}  // namespace sim

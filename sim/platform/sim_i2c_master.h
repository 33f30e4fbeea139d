// SPDX-License-Identifier: BSD-2-Clause-Patent
// A simulated I2C bus controller behind the PI I2C master protocol. Each
// operation of a request packet goes to the target attached at the slave
// address; faults make StartRequest fail or change what the platform reports
// about a read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/common/fault_count.h"
#include "uefi/protocols/i2c_master.h"

namespace sim {

class SimFirmware;

// A device on the simulated bus.
class I2cTarget {
 public:
  virtual ~I2cTarget() = default;
  // The master wrote these bytes. False: the target did not acknowledge.
  virtual bool Write(const std::vector<uint8_t> &bytes) = 0;
  // The master reads at most maxLength bytes; the target sends what it has.
  // nullopt: the target did not acknowledge.
  virtual std::optional<std::vector<uint8_t>> Read(uint32_t maxLength) = 0;
};

// One operation as it crossed the bus.
struct I2cOperationRecord {
  UINTN slaveAddress = 0;
  bool read = false;
  uint32_t flags = 0;
  uint32_t requestedLength = 0;  // LengthInBytes handed in
  uint32_t reportedLength = 0;   // LengthInBytes on return
  std::vector<uint8_t> bytes;    // written, or delivered into the buffer
  EFI_STATUS status = EFI_SUCCESS;
};

class SimI2cMaster {
 public:
  SimI2cMaster();
  SimI2cMaster(const SimI2cMaster &) = delete;
  SimI2cMaster &operator=(const SimI2cMaster &) = delete;

  EFI_I2C_MASTER_PROTOCOL *Protocol() { return &wrapper_.protocol; }
  // Installs the protocol on a new handle.
  EFI_HANDLE Install(SimFirmware &firmware);

  void Attach(UINTN slaveAddress, I2cTarget *target) { targets_[slaveAddress] = target; }

  void Configure(const nlohmann::json &config);

  // Fault controls (what Configure sets).
  void FailWrites(EFI_STATUS status, FaultCount count) { failWrite_ = {status, count}; }
  void FailReads(EFI_STATUS status, FaultCount count) { failRead_ = {status, count}; }
  // After a read, report this length in the operation instead of the number
  // of bytes received; nullopt restores the normal report.
  void ReportReadLength(std::optional<uint32_t> length) { readLength_ = length; }

  const std::vector<I2cOperationRecord> &Log() const { return log_; }
  void ClearLog() { log_.clear(); }
  uint64_t StartRequestCalls() const { return startRequestCalls_; }

 private:
  struct Wrapper {
    EFI_I2C_MASTER_PROTOCOL protocol;
    SimI2cMaster *self;
  };
  struct Failure {
    EFI_STATUS status = EFI_DEVICE_ERROR;
    FaultCount count;
  };

  static EFI_STATUS EFIAPI SetBusFrequency(const EFI_I2C_MASTER_PROTOCOL *This,
                                           UINTN *BusClockHertz);
  static EFI_STATUS EFIAPI Reset(const EFI_I2C_MASTER_PROTOCOL *This);
  static EFI_STATUS EFIAPI StartRequest(const EFI_I2C_MASTER_PROTOCOL *This, UINTN SlaveAddress,
                                        EFI_I2C_REQUEST_PACKET *RequestPacket, EFI_EVENT Event,
                                        EFI_STATUS *I2cStatus);
  static SimI2cMaster *From(const EFI_I2C_MASTER_PROTOCOL *This);

  EFI_STATUS Run(UINTN slaveAddress, EFI_I2C_OPERATION &operation);

  Wrapper wrapper_;
  EFI_I2C_CONTROLLER_CAPABILITIES capabilities_;
  UINTN busClockHertz_ = 100000;
  std::map<UINTN, I2cTarget *> targets_;
  Failure failWrite_;
  Failure failRead_;
  std::optional<uint32_t> readLength_;
  std::vector<I2cOperationRecord> log_;
  uint64_t startRequestCalls_ = 0;
};

}  // namespace sim

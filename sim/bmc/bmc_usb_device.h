// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC's virtual USB device: a bulk-only transport (command and status
// wrappers) in front of two logical blocks, the 36-byte command header
// (block 1) and the request or response payload (block 2), with the BMC
// model answering the requests. BmcUsbBus puts it on the simulated USB bus
// behind other devices.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/common/fault_count.h"
#include "sim/platform/sim_usb_io.h"

namespace sim {

class BmcModel;
class SimFirmware;

// A command wrapper as the device received it.
struct UsbCbwRecord {
  bool valid = false;  // signature and length right
  uint32_t tag = 0;
  uint32_t dataLength = 0;
  uint8_t flags = 0;
  uint8_t lun = 0;
  uint8_t commandLength = 0;
  uint8_t opcode = 0;
  uint32_t block = 0;           // big-endian on the wire
  uint16_t transferLength = 0;  // big-endian on the wire
};

// Recovery requests, in order: "reset" (bulk-only mass storage reset) and
// "clearHalt" (CLEAR_FEATURE(ENDPOINT_HALT) with the endpoint).
struct UsbRecoveryRecord {
  std::string kind;
  uint8_t endpoint = 0;
};

class BmcUsbFunction : public UsbFunction {
 public:
  static constexpr uint8_t kBulkIn = 0x81;
  static constexpr uint8_t kBulkOut = 0x02;

  explicit BmcUsbFunction(BmcModel &model) : model_(model) {}

  EFI_STATUS Control(const EFI_USB_DEVICE_REQUEST &request, uint32_t *usbStatus) override;
  EFI_STATUS Bulk(uint8_t endpoint, uint8_t *data, UINTN *length, uint32_t *usbStatus) override;

  void Configure(const nlohmann::json &config);
  // Disarms every fault and announcement setting Configure made (busy
  // polls, statuses, lengths, failing and stalling transfers), leaving the
  // transport where it is: a device still inside an old transaction stays
  // there until the host recovers it.
  void DisarmFaults();

  const std::vector<UsbCbwRecord> &Cbws() const { return cbws_; }
  const std::vector<UsbRecoveryRecord> &Recoveries() const { return recoveries_; }
  // Headers the host wrote, and request payloads as the BMC assembled them.
  const std::vector<std::vector<uint8_t>> &HostHeaders() const { return hostHeaders_; }
  const std::vector<std::vector<uint8_t>> &RequestPayloads() const { return requestPayloads_; }
  uint64_t HeaderReads() const { return headerReads_; }
  // Bulk IN transfers of payload data phases (block 2 reads), with the bytes
  // asked for and delivered.
  struct PayloadRead {
    UINTN requested;
    UINTN delivered;
  };
  const std::vector<PayloadRead> &PayloadReads() const { return payloadReads_; }
  void ClearLogs();

 private:
  enum class Phase { Command, DataOut, DataIn, Status };
  // A fault on the status wrappers: the ones its count hits carry value.
  struct CswFault {
    FaultCount count;
    uint32_t value = 0;
    bool Take() { return count.Take(); }
  };

  EFI_STATUS BulkOut(const uint8_t *data, UINTN *length, uint32_t *usbStatus);
  EFI_STATUS BulkIn(uint8_t *data, UINTN *length, uint32_t *usbStatus);
  void StartCommand(const UsbCbwRecord &cbw);
  void FinishDataOut();
  void RunRequest();
  std::vector<uint8_t> HeaderBytes(bool final);
  void StallBoth();

  BmcModel &model_;

  // Transport.
  Phase phase_ = Phase::Command;
  UsbCbwRecord current_;
  bool commandValid_ = true;
  std::vector<uint8_t> dataOut_;
  std::vector<uint8_t> dataIn_;
  size_t dataInPos_ = 0;
  bool inHalted_ = false;
  bool outHalted_ = false;
  bool needsReset_ = false;

  // Command exchange.
  bool haveHeader_ = false;
  uint32_t requestLength_ = 0;
  bool requestDone_ = false;
  bool answered_ = false;
  bool responseRead_ = false;
  uint32_t busyLeft_ = 0;
  std::vector<uint8_t> response_;

  // Settings and faults.
  uint32_t busyPolls_ = 0;
  bool busyForever_ = false;
  uint16_t status_ = 0;
  std::optional<uint16_t> finalStatus_;
  std::optional<uint32_t> responseLength_;
  std::optional<uint32_t> finalResponseLength_;
  UINTN maxBulkIn_ = 0;  // 0: as much as asked
  FaultCount emptyPackets_;
  FaultCount cbwFail_;
  FaultCount resetFails_;
  CswFault cswStall_;
  CswFault cswTag_;
  CswFault cswSignature_;
  CswFault cswLength_;
  CswFault cswStatus_;
  CswFault cswFail_;
  CswFault dataFail_;

  // Logs.
  std::vector<UsbCbwRecord> cbws_;
  std::vector<UsbRecoveryRecord> recoveries_;
  std::vector<std::vector<uint8_t>> hostHeaders_;
  std::vector<std::vector<uint8_t>> requestPayloads_;
  std::vector<PayloadRead> payloadReads_;
  uint64_t headerReads_ = 0;
};

// The USB devices the firmware's USB stack has enumerated: other devices
// first, then the BMC's virtual device (vendor ID of the board profile,
// product ID 0xFF20, an interrupt endpoint ahead of its bulk pair).
class BmcUsbBus {
 public:
  explicit BmcUsbBus(BmcModel &model);

  // Installs every device's USB I/O protocol, in order, each on a new handle
  // (the BMC's only while it is present).
  void Install(SimFirmware &firmware);

  // Whether the USB stack enumerates the BMC's virtual device at all.
  void SetBmcPresent(bool present) { bmcPresent_ = present; }
  bool BmcPresent() const { return bmcPresent_; }

  void Configure(const nlohmann::json &config);

  SimUsbDevice &BmcDevice() { return bmcDevice_; }
  BmcUsbFunction &Function() { return function_; }
  std::vector<std::unique_ptr<SimUsbDevice>> &OtherDevices() { return others_; }

 private:
  BmcUsbFunction function_;
  SimUsbDevice bmcDevice_;
  std::vector<std::unique_ptr<SimUsbDevice>> others_;
  size_t bmcPosition_ = 1;  // handles before the BMC's device
  bool bmcPresent_ = true;
};

}  // namespace sim

// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/bmc/bmc_usb_device.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "board_profile.h"
#include "sim/bmc/bmc_model.h"
#include "sim/common/config.h"
#include "sim/uefi/sim_firmware.h"

namespace sim {

namespace {

constexpr uint32_t kCbwSignature = 0x43425355;  // "USBC"
constexpr uint32_t kCswSignature = 0x53425355;  // "USBS"
constexpr size_t kCbwLength = 31;
constexpr size_t kCswLength = 13;
// Fields used in the header: signature at 0, status at 18 (16 bits), request length at 20 and
// response length at 24 (32 bits each), little-endian. The other bytes are sent as zero.
constexpr size_t kHeaderLength = 36;
// Sixteen characters; the terminating NUL is not part of the header, hence the 16 in the copy and
// the compare.
constexpr char kHeaderSignature[] = "$Q7-CONFIG-HOST$";
constexpr uint16_t kBusy = 0x8000;

// Assembles the value byte by byte, so neither host byte order nor alignment matters: 55 53 42 43
// gives 0x43425355.
uint32_t Le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutLe32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutLe16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

// Empties the records only. Transport state, the current exchange and the configured faults carry
// on.
void BmcUsbFunction::ClearLogs() {
  cbws_.clear();
  recoveries_.clear();
  hostHeaders_.clear();
  requestPayloads_.clear();
  payloadReads_.clear();
  headerReads_ = 0;
}

void BmcUsbFunction::StallBoth() {
  inHalted_ = true;
  outHalted_ = true;
}

// Accepts two requests: the bulk-only reset (class request 0xFF) and the clearing of an endpoint
// halt; others stall. Both are logged before their outcome is decided, so failed attempts show up
// as well. Here and in the bulk methods usbStatus is written only on failure.
EFI_STATUS BmcUsbFunction::Control(const EFI_USB_DEVICE_REQUEST &request, uint32_t *usbStatus) {
  if (request.RequestType == 0x21 && request.Request == 0xFF && request.Value == 0 &&
      request.Length == 0) {
    recoveries_.push_back({"reset", 0});
    // A failed reset changes nothing: needsReset_ and the halts remain, and the host has to try
    // again.
    if (resetFails_.Take()) {
      *usbStatus = EFI_USB_ERR_STALL;
      return EFI_DEVICE_ERROR;
    }
    // The transport starts over; halts stay until the host clears them.
    phase_ = Phase::Command;
    // From here on clearing a halt works again. The header and response of the current exchange
    // are not touched, so they survive a transport reset.
    needsReset_ = false;
    dataOut_.clear();
    dataIn_.clear();
    dataInPos_ = 0;
    return EFI_SUCCESS;
  }
  if (request.RequestType == 0x02 && request.Request == 0x01 && request.Value == 0 &&
      request.Length == 0) {
    const uint8_t endpoint = static_cast<uint8_t>(request.Index);
    recoveries_.push_back({"clearHalt", endpoint});
    if (endpoint != kBulkIn && endpoint != kBulkOut) {
      *usbStatus = EFI_USB_ERR_STALL;
      return EFI_DEVICE_ERROR;
    }
    // After an invalid command wrapper the pipes stay halted until a reset.
    if (!needsReset_) {
      if (endpoint == kBulkIn) inHalted_ = false;
      if (endpoint == kBulkOut) outHalted_ = false;
    }
    return EFI_SUCCESS;
  }
  *usbStatus = EFI_USB_ERR_STALL;
  return EFI_DEVICE_ERROR;
}

EFI_STATUS BmcUsbFunction::Bulk(uint8_t endpoint, uint8_t *data, UINTN *length,
                                uint32_t *usbStatus) {
  if (endpoint == kBulkOut) return BulkOut(data, length, usbStatus);
  if (endpoint == kBulkIn) return BulkIn(data, length, usbStatus);
  *length = 0;
  *usbStatus = EFI_USB_ERR_STALL;
  return EFI_DEVICE_ERROR;
}

// Takes a command wrapper or data, depending on phase_. On return length holds the bytes accepted,
// 0 on failure.
EFI_STATUS BmcUsbFunction::BulkOut(const uint8_t *data, UINTN *length, uint32_t *usbStatus) {
  if (outHalted_) {
    *length = 0;
    *usbStatus = EFI_USB_ERR_STALL;
    return EFI_DEVICE_ERROR;
  }
  switch (phase_) {
    case Phase::Command: {
      // Comes before parsing and logging: the lost wrapper leaves no record, and the phase stays
      // Command for a resend.
      if (cbwFail_.Take()) {
        *length = 0;
        *usbStatus = EFI_USB_ERR_TIMEOUT;
        return EFI_DEVICE_ERROR;
      }
      UsbCbwRecord cbw;
      // The length test comes first, so the signature is not read from a shorter buffer.
      cbw.valid = *length == kCbwLength && Le32(data) == kCbwSignature;
      // A wrapper that is too long or has a wrong signature is still decoded for the record. A
      // short one keeps the defaults of UsbCbwRecord.
      if (*length >= kCbwLength) {
        cbw.tag = Le32(data + 4);
        cbw.dataLength = Le32(data + 8);
        cbw.flags = data[12];
        cbw.lun = data[13];
        cbw.commandLength = data[14];
        cbw.opcode = data[15];
        // The command block starts at byte 15, and its numbers are big-endian, unlike the wrapper
        // fields before it. Bytes 00 00 00 02 mean block 2.
        cbw.block = (static_cast<uint32_t>(data[17]) << 24) |
                    (static_cast<uint32_t>(data[18]) << 16) |
                    (static_cast<uint32_t>(data[19]) << 8) | data[20];
        cbw.transferLength = static_cast<uint16_t>((data[22] << 8) | data[23]);
      }
      cbws_.push_back(cbw);
      if (!cbw.valid) {
        StallBoth();
        needsReset_ = true;
        // The transfer itself succeeded. The host meets the stall on its next transfer, in either
        // direction, and needs a reset followed by clearing both halts.
        return EFI_SUCCESS;
      }
      StartCommand(cbw);
      return EFI_SUCCESS;
    }
    case Phase::DataOut: {
      if (dataFail_.Take()) {
        *length = 0;
        *usbStatus = EFI_USB_ERR_TIMEOUT;
        return EFI_TIMEOUT;
      }
      // Data may arrive in several transfers. Bytes beyond the length announced in the wrapper are
      // not taken, which shows in the returned length.
      const size_t want = current_.dataLength - dataOut_.size();
      const size_t take = std::min<size_t>(want, *length);
      dataOut_.insert(dataOut_.end(), data, data + take);
      *length = take;
      if (dataOut_.size() == current_.dataLength) {
        // Must run before the status wrapper is read, because it can still turn commandValid_ to
        // false.
        FinishDataOut();
        phase_ = Phase::Status;
      }
      return EFI_SUCCESS;
    }
    case Phase::DataIn:
    case Phase::Status:
    default:
      // The host sends while the device has something to send: stall.
      outHalted_ = true;
      *length = 0;
      *usbStatus = EFI_USB_ERR_STALL;
      return EFI_DEVICE_ERROR;
  }
}

// Judges the command and prepares its data phase. A command that is not valid keeps the data phase
// its wrapper announced and is reported as failed in the status wrapper, not by a stall.
void BmcUsbFunction::StartCommand(const UsbCbwRecord &cbw) {
  current_ = cbw;
  const bool write = cbw.opcode == 0xE2 && cbw.flags == 0x00;
  const bool read = cbw.opcode == 0xE3 && cbw.flags == 0x80;
  // Valid commands move exactly one block, 1 for the header or 2 for the payload, with opcode and
  // direction in agreement.
  commandValid_ = cbw.commandLength == 10 && cbw.transferLength == 1 && cbw.lun == 0 &&
                  (write || read) && (cbw.block == 1 || cbw.block == 2);
  dataOut_.clear();
  dataIn_.clear();
  dataInPos_ = 0;
  // Bit 7 of the flags gives the direction; when clear, the host sends. Without data the transport
  // goes directly to status.
  if ((cbw.flags & 0x80) == 0) {
    phase_ = cbw.dataLength != 0 ? Phase::DataOut : Phase::Status;
    return;
  }
  if (commandValid_ && cbw.block == 1) {
    // The header is built once, when the command arrives, so one poll split over several bulk
    // transfers counts as a single busy poll.
    dataIn_ = HeaderBytes(responseRead_);
  } else if (commandValid_ && cbw.block == 2) {
    if (answered_) dataIn_ = response_;
    // Set as soon as the payload read is commanded, even if there was no answer or the host does
    // not fetch the bytes. Header reads after this are final ones.
    responseRead_ = true;
  }
  // The response may be longer than the host asked for; the rest is dropped for this read, while
  // response_ keeps it all.
  if (dataIn_.size() > cbw.dataLength) dataIn_.resize(cbw.dataLength);
  phase_ = cbw.dataLength != 0 ? Phase::DataIn : Phase::Status;
}

// Builds the header for one poll, or the final one once the response has been read. The final
// header ignores the busy settings, and each call can use up one busy poll.
std::vector<uint8_t> BmcUsbFunction::HeaderBytes(bool final) {
  ++headerReads_;
  std::vector<uint8_t> header(kHeaderLength, 0);
  std::memcpy(header.data(), kHeaderSignature, 16);
  // Echoes the length from the host's own header, 0 if there was no valid one.
  PutLe32(header.data() + 20, requestLength_);
  uint16_t status;
  uint32_t responseLength = 0;
  if (final) {
    status = finalStatus_ ? *finalStatus_ : status_;
    responseLength =
        finalResponseLength_ ? *finalResponseLength_ : static_cast<uint32_t>(response_.size());
  } else if (!requestDone_ || !answered_ || busyForever_) {
    // Nothing to report yet, so busyLeft_ is not reduced. With no answer from the model the header
    // stays busy until the host starts anew or reads block 2.
    status = kBusy;
  } else if (busyLeft_ > 0) {
    // With busyPolls at 2, the first two polls after the request are busy and the third carries
    // the result.
    --busyLeft_;
    status = kBusy;
  } else {
    status = status_;
    responseLength = responseLength_ ? *responseLength_ : static_cast<uint32_t>(response_.size());
  }
  PutLe16(header.data() + 18, status);
  PutLe32(header.data() + 24, responseLength);
  return header;
}

// Acts on a completed data phase from the host. Block 1 opens a new exchange, block 2 runs the
// request; setting commandValid_ to false here makes the following status wrapper report failure.
void BmcUsbFunction::FinishDataOut() {
  if (!commandValid_) return;
  if (current_.block == 1) {
    hostHeaders_.push_back(dataOut_);
    // The size test protects the compare from reading past a short block.
    haveHeader_ =
        dataOut_.size() == kHeaderLength && std::memcmp(dataOut_.data(), kHeaderSignature, 16) == 0;
    requestLength_ = haveHeader_ ? Le32(dataOut_.data() + 20) : 0;
    // Forgets the previous exchange, even when the new header is rejected, so that a poll cannot
    // show an old response as the new one.
    requestDone_ = false;
    answered_ = false;
    responseRead_ = false;
    response_.clear();
    if (!haveHeader_) commandValid_ = false;
    return;
  }
  // Logged before the checks, so refused payloads are recorded too.
  requestPayloads_.push_back(dataOut_);
  // A request needs an accepted header before it and at least two bytes, netFn with LUN and the
  // command, which RunRequest reads without checking again.
  if (!haveHeader_ || dataOut_.size() < 2) {
    commandValid_ = false;
    return;
  }
  RunRequest();
}

// The first byte packs netFn in the upper six bits and the LUN in the lower two: 0x18 is netFn 6,
// LUN 0. The model is called synchronously, so the answer is there before the status wrapper; the
// busy polls only imitate a delay.
void BmcUsbFunction::RunRequest() {
  IpmiRequest request;
  request.netFn = static_cast<uint8_t>(dataOut_[0] >> 2);
  request.lun = static_cast<uint8_t>(dataOut_[0] & 0x03);
  request.command = dataOut_[1];
  request.data.assign(dataOut_.begin() + 2, dataOut_.end());
  std::optional<IpmiResponse> response = model_.Handle(request, "usb");
  requestDone_ = true;
  // An empty result means that the model did not answer. It is kept apart from an answer without
  // data, which still has its completion code.
  answered_ = response.has_value();
  response_.clear();
  if (answered_) {
    // The completion code leads the response, so an answer with 18 data bytes is 19 bytes long.
    response_.push_back(response->completionCode);
    response_.insert(response_.end(), response->data.begin(), response->data.end());
  }
  busyLeft_ = busyPolls_;
}

// Delivers data or the status wrapper, depending on phase_. length is the buffer size going in and
// the bytes delivered coming out.
EFI_STATUS BmcUsbFunction::BulkIn(uint8_t *data, UINTN *length, uint32_t *usbStatus) {
  if (inHalted_) {
    *length = 0;
    *usbStatus = EFI_USB_ERR_STALL;
    return EFI_DEVICE_ERROR;
  }
  switch (phase_) {
    case Phase::DataIn: {
      // Leaves dataInPos_ as it is, so a repeated read goes on where the last good one ended. The
      // same fault also serves the data phase from the host.
      if (dataFail_.Take()) {
        *length = 0;
        *usbStatus = EFI_USB_ERR_TIMEOUT;
        return EFI_TIMEOUT;
      }
      const UINTN requested = *length;
      const bool payload = current_.block == 2;
      // Succeeds with zero bytes without moving the position or the phase; the payload is still
      // waiting for the next read. Header reads are exempt.
      if (payload && emptyPackets_.Take()) {
        *length = 0;
        payloadReads_.push_back({requested, 0});
        return EFI_SUCCESS;
      }
      UINTN n = std::min<UINTN>(requested, dataIn_.size() - dataInPos_);
      // Splits the data: 36 header bytes with a limit of 16 arrive as 16, 16 and 4.
      if (maxBulkIn_ != 0) n = std::min(n, maxBulkIn_);
      if (n != 0) std::memcpy(data, dataIn_.data() + dataInPos_, n);
      dataInPos_ += n;
      *length = n;
      if (payload) payloadReads_.push_back({requested, n});
      // With nothing to send, as after an invalid command, the first read returns 0 bytes and
      // leads on to status.
      if (dataInPos_ >= dataIn_.size()) phase_ = Phase::Status;
      return EFI_SUCCESS;
    }
    case Phase::Status: {
      if (cswFail_.Take()) {
        *length = 0;
        *usbStatus = EFI_USB_ERR_TIMEOUT;
        return EFI_TIMEOUT;
      }
      // Not reached by a read that cswFail_ has timed out. The phase stays Status, so after
      // clearing the halt the host can read the same status wrapper.
      if (cswStall_.Take()) {
        inHalted_ = true;
        *length = 0;
        *usbStatus = EFI_USB_ERR_STALL;
        return EFI_DEVICE_ERROR;
      }
      uint8_t csw[kCswLength];
      // The field faults are asked only for wrappers that are really sent; timeouts and stalls
      // above do not count against their skip.
      PutLe32(csw, cswSignature_.Take() ? cswSignature_.value : kCswSignature);
      PutLe32(csw + 4, cswTag_.Take() ? cswTag_.value : current_.tag);
      // Bytes moved in the direction of the command. The residue below is what is lacking from the
      // announced length: 64 asked and 36 delivered gives 28.
      const uint32_t moved =
          static_cast<uint32_t>((current_.flags & 0x80) != 0 ? dataInPos_ : dataOut_.size());
      PutLe32(csw + 8, current_.dataLength > moved ? current_.dataLength - moved : 0);
      csw[12] = cswStatus_.Take() ? static_cast<uint8_t>(cswStatus_.value)
                                  : static_cast<uint8_t>(commandValid_ ? 0 : 1);
      // A configured length can shorten the wrapper but not extend it beyond the 13 bytes of csw.
      UINTN cswLength =
          cswLength_.Take() ? std::min<UINTN>(cswLength_.value, kCswLength) : kCswLength;
      const UINTN n = std::min(cswLength, *length);
      std::memcpy(data, csw, n);
      *length = n;
      // The command ends here even when the wrapper was shortened or corrupted by a fault; the
      // rest cannot be read later.
      phase_ = Phase::Command;
      return EFI_SUCCESS;
    }
    case Phase::Command:
    case Phase::DataOut:
    default:
      // Nothing to send: the host's IN token is NAKed until its timeout.
      *length = 0;
      *usbStatus = EFI_USB_ERR_TIMEOUT;
      return EFI_DEVICE_ERROR;
  }
}

void BmcUsbFunction::DisarmFaults() {
  busyPolls_ = 0;
  busyForever_ = false;
  status_ = 0;
  finalStatus_.reset();
  responseLength_.reset();
  finalResponseLength_.reset();
  maxBulkIn_ = 0;
  emptyPackets_ = FaultCount();
  cbwFail_ = FaultCount();
  resetFails_ = FaultCount();
  for (CswFault *fault :
       {&cswStall_, &cswTag_, &cswSignature_, &cswLength_, &cswStatus_, &cswFail_, &dataFail_}) {
    *fault = CswFault{};
  }
}

// Keys of the BMC's USB function object (a count is n or "forever"):
//   "busyPolls": count: header polls answered busy (0x8000) before the
//       result; "forever": every poll is answered busy.
//   "status": the header status once the BMC is done (default 0).
//   "finalStatus": the status of the header read after the response
//       (default: "status").
//   "responseLength", "finalResponseLength": the response length announced
//       in the polled / final header instead of the real one; null clears.
//   "maxBulkIn": most bytes one bulk IN transfer of a data phase delivers
//       (0: as many as asked).
//   "emptyPackets", "cbwFail", "resetFails": counts: payload reads answered
//       with an empty packet; command wrappers whose bulk OUT fails;
//       bulk-only reset requests that fail.
//   "cswStall": a count, or {"times": count, "skip": n}: status-wrapper
//       reads that stall (each attempt counts).
//   "cswTag", "cswSignature", "cswLength", "cswStatus": {"value": n,
//       "times": count (default "forever"), "skip": n}: status wrappers sent
//       with that tag, signature, length in bytes or status, after skip good
//       ones.
//   "cswFail", "dataFail": a count, or {"times": count, "skip": n}:
//       status-wrapper reads, or data-phase bulk transfers (either
//       direction), that time out with EFI_TIMEOUT and no stall. As on a
//       real bulk-only device the transaction stays where it was: after an
//       OUT timeout the next bytes sent (a command wrapper too) are taken as
//       its data, after an IN timeout the next command wrapper stalls,
//       until the host's bulk-only reset.
void BmcUsbFunction::Configure(const nlohmann::json &config) {
  // Settings whose key is absent keep their value, so repeated calls add up. An exception leaves
  // the keys handled before it applied.
  CheckConfigKeys(config, "usb function",
                  {"busyPolls", "status", "finalStatus", "responseLength", "finalResponseLength",
                   "maxBulkIn", "emptyPackets", "cbwFail", "resetFails", "cswStall", "cswTag",
                   "cswSignature", "cswLength", "cswStatus", "cswFail", "dataFail"});
  // Reads both notations of a fault. A bare count serves faults without a value; those with
  // needValue set have to be objects. For example {"skip": 1, "times": 2} lets one pass and then
  // hits two.
  auto cswFault = [](const nlohmann::json &value, const std::string &key, bool needValue) {
    CswFault fault;
    if (!value.is_object()) {
      fault.count = FaultCount::FromJson(value, key);
      if (needValue) throw std::runtime_error(key + ": expected {\"value\": ...}");
      return fault;
    }
    if (needValue) {
      CheckConfigKeys(value, key.c_str(), {"value", "times", "skip"});
    } else {
      CheckConfigKeys(value, key.c_str(), {"times", "skip"});
    }
    // An object without "times" never runs out.
    fault.count = value.contains("times") ? FaultCount::FromJson(value["times"], key + ".times")
                                          : FaultCount::Always();
    if (value.contains("skip")) {
      fault.count =
          fault.count.AfterSkipping(ConfigNumber(value["skip"], key + ".skip", 0xFFFFFFFF));
    }
    if (value.contains("value")) {
      fault.value = static_cast<uint32_t>(ConfigNumber(value["value"], key + ".value", 0xFFFFFFFF));
    } else if (needValue) {
      throw std::runtime_error(key + ": \"value\" is required");
    }
    return fault;
  };
  auto optionalLength = [](const nlohmann::json &value,
                           const std::string &key) -> std::optional<uint32_t> {
    if (value.is_null()) return std::nullopt;
    return static_cast<uint32_t>(ConfigNumber(value, key, 0xFFFFFFFF));
  };
  for (auto it = config.begin(); it != config.end(); ++it) {
    const std::string &key = it.key();
    const nlohmann::json &value = it.value();
    const std::string name = "usb function." + key;
    if (key == "busyPolls") {
      // "forever" has no number to store, so it becomes a flag of its own and busyPolls_ is set to
      // 0. A later numeric setting clears the flag again.
      const uint64_t polls = ConfigCount(value, name.c_str());
      busyForever_ = polls == kConfigForever;
      busyPolls_ = busyForever_ ? 0 : static_cast<uint32_t>(ConfigNumber(value, name, 0xFFFFFFFF));
    } else if (key == "status") {
      status_ = static_cast<uint16_t>(ConfigNumber(value, name, 0xFFFF));
    } else if (key == "finalStatus") {
      // null removes the override, and the final header goes back to status_.
      finalStatus_ =
          value.is_null()
              ? std::nullopt
              : std::optional<uint16_t>(static_cast<uint16_t>(ConfigNumber(value, name, 0xFFFF)));
    } else if (key == "responseLength") {
      responseLength_ = optionalLength(value, name);
    } else if (key == "finalResponseLength") {
      finalResponseLength_ = optionalLength(value, name);
    } else if (key == "maxBulkIn") {
      maxBulkIn_ = ConfigNumber(value, name, 0xFFFFFFFF);
    } else if (key == "emptyPackets") {
      emptyPackets_ = FaultCount::FromJson(value, name);
    } else if (key == "cbwFail") {
      cbwFail_ = FaultCount::FromJson(value, name);
    } else if (key == "resetFails") {
      resetFails_ = FaultCount::FromJson(value, name);
    } else if (key == "cswStall") {
      cswStall_ = cswFault(value, name, false);
    } else if (key == "cswTag") {
      cswTag_ = cswFault(value, name, true);
    } else if (key == "cswSignature") {
      cswSignature_ = cswFault(value, name, true);
    } else if (key == "cswLength") {
      cswLength_ = cswFault(value, name, true);
    } else if (key == "cswStatus") {
      cswStatus_ = cswFault(value, name, true);
    } else if (key == "cswFail") {
      cswFail_ = cswFault(value, name, false);
    } else if (key == "dataFail") {
      dataFail_ = cswFault(value, name, false);
    }
  }
}

BmcUsbBus::BmcUsbBus(BmcModel &model)
    : function_(model), bmcDevice_(kBoard.BmcUsbVendorId, 0xFF20) {
  // An interrupt endpoint ahead of the bulk pair, as the real device has.
  bmcDevice_.SetEndpoints({{0x83, USB_ENDPOINT_INTERRUPT, 8},
                           {BmcUsbFunction::kBulkIn, USB_ENDPOINT_BULK, 512},
                           {BmcUsbFunction::kBulkOut, USB_ENDPOINT_BULK, 512}});
  bmcDevice_.SetFunction(&function_);
  // Another device the USB stack found first (a keyboard-like HID device).
  auto other = std::make_unique<SimUsbDevice>(0x0A0A, 0x0101);
  other->SetEndpoints({{0x81, USB_ENDPOINT_INTERRUPT, 8}});
  others_.push_back(std::move(other));
}

void BmcUsbBus::Install(SimFirmware &firmware) {
  const size_t position = std::min(bmcPosition_, others_.size());
  for (size_t i = 0; i < position; ++i) others_[i]->Install(firmware);
  if (bmcPresent_) bmcDevice_.Install(firmware);
  for (size_t i = position; i < others_.size(); ++i) others_[i]->Install(firmware);
}

// Keys of the "usb" object:
//   "otherDevices": [device objects]: the devices besides the BMC's (they
//       replace the default one); each object as SimUsbDevice::Configure
//       takes it, "vendorId" and "productId" required.
//   "bmcPosition": n: how many of the other devices come before the BMC's
//       device in handle order (default 1).
//   "device": the BMC device's own descriptor settings and faults.
//   "function": the bulk-only transport and command exchange settings.
//   "present": bool (default true; false: the BMC's device is not
//       enumerated, only the other devices are there).
void BmcUsbBus::Configure(const nlohmann::json &config) {
  CheckConfigKeys(config, "usb", {"otherDevices", "bmcPosition", "device", "function", "present"});
  for (auto it = config.begin(); it != config.end(); ++it) {
    const std::string &key = it.key();
    if (key == "otherDevices") {
      if (!it.value().is_array()) throw std::runtime_error("usb.otherDevices: expected an array");
      others_.clear();
      for (const nlohmann::json &entry : it.value()) {
        if (!entry.contains("vendorId") || !entry.contains("productId")) {
          throw std::runtime_error("usb.otherDevices: \"vendorId\" and \"productId\" are required");
        }
        auto device = std::make_unique<SimUsbDevice>(
            static_cast<uint16_t>(
                ConfigNumber(entry["vendorId"], "usb.otherDevices.vendorId", 0xFFFF)),
            static_cast<uint16_t>(
                ConfigNumber(entry["productId"], "usb.otherDevices.productId", 0xFFFF)));
        device->Configure(entry);
        others_.push_back(std::move(device));
      }
    } else if (key == "bmcPosition") {
      bmcPosition_ = ConfigNumber(it.value(), "usb.bmcPosition", 64);
    } else if (key == "device") {
      bmcDevice_.Configure(it.value());
    } else if (key == "function") {
      function_.Configure(it.value());
    } else if (key == "present") {
      bmcPresent_ = ConfigBool(it.value(), "usb.present");
    }
  }
}

}  // namespace sim

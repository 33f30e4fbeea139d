// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "bench/programs/bench_common.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "board_profile.h"
#include "uefi/protocols/i2c_master.h"
#include "uefi/protocols/usb_io.h"

namespace bench {

// --- output --------------------------------------------------------------

std::string Table::Text() const {
  // The header fixes the number of columns: surplus cells in a row are ignored and missing ones
  // are printed blank.
  std::vector<size_t> width(header_.size(), 0);
  auto widen = [&](const std::vector<std::string> &cells) {
    for (size_t i = 0; i < cells.size() && i < width.size(); ++i) {
      if (cells[i].size() > width[i]) width[i] = cells[i].size();
    }
  };
  widen(header_);
  for (const auto &row : rows_) widen(row);
  std::ostringstream out;
  auto line = [&](const std::vector<std::string> &cells) {
    out << "|";
    for (size_t i = 0; i < width.size(); ++i) {
      const std::string cell = i < cells.size() ? cells[i] : "";
      out << " " << cell << std::string(width[i] - cell.size(), ' ') << " |";
    }
    out << "\n";
  };
  line(header_);
  out << "|";
  // Two extra dashes cover the space on each side of a cell.
  for (size_t w : width) out << std::string(w + 2, '-') << "|";
  out << "\n";
  for (const auto &row : rows_) line(row);
  return out.str();
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Thousands(uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: 1234567 gets one before index 1
    // and one before index 4, giving 1,234,567.
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string Ratio(double measured, double floor, int decimals) {
  // Avoids dividing by zero: "-" means there was nothing to measure either, "inf" that something
  // was measured against no floor.
  if (floor <= 0) return measured <= 0 ? "-" : "inf";
  return Fixed(measured / floor, decimals);
}

uint64_t OptionNumber(int argc, char **argv, const std::string &name, uint64_t fallback) {
  // Stops one short of the end, so a name given last, without a value, yields the fallback. Base 0
  // also accepts 0x for hexadecimal and a leading 0 for octal.
  for (int i = 1; i + 1 < argc; ++i) {
    if (name == argv[i]) return std::strtoull(argv[i + 1], nullptr, 0);
  }
  return fallback;
}

bool OptionFlag(int argc, char **argv, const std::string &name) {
  for (int i = 1; i < argc; ++i) {
    if (name == argv[i]) return true;
  }
  return false;
}

// --- scenarios -----------------------------------------------------------

const char *CarrierName(Carrier carrier) {
  switch (carrier) {
    case Carrier::Kcs:
      return "KCS";
    case Carrier::Ipmb:
      return "IPMB";
    case Carrier::Usb:
      return "USB";
    default:
      return "?";
  }
}

nlohmann::json CarrierScenario(Carrier carrier) {
  switch (carrier) {
    case Carrier::Ipmb:
      return {{"setup", {{"bmcInterfaceType", 5}}},
              {"firmware", {{"protocols", {{"i2cMaster", true}}}}}};
    case Carrier::Usb:
      return {{"setup", {{"bmcInterfaceType", 6}}},
              {"firmware", {{"protocols", {{"usbIo", true}}}}}};
    // Shares the default branch, so a value outside the enumeration also gets this scenario.
    case Carrier::Kcs:
    default:
      return {{"setup", {{"bmcInterfaceType", 1}}}};
  }
}

// --- latency of the IPMB and USB carriers --------------------------------

namespace {

sim::VirtualClock *gLatencyClock = nullptr;
uint64_t gNsPerByte = 0;
CarrierLatencyTotals gCharged;
// The real functions behind the wrappers; each must be saved before its wrapper can be called.
EFI_I2C_MASTER_PROTOCOL_START_REQUEST gStartRequest = nullptr;
EFI_USB_IO_BULK_TRANSFER gBulkTransfer = nullptr;
EFI_USB_IO_CONTROL_TRANSFER gControlTransfer = nullptr;

// Does nothing until InjectCarrierLatency has set the clock. At 1000 ns per byte, 10 bytes add
// 10000 ns to both the clock and the total.
void Charge(uint64_t bytes) {
  if (gLatencyClock == nullptr) return;
  gCharged.bytes += bytes;
  gCharged.ns += bytes * gNsPerByte;
  gLatencyClock->AdvanceNs(bytes * gNsPerByte);
}

EFI_STATUS EFIAPI SlowStartRequest(const EFI_I2C_MASTER_PROTOCOL *This, UINTN slaveAddress,
                                   EFI_I2C_REQUEST_PACKET *packet, EFI_EVENT event,
                                   EFI_STATUS *i2cStatus) {
  const EFI_STATUS status = gStartRequest(This, slaveAddress, packet, event, i2cStatus);
  // Charged after the real call and whatever its status. The lengths of all operations are summed,
  // so a write of 3 bytes and a read of 8 cost 11.
  if (packet != nullptr) {
    uint64_t bytes = 0;
    for (UINTN i = 0; i < packet->OperationCount; ++i) bytes += packet->Operation[i].LengthInBytes;
    Charge(bytes);
  }
  return status;
}

EFI_STATUS EFIAPI SlowBulkTransfer(EFI_USB_IO_PROTOCOL *This, uint8_t endpoint, void *data,
                                   UINTN *length, UINTN timeout, uint32_t *usbStatus) {
  const EFI_STATUS status = gBulkTransfer(This, endpoint, data, length, timeout, usbStatus);
  // Read after the call, because a bulk transfer updates the length to the count it moved.
  if (length != nullptr) Charge(*length);
  return status;
}

EFI_STATUS EFIAPI SlowControlTransfer(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_REQUEST *request,
                                      EFI_USB_DATA_DIRECTION direction, uint32_t timeout,
                                      void *data, UINTN length, uint32_t *usbStatus) {
  const EFI_STATUS status =
      gControlTransfer(This, request, direction, timeout, data, length, usbStatus);
  // The request structure travels too, so a transfer without data still costs time.
  Charge(sizeof(EFI_USB_DEVICE_REQUEST) + length);
  return status;
}

void SlowDown(EFI_USB_IO_PROTOCOL *usb) {
  // Without this test a second call would save the wrapper as its own original, and the next
  // transfer would recurse without end.
  if (usb->UsbBulkTransfer != &SlowBulkTransfer) {
    gBulkTransfer = usb->UsbBulkTransfer;
    usb->UsbBulkTransfer = &SlowBulkTransfer;
  }
  if (usb->UsbControlTransfer != &SlowControlTransfer) {
    gControlTransfer = usb->UsbControlTransfer;
    usb->UsbControlTransfer = &SlowControlTransfer;
  }
}

}  // namespace

void InjectCarrierLatency(sim::Machine &machine, uint64_t nsPerByte) {
  // Only the address is kept, so the machine must outlive every charged transfer.
  gLatencyClock = &machine.board.Clock();
  gNsPerByte = nsPerByte;
  SlowDown(machine.usb.BmcDevice().Protocol());
  for (auto &other : machine.usb.OtherDevices()) SlowDown(other->Protocol());
  // The I2C master is reached only after its installer has run, so the patch is deferred: the
  // installer is wrapped, and the newest master is changed after each run.
  machine.configurePlatform = [](sim::Machine &m) {
    auto &installers = m.platform()->extraInstallers;
    // Copied before the entry is replaced; otherwise the new installer would call itself.
    auto original = installers["i2cMaster"];
    installers["i2cMaster"] = [&m, original] {
      original();
      EFI_I2C_MASTER_PROTOCOL *protocol = m.I2cMasters().back()->Protocol();
      if (protocol->StartRequest != &SlowStartRequest) {
        gStartRequest = protocol->StartRequest;
        protocol->StartRequest = &SlowStartRequest;
      }
    };
  };
}

CarrierLatencyTotals CarrierLatencyCharged() { return gCharged; }
void ResetCarrierLatencyCharged() { gCharged = {}; }

// --- bus observer ---------------------------------------------------------

namespace {
constexpr uint8_t kStatusObf = 0x01;
constexpr uint8_t kStatusIbf = 0x02;
constexpr uint32_t kPmCountMask = 0xFFFFFF;
}  // namespace

BusObserver::BusObserver(sim::Machine &machine) : board_(machine.board) {
  // Earlier observers stay in the chain and see each access first. The callback captures this
  // object's address, so the observer must not move or be destroyed while the board can still call
  // it.
  auto previous = machine.board.onAccess;
  machine.board.onAccess = [this, previous](const sim::BusAccess &access) {
    if (previous) previous(access);
    See(access);
  };
}

void BusObserver::Reset() {
  // Empties the pending timer reads, so that they cannot leak into the first delay after the
  // reset.
  Flush();
  delays_.clear();
  kcsStatusReads_ = kcsDataReads_ = kcsDataWrites_ = kcsCommandWrites_ = 0;
  pmTimerReads_ = portAccesses_ = accesses_ = watchedWrites_ = 0;
}

const std::vector<Delay> &BusObserver::Delays() {
  // The last sequence may have no later access to end it, so it is closed here.
  Flush();
  return delays_;
}

// A delay of the driver reads the timer twice with no spin-loop hint between
// (the target, then the first reading) and then once after every pause. In
// a run of readings with no pause between them the last two therefore begin
// a wait; a third one before them is the last reading of the wait before
// (back-to-back waits with nothing on the bus between them, as the USB busy
// pauses are: the transfers between them do not touch the bus). Without a
// port-access cost such a run is also one instant of virtual time.
void BusObserver::Flush() {
  // Splits the pending reads into runs with equal pause counts. Counts 0,0,1,2,2,2,3 form runs at
  // indexes 0-1, 2, 3-5 and 6; the runs of two or more start waits at 0 and 4, giving delays over
  // reads 0-3 and 4-6.
  const size_t n = reads_.size();
  std::vector<size_t> starts;
  size_t i = 0;
  while (i < n) {
    size_t j = i;
    while (j + 1 < n && reads_[j + 1].pauses == reads_[i].pauses) ++j;
    const size_t length = j - i + 1;
    if (length >= 2) starts.push_back(j - 1);
    i = j + 1;
  }
  // Without such a pair, all the reads count as one delay from the first.
  if (starts.empty() && n != 0) starts.push_back(0);
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t first = starts[k];
    const size_t last = k + 1 < starts.size() ? starts[k + 1] - 1 : n - 1;
    // The mask keeps the difference right across a counter wrap: from 0xFFFFF0 to 0x000010 is 0x20
    // ticks. Only the first delay directly follows the access that set the cause; later ones get
    // Other.
    Delay delay{reads_[first].timeNs, reads_[last].timeNs,
                (reads_[last].reading - reads_[first].reading) & kPmCountMask,
                k == 0 ? sequenceCause_ : DelayCause::Other};
    delays_.push_back(delay);
  }
  reads_.clear();
}

void BusObserver::See(const sim::BusAccess &access) {
  ++accesses_;
  if (access.space == sim::BusSpace::Io) ++portAccesses_;
  if (access.space == sim::BusSpace::Mmio && access.write && access.address == watchedAddress_) {
    ++watchedWrites_;
  }
  const bool pmRead =
      access.space == sim::BusSpace::Io && !access.write && access.address == kBoard.PmTimerPort;
  if (pmRead) {
    ++pmTimerReads_;
    if (reads_.empty()) {
      sequenceCause_ = DelayCause::Other;
      if (havePrevious_ && previous_.space == sim::BusSpace::Io && !previous_.write &&
          previous_.address == kBoard.KcsStatusCommandPort) {
        const uint8_t status = static_cast<uint8_t>(previous_.value);
        const uint8_t state = status >> 6;
        if ((status & kStatusIbf) != 0) {
          sequenceCause_ = DelayCause::KcsIbfSet;
        } else if ((status & kStatusObf) == 0 && state <= 1) {
          sequenceCause_ = DelayCause::KcsObfClear;
        }
      }
    }
    reads_.push_back(TimerRead{access.timeNs, access.value & kPmCountMask, board_.PauseCount()});
    return;
  }
  Flush();
  previous_ = access;
  havePrevious_ = true;
  if (access.space != sim::BusSpace::Io) return;
  if (access.address == kBoard.KcsStatusCommandPort) {
    if (access.write) {
      ++kcsCommandWrites_;
    } else {
      ++kcsStatusReads_;
    }
  } else if (access.address == kBoard.KcsDataPort) {
    if (access.write) {
      ++kcsDataWrites_;
    } else {
      ++kcsDataReads_;
    }
  }
}

KcsImageBytes KcsBytes(const sim::KcsDevice &kcs) {
  // Counts words up to the first that opens a parenthesis: "20 01 (note)" gives 2.
  auto count = [](const std::string &detail) {
    uint64_t n = 0;
    std::istringstream in(detail);
    std::string token;
    while (in >> token && token[0] != '(') ++n;
    return n;
  };
  KcsImageBytes bytes;
  for (const auto &event : kcs.Phases()) {
    // Transfers are counted at the end of the write, so one that never reaches ReadStart still
    // counts, with no response bytes.
    if (event.phase == sim::KcsPhase::WriteEnd) {
      ++bytes.transfers;
      bytes.requestBytes += count(event.detail);
    } else if (event.phase == sim::KcsPhase::ReadStart) {
      bytes.responseBytes += count(event.detail);
    }
  }
  return bytes;
}

}  // namespace bench

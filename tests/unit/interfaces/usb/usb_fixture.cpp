// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "usb_fixture.h"

#include <cstdio>

#include "base/status_code_reporter.h"

namespace usbtest {

// Spelled exactly as Recoveries() prints its records, since tests compare the two lists: 81 is the
// bulk IN endpoint, 02 the bulk OUT.
std::vector<std::string> FullRecovery() { return {"reset", "clearHalt 81", "clearHalt 02"}; }

UsbTest::UsbTest() {
  sim::SetActiveBoard(&board);
  for (size_t i = 0; i < bmc.app.deviceId.size(); ++i) {
    // Distinct, non-zero bytes (0x40, 0x41, 0x42, ...), so a response that is shifted or left
    // unfilled fails the comparison.
    bmc.app.deviceId[i] = static_cast<uint8_t>(0x40 + i);
  }
}

// Runs before the members are destroyed, so the active-board pointer is cleared while the board
// still exists.
UsbTest::~UsbTest() { sim::SetActiveBoard(nullptr); }

void UsbTest::ExitBootServices() {
  ASSERT_EQ(StatusCodeReporterInitialize(nullptr, nullptr), EFI_SUCCESS);
  fw.ExitBootServices();
  ASSERT_TRUE(StatusCodeReporterBootServicesGone());
}

void UsbTest::Ready(uint16_t timeoutMs) {
  // Timeout and devices must be in place before UsbInitialize, which takes both; with no device on
  // the bus it returns EFI_NOT_FOUND and State becomes 2.
  pcd.SetUsbBulkTimeout(timeoutMs);
  pcd.Install(fw);
  bus.Install(fw);
  ASSERT_EQ(UsbInitialize(area()), EFI_SUCCESS);
  ASSERT_NE(area()->Usb, nullptr);
  ASSERT_EQ(area()->Usb->State, 1);
}

EFI_STATUS UsbTest::Send(uint8_t netFn, uint8_t lun, uint8_t command, const Bytes &data,
                         uint8_t *response, uint32_t *size, uint8_t *completionCode,
                         uint32_t type) {
  return UsbSendCommand(
      area(), netFn, lun, command, data.empty() ? nullptr : const_cast<uint8_t *>(data.data()),
      static_cast<uint32_t>(data.size()), response, size, completionCode, type, 0);
}

EFI_STATUS UsbTest::GetDeviceId(Bytes *out, uint8_t *completionCode) {
  uint8_t response[64] = {};
  uint32_t size = sizeof(response);
  EFI_STATUS status = Send(0x06, 0, 0x01, {}, response, &size, completionCode);
  // size holds the capacity going in and the response length coming out; a failed poll leaves it
  // at 64, so *out then gets 64 zero bytes.
  if (out != nullptr) out->assign(response, response + size);
  return status;
}

std::vector<std::string> UsbTest::Recoveries() {
  std::vector<std::string> out;
  for (const sim::UsbRecoveryRecord &r : bus.Function().Recoveries()) {
    if (r.kind == "reset") {
      out.push_back("reset");
    } else {
      char text[32];
      // Two upper-case hex digits: endpoint 0x02 gives "clearHalt 02".
      std::snprintf(text, sizeof(text), "%s %02X", r.kind.c_str(), r.endpoint);
      out.push_back(text);
    }
  }
  return out;
}

std::vector<sim::UsbTransferRecord> UsbTest::BulkOn(uint8_t endpoint) {
  std::vector<sim::UsbTransferRecord> out;
  for (const sim::UsbTransferRecord &r : bus.BmcDevice().Log()) {
    if (!r.control && r.endpoint == endpoint) out.push_back(r);
  }
  return out;
}

}  // namespace usbtest

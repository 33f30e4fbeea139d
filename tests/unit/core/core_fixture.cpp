// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "core_fixture.h"

#include "base/driver_events.h"
#include "base/mem.h"
#include "base/pool.h"
#include "core/startup.h"
#include "core/transport.h"
#include "include/server_setup.h"

namespace coretest {

std::vector<StatusCodeReport> gReports;
std::vector<ConsoleCall> gConsole;
std::vector<std::pair<UINTN, uint8_t>> gPcdSet8;

namespace {

EFI_STATUS EFIAPI RecordStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                                   uint32_t instance, const EFI_GUID *callerId,
                                   EFI_STATUS_CODE_DATA *data) {
  gReports.push_back({type, value, instance, callerId ? *callerId : EFI_GUID{}, data == nullptr});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleShow(PostMessageProtocol *, uint8_t attribute, const char *text) {
  gConsole.push_back({2, attribute, text ? text : "", 0, 0});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleControl(PostMessageProtocol *, uint8_t mode, UINTN a1, UINTN a2) {
  gConsole.push_back({4, mode, "", a1, a2});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PcdSet8(UINTN token, uint8_t value) {
  gPcdSet8.emplace_back(token, value);
  return EFI_SUCCESS;
}

}  // namespace

CoreTest::CoreTest() {
  sim::SetActiveBoard(&board);
  board.onAccess = [this](const sim::BusAccess &access) {
    if (failOnTraffic_) {
      ADD_FAILURE() << "unexpected bus access at 0x" << std::hex << access.address;
    }
    if (access.space == sim::BusSpace::Io && access.address == kBoard.PmTimerPort) {
      if (!inPmWait_) pmWaits_.emplace_back(access.timeNs, access.timeNs);
      inPmWait_ = true;
      pmWaits_.back().second = access.timeNs;
      return;
    }
    inPmWait_ = false;
    bus_.push_back(access);
  };
  ResetStubs();
  gActivityPadProbe = [this] { return ActivityDw0(); };
  // Nothing drives the activity line back: its input reads low, so DW0
  // words show only what the driver wrote.
  chipset.gpio.SetInput(kActivityPad, false);
  gReports.clear();
  gConsole.clear();
  gPcdSet8.clear();
}

CoreTest::~CoreTest() {
  board.onAccess = nullptr;
  ResetStubs();
  sim::SetActiveBoard(nullptr);
}

void CoreTest::InstallStatusCodeProtocol() {
  statusCode_.ReportStatusCode = RecordStatusCode;
  fw.InstallProtocol(nullptr, kStatusCodeRuntimeProtocolGuid, &statusCode_);
}

void CoreTest::InstallConsole() {
  console_.ShowText = ConsoleShow;
  console_.Control = ConsoleControl;
  fw.InstallProtocol(nullptr, kPostMessageProtocolGuid, &console_);
}

void CoreTest::InstallPcd() {
  pcd_.Set8 = PcdSet8;
  fw.InstallProtocol(nullptr, kPcdProtocolGuid, &pcd_);
}

IpmiInstance *CoreTest::MakeInstance(uint32_t interfaceType) {
  auto *instance =
      static_cast<IpmiInstance *>(AllocateZeroPool(EfiRuntimeServicesData, sizeof(IpmiInstance)));
  instance->InterfaceType = interfaceType;
  driver.SetInstance(instance);
  // The stub back-ends' inits report what a test scripted; the instance is
  // what the fixture hands out.
  (void)InitializeTransport();
  return instance;
}

std::vector<sim::BusAccess> CoreTest::MmioWrites(uint64_t address) const {
  std::vector<sim::BusAccess> writes;
  for (const auto &access : bus_) {
    if (access.space == sim::BusSpace::Mmio && access.write && access.address == address) {
      for (uint64_t i = 0; i < access.repeat; ++i) writes.push_back(access);
    }
  }
  return writes;
}

std::vector<uint32_t> CoreTest::MmioWriteValues(uint64_t address) const {
  std::vector<uint32_t> values;
  for (const auto &access : MmioWrites(address)) values.push_back(access.value);
  return values;
}

std::vector<uint8_t> CoreTest::PostCodes() const {
  std::vector<uint8_t> codes;
  for (const auto &code : chipset.postCodes.Codes()) codes.push_back(code.value);
  return codes;
}

size_t CoreTest::MmioReadCount(uint64_t address) const {
  size_t count = 0;
  for (const auto &access : bus_) {
    if (access.space == sim::BusSpace::Mmio && !access.write && access.address == address) {
      count += access.repeat;
    }
  }
  return count;
}

void CoreTest::BmcReadyAfterSeconds(uint64_t seconds) {
  // The input reads 0 once the BMC is up.
  chipset.gpio.SetInput(kBmcReadyPad, true);
  chipset.gpio.ScheduleInput(kBmcReadyPad, board.Clock().NowNs() + seconds * 1000000000ull, false);
}

void CoreTest::SetBypassPad(bool low) { chipset.gpio.SetInput(kBypassPad, !low); }

void CoreTest::PutServerSetup(std::map<uint32_t, uint8_t> fields, size_t size) {
  std::vector<uint8_t> data(size, 0);
  for (auto [offset, value] : fields) {
    if (offset < size) data[offset] = value;
  }
  fw.PutVariable(kServerSetupName, kServerSetupGuid,
                 EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, data);
}

std::vector<std::string> CoreTest::DriverProtocols() const {
  std::vector<std::string> names;
  if (IpmiDriverHandle() == nullptr) return names;
  for (const auto &[guid, interface] : fw.ProtocolsOn(IpmiDriverHandle())) {
    (void)interface;
    names.push_back(GuidText(guid));
  }
  return names;
}

BmcScript ScriptFor(BmcAnswers &answers) {
  return [&answers](const SentRequest &request, std::vector<uint8_t> &response) -> EFI_STATUS {
    if (request.netFn == 0x06 && request.command == 0x04) {
      ++answers.selfTestRequests;
      if (answers.selfTest.empty()) return answers.selfTestFailure;
      response = answers.selfTest;
      return EFI_SUCCESS;
    }
    if (request.netFn == 0x06 && request.command == 0x01) {
      ++answers.deviceIdRequests;
      if (answers.deviceId.empty()) return EFI_TIMEOUT;
      response = answers.deviceId;
      return EFI_SUCCESS;
    }
    response = {0xC1};  // invalid command
    return EFI_DEVICE_ERROR;
  };
}

std::string GuidText(const EFI_GUID &guid) { return sim::GuidToString(guid); }

}  // namespace coretest

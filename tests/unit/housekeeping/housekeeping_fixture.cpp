// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tests/unit/housekeeping/housekeeping_fixture.h"

#include <cstdio>

#include "housekeeping/bmc_settings_protocol.h"
#include "include/ipmi_types.h"
#include "include/server_setup.h"
#include "sim/bmc/direct_transport.h"

namespace hktest {

HousekeepingTest *HousekeepingTest::active_ = nullptr;

HousekeepingTest::HousekeepingTest() {
  firmware = std::make_unique<sim::SimFirmware>(clock);
  instance.Signature = kIpmiInstanceSignature;
  instance.BmcAddress = kBmcSlaveAddress;
  instance.InterfaceType = InterfaceTypeKcs;
  instance.Transport.Revision = kIpmiTransportRevision;
  instance.Transport.SendCommand = &RouteToBmc;
  active_ = this;
  driver.Bind(*firmware);
  driver.SetInstance(&instance);
}

HousekeepingTest::~HousekeepingTest() { active_ = nullptr; }

void HousekeepingTest::NextBoot() {
  std::vector<sim::Variable> kept;
  for (const sim::Variable &variable : firmware->Variables()) {
    if ((variable.attributes & EFI_VARIABLE_NON_VOLATILE) != 0) kept.push_back(variable);
  }
  firmware.reset();
  firmware = std::make_unique<sim::SimFirmware>(clock);
  for (const sim::Variable &variable : kept) {
    firmware->PutVariable(variable.name, variable.guid, variable.attributes, variable.data);
  }
  bmc.ClearLog();
  capacities_.clear();
  driver.NextBoot(*firmware);
}

std::vector<sim::IpmiRequest> HousekeepingTest::Requests() const {
  std::vector<sim::IpmiRequest> out;
  for (const sim::IpmiExchange &exchange : bmc.Log()) out.push_back(exchange.request);
  return out;
}

std::vector<sim::IpmiRequest> HousekeepingTest::Requests(uint8_t netFn, uint8_t command) const {
  return bmc.Requests(netFn, command);
}

std::vector<std::string> HousekeepingTest::CommandTrace() const { return bmc.CommandTrace(); }

void HousekeepingTest::PutServerSetup(uint8_t selFullPolicy) {
  std::vector<uint8_t> setup(kServerSetupSize);
  for (size_t i = 0; i < setup.size(); ++i) setup[i] = static_cast<uint8_t>(i * 7 + 3);
  setup[ServerSetup::SelFullPolicy] = selFullPolicy;
  firmware->PutVariable(kServerSetupName, kServerSetupGuid,
                        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                            EFI_VARIABLE_RUNTIME_ACCESS,
                        setup);
}

EFI_HANDLE HousekeepingTest::InstallDummy(const EFI_GUID &guid) {
  return firmware->InstallProtocol(nullptr, guid, dummyInterface_);
}

// The completion-code rule of every back-end, and their size checks: a
// response that does not fit the offered size is refused.
EFI_STATUS EFIAPI HousekeepingTest::RouteToBmc(IpmiTransport *This, uint8_t NetFn, uint8_t Lun,
                                               uint8_t Command, uint8_t *RequestData,
                                               uint8_t RequestDataSize, uint8_t *ResponseData,
                                               uint8_t *ResponseDataSize) {
  HousekeepingTest *self = active_;
  if (self == nullptr) {
    ADD_FAILURE() << "a command was sent with no test running";
    return EFI_NOT_READY;
  }
  EXPECT_EQ(This, &self->instance.Transport) << "sent through another transport";
  if (ResponseDataSize != nullptr) self->capacities_.push_back(*ResponseDataSize);
  return sim::AnswerFromModel(self->bmc, NetFn, Lun, Command, RequestData, RequestDataSize,
                              ResponseData, ResponseDataSize);
}

EFI_TIME Time(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
              uint8_t second) {
  EFI_TIME time{};
  time.Year = year;
  time.Month = month;
  time.Day = day;
  time.Hour = hour;
  time.Minute = minute;
  time.Second = second;
  time.TimeZone = 0x07FF;  // unspecified
  return time;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int value : values) out.push_back(static_cast<uint8_t>(value));
  return out;
}

}  // namespace hktest

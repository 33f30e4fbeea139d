// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tests/unit/tables/tables_fixture.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "interfaces/kcs.h"
#include "sim/bmc/direct_transport.h"

namespace tablestest {

// Builds a simulated platform for each test and carries the driver's IPMI commands into the BMC
// model. The transport callback is a static function, so active_ tells it which test is running;
// this works for one live fixture at a time. The constructor connects the driver to the firmware
// and the instance, but the tables and the self-test log appear when a test calls the matching
// Install method. The free functions at the end help tests to read published tables and fixture
// files.
TablesTest *TablesTest::active_ = nullptr;

TablesTest::TablesTest() {
  firmware = std::make_unique<sim::SimFirmware>(clock);
  smbios = std::make_unique<sim::SimSmbios>();
  // The ACPI model keeps to the firmware it is given here, so the firmware has to be created
  // first.
  acpi = std::make_unique<sim::SimAcpi>(firmware.get());
  instance.Signature = kIpmiInstanceSignature;
  instance.BmcAddress = kBmcSlaveAddress;
  instance.Transport.Revision = kIpmiTransportRevision;
  instance.Transport.SendCommand = &RouteToBmc;
  SelectInterface(InterfaceTypeKcs, true);
  // Set before the driver is bound, so that a command sent during binding would already find its
  // test.
  active_ = this;
  driver.Bind(*firmware);
  driver.SetInstance(&instance);
}

// This body runs before the members are destroyed. A command sent during their teardown therefore
// meets the null check in RouteToBmc and fails the test.
TablesTest::~TablesTest() { active_ = nullptr; }

// The selected type and the ready flags are independent, so a test can select an interface that is
// not ready. A later call sets all of them again: flags left out go back to not ready.
void TablesTest::SelectInterface(uint32_t interfaceType, bool kcsReady, bool btReady,
                                 bool ssifReady) {
  instance.InterfaceType = interfaceType;
  kcs.State = kcsReady ? kInterfaceStateReady : kInterfaceStateWaiting;
  // Ready here means there too: on a board with another carrier, as if the
  // KCS probe had been answered (no board to probe in these tests).
  kcs.Presence = kcsReady ? kKcsPresenceShown : kKcsPresenceUnknown;
  instance.Area.Kcs = &kcs;
  instance.Area.Bt.State = btReady ? kInterfaceStateReady : kInterfaceStateNotInitialised;
  instance.Area.Ssif.State = ssifReady ? kInterfaceStateReady : kInterfaceStateNotInitialised;
}

// The array index is the position in the response with the completion code at 0, so r[3] is
// firmware revision 1. The returned pointer is the fixture's own log, which a test can go on
// changing after the installation.
BmcSelfTestLog *TablesTest::InstallSelfTestLog(uint8_t firmwareRevision1, uint8_t firmwareRevision2,
                                               uint8_t ipmiVersion, uint8_t manufacturer1,
                                               uint8_t manufacturer2, bool valid) {
  // Clears what an earlier call left, including the response bytes not set below.
  selfTestLog = BmcSelfTestLog{};
  selfTestLog.DeviceIdValid = valid ? 1 : 0;
  uint8_t *r = selfTestLog.DeviceIdResponse;
  r[0] = 0x00;  // completion code
  r[1] = 0x20;  // device ID
  r[2] = 0x01;  // device revision
  r[3] = firmwareRevision1;
  r[4] = firmwareRevision2;
  r[5] = ipmiVersion;
  r[6] = 0xBF;  // additional device support
  r[7] = manufacturer1;
  r[8] = manufacturer2;
  r[9] = 0x00;
  firmware->InstallProtocol(nullptr, kBmcSelfTestLogProtocolGuid, &selfTestLog);
  return &selfTestLog;
}

void TablesTest::InstallSmbios(const nlohmann::json &config) {
  smbios->Configure(config);
  smbios->Install(*firmware);
}

void TablesTest::InstallAcpi(const std::vector<uint8_t> &dsdt,
                             const std::vector<sim::SimAcpi::FadtSpec> &fadts,
                             const nlohmann::json &config) {
  acpi->Configure(config);
  // The built-in DSDT is fetched after Configure has run, and the tables are set before Install
  // publishes them.
  acpi->SetPlatformTables(dsdt.empty() ? acpi->Dsdt() : dsdt, fadts);
  acpi->Install();
}

std::vector<sim::IpmiRequest> TablesTest::Requests(uint8_t netFn, uint8_t command) const {
  return bmc.Requests(netFn, command);
}

std::vector<std::string> TablesTest::CommandTrace() const { return bmc.CommandTrace(); }

size_t TablesTest::LiveBootServicesBytes() const {
  return firmware->LiveBytes(EfiBootServicesData);
}

// The completion-code rule of every back-end and their size check.
EFI_STATUS EFIAPI TablesTest::RouteToBmc(IpmiTransport *This, uint8_t NetFn, uint8_t Lun,
                                         uint8_t Command, uint8_t *RequestData,
                                         uint8_t RequestDataSize, uint8_t *ResponseData,
                                         uint8_t *ResponseDataSize) {
  TablesTest *self = active_;
  // Reports a failure and returns an error instead of following a null pointer.
  if (self == nullptr) {
    ADD_FAILURE() << "a command was sent with no test running";
    return EFI_NOT_READY;
  }
  // An EXPECT, since the ASSERT macros need a function returning void; the command is still
  // answered after a mismatch.
  EXPECT_EQ(This, &self->instance.Transport) << "sent through another transport";
  return sim::AnswerFromModel(self->bmc, NetFn, Lun, Command, RequestData, RequestDataSize,
                              ResponseData, ResponseDataSize);
}

std::vector<EFI_SMBIOS_HANDLE> PublishedHandles(const sim::SimSmbios &smbios) {
  const std::vector<uint8_t> table = smbios.TableBytes();
  std::vector<EFI_SMBIOS_HANDLE> handles;
  size_t at = 0;
  while (at + 4 <= table.size()) {
    handles.push_back(static_cast<EFI_SMBIOS_HANDLE>(table[at + 2] | (table[at + 3] << 8)));
    // The strings start after the formatted area and end with two zeros. For a type 127 record of
    // length 4 the zeros follow at once, so the next record would start 6 bytes on. If they are
    // missing, the scan stops at the end of the table and the outer loop ends.
    size_t end = at + table[at + 1];
    while (end + 1 < table.size() && !(table[end] == 0 && table[end + 1] == 0)) ++end;
    at = end + 2;
  }
  return handles;
}

// A file that cannot be opened marks the test as failed but does not stop it; the caller gets an
// empty vector.
std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> Fixture(const std::string &name) {
  return ReadFile(std::string(TABLES_FIXTURE_DIR) + "/" + name + ".aml");
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int value : values) out.push_back(static_cast<uint8_t>(value));
  return out;
}

}  // namespace tablestest

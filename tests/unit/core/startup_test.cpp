// SPDX-License-Identifier: BSD-2-Clause-Patent
// Start-up, one step at a time: the firmware refuses the service call of one
// step, and the run shows what that step's failure costs. A step whose
// failure the driver lives without takes nothing back and the start goes
// on; a refused IpmiTransport takes back every step before it, newest
// first, and gives the instance up; after IpmiTransport nothing is taken
// back, and the failure is the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/driver_events.h"
#include "base/status_code_reporter.h"
#include "core/startup.h"
#include "core/transport.h"
#include "core_fixture.h"
#include "housekeeping/boot_watchdog.h"
#include "housekeeping/sel_time.h"
#include "include/bmc_self_test_log.h"
#include "include/bmc_settings.h"
#include "include/ipmi_transport.h"
#include "include/ipmi_types.h"
#include "tables/smbios_records.h"
#include "tables/spmi_table.h"

namespace coretest {
namespace {

// The events the run creates, by what they are for. The CMOS-clear check's
// handler is private to the driver: its event is the one TPL_CALLBACK event
// without a group whose handler is none of the public ones.
std::string EventName(EFI_EVENT_NOTIFY notify, EFI_TPL tpl, bool grouped) {
  if (notify == OnRtcReady) return "SEL time";
  if (notify == InstallSpmiTables) return "SPMI";
  if (notify == SmbiosNotify) return "SMBIOS";
  if (notify == ConvertTransportPointers) return "address change";
  if (notify == OnReadyToBootWatchdog) return "boot watchdog";
  if (tpl == TPL_CALLBACK && !grouped) return "CMOS clear";
  return "other";
}

// Boot services that pass every call on to the simulated firmware and keep
// the events created and closed, in order; the creation of the event named
// in gRefusedEvent is refused as the firmware refuses it without memory.
struct CreatedEvent {
  EFI_EVENT event;
  std::string name;
};
std::vector<CreatedEvent> gCreated;
std::vector<std::string> gClosed;
std::string gRefusedEvent;
int gRefusals;
EFI_BOOT_SERVICES *gFirmwareServices = nullptr;

EFI_STATUS Created(const std::string &name, EFI_STATUS status, EFI_EVENT *event) {
  if (!EfiError(status)) gCreated.push_back({*event, name});
  return status;
}

EFI_STATUS EFIAPI RecordCreateEvent(uint32_t type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify,
                                    void *context, EFI_EVENT *event) {
  const std::string name = EventName(notify, tpl, false);
  if (name == gRefusedEvent) {
    ++gRefusals;
    return EFI_OUT_OF_RESOURCES;
  }
  return Created(name, gFirmwareServices->CreateEvent(type, tpl, notify, context, event), event);
}

EFI_STATUS EFIAPI RecordCreateEventEx(uint32_t type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify,
                                      const void *context, const EFI_GUID *group,
                                      EFI_EVENT *event) {
  const std::string name = EventName(notify, tpl, group != nullptr);
  if (name == gRefusedEvent) {
    ++gRefusals;
    return EFI_OUT_OF_RESOURCES;
  }
  return Created(name, gFirmwareServices->CreateEventEx(type, tpl, notify, context, group, event),
                 event);
}

EFI_STATUS EFIAPI RecordCloseEvent(EFI_EVENT event) {
  for (const CreatedEvent &created : gCreated) {
    if (created.event == event) gClosed.push_back(created.name);
  }
  return gFirmwareServices->CloseEvent(event);
}

// Which call of the run the firmware refuses.
enum class Refused : uint8_t {
  Event,       // the creation of the event named
  Install,     // the nth InstallProtocolInterface: 1 the log, 2 IpmiTransport, 3 the settings
  Allocation,  // the nth allocation: 1 the log, 2 the settings block
};

struct StepCase {
  const char *name;
  Refused refused;
  const char *event;  // Refused::Event
  uint64_t nth;       // Refused::Install and Refused::Allocation
  EFI_STATUS result;
  std::vector<std::string> closed;     // the events the run closed, in order
  std::vector<std::string> protocols;  // what the driver handle carries afterwards
  bool instanceKept;
};

void PrintTo(const StepCase &c, std::ostream *os) { *os << c.name; }

const std::string kLog = "9FE6A332-1A1F-43E3-BD25-F7891C6FC74A";
const std::string kTransport = "4A1D0E66-5271-4E22-83FE-90921B748213";
const std::string kSettings = "B32CC448-D76A-416D-8C9A-35D58C07B85E";

class StartupStepTest : public CoreTest, public testing::WithParamInterface<StepCase> {
 protected:
  void SetUp() override {
    InstallStatusCodeProtocol();
    (void)StatusCodeReporterInitialize(nullptr, nullptr);
    instance = MakeInstance(InterfaceTypeKcs);
    SetBypassPad(false);
    gBmc = ScriptFor(answers);
    gCreated.clear();
    gClosed.clear();
    gRefusedEvent.clear();
    gRefusals = 0;
  }

  IpmiInstance *instance = nullptr;
  BmcAnswers answers;
};

// The deferred start, at TPL_NOTIFY: every step that arms work leaves an
// event behind (the CMOS-clear check too, which waits for the TPL to drop),
// and none of the armed handlers runs during the run.
TEST_P(StartupStepTest, TakesBackExactlyTheStepsItsContractNames) {
  const StepCase &c = GetParam();
  if (c.refused == Refused::Event) gRefusedEvent = c.event;
  if (c.refused == Refused::Install) fw.FailService("InstallProtocolInterface", EFI_ABORTED, c.nth);
  if (c.refused == Refused::Allocation) fw.FailAllocationAt(c.nth);
  gFirmwareServices = gBS;
  EFI_BOOT_SERVICES recording = *gBS;
  recording.CreateEvent = RecordCreateEvent;
  recording.CreateEventEx = RecordCreateEventEx;
  recording.CloseEvent = RecordCloseEvent;
  gBS = &recording;

  const EFI_TPL old = gBS->RaiseTPL(TPL_NOTIFY);
  const EFI_STATUS status = SelfTestAndInstall();
  gBS = gFirmwareServices;
  // What the run took back is closed; everything else it armed still waits.
  const std::vector<sim::EventInfo> live = fw.LiveEvents();
  for (const CreatedEvent &created : gCreated) {
    const bool armed = std::any_of(live.begin(), live.end(), [&](const sim::EventInfo &event) {
      return event.event == created.event;
    });
    const bool takenBack = std::count(gClosed.begin(), gClosed.end(), created.name) != 0;
    EXPECT_NE(armed, takenBack) << created.name;
  }
  gBS->RestoreTPL(old);

  if (c.refused == Refused::Event) {
    EXPECT_EQ(gRefusals, 1) << "no " << c.event << " event asked for";
  }
  EXPECT_EQ(status, c.result);
  EXPECT_EQ(gClosed, c.closed);
  EXPECT_EQ(DriverProtocols(), c.protocols);
  EXPECT_EQ(gIpmiInstance != nullptr, c.instanceKept);
  if (!c.instanceKept) instance = nullptr;
}

// The refused IpmiTransport takes back, newest first, the CMOS-clear check,
// SMBIOS, SPMI and the SEL time synchronisation that the self-test's caller
// armed first; the log stays (the entry point withdraws it).
INSTANTIATE_TEST_SUITE_P(
    Steps, StartupStepTest,
    testing::Values(
        StepCase{"SelTime",
                 Refused::Event,
                 "SEL time",
                 0,
                 EFI_SUCCESS,
                 {},
                 {kLog, kTransport, kSettings},
                 true},
        StepCase{"SelfTestLogAllocation",
                 Refused::Allocation,
                 "",
                 1,
                 EFI_SUCCESS,
                 {},
                 {kTransport, kSettings},
                 true},
        StepCase{"SelfTestLogInstall",
                 Refused::Install,
                 "",
                 1,
                 EFI_SUCCESS,
                 {},
                 {kTransport, kSettings},
                 true},
        StepCase{"Spmi",
                 Refused::Event,
                 "SPMI",
                 0,
                 EFI_SUCCESS,
                 {},
                 {kLog, kTransport, kSettings},
                 true},
        StepCase{"Smbios",
                 Refused::Event,
                 "SMBIOS",
                 0,
                 EFI_SUCCESS,
                 {},
                 {kLog, kTransport, kSettings},
                 true},
        StepCase{"CmosClear",
                 Refused::Event,
                 "CMOS clear",
                 0,
                 EFI_SUCCESS,
                 {},
                 {kLog, kTransport, kSettings},
                 true},
        StepCase{"Transport",
                 Refused::Install,
                 "",
                 2,
                 EFI_ABORTED,
                 {"CMOS clear", "SMBIOS", "SPMI", "SEL time"},
                 {kLog},
                 false},
        StepCase{"BootWatchdog",
                 Refused::Event,
                 "boot watchdog",
                 0,
                 EFI_SUCCESS,
                 {},
                 {kLog, kTransport, kSettings},
                 true},
        StepCase{"SettingsAllocation",
                 Refused::Allocation,
                 "",
                 2,
                 EFI_SUCCESS,
                 {},
                 {kLog, kTransport},
                 true},
        StepCase{
            "SettingsInstall", Refused::Install, "", 3, EFI_SUCCESS, {}, {kLog, kTransport}, true},
        StepCase{"AddressChange",
                 Refused::Event,
                 "address change",
                 0,
                 EFI_OUT_OF_RESOURCES,
                 {},
                 {kLog, kTransport, kSettings},
                 true}),
    [](const testing::TestParamInfo<StepCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace coretest

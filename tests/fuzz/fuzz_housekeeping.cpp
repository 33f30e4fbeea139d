// SPDX-License-Identifier: BSD-2-Clause-Patent
// The housekeeping commands against a BMC that may answer anything: short
// answers, long ones, any completion code, any status. SyncSelTime (with the
// SEL-full policy of SelFullCleanup), CheckCmosClearRequest and
// SendSystemInfoString must stay inside their buffers, make a bounded number
// of requests, write the variables only as they should, and never send the
// BMC values it did not derive from what it read.
//
// Input, from the front: a mask of the operations to run, the real-time
// clock, "ServerSetup" (size, SEL-full policy), "IpmiCmosClear" (size),
// variable and reset-protocol faults, a System Info string, then the
// transport's answers.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "housekeeping/cmos_clear.h"
#include "housekeeping/firmware_version.h"
#include "housekeeping/sel_erase.h"
#include "housekeeping/sel_time.h"
#include "include/ipmi_commands.h"
#include "include/server_setup.h"
#include "uefi/protocols/well_known_guids.h"

namespace {

constexpr size_t kRequestBound = 4000;

// Requests of one kind in the transport's log.
size_t Count(const fuzz::ScriptedTransport &t, uint8_t netFn, uint8_t command) {
  size_t n = 0;
  for (const auto &r : t.Requests()) n += r.netFn == netFn && r.command == command;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t inputSize) {
  fuzz::ByteStream in(std::vector<uint8_t>(input, input + inputSize), 0);
  const uint8_t mask = in.Next();

  fuzz::World world;
  sim::SimFirmware &fw = *world.firmware;
  fuzz::FakeInstance instance(world, fuzz::ScriptedTransport::SendCommand);

  EFI_TIME rtc{};
  rtc.Year = in.Next16();
  // The simulated clock keeps calendar dates only (it normalises the rest);
  // any year, the years before the SEL epoch included.
  rtc.Month = static_cast<uint8_t>(1 + in.Next() % 12);
  rtc.Day = static_cast<uint8_t>(1 + in.Next() % 28);
  rtc.Hour = static_cast<uint8_t>(in.Next() % 24);
  rtc.Minute = static_cast<uint8_t>(in.Next() % 60);
  rtc.Second = static_cast<uint8_t>(in.Next() % 60);
  fw.SetRtc(rtc);
  const uint8_t faults = in.Next();
  if ((faults & 1) != 0) fw.FailGetTime(EFI_DEVICE_ERROR);

  const uint16_t setupSize = in.Next16() % 1024;
  const uint8_t policy = in.Next();
  if (setupSize != 0) {
    std::vector<uint8_t> setup(setupSize, 0);
    if (setupSize > ServerSetup::SelFullPolicy) setup[ServerSetup::SelFullPolicy] = policy;
    fw.PutVariable(kServerSetupName, kServerSetupGuid, in.Next(), setup);
  }
  const uint8_t cmosSize = in.Next() % 4;
  if (cmosSize != 0) {
    fw.PutVariable(kIpmiCmosClearName, kIpmiCmosClearGuid, kIpmiCmosClearAttributes,
                   std::vector<uint8_t>(cmosSize, 1));
  }
  if ((faults & 2) != 0) fw.FailGetVariable(kServerSetupName, EFI_DEVICE_ERROR, true);
  if ((faults & 4) != 0) fw.FailSetVariable(kIpmiCmosClearName, EFI_WRITE_PROTECTED, true);
  uint8_t resetInterface[8] = {};
  if ((faults & 8) != 0) fw.InstallProtocol(nullptr, kResetArchProtocolGuid, resetInterface);

  const uint8_t encoding = in.Next() % 4;
  std::vector<uint8_t> text = in.Take(in.Next());
  // The caller's string ends where its terminator says (two zero bytes
  // cover UCS-2 too).
  text.push_back(0);
  text.push_back(0);
  if (text.size() % 2 != 0) text.push_back(0);

  fuzz::ScriptedTransport transport(fuzz::ByteStream(in.Take(in.Left()), 0));
  transport.SetLimit(kRequestBound);

  bool reset = false;
  try {
    if ((mask & 1) != 0) (void)SyncSelTime();  // only its effects are checked
    if ((mask & 2) != 0) SelFullCleanup();
    if ((mask & 4) != 0) {
      const size_t before = transport.Requests().size();
      const EFI_STATUS status = CheckCmosClearRequest();
      // Ten idle checks before the flags and ten before the acknowledgement.
      FUZZ_CHECK(transport.Requests().size() - before <= 10 + 1 + 10 + 1);
      auto variable = fw.FindVariable(kIpmiCmosClearName, kIpmiCmosClearGuid);
      if (variable) {
        // Only ever the one byte the driver records (or what it failed to delete).
        FUZZ_CHECK((variable->data == std::vector<uint8_t>{1}) || (faults & 4) != 0 ||
                   cmosSize > 1);
      }
      (void)status;
    }
    if ((mask & 8) != 0) {
      const EFI_STATUS status = SendSystemInfoString(text.data(), 1, encoding);
      if (encoding > 2) FUZZ_CHECK(status == EFI_INVALID_PARAMETER);
    }
  } catch (const sim::SystemReset &) {
    // The CMOS clear request ends the boot when the reset service is there.
    reset = true;
  }
  FUZZ_CHECK(transport.Requests().size() <= kRequestBound);

  // A new SEL time is the real-time clock's, converted.
  uint32_t seconds = 0;
  const bool converted = EfiTimeToSelSeconds(&rtc, &seconds) == EFI_SUCCESS;
  for (const auto &r : transport.Requests()) {
    if (r.netFn == kNetFnStorage && r.command == IpmiStorage::kSetSelTime) {
      FUZZ_CHECK(converted && (faults & 1) == 0);
      FUZZ_CHECK(r.data.size() == 4);
      const uint32_t sent = r.data[0] | (r.data[1] << 8) | (r.data[2] << 16) |
                            (static_cast<uint32_t>(r.data[3]) << 24);
      // The clock may have moved by the stalls of the requests before.
      FUZZ_CHECK(sent - seconds < 3600);
    }
    if (r.netFn == kNetFnChassis && r.command == IpmiChassis::kSetSystemBootOptions) {
      // The acknowledgement of a CMOS clear request drops the clear bit.
      FUZZ_CHECK(r.data.size() == 6 && r.data[0] == 0x05 && (r.data[2] & 0x80) == 0);
    }
  }
  // An erase only by the policy in "ServerSetup".
  if (Count(transport, kNetFnStorage, IpmiStorage::kClearSel) != 0) {
    FUZZ_CHECK(policy == 1 && (faults & 2) == 0 && setupSize > ServerSetup::SelFullPolicy);
  }
  if (Count(transport, kNetFnStorage, IpmiStorage::kDeleteSelEntry) != 0) {
    FUZZ_CHECK(policy == 2 && (faults & 2) == 0 && setupSize > ServerSetup::SelFullPolicy);
  }
  if (reset) FUZZ_CHECK((faults & 8) != 0);

  world.CheckNoLeak();
  return 0;
}

// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whole boots of the driver (linked in, started through its entry point) on
// the simulated board, firmware and BMC, with "ServerSetup" and
// "IpmiCmosClear" of any size, attributes and content, variable services
// that may fail, and a BMC whose every answer may be replaced by any
// completion code and data: the self-test, Get Device ID, the interface
// capabilities, the boot options and the SEL commands all see them. Then
// the settings protocol reads and writes "ServerSetup" with any record.
//
// A boot must end with a status the entry point may return and without a
// firmware rule broken; a failed entry leaves nothing of the driver behind;
// a successful one keeps no boot-services memory but the self-test record;
// the settings protocol changes only its seven bytes of the variable.
//
// Input, from the front: flags, "ServerSetup" (size, attributes, sparse
// bytes), "IpmiCmosClear" (size, attributes, bytes), a settings record, then
// the BMC's answer script.
#include <cstring>
#include <vector>

#include "base/driver_globals.h"
#include "board_profile.h"
#include "core/entry.h"
#include "fuzz_support.h"
#include "housekeeping/bmc_settings_protocol.h"
#include "housekeeping/cmos_clear.h"
#include "include/bmc_self_test_log.h"
#include "include/bmc_settings.h"
#include "include/ipmi_types.h"
#include "include/server_setup.h"
#include "interfaces/kcs.h"
#include "sim/bmc/bmc_model.h"
#include "sim/bmc/kcs_device.h"
#include "sim/board/chipset_models.h"
#include "sim/machine/platform_set.h"
#include "tables/smbios_records.h"
#include "tables/spmi_table.h"
#include "uefi/protocols/well_known_guids.h"

namespace {

constexpr uint32_t kBypassPad = 0x08050016;

uint32_t Attributes(fuzz::ByteStream &in) {
  // Mostly the usual ones; sometimes any bits at all.
  const uint8_t choice = in.Next();
  return (choice & 0x80) != 0 ? in.Next32() : choice & 7;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t inputSize) {
  fuzz::ByteStream in(std::vector<uint8_t>(input, input + inputSize), 0);
  const uint8_t flags = in.Next();

  sim::Board board;
  sim::SetActiveBoard(&board);
  sim::ChipsetModels chipset(board);
  // Delays cost a read or two: the boot's waits are not what is fuzzed here.
  board.Unmap(&chipset.pmTimer);
  fuzz::FastPmTimer timer(board);
  // The wait-bypass pad low: no readiness wait, one self-test attempt.
  chipset.gpio.SetInput(kBypassPad, false);
  sim::BmcModel bmc(&board.Clock());
  sim::KcsDevice kcs(board, bmc);
  kcs.SetPresent(true);
  auto firmware = std::make_unique<sim::SimFirmware>(board.Clock());
  sim::SimFirmware &fw = *firmware;
  // Every unit's state as a loaded image starts with it; the entry point
  // binds the globals itself, the scope clears them again.
  test_support::DriverScope driver;

  std::vector<uint8_t> setup;
  uint32_t setupAttributes = 0;
  if ((flags & 1) != 0) {
    setup.assign(in.Next16() % 1200, 0);
    setupAttributes = Attributes(in);
    if (setup.size() > ServerSetup::BmcSupport) setup[ServerSetup::BmcSupport] = 1;
    if (setup.size() > ServerSetup::BmcInterfaceType) setup[ServerSetup::BmcInterfaceType] = 1;
    for (size_t edits = in.Next() % 16; edits != 0; --edits) {
      const uint16_t offset = in.Next16();
      const uint8_t value = in.Next();
      if (!setup.empty()) setup[offset % setup.size()] = value;
    }
    fw.PutVariable(kServerSetupName, kServerSetupGuid, setupAttributes, setup);
  }
  if ((flags & 2) != 0) {
    std::vector<uint8_t> cmos = in.Take(in.Next() % 8);
    fw.PutVariable(kIpmiCmosClearName, kIpmiCmosClearGuid, Attributes(in), cmos);
  }
  if ((flags & 4) != 0) fw.FailGetVariable(kServerSetupName, EFI_DEVICE_ERROR, (flags & 8) != 0);
  if ((flags & 16) != 0) fw.FailSetVariable(kIpmiCmosClearName, EFI_WRITE_PROTECTED, true);
  if ((flags & 32) != 0) fw.FailSetVariable(kServerSetupName, EFI_WRITE_PROTECTED, true);
  BmcSettings wanted;
  const std::vector<uint8_t> record = in.Take(sizeof(wanted));
  std::memset(&wanted, 0, sizeof(wanted));
  if (!record.empty()) std::memcpy(&wanted, record.data(), record.size());

  // The BMC answers as its model does, or with the script's completion code
  // and data (never silence: the time-outs have a target of their own).
  fuzz::ByteStream script(in.Take(in.Left()), 0);
  bmc.AddOverride(
      [&script](const sim::IpmiRequest &) -> std::optional<std::optional<sim::IpmiResponse>> {
        const uint8_t selector = script.Next();
        if ((selector & 1) == 0) return std::nullopt;
        sim::IpmiResponse response;
        response.completionCode = script.Next();
        response.data = script.Take(script.Next() % 40);
        return std::optional<sim::IpmiResponse>(response);
      });

  sim::PlatformSet platform(fw, bmc);
  platform.Configure(nlohmann::json::object());
  platform.InstallPresent();
  const uint64_t blocksBefore = fw.LiveBlocks().size();
  const size_t eventsBefore = fw.LiveEvents().size();

  EFI_STATUS status = EFI_NOT_STARTED;
  bool reset = false;
  try {
    status = IpmiDxeEntryPoint(nullptr, fw.SystemTable());
  } catch (const sim::SystemReset &) {
    reset = true;  // a CMOS clear request the BMC made
  } catch (const sim::FirmwareViolation &violation) {
    std::fprintf(stderr, "firmware rule broken: %s\n", violation.what());
    FUZZ_CHECK(!"firmware rule broken during the entry point");
  }

  if (!reset) {
    switch (status) {
      case EFI_SUCCESS:
      case EFI_UNSUPPORTED:
      case EFI_OUT_OF_RESOURCES:
        break;
      default:
        // The status of a failed installation; nothing else.
        FUZZ_CHECK(EfiError(status));
    }
  }
  if (!reset && EfiError(status)) {
    // The image goes away: nothing of it may stay.
    FUZZ_CHECK(fw.LiveBlocks().size() == blocksBefore);
    FUZZ_CHECK(fw.LiveEvents().size() == eventsBefore);
  }
  if (!reset && status == EFI_SUCCESS) {
    // Of boot-services memory only the self-test record stays.
    for (const sim::PoolBlock &block : fw.LiveBlocks()) {
      if (block.type == EfiBootServicesData) FUZZ_CHECK(block.size == sizeof(BmcSelfTestLog));
    }
    auto *settings = static_cast<BmcSettingsProtocol *>(fw.FindProtocol(kBmcSettingsProtocolGuid));
    if (settings != nullptr) {
      try {
        BmcInfo info;
        settings->GetBmcInfo(&info);
        BmcSettings read;
        settings->GetBmcSettings(&read);
        const auto before = fw.FindVariable(kServerSetupName, kServerSetupGuid);
        const EFI_STATUS set = settings->SetBmcSettings(&wanted);
        const auto after = fw.FindVariable(kServerSetupName, kServerSetupGuid);
        FUZZ_CHECK(before.has_value() == after.has_value());
        if (before && after) {
          // Size and attributes as they were; only the seven bytes may change.
          FUZZ_CHECK(before->data.size() == after->data.size());
          FUZZ_CHECK(before->attributes == after->attributes);
          static constexpr uint32_t kOffsets[] = {
              ServerSetup::BmcSupport,   ServerSetup::Group1Enable, ServerSetup::Group1Value,
              ServerSetup::Group1Option, ServerSetup::Group2Enable, ServerSetup::Group2Value,
              ServerSetup::Group2Option};
          for (size_t i = 0; i < before->data.size(); ++i) {
            bool field = false;
            for (uint32_t offset : kOffsets) field |= offset == i;
            if (!field) FUZZ_CHECK(before->data[i] == after->data[i]);
          }
          if (set != EFI_SUCCESS) FUZZ_CHECK(before->data == after->data);
        }
      } catch (const sim::FirmwareViolation &violation) {
        std::fprintf(stderr, "firmware rule broken: %s\n", violation.what());
        FUZZ_CHECK(!"firmware rule broken by the settings protocol");
      }
    }
    try {
      fw.SignalEventGroup(kEventGroupEndOfDxeGuid);
    } catch (const sim::FirmwareViolation &violation) {
      std::fprintf(stderr, "firmware rule broken: %s\n", violation.what());
      FUZZ_CHECK(!"firmware rule broken at EndOfDxe");
    }
  }
  // The KCS unit gives back its event and context while boot services are
  // there; after a reset no service may be called, and the scope forgets
  // the unit's state with the rest.
  if (!reset) KcsShutdown(gIpmiInstance != nullptr ? &gIpmiInstance->Area : nullptr);
  return 0;
}

// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "core/readiness_wait.h"

#include "base/ascii_format.h"
#include "base/driver_globals.h"
#include "base/mem.h"
#include "board_profile.h"
#include "chipset/gpio_pad.h"
#include "chipset/lpc_decode.h"
#include "chipset/timing.h"
#include "include/ipmi_commands.h"
#include "include/ipmi_instance.h"
#include "include/ipmi_types.h"
#include "interfaces/backends.h"
#include "uefi/hw_io.h"
#include "uefi/protocols/post_message.h"

namespace {

// The values the console protocol takes around a text: prepare, show in
// attribute 1, finish. Their meaning is the console's business.
constexpr uint8_t kPostMessageBegin = 2;
constexpr uint8_t kPostMessageAttribute = 1;
constexpr uint8_t kPostMessageEnd = 7;

// The LPC decode enable the BMC needs once it is up.
constexpr uint16_t kBmcDecodeEnable = 0x4000;

void ShowText(PostMessageProtocol *console, const char *text) {
  // The countdown is shown for people; a console that refuses it changes
  // nothing in the wait.
  if (console->Control != nullptr) (void)console->Control(console, kPostMessageBegin, 0, 0);
  if (console->ShowText != nullptr) (void)console->ShowText(console, kPostMessageAttribute, text);
  if (console->Control != nullptr) (void)console->Control(console, kPostMessageEnd, 0, 0);
}

// The pad service takes a configuration by address; copies of their own
// keep the image holding these 8 bytes each rather than the whole board
// record.
constexpr GpioPadConfig kReadyPadConfig = kBoard.Pads.BmcReadyPadConfig;
constexpr GpioPadConfig kBypassPadConfig = kBoard.Pads.WaitBypassPadConfig;

// The level is read whatever the configuration returned; the BMC counts as
// ready only when both calls succeeded.
bool BmcReady() {
  const EFI_STATUS configured = GpioConfigurePad(kBoard.Pads.BmcReadyPad, &kReadyPadConfig);
  uint32_t level = 1;
  const EFI_STATUS read = GpioReadPadInput(kBoard.Pads.BmcReadyPad, &level);
  return !EfiError(configured) && !EfiError(read) && level == 0;
}

// The board's poll schedule reads the pad this many times per step of the
// countdown, with a pause of its pad poll interval after each read.
constexpr uint64_t kPadPollUs = kBoard.Schedule.ReadyPadPollUs;
static_assert(kPadPollUs != 0 && kBmcReadyPollMicroseconds % kPadPollUs == 0,
              "the countdown step must be a whole number of pad polls");
constexpr uint64_t kPadReadsPerStep = kBmcReadyPollMicroseconds / kPadPollUs;

// One second of the countdown: true as soon as a read finds the BMC ready
// (no pause follows that read), false after the step's last pause.
bool BmcReadyWithinOneStep() {
  for (uint64_t read = 0; read < kPadReadsPerStep; ++read) {
    if (BmcReady()) return true;
    DelayMicroseconds(kPadPollUs);
  }
  return false;
}

// A board without BMC pads. The BMC is ready once it answers Get Device ID
// with completion code 0, sent through the instance's transport to the
// selected interface. A BMC that is still starting fails such requests;
// those failures are the wait's business, not the interface's, so the
// selected interface's failure count is put back as it was (else a wait of
// more than ten failed polls would close the interface for good).
constexpr uint8_t kDeviceIdResponseSize = 16;

// Where the board takes a KCS bus that floats, or an IPMB address that is
// not acknowledged, for an absent interface, the back-end gives such an
// interface up for the boot at once (its failure count at the limit): no
// later poll could be answered, and the wait ends.
enum class PollOutcome : uint8_t { Answered, NotYet, GivenUp };

PollOutcome BmcAnswersGetDeviceId() {
  IpmiInstance *instance = gIpmiInstance;
  if (instance == nullptr || instance->Transport.SendCommand == nullptr) {
    return PollOutcome::NotYet;
  }
  const BackEnd *backEnd = BackEndFor(instance->InterfaceType);
  // The view is read-only for its readers; the count lies in the instance's
  // own area, which is writable.
  uint8_t *failureCount = backEnd != nullptr && backEnd->StateOf != nullptr
                              ? const_cast<uint8_t *>(backEnd->StateOf(instance->Area).FailureCount)
                              : nullptr;
  const uint8_t failuresBefore = failureCount != nullptr ? *failureCount : 0;
  constexpr bool kGivenUpEndsWait = kAbsentInterfaceGivenUp;
  if (kGivenUpEndsWait && failuresBefore >= kBackEndFailureLimit) return PollOutcome::GivenUp;
  uint8_t response[kDeviceIdResponseSize] = {};
  uint8_t size = sizeof(response);
  const EFI_STATUS status = instance->Transport.SendCommand(
      &instance->Transport, kNetFnApp, 0, IpmiApp::kGetDeviceId, nullptr, 0, response, &size);
  if (!EfiError(status) && size != 0 && response[0] == 0) {
    if (failureCount != nullptr) *failureCount = failuresBefore;
    return PollOutcome::Answered;
  }
  if (failureCount == nullptr) return PollOutcome::NotYet;
  // One failed poll counts one failure at most: a count at the limit now is
  // the back-end's giving up, which stays.
  if (kGivenUpEndsWait && *failureCount >= kBackEndFailureLimit) return PollOutcome::GivenUp;
  *failureCount = failuresBefore;
  return PollOutcome::NotYet;
}

// One step of the countdown on a board without pads: a poll, then the pause
// of what is left of the step's second. *spentUs receives the step's time,
// the poll's own delays (the back-end's waits) included, so that slow
// failing polls still end the wait within its 255 seconds.
// An interface given up ends the step at once.
PollOutcome BmcAnswersWithinOneStep(uint64_t *spentUs) {
  const uint64_t start = MicrosecondsDelayed();
  const PollOutcome outcome = BmcAnswersGetDeviceId();
  if (outcome != PollOutcome::NotYet) {
    *spentUs = MicrosecondsDelayed() - start;
    return outcome;
  }
  const uint64_t pollUs = MicrosecondsDelayed() - start;
  if (pollUs < kBmcReadyPollMicroseconds) DelayMicroseconds(kBmcReadyPollMicroseconds - pollUs);
  *spentUs = MicrosecondsDelayed() - start;
  return PollOutcome::NotYet;
}

// The wait's bound in microseconds.
constexpr uint64_t kBmcReadyWaitMicroseconds =
    uint64_t{kBmcReadyWaitSeconds} * kBmcReadyPollMicroseconds;

}  // namespace

bool IsWaitBypassed() {
  // No pad, no bypass.
  if (!kBoard.BmcPads) return false;
  if (EfiError(GpioConfigurePad(kBoard.Pads.WaitBypassPad, &kBypassPadConfig))) return false;
  uint32_t level = 1;
  if (EfiError(GpioReadPadInput(kBoard.Pads.WaitBypassPad, &level))) return false;
  return level == 0;
}

void WaitForBmcReady(uint8_t enable) {
  if (enable == 0) return;

  PostMessageProtocol *console = nullptr;
  if (gBS == nullptr || EfiError(gBS->LocateProtocol(&kPostMessageProtocolGuid, nullptr,
                                                     reinterpret_cast<void **>(&console)))) {
    console = nullptr;
  }

  char line[kWaitMessageBufferSize];
  uint8_t counter = kBmcReadyWaitSeconds;
  // Without pads the counter shows the seconds left of the bound, counted
  // from the time each step took.
  uint64_t elapsedUs = 0;
  for (;;) {
    IoWrite8(kBoard.PostCodePort, counter);
    if (console != nullptr) {
      AsciiFormat(line, sizeof(line), "0x%02X : Waiting for BMC Initializing... (%3dsec)\r",
                  static_cast<unsigned>(counter), static_cast<int>(counter));
      ShowText(console, line);
    }
    bool ready = false;
    if (kBoard.BmcPads) {
      ready = BmcReadyWithinOneStep();
    } else {
      uint64_t spentUs = 0;
      const PollOutcome outcome = BmcAnswersWithinOneStep(&spentUs);
      if (outcome == PollOutcome::GivenUp) break;
      ready = outcome == PollOutcome::Answered;
      elapsedUs += spentUs;
    }
    if (ready) {
      // A board that does not use the decode register, or has locked its
      // decode, keeps its decode: the BMC is ready either way.
      (void)AddLpcIoDecode(kBmcDecodeEnable);
      break;
    }
    if (kBoard.BmcPads) {
      if (--counter == 0) break;
    } else {
      if (elapsedUs >= kBmcReadyWaitMicroseconds) break;
      counter = static_cast<uint8_t>(kBmcReadyWaitSeconds - elapsedUs / kBmcReadyPollMicroseconds);
    }
  }

  if (console != nullptr) {
    SetMem(line, kWaitClearingBlanks, ' ');
    line[kWaitClearingBlanks] = '\r';
    line[kWaitClearingBlanks + 1] = '\0';
    ShowText(console, line);
  }
}

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The KCS back-end: IPMI requests over the two KCS registers of the BMC,
// polled, with the write, read and error-exit flows of the KCS interface.
//
// A request is one pass of
//   host                                BMC state
//   WRITE_START (command register)      IDLE -> WRITE
//   NetFn/LUN, command, data... (data)  WRITE
//   WRITE_END before the last byte      WRITE -> READ once the last byte is taken
//   read a byte, write READ, repeat     READ  -> IDLE, a dummy byte in the data register
// and every state the BMC should not be in sends it through GET_STATUS/ABORT
// back to IDLE.
#include "interfaces/kcs.h"

#include "base/driver_globals.h"
#include "base/mem.h"
#include "base/pool.h"
#include "board_profile.h"
#include "chipset/timing.h"
#include "include/ipmi_commands.h"
#include "include/ipmi_instance.h"
#include "include/ipmi_types.h"
#include "uefi/hw_io.h"
#include "uefi/protocols/well_known_guids.h"

namespace {

// Enlarging the transfer buffer frees and allocates pool, which is gone
// after ExitBootServices. This unit therefore watches the ExitBootServices
// group with one event, created by KcsInitialize (and closed by
// KcsShutdown when the driver does not stay loaded). On-demand
// enlargement is allowed only while that event exists and has not fired:
// when the event cannot be created the back-end never enlarges on demand,
// which is the safe side.
EFI_EVENT mKcsExitBootServicesEvent = nullptr;
bool mKcsBootServicesGone = false;

// Runs inside ExitBootServices: it must not allocate or free, so the event
// is left as it is (the firmware drops it with the boot services).
void EFIAPI KcsOnExitBootServices(EFI_EVENT, void *) { mKcsBootServicesGone = true; }

void KcsWatchExitBootServices() {
  if (mKcsExitBootServicesEvent != nullptr || mKcsBootServicesGone || gBS == nullptr) return;
  EFI_EVENT event = nullptr;
  const EFI_STATUS status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, KcsOnExitBootServices,
                                               nullptr, &kEventGroupExitBootServicesGuid, &event);
  if (!EfiError(status)) mKcsExitBootServicesEvent = event;
}

bool KcsOnDemandEnlargeAllowed() {
  return mKcsExitBootServicesEvent != nullptr && !mKcsBootServicesGone;
}

// The register locations of one operation, read from the context once when
// the operation starts.
struct KcsRegisters {
  bool portIo;
  uint16_t dataPort;
  uint16_t statusCommandPort;
  uint64_t dataAddress;
  uint64_t statusCommandAddress;
};

KcsRegisters RegistersOf(const KcsContext *context) {
  KcsRegisters registers;
  registers.portIo = context->AccessMode == kKcsAccessModeIo;
  registers.dataPort = context->DataPort;
  registers.statusCommandPort = context->StatusCommandPort;
  registers.dataAddress = context->MmioBase;
  registers.statusCommandAddress = context->MmioBase + context->MmioStatusOffset;
  return registers;
}

uint8_t ReadStatus(const KcsRegisters &r) {
  return r.portIo ? IoRead8(r.statusCommandPort) : MmioRead8(r.statusCommandAddress);
}

uint8_t ReadData(const KcsRegisters &r) {
  return r.portIo ? IoRead8(r.dataPort) : MmioRead8(r.dataAddress);
}

void WriteData(const KcsRegisters &r, uint8_t value) {
  if (r.portIo) {
    IoWrite8(r.dataPort, value);
  } else {
    MmioWrite8(r.dataAddress, value);
  }
}

void WriteCommand(const KcsRegisters &r, KcsReg::ControlCode code) {
  const uint8_t value = static_cast<uint8_t>(code);
  if (r.portIo) {
    IoWrite8(r.statusCommandPort, value);
  } else {
    MmioWrite8(r.statusCommandAddress, value);
  }
}

void WriteDataCode(const KcsRegisters &r, KcsReg::ControlCode code) {
  WriteData(r, static_cast<uint8_t>(code));
}

// What a read of a location that nothing drives returns.
constexpr uint8_t kFloatingBus = 0xFF;

enum class KcsWaitFor : uint8_t { IbfClear, ObfSet };

// Where the board takes a floating bus for an absent interface: the pause
// before the second read that confirms one, and how often an interface that
// went away is looked at again.
constexpr bool kFloatingBusIsAbsent = kBoard.Policy.KcsFloatingBusIsAbsent;
constexpr uint32_t kFloatingBusConfirmPauseUs = 10;
constexpr uint64_t kVanishedRecheckUs = 1000000;
constexpr uint32_t kPmTimerCountMask = 0xFFFFFF;

// After a first read of 0xFF: a second one after a short pause. A live
// interface passing through a value on the way cannot show 0xFF twice.
bool FloatingBusConfirmed(const KcsRegisters &r) {
  DelayMicroseconds(kFloatingBusConfirmPauseUs);
  return ReadStatus(r) == kFloatingBus;
}

// The board's poll schedule: short pauses first, then PollDelay.
constexpr PollSchedule kSchedule = kBoard.Schedule;
static_assert(kSchedule.KcsPauseGrowthDivisor != 0, "a growth divisor of 0 divides by zero");

// Polls the status register until the condition holds; *status receives the
// read that ended the wait. Between two reads it pauses: first the
// schedule's short pauses, growing, as long as each still fits in what is
// left of its short span; then PollDelay microseconds. The wait may make
// WaitCount pauses, the short ones counting as one together: at most
// WaitCount + 1 reads when the schedule has no short pauses, and about
// WaitCount x PollDelay microseconds of pauses either way.
[[nodiscard]] EFI_STATUS KcsWait(const KcsContext *context, const KcsRegisters &r,
                                 KcsWaitFor condition, uint8_t *status) {
  const uint32_t waitCount = context->WaitCount;
  const uint16_t pollDelay = context->PollDelay;
  uint32_t pauses = 0;
  uint32_t shortLeftUs = kSchedule.KcsShortPauseSpanUs;
  uint32_t shortPauseUs = kSchedule.KcsFirstPauseUs;
  for (;;) {
    const uint8_t value = ReadStatus(r);
    // Nothing drives the bus: no wait would ever end, whatever it waits for.
    if (kFloatingBusIsAbsent && value == kFloatingBus && FloatingBusConfirmed(r)) {
      return EFI_NO_RESPONSE;
    }
    const bool met = condition == KcsWaitFor::IbfClear ? (value & KcsReg::kStatusIbf) == 0
                                                       : (value & KcsReg::kStatusObf) != 0;
    if (met) {
      *status = value;
      return EFI_SUCCESS;
    }
    if (pauses >= waitCount) return EFI_TIMEOUT;
    if (shortPauseUs != 0 && shortPauseUs <= shortLeftUs) {
      DelayMicroseconds(shortPauseUs);
      shortLeftUs -= shortPauseUs;
      const uint32_t growth = shortPauseUs / kSchedule.KcsPauseGrowthDivisor;
      shortPauseUs += growth != 0 ? growth : 1;
      // The next one no longer fits: the short pauses are over, and
      // together they were one pause of the budget.
      if (shortPauseUs > shortLeftUs) ++pauses;
    } else {
      DelayMicroseconds(pollDelay);
      ++pauses;
    }
  }
}

void CountFailure(KcsContext *context) {
  if (context->FailureCount < 0xFF) ++context->FailureCount;
}

// Starts the once-a-second spacing of the looks at a vanished interface.
void StampVanishedLook(KcsContext *context) {
  context->VanishedPmTicks = PmTimerNow();
  context->VanishedTicksSeen = 0;
  context->VanishedDelayedUs = MicrosecondsDelayed();
}

// A request met a floating bus. An interface that never answered is not
// there: it is given up for the boot as a hard failure is. One that had
// answered has gone away, perhaps for its own reset: later requests are
// refused until it reads sane again.
EFI_STATUS OnFloatingBus(KcsContext *context) {
  if (context->Answered == 0) {
    context->Presence = kKcsPresenceAbsent;
    GiveUpAbsentInterface(&context->FailureCount);
  } else {
    context->Vanished = 1;
    StampVanishedLook(context);
  }
  return EFI_NO_RESPONSE;
}

// Whether a vanished interface is back. It is looked at once a second at
// most, by the delays counted or the PM timer, whichever shows the second
// first (the PM timer wraps in under five seconds, so its ticks are added
// up at every call).
bool VanishedInterfaceBack(KcsContext *context) {
  const uint32_t now = PmTimerNow();
  const uint32_t ticks = (now - context->VanishedPmTicks) & kPmTimerCountMask;
  context->VanishedPmTicks = now;
  context->VanishedTicksSeen = ticks >= kPmTimerTicksPerSecond - context->VanishedTicksSeen
                                   ? kPmTimerTicksPerSecond
                                   : context->VanishedTicksSeen + ticks;
  const bool secondDelayed =
      MicrosecondsDelayed() - context->VanishedDelayedUs >= kVanishedRecheckUs;
  if (!secondDelayed && context->VanishedTicksSeen < kPmTimerTicksPerSecond) return false;
  StampVanishedLook(context);
  const KcsRegisters r = RegistersOf(context);
  if (ReadStatus(r) == kFloatingBus && FloatingBusConfirmed(r)) return false;
  context->Vanished = 0;
  return true;
}

// The request once the guards have passed and Busy is set.
[[nodiscard]] EFI_STATUS KcsCarryRequest(KcsContext *context, uint8_t netFn, uint8_t lun,
                                         uint8_t command, const uint8_t *requestData,
                                         uint32_t requestDataSize, uint8_t *responseData,
                                         uint32_t *responseSize, uint8_t *completionCode) {
  if (context->FailureCount >= kBackEndFailureLimit) return EFI_NOT_READY;
  if (kFloatingBusIsAbsent) {
    if (context->Presence == kKcsPresenceAbsent) return EFI_NOT_READY;
    if (context->Vanished != 0 && !VanishedInterfaceBack(context)) return EFI_NO_RESPONSE;
  }

  // Sizes in 64 bits: a 32-bit size plus the header must not wrap.
  const uint64_t imageLength = static_cast<uint64_t>(requestDataSize) + kKcsImageHeaderSize;
  const uint64_t responseCapacityAsked = *responseSize;
  if (imageLength > context->BufferSize || responseCapacityAsked > context->BufferSize) {
    // A buffer of 255 bytes or less belongs to a BMC that takes no longer
    // messages: it is never enlarged by a request.
    if (context->BufferSize <= kKcsInitialBufferSize) return EFI_BAD_BUFFER_SIZE;
    // After ExitBootServices the pool is gone; refuse instead of calling it.
    if (!KcsOnDemandEnlargeAllowed()) return EFI_BAD_BUFFER_SIZE;
    const uint64_t larger =
        requestDataSize > *responseSize ? requestDataSize : static_cast<uint64_t>(*responseSize);
    const uint64_t newSize = larger + kKcsImageHeaderSize;
    if (newSize > 0xFFFFFFFFull) return EFI_BAD_BUFFER_SIZE;
    const EFI_STATUS resized = KcsResizeBuffer(context, static_cast<uint32_t>(newSize));
    if (EfiError(resized)) return resized;
  }

  // Request image: NetFn/LUN | command | data... A ready context always
  // has a buffer: it exists before State becomes ready and is only replaced.
  uint8_t *image = context->Buffer;
  image[0] = static_cast<uint8_t>((netFn << 2) | (lun & 0x03));
  image[1] = command;
  if (requestDataSize != 0) CopyMem(image + kKcsImageHeaderSize, requestData, requestDataSize);

  EFI_STATUS status = KcsWritePhase(context, image, static_cast<uint32_t>(imageLength));
  if (kFloatingBusIsAbsent && status == EFI_NO_RESPONSE) return OnFloatingBus(context);
  if (EfiError(status)) {
    CountFailure(context);
    return status;
  }

  // Response image: NetFn/LUN | command | completion code | data...
  uint64_t capacity = responseCapacityAsked + kKcsImageHeaderSize;
  if (capacity > context->BufferSize) capacity = context->BufferSize;
  uint32_t received = 0;
  status = KcsReadPhase(context, context->Buffer, static_cast<uint32_t>(capacity), &received);
  if (kFloatingBusIsAbsent && status == EFI_NO_RESPONSE) return OnFloatingBus(context);
  if (EfiError(status)) {
    CountFailure(context);
    return status;
  }
  context->Answered = 1;
  if (received < kKcsImageHeaderSize + 1) return EFI_DEVICE_ERROR;

  const uint8_t code = context->Buffer[kKcsImageHeaderSize];
  if (completionCode != nullptr) *completionCode = code;
  if (IpmiCompletionCodeIsFailure(code)) {
    responseData[0] = code;
    *responseSize = 1;
    return EFI_DEVICE_ERROR;
  }
  const uint32_t length = received - kKcsImageHeaderSize;
  CopyMem(responseData, context->Buffer + kKcsImageHeaderSize, length);
  *responseSize = length;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS KcsErrorExit(KcsContext *context) {
  if (context == nullptr) return EFI_INVALID_PARAMETER;
  const KcsRegisters r = RegistersOf(context);
  uint8_t status = 0;
  // A wait ends in EFI_TIMEOUT, or in EFI_NO_RESPONSE on a floating bus.
  EFI_STATUS waited = EFI_SUCCESS;
  for (uint32_t attempt = 1;; ++attempt) {
    if (EfiError(waited = KcsWait(context, r, KcsWaitFor::IbfClear, &status))) return waited;
    WriteCommand(r, KcsReg::ControlCode::GetStatusAbort);
    if (EfiError(waited = KcsWait(context, r, KcsWaitFor::IbfClear, &status))) return waited;
    (void)ReadData(r);  // clears OBF
    WriteData(r, KcsReg::kErrorExitDataByte);
    if (EfiError(waited = KcsWait(context, r, KcsWaitFor::IbfClear, &status))) return waited;
    if (KcsStateOf(status) == KcsState::Read) {
      if (EfiError(waited = KcsWait(context, r, KcsWaitFor::ObfSet, &status))) return waited;
      (void)ReadData(r);  // the BMC's error status byte
      WriteDataCode(r, KcsReg::ControlCode::Read);
      if (EfiError(waited = KcsWait(context, r, KcsWaitFor::IbfClear, &status))) return waited;
      if (status < KcsReg::kStatusFirstNonIdle) {
        if (EfiError(waited = KcsWait(context, r, KcsWaitFor::ObfSet, &status))) return waited;
        (void)ReadData(r);  // the dummy byte of the return to IDLE
        return EFI_ABORTED;
      }
    }
    if (attempt >= kKcsErrorExitAttempts) return EFI_DEVICE_ERROR;
  }
}

EFI_STATUS KcsCheckStatus(KcsContext *context, KcsState expected, bool *idleReached) {
  if (context == nullptr || idleReached == nullptr) return EFI_INVALID_PARAMETER;
  if (expected != KcsState::Write && expected != KcsState::Read) return EFI_INVALID_PARAMETER;
  const KcsRegisters r = RegistersOf(context);
  *idleReached = false;
  uint8_t status = 0;
  EFI_STATUS waited = KcsWait(context, r, KcsWaitFor::IbfClear, &status);
  if (EfiError(waited)) return waited;

  switch (expected) {
    case KcsState::Write:
      if (KcsStateOf(status) != KcsState::Write) return KcsErrorExit(context);
      (void)ReadData(r);  // clears OBF
      return EFI_SUCCESS;
    case KcsState::Read:
      if (status >= KcsReg::kStatusWriteOrError) return KcsErrorExit(context);
      waited = KcsWait(context, r, KcsWaitFor::ObfSet, &status);
      if (EfiError(waited)) return waited;
      if (status < KcsReg::kStatusFirstNonIdle) {
        (void)ReadData(r);  // the dummy byte: the response is complete
        *idleReached = true;
      }
      return EFI_SUCCESS;
    default:
      return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS KcsWritePhase(KcsContext *context, const uint8_t *image, uint32_t length) {
  if (context == nullptr || (image == nullptr && length != 0)) return EFI_INVALID_PARAMETER;
  const KcsRegisters r = RegistersOf(context);
  uint8_t status = 0;
  EFI_STATUS result = KcsWait(context, r, KcsWaitFor::IbfClear, &status);
  if (EfiError(result)) return result;
  (void)ReadData(r);  // clears OBF
  WriteCommand(r, KcsReg::ControlCode::WriteStart);
  bool idle = false;
  result = KcsCheckStatus(context, KcsState::Write, &idle);
  if (EfiError(result)) return result;

  for (uint32_t i = 0; i < length; ++i) {
    if (i + 1 < length) {
      WriteData(r, image[i]);
      result = KcsCheckStatus(context, KcsState::Write, &idle);
    } else {
      WriteCommand(r, KcsReg::ControlCode::WriteEnd);
      result = KcsCheckStatus(context, KcsState::Write, &idle);
      // The read phase's first check covers the last byte.
      if (!EfiError(result)) WriteData(r, image[i]);
    }
    if (EfiError(result)) return result;
  }
  return EFI_SUCCESS;
}

EFI_STATUS KcsReadPhase(KcsContext *context, uint8_t *buffer, uint32_t capacity, uint32_t *count) {
  if (context == nullptr || count == nullptr || (buffer == nullptr && capacity != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const KcsRegisters r = RegistersOf(context);
  // An answer longer than the capacity is read to its end and dropped, so
  // that the BMC is IDLE again when the next request's WRITE_START comes: a
  // BMC still in READ takes WRITE_START as an illegal control code, and that
  // request would be lost to the error exit. At most kKcsDropLimit bytes are
  // dropped; a BMC that sends more is stopped by the error exit. A failure
  // on the way ends the drop (the error exit has then run already, or a wait
  // ran out): the answer was too long either way.
  const uint64_t dropEnd = uint64_t{capacity} + kKcsDropLimit;
  *count = 0;
  for (;;) {
    bool idle = false;
    const EFI_STATUS result = KcsCheckStatus(context, KcsState::Read, &idle);
    const bool overLong = *count > capacity;
    if (EfiError(result)) return overLong && result != EFI_NO_RESPONSE ? EFI_DEVICE_ERROR : result;
    if (idle) return overLong ? EFI_DEVICE_ERROR : EFI_SUCCESS;
    const uint8_t value = ReadData(r);
    if (*count < capacity) buffer[*count] = value;
    ++*count;
    WriteDataCode(r, KcsReg::ControlCode::Read);
    // The count stops short of wrapping, whatever capacity a caller gives.
    if (*count > capacity && (*count > dropEnd || *count == 0xFFFFFFFFu)) {
      (void)KcsErrorExit(context);
      return EFI_DEVICE_ERROR;
    }
  }
}

EFI_STATUS KcsResizeBuffer(KcsContext *context, uint32_t newSize) {
  if (context == nullptr) return EFI_INVALID_PARAMETER;
  // The new buffer first: when the pool cannot give it, the old one still
  // serves every request that fits it, at boot and for the OS's lifetime.
  uint8_t *buffer = static_cast<uint8_t *>(AllocateZeroPool(EfiRuntimeServicesData, newSize));
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  FreePoolBuffer(context->Buffer);
  context->Buffer = buffer;
  context->BufferSize = newSize;
  return EFI_SUCCESS;
}

EFI_STATUS KcsSendCommand(InterfaceArea *area, uint8_t netFn, uint8_t lun, uint8_t command,
                          uint8_t *requestData, uint32_t requestDataSize, uint8_t *responseData,
                          uint32_t *responseSize, uint8_t *completionCode, uint32_t interfaceType,
                          uint64_t) {
  if (interfaceType != InterfaceTypeKcs) return EFI_UNSUPPORTED;
  KcsContext *context = area != nullptr ? area->Kcs : nullptr;
  if (context == nullptr || context->State != kInterfaceStateReady) return EFI_NOT_READY;
  // All argument checks come before Busy is taken and before any buffer is
  // replaced, so a refused call changes nothing.
  if (responseSize == nullptr || (responseData == nullptr && *responseSize != 0) ||
      (requestData == nullptr && requestDataSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (context->Busy != 0) return EFI_ACCESS_DENIED;
  context->Busy = 1;
  const EFI_STATUS status =
      KcsCarryRequest(context, netFn, lun, command, requestData, requestDataSize, responseData,
                      responseSize, completionCode);
  context->Busy = 0;
  return status;
}

EFI_STATUS KcsInitialize(InterfaceArea *area) {
  if (area == nullptr) return EFI_INVALID_PARAMETER;
  KcsContext *context = area->Kcs;
  if (context != nullptr && context->State == kInterfaceStateReady) return EFI_SUCCESS;

  if (context == nullptr) {
    context =
        static_cast<KcsContext *>(AllocateZeroPool(EfiRuntimeServicesData, sizeof(KcsContext)));
    if (context == nullptr) return EFI_OUT_OF_RESOURCES;
    area->Kcs = context;
  }
  KcsWatchExitBootServices();
  if (context->Buffer == nullptr) {
    context->Buffer =
        static_cast<uint8_t *>(AllocateZeroPool(EfiRuntimeServicesData, kKcsInitialBufferSize));
    if (context->Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
    context->BufferSize = kKcsInitialBufferSize;
  }

  context->DataPort = kBoard.KcsDataPort;
  context->StatusCommandPort = kBoard.KcsStatusCommandPort;
  context->WaitCount = kKcsWaitCount;
  context->PollDelay = kKcsPollDelay;
  context->AccessMode = kKcsAccessModeIo;
  context->MmioBase = 0;
  context->MmioStatusOffset = 0;
  context->Busy = 0;
  context->State = kInterfaceStateReady;

  // Get System Interface Capabilities for KCS, through the instance's own
  // transport (so on whichever interface the instance has selected).
  IpmiInstance *instance = InstanceFromArea(area);
  if (instance->Transport.SendCommand == nullptr) return EFI_SUCCESS;
  constexpr uint8_t kSystemInterfaceKcs = 0x01;
  constexpr uint8_t kCapabilitiesResponseSize = 5;
  constexpr uint8_t kInputMaxMessageSizeByte =
      3;  // after completion code, two reserved/version bytes
  constexpr uint8_t kAnyMessageSize = 0xFF;
  uint8_t request = kSystemInterfaceKcs;
  uint8_t response[kCapabilitiesResponseSize] = {};
  uint8_t responseSize = kCapabilitiesResponseSize;
  const EFI_STATUS status = instance->Transport.SendCommand(
      &instance->Transport, kNetFnApp, 0, IpmiApp::kGetSystemInterfaceCapabilities, &request, 1,
      response, &responseSize);
  if (EfiError(status) || response[0] != 0 || responseSize <= kInputMaxMessageSizeByte) {
    return EFI_SUCCESS;
  }
  if (response[kInputMaxMessageSizeByte] == kAnyMessageSize) {
    return KcsResizeBuffer(context, kKcsLargeBufferSize);
  }
  return status;
}

bool KcsShownPresent(InterfaceArea *area) {
  if (area == nullptr) return false;
  KcsContext *context = area->Kcs;
  if (context == nullptr || context->State != kInterfaceStateReady) return false;
  // The board's own carrier: it is described as it is initialised, unless
  // its first requests found nothing there.
  if (InstanceFromArea(area)->InterfaceType == InterfaceTypeKcs) {
    return context->Presence != kKcsPresenceAbsent;
  }
  if (context->Presence != kKcsPresenceUnknown) return context->Presence == kKcsPresenceShown;

  // One status read, no write and no wait: an I/O location that no device
  // decodes reads 0xFF, which for a KCS interface would be the ERROR state
  // with every flag and both OEM bits raised, never shown by a working one.
  const bool live = ReadStatus(RegistersOf(context)) != kFloatingBus;
  context->Presence = live ? kKcsPresenceShown : kKcsPresenceAbsent;
  return live;
}

bool KcsFoundAbsent(const InterfaceArea *area) {
  return area != nullptr && area->Kcs != nullptr && area->Kcs->Answered == 0 &&
         area->Kcs->Presence == kKcsPresenceAbsent;
}

void KcsConvertPointers(InterfaceArea *area) {
  if (area == nullptr || gRT == nullptr) return;
  KcsContext *context = area->Kcs;
  if (context == nullptr) return;
  // The buffer pointer lives in the context: convert it while the context is
  // still reached through its old address. A pointer that cannot be
  // converted keeps its value: nothing here could repair it.
  if (context->Buffer != nullptr) {
    void *buffer = context->Buffer;
    (void)gRT->ConvertPointer(0, &buffer);
    context->Buffer = static_cast<uint8_t *>(buffer);
  }
  void *converted = context;
  (void)gRT->ConvertPointer(0, &converted);
  area->Kcs = static_cast<KcsContext *>(converted);
}

void KcsShutdown(InterfaceArea *area) {
  const bool bootServices = !mKcsBootServicesGone && gBS != nullptr;
  if (bootServices && mKcsExitBootServicesEvent != nullptr) {
    // CloseEvent fails only for a handle that is not an event.
    (void)gBS->CloseEvent(mKcsExitBootServicesEvent);
  }
  ResetKcsState();
  // Runtime memory is never given back once the boot services are gone.
  if (!bootServices || area == nullptr || area->Kcs == nullptr) return;
  KcsContext *context = area->Kcs;
  FreePoolBuffer(context->Buffer);
  context->Buffer = nullptr;
  FreePoolBuffer(context);
  area->Kcs = nullptr;
}

void ResetKcsState() {
  mKcsExitBootServicesEvent = nullptr;
  mKcsBootServicesGone = false;
}

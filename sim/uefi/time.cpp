// SPDX-License-Identifier: BSD-2-Clause-Patent
// Time: the real-time clock, which advances with the virtual clock, and
// Stall, which advances the virtual clock.
#include <cstdio>
#include <string>

#include "sim/uefi/firmware_state.h"
#include "sim/uefi/sim_firmware.h"

namespace sim {

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the previous year and a leap
  // day comes last. For 2024-03-01: era 5, yoe 24, doy 0, doe 8766, giving 5 * 146097 + 8766 -
  // 719468 = 19783.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 31 for
  // April, 61 for May.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t &y, unsigned &m, unsigned &d) {
  // Inverse of DaysFromCivil: 19783 becomes 739251, era 5, doe 8766, and comes back as 2024-03-01.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing. The last term keeps the era's final day, 146096, in
  // year 399 instead of 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

}  // namespace

EFI_STATUS FirmwareState::Stall(UINTN microseconds) {
  EnterBoot("Stall", kAnyTpl);
  if (auto injected = Injected("Stall")) {
    return Log("Stall", std::to_string(microseconds) + " us", *injected);
  }
  // An injected failure has returned by now, so it leaves the clock unmoved.
  clock.AdvanceNs(static_cast<uint64_t>(microseconds) * 1000u);
  return Log("Stall", std::to_string(microseconds) + " us", EFI_SUCCESS);
}

EFI_TIME FirmwareState::Now() const {
  const uint64_t elapsedNs = clock.NowNs() - rtcSetAtNs;
  // The base's fraction counts towards the next tick: 0.6 s plus 0.5 s elapsed carries one second.
  const uint64_t totalNs = rtcBase.Nanosecond + elapsedNs;
  int64_t seconds = DaysFromCivil(rtcBase.Year, rtcBase.Month, rtcBase.Day) * 86400 +
                    rtcBase.Hour * 3600 + rtcBase.Minute * 60 + rtcBase.Second +
                    static_cast<int64_t>(totalNs / 1000000000u);
  // Copying the base keeps the fields not recomputed below, such as the time zone.
  EFI_TIME t = rtcBase;
  const int64_t days = seconds / 86400;
  seconds %= 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  t.Year = static_cast<uint16_t>(y);
  t.Month = static_cast<uint8_t>(m);
  t.Day = static_cast<uint8_t>(d);
  t.Hour = static_cast<uint8_t>(seconds / 3600);
  t.Minute = static_cast<uint8_t>(seconds / 60 % 60);
  t.Second = static_cast<uint8_t>(seconds % 60);
  t.Nanosecond = 0;  // the clock counts whole seconds, like a CMOS RTC
  return t;
}

EFI_STATUS FirmwareState::GetTime(EFI_TIME *time, EFI_TIME_CAPABILITIES *capabilities) {
  EnterRuntime("GetTime", kTimeServicesTpl);
  if (time == nullptr) return Log("GetTime", "null", EFI_INVALID_PARAMETER);
  // Stays in force until FailGetTime(EFI_SUCCESS); while set, the general faults are not
  // consulted.
  if (getTimeFault != EFI_SUCCESS) return Log("GetTime", "", getTimeFault);
  if (auto injected = Injected("GetTime")) return Log("GetTime", "", *injected);
  *time = Now();
  if (capabilities != nullptr) {
    capabilities->Resolution = 1;
    capabilities->Accuracy = 50000000;  // 50 ppm, in parts per million * 1e6
    capabilities->SetsToZero = 0;
  }
  char text[48];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", time->Year, time->Month,
                time->Day, time->Hour, time->Minute, time->Second);
  return Log("GetTime", text, EFI_SUCCESS);
}

void SimFirmware::SetRtc(const EFI_TIME &time) {
  // Base and clock reading must change together, since Now() adds the time elapsed between them.
  impl_->rtcBase = time;
  impl_->rtcSetAtNs = clock_.NowNs();
}

void SimFirmware::FailGetTime(EFI_STATUS status) { impl_->getTimeFault = status; }

// Skips GetTime's entry check, faults and log, so inspecting the clock does not disturb a
// scenario.
EFI_TIME SimFirmware::RtcNow() const { return impl_->Now(); }

}  // namespace sim

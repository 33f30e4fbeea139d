// SPDX-License-Identifier: BSD-2-Clause-Patent
// The IPMI network functions and command codes that the driver sends and
// that the Shell tool and the BMC simulator send or answer: one namespace per
// network function, each command named as the IPMI command tables name it
// (IpmiApp::kGetDeviceId, IpmiStorage::kGetSelTime). Requests carry the even
// NetFn below; the response comes back with NetFn + 1.
#pragma once

#include <stdint.h>

constexpr uint8_t kNetFnChassis = 0x00;
constexpr uint8_t kNetFnSensorEvent = 0x04;
constexpr uint8_t kNetFnApp = 0x06;
constexpr uint8_t kNetFnStorage = 0x0A;

// NetFn Chassis: the boot options the BMC keeps for the host.
namespace IpmiChassis {
constexpr uint8_t kSetSystemBootOptions = 0x08;
constexpr uint8_t kGetSystemBootOptions = 0x09;
}  // namespace IpmiChassis

// NetFn Sensor/Event: events the host reports to the BMC's event receiver.
namespace IpmiSensorEvent {
constexpr uint8_t kPlatformEvent = 0x02;
}  // namespace IpmiSensorEvent

// NetFn App: the BMC device, its watchdog, message flags and the system
// interface.
namespace IpmiApp {
constexpr uint8_t kGetDeviceId = 0x01;
constexpr uint8_t kGetSelfTestResults = 0x04;
constexpr uint8_t kResetWatchdogTimer = 0x22;
constexpr uint8_t kSetWatchdogTimer = 0x24;
constexpr uint8_t kGetWatchdogTimer = 0x25;
constexpr uint8_t kSetBmcGlobalEnables = 0x2E;
constexpr uint8_t kGetBmcGlobalEnables = 0x2F;
constexpr uint8_t kClearMessageFlags = 0x30;
constexpr uint8_t kGetMessageFlags = 0x31;
constexpr uint8_t kGetChannelInfo = 0x42;
constexpr uint8_t kGetSystemInterfaceCapabilities = 0x57;
constexpr uint8_t kSetSystemInfoParameters = 0x58;
constexpr uint8_t kGetSystemInfoParameters = 0x59;
}  // namespace IpmiApp

// NetFn Storage: the System Event Log and its clock.
namespace IpmiStorage {
constexpr uint8_t kGetSelInfo = 0x40;
constexpr uint8_t kReserveSel = 0x42;
constexpr uint8_t kGetSelEntry = 0x43;
constexpr uint8_t kAddSelEntry = 0x44;
constexpr uint8_t kDeleteSelEntry = 0x46;
constexpr uint8_t kClearSel = 0x47;
constexpr uint8_t kGetSelTime = 0x48;
constexpr uint8_t kSetSelTime = 0x49;
constexpr uint8_t kGetSelTimeUtcOffset = 0x5C;
constexpr uint8_t kSetSelTimeUtcOffset = 0x5D;
}  // namespace IpmiStorage

// Parameter 0 of System Boot Options and of System Info Parameters, "set in
// progress": bits 1:0 of its data byte are 00 set complete, 01 set in
// progress, 10 commit write. A writer waits for 00 before it sets anything.
constexpr uint8_t kSetInProgressMask = 0x03;

// Completion code of Get (and Set) System Boot Options and System Info
// Parameters: the BMC does not keep the parameter asked for.
constexpr uint8_t kCcParameterNotSupported = 0x80;

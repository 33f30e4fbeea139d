// SPDX-License-Identifier: BSD-2-Clause-Patent
// Command names for logs and boot reports: every command this driver sends
// and every command a Linux ipmi_si / ipmi_msghandler guest sends while it
// probes a BMC, plus the common neighbours of those.
#include "sim/bmc/ipmi_message.h"

namespace sim {

namespace {

// Maps a NetFn and command pair to a readable name by a linear search through a constant table.
// IpmiCommandName reduces the NetFn to its request form, walks kCommandNames from the top and
// returns the name in the first matching row as a new string. The table is the only shared data
// and is never written, so lookups do not affect each other. KcsDevice::FinishRequest uses the
// result to label requests in its phase log.
struct CommandNameEntry {
  // An odd value here could never match, because the lookup clears bit 0 before it compares.
  uint8_t netFn;  // request NetFn (even)
  uint8_t command;
  // Must not be null, since the lookup builds a std::string from it.
  const char *name;
};

// Command numbers repeat between NetFns, so a row is identified by both: 0x01 is "Get Chassis
// Status" under 0x00 but "Get Device ID" under 0x06. Row order matters only if a pair is entered
// twice, when the upper row wins.
constexpr CommandNameEntry kCommandNames[] = {
    // Chassis
    {0x00, 0x00, "Get Chassis Capabilities"},
    {0x00, 0x01, "Get Chassis Status"},
    {0x00, 0x02, "Chassis Control"},
    {0x00, 0x03, "Chassis Reset"},
    {0x00, 0x04, "Chassis Identify"},
    {0x00, 0x05, "Set Chassis Capabilities"},
    {0x00, 0x06, "Set Power Restore Policy"},
    {0x00, 0x07, "Get System Restart Cause"},
    {0x00, 0x08, "Set System Boot Options"},
    {0x00, 0x09, "Get System Boot Options"},
    {0x00, 0x0A, "Set Front Panel Button Enables"},
    {0x00, 0x0B, "Set Power Cycle Interval"},
    {0x00, 0x0F, "Get POH Counter"},
    // Sensor/Event
    {0x04, 0x00, "Set Event Receiver"},
    {0x04, 0x01, "Get Event Receiver"},
    {0x04, 0x02, "Platform Event"},
    {0x04, 0x20, "Get Device SDR Info"},
    {0x04, 0x21, "Get Device SDR"},
    {0x04, 0x22, "Reserve Device SDR Repository"},
    {0x04, 0x2D, "Get Sensor Reading"},
    // App
    {0x06, 0x01, "Get Device ID"},
    {0x06, 0x02, "Cold Reset"},
    {0x06, 0x03, "Warm Reset"},
    {0x06, 0x04, "Get Self Test Results"},
    {0x06, 0x05, "Manufacturing Test On"},
    {0x06, 0x06, "Set ACPI Power State"},
    {0x06, 0x07, "Get ACPI Power State"},
    {0x06, 0x08, "Get Device GUID"},
    {0x06, 0x09, "Get NetFn Support"},
    {0x06, 0x0A, "Get Command Support"},
    {0x06, 0x22, "Reset Watchdog Timer"},
    {0x06, 0x24, "Set Watchdog Timer"},
    {0x06, 0x25, "Get Watchdog Timer"},
    {0x06, 0x2E, "Set BMC Global Enables"},
    {0x06, 0x2F, "Get BMC Global Enables"},
    {0x06, 0x30, "Clear Message Flags"},
    {0x06, 0x31, "Get Message Flags"},
    {0x06, 0x32, "Enable Message Channel Receive"},
    {0x06, 0x33, "Get Message"},
    {0x06, 0x34, "Send Message"},
    {0x06, 0x35, "Read Event Message Buffer"},
    {0x06, 0x36, "Get BT Interface Capabilities"},
    {0x06, 0x37, "Get System GUID"},
    {0x06, 0x38, "Get Channel Authentication Capabilities"},
    {0x06, 0x39, "Get Session Challenge"},
    {0x06, 0x3A, "Activate Session"},
    {0x06, 0x3B, "Set Session Privilege Level"},
    {0x06, 0x3C, "Close Session"},
    {0x06, 0x3D, "Get Session Info"},
    {0x06, 0x3F, "Get AuthCode"},
    {0x06, 0x40, "Set Channel Access"},
    {0x06, 0x41, "Get Channel Access"},
    {0x06, 0x42, "Get Channel Info"},
    {0x06, 0x43, "Set User Access"},
    {0x06, 0x44, "Get User Access"},
    {0x06, 0x45, "Set User Name"},
    {0x06, 0x46, "Get User Name"},
    {0x06, 0x47, "Set User Password"},
    {0x06, 0x52, "Master Write-Read"},
    {0x06, 0x57, "Get System Interface Capabilities"},
    {0x06, 0x58, "Set System Info Parameters"},
    {0x06, 0x59, "Get System Info Parameters"},
    // Storage
    {0x0A, 0x10, "Get FRU Inventory Area Info"},
    {0x0A, 0x11, "Read FRU Data"},
    {0x0A, 0x12, "Write FRU Data"},
    {0x0A, 0x20, "Get SDR Repository Info"},
    {0x0A, 0x21, "Get SDR Repository Allocation Info"},
    {0x0A, 0x22, "Reserve SDR Repository"},
    {0x0A, 0x23, "Get SDR"},
    {0x0A, 0x40, "Get SEL Info"},
    {0x0A, 0x41, "Get SEL Allocation Info"},
    {0x0A, 0x42, "Reserve SEL"},
    {0x0A, 0x43, "Get SEL Entry"},
    {0x0A, 0x44, "Add SEL Entry"},
    {0x0A, 0x45, "Partial Add SEL Entry"},
    {0x0A, 0x46, "Delete SEL Entry"},
    {0x0A, 0x47, "Clear SEL"},
    {0x0A, 0x48, "Get SEL Time"},
    {0x0A, 0x49, "Set SEL Time"},
    {0x0A, 0x5A, "Get Auxiliary Log Status"},
    {0x0A, 0x5B, "Set Auxiliary Log Status"},
    {0x0A, 0x5C, "Get SEL Time UTC Offset"},
    {0x0A, 0x5D, "Set SEL Time UTC Offset"},
    // Transport
    {0x0C, 0x01, "Set LAN Configuration Parameters"},
    {0x0C, 0x02, "Get LAN Configuration Parameters"},
};

}  // namespace

// A response NetFn (odd) names the same command as its request.
std::string IpmiCommandName(uint8_t netFn, uint8_t command) {
  // Clearing bit 0 takes 0x07 to 0x06, so a response to command 0x01 also finds "Get Device ID".
  // The LUN must already be shifted out: a first message byte of 0x18 has to arrive here as 0x06,
  // and 0x18 itself matches no row.
  const uint8_t requestNetFn = static_cast<uint8_t>(netFn & 0xFE);
  for (const CommandNameEntry &entry : kCommandNames) {
    if (entry.netFn == requestNetFn && entry.command == command) return entry.name;
  }
  // A pair without a row, such as NetFn 0x06 with command 0x23, is not an error; callers test for
  // the empty string, as FinishRequest does before it adds the parentheses.
  return "";
}

}  // namespace sim

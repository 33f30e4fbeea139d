// SPDX-License-Identifier: BSD-2-Clause-Patent
// What a simulated boot did, as a person reads it (boardsim's report) and as
// a timeline (Chrome trace events).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/machine/machine.h"

namespace sim {

// The readable report of the boots of a machine (the last boot's firmware,
// the BMC's whole history).
std::string BootReport(Machine &machine, const std::vector<BootOutcome> &outcomes);

// The same as one JSON object, for programs (the campaign's invariant
// checks): every boot's outcome, the BMC's whole log and state, and of the
// last boot the published SMBIOS records, ACPI tables and DSDT names, the
// self-test log, the transport, the variable store, the variable and time
// service calls, the events left armed and the POST codes.
nlohmann::json BootReportJson(Machine &machine, const std::vector<BootOutcome> &outcomes);

// The boot timeline: IPMI exchanges, KCS phases, delays, POST codes,
// status codes and console lines, in virtual time.
nlohmann::json BootTimeline(Machine &machine);

// Writes the SMBIOS table (dmidecode --from-dump format) and every installed
// ACPI table (one binary file each) into a directory. Returns the files.
std::vector<std::string> DumpTables(Machine &machine, const std::string &directory);

}  // namespace sim

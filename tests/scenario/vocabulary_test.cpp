// SPDX-License-Identifier: BSD-2-Clause-Patent
// The scenario vocabulary: a misspelt key is refused in every section, old
// spellings are gone, counts take one shape, and a BMC dump is the next
// run's "bmc" object.
#include <string>

#include <gtest/gtest.h>

#include "scenario_fixture.h"

namespace {

// Builds and boots a machine; returns the error it refused the scenario
// with, or "" when it took it.
std::string Refusal(const char *scenarioJson) {
  // Only std::runtime_error counts as a refusal. The JSON library's own exceptions derive from
  // std::exception instead, so a typing slip in a test's JSON text escapes from here and fails the
  // test rather than passing for a refused key.
  try {
    // A scenario that is taken also runs its boots. The result is dropped, so firmware-rule
    // violations recorded in the outcomes do not show up here; "" says only that nothing threw.
    scenario::Boot(scenarioJson);
  } catch (const std::runtime_error &error) {
    return error.what();
  }
  return "";
}

// One row of the table below. The section is a label for the failure trace and takes no part in
// the check, so a wrong label misleads the reader but does not change the result.
struct KeyCase {
  const char *section;
  const char *scenario;
  // In the serviceFaults[].service row this is an unknown service name, a value rather than a key;
  // the error must quote it in the same way.
  const char *key;  // the key the error must name
};

// One misspelt key in each object a scenario can hold.
const KeyCase kMisspelt[] = {
    {"top level", R"({"bmcs": {}})", "bmcs"},
    {"setup", R"({"setup": {"waitForBMC": 1}})", "waitForBMC"},
    {"firmware", R"({"firmware": {"timeLine": []}})", "timeLine"},
    {"firmware.protocols", R"({"firmware": {"protocols": {"i2cmaster": true}}})", "i2cmaster"},
    {"firmware.timeline[]", R"({"firmware": {"timeline": [{"advance": 5}]}})", "advance"},
    {"firmware.rtc", R"({"firmware": {"rtc": {"years": 2026}}})", "years"},
    {"firmware.variables[]",
     R"({"firmware": {"variables": [{"name": "X", "guid": "01234567-89ab-cdef-0123-456789abcdef",
                                     "data": [], "attribute": 7}]}})",
     "attribute"},
    {"firmware.gcd[]",
     R"({"firmware": {"gcd": [{"type": "mmio", "base": 0, "length": 4096, "attrs": 1}]}})",
     "attrs"},
    {"firmware.serviceFaults[]",
     R"({"firmware": {"serviceFaults": [{"service": "get-time", "count": 1}]}})", "count"},
    {"firmware.serviceFaults[].service",
     R"({"firmware": {"serviceFaults": [{"service": "allocate-pages"}]}})", "allocate-pages"},
    {"board", R"({"board": {"pmtimer": {}}})", "pmtimer"},
    {"board.pmTimer", R"({"board": {"pmTimer": {"begin": 0}}})", "begin"},
    {"board.pcr", R"({"board": {"pcr": {"register": []}}})", "register"},
    {"board.pcr.registers[]",
     R"({"board": {"pcr": {"registers": [{"pid": 1, "offset": 0, "val": 0}]}}})", "val"},
    {"board.lpc", R"({"board": {"lpc": {"deviceID": 1}}})", "deviceID"},
    {"board.p2sb", R"({"board": {"p2sb": {"busyReads": 1}}})", "busyReads"},
    {"board.gpio", R"({"board": {"gpio": {"pad": []}}})", "pad"},
    {"board.gpio.pads[]",
     R"({"board": {"gpio": {"pads": [{"pad": "0x080F0002", "txlock": true}]}}})", "txlock"},
    {"board.gpio.pads[].inputSchedule[]",
     R"({"board": {"gpio": {"pads": [{"pad": "0x080F0002",
                                      "inputSchedule": [{"atMS": 1, "level": 0}]}]}}})",
     "atMS"},
    {"board.postCodes", R"({"board": {"postCodes": {"port": 128}}})", "port"},
    {"kcs", R"({"kcs": {"byteLatency": 1}})", "byteLatency"},
    {"kcs.faults[]", R"({"kcs": {"faults": [{"kind": "no-answer", "count": 1}]}})", "count"},
    {"bmc", R"({"bmc": {"application": {}}})", "application"},
    {"bmc.app", R"({"bmc": {"app": {"selftest": {}}}})", "selftest"},
    {"bmc.app.deviceId", R"({"bmc": {"app": {"deviceId": {"revision": 1}}}})", "revision"},
    {"bmc.app.selfTest", R"({"bmc": {"app": {"selfTest": {"results": "ok"}}}})", "results"},
    {"bmc.app.interfaceCapabilities",
     R"({"bmc": {"app": {"interfaceCapabilities": {"inputMax": 64}}}})", "inputMax"},
    {"bmc.storage", R"({"bmc": {"storage": {"seltime": 1}}})", "seltime"},
    {"bmc.storage.entries[]",
     R"({"bmc": {"storage": {"entries": [{"bytes": "00000000000000000000000000000000",
                                          "txt": ""}]}}})",
     "txt"},
    {"bmc.chassis", R"({"bmc": {"chassis": {"bootflags": [0, 0, 0, 0, 0]}}})", "bootflags"},
    {"bmc.sysinfo", R"({"bmc": {"sysinfo": {"params": {}}}})", "params"},
    {"bmc.sysinfo.parameters", R"({"bmc": {"sysinfo": {"parameters": {"1": {"text": "x"}}}}})",
     "text"},
    {"bmc.overrides[]", R"({"bmc": {"overrides": [{"netFn": 6, "command": 1, "cc": 0}]}})", "cc"},
    {"i2c", R"({"i2c": {"masters": {}}})", "masters"},
    // No I2C master is installed here: its settings are checked all the same.
    {"i2c.master", R"({"i2c": {"master": {"failwrite": null}}})", "failwrite"},
    {"i2c.master.failRead", R"({"i2c": {"master": {"failRead": {"count": 1}}}})", "count"},
    {"i2c.ipmb", R"({"i2c": {"ipmb": {"headerChecksum": 1}}})", "headerChecksum"},
    {"i2c.ipmb.shortFrame", R"({"i2c": {"ipmb": {"shortFrame": {"length": 7, "count": 1}}}})",
     "count"},
    {"usb", R"({"usb": {"devices": []}})", "devices"},
    {"usb.function", R"({"usb": {"function": {"busyForever": true}}})", "busyForever"},
    {"usb.function.cswStall", R"({"usb": {"function": {"cswStall": {"count": 1}}}})", "count"},
    {"usb.function.cswTag", R"({"usb": {"function": {"cswTag": {"value": 0, "count": 1}}}})",
     "count"},
    {"usb.device", R"({"usb": {"device": {"vendor": 1}}})", "vendor"},
    {"usb.device.endpoints[]",
     R"({"usb": {"device": {"endpoints": [{"address": 129, "maxPacket": 64}]}}})", "maxPacket"},
    {"usb.device.failEndpointDescriptor",
     R"({"usb": {"device": {"failEndpointDescriptor": {"endpoint": 0}}}})", "endpoint"},
    {"usb.otherDevices[]",
     R"({"usb": {"otherDevices": [{"vendorId": 1, "productId": 2, "class": 3}]}})", "class"},
    {"pcd", R"({"pcd": {"usbBulkTimeout": 1}})", "usbBulkTimeout"},
    {"pcd.tokens", R"({"pcd": {"tokens": {"77": {"size": 1, "val": 0}}}})", "val"},
    {"postMessage", R"({"postMessage": {"status": 0}})", "status"},
    {"statusCode", R"({"statusCode": {"status": 0}})", "status"},
    {"smbios", R"({"smbios": {"biosVerison": "1"}})", "biosVerison"},
    {"smbios.type38", R"({"smbios": {"type38": {"lenght": 16}}})", "lenght"},
    {"acpi", R"({"acpi": {"dsdt": ""}})", "dsdt"},
    {"acpi.fadt[]", R"({"acpi": {"fadt": [{"xdsdt": true}]}})", "xdsdt"},
};

TEST(ScenarioVocabulary, EverySectionRefusesAnUnknownKeyByName) {
  // The rows are checked with EXPECT, not ASSERT, so one run reports each section that fails
  // instead of stopping at the first.
  for (const KeyCase &c : kMisspelt) {
    SCOPED_TRACE(c.section);
    const std::string refusal = Refusal(c.scenario);
    // The quotes are part of the text searched for. Without them the key "val" would also be found
    // inside the word "value", and an error about something else could pass. A scenario that was
    // taken gives an empty refusal, where find returns npos, so acceptance fails here too.
    EXPECT_NE(refusal.find(std::string("\"") + c.key + "\""), std::string::npos)
        << "refusal: \"" << refusal << "\"";
  }
}

// The spellings scenarios used before the vocabulary was one: each is
// refused now, and the spelling that replaced it is taken.
struct RenameCase {
  // Both members are whole scenarios, not bare names. A pair must differ in the one spelling under
  // test: since the new text is taken, the rest of the scenario is known to be valid, and the
  // refusal of the old text can only come from that spelling.
  const char *old;
  const char *now;
};
// Some rows rename a value instead of a key, such as double_mapped to double-mapped or
// AllocatePool to allocate-pool, so values are held to one spelling as well.
const RenameCase kRenamed[] = {
    {R"({"board": {"pm_timer": {"start": 0}}})", R"({"board": {"pmTimer": {"start": 0}}})"},
    {R"({"board": {"gpio": {"pads": [{"pad": "0x080B0013", "tx_lock": true}]}}})",
     R"({"board": {"gpio": {"pads": [{"pad": "0x080B0013", "txLock": true}]}}})"},
    {R"({"board": {"p2sb": {"busy_reads_after": 1}}})",
     R"({"board": {"p2sb": {"busyReadsAfter": 1}}})"},
    {R"({"setup": {"WaitForBmc": 0}})", R"({"setup": {"waitForBmc": 0}})"},
    {R"({"post_message": {}})", R"({"postMessage": {}})"},
    {R"({"firmware": {"protocols": {"usb_io": false}}})",
     R"({"firmware": {"protocols": {"usbIo": false}}})"},
    {R"({"firmware": {"runtime_memory": "single"}})",
     R"({"firmware": {"runtimeMemory": "single"}})"},
    {R"({"firmware": {"runtimeMemory": "double_mapped"}})",
     R"({"firmware": {"runtimeMemory": "double-mapped"}})"},
    {R"({"firmware": {"timeline": ["late", "end_of_dxe"]}})",
     R"({"firmware": {"timeline": ["late", "end-of-dxe"]}})"},
    {R"({"firmware": {"timeline": [{"advance_ms": 1}]}})",
     R"({"firmware": {"timeline": [{"advanceMs": 1}]}})"},
    {R"({"firmware": {"serviceFaults": [{"service": "AllocatePool"}]}})",
     R"({"firmware": {"serviceFaults": [{"service": "allocate-pool"}]}})"},
    {R"({"firmware": {"serviceFaults": [{"service": "get_variable"}]}})",
     R"({"firmware": {"serviceFaults": [{"service": "get-variable"}]}})"},
    {R"({"firmware": {"gcd": [{"type": "system_memory", "base": "0x100000", "length": 4096}]}})",
     R"({"firmware": {"gcd": [{"type": "system-memory", "base": "0x100000", "length": 4096}]}})"},
};

TEST(ScenarioVocabulary, OldSpellingsAreRefusedAndTheirReplacementsTaken) {
  for (const RenameCase &c : kRenamed) {
    SCOPED_TRACE(c.now);
    // Unlike the misspelt-key test, this accepts whatever message the refusal carries; the old
    // text is streamed because the trace shows only its replacement.
    EXPECT_NE(Refusal(c.old), "") << c.old;
    // Refusal boots what it is given, so the new spelling has to get through a whole run, not just
    // the reading of the scenario.
    EXPECT_EQ(Refusal(c.now), "");
  }
}

// Every count: a non-negative integer or "forever", nothing else.
const char *const kCounts[] = {
    R"({"kcs": {"faults": [{"kind": "no-answer", "times": %s}]}})",
    R"({"bmc": {"overrides": [{"netFn": 6, "command": 1, "times": %s}]}})",
    R"({"board": {"p2sb": {"busyReadsAfter": %s}}})",
    R"({"i2c": {"master": {"failWrite": {"times": %s}}}})",
    R"({"i2c": {"ipmb": {"silent": %s}}})",
    R"({"i2c": {"ipmb": {"shortFrame": {"length": 7, "times": %s}}}})",
    R"({"usb": {"function": {"busyPolls": %s}}})",
    R"({"usb": {"function": {"emptyPackets": %s}}})",
    R"({"usb": {"function": {"cswStall": {"times": %s}}}})",
    R"({"usb": {"function": {"cswStatus": {"value": 1, "times": %s}}}})",
    R"({"firmware": {"serviceFaults": [{"service": "get-time", "times": %s}]}})",
    R"({"firmware": {"serviceFaults": [{"service": "get-time", "skip": 1, "times": %s}]}})",
};

// Puts the count into the pattern as raw JSON text, so a string must bring its own quotes:
// "\"forever\"" turns {"silent": %s} into {"silent": "forever"}, while a bare forever would not
// parse. Only the first %s is replaced. A pattern without one makes find return npos, and replace
// then throws std::out_of_range.
std::string With(const char *pattern, const char *count) {
  std::string text = pattern;
  text.replace(text.find("%s"), 2, count);
  return text;
}

TEST(ScenarioVocabulary, EveryCountIsANumberOrForever) {
  // Machines are only built here: the counts are read before any boot.
  for (const char *pattern : kCounts) {
    // Zero is the lower edge and is a valid count. The quoted 0x10 shows that a number may also be
    // written as a hexadecimal string, which JSON has no literal for.
    for (const char *good : {"0", "3", "\"0x10\"", "\"forever\""}) {
      const std::string text = With(pattern, good);
      SCOPED_TRACE(text);
      // The braces build a temporary machine that is destroyed at the end of the statement. Run()
      // is not called, so each of the twelve patterns can be tried with each value without the
      // cost of a boot.
      EXPECT_NO_THROW(sim::Machine{nlohmann::json::parse(text)});
    }
    // These are values a loose reader could let through: the JSON library can convert a boolean to
    // 0 or 1, and -1 stored as unsigned becomes a huge count. The word "always" shows that
    // "forever" is the one accepted here, and null that a key with no value is not treated like a
    // key left out.
    for (const char *bad : {"true", "false", "-1", "\"always\"", "null"}) {
      const std::string text = With(pattern, bad);
      SCOPED_TRACE(text);
      // The type matters: a type_error from the JSON library is not a std::runtime_error, so a
      // count that is merely read with the wrong type, without the simulator's own check, fails
      // this line.
      EXPECT_THROW(sim::Machine{nlohmann::json::parse(text)}, std::runtime_error);
    }
  }
}

// A service fault names a service, fails with an error, and narrows to a
// variable only for the variable services.
TEST(ScenarioVocabulary, AServiceFaultIsCheckedBeforeTheBoot) {
  // In order: an object where a list is expected, no service, a status that is not an error, an
  // unknown status name, a variable on a service that takes none, and an endless skip. Unlike
  // "times", "skip" has to be finite, since a fault that skips calls forever would have no effect.
  for (const char *bad : {
           R"({"firmware": {"serviceFaults": {"service": "get-time"}}})",
           R"({"firmware": {"serviceFaults": [{"times": 1}]}})",
           R"({"firmware": {"serviceFaults": [{"service": "get-time", "status": "EFI_SUCCESS"}]}})",
           R"({"firmware": {"serviceFaults": [{"service": "get-time", "status": "EFI_NOPE"}]}})",
           R"({"firmware": {"serviceFaults": [{"service": "get-time", "variable": "X"}]}})",
           R"({"firmware": {"serviceFaults": [{"service": "get-time", "skip": "forever"}]}})",
       }) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(sim::Machine{nlohmann::json::parse(bad)}, std::runtime_error);
  }
  // The counterpart to the refusals: a variable is allowed with set-variable, and the status is an
  // error. The scenario sets no "boots", yet a fault for boot 2 is still accepted.
  EXPECT_NO_THROW(sim::Machine{nlohmann::json::parse(
      R"({"firmware": {"serviceFaults": [{"service": "set-variable", "variable": "IpmiCmosClear",
                                          "status": "EFI_WRITE_PROTECTED", "boot": 2}]}})")});
}

// The comparison is between two dumps, not between a dump and the input. The input may therefore
// use shorthands, such as "0x80" beside plain numbers or a log entry given as a bare hex string,
// without the test depending on how the dump writes them.
TEST(ScenarioVocabulary, ABmcDumpIsTheNextRunsBmcObject) {
  auto first = scenario::Boot(R"({
    "bmc": {
      "app": {"selfTest": {"result": "not-implemented"}, "deviceId": {"firmwareMajor": 3}},
      "storage": {"selTime": 100000000, "entries": ["01000200000000000000000000000000"]},
      "chassis": {"bootFlags": ["0x80", "0x80", 0, 0, 0]},
      "sysinfo": {"parameters": {"1": {"string": "1.2.3"}}},
      "overrides": [{"netFn": 6, "command": 1, "skip": 1, "times": 2},
                    {"netFn": 10, "command": "0x48", "times": "forever", "completionCode": "0xC0"}]
    }
  })");
  // Taken after the boot, so the round trip covers the BMC as the driver's run left it, not only
  // as the scenario described it.
  const nlohmann::json dump = first.m().bmc.Dump();
  ASSERT_EQ(dump["overrides"][1]["times"], "forever");
  // The nested braces make an object with the one key "bmc", the shape a scenario needs. This
  // machine is not booted: requests from a driver could change the BMC's state before the two
  // dumps are compared.
  sim::Machine next(nlohmann::json{{"bmc", dump}});
  EXPECT_EQ(next.bmc.Dump(), dump);
}

}  // namespace

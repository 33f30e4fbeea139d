// SPDX-License-Identifier: BSD-2-Clause-Patent
// The BMC model's SEL, SEL clock, event receiver and boot options as an
// IPMI peer sees them, and the ipmitool-style listing of SEL entries.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "sim/bmc/bmc_chassis.h"
#include "sim/bmc/bmc_model.h"
#include "sim/bmc/bmc_storage.h"
#include "sim/bmc/sel_format.h"
#include "sim/common/virtual_clock.h"

namespace {

// Taking int values lets hex numbers, bytes of earlier answers and character literals such as 'C'
// stand in one list. The cast keeps the low eight bits of each.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int value : values) out.push_back(static_cast<uint8_t>(value));
  return out;
}

// The storage group runs here without a BmcModel around it. Setters prepare its state directly,
// while Send takes the path of an IPMI request and passes the clock along with each call, so SEL
// time moves only when a test advances that clock.
class StorageModelTest : public ::testing::Test {
 protected:
  // Handle's return value tells whether the group took the command, not whether the command
  // succeeded. A refusal such as 0xC1 for an unsupported Reserve SEL still returns true and puts
  // its code in the response.
  sim::IpmiResponse Send(uint8_t command, std::vector<uint8_t> data = {}) {
    sim::IpmiRequest request;
    request.netFn = 0x0A;
    request.command = command;
    request.data = std::move(data);
    sim::IpmiResponse response;
    EXPECT_TRUE(storage.Handle(request, response, &clock)) << "command " << int(command);
    return response;
  }
  // Returns the reservation ID as the two bytes of the answer, in wire order, so a test can put
  // them at the head of a delete, clear or partial read request without decoding them.
  std::vector<uint8_t> Reserve() {
    sim::IpmiResponse response = Send(0x42);
    EXPECT_EQ(response.completionCode, 0x00);
    return response.data;
  }
  // A successful answer carries the record ID that the model assigned, low byte first.
  sim::IpmiResponse Add(std::vector<uint8_t> record) { return Send(0x44, std::move(record)); }

  sim::VirtualClock clock;
  sim::BmcStorage storage;
};

// A system event record (type 0x02) whose record ID and timestamp are zero, because the model
// fills both in when the record is added. Sensor type 0x12 with event type 0x6F and offset 5 is
// listed as "Timestamp Clock Sync".
const std::vector<uint8_t> kSyncRecord = Bytes({0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01,
                                                0x00, 0x04, 0x12, 0x00, 0x6F, 0x05, 0x00, 0xFF});

TEST_F(StorageModelTest, SelInfoReportsCountFreeSpaceTimesAndSupport) {
  storage.SetCapacity(10);
  // The second argument is the clock reading at which the given SEL time holds. From there the SEL
  // time follows the clock.
  storage.SetSelTime(0x65000000, 0);
  EXPECT_EQ(Add(kSyncRecord).data, Bytes({0x01, 0x00}));
  // Three seconds separate the two additions, so the last addition time is 0x65000003, which
  // appears in the answer as 03 00 00 65.
  clock.AdvanceNs(3000000000ull);
  EXPECT_EQ(Add(kSyncRecord).data, Bytes({0x02, 0x00}));

  const sim::IpmiResponse info = Send(0x40);
  EXPECT_EQ(info.completionCode, 0x00);
  // Version 0x51, 2 entries, 8 * 16 bytes free, last addition, never erased, delete + reserve.
  EXPECT_EQ(info.data, Bytes({0x51, 0x02, 0x00, 0x80, 0x00, 0x03, 0x00, 0x00, 0x65, 0xFF, 0xFF,
                              0xFF, 0xFF, 0x0A}));

  // The last byte combines flags: before, 0x0A was delete (0x08) plus reserve (0x02). Now both are
  // gone and overflow sets bit 7, which leaves 0x80.
  storage.SetOverflow(true);
  storage.SetReserveSupported(false);
  storage.SetDeleteSupported(false);
  EXPECT_EQ(Send(0x40).data.back(), 0x80);
}

TEST_F(StorageModelTest, AddedRecordsGetIdsAndTheAdvancingSelTime) {
  storage.SetSelTime(1000, 0);
  // Half a second is added on purpose: SEL time counts whole seconds, so 1000 plus 5.5 gives 1005,
  // or 0x03ED, and is not rounded up.
  clock.AdvanceNs(5500000000ull);
  EXPECT_EQ(Send(0x48).data, Bytes({0xED, 0x03, 0x00, 0x00}));  // 1005
  Add(kSyncRecord);
  ASSERT_EQ(storage.Entries().size(), 1u);
  const sim::SelRecord &record = storage.Entries()[0];
  // The zero ID and zero timestamp of the record sent were replaced, by ID 1 and by the SEL time
  // 0x03ED at the moment of the addition.
  EXPECT_EQ(record[0], 0x01);
  EXPECT_EQ(record[3], 0xED);
  EXPECT_EQ(record[4], 0x03);

  // Set SEL Time moves the clock; it goes on from there.
  EXPECT_EQ(Send(0x49, Bytes({0x00, 0x00, 0x00, 0x70})).completionCode, 0x00);
  // The new time counts from the moment it was set, not from clock zero: two seconds later it is
  // 0x70000002, and the 5.5 seconds that passed earlier are not added.
  clock.AdvanceNs(2000000000ull);
  EXPECT_EQ(Send(0x48).data, Bytes({0x02, 0x00, 0x00, 0x70}));

  // OEM non-timestamped records keep their bytes.
  std::vector<uint8_t> oem(16, 0x5A);
  // Record types from 0xE0 up have no timestamp field. Bytes 3 to 6 are then payload, and stamping
  // them would destroy data.
  oem[2] = 0xE0;
  Add(oem);
  EXPECT_EQ(storage.Entries()[1][3], 0x5A);
}

TEST_F(StorageModelTest, AnySelChangeCancelsTheReservation) {
  Add(kSyncRecord);
  Add(kSyncRecord);
  std::vector<uint8_t> id = Reserve();
  Add(kSyncRecord);  // a change: the reservation is gone
  // Delete and clear both check the reservation, so the outdated ID gets 0xC5 from either command.
  EXPECT_EQ(Send(0x46, Bytes({id[0], id[1], 0x00, 0x00})).completionCode, 0xC5);
  EXPECT_EQ(Send(0x47, Bytes({id[0], id[1], 'C', 'L', 'R', 0xAA})).completionCode, 0xC5);

  id = Reserve();
  // Record ID 0x0000 asks for the first entry, whatever its real ID is. The answer gives the ID
  // that was actually deleted, here 1.
  const sim::IpmiResponse deleted = Send(0x46, Bytes({id[0], id[1], 0x00, 0x00}));
  EXPECT_EQ(deleted.completionCode, 0x00);
  EXPECT_EQ(deleted.data, Bytes({0x01, 0x00}));  // the first record
  // The successful delete was itself a change, so it used up its reservation. A caller that
  // deletes several records has to reserve again before each one.
  EXPECT_EQ(Send(0x46, Bytes({id[0], id[1], 0xFF, 0xFF})).completionCode, 0xC5);

  id = Reserve();
  // A reservation can also be lost without any change to the log, and the command then gets the
  // same 0xC5.
  storage.CancelReservation();
  EXPECT_EQ(Send(0x46, Bytes({id[0], id[1], 0xFF, 0xFF})).completionCode, 0xC5);
  // While reservations are supported, ID zero is no way around them.
  EXPECT_EQ(Send(0x46, Bytes({0x00, 0x00, 0xFF, 0xFF})).completionCode, 0xC5);
}

TEST_F(StorageModelTest, WithoutReservationsOnlyIdZeroIsAccepted) {
  storage.SetReserveSupported(false);
  Add(kSyncRecord);
  // Without reservation support the command itself is unknown, hence 0xC1. A delete with a nonzero
  // ID is still refused with 0xC5, since no such reservation can exist, and ID zero goes through.
  EXPECT_EQ(Send(0x42).completionCode, 0xC1);
  EXPECT_EQ(Send(0x46, Bytes({0x01, 0x00, 0x00, 0x00})).completionCode, 0xC5);
  EXPECT_EQ(Send(0x46, Bytes({0x00, 0x00, 0x00, 0x00})).completionCode, 0x00);
}

TEST_F(StorageModelTest, ClearReportsProgressAndBlocksOtherAccessMeanwhile) {
  // The count includes the answer to the request that starts the erase: that one and the first
  // status query report 0x00, in progress, and the second query reports 0x01, completed.
  storage.SetClearInProgressAnswers(2);
  Add(kSyncRecord);
  // The flag is set by hand, without filling the log, so that the check below can show that a
  // completed clear resets it.
  storage.SetOverflow(true);
  const std::vector<uint8_t> id = Reserve();
  EXPECT_EQ(Send(0x47, Bytes({id[0], id[1], 'C', 'L', 'R', 0xAA})).data, Bytes({0x00}));
  // While the erase is running, adding and reading are refused with 0x81. The refused addition
  // does not count as a change, so the reservation stays valid for the status queries that follow.
  EXPECT_EQ(Add(kSyncRecord).completionCode, 0x81);
  EXPECT_EQ(Send(0x43, Bytes({0, 0, 0, 0, 0, 0xFF})).completionCode, 0x81);
  // The last byte chooses the action: 0xAA starts the erase and 0x00 asks for its status.
  EXPECT_EQ(Send(0x47, Bytes({id[0], id[1], 'C', 'L', 'R', 0x00})).data, Bytes({0x00}));
  EXPECT_EQ(Send(0x47, Bytes({id[0], id[1], 'C', 'L', 'R', 0x00})).data, Bytes({0x01}));
  EXPECT_TRUE(storage.Entries().empty());
  EXPECT_FALSE(storage.Overflow());
  // The request that started the erase is not counted as a status query.
  EXPECT_EQ(storage.StatusQueries(), 2u);

  // A wrong letter in the "CLR" signature is a bad field, 0xCC, while a missing action byte is a
  // length error, 0xC7.
  EXPECT_EQ(Send(0x47, Bytes({id[0], id[1], 'X', 'L', 'R', 0xAA})).completionCode, 0xCC);
  EXPECT_EQ(Send(0x47, Bytes({id[0], id[1], 'C', 'L', 'R'})).completionCode, 0xC7);
}

TEST_F(StorageModelTest, DeleteAnswersScriptedCompletionCodesInTurn) {
  Add(kSyncRecord);
  // Each delete takes the next queued code until the queue is empty. Only then does the model
  // really delete.
  storage.QueueDeleteCompletionCode(0x80);
  storage.QueueDeleteCompletionCode(0x81);
  const std::vector<uint8_t> id = Reserve();
  EXPECT_EQ(Send(0x46, Bytes({id[0], id[1], 0x00, 0x00})).completionCode, 0x80);
  // The same ID works three times, because a refused delete leaves both the record and the
  // reservation as they were.
  EXPECT_EQ(Send(0x46, Bytes({id[0], id[1], 0x00, 0x00})).completionCode, 0x81);
  EXPECT_EQ(storage.Entries().size(), 1u);
  EXPECT_EQ(Send(0x46, Bytes({id[0], id[1], 0x00, 0x00})).completionCode, 0x00);
  EXPECT_TRUE(storage.Entries().empty());
  storage.SetDeleteSupported(false);
  // The missing support is reported before the reservation is looked at: with support, ID zero
  // would get 0xC5 here.
  EXPECT_EQ(Send(0x46, Bytes({0, 0, 0, 0})).completionCode, 0xC1);
}

TEST_F(StorageModelTest, GetSelEntryWalksTheLog) {
  Add(kSyncRecord);
  Add(kSyncRecord);
  Add(kSyncRecord);
  // First record, whole: next ID 2, 16 bytes.
  sim::IpmiResponse first = Send(0x43, Bytes({0, 0, 0x00, 0x00, 0, 0xFF}));
  ASSERT_EQ(first.completionCode, 0x00);
  // Two bytes of next record ID come before the 16 record bytes, so the record's own ID starts at
  // index 2. Offset 0 with length 0xFF reads the whole record and needs no reservation.
  ASSERT_EQ(first.data.size(), 18u);
  EXPECT_EQ(first.data[0], 0x02);
  EXPECT_EQ(first.data[2], 0x01);  // its own record ID
  // Last record: next ID 0xFFFF.
  sim::IpmiResponse last = Send(0x43, Bytes({0, 0, 0xFF, 0xFF, 0, 0xFF}));
  // Asking for ID 0xFFFF gives the last entry, here ID 3. Its next ID is 0xFFFF as well, which
  // tells a reader walking the log to stop.
  EXPECT_EQ(last.data[0], 0xFF);
  EXPECT_EQ(last.data[1], 0xFF);
  EXPECT_EQ(last.data[2], 0x03);
  // No entry has ID 9, which gives 0xCB, requested record not present.
  EXPECT_EQ(Send(0x43, Bytes({0, 0, 0x09, 0x00, 0, 0xFF})).completionCode, 0xCB);
  // A partial read needs the reservation.
  EXPECT_EQ(Send(0x43, Bytes({0, 0, 0x02, 0x00, 10, 4})).completionCode, 0xC5);
  const std::vector<uint8_t> id = Reserve();
  // Offset 10 and length 4 select record bytes 10 to 13, the sensor type, sensor number, event
  // type and first event data byte. The next record ID, 3, still precedes them in a partial read.
  sim::IpmiResponse part = Send(0x43, Bytes({id[0], id[1], 0x02, 0x00, 10, 4}));
  EXPECT_EQ(part.data, Bytes({0x03, 0x00, 0x12, 0x00, 0x6F, 0x05}));
}

TEST_F(StorageModelTest, UtcOffsetIsKeptAndCheckedAsMinutes) {
  EXPECT_EQ(Send(0x5C).data, Bytes({0xFF, 0x07}));  // unspecified
  // The offset is a signed 16-bit count of minutes, low byte first: C4 FF is 0xFFC4, which is -60.
  EXPECT_EQ(Send(0x5D, Bytes({0xC4, 0xFF})).completionCode, 0x00);
  EXPECT_EQ(Send(0x5C).data, Bytes({0xC4, 0xFF}));
  EXPECT_EQ(Send(0x5D, Bytes({0xA1, 0x05})).completionCode, 0xCC);  // 1441 minutes
  // The limit is a whole day and is inclusive: 1440 minutes (0x05A0) is taken, and 1441 (0x05A1)
  // was refused just before.
  EXPECT_EQ(Send(0x5D, Bytes({0xA0, 0x05})).completionCode, 0x00);  // 1440
}

TEST_F(StorageModelTest, FullSelDropsTheRecordAndSetsOverflow) {
  storage.SetCapacity(2);
  Add(kSyncRecord);
  Add(kSyncRecord);
  // Being exactly full is not yet an overflow. The flag goes up when a record has to be dropped,
  // and that addition is answered with 0xC4, out of space.
  EXPECT_FALSE(storage.Overflow());
  EXPECT_EQ(Add(kSyncRecord).completionCode, 0xC4);
  EXPECT_TRUE(storage.Overflow());
  EXPECT_EQ(storage.Entries().size(), 2u);
}

TEST_F(StorageModelTest, ConfigureReadsItsKeysAndRefusesOthers) {
  storage.Configure(nlohmann::json::parse(R"({
    "selTime": 1797955964, "utcOffset": -60, "capacity": 4,
    "entries": [[0,0,2,0,0,0,0,1,0,4,18,0,111,5,0,255]], "fill": true,
    "overflow": true, "reserveSupported": false, "deleteSupported": true,
    "clearInProgressAnswers": 3, "cancelReservationAtStatusQueries": [2],
    "deleteCompletionCodes": [129]
  })"));
  // One entry is listed, and "fill" adds entries until the capacity of 4 is reached.
  EXPECT_EQ(storage.Entries().size(), 4u);
  // The JSON value is the signed -60, while the accessor returns its 16-bit form, 0xFFC4.
  EXPECT_EQ(storage.UtcOffset(), 0xFFC4);
  // 0x88 is overflow (0x80) plus delete (0x08). The reserve bit 0x02 is missing because the
  // configuration turned it off.
  EXPECT_EQ(storage.OperationSupport(), 0x88);
  EXPECT_EQ(storage.SelTimeAt(0), 1797955964u);
  // The listed entry has a zero timestamp, so it was stamped with the configured SEL time, and
  // 1797955964 is the date and time in this text.
  const nlohmann::json dump = storage.Dump();
  EXPECT_EQ(dump["entries"][0]["text"],
            "   1 | 12/22/26 | 16:12:44 UTC | System Event | Timestamp Clock Sync | Asserted");

  try {
    storage.Configure(nlohmann::json::parse(R"({"selTme": 1})"));
    ADD_FAILURE() << "unknown key accepted";
  } catch (const std::runtime_error &error) {
    EXPECT_NE(std::string(error.what()).find("selTme"), std::string::npos);
  }
}

TEST_F(StorageModelTest, DumpFedBackRestoresTheState) {
  storage.Configure(nlohmann::json::parse(R"({
    "selTime": 1797955964, "utcOffset": -60, "capacity": 6, "fill": true,
    "clearInProgressAnswers": 4, "cancelReservationAtStatusQueries": [3],
    "deleteCompletionCodes": ["0x81"]
  })"));
  // Seven seconds pass, so a copy that merely restarted its SEL time at clock zero with a wrong
  // base would differ in the comparison at the present clock time.
  clock.AdvanceNs(7000000000ull);
  const std::vector<uint8_t> id = Reserve();
  // The dump is taken in the middle of an erase, after the starting request and one status query.
  // The progress, the reservation and the query count all have to survive for the copy to continue
  // in step.
  EXPECT_EQ(Send(0x47, Bytes({id[0], id[1], 'C', 'L', 'R', 0xAA})).data, Bytes({0x00}));
  EXPECT_EQ(Send(0x47, Bytes({id[0], id[1], 'C', 'L', 'R', 0x00})).data, Bytes({0x00}));

  sim::BmcStorage copy;
  copy.Configure(storage.Dump());
  EXPECT_EQ(copy.Dump(), storage.Dump());
  EXPECT_EQ(copy.Entries(), storage.Entries());
  EXPECT_EQ(copy.Reservation(), storage.Reservation());
  EXPECT_EQ(copy.SelTimeAt(clock.NowNs()), storage.SelTimeAt(clock.NowNs()));

  // Both go on alike: the second status query is the one before the cancellation.
  sim::IpmiRequest query;
  query.netFn = 0x0A;
  query.command = 0x47;
  query.data = Bytes({id[0], id[1], 'C', 'L', 'R', 0x00});
  sim::IpmiResponse a, b;
  // Handle is called directly because Send reaches only the fixture's own storage. Both objects
  // get the same query and the same clock.
  storage.Handle(query, a, &clock);
  copy.Handle(query, b, &clock);
  EXPECT_EQ(a.data, b.data);
  // This is the third status query, the one named in "cancelReservationAtStatusQueries", so both
  // sides lose the reservation and answer 0xC5. A copy that started counting at zero would still
  // report progress.
  storage.Handle(query, a, &clock);
  copy.Handle(query, b, &clock);
  EXPECT_EQ(a.completionCode, 0xC5);
  EXPECT_EQ(b.completionCode, 0xC5);
}

TEST_F(StorageModelTest, ConfiguredEntriesKeepTheirIdsAndTimes) {
  // An entry may be a hex string or an object with "bytes"; either way it has to be 16 bytes long.
  // "selTime" stands after the entries in the text, yet the entry with a zero timestamp receives
  // it, so the order of the keys does not matter.
  storage.Configure(nlohmann::json::parse(R"({
    "entries": ["0700027ca12a6b010004120c6f0580ff", {"bytes": [0,0,2,0,0,0,0,1,0,4,18,0,111,5,0,255]}],
    "selTime": 1000
  })"));
  ASSERT_EQ(storage.Entries().size(), 2u);
  EXPECT_EQ(
      sim::FormatSelEntry(storage.Entries()[0]),
      "   7 | 12/22/26 | 16:12:44 UTC | System Event #0x0c | Timestamp Clock Sync | Asserted");
  // An entry with its own ID and time keeps both. The second one has zeros there, so it gets ID 8
  // and the SEL time 1000, whose low byte is 0xE8.
  EXPECT_EQ(storage.Entries()[1][0], 0x08);  // the next ID after 7
  EXPECT_EQ(storage.Entries()[1][3], 0xE8);  // 1000
  // Two bytes are not a whole record, so the configuration is refused. The offset below is refused
  // by the same limit as in the Set command: 1441 is one minute over a day.
  EXPECT_THROW(storage.Configure(nlohmann::json::parse(R"({"entries": ["0700"]})")),
               std::runtime_error);
  EXPECT_THROW(storage.Configure(nlohmann::json::parse(R"({"utcOffset": 1441})")),
               std::runtime_error);
}

// The chassis group is tested on its own, in the same way as the storage group: requests go in
// through Send, and accessors and Dump show the state behind the answers.
class ChassisModelTest : public ::testing::Test {
 protected:
  sim::IpmiResponse Send(uint8_t command, std::vector<uint8_t> data) {
    sim::IpmiRequest request;
    request.netFn = 0x00;
    request.command = command;
    request.data = std::move(data);
    sim::IpmiResponse response;
    // The clock pointer is null, since the boot option commands used here do not depend on time.
    EXPECT_TRUE(chassis.Handle(request, response, nullptr));
    return response;
  }
  sim::BmcChassis chassis;
};

TEST_F(ChassisModelTest, BootFlagsAreReadAndWrittenBack) {
  chassis.SetBootFlags({0x80, 0x80, 0x01, 0x02, 0x03});
  sim::IpmiResponse flags = Send(0x09, Bytes({0x05, 0x00, 0x00}));
  EXPECT_EQ(flags.completionCode, 0x00);
  // An answer starts with the parameter version 0x01 and the selector. The five flag bytes follow
  // from index 2.
  EXPECT_EQ(flags.data, Bytes({0x01, 0x05, 0x80, 0x80, 0x01, 0x02, 0x03}));

  // A set request carries the selector directly before the data, without the version byte that a
  // read answer has.
  EXPECT_EQ(Send(0x08, Bytes({0x05, 0x80, 0x00, 0x01, 0x02, 0x03})).completionCode, 0x00);
  EXPECT_EQ(chassis.BootFlags(), (std::array<uint8_t, 5>{0x80, 0x00, 0x01, 0x02, 0x03}));
  // Only writes that arrive as a command are counted. The SetBootFlags call above is test
  // preparation and leaves the count alone.
  EXPECT_EQ(chassis.BootFlagWrites(), 1u);
  EXPECT_FALSE(chassis.BootFlagsMarkedInvalid());

  // Marked invalid: the selector byte of the answer shows it.
  EXPECT_EQ(Send(0x08, Bytes({0x85, 0, 0, 0, 0, 0})).completionCode, 0x00);
  // Bit 7 of the selector byte is the invalid mark, 0x80 with selector 0x05 giving 0x85. It is
  // kept apart from the valid bit inside the flags themselves.
  EXPECT_EQ(Send(0x09, Bytes({0x05, 0x00, 0x00})).data[1], 0x85);

  // Three different refusals: a flags write that is too short gets 0xC7, a parameter the model
  // does not support gets 0x80, and a read without its set and block selector bytes gets 0xC7
  // again.
  EXPECT_EQ(Send(0x08, Bytes({0x05, 0x80})).completionCode, 0xC7);
  EXPECT_EQ(Send(0x09, Bytes({0x07, 0x00, 0x00})).completionCode, 0x80);
  EXPECT_EQ(Send(0x09, Bytes({0x05})).completionCode, 0xC7);
}

TEST_F(ChassisModelTest, SetInProgressAnswersScriptThenState) {
  chassis.Configure(nlohmann::json::parse(R"({"setInProgressAnswers": [1, 2], "setInProgress": 0,
                                              "bootFlags": [128, 128, 0, 0, 0]})"));
  // Scripted answers are handed out first, one per read, and do not alter the stored value. The
  // third read finds the script used up and reports the state, 0.
  EXPECT_EQ(Send(0x09, Bytes({0x00, 0x00, 0x00})).data, Bytes({0x01, 0x00, 0x01}));
  EXPECT_EQ(Send(0x09, Bytes({0x00, 0x00, 0x00})).data, Bytes({0x01, 0x00, 0x02}));
  EXPECT_EQ(Send(0x09, Bytes({0x00, 0x00, 0x00})).data, Bytes({0x01, 0x00, 0x00}));
  // With the script used up, a write is visible in the next read.
  EXPECT_EQ(Send(0x08, Bytes({0x00, 0x01})).completionCode, 0x00);
  EXPECT_EQ(Send(0x09, Bytes({0x00, 0x00, 0x00})).data, Bytes({0x01, 0x00, 0x01}));
  // Bit 7 of the second flag byte asks for the CMOS to be cleared. The configured 128 sets it, and
  // the dump reports it in decoded form.
  EXPECT_EQ(chassis.Dump()["clearCmosRequested"], true);
  sim::BmcChassis copy;
  copy.Configure(chassis.Dump());
  EXPECT_EQ(copy.Dump(), chassis.Dump());
  EXPECT_THROW(chassis.Configure(nlohmann::json::parse(R"({"bootFlag": [0]})")),
               std::runtime_error);
}

// ipmitool 1.8.19's `chassis bootdev bios`: set in progress, boot info
// acknowledge "BIOS/POST has not handled it" (mask 0x01, data 0x01), the
// boot flags (valid, selector 6 in data byte 2 bits 5:2), commit write, set
// complete. Then the host consumes the request: the flags written back with
// only the valid bit cleared, and parameter 4 bit 0 cleared for BIOS/POST.
TEST_F(ChassisModelTest, IpmitoolBootdevRequestAndTheHostsAcknowledgement) {
  // The first byte of each request is the parameter selector, so the order here is parameters 0,
  // 4, 5, 0 and 0.
  const std::vector<uint8_t> bootdev[] = {Bytes({0x00, 0x01}), Bytes({0x04, 0x01, 0x01}),
                                          Bytes({0x05, 0x80, 0x18, 0x00, 0x00, 0x00}),
                                          Bytes({0x00, 0x02}), Bytes({0x00, 0x00})};
  for (const std::vector<uint8_t> &request : bootdev) {
    EXPECT_EQ(Send(0x08, request).completionCode, 0x00) << int(request[0]);
  }
  EXPECT_EQ(Send(0x09, Bytes({0x05, 0x00, 0x00})).data,
            Bytes({0x01, 0x05, 0x80, 0x18, 0x00, 0x00, 0x00}));
  // After version and selector come the mask of the last write and the current data, both 0x01
  // here.
  EXPECT_EQ(Send(0x09, Bytes({0x04, 0x00, 0x00})).data, Bytes({0x01, 0x04, 0x01, 0x01}));
  EXPECT_EQ(Send(0x09, Bytes({0x00, 0x00, 0x00})).data, Bytes({0x01, 0x00, 0x00}));
  // The bit works the opposite way round from the dumped name: data bit 0 set means that BIOS/POST
  // has not handled the request yet, so "biosPostHandled" is false.
  EXPECT_EQ(chassis.Dump()["biosPostHandled"], false);
  // The selector is taken from bits 5:2 of the second flag byte: 0x18 shifted right by two is 6.
  EXPECT_EQ(chassis.Dump()["bootFlagsDecoded"]["deviceSelector"], 6);

  // Only the first flag byte changes, from 0x80 to 0x00. The selector 0x18 is written back as it
  // was, so the request remains readable after it has been used.
  EXPECT_EQ(Send(0x08, Bytes({0x05, 0x00, 0x18, 0x00, 0x00, 0x00})).completionCode, 0x00);
  EXPECT_EQ(Send(0x08, Bytes({0x04, 0x01, 0x00})).completionCode, 0x00);
  EXPECT_EQ(chassis.BootFlags(), (std::array<uint8_t, 5>{0x00, 0x18, 0x00, 0x00, 0x00}));
  // Clearing the valid bit in the data does not mark the parameter invalid; that takes bit 7 of
  // the selector byte.
  EXPECT_FALSE(chassis.BootFlagsMarkedInvalid());
  EXPECT_EQ(chassis.BootInfoAcknowledge(), 0x00);
  EXPECT_EQ(chassis.Dump()["biosPostHandled"], true);
  EXPECT_EQ(chassis.Dump()["bootFlagsDecoded"]["valid"], false);
  // Five requests from the setup and two from the host make seven, so index 5 is the host's flags
  // write. A logged request keeps the selector separate from its data.
  ASSERT_EQ(chassis.SetRequests().size(), 7u);
  EXPECT_EQ(chassis.SetRequests()[5].selector, 0x05);
  EXPECT_EQ(chassis.SetRequests()[5].data, Bytes({0x00, 0x18, 0x00, 0x00, 0x00}));
  EXPECT_EQ(chassis.BootFlagWrites(), 2u);
}

// A write keeps every bit as written, the valid bit clear or set, and the
// reserved ones too: the BMC does not interpret the flags.
TEST_F(ChassisModelTest, BootFlagsWritesKeepEveryBit) {
  // The patterns set and clear the valid bit and fill the reserved positions, so any masking in
  // the write or the read path would show up as a difference.
  const std::array<uint8_t, 5> cases[] = {
      {0x00, 0x7F, 0xFF, 0xFF, 0x1F},
      {0xE0, 0x3C, 0x00, 0x00, 0x01},
      {0x7F, 0xFF, 0xA5, 0x5A, 0xFF},
  };
  for (const auto &flags : cases) {
    std::vector<uint8_t> request = {0x05};
    request.insert(request.end(), flags.begin(), flags.end());
    EXPECT_EQ(Send(0x08, request).completionCode, 0x00);
    EXPECT_EQ(chassis.BootFlags(), flags);
    const sim::IpmiResponse read = Send(0x09, Bytes({0x05, 0x00, 0x00}));
    // The first two bytes, version and selector, are skipped so that only the flags are compared.
    EXPECT_EQ(std::vector<uint8_t>(read.data.begin() + 2, read.data.end()),
              std::vector<uint8_t>(flags.begin(), flags.end()));
  }
}

// Data byte 1 of a parameter 4 write is a mask: only its bits of data
// byte 2 change. A read answers the last mask and the current data.
TEST_F(ChassisModelTest, BootInfoAcknowledgeChangesOnlyTheMaskedBits) {
  // The result is the old value without the masked bits, joined with the masked bits of the new
  // data. In the last row 0x1F without 0x0A is 0x15, and adding 0x02 gives 0x17. A mask of zero
  // changes nothing.
  const struct {
    uint8_t before, mask, data, after;
  } cases[] = {
      {0x00, 0x01, 0x01, 0x01}, {0x1F, 0x01, 0x00, 0x1E}, {0x1E, 0xFF, 0xFF, 0xFF},
      {0x03, 0x00, 0xFF, 0x03}, {0x1F, 0x0A, 0x02, 0x17},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.mask));
    // Setting the starting value directly keeps the rows independent of each other.
    chassis.SetBootInfoAcknowledge(c.before);
    EXPECT_EQ(Send(0x08, Bytes({0x04, c.mask, c.data})).completionCode, 0x00);
    EXPECT_EQ(chassis.BootInfoAcknowledge(), c.after);
    EXPECT_EQ(Send(0x09, Bytes({0x04, 0x00, 0x00})).data, Bytes({0x01, 0x04, c.mask, c.after}));
  }
  EXPECT_EQ(Send(0x08, Bytes({0x04, 0x01})).completionCode, 0xC7);
  EXPECT_EQ(Send(0x08, Bytes({0x04, 0x01, 0x00, 0x00})).completionCode, 0xC7);
  EXPECT_EQ(chassis.BootInfoAcknowledge(), 0x17) << "short and long writes change nothing";
}

// A BMC that refuses the host's write-back: the answer is the configured
// completion code, nothing changes, and the request is in the log.
TEST_F(ChassisModelTest, RefusedWritesChangeNothingAndAreLogged) {
  chassis.Configure(nlohmann::json::parse(R"({"bootFlags": ["0x80", "0x04", 0, 0, 1],
      "bootInfoAcknowledge": [1, 1], "refuseBootFlagsWrites": "0xD5",
      "refuseBootInfoAcknowledgeWrites": "0xC0"})"));
  EXPECT_EQ(Send(0x08, Bytes({0x05, 0x00, 0x04, 0x00, 0x00, 0x01})).completionCode, 0xD5);
  EXPECT_EQ(Send(0x08, Bytes({0x04, 0x01, 0x00})).completionCode, 0xC0);
  EXPECT_EQ(Send(0x08, Bytes({0x00, 0x01})).completionCode, 0x00) << "parameter 0 still taken";
  EXPECT_EQ(chassis.BootFlags(), (std::array<uint8_t, 5>{0x80, 0x04, 0x00, 0x00, 0x01}));
  EXPECT_EQ(chassis.BootInfoAcknowledge(), 0x01);
  // The counter holds accepted writes only, while the request log also keeps the refused ones
  // along with the completion codes they got.
  EXPECT_EQ(chassis.BootFlagWrites(), 0u);
  ASSERT_EQ(chassis.SetRequests().size(), 3u);
  EXPECT_EQ(chassis.SetRequests()[0].completionCode, 0xD5);
  EXPECT_EQ(chassis.SetRequests()[1].completionCode, 0xC0);
  EXPECT_EQ(chassis.SetRequests()[1].data, Bytes({0x01, 0x00}));

  // The dump, fed back, is the same BMC: it keeps refusing.
  sim::BmcChassis copy;
  copy.Configure(chassis.Dump());
  EXPECT_EQ(copy.Dump(), chassis.Dump());
  // Completion code 0x00 switches the refusal off, and the very write that was refused above now
  // succeeds.
  chassis.RefuseBootFlagsWrites(0x00);
  EXPECT_EQ(Send(0x08, Bytes({0x05, 0x00, 0x04, 0x00, 0x00, 0x01})).completionCode, 0x00);
  // The parameter needs two values, mask and data. The checks that follow refuse a code too large
  // for a byte and an unknown key inside a logged request.
  EXPECT_THROW(chassis.Configure(nlohmann::json::parse(R"({"bootInfoAcknowledge": [1]})")),
               std::runtime_error);
  EXPECT_THROW(chassis.Configure(nlohmann::json::parse(R"({"refuseBootFlagsWrites": 256})")),
               std::runtime_error);
  EXPECT_THROW(
      chassis.Configure(nlohmann::json::parse(R"({"setRequests": [{"selector": 5, "cc": 0}]})")),
      std::runtime_error);
}

// --- Platform Event Message ------------------------------------------------

class PlatformEventTest : public ::testing::Test {
 protected:
  // The event goes through the whole model rather than one command group, because the event
  // receiver has to put its record into the storage group's SEL.
  sim::IpmiResponse Event(std::vector<uint8_t> data, const char *carrier = "kcs") {
    sim::IpmiRequest request;
    request.netFn = 0x04;
    request.command = 0x02;
    request.data = std::move(data);
    const std::optional<sim::IpmiResponse> response = bmc.Handle(request, carrier);
    EXPECT_TRUE(response.has_value());
    // EXPECT_TRUE does not end the function, so a silent model is turned into a response with code
    // 0xFF instead of an empty optional being dereferenced.
    return response.value_or(sim::IpmiResponse{0xFF, {}});
  }
  sim::VirtualClock clock;
  sim::BmcModel bmc{&clock};
};

// System Firmware Progress from the BIOS (software ID 0, so generator ID
// 0x01): sensor type 0x0F, sensor-specific (0x6F), offset 2 with the
// progress code in event data 2 (data 1 bits 7:6 = 11b).
TEST_F(PlatformEventTest, SystemInterfaceEventBecomesASystemEventRecord) {
  bmc.storage.SetSelTime(0x6B2AA17C, 0);
  clock.AdvanceNs(2500000000ull);
  // The first byte is the generator ID, which the record holds in byte 7 with a zero in byte 8.
  // The remaining seven bytes fill record bytes 9 to 15 in the same order.
  const sim::IpmiResponse response = Event(Bytes({0x01, 0x04, 0x0F, 0x06, 0x6F, 0xC2, 0x13, 0xFF}));
  EXPECT_EQ(response.completionCode, 0x00);
  EXPECT_TRUE(response.data.empty());
  ASSERT_EQ(bmc.storage.Entries().size(), 1u);
  // The stamp is 0x6B2AA17C plus two whole seconds out of the 2.5, so 0x6B2AA17E, stored low byte
  // first. ID and record type 0x02 are supplied by the model.
  EXPECT_EQ(bmc.storage.Entries()[0],
            (sim::SelRecord{0x01, 0x00, 0x02, 0x7E, 0xA1, 0x2A, 0x6B, 0x01, 0x00, 0x04, 0x0F, 0x06,
                            0x6F, 0xC2, 0x13, 0xFF}));
  EXPECT_EQ(bmc.event.EventsReceived(), 1u);
  // Get SEL Entry hands out the same bytes.
  sim::IpmiRequest get;
  get.netFn = 0x0A;
  get.command = 0x43;
  get.data = Bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0xFF});
  const auto entry = bmc.Handle(get, "kcs");
  ASSERT_TRUE(entry.has_value());
  // The answer begins with two bytes of next record ID, which are skipped to compare just the
  // record.
  EXPECT_EQ(std::vector<uint8_t>(entry->data.begin() + 2, entry->data.end()),
            std::vector<uint8_t>(bmc.storage.Entries()[0].begin(), bmc.storage.Entries()[0].end()));
}

// Event data 2 and 3 may be left out: the record carries 0xFF for them.
// Anything shorter than event data 1, or longer than event data 3, is a
// length error and logs nothing.
TEST_F(PlatformEventTest, OptionalEventDataAndLengthErrors) {
  const struct {
    std::vector<uint8_t> request;
    uint8_t completionCode;
    std::vector<uint8_t> tail;  // record bytes 7 to 15, empty: nothing logged
  } cases[] = {
      {Bytes({0x33, 0x04, 0x0F, 0x00, 0x6F, 0x00}), 0x00,
       Bytes({0x33, 0x00, 0x04, 0x0F, 0x00, 0x6F, 0x00, 0xFF, 0xFF})},
      {Bytes({0x01, 0x04, 0x0F, 0x00, 0x6F, 0xA0, 0x01}), 0x00,
       Bytes({0x01, 0x00, 0x04, 0x0F, 0x00, 0x6F, 0xA0, 0x01, 0xFF})},
      {Bytes({0x01, 0x04, 0x0F, 0x00, 0x6F}), 0xC7, {}},
      {Bytes({0x01, 0x04, 0x0F, 0x00, 0x6F, 0xC2, 0x13, 0xFF, 0x00}), 0xC7, {}},
      {{}, 0xC7, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.request.size());
    // The log keeps growing from row to row, so each row compares with the size just before its
    // event.
    const size_t before = bmc.storage.Entries().size();
    EXPECT_EQ(Event(c.request).completionCode, c.completionCode);
    // An empty tail marks a row that must be refused; there is no new record to look at.
    if (c.tail.empty()) {
      EXPECT_EQ(bmc.storage.Entries().size(), before);
      continue;
    }
    ASSERT_EQ(bmc.storage.Entries().size(), before + 1);
    const sim::SelRecord &record = bmc.storage.Entries().back();
    EXPECT_EQ(record[2], 0x02);
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 7, record.end()), c.tail);
  }
}

// Over IPMB there is no generator ID byte: the requester's slave address
// and LUN stand for it.
TEST_F(PlatformEventTest, IpmbEventTakesTheRequesterAsGenerator) {
  sim::IpmiRequest request;
  request.netFn = 0x04;
  request.command = 0x02;
  // The message starts with the event message revision 0x04 where a system interface event has its
  // generator ID. The third event data byte is left out and becomes 0xFF in the record.
  request.data = Bytes({0x04, 0x0F, 0x00, 0x6F, 0xC2, 0x13});
  // The requester's two values land in record bytes 7 and 8, so the record begins its tail with
  // 0x81, 0x02.
  const auto response = bmc.Handle(request, "ipmb", sim::IpmbRequester{0x81, 0x02});
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->completionCode, 0x00);
  ASSERT_EQ(bmc.storage.Entries().size(), 1u);
  const sim::SelRecord &record = bmc.storage.Entries()[0];
  EXPECT_EQ(std::vector<uint8_t>(record.begin() + 7, record.end()),
            Bytes({0x81, 0x02, 0x04, 0x0F, 0x00, 0x6F, 0xC2, 0x13, 0xFF}));
}

// A BMC without an event receiver: 0xC1, as for any unknown command, and
// the SEL untouched, so that a caller falls back to Add SEL Entry.
TEST_F(PlatformEventTest, UnsupportedEventReceiverAnswersInvalidCommand) {
  bmc.Configure(nlohmann::json::parse(R"({"event": {"platformEvent": false}})"));
  EXPECT_EQ(Event(Bytes({0x01, 0x04, 0x0F, 0x00, 0x6F, 0xC2, 0x13, 0xFF})).completionCode, 0xC1);
  EXPECT_TRUE(bmc.storage.Entries().empty());
  EXPECT_EQ(bmc.Dump()["event"]["platformEvent"], false);
  sim::BmcModel copy;
  // Only the event section is fed back, which shows that the dump carries the setting and that
  // Configure accepts a document with a single section.
  copy.Configure({{"event", bmc.Dump()["event"]}});
  EXPECT_FALSE(copy.event.PlatformEventSupported());
  EXPECT_THROW(bmc.Configure(nlohmann::json::parse(R"({"event": {"pem": true}})")),
               std::runtime_error);
}

// A full SEL: the event is accepted and lost, the overflow flag set.
TEST_F(PlatformEventTest, FullSelLosesTheEventAndSetsOverflow) {
  bmc.storage.SetCapacity(1);
  EXPECT_EQ(Event(Bytes({0x01, 0x04, 0x0F, 0x00, 0x6F, 0xC2, 0x13, 0xFF})).completionCode, 0x00);
  EXPECT_FALSE(bmc.storage.Overflow());
  // The sender still gets 0x00 here, unlike Add SEL Entry, which reports a full log with 0xC4. The
  // loss shows only in the overflow flag.
  EXPECT_EQ(Event(Bytes({0x01, 0x04, 0x0F, 0x00, 0x6F, 0xC2, 0x14, 0xFF})).completionCode, 0x00);
  EXPECT_EQ(bmc.storage.Entries().size(), 1u);
  EXPECT_TRUE(bmc.storage.Overflow());
  // The receiver counts events it accepted, including the one that found no room.
  EXPECT_EQ(bmc.event.EventsReceived(), 2u);
}

TEST(SelFormat, ListsEntriesTheWayIpmitoolDoes) {
  // The sensor number is 0 here, and the listing then leaves out the "#0x.." part after the sensor
  // type.
  const sim::SelRecord sync = {0x01, 0x00, 0x02, 0x7C, 0xA1, 0x2A, 0x6B, 0x01,
                               0x00, 0x04, 0x12, 0x00, 0x6F, 0x05, 0x80, 0xFF};
  // Event type byte 0x81 has bit 7 set, which makes this a deassertion of threshold type 0x01. The
  // low four bits of 0x59 are offset 9, "Upper Critical going high". Record IDs are printed in
  // hex, so 0x1A shows as 1a.
  const sim::SelRecord threshold = {0x1A, 0x00, 0x02, 0x7C, 0xA1, 0x2A, 0x6B, 0x20,
                                    0x00, 0x04, 0x01, 0x30, 0x81, 0x59, 0x5A, 0x50};
  // A timestamp as small as 5 counts seconds since the controller started and is no calendar date,
  // so the listing prints "Pre-Init" and the bare count.
  const sim::SelRecord preInit = {0x02, 0x00, 0x02, 0x05, 0x00, 0x00, 0x00, 0x01,
                                  0x00, 0x04, 0x10, 0x07, 0x6F, 0x02, 0xFF, 0xFF};
  // For type 0xE0 the 13 bytes after the type are printed as one hex string, with no date or
  // sensor columns. The ID bytes 03 01 are 0x0103, shown as 103.
  const sim::SelRecord oem = {0x03, 0x01, 0xE0, 0xDE, 0xAD, 0xBE, 0xEF, 0x00,
                              0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  EXPECT_EQ(sim::FormatSelList({sync, threshold, preInit, oem}),
            "   1 | 12/22/26 | 16:12:44 UTC | System Event | Timestamp Clock Sync | Asserted\n"
            "  1a | 12/22/26 | 16:12:44 UTC | Temperature #0x30 | Upper Critical going high | "
            "Deasserted\n"
            "   2 |  Pre-Init  |0000000005| Event Logging Disabled #0x07 | Log area reset/cleared "
            "| Asserted\n"
            " 103 | OEM record e0 | deadbeef00112233445566778"
            "8\n");
}

}  // namespace

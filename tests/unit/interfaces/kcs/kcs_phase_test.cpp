// SPDX-License-Identifier: BSD-2-Clause-Patent
// Register traffic of the KCS phase operations against scripted registers:
// every status poll is one scripted read, so a missing or extra access of
// the driver shows as a script mismatch.
#include "tests/unit/interfaces/kcs/kcs_fixture.h"

namespace kcstest {
namespace {

// Status bytes: state in bits 7..6, IBF bit 1, OBF bit 0.
constexpr uint8_t kIdle = 0x00;
constexpr uint8_t kIdleObf = 0x01;
constexpr uint8_t kIdleIbf = 0x02;
constexpr uint8_t kRead = 0x40;
constexpr uint8_t kReadObf = 0x41;
constexpr uint8_t kReadIbf = 0x42;
constexpr uint8_t kWrite = 0x80;
constexpr uint8_t kWriteIbf = 0x82;
constexpr uint8_t kError = 0xC0;

class KcsPhase : public ::testing::Test {
 protected:
  KcsPhase() {
    sim::SetActiveBoard(&board);
    context.State = 1;
    context.DataPort = 0xCA2;
    context.StatusCommandPort = 0xCA3;
    context.AccessMode = 1;
    context.WaitCount = 3334;
    context.PollDelay = 1500;
    context.BufferSize = 255;
  }
  // The scripted registers check at teardown that their script was played.
  ~KcsPhase() override { sim::SetActiveBoard(nullptr); }

  // The successful error exit after its first IBF-clear poll.
  void ScriptErrorExitSuccess() {
    regs.Status(kIdle)  // IBF clear
        .Command(0x60)
        .Status(kWrite)  // IBF clear
        .ReadData()
        .WriteData(0x00)
        .Status(kRead)     // IBF clear, state READ
        .Status(kReadObf)  // OBF set
        .ReadData(0x01)    // the BMC's status code
        .WriteData(0x68)
        .Status(kIdle)     // IBF clear, state IDLE
        .Status(kIdleObf)  // OBF set
        .ReadData(0x00);
  }

  sim::Board board;
  sim::PmTimer pmTimer{board};
  ScriptedKcs regs{board};
  KcsContext context{};
};

TEST_F(KcsPhase, WriteCheckPollsUntilIbfClearThenClearsObf) {
  regs.Status(kWriteIbf, 3).Status(kWrite).ReadData();
  bool idle = true;
  EXPECT_EQ(KcsCheckStatus(&context, KcsState::Write, &idle), EFI_SUCCESS);
  EXPECT_FALSE(idle);
  // Three polls found IBF set: three pauses of 1500 us.
  EXPECT_GE(board.Clock().NowNs(), 3 * 1500000u);
  EXPECT_LT(board.Clock().NowNs(), 3 * 1500000u * 102 / 100);
}

TEST_F(KcsPhase, ReadCheckWithDataWaitingLeavesTheByte) {
  regs.Status(kReadIbf).Status(kRead).Status(kRead).Status(kReadObf);
  bool idle = true;
  EXPECT_EQ(KcsCheckStatus(&context, KcsState::Read, &idle), EFI_SUCCESS);
  EXPECT_FALSE(idle);
}

TEST_F(KcsPhase, ReadCheckFindingIdleReadsTheDummyByte) {
  regs.Status(kIdleIbf).Status(kIdle).Status(kIdleObf).ReadData(0x00);
  bool idle = false;
  EXPECT_EQ(KcsCheckStatus(&context, KcsState::Read, &idle), EFI_SUCCESS);
  EXPECT_TRUE(idle);
}

struct UnexpectedStateCase {
  const char *name;
  KcsState expected;
  uint8_t status;
};
void PrintTo(const UnexpectedStateCase &c, std::ostream *os) { *os << c.name; }

class KcsPhaseUnexpected : public KcsPhase,
                           public ::testing::WithParamInterface<UnexpectedStateCase> {};

TEST_P(KcsPhaseUnexpected, RunsTheErrorExit) {
  regs.Status(GetParam().status);
  ScriptErrorExitSuccess();
  bool idle = true;
  EXPECT_EQ(KcsCheckStatus(&context, GetParam().expected, &idle), EFI_ABORTED);
  EXPECT_FALSE(idle);
}

INSTANTIATE_TEST_SUITE_P(
    States, KcsPhaseUnexpected,
    ::testing::Values(UnexpectedStateCase{"WriteFindsIdle", KcsState::Write, kIdle},
                      UnexpectedStateCase{"WriteFindsRead", KcsState::Write, kRead},
                      UnexpectedStateCase{"WriteFindsError", KcsState::Write, kError},
                      UnexpectedStateCase{"ReadFindsWrite", KcsState::Read, kWrite},
                      UnexpectedStateCase{"ReadFindsError", KcsState::Read, kError}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(KcsPhase, ErrorExitGivesUpAfterTenFailedAttempts) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    regs.Status(kError).Command(0x60).Status(kError).ReadData().WriteData(0x00).Status(kError);
  }
  EXPECT_EQ(KcsErrorExit(&context), EFI_DEVICE_ERROR);
}

TEST_F(KcsPhase, ErrorExitRetriesWhenTheBmcDoesNotReachIdle) {
  // First attempt: READ is taken but the BMC stays in READ.
  regs.Status(kIdle).Command(0x60).Status(kWrite).ReadData().WriteData(0x00);
  regs.Status(kRead).Status(kReadObf).ReadData(0x01).WriteData(0x68).Status(kRead);
  // Second attempt succeeds.
  ScriptErrorExitSuccess();
  EXPECT_EQ(KcsErrorExit(&context), EFI_ABORTED);
}

TEST_F(KcsPhase, ErrorExitEndsAtOnceWhenAWaitRunsOut) {
  regs.Status(kIdle).Command(0x60).Status(kWriteIbf, 3335);
  EXPECT_EQ(KcsErrorExit(&context), EFI_TIMEOUT);
}

// A wait reads the status WaitCount + 1 = 3335 times with 3334 pauses of
// 1500 us in between: five seconds of virtual time.
TEST_F(KcsPhase, IbfWaitTimesOutAfter3335ReadsAndFiveSeconds) {
  regs.Status(kWriteIbf, 3335);
  bool idle = false;
  EXPECT_EQ(KcsCheckStatus(&context, KcsState::Write, &idle), EFI_TIMEOUT);
  const uint64_t ns = board.Clock().NowNs();
  EXPECT_GE(ns, 3334ull * 1500000ull);
  EXPECT_LT(ns, 3334ull * 1500000ull * 102 / 100);
}

TEST_F(KcsPhase, ObfWaitTimesOutAfter3335Reads) {
  regs.Status(kRead).Status(kRead, 3335);
  bool idle = false;
  EXPECT_EQ(KcsCheckStatus(&context, KcsState::Read, &idle), EFI_TIMEOUT);
}

TEST_F(KcsPhase, WaitCountIsTakenFromTheContext) {
  context.WaitCount = 2;
  regs.Status(kWriteIbf, 3);
  bool idle = false;
  EXPECT_EQ(KcsCheckStatus(&context, KcsState::Write, &idle), EFI_TIMEOUT);
}

TEST_F(KcsPhase, WritePhaseOfTwoBytesEndsWithTheLastByteUnchecked) {
  regs.Status(kIdle).ReadData().Command(0x61);
  regs.Status(kWrite).ReadData();  // check after WRITE_START
  regs.WriteData(0x18).Status(kWrite).ReadData();
  regs.Command(0x62).Status(kWrite).ReadData();
  regs.WriteData(0x01);
  const uint8_t image[] = {0x18, 0x01};
  EXPECT_EQ(KcsWritePhase(&context, image, 2), EFI_SUCCESS);
}

TEST_F(KcsPhase, WritePhaseOfNoBytesSendsWriteStartOnly) {
  regs.Status(kIdle).ReadData().Command(0x61).Status(kWrite).ReadData();
  EXPECT_EQ(KcsWritePhase(&context, nullptr, 0), EFI_SUCCESS);
}

TEST_F(KcsPhase, WritePhaseStopsAtTheFirstFailure) {
  regs.Status(kIdle).ReadData().Command(0x61).Status(kWrite).ReadData();
  regs.WriteData(0x18).Status(kWriteIbf, 3335);
  const uint8_t image[] = {0x18, 0x01, 0x02};
  EXPECT_EQ(KcsWritePhase(&context, image, 3), EFI_TIMEOUT);
}

TEST_F(KcsPhase, ReadPhaseStoresUpToCapacityAndCountsEveryByte) {
  // Three bytes offered into a capacity of two: the third is read and
  // acknowledged without being stored, the BMC's return to IDLE is read
  // too, and the phase fails.
  for (uint8_t b : {0x1C, 0x01, 0x00}) {
    regs.Status(kRead).Status(kReadObf).ReadData(b).WriteData(0x68);
  }
  regs.Status(kIdle).Status(kIdleObf).ReadData(0x00);
  uint8_t buffer[3] = {0x77, 0x77, 0x77};
  uint32_t count = 0;
  EXPECT_EQ(KcsReadPhase(&context, buffer, 2, &count), EFI_DEVICE_ERROR);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(buffer[0], 0x1C);
  EXPECT_EQ(buffer[1], 0x01);
  EXPECT_EQ(buffer[2], 0x77);
}

// The rest of an over-long answer is read and dropped until the BMC is
// IDLE: a BMC left in READ would take the next request's WRITE_START as an
// illegal control code.
TEST_F(KcsPhase, ReadPhaseDropsTheRestOfAnOverLongAnswer) {
  for (uint8_t b : {0x1C, 0x01, 0x00, 0x61, 0x62, 0x60}) {
    regs.Status(kRead).Status(kReadObf).ReadData(b).WriteData(0x68);
  }
  regs.Status(kIdle).Status(kIdleObf).ReadData(0x00);
  uint8_t buffer[3] = {0x77, 0x77, 0x77};
  uint32_t count = 0;
  EXPECT_EQ(KcsReadPhase(&context, buffer, 2, &count), EFI_DEVICE_ERROR);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(buffer[2], 0x77);
}

// A BMC that goes on sending is not followed for ever: after 4096 bytes
// dropped beyond the capacity the error exit stops it.
TEST_F(KcsPhase, ReadPhaseStopsAnEndlessAnswerWithTheErrorExit) {
  for (uint32_t i = 0; i < 3 + 4096; ++i) {
    regs.Status(kRead).Status(kReadObf).ReadData(0x55).WriteData(0x68);
  }
  ScriptErrorExitSuccess();
  uint8_t buffer[2] = {};
  uint32_t count = 0;
  EXPECT_EQ(KcsReadPhase(&context, buffer, 2, &count), EFI_DEVICE_ERROR);
  EXPECT_EQ(count, 3u + 4096u);
}

TEST_F(KcsPhase, ReadPhaseOfExactlyTheCapacitySucceeds) {
  for (uint8_t b : {0x1C, 0x01}) {
    regs.Status(kRead).Status(kReadObf).ReadData(b).WriteData(0x68);
  }
  regs.Status(kIdle).Status(kIdleObf).ReadData(0x00);
  uint8_t buffer[2] = {};
  uint32_t count = 0;
  EXPECT_EQ(KcsReadPhase(&context, buffer, 2, &count), EFI_SUCCESS);
  EXPECT_EQ(count, 2u);
}

TEST_F(KcsPhase, MemoryMappedAccessUsesBaseAndStatusOffset) {
  ScriptedKcs mmio(board, sim::BusSpace::Mmio, 0xFED40000, 0xFED40004);
  context.AccessMode = 0;
  context.MmioBase = 0xFED40000;
  context.MmioStatusOffset = 4;
  mmio.Status(kWrite).ReadData();
  bool idle = false;
  EXPECT_EQ(KcsCheckStatus(&context, KcsState::Write, &idle), EFI_SUCCESS);
  EXPECT_TRUE(mmio.Finished());
}

TEST_F(KcsPhase, RefusedArgumentsTouchNoRegister) {
  bool idle = false;
  uint32_t count = 0;
  EXPECT_EQ(KcsCheckStatus(&context, KcsState::Idle, &idle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(KcsCheckStatus(&context, KcsState::Error, &idle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(KcsCheckStatus(nullptr, KcsState::Write, &idle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(KcsWritePhase(&context, nullptr, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(KcsReadPhase(&context, nullptr, 2, &count), EFI_INVALID_PARAMETER);
  uint8_t buffer[2] = {};
  EXPECT_EQ(KcsReadPhase(&context, nullptr, 1, &count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(KcsReadPhase(nullptr, buffer, 2, &count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(KcsReadPhase(&context, buffer, 2, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(KcsResizeBuffer(nullptr, 16), EFI_INVALID_PARAMETER);
  EXPECT_EQ(KcsErrorExit(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(board.AccessCount(), 0u);
}

// Both registers are written at their memory-mapped addresses too: WRITE_START
// and WRITE_END to the status/command register, the byte to the data register.
TEST_F(KcsPhase, MemoryMappedWritePhaseWritesBothRegisters) {
  ScriptedKcs mmio(board, sim::BusSpace::Mmio, 0xFED40000, 0xFED40004);
  context.AccessMode = 0;
  context.MmioBase = 0xFED40000;
  context.MmioStatusOffset = 4;
  mmio.Status(kIdle).ReadData().Command(0x61);
  mmio.Status(kWrite).ReadData();
  mmio.Command(0x62).Status(kWrite).ReadData();
  mmio.WriteData(0x18);
  const uint8_t image[] = {0x18};
  EXPECT_EQ(KcsWritePhase(&context, image, 1), EFI_SUCCESS);
  EXPECT_TRUE(mmio.Finished());
}

// When the check after WRITE_END fails, the last byte is never written.
TEST_F(KcsPhase, LastByteStaysUnwrittenWhenTheCheckAfterWriteEndFails) {
  regs.Status(kIdle).ReadData().Command(0x61).Status(kWrite).ReadData();
  regs.Command(0x62).Status(kWriteIbf, 3335);
  const uint8_t image[] = {0x18};
  EXPECT_EQ(KcsWritePhase(&context, image, 1), EFI_TIMEOUT);
}

}  // namespace
}  // namespace kcstest

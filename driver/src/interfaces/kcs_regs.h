// SPDX-License-Identifier: BSD-2-Clause-Patent
// Register facts of the KCS system interface: the two byte-wide BMC
// registers, the status bits, the state codes and the control codes, and
// the fixed pacing of this back-end. Data only; the logic is in kcs.cpp.
#pragma once

#include <stdint.h>

namespace KcsReg {

// Status register (read at the status/command port).
constexpr uint8_t kStatusObf = 0x01;          // a byte from the BMC waits in the data register
constexpr uint8_t kStatusIbf = 0x02;          // the BMC has not yet taken the last byte written
constexpr uint8_t kStatusCommandData = 0x08;  // last byte written went to the command register
constexpr uint8_t kStatusStateMask = 0xC0;
constexpr uint8_t kStatusStateShift = 6;

// A status below this value is in state IDLE; at or above kStatusWriteOrError
// it is in state WRITE or ERROR.
constexpr uint8_t kStatusFirstNonIdle = 0x40;
constexpr uint8_t kStatusWriteOrError = 0x80;

// Control codes. GET_STATUS/ABORT, WRITE_START and WRITE_END go to the
// command register; READ goes to the data register, as does the 0x00 that
// follows GET_STATUS/ABORT in the error exit.
enum class ControlCode : uint8_t {
  GetStatusAbort = 0x60,
  WriteStart = 0x61,
  WriteEnd = 0x62,
  Read = 0x68,
};
constexpr uint8_t kErrorExitDataByte = 0x00;

}  // namespace KcsReg

// The KCS state in bits 7..6 of the status register.
enum class KcsState : uint8_t {
  Idle = 0,
  Read = 1,
  Write = 2,
  Error = 3,
};

constexpr KcsState KcsStateOf(uint8_t status) {
  return static_cast<KcsState>((status & KcsReg::kStatusStateMask) >> KcsReg::kStatusStateShift);
}

// Access modes of KcsContext.AccessMode: 1 port I/O, any other value memory-mapped.
constexpr uint8_t kKcsAccessModeIo = 1;

// Pacing: a single wait makes at most kKcsWaitCount pauses of kKcsPollDelay
// microseconds (about five seconds) before it times out. A board profile's
// poll schedule may cut the first of them into short, growing pauses.
constexpr uint16_t kKcsWaitCount = 3334;
constexpr uint16_t kKcsPollDelay = 1500;

// The error exit gives up after this many failed attempts.
constexpr uint32_t kKcsErrorExitAttempts = 10;

// Bytes of an over-long answer read and dropped beyond the read capacity
// before the rest is cut off by the error exit.
constexpr uint32_t kKcsDropLimit = 4096;

// Transfer buffer sizes: the first buffer, and the one a BMC that accepts
// messages of any length (input maximum message size 0xFF) gets.
constexpr uint32_t kKcsInitialBufferSize = 255;
constexpr uint32_t kKcsLargeBufferSize = 4096;
// Bytes of a request or response image ahead of the data: NetFn/LUN and command.
constexpr uint32_t kKcsImageHeaderSize = 2;

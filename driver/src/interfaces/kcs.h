// SPDX-License-Identifier: BSD-2-Clause-Patent
// The KCS back-end: its send and init operations are declared with the other
// back-ends in interfaces/backends.h; this header adds the phase operations
// (exposed so that traffic tests can drive one phase at a time) and the two
// lifecycle operations of its back-end record.
#pragma once

#include "include/interface_area.h"
#include "interfaces/backends.h"
#include "interfaces/kcs_regs.h"

// Every phase operation reads the access mode and the two register
// locations from the context once, when it starts. Each wait polls the
// status register as the board profile's poll schedule says: with the
// standard schedule at most WaitCount pauses of PollDelay microseconds;
// with the fast one short, growing pauses first that together stand for
// one of those (board/poll_schedule.h).

// Waits for IBF clear, then checks the KCS state against the one a phase
// expects (KcsState::Write or KcsState::Read). *idleReached is cleared first
// and set when a READ check finds the BMC IDLE with its final byte waiting
// (that byte is read and dropped): the response is complete.
// EFI_SUCCESS; EFI_TIMEOUT (a wait ran out); EFI_ABORTED or EFI_DEVICE_ERROR
// from the error exit run on an unexpected state; EFI_INVALID_PARAMETER for
// an expected state other than WRITE or READ (nothing touched).
[[nodiscard]] EFI_STATUS KcsCheckStatus(KcsContext *context, KcsState expected, bool *idleReached);

// Sends the request image: WRITE_START, every byte but the last with a WRITE
// check after each, WRITE_END, a WRITE check, then the last byte unchecked
// (the read phase's first check covers it). A length of 0 sends WRITE_START
// alone. Statuses as KcsCheckStatus.
[[nodiscard]] EFI_STATUS KcsWritePhase(KcsContext *context, const uint8_t *image, uint32_t length);

// Receives the response image into buffer. Every byte is counted; only the
// first capacity bytes are stored. *count receives the number of bytes the
// BMC delivered (also on failure). EFI_SUCCESS when the BMC went IDLE;
// EFI_DEVICE_ERROR when it sent more than capacity bytes: the rest of the
// answer is then read and dropped until the BMC is IDLE (at most
// kKcsDropLimit bytes, then the error exit), so that the next request finds
// the interface idle; the failures of KcsCheckStatus otherwise.
[[nodiscard]] EFI_STATUS KcsReadPhase(KcsContext *context, uint8_t *buffer, uint32_t capacity,
                                      uint32_t *count);

// Brings the BMC back to IDLE through GET_STATUS/ABORT, at most 10 attempts.
// EFI_ABORTED when it succeeded (the transfer is lost); EFI_DEVICE_ERROR
// after 10 failed attempts; EFI_TIMEOUT when a wait ran out; EFI_NO_RESPONSE
// when the status register floats at 0xFF, on a board whose profile takes
// that for an absent interface (Policy.KcsFloatingBusIsAbsent; every wait ends so).
[[nodiscard]] EFI_STATUS KcsErrorExit(KcsContext *context);

// Replaces the transfer buffer by a zero-filled one of newSize bytes from
// EfiRuntimeServicesData, allocated before the old one is freed.
// EFI_SUCCESS, BufferSize = newSize; or EFI_OUT_OF_RESOURCES with Buffer and
// BufferSize as they were. Needs boot services: the caller checks they are
// still there.
[[nodiscard]] EFI_STATUS KcsResizeBuffer(KcsContext *context, uint32_t newSize);

// KcsContext.Presence: what is known of a KCS device on a board whose
// selected carrier is another one.
constexpr uint8_t kKcsPresenceUnknown = 0;  // not looked at yet
constexpr uint8_t kKcsPresenceShown = 1;    // the status register reads as a live interface
constexpr uint8_t kKcsPresenceAbsent = 2;   // the status register floats at 0xFF

// Whether a KCS interface is there, for the tables that describe it to the
// operating system. KcsInitialize readies the context on every board, and
// its capabilities request travels on the selected carrier, so on an IPMB
// or USB board a ready context alone says nothing about a KCS device.
// - KCS selected: the context being ready is enough (no register access).
// - Another carrier selected: one read of the status register, made once
//   and remembered in Presence; anything but 0xFF (nothing drives the bus)
//   is a KCS interface. No write, no wait and no request to the BMC.
// False without an area, a context or a ready context.
[[nodiscard]] bool KcsShownPresent(InterfaceArea *area);

// The record's pointer conversion, for the virtual-address change: converts
// the context's Buffer pointer and then the area's context pointer. Call it
// while area is still reached at its old address; it does nothing without an
// area or a context.
void KcsConvertPointers(InterfaceArea *area);

// The record's shutdown, for when the driver does not stay loaded: closes
// the ExitBootServices event of this unit and frees the area's KCS context
// and its buffer (the area's pointer becomes null). Call it before the
// instance is freed; a null area closes the event only. Safe to call more
// than once. After ExitBootServices it calls no boot service: it only
// forgets the event.
void KcsShutdown(InterfaceArea *area);

// The unit's reset entry: forgets the ExitBootServices event without
// closing it, boot services not yet gone.
void ResetKcsState();

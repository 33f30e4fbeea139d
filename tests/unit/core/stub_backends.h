// SPDX-License-Identifier: BSD-2-Clause-Patent
// Stub back-ends for the core's unit tests: this test program links its own
// BackEndTable, whose three carriers (in the real order KCS, IPMB, USB)
// record every offer and every init and pass requests of their own interface
// type to a scripted BMC.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "include/interface_area.h"

namespace coretest {

struct SentRequest {
  std::string backEnd;
  uint8_t netFn;
  uint8_t lun;
  uint8_t command;
  std::vector<uint8_t> data;
  uint32_t capacity;
  uint32_t interfaceType;
  bool completionCodeGiven;
  uint64_t reserved;
  uint32_t activityPadDw0;  // DW0 of the command-activity pad while the request is carried
};

// The scripted BMC: returns the back-end's status and fills the response
// (completion code first). The stub copies at most the capacity into the
// caller's buffer and reports the response's full size.
using BmcScript = std::function<EFI_STATUS(const SentRequest &, std::vector<uint8_t> &response)>;

struct StubBackEnd {
  std::string name;
  uint32_t type = 0;
  EFI_STATUS initStatus = EFI_SUCCESS;
  std::function<void(InterfaceArea *)> onInit;
  int initCalls = 0;
  int offers = 0;
};

extern StubBackEnd gStubKcs;
extern StubBackEnd gStubIpmb;
extern StubBackEnd gStubUsb;
extern std::vector<SentRequest> gSent;
extern std::vector<std::string> gTrace;  // "init:KCS", "offer:IPMB", in call order
extern BmcScript gBmc;
// Reads DW0 of the activity pad at send time (set by the fixture).
extern std::function<uint32_t()> gActivityPadProbe;

void ResetStubs();

}  // namespace coretest

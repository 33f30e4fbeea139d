// SPDX-License-Identifier: BSD-2-Clause-Patent
// The rules every send back-end keeps, run over the KCS, IPMB and USB
// back-ends, each on its simulated carrier in front of the BMC model: a
// request for another interface type is declined and touches nothing; null
// arguments are refused; a busy back-end refuses, also a request made from
// inside a request under way; ten failed transfers close a counting
// back-end for good; completion codes 0x7F and 0xBF..0xFF fail with the
// code alone. What only one carrier does stays in tests/unit/interfaces/kcs,
// tests/unit/interfaces/ipmb and tests/unit/interfaces/usb.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "include/ipmi_types.h"
#include "interfaces/backends.h"
#include "interfaces/kcs.h"
#include "sim/bmc/kcs_device.h"
#include "sim/common/fault_count.h"
#include "tests/unit/interfaces/ipmb/ipmb_fixture.h"
#include "tests/unit/interfaces/kcs/kcs_fixture.h"
#include "tests/unit/interfaces/usb/usb_fixture.h"

namespace backendtest {
namespace {

using Bytes = std::vector<uint8_t>;
using Rule = sim::BmcModel::ScriptRule;

// --- one adapter per back-end ---------------------------------------------
//
// Each adapter is the back-end's own bench with the same few words on top:
// kType, kName, kCountsFailures and kFailureStatus; BringUp (initialised and
// ready), MakeNotReady, SendOn (the back-end's send operation), BusyFlag,
// FailureCount and SetFailureCount (counting back-ends only), FailTransfers
// and HealTransfers (the carrier fails every transfer, or none),
// CarrierTraffic (what moved on the carrier), State (the back-end's context
// as text), DuringTransfer (runs a call while a request is under way) and
// Firmware.

class KcsBackEnd : public kcstest::KcsBench {
 public:
  static constexpr uint32_t kType = 1;
  static constexpr const char *kName = "Kcs";
  static constexpr bool kCountsFailures = true;
  // The BMC is IDLE in the middle of the write phase: the error exit ends it.
  static constexpr EFI_STATUS kFailureStatus = EFI_ABORTED;

 protected:
  void BringUp() { Ready(); }
  void MakeNotReady() { Context()->State = 0; }
  EFI_STATUS SendOn(uint32_t type, uint8_t netFn, uint8_t lun, uint8_t command, uint8_t *data,
                    uint32_t dataSize, uint8_t *response, uint32_t *size, uint8_t *completionCode) {
    return KcsSendCommand(Area(), netFn, lun, command, data, dataSize, response, size,
                          completionCode, type, 0);
  }
  uint8_t &BusyFlag() { return Context()->Busy; }
  uint8_t FailureCount() { return Context()->FailureCount; }
  void SetFailureCount(uint8_t count) { Context()->FailureCount = count; }
  void FailTransfers() {
    sim::KcsFault fault;
    fault.kind = sim::KcsFaultKind::UnexpectedState;
    fault.atByte = 1;
    fault.state = 0;  // IDLE
    kcs.AddFault(fault);
  }
  void HealTransfers() { kcs.ClearFaults(); }
  uint64_t CarrierTraffic() { return board.AccessCount(); }
  std::string State() {
    const KcsContext *c = Context();
    if (c == nullptr) return "no context";
    char text[128];
    std::snprintf(text, sizeof text, "State %u Busy %u FailureCount %u BufferSize %u Buffer %p",
                  c->State, c->Busy, c->FailureCount, c->BufferSize,
                  static_cast<const void *>(c->Buffer));
    return text;
  }
  // At the first write to the data register: the request is on the wire.
  template <typename Call>
  void DuringTransfer(Call call) {
    board.onAccess = [call, fired = false](const sim::BusAccess &a) mutable {
      if (fired || !a.write || a.address != kcstest::kData) return;
      fired = true;
      call();
    };
  }
  sim::SimFirmware &Firmware() { return firmware; }
};

class IpmbBackEnd : public ipmbtest::IpmbTest {
 public:
  static constexpr uint32_t kType = 5;
  static constexpr const char *kName = "Ipmb";
  static constexpr bool kCountsFailures = true;
  // The I2C master fails the write of the request frame with this status.
  static constexpr EFI_STATUS kFailureStatus = EFI_DEVICE_ERROR;

 protected:
  void BringUp() { Ready(); }
  void MakeNotReady() { area()->Ipmb.State = 2; }
  EFI_STATUS SendOn(uint32_t type, uint8_t netFn, uint8_t lun, uint8_t command, uint8_t *data,
                    uint32_t dataSize, uint8_t *response, uint32_t *size, uint8_t *completionCode) {
    return IpmbSendCommand(area(), netFn, lun, command, data, dataSize, response, size,
                           completionCode, type, 0);
  }
  uint8_t &BusyFlag() { return area()->Ipmb.Busy; }
  uint8_t FailureCount() { return area()->Ipmb.FailureCount; }
  void SetFailureCount(uint8_t count) { area()->Ipmb.FailureCount = count; }
  void FailTransfers() { master.FailWrites(kFailureStatus, sim::FaultCount::Always()); }
  void HealTransfers() { master.FailWrites(EFI_SUCCESS, sim::FaultCount()); }
  uint64_t CarrierTraffic() { return master.StartRequestCalls() + master.Log().size(); }
  std::string State() {
    const IpmbContext &c = area()->Ipmb;
    char text[128];
    std::snprintf(text, sizeof text, "State %u Busy %u FailureCount %u I2cMaster %p", c.State,
                  c.Busy, c.FailureCount, static_cast<const void *>(c.I2cMaster));
    return text;
  }
  // When the request frame reaches the BMC.
  template <typename Call>
  void DuringTransfer(Call call) {
    bmc.AddOverride([call, fired = false](const sim::IpmiRequest &) mutable
                    -> std::optional<std::optional<sim::IpmiResponse>> {
      if (!fired) {
        fired = true;
        call();
      }
      return std::nullopt;
    });
  }
  sim::SimFirmware &Firmware() { return fw; }
};

class UsbBackEnd : public usbtest::UsbTest {
 public:
  static constexpr uint32_t kType = 6;
  static constexpr const char *kName = "Usb";
  // This interface keeps no failure count: it never closes.
  static constexpr bool kCountsFailures = false;
  // The BMC's header status 4 (neither busy nor a known refusal).
  static constexpr EFI_STATUS kFailureStatus = EFI_DEVICE_ERROR;

 protected:
  void BringUp() { Ready(); }
  void MakeNotReady() { area()->Usb->State = 2; }
  EFI_STATUS SendOn(uint32_t type, uint8_t netFn, uint8_t lun, uint8_t command, uint8_t *data,
                    uint32_t dataSize, uint8_t *response, uint32_t *size, uint8_t *completionCode) {
    return UsbSendCommand(area(), netFn, lun, command, data, dataSize, response, size,
                          completionCode, type, 0);
  }
  uint8_t &BusyFlag() { return area()->Usb->Busy; }
  void FailTransfers() { function().Configure({{"status", 4}}); }
  void HealTransfers() { function().Configure({{"status", 0}}); }
  uint64_t CarrierTraffic() { return device().Log().size() + function().Cbws().size(); }
  std::string State() {
    const UsbContext *c = area()->Usb;
    if (c == nullptr) return "no context";
    char text[128];
    std::snprintf(text, sizeof text, "State %u Busy %u Tag %u UsbIo %p In %02X Out %02X", c->State,
                  c->Busy, c->Tag, static_cast<const void *>(c->UsbIo), c->BulkInEndpoint,
                  c->BulkOutEndpoint);
    return text;
  }
  // When the request payload reaches the BMC.
  template <typename Call>
  void DuringTransfer(Call call) {
    bmc.AddOverride([call, fired = false](const sim::IpmiRequest &) mutable
                    -> std::optional<std::optional<sim::IpmiResponse>> {
      if (!fired) {
        fired = true;
        call();
      }
      return std::nullopt;
    });
  }
  sim::SimFirmware &Firmware() { return fw; }
};

// --- the contract ------------------------------------------------------------

constexpr uint8_t kGuard = 0x5A;          // the caller's buffer before the call
constexpr uint8_t kUntouchedCode = 0xA5;  // the completion-code byte before the call

template <typename BackEnd>
class BackEndContract : public BackEnd {
 protected:
  // One call of the send operation; Get Device ID unless said otherwise.
  struct Request {
    uint32_t type = BackEnd::kType;
    uint8_t netFn = 0x06;
    uint8_t command = 0x01;
    Bytes data;
    uint32_t capacity = 16;
    bool nullData = false;
    bool nullResponse = false;
    bool nullSize = false;
    bool nullCompletionCode = false;
  };
  struct Result {
    EFI_STATUS status = EFI_SUCCESS;
    Bytes response;  // the caller's buffer with 8 guard bytes beyond the capacity
    uint32_t size = 0;
    uint8_t completionCode = kUntouchedCode;
  };
  Result Offer(const Request &request) {
    Result result;
    result.response.assign(request.capacity + 8, kGuard);
    result.size = request.capacity;
    Bytes data = request.data;
    uint8_t *dataPointer = request.nullData || data.empty() ? nullptr : data.data();
    result.status = this->SendOn(request.type, request.netFn, 0, request.command, dataPointer,
                                 static_cast<uint32_t>(data.size()),
                                 request.nullResponse ? nullptr : result.response.data(),
                                 request.nullSize ? nullptr : &result.size,
                                 request.nullCompletionCode ? nullptr : &result.completionCode);
    return result;
  }
  Result Offer() { return Offer(Request()); }

  // What a refused call leaves as it was.
  struct Footprint {
    uint64_t carrierTraffic;
    uint64_t boardAccesses;
    size_t firmwareCalls;
    std::string state;
  };
  Footprint Now() {
    return Footprint{this->CarrierTraffic(), this->board.AccessCount(),
                     this->Firmware().Calls().size(), this->State()};
  }
  void ExpectUntouched(const Footprint &before) {
    const Footprint after = Now();
    EXPECT_EQ(after.carrierTraffic, before.carrierTraffic) << "the carrier was used";
    EXPECT_EQ(after.boardAccesses, before.boardAccesses) << "registers were touched";
    EXPECT_EQ(after.firmwareCalls, before.firmwareCalls) << "firmware services were called";
    EXPECT_EQ(after.state, before.state) << "the back-end's context changed";
  }
  // A refused call gives the caller nothing back.
  void ExpectNothingReturned(const Result &result, uint32_t capacity) {
    EXPECT_EQ(result.size, capacity) << "response size changed";
    EXPECT_EQ(result.completionCode, kUntouchedCode) << "completion code written";
    for (size_t i = 0; i < result.response.size(); ++i) {
      EXPECT_EQ(result.response[i], kGuard) << "response byte " << i << " written";
    }
  }
  // Every interface type but this back-end's own, a few never used included.
  static std::vector<uint32_t> OtherTypes() {
    std::vector<uint32_t> types;
    for (uint32_t type : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 0xFFFFFFFFu}) {
      if (type != BackEnd::kType) types.push_back(type);
    }
    return types;
  }
  // Every other type is declined, whatever the back-end's state.
  void ExpectOtherTypesDeclined() {
    for (uint32_t type : OtherTypes()) {
      SCOPED_TRACE(testing::Message() << "interface type " << type);
      const Footprint before = Now();
      Request request;
      request.type = type;
      request.data = Bytes{0x01, 0x02, 0x03, 0x04};
      const Result result = Offer(request);
      EXPECT_EQ(result.status, EFI_UNSUPPORTED);
      ExpectUntouched(before);
      ExpectNothingReturned(result, request.capacity);
    }
  }
  // This back-end's own type is refused as not ready.
  void ExpectNotReady() {
    const Footprint before = Now();
    const Result result = Offer();
    EXPECT_EQ(result.status, EFI_NOT_READY);
    ExpectUntouched(before);
    ExpectNothingReturned(result, 16);
  }
};

struct BackEndNames {
  template <typename BackEnd>
  static std::string GetName(int) {
    return BackEnd::kName;
  }
};

using BackEnds = ::testing::Types<KcsBackEnd, IpmbBackEnd, UsbBackEnd>;
TYPED_TEST_SUITE(BackEndContract, BackEnds, BackEndNames);

TYPED_TEST(BackEndContract, OtherInterfaceTypesAreDeclinedWithoutTouchingAnything) {
  this->BringUp();
  this->ExpectOtherTypesDeclined();
  EXPECT_TRUE(this->bmc.Log().empty());
}

// Declining another type needs no context at all, and a ready one is not
// needed either: before the first initialisation and after a failed one.
TYPED_TEST(BackEndContract, BeforeInitialisationAndWhenNotReadyOthersAreDeclined) {
  {
    SCOPED_TRACE("before initialisation");
    this->ExpectOtherTypesDeclined();
    this->ExpectNotReady();
  }
  this->BringUp();
  this->MakeNotReady();
  {
    SCOPED_TRACE("not ready");
    this->ExpectOtherTypesDeclined();
    this->ExpectNotReady();
  }
  EXPECT_TRUE(this->bmc.Log().empty());
}

TYPED_TEST(BackEndContract, NullArgumentsAreRefusedWithoutTouchingAnything) {
  this->BringUp();
  struct Case {
    const char *name;
    bool nullSize;
    bool nullResponse;
    bool nullData;
    size_t dataSize = 4;
    uint32_t capacity = 16;
  };
  const Case cases[] = {
      {"null response size", true, false, false},
      {"null response with a size", false, true, false},
      {"null response with a size of one", false, true, false, 4, 1},
      {"null request data with a size", false, false, true},
      {"null request data of one byte", false, false, true, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = this->Now();
    typename TestFixture::Request request;
    request.data = Bytes{0x01, 0x02, 0x03, 0x04};
    request.data.resize(c.dataSize);
    request.nullSize = c.nullSize;
    request.nullResponse = c.nullResponse;
    request.nullData = c.nullData;
    request.capacity = c.capacity;
    const auto result = this->Offer(request);
    EXPECT_EQ(result.status, EFI_INVALID_PARAMETER);
    this->ExpectUntouched(before);
    this->ExpectNothingReturned(result, request.capacity);
  }
  EXPECT_TRUE(this->bmc.Log().empty());
}

// A refusal for being busy leaves the busy flag to the request that set it.
TYPED_TEST(BackEndContract, BusyBackEndRefusesAndLeavesTheFlagToTheOtherRequest) {
  this->BringUp();
  this->BusyFlag() = 1;
  const auto before = this->Now();
  const auto result = this->Offer();
  EXPECT_EQ(result.status, EFI_ACCESS_DENIED);
  this->ExpectUntouched(before);
  this->ExpectNothingReturned(result, 16);
  EXPECT_EQ(this->BusyFlag(), 1);
  EXPECT_TRUE(this->bmc.Log().empty());
  this->BusyFlag() = 0;
  EXPECT_EQ(this->Offer().status, EFI_SUCCESS);
}

// A notification that sends while a request is under way is refused, and
// the request under way completes.
TYPED_TEST(BackEndContract, RequestFromInsideARequestIsRefused) {
  this->BringUp();
  bool fired = false;
  EFI_STATUS nested = EFI_SUCCESS;
  this->DuringTransfer([&] {
    fired = true;
    nested = this->Offer().status;
  });
  const auto result = this->Offer();
  EXPECT_TRUE(fired);
  EXPECT_EQ(nested, EFI_ACCESS_DENIED);
  EXPECT_EQ(result.status, EFI_SUCCESS);
  EXPECT_EQ(result.size, 16u);
  EXPECT_EQ(this->bmc.Log().size(), 1u) << "the nested request reached the BMC";
  EXPECT_EQ(this->BusyFlag(), 0);
  EXPECT_EQ(this->Offer().status, EFI_SUCCESS);
}

// A counting back-end refuses for good once ten transfers have failed,
// before anything moves; the USB interface keeps no count and goes on.
TYPED_TEST(BackEndContract, TenFailedTransfersAndThen) {
  this->BringUp();
  if constexpr (TypeParam::kCountsFailures) {
    // A count of ten refuses however it was reached.
    this->SetFailureCount(10);
    const auto before = this->Now();
    EXPECT_EQ(this->Offer().status, EFI_NOT_READY);
    this->ExpectUntouched(before);
    this->SetFailureCount(0);
  }
  this->FailTransfers();
  for (int failures = 1; failures <= 10; ++failures) {
    SCOPED_TRACE(testing::Message() << "failed transfer " << failures);
    EXPECT_EQ(this->Offer().status, TypeParam::kFailureStatus);
    if constexpr (TypeParam::kCountsFailures) {
      EXPECT_EQ(this->FailureCount(), failures);
    }
    EXPECT_EQ(this->BusyFlag(), 0);
  }
  this->HealTransfers();
  if constexpr (TypeParam::kCountsFailures) {
    const auto before = this->Now();
    const auto result = this->Offer();
    EXPECT_EQ(result.status, EFI_NOT_READY);
    this->ExpectUntouched(before);
    this->ExpectNothingReturned(result, 16);
    EXPECT_EQ(this->FailureCount(), 10);
    EXPECT_EQ(this->BusyFlag(), 0);
  } else {
    const auto result = this->Offer();
    EXPECT_EQ(result.status, EFI_SUCCESS);
    EXPECT_EQ(result.size, 16u);
  }
}

// Every back-end hands back 0x7F and 0xBF..0xFF alone with EFI_DEVICE_ERROR,
// and every other code with its data and EFI_SUCCESS; neither is a failed
// transfer.
TYPED_TEST(BackEndContract, CompletionCodes) {
  struct Case {
    uint8_t code;
    bool failure;
  };
  const Case cases[] = {{0x00, false}, {0x01, false}, {0x7E, false}, {0x80, false}, {0xBE, false},
                        {0x7F, true},  {0xBF, true},  {0xC0, true},  {0xC1, true},  {0xFF, true}};
  this->BringUp();
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "completion code 0x" << std::hex << int(c.code));
    this->bmc.ClearOverrides();
    this->bmc.AddScriptRule(Rule::Answer(0x2E, 0x33, c.code, {0xAA, 0xBB, 0xCC}));
    typename TestFixture::Request request;
    request.netFn = 0x2E;
    request.command = 0x33;
    request.data = Bytes{0x01};
    request.capacity = 8;
    const auto result = this->Offer(request);
    EXPECT_EQ(result.completionCode, c.code);
    EXPECT_EQ(result.response[0], c.code);
    if (c.failure) {
      EXPECT_EQ(result.status, EFI_DEVICE_ERROR);
      EXPECT_EQ(result.size, 1u);
      EXPECT_EQ(result.response[1], kGuard) << "data copied on a failure";
    } else {
      EXPECT_EQ(result.status, EFI_SUCCESS);
      EXPECT_EQ(result.size, 4u);
      EXPECT_EQ(Bytes(result.response.begin(), result.response.begin() + 4),
                (Bytes{c.code, 0xAA, 0xBB, 0xCC}));
      EXPECT_EQ(result.response[4], kGuard) << "written beyond the response";
    }
    for (size_t i = request.capacity; i < result.response.size(); ++i) {
      EXPECT_EQ(result.response[i], kGuard) << "written beyond the capacity at " << i;
    }
    EXPECT_EQ(this->BusyFlag(), 0);
  }
  if constexpr (TypeParam::kCountsFailures) {
    EXPECT_EQ(this->FailureCount(), 0) << "completion codes are not transfer failures";
  }
}

// An answer longer than the caller's buffer fails, with nothing stored
// beyond the capacity, and costs the next request nothing: that one reaches
// the BMC and gets its real answer, whatever the length and content of the
// answer before it. The contents look like control codes and states on
// purpose.
TYPED_TEST(BackEndContract, AnOverLongAnswerCostsTheNextRequestNothing) {
  constexpr uint32_t kCapacity = 16;
  struct Case {
    const char *name;
    uint32_t length;  // completion code and data, as the BMC sends them
  };
  const Case cases[] = {
      {"capacity + 1", kCapacity + 1},
      {"capacity + 2", kCapacity + 2},
      {"capacity + 3", kCapacity + 3},
      {"capacity + 20", kCapacity + 20},
      {"255 bytes", 255},
      {"256 bytes", 256},
      {"300 bytes", 300},
      {"1000 bytes", 1000},
  };
  const Bytes garbage = {0x61, 0x62, 0x68, 0x60, 0x00, 0xFF, 0xC3, 0x42, 0x81, 0x02};
  this->BringUp();
  typename TestFixture::Request request;
  request.capacity = kCapacity;
  const auto real = this->Offer(request);
  ASSERT_EQ(real.status, EFI_SUCCESS);
  const Bytes realAnswer(real.response.begin(), real.response.begin() + real.size);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if constexpr (TypeParam::kCountsFailures) this->SetFailureCount(0);
    Bytes data;
    for (uint32_t i = 0; i + 1 < c.length; ++i) data.push_back(garbage[i % garbage.size()]);
    this->bmc.ClearOverrides();
    this->bmc.AddScriptRule(Rule::Answer(0x2E, 0x33, 0x00, data).Times(1));
    typename TestFixture::Request hostile;
    hostile.netFn = 0x2E;
    hostile.command = 0x33;
    hostile.capacity = kCapacity;
    const auto cut = this->Offer(hostile);
    EXPECT_TRUE(EfiError(cut.status)) << "status " << cut.status;
    for (size_t i = kCapacity; i < cut.response.size(); ++i) {
      EXPECT_EQ(cut.response[i], kGuard) << "written beyond the capacity at " << i;
    }
    EXPECT_EQ(this->BusyFlag(), 0);

    this->bmc.ClearLog();
    const auto next = this->Offer(request);
    EXPECT_EQ(next.status, EFI_SUCCESS);
    EXPECT_EQ(Bytes(next.response.begin(), next.response.begin() + next.size), realAnswer);
    ASSERT_EQ(this->bmc.Log().size(), 1u) << "the next request did not reach the BMC";
    EXPECT_EQ(this->bmc.Log().front().request.command, 0x01);
  }
}

TYPED_TEST(BackEndContract, NullCompletionCodePointerIsAllowed) {
  this->BringUp();
  typename TestFixture::Request request;
  request.capacity = 32;
  request.nullCompletionCode = true;
  const auto result = this->Offer(request);
  EXPECT_EQ(result.status, EFI_SUCCESS);
  EXPECT_EQ(result.size, 16u);
  EXPECT_EQ(result.response[0], 0x00);
}

// Readiness as the tables ask for it: only a back-end whose state says
// ready is ready. A type without a record, and a back-end whose context
// does not exist yet, are not ready (and reading them touches no memory).
TEST(InterfaceReadiness, OnlyAReadyStateIsReady) {
  InterfaceArea area{};
  for (uint32_t type : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 0x100u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(testing::Message() << "interface type " << type);
    EXPECT_FALSE(InterfaceIsReady(area, type));
  }
  KcsContext kcs{};
  UsbContext usb{};
  area.Kcs = &kcs;
  area.Usb = &usb;
  area.Ipmb.State = 2;
  for (uint32_t type : {InterfaceTypeKcs, InterfaceTypeIpmb, InterfaceTypeUsb}) {
    EXPECT_FALSE(InterfaceIsReady(area, type)) << type;
  }
  kcs.State = 1;
  usb.State = 1;
  area.Ipmb.State = 1;
  area.Bt.State = 1;
  for (uint32_t type : {InterfaceTypeKcs, InterfaceTypeBt, InterfaceTypeIpmb, InterfaceTypeUsb}) {
    EXPECT_TRUE(InterfaceIsReady(area, type)) << type;
  }
  EXPECT_FALSE(InterfaceIsReady(area, InterfaceTypeSsif));
  for (uint32_t type : {0u, 2u, 9u, 0xFFFFFFFFu})
    EXPECT_FALSE(InterfaceIsReady(area, type)) << type;
}

}  // namespace
}  // namespace backendtest

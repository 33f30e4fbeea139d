// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image loader: fresh module globals per load, the dispatcher's unload
// on a failed entry with its checks for what the image left behind, and a
// reset crossing the image's frames.
#include "sim/uefi/image_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "include/server_setup.h"
#include "tests/sim/uefi/test_module.h"
#include "uefi/protocols/well_known_guids.h"

namespace {

using sim::DriverImage;
using sim::SimFirmware;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Loads real driver modules into the simulated firmware and checks their whole life: load, a
// single Start, and the unload that follows a failed entry point. A UEFI variable selects how the
// test module behaves, so it must be stored before Start. After a failure the tests compare the
// unload violations with what the chosen mode leaves behind, such as a notify function or an
// interface inside the image. A reset travels as an exception out of Start instead of a status.
class ImageLoaderTest : public ::testing::Test {
 protected:
  void SetMode(LoaderTestMode mode) {
    fw.PutVariable(u"LoaderTestMode", kLoaderTestVendorGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                   {static_cast<uint8_t>(mode)});
  }

  LoaderTestProtocol *InstalledProtocol() const {
    return static_cast<LoaderTestProtocol *>(fw.FindProtocol(kLoaderTestProtocolGuid));
  }

  // Calls the function exported by this particular image, so the count comes from its own globals.
  // A missing symbol is recorded as a failure and gives 0 instead of a call through null.
  static uint64_t EntryCountOf(const DriverImage &image) {
    auto fn = reinterpret_cast<uint64_t (*)()>(image.Symbol("TestModuleEntryCount"));
    EXPECT_NE(fn, nullptr);
    return fn ? fn() : 0;
  }

  sim::VirtualClock clock;
  SimFirmware fw{clock};
};

TEST_F(ImageLoaderTest, EveryLoadHasFreshGlobals) {
  auto first = DriverImage::Load(SIM_UEFI_TEST_MODULE);
  // Loaded while the first is still alive, since only then could the two share one mapping of the
  // same file.
  auto second = DriverImage::Load(SIM_UEFI_TEST_MODULE);
  EXPECT_FALSE(first->Contains(reinterpret_cast<const void *>(second->Base())));
  EXPECT_FALSE(second->Contains(reinterpret_cast<const void *>(first->Base())));

  EFI_HANDLE firstHandle = nullptr;
  ASSERT_EQ(first->Start(fw, &firstHandle), EFI_SUCCESS);
  ASSERT_EQ(second->Start(fw), EFI_SUCCESS);
  auto handles = fw.HandlesWith(kLoaderTestProtocolGuid);
  ASSERT_EQ(handles.size(), 2u);
  // Handles are expected in the order the images started, so index 0 belongs to first.
  for (size_t i = 0; i < 2; ++i) {
    auto *p = static_cast<LoaderTestProtocol *>(fw.ProtocolsOn(handles[i])[0].second);
    // With shared globals the second entry would count to 2.
    EXPECT_EQ(p->EntryCount, 1u) << "load " << i << " saw the other load's counter";
    const DriverImage &owner = i == 0 ? *first : *second;
    // The function pointer must lie in the image that installed it, or the call would count in the
    // other image's globals.
    EXPECT_TRUE(owner.Contains(reinterpret_cast<const void *>(p->GetCount)));
    EXPECT_EQ(p->GetCount(p), 1u);
  }
  EXPECT_EQ(EntryCountOf(*first), 1u);
  EXPECT_EQ(EntryCountOf(*second), 1u);
  // A third load after the first two still starts from zero.
  auto third = DriverImage::Load(SIM_UEFI_TEST_MODULE);
  // Never started, so its counter must still be at its initial value.
  EXPECT_EQ(EntryCountOf(*third), 0u);
}

TEST_F(ImageLoaderTest, StartRunsAtApplicationTplOnAnImageHandleWithItsRecord) {
  auto image = DriverImage::Load(SIM_UEFI_TEST_MODULE);
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(image->Start(fw, &handle), EFI_SUCCESS);
  EXPECT_EQ(image->EntryStatus(), EFI_SUCCESS);
  EXPECT_TRUE(image->Loaded());
  EXPECT_EQ(handle, image->ImageHandle());
  auto protocols = fw.ProtocolsOn(handle);
  // The image handle carries only the loaded image record, so the module's own protocol has to be
  // on another handle.
  ASSERT_EQ(protocols.size(), 1u);
  EXPECT_TRUE(GuidEqual(protocols[0].first, sim::kLoadedImageProtocolGuid));
  auto *record = static_cast<sim::EFI_LOADED_IMAGE_PROTOCOL *>(protocols[0].second);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(record->ImageBase), image->Base());
  EXPECT_EQ(record->ImageSize, image->Size());
  EXPECT_EQ(record->SystemTable, fw.SystemTable());
  EXPECT_THROW(image->Start(fw), std::logic_error);  // once per image

  // A new image is needed, because the first would be refused for its second Start whatever the
  // TPL.
  auto raised = DriverImage::Load(SIM_UEFI_TEST_MODULE);
  fw.BootServices()->RaiseTPL(TPL_CALLBACK);
  EXPECT_THROW(raised->Start(fw), std::logic_error);
  fw.BootServices()->RestoreTPL(TPL_APPLICATION);
}

TEST_F(ImageLoaderTest, FailedEntryUnloadsAndReportsWhatPointsIntoTheImage) {
  struct Case {
    LoaderTestMode mode;
    EFI_STATUS status;
    std::vector<std::string> findings;
  };
  // Each finding is a fragment of one expected violation message; an empty list means the entry
  // fails but cleans up after itself.
  const Case cases[] = {
      {LoaderTestLeakyFailure, EFI_UNSUPPORTED, {"notify function", "interface"}},
      {LoaderTestPoolRecordFailure, EFI_DEVICE_ERROR, {"context", "pointer at offset 8"}},
      {LoaderTestCleanFailure, EFI_UNSUPPORTED, {}},
  };
  for (const Case &c : cases) {
    // Every case gets its own firmware, because events and blocks left by a leaky mode would
    // otherwise show up in the next case.
    sim::VirtualClock localClock;
    SimFirmware local(localClock);
    local.PutVariable(u"LoaderTestMode", kLoaderTestVendorGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                      {static_cast<uint8_t>(c.mode)});
    auto image = DriverImage::Load(SIM_UEFI_TEST_MODULE);
    EXPECT_EQ(image->Start(local), c.status) << "mode " << int(c.mode);
    EXPECT_FALSE(image->Loaded());
    const auto &violations = image->UnloadViolations();
    // The exact count matters as well as the fragments: an additional, unexpected violation must
    // fail the test.
    EXPECT_EQ(violations.size(), c.findings.size()) << "mode " << int(c.mode);
    for (const std::string &finding : c.findings) {
      EXPECT_THAT(violations, Contains(HasSubstr(finding))) << "mode " << int(c.mode);
    }
    // The image handle and its record are gone in every case.
    EXPECT_TRUE(local.HandlesWith(sim::kLoadedImageProtocolGuid).empty());
    // The other modes leave objects behind on purpose, so only the clean one can promise empty
    // lists.
    if (c.findings.empty()) {
      EXPECT_TRUE(local.LiveEvents().empty());
      EXPECT_TRUE(local.LiveBlocks().empty());
    }
  }
}

TEST_F(ImageLoaderTest, ResetDuringTheEntryPointReachesTheCaller) {
  struct Case {
    LoaderTestMode mode;
    EFI_RESET_TYPE type;
    EFI_STATUS status;
  };
  const Case cases[] = {
      {LoaderTestResetInEntry, EfiResetCold, EFI_DEVICE_ERROR},
      {LoaderTestResetInNotify, EfiResetWarm, EFI_SUCCESS},  // through the image twice
  };
  for (const Case &c : cases) {
    sim::VirtualClock localClock;
    SimFirmware local(localClock);
    local.PutVariable(u"LoaderTestMode", kLoaderTestVendorGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                      {static_cast<uint8_t>(c.mode)});
    auto image = DriverImage::Load(SIM_UEFI_TEST_MODULE);
    // Reaching ADD_FAILURE means Start returned normally and the reset was lost on the way.
    try {
      image->Start(local);
      ADD_FAILURE() << "mode " << int(c.mode) << ": no reset";
    } catch (const sim::SystemReset &reset) {
      EXPECT_EQ(reset.type, c.type);
      EXPECT_EQ(reset.status, c.status);
    }
  }
}

TEST_F(ImageLoaderTest, LoadFailuresAreReported) {
  EXPECT_THROW(DriverImage::Load("/nonexistent/module.so"), std::runtime_error);
  // Here the file does load but lacks the named entry point, which must be reported at load time
  // and not at Start.
  EXPECT_THROW(DriverImage::Load(SIM_UEFI_TEST_MODULE, "NoSuchEntryPoint"), std::runtime_error);
}

// The driver's own image: with the driver switched off in "ServerSetup" it
// refuses to start before touching any hardware, and the dispatcher's unload
// must find nothing of it left behind.
TEST_F(ImageLoaderTest, DriverImageSwitchedOffUnloadsClean) {
  std::vector<uint8_t> setup(624, 0);
  // Stored before Start, because the driver decides in its entry point whether to run.
  fw.PutVariable(u"ServerSetup", kServerSetupGuid,
                 EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, setup);
  auto image = DriverImage::Load(IPMI_DXE_HOST_MODULE);
  EXPECT_EQ(image->Start(fw), EFI_UNSUPPORTED);
  EXPECT_FALSE(image->Loaded());
  EXPECT_THAT(image->UnloadViolations(), IsEmpty());
  EXPECT_TRUE(fw.LiveEvents().empty());
  EXPECT_TRUE(fw.LiveBlocks().empty());
}

}  // namespace

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The C consumer header against the driver's own C++ definitions: every
// size, member offset, constant and GUID the C side sees, with its own
// types and with EDK2's, is what the driver installs.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>

#include "include/bmc_self_test_log.h"
#include "include/bmc_settings.h"
#include "include/ipmi_dxe_boot_override.h"
#include "include/ipmi_transport.h"
#include "include/ipmi_types.h"

// The table's constants, named as the C header names them, from the C++ side.
#define IPMI_TRANSPORT_REVISION kIpmiTransportRevision
// These names are replaced where IPMI_DXE_LAYOUT_TABLE is expanded, not where it is defined, so
// they have to stand before kCppLayout rather than before the include of the table. A constant
// added to the table needs a line here as well, or its C name has no meaning on the C++ side.
#define BMC_SELF_TEST_LOG_MAX_CODES kSelfTestLogMaxCodes
#define IPMI_INTERFACE_TYPE_KCS InterfaceTypeKcs
#define IPMI_INTERFACE_TYPE_BT InterfaceTypeBt
#define IPMI_INTERFACE_TYPE_SSIF InterfaceTypeSsif
#define IPMI_INTERFACE_TYPE_IPMB InterfaceTypeIpmb
#define IPMI_INTERFACE_TYPE_USB InterfaceTypeUsb
#define BMC_STATUS_OK BmcStatusOk
#define BMC_STATUS_SOFT_FAIL BmcStatusSoftFail
#define BMC_STATUS_HARD_FAIL BmcStatusHardFail
#define BMC_STATUS_UPDATE_MODE BmcStatusUpdateMode
#define IPMI_BOOT_OVERRIDE_REVISION kIpmiBootOverrideRevision
#define IPMI_BOOT_OVERRIDE_ACTION_NONE kBootOverrideActionNone
#define IPMI_BOOT_OVERRIDE_ACTION_BOOT_NEXT kBootOverrideActionBootNext
#define IPMI_BOOT_OVERRIDE_ACTION_OS_INDICATIONS kBootOverrideActionOsIndications
#define IPMI_BOOT_OVERRIDE_REASON_HONOURED kBootOverrideReasonHonoured
#define IPMI_BOOT_OVERRIDE_REASON_NOT_VALID kBootOverrideReasonNotValid
#define IPMI_BOOT_OVERRIDE_REASON_NO_OVERRIDE kBootOverrideReasonNoOverride
#define IPMI_BOOT_OVERRIDE_REASON_CMOS_CLEAR_FIRST kBootOverrideReasonCmosClearFirst
#define IPMI_BOOT_OVERRIDE_REASON_NO_UEFI_EQUIVALENT kBootOverrideReasonNoUefiEquivalent
#define IPMI_BOOT_OVERRIDE_REASON_RESERVED_SELECTOR kBootOverrideReasonReservedSelector
#define IPMI_BOOT_OVERRIDE_REASON_NO_MATCHING_OPTION kBootOverrideReasonNoMatchingOption
#define IPMI_BOOT_OVERRIDE_REASON_SETUP_NOT_OFFERED kBootOverrideReasonSetupNotOffered
#define IPMI_BOOT_OVERRIDE_REASON_VARIABLE_FAILED kBootOverrideReasonVariableFailed
#define IPMI_BOOT_OVERRIDE_REASON_WRITE_BACK_REFUSED kBootOverrideReasonWriteBackRefused
#define IPMI_BOOT_OVERRIDE_FLAGS_CLEARED kBootOverrideFlagsCleared
#define IPMI_BOOT_OVERRIDE_BIOS_POST_ACKNOWLEDGED kBootOverrideBiosPostAcknowledged
#define IPMI_BOOT_OVERRIDE_WRITE_REFUSED kBootOverrideWriteRefused
#include "tests/integration/consumer_header/layout_table.h"

extern "C" {
// The bound is left open, so sizeof cannot be applied to this array here; the C file exports its
// entry count beside it. C linkage is what lets these declarations find the C definitions by their
// plain names.
extern const size_t IpmiDxeOwnTypesLayout[];
extern const size_t IpmiDxeOwnTypesLayoutCount;
// The C file defines this as four GUID structures of its own type. Here it is seen as 64 raw
// bytes, so the test needs no C-side GUID type.
extern const unsigned char IpmiDxeOwnTypesGuids[];
extern const size_t IpmiDxeEdk2TypesLayout[];
extern const size_t IpmiDxeEdk2TypesLayoutCount;
extern const unsigned char IpmiDxeEdk2TypesGuids[];
}

namespace {

// The table expanded a third time, now with the driver's C++ records and the constants mapped
// above; this is the expected side of each comparison.
const size_t kCppLayout[] = IPMI_DXE_LAYOUT_TABLE;
constexpr size_t kCppLayoutCount = sizeof(kCppLayout) / sizeof(kCppLayout[0]);

// One C view of the header, as a test parameter. It holds only pointers to objects of static
// storage, so copies of it made by the test framework stay valid.
struct Side {
  const char *name;
  const size_t *layout;
  // Points to the count exported by the C file, which is read only when a test body runs.
  const size_t *count;
  const unsigned char *guids;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Side.
// Without it a failing parameter would be shown as a dump of the structure's bytes.
void PrintTo(const Side &side, std::ostream *os) { *os << side.name; }

class ConsumerHeader : public testing::TestWithParam<Side> {};

TEST_P(ConsumerHeader, LayoutsAndConstantsMatchTheDriver) {
  const Side &side = GetParam();
  // ASSERT rather than EXPECT: a different count ends the test here, before the loop could read
  // past the end of a shorter C table.
  ASSERT_EQ(*side.count, kCppLayoutCount);
  for (size_t i = 0; i < kCppLayoutCount; ++i) {
    // EXPECT lets the loop go on, so one run lists all differing entries. The index is the
    // position in the macro, counted from 0: "entry 6" is the offset of Revision in IpmiTransport.
    // One changed member size can show up as several entries, since later offsets and the record's
    // size may move with it.
    EXPECT_EQ(side.layout[i], kCppLayout[i])
        << side.name << ": entry " << i << " of layout_table.h";
  }
}

TEST_P(ConsumerHeader, GuidsAreTheDriversProtocols) {
  const Side &side = GetParam();
  // The order must be that of the GUID arrays in both C files: transport, self-test log, settings,
  // boot override. The match is by position alone.
  const EFI_GUID *want[4] = {&kIpmiTransportProtocolGuid, &kBmcSelfTestLogProtocolGuid,
                             &kBmcSettingsProtocolGuid, &kIpmiBootOverrideProtocolGuid};
  for (int i = 0; i < 4; ++i) {
    // A GUID takes 4 + 2 + 2 + 8 = 16 bytes with no padding, so comparing bytes compares all
    // fields. GUID i starts at byte 16 * i; the settings GUID, i = 2, covers bytes 32 to 47.
    EXPECT_EQ(std::memcmp(side.guids + 16 * i, want[i], 16), 0) << side.name << ": GUID " << i;
  }
}

// Runs both tests above once for each side, four tests in all.
INSTANTIATE_TEST_SUITE_P(Sides, ConsumerHeader,
                         testing::Values(Side{"own types", IpmiDxeOwnTypesLayout,
                                              &IpmiDxeOwnTypesLayoutCount, IpmiDxeOwnTypesGuids},
                                         Side{"EDK2 types", IpmiDxeEdk2TypesLayout,
                                              &IpmiDxeEdk2TypesLayoutCount, IpmiDxeEdk2TypesGuids}),
                         [](const testing::TestParamInfo<Side> &info) {
                           // Test names may not contain spaces, so the display names cannot serve
                           // here. The first letter decides: "own types" gives OwnTypes, anything
                           // else Edk2Types. A third side would therefore need its own case,
                           // because GoogleTest rejects duplicate parameter names.
                           return info.param.name[0] == 'o' ? std::string("OwnTypes")
                                                            : std::string("Edk2Types");
                         });

}  // namespace

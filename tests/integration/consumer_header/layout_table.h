// SPDX-License-Identifier: BSD-2-Clause-Patent
/* sizeof and offsetof of every record and member of the consumer header,
 * in one fixed order that layout_test.cpp walks for the C++ definitions. */
#ifndef IPMI_DXE_LAYOUT_TABLE_H_
#define IPMI_DXE_LAYOUT_TABLE_H_

// Expands to one brace-enclosed initializer for a size_t array, so the same text yields a table
// for whichever types and constants are in scope where it is used. The two C files expand it after
// the consumer header and the C++ test expands it over the driver's definitions, and the tables
// are then compared index by index. Each record gives its size first and then its member offsets,
// so entry 5 is sizeof(IpmiTransport) and entry 7 the offset of SendCommand; the plain constants
// close the list. A new entry must compile on both sides, and offsetof needs stddef.h before the
// point of use.
#define IPMI_DXE_LAYOUT_TABLE                                                                      \
  {                                                                                                \
    sizeof(BmcComAddress), offsetof(BmcComAddress, ChannelMediumType),                             \
        offsetof(BmcComAddress, SlaveAddress), offsetof(BmcComAddress, SlaveAddressHigh),          \
        offsetof(BmcComAddress, Reserved0),                                                        \
                                                                                                   \
        sizeof(IpmiTransport), offsetof(IpmiTransport, Revision),                                  \
        offsetof(IpmiTransport, SendCommand), offsetof(IpmiTransport, GetBmcStatus),               \
        offsetof(IpmiTransport, SendCommandOnInterface),                                           \
                                                                                                   \
        sizeof(BmcSelfTestLog), offsetof(BmcSelfTestLog, SelfTestCodesCount),                      \
        offsetof(BmcSelfTestLog, SelfTestCodes), offsetof(BmcSelfTestLog, Reserved0),              \
        offsetof(BmcSelfTestLog, DeviceIdValid), offsetof(BmcSelfTestLog, DeviceIdResponse),       \
        offsetof(BmcSelfTestLog, Reserved1), offsetof(BmcSelfTestLog, BmcStatus),                  \
                                                                                                   \
        sizeof(BmcInfo), offsetof(BmcInfo, DeviceId), offsetof(BmcInfo, DeviceRevision),           \
        offsetof(BmcInfo, FirmwareMajorRevision), offsetof(BmcInfo, FirmwareMinorRevision),        \
        offsetof(BmcInfo, IpmiVersion), offsetof(BmcInfo, InterfaceType),                          \
        offsetof(BmcInfo, Reserved0), offsetof(BmcInfo, BmcStatus),                                \
                                                                                                   \
        sizeof(BmcSettings), offsetof(BmcSettings, BmcSupport),                                    \
        offsetof(BmcSettings, Group1Enable), offsetof(BmcSettings, Group1Option),                  \
        offsetof(BmcSettings, Group1Value), offsetof(BmcSettings, Group2Enable),                   \
        offsetof(BmcSettings, Group2Option), offsetof(BmcSettings, Group2Value),                   \
                                                                                                   \
        sizeof(BmcSettingsProtocol), offsetof(BmcSettingsProtocol, Reserved0),                     \
        offsetof(BmcSettingsProtocol, GetBmcInfo), offsetof(BmcSettingsProtocol, GetBmcSettings),  \
        offsetof(BmcSettingsProtocol, SetBmcSettings),                                             \
                                                                                                   \
        sizeof(IpmiBootOverride), offsetof(IpmiBootOverride, Revision),                            \
        offsetof(IpmiBootOverride, Flags), offsetof(IpmiBootOverride, Selector),                   \
        offsetof(IpmiBootOverride, Instance), offsetof(IpmiBootOverride, Persistent),              \
        offsetof(IpmiBootOverride, Efi), offsetof(IpmiBootOverride, Action),                       \
        offsetof(IpmiBootOverride, Reason), offsetof(IpmiBootOverride, WriteBack),                 \
        offsetof(IpmiBootOverride, BootNext), offsetof(IpmiBootOverride, Reserved),                \
                                                                                                   \
        IPMI_TRANSPORT_REVISION, BMC_SELF_TEST_LOG_MAX_CODES, IPMI_INTERFACE_TYPE_KCS,             \
        IPMI_INTERFACE_TYPE_BT, IPMI_INTERFACE_TYPE_SSIF, IPMI_INTERFACE_TYPE_IPMB,                \
        IPMI_INTERFACE_TYPE_USB, BMC_STATUS_OK, BMC_STATUS_SOFT_FAIL, BMC_STATUS_HARD_FAIL,        \
        BMC_STATUS_UPDATE_MODE, IPMI_BOOT_OVERRIDE_REVISION, IPMI_BOOT_OVERRIDE_ACTION_NONE,       \
        IPMI_BOOT_OVERRIDE_ACTION_BOOT_NEXT, IPMI_BOOT_OVERRIDE_ACTION_OS_INDICATIONS,             \
        IPMI_BOOT_OVERRIDE_REASON_HONOURED, IPMI_BOOT_OVERRIDE_REASON_NOT_VALID,                   \
        IPMI_BOOT_OVERRIDE_REASON_NO_OVERRIDE, IPMI_BOOT_OVERRIDE_REASON_CMOS_CLEAR_FIRST,         \
        IPMI_BOOT_OVERRIDE_REASON_NO_UEFI_EQUIVALENT, IPMI_BOOT_OVERRIDE_REASON_RESERVED_SELECTOR, \
        IPMI_BOOT_OVERRIDE_REASON_NO_MATCHING_OPTION, IPMI_BOOT_OVERRIDE_REASON_SETUP_NOT_OFFERED, \
        IPMI_BOOT_OVERRIDE_REASON_VARIABLE_FAILED, IPMI_BOOT_OVERRIDE_REASON_WRITE_BACK_REFUSED,   \
        IPMI_BOOT_OVERRIDE_FLAGS_CLEARED, IPMI_BOOT_OVERRIDE_BIOS_POST_ACKNOWLEDGED,               \
        IPMI_BOOT_OVERRIDE_WRITE_REFUSED                                                           \
  }

#endif

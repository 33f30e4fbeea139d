// SPDX-License-Identifier: BSD-2-Clause-Patent
/* sizeof and offsetof of every record and member of the consumer header,
 * in one fixed order that layout_test.cpp walks for the C++ definitions. */
#ifndef IPMI_DXE_LAYOUT_TABLE_H_
#define IPMI_DXE_LAYOUT_TABLE_H_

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
        IPMI_TRANSPORT_REVISION, BMC_SELF_TEST_LOG_MAX_CODES, IPMI_INTERFACE_TYPE_KCS,             \
        IPMI_INTERFACE_TYPE_BT, IPMI_INTERFACE_TYPE_SSIF, IPMI_INTERFACE_TYPE_IPMB,                \
        IPMI_INTERFACE_TYPE_USB, BMC_STATUS_OK, BMC_STATUS_SOFT_FAIL, BMC_STATUS_HARD_FAIL,        \
        BMC_STATUS_UPDATE_MODE                                                                     \
  }

#endif

// SPDX-License-Identifier: BSD-2-Clause-Patent
// Device-path nodes and the load-option record of a Boot#### variable,
// written for this driver from the published UEFI standard: the node
// header, the node types and subtypes the boot-device matcher looks at, and
// the fixed part of EFI_LOAD_OPTION.
//
// A device path is a packed sequence of nodes, each a 4-byte header (type,
// subtype, 16-bit little-endian length of the whole node) and its fields,
// ended by an end node. Nothing in it is aligned: a reader takes the bytes
// one at a time. The layouts below say where each field lies; the fields
// that are wider than a byte are little-endian byte arrays for that reason.
#pragma once

#include "uefi/efi_base.h"

#pragma pack(push, 1)

struct EFI_DEVICE_PATH_PROTOCOL {
  uint8_t Type;
  uint8_t SubType;
  uint8_t Length[2];  // of the whole node, header included; at least 4
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "device-path node header is 4 bytes");
static_assert(offsetof(EFI_DEVICE_PATH_PROTOCOL, SubType) == 1, "node header layout");
static_assert(offsetof(EFI_DEVICE_PATH_PROTOCOL, Length) == 2, "node header layout");

constexpr uint16_t kDevicePathHeaderSize = 4;

// Node types.
constexpr uint8_t HARDWARE_DEVICE_PATH = 0x01;
constexpr uint8_t ACPI_DEVICE_PATH = 0x02;
constexpr uint8_t MESSAGING_DEVICE_PATH = 0x03;
constexpr uint8_t MEDIA_DEVICE_PATH = 0x04;
constexpr uint8_t BBS_DEVICE_PATH = 0x05;
constexpr uint8_t END_DEVICE_PATH_TYPE = 0x7F;

// End node subtypes: the end of the whole path, or of one instance of a
// multi-instance path (another instance follows).
constexpr uint8_t END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;
constexpr uint8_t END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;
constexpr uint16_t kEndDevicePathNodeSize = 4;

// Hardware subtypes.
constexpr uint8_t HW_PCI_DP = 0x01;

struct PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  uint8_t Function;
  uint8_t Device;
};
static_assert(sizeof(PCI_DEVICE_PATH) == 6, "PCI node is 6 bytes");
static_assert(offsetof(PCI_DEVICE_PATH, Function) == 4, "PCI node layout");
static_assert(offsetof(PCI_DEVICE_PATH, Device) == 5, "PCI node layout");

// ACPI subtypes.
constexpr uint8_t ACPI_DP = 0x01;
constexpr uint8_t ACPI_EXTENDED_DP = 0x02;

struct ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  uint8_t Hid[4];  // compressed EISA ID, e.g. PNP0A03 (a PCI root bridge)
  uint8_t Uid[4];
};
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12, "ACPI node is 12 bytes");
static_assert(offsetof(ACPI_HID_DEVICE_PATH, Hid) == 4, "ACPI node layout");
static_assert(offsetof(ACPI_HID_DEVICE_PATH, Uid) == 8, "ACPI node layout");

// Messaging subtypes.
constexpr uint8_t MSG_ATAPI_DP = 0x01;
constexpr uint8_t MSG_SCSI_DP = 0x02;
constexpr uint8_t MSG_USB_DP = 0x05;
constexpr uint8_t MSG_VENDOR_DP = 0x0A;
constexpr uint8_t MSG_MAC_ADDR_DP = 0x0B;
constexpr uint8_t MSG_IPv4_DP = 0x0C;
constexpr uint8_t MSG_IPv6_DP = 0x0D;
constexpr uint8_t MSG_USB_CLASS_DP = 0x0F;
constexpr uint8_t MSG_USB_WWID_DP = 0x10;
constexpr uint8_t MSG_SATA_DP = 0x12;
constexpr uint8_t MSG_ISCSI_DP = 0x13;
constexpr uint8_t MSG_VLAN_DP = 0x14;
constexpr uint8_t MSG_SASEX_DP = 0x16;
constexpr uint8_t MSG_NVME_NAMESPACE_DP = 0x17;
constexpr uint8_t MSG_URI_DP = 0x18;

// ATAPI node: an ATA controller channel and drive (IDE hard disks use it
// as well as optical drives).
struct ATAPI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  uint8_t PrimarySecondary;  // 0 primary, 1 secondary
  uint8_t SlaveMaster;       // 0 master, 1 slave
  uint8_t Lun[2];
};
static_assert(sizeof(ATAPI_DEVICE_PATH) == 8, "ATAPI node is 8 bytes");
static_assert(offsetof(ATAPI_DEVICE_PATH, PrimarySecondary) == 4, "ATAPI node layout");
static_assert(offsetof(ATAPI_DEVICE_PATH, SlaveMaster) == 5, "ATAPI node layout");
static_assert(offsetof(ATAPI_DEVICE_PATH, Lun) == 6, "ATAPI node layout");

struct SCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  uint8_t Pun[2];  // target ID
  uint8_t Lun[2];
};
static_assert(sizeof(SCSI_DEVICE_PATH) == 8, "SCSI node is 8 bytes");
static_assert(offsetof(SCSI_DEVICE_PATH, Pun) == 4, "SCSI node layout");
static_assert(offsetof(SCSI_DEVICE_PATH, Lun) == 6, "SCSI node layout");

struct USB_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  uint8_t ParentPortNumber;
  uint8_t InterfaceNumber;
};
static_assert(sizeof(USB_DEVICE_PATH) == 6, "USB node is 6 bytes");
static_assert(offsetof(USB_DEVICE_PATH, ParentPortNumber) == 4, "USB node layout");
static_assert(offsetof(USB_DEVICE_PATH, InterfaceNumber) == 5, "USB node layout");

// Vendor-defined messaging node: a GUID names the meaning of the data that
// follows (variable length).
struct VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20, "vendor node without data is 20 bytes");
static_assert(offsetof(VENDOR_DEVICE_PATH, Guid) == 4, "vendor node layout");

// The vendor GUID of the (older) SAS node, d487ddb4-008b-11d9-afdc-001083ffca4d.
constexpr EFI_GUID kSasDevicePathGuid = {
    0xD487DDB4, 0x008B, 0x11D9, {0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D}};

struct SAS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;  // kSasDevicePathGuid
  uint8_t Reserved[4];
  uint8_t SasAddress[8];
  uint8_t Lun[8];
  uint8_t DeviceTopology[2];
  uint8_t RelativeTargetPort[2];
};
static_assert(sizeof(SAS_DEVICE_PATH) == 44, "SAS node is 44 bytes");
static_assert(offsetof(SAS_DEVICE_PATH, Guid) == 4, "SAS node layout");
static_assert(offsetof(SAS_DEVICE_PATH, Reserved) == 20, "SAS node layout");
static_assert(offsetof(SAS_DEVICE_PATH, SasAddress) == 24, "SAS node layout");
static_assert(offsetof(SAS_DEVICE_PATH, Lun) == 32, "SAS node layout");
static_assert(offsetof(SAS_DEVICE_PATH, DeviceTopology) == 40, "SAS node layout");
static_assert(offsetof(SAS_DEVICE_PATH, RelativeTargetPort) == 42, "SAS node layout");

struct MAC_ADDR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  uint8_t MacAddress[32];  // padded with zeros
  uint8_t IfType;          // 0 or 1: Ethernet
};
static_assert(sizeof(MAC_ADDR_DEVICE_PATH) == 37, "MAC node is 37 bytes");
static_assert(offsetof(MAC_ADDR_DEVICE_PATH, MacAddress) == 4, "MAC node layout");
static_assert(offsetof(MAC_ADDR_DEVICE_PATH, IfType) == 36, "MAC node layout");

// IPv4 node as of UEFI 2.2 and later (older paths end after StaticIpAddress,
// 19 bytes).
struct IPv4_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  uint8_t LocalIpAddress[4];
  uint8_t RemoteIpAddress[4];
  uint8_t LocalPort[2];
  uint8_t RemotePort[2];
  uint8_t Protocol[2];
  uint8_t StaticIpAddress;
  uint8_t GatewayIpAddress[4];
  uint8_t SubnetMask[4];
};
static_assert(sizeof(IPv4_DEVICE_PATH) == 27, "IPv4 node is 27 bytes");
static_assert(offsetof(IPv4_DEVICE_PATH, LocalIpAddress) == 4, "IPv4 node layout");
static_assert(offsetof(IPv4_DEVICE_PATH, RemoteIpAddress) == 8, "IPv4 node layout");
static_assert(offsetof(IPv4_DEVICE_PATH, LocalPort) == 12, "IPv4 node layout");
static_assert(offsetof(IPv4_DEVICE_PATH, RemotePort) == 14, "IPv4 node layout");
static_assert(offsetof(IPv4_DEVICE_PATH, Protocol) == 16, "IPv4 node layout");
static_assert(offsetof(IPv4_DEVICE_PATH, StaticIpAddress) == 18, "IPv4 node layout");
static_assert(offsetof(IPv4_DEVICE_PATH, GatewayIpAddress) == 19, "IPv4 node layout");
static_assert(offsetof(IPv4_DEVICE_PATH, SubnetMask) == 23, "IPv4 node layout");

// IPv6 node as of UEFI 2.4 and later (older paths end after
// StaticIpAddress, 43 bytes).
struct IPv6_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  uint8_t LocalIpAddress[16];
  uint8_t RemoteIpAddress[16];
  uint8_t LocalPort[2];
  uint8_t RemotePort[2];
  uint8_t Protocol[2];
  uint8_t IpAddressOrigin;
  uint8_t PrefixLength;
  uint8_t GatewayIpAddress[16];
};
static_assert(sizeof(IPv6_DEVICE_PATH) == 60, "IPv6 node is 60 bytes");
static_assert(offsetof(IPv6_DEVICE_PATH, LocalIpAddress) == 4, "IPv6 node layout");
static_assert(offsetof(IPv6_DEVICE_PATH, RemoteIpAddress) == 20, "IPv6 node layout");
static_assert(offsetof(IPv6_DEVICE_PATH, LocalPort) == 36, "IPv6 node layout");
static_assert(offsetof(IPv6_DEVICE_PATH, RemotePort) == 38, "IPv6 node layout");
static_assert(offsetof(IPv6_DEVICE_PATH, Protocol) == 40, "IPv6 node layout");
static_assert(offsetof(IPv6_DEVICE_PATH, IpAddressOrigin) == 42, "IPv6 node layout");
static_assert(offsetof(IPv6_DEVICE_PATH, PrefixLength) == 43, "IPv6 node layout");
static_assert(offsetof(IPv6_DEVICE_PATH, GatewayIpAddress) == 44, "IPv6 node layout");

// USB class node: a device by its IDs and class; 0xFFFF / 0xFF match any.
struct USB_CLASS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  uint8_t VendorId[2];
  uint8_t ProductId[2];
  uint8_t DeviceClass;
  uint8_t DeviceSubClass;
  uint8_t DeviceProtocol;
};
static_assert(sizeof(USB_CLASS_DEVICE_PATH) == 11, "USB class node is 11 bytes");
static_assert(offsetof(USB_CLASS_DEVICE_PATH, VendorId) == 4, "USB class node layout");
static_assert(offsetof(USB_CLASS_DEVICE_PATH, ProductId) == 6, "USB class node layout");
static_assert(offsetof(USB_CLASS_DEVICE_PATH, DeviceClass) == 8, "USB class node layout");
static_assert(offsetof(USB_CLASS_DEVICE_PATH, DeviceSubClass) == 9, "USB class node layout");
static_assert(offsetof(USB_CLASS_DEVICE_PATH, DeviceProtocol) == 10, "USB class node layout");

// USB class codes the matcher knows.
constexpr uint8_t kUsbClassMassStorage = 0x08;
constexpr uint8_t kUsbClassAny = 0xFF;
constexpr uint16_t kUsbIdAny = 0xFFFF;

// USB WWID node: a device by its IDs and serial number (UCS-2, not
// terminated, filling the rest of the node).
struct USB_WWID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  uint8_t InterfaceNumber[2];
  uint8_t VendorId[2];
  uint8_t ProductId[2];
};
static_assert(sizeof(USB_WWID_DEVICE_PATH) == 10, "USB WWID node without serial is 10 bytes");
static_assert(offsetof(USB_WWID_DEVICE_PATH, InterfaceNumber) == 4, "USB WWID node layout");
static_assert(offsetof(USB_WWID_DEVICE_PATH, VendorId) == 6, "USB WWID node layout");
static_assert(offsetof(USB_WWID_DEVICE_PATH, ProductId) == 8, "USB WWID node layout");

struct SATA_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  uint8_t HbaPortNumber[2];
  uint8_t PortMultiplierPortNumber[2];  // 0xFFFF: directly attached
  uint8_t Lun[2];
};
static_assert(sizeof(SATA_DEVICE_PATH) == 10, "SATA node is 10 bytes");
static_assert(offsetof(SATA_DEVICE_PATH, HbaPortNumber) == 4, "SATA node layout");
static_assert(offsetof(SATA_DEVICE_PATH, PortMultiplierPortNumber) == 6, "SATA node layout");
static_assert(offsetof(SATA_DEVICE_PATH, Lun) == 8, "SATA node layout");

struct VLAN_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  uint8_t VlanId[2];
};
static_assert(sizeof(VLAN_DEVICE_PATH) == 6, "VLAN node is 6 bytes");
static_assert(offsetof(VLAN_DEVICE_PATH, VlanId) == 4, "VLAN node layout");

struct SASEX_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  uint8_t SasAddress[8];  // big-endian, as on the SAS wire
  uint8_t Lun[8];
  uint8_t DeviceTopology[2];
  uint8_t RelativeTargetPort[2];
};
static_assert(sizeof(SASEX_DEVICE_PATH) == 24, "SAS Ex node is 24 bytes");
static_assert(offsetof(SASEX_DEVICE_PATH, SasAddress) == 4, "SAS Ex node layout");
static_assert(offsetof(SASEX_DEVICE_PATH, Lun) == 12, "SAS Ex node layout");
static_assert(offsetof(SASEX_DEVICE_PATH, DeviceTopology) == 20, "SAS Ex node layout");
static_assert(offsetof(SASEX_DEVICE_PATH, RelativeTargetPort) == 22, "SAS Ex node layout");

struct NVME_NAMESPACE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  uint8_t NamespaceId[4];
  uint8_t NamespaceUuid[8];  // IEEE EUI-64
};
static_assert(sizeof(NVME_NAMESPACE_DEVICE_PATH) == 16, "NVMe namespace node is 16 bytes");
static_assert(offsetof(NVME_NAMESPACE_DEVICE_PATH, NamespaceId) == 4, "NVMe node layout");
static_assert(offsetof(NVME_NAMESPACE_DEVICE_PATH, NamespaceUuid) == 8, "NVMe node layout");

// URI node: header and the URI's characters, not terminated (variable).
constexpr uint16_t kUriDevicePathMinSize = 4;

// Media subtypes.
constexpr uint8_t MEDIA_HARDDRIVE_DP = 0x01;
constexpr uint8_t MEDIA_CDROM_DP = 0x02;
constexpr uint8_t MEDIA_FILEPATH_DP = 0x04;
constexpr uint8_t MEDIA_PIWG_FW_FILE_DP = 0x06;
constexpr uint8_t MEDIA_PIWG_FW_VOL_DP = 0x07;

// A partition of a hard drive (MBR or GPT).
struct HARDDRIVE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  uint8_t PartitionNumber[4];
  uint8_t PartitionStart[8];  // in logical blocks
  uint8_t PartitionSize[8];
  uint8_t Signature[16];
  uint8_t MbrType;        // 1 PC-AT MBR, 2 GPT
  uint8_t SignatureType;  // 0 none, 1 MBR 32-bit signature, 2 GUID
};
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42, "hard-drive media node is 42 bytes");
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, PartitionNumber) == 4, "hard-drive node layout");
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, PartitionStart) == 8, "hard-drive node layout");
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, PartitionSize) == 16, "hard-drive node layout");
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, Signature) == 24, "hard-drive node layout");
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, MbrType) == 40, "hard-drive node layout");
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, SignatureType) == 41, "hard-drive node layout");

// An El Torito boot image of a CD or DVD.
struct CDROM_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  uint8_t BootEntry[4];
  uint8_t PartitionStart[8];  // in 2048-byte sectors
  uint8_t PartitionSize[8];
};
static_assert(sizeof(CDROM_DEVICE_PATH) == 24, "CD-ROM media node is 24 bytes");
static_assert(offsetof(CDROM_DEVICE_PATH, BootEntry) == 4, "CD-ROM node layout");
static_assert(offsetof(CDROM_DEVICE_PATH, PartitionStart) == 8, "CD-ROM node layout");
static_assert(offsetof(CDROM_DEVICE_PATH, PartitionSize) == 16, "CD-ROM node layout");

// File path node: header and a null-terminated UCS-2 path (variable).
constexpr uint16_t kFilePathDevicePathMinSize = 4;

// Firmware file or volume named by GUID (the boot manager's own
// applications live in firmware volumes).
struct MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvFileName;
};
static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20, "firmware file node is 20 bytes");
static_assert(offsetof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH, FvFileName) == 4,
              "firmware file node layout");

// BBS subtypes (legacy boot devices).
constexpr uint8_t BBS_BBS_DP = 0x01;

// EFI_LOAD_OPTION, the content of a Boot#### (and Driver####, SysPrep####)
// variable: this fixed part, then Description (null-terminated UCS-2 of any
// length), then FilePathList (FilePathListLength bytes: one or more device
// paths, each ended by an end-entire node; the first names the device and
// file to load), then OptionalData (the rest of the variable).
struct EFI_LOAD_OPTION_HEADER {
  uint8_t Attributes[4];
  uint8_t FilePathListLength[2];
};
static_assert(sizeof(EFI_LOAD_OPTION_HEADER) == 6, "load option fixed part is 6 bytes");
static_assert(offsetof(EFI_LOAD_OPTION_HEADER, Attributes) == 0, "load option layout");
static_assert(offsetof(EFI_LOAD_OPTION_HEADER, FilePathListLength) == 4, "load option layout");

// Load option attributes.
constexpr uint32_t LOAD_OPTION_ACTIVE = 0x00000001u;
constexpr uint32_t LOAD_OPTION_FORCE_RECONNECT = 0x00000002u;
constexpr uint32_t LOAD_OPTION_HIDDEN = 0x00000008u;
constexpr uint32_t LOAD_OPTION_CATEGORY = 0x00001F00u;
constexpr uint32_t LOAD_OPTION_CATEGORY_BOOT = 0x00000000u;
constexpr uint32_t LOAD_OPTION_CATEGORY_APP = 0x00000100u;

#pragma pack(pop)

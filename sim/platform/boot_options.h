// SPDX-License-Identifier: BSD-2-Clause-Patent
// UEFI boot options for tests and scenarios: device-path nodes built byte
// for byte, EFI_LOAD_OPTION records, and the Boot####, BootOrder, BootNext,
// OsIndications and OsIndicationsSupported variables of the simulated
// firmware's store.
//
// Device paths are lists of nodes, each a 4-byte header (type, subtype,
// length LSB first, the header included) and its fields, packed, all numbers
// LSB first; an end node (0x7F, 0xFF, length 4) closes the list. A load
// option is:
//   UINT32 Attributes, UINT16 FilePathListLength (bytes of the device path
//   list, end node included), CHAR16 Description[] (NUL-terminated UCS-2),
//   the device path list, then optional data up to the variable's end.
//
// The BMC's virtual USB media are told apart from ordinary USB storage by a
// USB WWID node (messaging subtype 16) naming the BMC's USB device: vendor
// ID the board profile's kBmcUsbVendorId, product ID 0xFF20, one interface
// per medium. A matcher that looks for VID/PID in USB WWID or USB class
// nodes finds it; an ordinary stick has a plain USB node and a partition.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board_profile.h"
#include "sim/uefi/sim_firmware.h"
#include "uefi/efi_base.h"
#include "uefi/protocols/block_io.h"

namespace sim {

// kEfiGlobalVariableGuid (sim_firmware.h) is the vendor GUID of all of them.

// Attributes of Boot####, BootOrder, BootNext and OsIndications.
inline constexpr uint32_t kBootVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Attributes of OsIndicationsSupported (set by the firmware, read-only).
inline constexpr uint32_t kOsIndicationsSupportedAttributes =
    EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// OsIndications / OsIndicationsSupported bit 0: stop in the firmware's
// setup front page at the next boot.
inline constexpr uint64_t kEfiOsIndicationsBootToFwUi = 0x0000000000000001ull;

// EFI_LOAD_OPTION attributes.
inline constexpr uint32_t kLoadOptionActive = 0x00000001u;
inline constexpr uint32_t kLoadOptionForceReconnect = 0x00000002u;
inline constexpr uint32_t kLoadOptionHidden = 0x00000008u;
inline constexpr uint32_t kLoadOptionCategoryApp = 0x00000100u;

// The BMC's virtual USB device: product ID (vendor ID from the board profile).
inline constexpr uint16_t kBmcUsbProductIdForMedia = 0xFF20;

// File names of firmware applications as the boot manager lists them: the
// UEFI Shell, and the setup front page application.
inline constexpr EFI_GUID kUefiShellFileGuid = {
    0x7C04A583, 0x9E3E, 0x4F1C, {0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1}};
inline constexpr EFI_GUID kUiAppFileGuid = {
    0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}};
// The firmware volume that holds them in the q35 firmware image.
inline constexpr EFI_GUID kDxeFvNameGuid = {
    0x7CB8BDC9, 0xF8EB, 0x4F34, {0xAA, 0xEA, 0x3E, 0xE4, 0xAF, 0x65, 0x16, 0xA1}};

using Bytes8 = std::vector<uint8_t>;

// Device-path nodes, one function per node kind, each returning the whole
// node (header included). Numbers are as the node's fields hold them.
namespace dp {

constexpr uint8_t kHardwareType = 0x01;
constexpr uint8_t kAcpiType = 0x02;
constexpr uint8_t kMessagingType = 0x03;
constexpr uint8_t kMediaType = 0x04;
constexpr uint8_t kEndType = 0x7F;

// Hardware subtypes.
constexpr uint8_t kPciSubtype = 0x01;
constexpr uint8_t kMemoryMappedSubtype = 0x03;
// ACPI subtypes.
constexpr uint8_t kAcpiSubtype = 0x01;
// Messaging subtypes.
constexpr uint8_t kAtapiSubtype = 0x01;
constexpr uint8_t kScsiSubtype = 0x02;
constexpr uint8_t kUsbSubtype = 0x05;
constexpr uint8_t kVendorMessagingSubtype = 0x0A;
constexpr uint8_t kMacSubtype = 0x0B;
constexpr uint8_t kIpv4Subtype = 0x0C;
constexpr uint8_t kIpv6Subtype = 0x0D;
constexpr uint8_t kUsbClassSubtype = 0x0F;
constexpr uint8_t kUsbWwidSubtype = 0x10;
constexpr uint8_t kSataSubtype = 0x12;
constexpr uint8_t kSasExSubtype = 0x16;
constexpr uint8_t kNvmeSubtype = 0x17;
// Media subtypes.
constexpr uint8_t kHardDriveSubtype = 0x01;
constexpr uint8_t kCdRomSubtype = 0x02;
constexpr uint8_t kFilePathSubtype = 0x04;
constexpr uint8_t kFvFileSubtype = 0x06;
constexpr uint8_t kFvSubtype = 0x07;
// End subtypes.
constexpr uint8_t kEndEntireSubtype = 0xFF;
constexpr uint8_t kEndInstanceSubtype = 0x01;

// The vendor GUID of the older, vendor-defined SAS node.
inline constexpr EFI_GUID kSasVendorGuid = {
    0xD487DDB4, 0x008B, 0x11D9, {0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D}};

// Any node: header and body.
Bytes8 Node(uint8_t type, uint8_t subtype, const Bytes8 &body);
Bytes8 End();          // end of the whole path
Bytes8 EndInstance();  // end of one instance, another follows

// ACPI: PciRoot(uid) is PNP0A03, PcieRoot(uid) PNP0A08 (HID, UID: 12 bytes).
Bytes8 Acpi(uint32_t hid, uint32_t uid);
Bytes8 PciRoot(uint32_t uid = 0);
Bytes8 PcieRoot(uint32_t uid = 0);
// Hardware.
Bytes8 Pci(uint8_t device, uint8_t function);  // 6 bytes: function, device
Bytes8 MemoryMapped(uint32_t memoryType, uint64_t start, uint64_t end);  // 24 bytes
// Messaging.
Bytes8 Atapi(bool secondary, bool slave, uint16_t lun);  // 8 bytes
Bytes8 Scsi(uint16_t target, uint16_t lun);              // 8 bytes
Bytes8 Usb(uint8_t parentPort, uint8_t interface);       // 6 bytes
Bytes8 UsbClass(uint16_t vendorId, uint16_t productId, uint8_t deviceClass, uint8_t subClass,
                uint8_t protocol);  // 11 bytes
Bytes8 UsbWwid(uint16_t interface, uint16_t vendorId, uint16_t productId,
               const std::u16string &serial);  // 10 bytes + serial (no NUL)
Bytes8 Mac(const std::array<uint8_t, 6> &address, uint8_t ifType = 0x01);  // 37 bytes
// IPv4: 27 bytes; all zeros with static false is "DHCP", as a PXE option has it.
Bytes8 Ipv4(const std::array<uint8_t, 4> &local = {}, const std::array<uint8_t, 4> &remote = {},
            uint16_t localPort = 0, uint16_t remotePort = 0, uint16_t protocol = 0,
            bool staticAddress = false, const std::array<uint8_t, 4> &gateway = {},
            const std::array<uint8_t, 4> &subnet = {});
// IPv6: 60 bytes.
Bytes8 Ipv6(const std::array<uint8_t, 16> &local = {}, const std::array<uint8_t, 16> &remote = {},
            uint16_t localPort = 0, uint16_t remotePort = 0, uint16_t protocol = 0,
            uint8_t addressOrigin = 0, uint8_t prefixLength = 0,
            const std::array<uint8_t, 16> &gateway = {});
Bytes8 Sata(uint16_t hbaPort, uint16_t multiplierPort = 0xFFFF, uint16_t lun = 0);  // 10 bytes
// NVMe namespace: namespace ID and the IEEE EUI-64, its bytes in the order given.
Bytes8 Nvme(uint32_t namespaceId, const std::array<uint8_t, 8> &eui64);  // 16 bytes
// SAS: the extended node (24 bytes) and the older vendor-defined one (44 bytes).
Bytes8 SasEx(const std::array<uint8_t, 8> &address, const std::array<uint8_t, 8> &lun,
             uint16_t deviceTopology, uint16_t relativeTargetPort);
Bytes8 Sas(uint64_t address, uint64_t lun, uint16_t deviceTopology, uint16_t relativeTargetPort);
// Media.
// A GPT partition: number, start and size in blocks, partition GUID (42 bytes).
Bytes8 HardDriveGpt(uint32_t partition, uint64_t start, uint64_t size, const EFI_GUID &signature);
// An MBR partition: the disk's 32-bit signature.
Bytes8 HardDriveMbr(uint32_t partition, uint64_t start, uint64_t size, uint32_t signature);
// An El Torito boot entry: entry number, start and size in blocks (24 bytes).
Bytes8 CdRom(uint32_t bootEntry, uint64_t start, uint64_t size);
Bytes8 FilePath(const std::u16string &path);  // UCS-2 with its NUL
Bytes8 FvFile(const EFI_GUID &file);          // 20 bytes
Bytes8 Fv(const EFI_GUID &volume);            // 20 bytes

// Nodes joined, with the end node appended.
Bytes8 Path(std::initializer_list<Bytes8> nodes);

// The UEFI text form of a device path ("PciRoot(0x0)/Pci(0x1F,0x2)/..."),
// for messages; a node it does not know prints as Path(type,subtype,hex),
// a malformed list ends in "<malformed>".
std::string Text(const Bytes8 &path);

// The (type, subtype) of every node up to the end node, for checks; empty
// when the list is malformed (a length below 4 or past the data, no end).
std::vector<std::pair<uint8_t, uint8_t>> NodeKinds(const Bytes8 &path);

}  // namespace dp

// Boot devices of each kind that a boot-device request can name, with
// device paths as the q35 firmware builds them (instance n: the n-th such
// device, at another PCI slot, port or MAC address).
enum class BootDevice {
  kPxeIpv4,          // PciRoot/Pci/MAC/IPv4
  kPxeIpv6,          // PciRoot/Pci/MAC/IPv6
  kSataHardDrive,    // PciRoot/Pci(0x1F,0x2)/Sata/HD
  kNvmeHardDrive,    // PciRoot/Pci/NVMe/HD
  kScsiHardDrive,    // PciRoot/Pci/Scsi/HD
  kSasHardDrive,     // PciRoot/Pci/SasEx/HD
  kUsbMassStorage,   // PciRoot/Pci(0x1D,0x0)/USB/HD
  kUsbClassStorage,  // UsbClass(any, any, 0x08, 0x06, 0x50): any USB stick
  kSataCdRom,        // PciRoot/Pci(0x1F,0x2)/Sata/CDROM
  kAtapiCdRom,       // PciRoot/Pci(0x1,0x1)/Ata(Secondary,Master,0x0): IDE optical
  kBmcVirtualMedia,  // PciRoot/Pci(0x1D,0x0)/USB/UsbWwid(BMC VID, 0xFF20, ...)
  kUefiShell,        // MemoryMapped/FvFile(Shell)
  kFirmwareApp,      // Fv/FvFile(UiApp), hidden application
};

// The name of a device kind ("PxeIpv4"), for test names and messages.
const char *BootDeviceName(BootDevice device);

// The device path of the instance-th device of that kind; the BMC's
// virtual media carry bmcVendorId.
Bytes8 BootDevicePath(BootDevice device, unsigned instance = 0,
                      uint16_t bmcVendorId = kBoard.BmcUsbVendorId);

struct BootOption {
  uint16_t number = 0;  // the #### of Boot####
  uint32_t attributes = kLoadOptionActive;
  std::u16string description;
  Bytes8 filePathList;  // one or more device paths, each with its end node
  Bytes8 optionalData;
};

// A boot option for the instance-th device of that kind, with the
// description the firmware would give it.
BootOption MakeBootOption(uint16_t number, BootDevice device, unsigned instance = 0,
                          uint16_t bmcVendorId = kBoard.BmcUsbVendorId);

// The EFI_LOAD_OPTION bytes, and back (nullopt when malformed: shorter than
// the fixed part, no NUL in the description, or a path list past the end).
Bytes8 LoadOptionBytes(const BootOption &option);
std::optional<BootOption> ParseLoadOption(uint16_t number, const Bytes8 &bytes);

// "Boot0001": four upper-case hex digits.
std::u16string BootOptionName(uint16_t number);

// Writes Boot#### for every option and BootOrder (the options' numbers in
// the order given, or order when given), attributes NV|BS|RT.
void InstallBootOptions(SimFirmware &fw, const std::vector<BootOption> &options,
                        const std::optional<std::vector<uint16_t>> &order = std::nullopt);
// Writes OsIndicationsSupported (BS|RT, UINT64).
void InstallOsIndicationsSupported(SimFirmware &fw,
                                   uint64_t supported = kEfiOsIndicationsBootToFwUi);

// The protocols of a connected block device, as the firmware knows them
// (written here from the standard, apart from the driver's declarations, so
// that a wrong GUID on either side is caught).
inline constexpr EFI_GUID kFirmwareDevicePathProtocolGuid = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID kFirmwareBlockIoProtocolGuid = {
    0x964E5B21, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// A block device as the boot manager leaves it connected: a handle with
// the device path and a Block I/O protocol whose medium is a DVD drive's
// (removable, read-only, 2048-byte blocks) or a disk's (fixed, 512-byte
// blocks). Lives as long as the returned object; the handle stays.
struct ConnectedBlockDevice {
  Bytes8 path;
  EFI_BLOCK_IO_MEDIA media{};
  EFI_BLOCK_IO_PROTOCOL blockIo{};
  EFI_HANDLE handle = nullptr;
};
std::unique_ptr<ConnectedBlockDevice> ConnectBlockDevice(SimFirmware &fw, const Bytes8 &path,
                                                         bool optical);

// The variables as the firmware's boot manager would read them. nullopt:
// absent. std::runtime_error when present with a size that is not the
// variable's type, or with other attributes than NV|BS|RT.
std::optional<uint16_t> ReadBootNext(const SimFirmware &fw);
std::optional<uint64_t> ReadOsIndications(const SimFirmware &fw);
std::vector<uint16_t> ReadBootOrder(const SimFirmware &fw);
std::optional<BootOption> ReadBootOption(const SimFirmware &fw, uint16_t number);

}  // namespace sim

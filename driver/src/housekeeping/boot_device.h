// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot device the BMC asks for, in UEFI terms: the boot flags decoded,
// the selector turned into a device class, each Boot#### load option
// classified by the nodes of its device path, and the option of the asked
// class and instance chosen in BootOrder order.
//
// Pure functions over bytes that come from outside (the BMC's answer, the
// variable store): every length is checked before a byte is read, nothing
// is read past the end of what was given, and malformed input gives "no
// class" or "nothing chosen", never a guess. No allocation, no module state.
//
// The classes an option serves, by its device path (first instance of the
// first path in its FilePathList):
//
//   Pxe            a MAC node followed by nothing but VLAN, one IPv4 or one
//                  IPv6 node and the end (a URI node, HTTP boot, or an
//                  iSCSI node after the MAC is not PXE). The IP node gives
//                  the flavour; a MAC node alone has an unknown flavour.
//   HardDrive      a SATA, NVMe, SCSI, SAS (vendor or Ex node) or ATAPI
//                  device, or a hard-drive media node (a partition, also
//                  in short form), with no USB node on the path and not
//                  optical.
//   CdDvd          a CD-ROM media node (an El Torito image, also in short
//                  form), or a SATA, SCSI, SAS or ATAPI device that the
//                  probe reports optical; on USB as well as off it.
//   Removable      USB mass storage that is not optical: a path with a USB
//                  node, a USB WWID node or a USB class node of class 08
//                  (or "any"), and no MAC node. The BMC's own virtual
//                  floppy or stick is one too: selector 7 names the
//                  redirected floppy beside the local removable media.
//   RemoteMedia    a USB device of the BMC: a USB WWID or USB class node
//                  with the BMC's vendor ID, or a USB path whose device the
//                  probe reports with that vendor ID.
//   RemoteCdDvd    a device of the BMC that is optical.
//   RemoteHardDrive a device of the BMC that is not optical.
//
// Optical: a CD-ROM media node on the path, or (without a hard-drive media
// node, which names a partition of a disk) the probe's word. The node types
// alone cannot tell a SATA or ATAPI DVD drive from a disk: firmware names
// both by the port they hang on. The probe is the caller's look at the
// device itself (its block size and media); without one such a device is a
// hard drive.
#pragma once

#include "uefi/efi_base.h"

// Boot flags (boot option parameter 5): five data bytes.
constexpr size_t kBootFlagsDataSize = 5;

struct BootFlags {
  bool Valid;        // data byte 1 bit 7: the flags ask for something
  bool Persistent;   // data byte 1 bit 6: every boot (1) or the next boot only (0)
  bool Efi;          // data byte 1 bit 5: UEFI (1) or legacy (0) boot type
  bool ClearCmos;    // data byte 2 bit 7
  uint8_t Selector;  // data byte 2 bits 5:2: the boot device selector
  uint8_t Instance;  // data byte 5 bits 4:0: 0 the first device of that class
};

// Decodes the five boot-flags data bytes (the answer's bytes after the
// completion code, parameter version and parameter selector). false, with
// *flags all zero, when data is null or size is below kBootFlagsDataSize;
// bytes beyond the fifth are not read.
bool DecodeBootFlags(const uint8_t *data, size_t size, BootFlags *flags);

// What a boot device selector asks for.
enum class BootDeviceClass : uint8_t {
  None,               // 0: no override
  Pxe,                // 1
  HardDrive,          // 2: the default hard drive
  HardDriveSafeMode,  // 3: the hard drive in safe mode
  Diagnostic,         // 4: the diagnostic partition
  CdDvd,              // 5: the default CD/DVD
  BiosSetup,          // 6
  Removable,          // 7 (remote floppy / primary removable) and 0xF (floppy / primary removable)
  RemoteCdDvd,        // 8: the remotely connected CD/DVD
  RemoteMedia,        // 9: the primary remote media
  RemoteHardDrive,    // 0xB: the remotely connected hard drive
  Reserved,           // 0xA, 0xC to 0xE, and anything above 0xF
};

// The class of a selector (data byte 2 bits 5:2, 0 to 0xF).
BootDeviceClass BootSelectorClass(uint8_t selector);

// Whether a class is honoured by choosing a Boot#### option (PXE, the
// drives, removable and remote media); the others are not (no override,
// safe mode, diagnostic, BIOS setup, reserved).
bool BootClassChoosesOption(BootDeviceClass deviceClass);

// The bit of a class in BootOptionClass::Classes.
constexpr uint16_t BootClassBit(BootDeviceClass deviceClass) {
  return static_cast<uint16_t>(1u << static_cast<uint8_t>(deviceClass));
}

// The IP flavour of a PXE option.
enum class BootPxeFlavour : uint8_t {
  Unknown,  // a MAC node with no IP node after it
  Ipv4,
  Ipv6,
};

// What the caller knows of the device a path leads to.
struct BootDeviceFacts {
  bool Optical;          // a CD/DVD drive (2048-byte blocks, read-only removable medium)
  uint16_t UsbVendorId;  // the USB device's vendor ID; 0 when not known
};

// The caller's look at a device: given the first device path of an option
// (its end node included), fills *facts and returns true, or returns false
// when it knows nothing (the device is not there). Called at most once per
// classification, and only for a path that may name a drive or USB media.
struct BootDeviceProbe {
  bool (*Probe)(void *context, const uint8_t *devicePath, size_t size, BootDeviceFacts *facts);
  void *Context;
};

// The parts of an EFI_LOAD_OPTION, pointing into the caller's bytes.
struct LoadOptionView {
  uint32_t Attributes;
  const uint8_t *Description;  // UCS-2, its terminator included
  size_t DescriptionSize;      // in bytes, at least 2
  const uint8_t *FilePathList;
  uint16_t FilePathListLength;
  size_t DevicePathSize;  // of the first instance of the first path, its end node included
  const uint8_t *OptionalData;
  size_t OptionalDataSize;
};

// Splits the bytes of a Boot#### variable. false (and *view all zero) for a
// malformed option: shorter than the fixed part; a description without its
// terminator; FilePathListLength below one end node or beyond the bytes;
// a node shorter than its header or running past the list; an end node of
// an unknown subtype; a list that does not finish with an end-entire node.
bool ParseLoadOption(const uint8_t *option, size_t size, LoadOptionView *view);

// What one load option is.
struct BootOptionClass {
  uint16_t Classes;    // BootClassBit of every class it serves; 0 for none
  BootPxeFlavour Pxe;  // for a PXE option
  bool Active;         // LOAD_OPTION_ACTIVE
  bool BootCategory;   // LOAD_OPTION_CATEGORY_BOOT (not an application)
};

// Classifies the bytes of a Boot#### variable (rules at the top of this
// file). bmcUsbVendorId is the vendor ID of the BMC's USB devices (0: the
// board has none; nothing is remote media). probe may be null, or have a
// null Probe. false (and *result all zero) for a malformed option (see
// ParseLoadOption), or one whose USB class, USB WWID or vendor node is
// shorter than the fields read from it.
bool ClassifyBootOption(const uint8_t *option, size_t size, uint16_t bmcUsbVendorId,
                        const BootDeviceProbe *probe, BootOptionClass *result);

// Where the chooser finds the options: Read gives the bytes of Boot####
// of that number (valid until the next call) and returns true, or returns
// false when the variable cannot be read. Probe as above (may be null).
struct BootOptionSource {
  bool (*Read)(void *context, uint16_t optionNumber, const uint8_t **option, size_t *size);
  void *Context;
  BootDeviceProbe Probe;
};

struct BootChoiceRequest {
  BootDeviceClass Class;
  uint8_t Instance;         // 0 to 31: 0 the first option of the class
  bool PreferIpv6;          // PXE: IPv6 options before IPv4 ones
  uint16_t BmcUsbVendorId;  // as for ClassifyBootOption
};

struct BootChoice {
  uint16_t OptionNumber;  // the chosen Boot#### (EFI_SUCCESS only)
  uint8_t Matches;        // options of the class seen (EFI_NOT_FOUND: fewer than Instance + 1)
};

// Chooses the Instance-th option of the asked class in BootOrder order.
// BootOrder is given as the variable's bytes: little-endian UINT16 option
// numbers (a trailing odd byte is ignored, as the boot manager does); an
// option number that appears twice counts once. Options that are not
// active, not of the boot category, unreadable or malformed are passed
// over. PXE options are ranked by flavour, the preferred one first (IPv4
// unless PreferIpv6), then those of unknown flavour, then the other one,
// each rank in BootOrder order; Instance counts along that ranking.
// EFI_SUCCESS: choice->OptionNumber is the option.
// EFI_NOT_FOUND: no such option (choice->Matches says how many of the class
//   there are: 0 none, otherwise the instance lies beyond them).
// EFI_UNSUPPORTED: the class is not honoured by a boot option; nothing read.
// EFI_INVALID_PARAMETER: a null request, source, Read or choice, a null
//   bootOrder with a non-zero size, or an Instance above 31; nothing read.
EFI_STATUS ChooseBootOption(const BootChoiceRequest *request, const uint8_t *bootOrder,
                            size_t bootOrderSize, const BootOptionSource *source,
                            BootChoice *choice);

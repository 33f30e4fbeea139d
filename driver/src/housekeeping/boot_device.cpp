// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot device the BMC asks for, matched against the Boot#### options.
// The options come from the variable store, which anything in the boot may
// have written, so each one is walked as hostile input: the description
// must end inside the variable, the path list must fit behind it, and every
// node must be at least a header long and end inside the list.
#include "housekeeping/boot_device.h"

#include "uefi/device_path.h"

namespace {

// Boot flags data bytes.
constexpr uint8_t kFlagsValid = 0x80;       // data byte 1
constexpr uint8_t kFlagsPersistent = 0x40;  // data byte 1
constexpr uint8_t kFlagsEfi = 0x20;         // data byte 1
constexpr uint8_t kFlagsClearCmos = 0x80;   // data byte 2
constexpr uint8_t kSelectorShift = 2;       // data byte 2 bits 5:2
constexpr uint8_t kSelectorMask = 0x0F;
constexpr uint8_t kInstanceMask = 0x1F;  // data byte 5 bits 4:0

constexpr uint8_t kMaxInstance = 31;

uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool GuidAt(const uint8_t *p, const EFI_GUID &guid) {
  if (Le32(p) != guid.Data1 || Le16(p + 4) != guid.Data2 || Le16(p + 6) != guid.Data3) {
    return false;
  }
  for (int i = 0; i < 8; ++i) {
    if (p[8 + i] != guid.Data4[i]) return false;
  }
  return true;
}

bool IsEndNode(const uint8_t *node) { return node[0] == END_DEVICE_PATH_TYPE; }

// What the nodes of one device path say.
struct PathFacts {
  bool Usb;            // a USB, USB class or USB WWID node
  bool UsbNotStorage;  // a USB class node of another class than mass storage
  bool UsbVendorKnown;
  uint16_t UsbVendorId;  // from a USB class or WWID node
  bool Mac;
  bool MacTailIsPxe;  // after the MAC node: only VLAN and at most one IP node
  bool Ipv4;
  bool Ipv6;
  bool StorageDevice;  // SATA, SCSI, SAS, ATAPI (may be optical)
  bool Nvme;
  bool HardDriveMedia;
  bool CdRomMedia;
};

// Reads the nodes of a validated path up to its first end node. false when
// a node is shorter than the fields read from it.
bool ReadPathFacts(const uint8_t *path, size_t size, PathFacts *facts) {
  *facts = PathFacts{};
  size_t offset = 0;
  while (offset + kDevicePathHeaderSize <= size) {
    const uint8_t *node = path + offset;
    const uint16_t length = Le16(node + 2);
    if (IsEndNode(node)) break;
    const uint8_t type = node[0];
    const uint8_t subType = node[1];
    if (facts->Mac) {
      // PXE is the MAC node with the address protocol under it and nothing
      // else to load: HTTP boot (a URI node), iSCSI and the like are not.
      const bool ipNode =
          type == MESSAGING_DEVICE_PATH && (subType == MSG_IPv4_DP || subType == MSG_IPv6_DP);
      const bool vlanNode = type == MESSAGING_DEVICE_PATH && subType == MSG_VLAN_DP;
      if (ipNode && !facts->Ipv4 && !facts->Ipv6) {
        facts->Ipv4 = subType == MSG_IPv4_DP;
        facts->Ipv6 = subType == MSG_IPv6_DP;
      } else if (!vlanNode || facts->Ipv4 || facts->Ipv6) {
        facts->MacTailIsPxe = false;
      }
      offset += length;
      continue;
    }
    if (type == MESSAGING_DEVICE_PATH) {
      switch (subType) {
        case MSG_USB_DP:
          facts->Usb = true;
          break;
        case MSG_USB_CLASS_DP: {
          if (length < sizeof(USB_CLASS_DEVICE_PATH)) return false;
          facts->Usb = true;
          const uint8_t deviceClass = node[offsetof(USB_CLASS_DEVICE_PATH, DeviceClass)];
          if (deviceClass != kUsbClassMassStorage && deviceClass != kUsbClassAny) {
            facts->UsbNotStorage = true;
          }
          const uint16_t vendor = Le16(node + offsetof(USB_CLASS_DEVICE_PATH, VendorId));
          if (vendor != kUsbIdAny) {
            facts->UsbVendorKnown = true;
            facts->UsbVendorId = vendor;
          }
          break;
        }
        case MSG_USB_WWID_DP:
          if (length < sizeof(USB_WWID_DEVICE_PATH)) return false;
          facts->Usb = true;
          facts->UsbVendorKnown = true;
          facts->UsbVendorId = Le16(node + offsetof(USB_WWID_DEVICE_PATH, VendorId));
          break;
        case MSG_MAC_ADDR_DP:
          facts->Mac = true;
          facts->MacTailIsPxe = true;
          break;
        case MSG_ATAPI_DP:
        case MSG_SCSI_DP:
        case MSG_SATA_DP:
        case MSG_SASEX_DP:
          facts->StorageDevice = true;
          break;
        case MSG_NVME_NAMESPACE_DP:
          facts->Nvme = true;
          break;
        case MSG_VENDOR_DP:
          if (length < sizeof(VENDOR_DEVICE_PATH)) return false;
          if (GuidAt(node + offsetof(VENDOR_DEVICE_PATH, Guid), kSasDevicePathGuid)) {
            facts->StorageDevice = true;
          }
          break;
        default:
          break;
      }
    } else if (type == MEDIA_DEVICE_PATH) {
      if (subType == MEDIA_HARDDRIVE_DP) facts->HardDriveMedia = true;
      if (subType == MEDIA_CDROM_DP) facts->CdRomMedia = true;
    }
    offset += length;
  }
  return true;
}

bool MayNameMedia(const PathFacts &facts) {
  return facts.Usb || facts.StorageDevice || facts.Nvme || facts.HardDriveMedia || facts.CdRomMedia;
}

uint16_t MediaClasses(const PathFacts &path, const BootDeviceFacts &device,
                      uint16_t bmcUsbVendorId) {
  const bool optical = path.CdRomMedia || (!path.HardDriveMedia && !path.Nvme && device.Optical);
  if (path.Usb) {
    if (path.UsbNotStorage) return 0;
    uint16_t classes = BootClassBit(optical ? BootDeviceClass::CdDvd : BootDeviceClass::Removable);
    const uint16_t vendor = path.UsbVendorKnown ? path.UsbVendorId : device.UsbVendorId;
    if (bmcUsbVendorId != 0 && vendor == bmcUsbVendorId) {
      classes |= BootClassBit(BootDeviceClass::RemoteMedia);
      classes |=
          BootClassBit(optical ? BootDeviceClass::RemoteCdDvd : BootDeviceClass::RemoteHardDrive);
    }
    return classes;
  }
  if (optical && (path.CdRomMedia || path.StorageDevice)) {
    return BootClassBit(BootDeviceClass::CdDvd);
  }
  if (path.StorageDevice || path.Nvme || path.HardDriveMedia) {
    return BootClassBit(BootDeviceClass::HardDrive);
  }
  return 0;
}

// The rank of a PXE option in the chooser's order: 0 the preferred flavour,
// 1 unknown, 2 the other one.
uint8_t PxeRank(BootPxeFlavour flavour, bool preferIpv6) {
  if (flavour == BootPxeFlavour::Unknown) return 1;
  const bool ipv6 = flavour == BootPxeFlavour::Ipv6;
  return ipv6 == preferIpv6 ? 0 : 2;
}

}  // namespace

bool DecodeBootFlags(const uint8_t *data, size_t size, BootFlags *flags) {
  if (flags == nullptr) return false;
  *flags = BootFlags{};
  if (data == nullptr || size < kBootFlagsDataSize) return false;
  flags->Valid = (data[0] & kFlagsValid) != 0;
  flags->Persistent = (data[0] & kFlagsPersistent) != 0;
  flags->Efi = (data[0] & kFlagsEfi) != 0;
  flags->ClearCmos = (data[1] & kFlagsClearCmos) != 0;
  flags->Selector = static_cast<uint8_t>((data[1] >> kSelectorShift) & kSelectorMask);
  flags->Instance = static_cast<uint8_t>(data[4] & kInstanceMask);
  return true;
}

BootDeviceClass BootSelectorClass(uint8_t selector) {
  switch (selector) {
    case 0x0:
      return BootDeviceClass::None;
    case 0x1:
      return BootDeviceClass::Pxe;
    case 0x2:
      return BootDeviceClass::HardDrive;
    case 0x3:
      return BootDeviceClass::HardDriveSafeMode;
    case 0x4:
      return BootDeviceClass::Diagnostic;
    case 0x5:
      return BootDeviceClass::CdDvd;
    case 0x6:
      return BootDeviceClass::BiosSetup;
    case 0x7:
    case 0xF:
      return BootDeviceClass::Removable;
    case 0x8:
      return BootDeviceClass::RemoteCdDvd;
    case 0x9:
      return BootDeviceClass::RemoteMedia;
    case 0xB:
      return BootDeviceClass::RemoteHardDrive;
    default:
      return BootDeviceClass::Reserved;
  }
}

bool BootClassChoosesOption(BootDeviceClass deviceClass) {
  switch (deviceClass) {
    case BootDeviceClass::Pxe:
    case BootDeviceClass::HardDrive:
    case BootDeviceClass::CdDvd:
    case BootDeviceClass::Removable:
    case BootDeviceClass::RemoteCdDvd:
    case BootDeviceClass::RemoteMedia:
    case BootDeviceClass::RemoteHardDrive:
      return true;
    default:
      return false;
  }
}

bool ParseLoadOption(const uint8_t *option, size_t size, LoadOptionView *view) {
  if (view == nullptr) return false;
  *view = LoadOptionView{};
  if (option == nullptr || size < sizeof(EFI_LOAD_OPTION_HEADER)) return false;
  const uint32_t attributes = Le32(option + offsetof(EFI_LOAD_OPTION_HEADER, Attributes));
  const uint16_t listLength = Le16(option + offsetof(EFI_LOAD_OPTION_HEADER, FilePathListLength));

  // Description: UCS-2 code units up to and including a zero one.
  size_t descriptionEnd = 0;
  for (size_t at = sizeof(EFI_LOAD_OPTION_HEADER); at + 2 <= size; at += 2) {
    if (option[at] == 0 && option[at + 1] == 0) {
      descriptionEnd = at + 2;
      break;
    }
  }
  if (descriptionEnd == 0) return false;
  if (listLength < kEndDevicePathNodeSize || listLength > size - descriptionEnd) return false;

  // Every node of the list, not only those of the first path: a list that
  // does not walk cleanly to its length was not written as one.
  const uint8_t *list = option + descriptionEnd;
  size_t firstInstanceSize = 0;
  bool lastWasEntireEnd = false;
  size_t offset = 0;
  while (offset < listLength) {
    if (listLength - offset < kDevicePathHeaderSize) return false;
    const uint8_t *node = list + offset;
    const uint16_t length = Le16(node + 2);
    if (length < kDevicePathHeaderSize || length > listLength - offset) return false;
    lastWasEntireEnd = false;
    if (IsEndNode(node)) {
      if (node[1] != END_ENTIRE_DEVICE_PATH_SUBTYPE &&
          node[1] != END_INSTANCE_DEVICE_PATH_SUBTYPE) {
        return false;
      }
      if (firstInstanceSize == 0) firstInstanceSize = offset + length;
      lastWasEntireEnd = node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    }
    offset += length;
  }
  if (!lastWasEntireEnd) return false;

  view->Attributes = attributes;
  view->Description = option + sizeof(EFI_LOAD_OPTION_HEADER);
  view->DescriptionSize = descriptionEnd - sizeof(EFI_LOAD_OPTION_HEADER);
  view->FilePathList = list;
  view->FilePathListLength = listLength;
  view->DevicePathSize = firstInstanceSize;
  view->OptionalData = list + listLength;
  view->OptionalDataSize = size - descriptionEnd - listLength;
  return true;
}

bool ClassifyBootOption(const uint8_t *option, size_t size, uint16_t bmcUsbVendorId,
                        const BootDeviceProbe *probe, BootOptionClass *result) {
  if (result == nullptr) return false;
  *result = BootOptionClass{};
  LoadOptionView view;
  if (!ParseLoadOption(option, size, &view)) return false;
  PathFacts path;
  if (!ReadPathFacts(view.FilePathList, view.DevicePathSize, &path)) return false;

  BootOptionClass classified{};
  classified.Active = (view.Attributes & LOAD_OPTION_ACTIVE) != 0;
  classified.BootCategory = (view.Attributes & LOAD_OPTION_CATEGORY) == LOAD_OPTION_CATEGORY_BOOT;
  if (path.Mac) {
    if (path.MacTailIsPxe) {
      classified.Classes = BootClassBit(BootDeviceClass::Pxe);
      classified.Pxe = path.Ipv4   ? BootPxeFlavour::Ipv4
                       : path.Ipv6 ? BootPxeFlavour::Ipv6
                                   : BootPxeFlavour::Unknown;
    }
  } else if (MayNameMedia(path)) {
    BootDeviceFacts device{};
    if (probe != nullptr && probe->Probe != nullptr &&
        !probe->Probe(probe->Context, view.FilePathList, view.DevicePathSize, &device)) {
      device = BootDeviceFacts{};
    }
    classified.Classes = MediaClasses(path, device, bmcUsbVendorId);
  }
  *result = classified;
  return true;
}

EFI_STATUS ChooseBootOption(const BootChoiceRequest *request, const uint8_t *bootOrder,
                            size_t bootOrderSize, const BootOptionSource *source,
                            BootChoice *choice) {
  if (request == nullptr || source == nullptr || source->Read == nullptr || choice == nullptr ||
      (bootOrder == nullptr && bootOrderSize != 0) || request->Instance > kMaxInstance) {
    return EFI_INVALID_PARAMETER;
  }
  *choice = BootChoice{};
  if (!BootClassChoosesOption(request->Class)) return EFI_UNSUPPORTED;

  const uint16_t wanted = BootClassBit(request->Class);
  const bool pxe = request->Class == BootDeviceClass::Pxe;
  const size_t entries = bootOrderSize / 2;
  // The distinct options of the class seen so far: at most Instance + 1,
  // since the walk ends at the one asked for.
  uint16_t seen[kMaxInstance + 1];
  uint8_t seenCount = 0;
  const uint8_t ranks = pxe ? 3 : 1;
  for (uint8_t rank = 0; rank < ranks; ++rank) {
    for (size_t i = 0; i < entries; ++i) {
      const uint16_t number = Le16(bootOrder + 2 * i);
      bool already = false;
      for (uint8_t k = 0; k < seenCount; ++k) already = already || seen[k] == number;
      if (already) continue;
      const uint8_t *option = nullptr;
      size_t optionSize = 0;
      if (!source->Read(source->Context, number, &option, &optionSize)) continue;
      BootOptionClass classified;
      if (!ClassifyBootOption(option, optionSize, request->BmcUsbVendorId, &source->Probe,
                              &classified)) {
        continue;
      }
      if (!classified.Active || !classified.BootCategory || (classified.Classes & wanted) == 0) {
        continue;
      }
      if (pxe && PxeRank(classified.Pxe, request->PreferIpv6) != rank) continue;
      seen[seenCount++] = number;
      if (seenCount == request->Instance + 1) {
        choice->OptionNumber = number;
        choice->Matches = seenCount;
        return EFI_SUCCESS;
      }
    }
  }
  choice->Matches = seenCount;
  return EFI_NOT_FOUND;
}

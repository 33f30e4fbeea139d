// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot options that tests hand the driver: device-path nodes pinned
// byte for byte from their definitions (type, subtype, length, then the
// fields LSB first), load options, each kind of boot device, and the
// variables installed into and read back from the simulated firmware.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/platform/boot_options.h"

namespace {

using sim::Bytes8;
namespace dp = sim::dp;

Bytes8 Hex(const std::string &text) {
  Bytes8 out;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

constexpr EFI_GUID kPartition = {
    0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

TEST(DevicePathNodes, BytesAsTheirDefinitionsLayThemOut) {
  const struct {
    const char *name;
    Bytes8 node;
    const char *hex;
  } cases[] = {
      {"PciRoot", dp::PciRoot(0), "02 01 0C00 D041030A 00000000"},
      {"PcieRoot", dp::PcieRoot(1), "02 01 0C00 D041080A 01000000"},
      {"Pci", dp::Pci(0x1F, 0x2), "01 01 0600 02 1F"},
      {"MemoryMapped", dp::MemoryMapped(0xB, 0x900000, 0x10FFFFF),
       "01 03 1800 0B000000 0000900000000000 FFFF0F0100000000"},
      {"Atapi", dp::Atapi(true, false, 0), "03 01 0800 01 00 0000"},
      {"Scsi", dp::Scsi(2, 1), "03 02 0800 0200 0100"},
      {"Usb", dp::Usb(3, 0), "03 05 0600 03 00"},
      {"UsbClass", dp::UsbClass(0xFFFF, 0xFFFF, 0x08, 0x06, 0x50), "03 0F 0B00 FFFF FFFF 08 06 50"},
      {"UsbWwid", dp::UsbWwid(1, 0xC0DE, 0xFF20, u"AB"), "03 10 0E00 0100 DEC0 20FF 4100 4200"},
      {"Mac", dp::Mac({0x52, 0x54, 0x00, 0x12, 0x34, 0x56}),
       "03 0B 2500 525400123456 0000000000000000000000000000000000000000000000000000 01"},
      {"Ipv4 (PXE)", dp::Ipv4(), "03 0C 1B00 0000000000000000000000000000000000000000000000"},
      {"Ipv4",
       dp::Ipv4({192, 168, 0, 2}, {192, 168, 0, 1}, 68, 67, 17, true, {192, 168, 0, 254},
                {255, 255, 255, 0}),
       "03 0C 1B00 C0A80002 C0A80001 4400 4300 1100 01 C0A800FE FFFFFF00"},
      {"Ipv6",
       dp::Ipv6({0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}, {}, 546, 547, 17, 1, 64),
       "03 0D 3C00 FE800000000000000000000000000001 00000000000000000000000000000000 2202 2302 "
       "1100 01 40 00000000000000000000000000000000"},
      {"Sata", dp::Sata(0), "03 12 0A00 0000 FFFF 0000"},
      {"Nvme", dp::Nvme(1, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}),
       "03 17 1000 01000000 0011223344556677"},
      {"SasEx", dp::SasEx({0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0x56, 0x78}, {}, 0x0002, 0),
       "03 16 1800 5000C50012345678 0000000000000000 0200 0000"},
      {"Sas", dp::Sas(0x5000C50012345678ull, 0, 0x0002, 0),
       "03 0A 2C00 B4DD87D48B00D911AFDC001083FFCA4D 00000000 78563412 00C50050 "
       "0000000000000000 0200 0000"},
      {"HardDriveGpt", dp::HardDriveGpt(1, 0x800, 0x32000, kPartition),
       "04 01 2A00 01000000 0008000000000000 0020030000000000 "
       "78563412BC9AF0DE0123456789ABCDEF 02 02"},
      {"HardDriveMbr", dp::HardDriveMbr(2, 0x3F, 0x1000, 0xAABBCCDD),
       "04 01 2A00 02000000 3F00000000000000 0010000000000000 "
       "DDCCBBAA000000000000000000000000 01 01"},
      {"CdRom", dp::CdRom(1, 0x13, 0x2D00),
       "04 02 1800 01000000 1300000000000000 002D000000000000"},
      {"FilePath", dp::FilePath(u"\\A"), "04 04 0A00 5C00 4100 0000"},
      {"FvFile", dp::FvFile(sim::kUefiShellFileGuid),
       "04 06 1400 83A5047C3E9E1C4FAD65E05268D0B4D1"},
      {"Fv", dp::Fv(sim::kDxeFvNameGuid), "04 07 1400 C9BDB87CEBF8344FAAEA3EE4AF6516A1"},
      {"End", dp::End(), "7F FF 0400"},
      {"EndInstance", dp::EndInstance(), "7F 01 0400"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.node, Hex(c.hex)) << c.name;
  }
}

TEST(LoadOption, AttributesPathLengthDescriptionPathAndOptionalData) {
  sim::BootOption option;
  option.number = 3;
  option.attributes = sim::kLoadOptionActive;
  option.description = u"AB";
  option.filePathList = dp::Path({dp::PciRoot()});
  option.optionalData = {0xDE, 0xAD};
  const Bytes8 bytes = sim::LoadOptionBytes(option);
  EXPECT_EQ(bytes, Hex("01000000 1000 4100 4200 0000 02010C00D041030A00000000 7FFF0400 DEAD"));
  const auto back = sim::ParseLoadOption(3, bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->attributes, option.attributes);
  EXPECT_EQ(back->description, option.description);
  EXPECT_EQ(back->filePathList, option.filePathList);
  EXPECT_EQ(back->optionalData, option.optionalData);
  EXPECT_EQ(sim::BootOptionName(0x00AB), u"Boot00AB");
}

TEST(LoadOption, MalformedRecordsAreRefused) {
  const char *cases[] = {
      "",
      "01000000 0400",                // no description at all
      "01000000 0400 4100",           // description without its NUL
      "01000000 0800 0000 7FFF0400",  // path list longer than the record
  };
  for (const char *hex : cases) {
    EXPECT_FALSE(sim::ParseLoadOption(1, Hex(hex)).has_value()) << hex;
  }
  EXPECT_TRUE(sim::ParseLoadOption(1, Hex("01000000 0400 0000 7FFF0400")).has_value());
}

// Each kind of boot device a boot-device request names, in the UEFI text
// form the firmware's Shell shows for it (`bcfg boot dump -v`).
TEST(BootDevices, EveryKindHasARealDevicePath) {
  using D = sim::BootDevice;
  const struct {
    D device;
    unsigned instance;
    const char *text;
  } cases[] = {
      {D::kPxeIpv4, 0,
       "PciRoot(0x0)/Pci(0x2,0x0)/MAC(525400123456,0x1)/"
       "IPv4(0.0.0.0,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)"},
      {D::kPxeIpv6, 1,
       "PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123457,0x1)/IPv6(::,0x0,Static,::,0x0,::)"},
      {D::kSataHardDrive, 0,
       "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/"
       "HD(1,GPT,5A1E0100-2B3C-4D5E-8F60-718293A4B500,0x800,0x32000)"},
      {D::kNvmeHardDrive, 0,
       "PciRoot(0x0)/Pci(0x8,0x0)/NVMe(0x1,00-11-22-33-44-55-66-00)/"
       "HD(1,GPT,5A1E0200-2B3C-4D5E-8F60-718293A4B500,0x800,0x32000)"},
      {D::kScsiHardDrive, 1,
       "PciRoot(0x0)/Pci(0x5,0x0)/Scsi(0x1,0x0)/"
       "HD(1,GPT,5A1E0301-2B3C-4D5E-8F60-718293A4B501,0x800,0x32000)"},
      {D::kSasHardDrive, 0,
       "PciRoot(0x0)/Pci(0x6,0x0)/SasEx(0x5000C50012345600,0x0000000000000000,0x0,0x2)/"
       "HD(1,GPT,5A1E0400-2B3C-4D5E-8F60-718293A4B500,0x800,0x32000)"},
      {D::kUsbMassStorage, 0,
       "PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x1,0x0)/"
       "HD(1,GPT,5A1E0500-2B3C-4D5E-8F60-718293A4B500,0x800,0x32000)"},
      {D::kUsbClassStorage, 0, "UsbClass(0xFFFF,0xFFFF,0x8,0x6,0x50)"},
      {D::kSataCdRom, 0, "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x2,0xFFFF,0x0)/CDROM(0x1,0x13,0x2D00)"},
      {D::kAtapiCdRom, 0, "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Secondary,Master,0x0)"},
      {D::kBmcVirtualMedia, 0,
       "PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x7,0x1)/UsbWwid(0xC0DE,0xFF20,0x1,\"VIRTUALMEDIA0\")"},
      {D::kUefiShell, 0,
       "MemoryMapped(0xB,0x900000,0x10FFFFF)/FvFile(7C04A583-9E3E-4F1C-AD65-E05268D0B4D1)"},
      {D::kFirmwareApp, 0,
       "Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)/FvFile(462CAA21-7614-4503-836E-8AB6F4662331)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(sim::BootDeviceName(c.device));
    const Bytes8 path = sim::BootDevicePath(c.device, c.instance, 0xC0DE);
    EXPECT_EQ(dp::Text(path), c.text);
    // The node lengths walk exactly onto one end node at the last byte.
    EXPECT_FALSE(dp::NodeKinds(path).empty());
    ASSERT_GE(path.size(), 4u);
    EXPECT_EQ(Bytes8(path.end() - 4, path.end()), dp::End());
    // Another instance is another device, but for the kinds of which a
    // machine has one.
    const bool oneOfAKind =
        c.device == D::kUsbClassStorage || c.device == D::kUefiShell || c.device == D::kFirmwareApp;
    EXPECT_EQ(sim::BootDevicePath(c.device, c.instance + 1, 0xC0DE) == path, oneOfAKind);
  }
}

// The BMC's virtual media name the BMC's USB device by VID/PID, so that a
// matcher tells them from a stick; the vendor ID is the board's.
TEST(BootDevices, BmcVirtualMediaCarryTheBoardsVendorAndProductId) {
  const Bytes8 path = sim::BootDevicePath(sim::BootDevice::kBmcVirtualMedia, 0);
  const auto kinds = dp::NodeKinds(path);
  ASSERT_EQ(kinds.back(), (std::pair<uint8_t, uint8_t>{dp::kMessagingType, dp::kUsbWwidSubtype}));
  // PciRoot 12, Pci 6, USB 6: the WWID node starts at 24; VID at +6, PID at +8.
  EXPECT_EQ(path[24 + 6] | (path[24 + 7] << 8), kBoard.BmcUsbVendorId);
  EXPECT_EQ(path[24 + 8] | (path[24 + 9] << 8), 0xFF20);
  EXPECT_NE(sim::BootDevicePath(sim::BootDevice::kBmcVirtualMedia, 0, 0x1234), path);
}

TEST(DevicePathText, MalformedListsAreMarked) {
  EXPECT_EQ(dp::Text(Hex("7FFF0400")), "");
  EXPECT_EQ(dp::Text(Hex("01010600021F")), "Pci(0x1F,0x2)/<malformed>") << "no end node";
  EXPECT_EQ(dp::Text(Hex("01010300 7FFF0400")), "<malformed>") << "length below 4";
  EXPECT_EQ(dp::Text(Hex("0101FF00021F7FFF0400")), "<malformed>") << "length past the end";
  EXPECT_EQ(dp::Text(Hex("05010500AA 7FFF0400")), "Path(5,1,AA)");
  EXPECT_EQ(dp::Text(Hex("01010600021F 7F010400 01010600010100 7FFF0400")).substr(0, 14),
            "Pci(0x1F,0x2),");
  EXPECT_TRUE(dp::NodeKinds(Hex("01010600021F")).empty());
}

class BootVariablesTest : public ::testing::Test {
 protected:
  sim::VirtualClock clock;
  sim::SimFirmware fw{clock};
};

TEST_F(BootVariablesTest, InstalledOptionsReadBackAsTheBootManagerSeesThem) {
  using D = sim::BootDevice;
  const std::vector<sim::BootOption> options = {
      sim::MakeBootOption(0x0000, D::kFirmwareApp), sim::MakeBootOption(0x0001, D::kSataCdRom),
      sim::MakeBootOption(0x0002, D::kSataHardDrive), sim::MakeBootOption(0x0003, D::kPxeIpv4),
      sim::MakeBootOption(0x000A, D::kUefiShell)};
  sim::InstallBootOptions(fw, options, std::vector<uint16_t>{1, 2, 3, 0x0A, 0});
  sim::InstallOsIndicationsSupported(fw);

  EXPECT_EQ(sim::ReadBootOrder(fw), (std::vector<uint16_t>{1, 2, 3, 0x0A, 0}));
  const auto order = fw.FindVariable(u"BootOrder", sim::kEfiGlobalVariableGuid);
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(order->data, Hex("0100 0200 0300 0A00 0000"));
  EXPECT_EQ(order->attributes, 0x7u);
  for (const sim::BootOption &option : options) {
    const auto stored =
        fw.FindVariable(sim::BootOptionName(option.number), sim::kEfiGlobalVariableGuid);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->attributes, 0x7u);
    EXPECT_EQ(stored->data, sim::LoadOptionBytes(option));
    const auto back = sim::ReadBootOption(fw, option.number);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->description, option.description);
    EXPECT_EQ(back->filePathList, option.filePathList);
  }
  EXPECT_TRUE(fw.FindVariable(u"Boot000A", sim::kEfiGlobalVariableGuid).has_value());
  EXPECT_EQ(sim::ReadBootOption(fw, 0)->attributes, 0x109u) << "UiApp: active, hidden, application";
  EXPECT_EQ(sim::ReadBootOption(fw, 3)->description, u"UEFI PXEv4 (MAC:525400123456)");

  const auto supported = fw.FindVariable(u"OsIndicationsSupported", sim::kEfiGlobalVariableGuid);
  ASSERT_TRUE(supported.has_value());
  EXPECT_EQ(supported->attributes, 0x6u);
  EXPECT_EQ(supported->data, Hex("0100000000000000"));

  // Without an order the options' own order is BootOrder.
  sim::InstallBootOptions(fw, {options[2], options[1]});
  EXPECT_EQ(sim::ReadBootOrder(fw), (std::vector<uint16_t>{2, 1}));
}

// BootNext and OsIndications as a caller writes them through the runtime
// services, and what the read-back helpers make of wrong ones.
TEST_F(BootVariablesTest, BootNextAndOsIndicationsReadBack) {
  EXPECT_FALSE(sim::ReadBootNext(fw).has_value());
  EXPECT_FALSE(sim::ReadOsIndications(fw).has_value());
  EXPECT_TRUE(sim::ReadBootOrder(fw).empty());
  const uint16_t next = 0x0002;
  const uint64_t indications = sim::kEfiOsIndicationsBootToFwUi;
  EFI_RUNTIME_SERVICES *rt = fw.RuntimeServices();
  ASSERT_EQ(rt->SetVariable(u"BootNext", &sim::kEfiGlobalVariableGuid, sim::kBootVariableAttributes,
                            sizeof next, &next),
            EFI_SUCCESS);
  ASSERT_EQ(rt->SetVariable(u"OsIndications", &sim::kEfiGlobalVariableGuid,
                            sim::kBootVariableAttributes, sizeof indications, &indications),
            EFI_SUCCESS);
  EXPECT_EQ(sim::ReadBootNext(fw), std::optional<uint16_t>(2));
  EXPECT_EQ(sim::ReadOsIndications(fw), std::optional<uint64_t>(1));

  fw.PutVariable(u"BootNext", sim::kEfiGlobalVariableGuid, sim::kBootVariableAttributes,
                 Hex("02000000"));
  EXPECT_THROW(sim::ReadBootNext(fw), std::runtime_error);
  fw.PutVariable(u"OsIndications", sim::kEfiGlobalVariableGuid, 0x3, Hex("0100000000000000"));
  EXPECT_THROW(sim::ReadOsIndications(fw), std::runtime_error);
}

}  // namespace

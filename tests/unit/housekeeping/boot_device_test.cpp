// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot-device matcher as pure functions: the boot flags as ipmitool
// sets them, every selector, load options with the device paths firmware
// writes for each kind of device, the choice in BootOrder order, and
// options that are cut short or malformed.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "housekeeping/boot_device.h"
#include "uefi/device_path.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The vendor ID the tests pass as the board's own, so a USB device carrying it counts as the BMC's
// virtual media. It must stay different from 0x0781, which the tests use for an ordinary USB
// device. The hand-written short USB nodes further down spell it as the bytes 0xDE, 0xC0, so a
// change here has to be made there too.
constexpr uint16_t kBmcVendor = 0xC0DE;

// Device-path nodes, laid out from the node constants.
void Put16(Bytes &b, uint16_t v) {
  // Low byte first, since device paths and load options are little-endian whatever the host is:
  // 0xC0DE becomes DE C0. The wider writers build on this one and so keep the same order.
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes &b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v));
  Put16(b, static_cast<uint16_t>(v >> 16));
}
void Put64(Bytes &b, uint64_t v) {
  // Low half first, then the high half, so the eight bytes come out in ascending significance.
  Put32(b, static_cast<uint32_t>(v));
  Put32(b, static_cast<uint32_t>(v >> 32));
}
void PutGuid(Bytes &b, const EFI_GUID &g) {
  // The first three GUID fields are little-endian integers and go through the integer writers; the
  // last eight bytes are a plain array and are copied in order. The result is 16 bytes.
  Put32(b, g.Data1);
  Put16(b, g.Data2);
  Put16(b, g.Data3);
  b.insert(b.end(), g.Data4, g.Data4 + 8);
}

// Every well-formed node with fields is built here: type, subtype, 16-bit length, then the fields.
// Malformed ones are made by patching the length afterwards or by writing the bytes by hand.
Bytes Node(uint8_t type, uint8_t subType, const Bytes &fields) {
  Bytes b{type, subType};
  // The length counts the 4-byte header as well as the fields. A PCI node has 2 field bytes and so
  // says 6; a walker that adds the length to the node's start lands on the next node.
  Put16(b, static_cast<uint16_t>(4 + fields.size()));
  b.insert(b.end(), fields.begin(), fields.end());
  return b;
}

// 4 header bytes and two 32-bit fields, 12 bytes in all. The parse test relies on that size when
// it works out where the first device path ends.
Bytes PciRoot() {
  Bytes f;
  Put32(f, 0x0A0341D0);  // PNP0A03
  Put32(f, 0);
  return Node(ACPI_DEVICE_PATH, ACPI_DP, f);
}
Bytes Pci(uint8_t device, uint8_t function) {
  // The node stores the function before the device, the reverse of the argument order: Pci(0x1F,
  // 2) ends in the bytes 02 1F.
  return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {function, device});
}
// Three 16-bit fields after the header, 10 bytes in all. The port comes first, which is what lets
// the choice tests tell the DVD on port 2 from the disks by comparing node bytes.
Bytes Sata(uint16_t port) {
  Bytes f;
  Put16(f, port);
  // 0xFFFF in the port multiplier field means the drive is attached directly, without a
  // multiplier.
  Put16(f, 0xFFFF);
  Put16(f, 0);
  return Node(MESSAGING_DEVICE_PATH, MSG_SATA_DP, f);
}
Bytes Atapi(uint8_t secondary, uint8_t slave) {
  // Two single-byte fields pick the channel and the drive on it, and the two zero bytes are the
  // 16-bit logical unit number.
  return Node(MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, {secondary, slave, 0, 0});
}
Bytes Scsi(uint16_t target, uint16_t lun) {
  Bytes f;
  Put16(f, target);
  Put16(f, lun);
  return Node(MESSAGING_DEVICE_PATH, MSG_SCSI_DP, f);
}
Bytes Nvme(uint32_t namespaceId) {
  Bytes f;
  Put32(f, namespaceId);
  // An arbitrary but non-zero extended unique identifier, so that the node is 16 bytes long with
  // its header.
  Put64(f, 0x0011223344556677ull);
  return Node(MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, f);
}
Bytes SasEx() {
  // 20 bytes of fields: an 8-byte SAS address, an 8-byte logical unit number and two 16-bit
  // values. Apart from the first address byte they stay zero, since the expected class depends on
  // the kind of node.
  Bytes f(20, 0);
  f[0] = 0x50;  // SAS address, big-endian
  return Node(MESSAGING_DEVICE_PATH, MSG_SASEX_DP, f);
}
// The older way to name a SAS device: a messaging vendor node that is recognised by its GUID
// alone. Type and subtype are the same as in OtherVendor, so a matcher that looked no further than
// the subtype would take both for disks.
Bytes SasVendor() {
  Bytes f;
  PutGuid(f, kSasDevicePathGuid);
  // The SAS fields behind the 16-byte GUID, left zero. With the header the node is 44 bytes.
  f.resize(f.size() + 24, 0);
  return Node(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, f);
}
Bytes OtherVendor() {
  Bytes f;
  // A GUID that differs from the SAS one. An option with this node has to end up with no class, as
  // the otherVendorNode case expects.
  PutGuid(f, EFI_GUID{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}});
  return Node(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, f);
}
// Holds a port and an interface but no vendor ID. Whether such a device belongs to the BMC can
// therefore be learned only from the probe, unlike with the two USB nodes below.
Bytes Usb(uint8_t port, uint8_t interface) {
  return Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, {port, interface});
}
// Carries vendor, product and class, 11 bytes with the header. By the UEFI rules 0xFFFF as vendor
// or product and 0xFF as class match anything; the class cases use both forms, and class 0x03 as
// one that is not mass storage.
Bytes UsbClass(uint16_t vendor, uint16_t product, uint8_t deviceClass) {
  Bytes f;
  Put16(f, vendor);
  Put16(f, product);
  f.push_back(deviceClass);
  f.push_back(0x06);  // SCSI transparent command set
  f.push_back(0x50);  // bulk-only
  return Node(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, f);
}
Bytes UsbWwid(uint16_t vendor, uint16_t product) {
  Bytes f;
  // The interface number comes before the IDs here, so the vendor sits at offset 6 of the node and
  // not at offset 4 as in the USB class node.
  Put16(f, 0);
  Put16(f, vendor);
  Put16(f, product);
  // The serial number is UTF-16 without a terminator; its end follows from the node length alone,
  // here 4 + 6 + 8 = 18 bytes. The fixed part is 10 bytes, which the shortUsbWwidNode case
  // undercuts by one.
  for (char c : std::string("0042")) Put16(f, static_cast<uint8_t>(c));
  return Node(MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, f);
}
Bytes Mac() {
  Bytes f{0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
  // The address field is 32 bytes wide for any kind of interface, so the 6-byte Ethernet address
  // is padded with zeros. The interface type 1, Ethernet, follows at field offset 32, and the node
  // is 37 bytes.
  f.resize(32, 0);
  f.push_back(0x01);
  return Node(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, f);
}
Bytes Ipv4() {
  // 23 field bytes make the current 27-byte node, with gateway and subnet mask at its end.
  Bytes f(23, 0);  // DHCP: every address zero
  return Node(MESSAGING_DEVICE_PATH, MSG_IPv4_DP, f);
}
Bytes Ipv4Short() {
  // 8 bytes fewer than above, a 19-byte node without gateway and subnet mask. It must still count
  // as IPv4, so a matcher may not insist on the full length.
  Bytes f(15, 0);  // the node as the first revisions laid it out
  return Node(MESSAGING_DEVICE_PATH, MSG_IPv4_DP, f);
}
Bytes Ipv6() {
  // 56 field bytes, a 60-byte node, all zero like the IPv4 one. The flavour must come from the
  // kind of node, since the addresses say nothing.
  Bytes f(56, 0);
  return Node(MESSAGING_DEVICE_PATH, MSG_IPv6_DP, f);
}
Bytes Vlan(uint16_t id) {
  Bytes f;
  Put16(f, id);
  return Node(MESSAGING_DEVICE_PATH, MSG_VLAN_DP, f);
}
Bytes Uri(const std::string &uri) {
  // The URI is stored without a terminator, so the node length is what bounds it. Its presence
  // under the address node is what separates HTTP boot from PXE.
  return Node(MESSAGING_DEVICE_PATH, MSG_URI_DP, Bytes(uri.begin(), uri.end()));
}
Bytes Iscsi() {
  // The fixed fields take 14 bytes (protocol, options, logical unit number, portal group) and the
  // target name follows without a terminator. The path also holds MAC and IPv4 nodes, yet it must
  // not be classed as PXE.
  Bytes f(14, 0);
  const std::string target = "iqn.2000-01.test:disk";
  f.insert(f.end(), target.begin(), target.end());
  return Node(MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, f);
}
// A GPT partition node of 42 bytes: number, first block, block count, 16-byte signature and two
// format bytes. It appears behind a controller path and also alone, as the short form; either way
// it marks a disk and overrules a probe that reports an optical drive.
Bytes HardDrive(uint32_t partition) {
  Bytes f;
  Put32(f, partition);
  Put64(f, 2048);
  Put64(f, 204800);
  f.resize(f.size() + 16, 0xA5);  // GPT partition GUID
  f.push_back(0x02);              // GPT
  f.push_back(0x02);              // GUID signature
  return Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, f);
}
// An El Torito entry: boot entry number, first block and block count, 24 bytes in all. This node
// is enough to make an option a CD/DVD without any probe.
Bytes CdRom() {
  Bytes f;
  Put32(f, 1);
  Put64(f, 0x1A);
  Put64(f, 0x1680);
  return Node(MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, f);
}
Bytes FilePath(const std::string &path) {
  Bytes f;
  // The path is widened to UTF-16 and, unlike the USB serial number, does carry a terminator. Only
  // ASCII is expected in the argument, as each char becomes one 16-bit unit.
  for (char c : path) Put16(f, static_cast<uint8_t>(c));
  Put16(f, 0);
  return Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, f);
}
// A file in a firmware volume, named by GUID. It stands for the boot manager's own applications,
// which are no boot device and for which the probe must not be called.
Bytes FvFile() {
  Bytes f;
  PutGuid(f,
          EFI_GUID{0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}});
  return Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, f);
}
// Ends one instance of a multi-instance path while the path itself goes on. A list that stops at
// this node has no real end and is malformed, as the endsWithInstanceEnd case checks.
Bytes EndInstance() { return {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, 0}; }
Bytes End() { return {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0}; }

// Joins the pieces as they are and adds no end node, so a test can leave the end out, put it in
// the middle or append stray bytes. A piece may itself be a whole path, as in the probe test.
Bytes Path(std::initializer_list<Bytes> nodes) {
  Bytes b;
  for (const Bytes &n : nodes) b.insert(b.end(), n.begin(), n.end());
  return b;
}

// A Boot#### variable: attributes, FilePathListLength, description, list,
// optional data.
Bytes LoadOption(uint32_t attributes, const std::string &description, const Bytes &list,
                 const Bytes &optionalData = {}) {
  Bytes b;
  Put32(b, attributes);
  // The length covers the path list alone, not the description or the optional data; what lies
  // behind the list is optional data. It sits at offset 4, which is where the malformed options
  // patch it.
  Put16(b, static_cast<uint16_t>(list.size()));
  // The description starts at offset 6 and is UTF-16 with a terminator. "Disk" takes 10 bytes, so
  // the path list then begins at offset 16.
  for (char c : description) Put16(b, static_cast<uint8_t>(c));
  Put16(b, 0);
  b.insert(b.end(), list.begin(), list.end());
  b.insert(b.end(), optionalData.begin(), optionalData.end());
  return b;
}
// Shorthand for an active option of the boot category without optional data. For such an option
// every truncation cuts into the path list or what stands before it.
Bytes Option(const Bytes &list) { return LoadOption(LOAD_OPTION_ACTIVE, "Boot", list); }

// Classifies a copy of exactly those bytes on the heap, so that a read
// past the end is an AddressSanitizer finding.
bool Classify(const Bytes &option, size_t size, BootOptionClass *result,
              const BootDeviceProbe *probe = nullptr, uint16_t vendor = kBmcVendor) {
  // At least one byte is allocated so that size 0 works too; the matcher then gets a null pointer
  // with size 0, the form of a variable that holds nothing.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size == 0 ? 1 : size]);
  // The size may be smaller than the option, which is how truncation is tested, but never larger,
  // because the copy would then read beyond the source.
  if (size != 0) std::memcpy(copy.get(), option.data(), size);
  return ClassifyBootOption(size == 0 ? nullptr : copy.get(), size, vendor, probe, result);
}

// ---------------------------------------------------------------------------
// Boot flags.

struct FlagsCase {
  const char *name;
  // In the first byte 0x80 is valid, 0x40 persistent and 0x20 EFI; in the second 0x80 clears CMOS
  // and bits 5 to 2 are the selector; the low five bits of the fifth are the instance. E0 08 00 00
  // 00 gives all three flags and 0x08 >> 2 = 2.
  Bytes data;
  BootFlags flags;
};
// Makes a failure print the case name where GoogleTest would otherwise dump the raw bytes of the
// struct.
void PrintTo(const FlagsCase &c, std::ostream *os) { *os << c.name; }

class BootFlagsDecode : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(BootFlagsDecode, GivesEveryFieldTheDriverActsOn) {
  const FlagsCase &c = GetParam();
  BootFlags flags;
  // Filled with a pattern first, so that a field the decoder forgets to write cannot pass as a
  // leftover zero.
  std::memset(&flags, 0xAA, sizeof(flags));
  ASSERT_TRUE(DecodeBootFlags(c.data.data(), c.data.size(), &flags));
  EXPECT_EQ(flags.Valid, c.flags.Valid);
  EXPECT_EQ(flags.Persistent, c.flags.Persistent);
  EXPECT_EQ(flags.Efi, c.flags.Efi);
  EXPECT_EQ(flags.ClearCmos, c.flags.ClearCmos);
  EXPECT_EQ(flags.Selector, c.flags.Selector);
  EXPECT_EQ(flags.Instance, c.flags.Instance);
}

// The data bytes as `ipmitool chassis bootdev` and `bootparam set bootflag`
// write them.
INSTANTIATE_TEST_SUITE_P(
    Requests, BootFlagsDecode,
    ::testing::Values(
        FlagsCase{"none", {0x00, 0x00, 0x00, 0x00, 0x00}, {false, false, false, false, 0, 0}},
        FlagsCase{"pxe", {0x80, 0x04, 0x00, 0x00, 0x00}, {true, false, false, false, 1, 0}},
        FlagsCase{
            "diskPersistentEfi", {0xE0, 0x08, 0x00, 0x00, 0x00}, {true, true, true, false, 2, 0}},
        FlagsCase{"safe", {0x80, 0x0C, 0x00, 0x00, 0x00}, {true, false, false, false, 3, 0}},
        FlagsCase{"diag", {0x80, 0x10, 0x00, 0x00, 0x00}, {true, false, false, false, 4, 0}},
        FlagsCase{"cdromEfi", {0xA0, 0x14, 0x00, 0x00, 0x00}, {true, false, true, false, 5, 0}},
        FlagsCase{"bios", {0x80, 0x18, 0x00, 0x00, 0x00}, {true, false, false, false, 6, 0}},
        FlagsCase{"floppy", {0x80, 0x3C, 0x00, 0x00, 0x00}, {true, false, false, false, 0xF, 0}},
        FlagsCase{"clearCmos", {0x80, 0x80, 0x00, 0x00, 0x00}, {true, false, false, true, 0, 0}},
        // The bits the driver leaves alone (lock-out, blanking, verbosity,
        // console redirection, BIOS mux) do not leak into the fields.
        FlagsCase{
            "otherBitsSet", {0x9F, 0x43, 0xFF, 0xFF, 0xE0}, {true, false, false, false, 0, 0}},
        FlagsCase{
            "instanceAllBits", {0xA0, 0x08, 0x00, 0x00, 0xFF}, {true, false, true, false, 2, 0x1F}},
        FlagsCase{
            "instanceThree", {0xA0, 0x04, 0x00, 0x00, 0x03}, {true, false, true, false, 1, 3}},
        // Valid clear: the selector is still read out, the caller decides.
        FlagsCase{"notValid", {0x60, 0x14, 0x00, 0x00, 0x01}, {false, true, true, false, 5, 1}},
        FlagsCase{
            "sixBytes", {0x80, 0x2C, 0x00, 0x00, 0x00, 0xFF}, {true, false, false, false, 0xB, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

// Runs as a plain test without a parameter; the table above is registered as
// Requests/BootFlagsDecode, so the two share a name but no fixture.
TEST(BootFlagsDecode, ShortOrMissingDataGivesNothing) {
  // Each decoded field would be non-zero: E0 sets the three flags, 88 holds clear CMOS and
  // selector 2, 1F is the highest instance. A decoder that used the bytes it already had from a
  // short buffer would therefore be noticed.
  const uint8_t full[kBootFlagsDataSize] = {0xE0, 0x88, 0xFF, 0xFF, 0x1F};
  for (size_t size = 0; size < kBootFlagsDataSize; ++size) {
    // The buffer has exactly the size passed on, apart from the single byte for size 0, so reading
    // a byte that is not there shows up under AddressSanitizer.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size == 0 ? 1 : size]);
    std::memcpy(copy.get(), full, size);
    BootFlags flags;
    std::memset(&flags, 0xAA, sizeof(flags));
    EXPECT_FALSE(DecodeBootFlags(copy.get(), size, &flags)) << size;
    // A refusal has to clear the output as well; a caller that ignores the return value then sees
    // flags that ask for nothing.
    EXPECT_FALSE(flags.Valid || flags.Persistent || flags.Efi || flags.ClearCmos) << size;
    EXPECT_EQ(flags.Selector, 0) << size;
    EXPECT_EQ(flags.Instance, 0) << size;
  }
  BootFlags flags;
  // Null data is refused even with the full size, and so is a null output.
  EXPECT_FALSE(DecodeBootFlags(nullptr, kBootFlagsDataSize, &flags));
  EXPECT_FALSE(DecodeBootFlags(full, sizeof(full), nullptr));
}

// ---------------------------------------------------------------------------
// Selectors.

struct SelectorCase {
  // Wider than the four bits a request can hold, so that values outside the range can be tried as
  // well.
  uint8_t selector;
  BootDeviceClass deviceClass;
  // Whether a request for the class is met by picking a boot option. The classes with false here
  // are the ones ChooseBootOption answers with EFI_UNSUPPORTED.
  bool choosesOption;
};
void PrintTo(const SelectorCase &c, std::ostream *os) { *os << int(c.selector); }

class BootSelector : public ::testing::TestWithParam<SelectorCase> {};

TEST_P(BootSelector, NamesItsClass) {
  const SelectorCase &c = GetParam();
  EXPECT_EQ(BootSelectorClass(c.selector), c.deviceClass);
  EXPECT_EQ(BootClassChoosesOption(BootSelectorClass(c.selector)), c.choosesOption);
}

// The sixteen values of the 4-bit field, then two beyond it. Those two show that the selector is
// not masked: 0x10 cut to four bits would be None and 0xFF would be Removable, yet both must be
// Reserved. 0x7 and 0xF share one class.
INSTANTIATE_TEST_SUITE_P(
    EveryValue, BootSelector,
    ::testing::Values(SelectorCase{0x0, BootDeviceClass::None, false},
                      SelectorCase{0x1, BootDeviceClass::Pxe, true},
                      SelectorCase{0x2, BootDeviceClass::HardDrive, true},
                      SelectorCase{0x3, BootDeviceClass::HardDriveSafeMode, false},
                      SelectorCase{0x4, BootDeviceClass::Diagnostic, false},
                      SelectorCase{0x5, BootDeviceClass::CdDvd, true},
                      SelectorCase{0x6, BootDeviceClass::BiosSetup, false},
                      SelectorCase{0x7, BootDeviceClass::Removable, true},
                      SelectorCase{0x8, BootDeviceClass::RemoteCdDvd, true},
                      SelectorCase{0x9, BootDeviceClass::RemoteMedia, true},
                      SelectorCase{0xA, BootDeviceClass::Reserved, false},
                      SelectorCase{0xB, BootDeviceClass::RemoteHardDrive, true},
                      SelectorCase{0xC, BootDeviceClass::Reserved, false},
                      SelectorCase{0xD, BootDeviceClass::Reserved, false},
                      SelectorCase{0xE, BootDeviceClass::Reserved, false},
                      SelectorCase{0xF, BootDeviceClass::Removable, true},
                      SelectorCase{0x10, BootDeviceClass::Reserved, false},
                      SelectorCase{0xFF, BootDeviceClass::Reserved, false}),
    [](const auto &info) { return "selector" + std::to_string(info.param.selector); });

// ---------------------------------------------------------------------------
// Classification of one option.

using C = BootDeviceClass;
// Builds the expected mask, one bit per class, because an option can belong to several: the BMC's
// virtual CD is CdDvd, RemoteMedia and RemoteCdDvd at once. An empty list gives 0, which means no
// class.
uint16_t Classes(std::initializer_list<BootDeviceClass> classes) {
  uint16_t mask = 0;
  for (BootDeviceClass c : classes) mask |= BootClassBit(c);
  return mask;
}

// A probe that reports fixed facts and keeps what it was shown.
struct FixedProbe {
  // When false the probe reports failure, as for a drive that is not there.
  bool known = false;
  BootDeviceFacts facts{};
  // Counts calls across the life of the object, so a test that wants a count per option needs a
  // fresh probe for each.
  int calls = 0;
  Bytes shown;
  static bool Probe(void *context, const uint8_t *path, size_t size, BootDeviceFacts *out) {
    auto *self = static_cast<FixedProbe *>(context);
    ++self->calls;
    // A copy, since the path belongs to the option under test. It is taken before the known check,
    // so calls that end in failure are recorded too.
    self->shown.assign(path, path + size);
    // The output is left untouched on failure, so the matcher must not use the facts after a
    // false.
    if (!self->known) return false;
    *out = self->facts;
    return true;
  }
  // The returned seam points at this object. Call it on the variable that stays in place, after
  // MakeProbe has returned, and keep that variable alive while the seam is in use.
  BootDeviceProbe Get() { return BootDeviceProbe{&FixedProbe::Probe, this}; }
};

// What the probe says about the drive. None means that no probe is passed at all, while Unknown
// passes one that fails; the expected class is the same in both situations for a SATA disk.
enum class Probe : uint8_t { None, Unknown, Optical, Disk, BmcUsb, BmcUsbOptical, OtherUsb };

struct ClassCase {
  const char *name;
  Bytes option;
  Probe probe;
  // The complete mask from Classes, compared for equality, so a class too many fails just like one
  // that is missing.
  uint16_t classes;
  // Unknown both for a PXE option without an address node and for options that are not PXE.
  BootPxeFlavour pxe;
};
void PrintTo(const ClassCase &c, std::ostream *os) { *os << c.name; }

FixedProbe MakeProbe(Probe p) {
  FixedProbe probe;
  // Disk is known too, but with neither fact set: not optical, and vendor 0.
  probe.known = p != Probe::None && p != Probe::Unknown;
  probe.facts.Optical = p == Probe::Optical || p == Probe::BmcUsbOptical;
  // Vendor 0 stands for a vendor that is not known; Optical and Disk report it, so on a USB path
  // they cannot turn the device into BMC media.
  probe.facts.UsbVendorId = p == Probe::BmcUsb || p == Probe::BmcUsbOptical ? kBmcVendor
                            : p == Probe::OtherUsb                          ? 0x0781
                                                                            : 0;
  return probe;
}

// Shared by the classification test and the truncation test, so a new row is run whole and also
// cut at every length. Names must be unique and made of letters, digits or underscores, because
// they become test names.
const std::vector<ClassCase> &ClassCases() {
  // Built on the first call and kept to the end of the program, which keeps the returned reference
  // valid for both users.
  static const std::vector<ClassCase> cases = {
      // Network: a MAC node and the address protocol under it.
      {"pxeIpv4", Option(Path({PciRoot(), Pci(2, 0), Mac(), Ipv4(), End()})), Probe::None,
       Classes({C::Pxe}), BootPxeFlavour::Ipv4},
      {"pxeIpv6", Option(Path({PciRoot(), Pci(2, 0), Mac(), Ipv6(), End()})), Probe::None,
       Classes({C::Pxe}), BootPxeFlavour::Ipv6},
      {"pxeIpv4OldLayout", Option(Path({PciRoot(), Pci(2, 0), Mac(), Ipv4Short(), End()})),
       Probe::None, Classes({C::Pxe}), BootPxeFlavour::Ipv4},
      {"pxeMacOnly", Option(Path({PciRoot(), Pci(2, 0), Mac(), End()})), Probe::None,
       Classes({C::Pxe}), BootPxeFlavour::Unknown},
      {"pxeVlan", Option(Path({PciRoot(), Pci(2, 0), Mac(), Vlan(10), Ipv4(), End()})), Probe::None,
       Classes({C::Pxe}), BootPxeFlavour::Ipv4},
      {"pxeUsbNic", Option(Path({PciRoot(), Pci(0x1D, 0), Usb(2, 0), Mac(), Ipv4(), End()})),
       Probe::BmcUsb, Classes({C::Pxe}), BootPxeFlavour::Ipv4},
      {"httpBoot", Option(Path({PciRoot(), Pci(2, 0), Mac(), Ipv4(), Uri(""), End()})), Probe::None,
       0, BootPxeFlavour::Unknown},
      {"iscsi", Option(Path({PciRoot(), Pci(2, 0), Mac(), Ipv4(), Iscsi(), End()})), Probe::Disk, 0,
       BootPxeFlavour::Unknown},
      {"twoIpNodes", Option(Path({PciRoot(), Pci(2, 0), Mac(), Ipv4(), Ipv6(), End()})),
       Probe::None, 0, BootPxeFlavour::Unknown},
      // Hard drives.
      {"sataDisk", Option(Path({PciRoot(), Pci(0x1F, 2), Sata(0), End()})), Probe::None,
       Classes({C::HardDrive}), BootPxeFlavour::Unknown},
      {"sataDiskProbed", Option(Path({PciRoot(), Pci(0x1F, 2), Sata(0), End()})), Probe::Disk,
       Classes({C::HardDrive}), BootPxeFlavour::Unknown},
      {"sataDiskNotThere", Option(Path({PciRoot(), Pci(0x1F, 2), Sata(0), End()})), Probe::Unknown,
       Classes({C::HardDrive}), BootPxeFlavour::Unknown},
      {"sataPartitionFile",
       Option(Path({PciRoot(), Pci(0x1F, 2), Sata(0), HardDrive(1),
                    FilePath("\\EFI\\BOOT\\BOOTX64.EFI"), End()})),
       Probe::None, Classes({C::HardDrive}), BootPxeFlavour::Unknown},
      {"nvme", Option(Path({PciRoot(), Pci(3, 0), Nvme(1), End()})), Probe::None,
       Classes({C::HardDrive}), BootPxeFlavour::Unknown},
      // An NVMe namespace is never an optical drive, whatever the probe says.
      {"nvmeProbedOptical", Option(Path({PciRoot(), Pci(3, 0), Nvme(1), End()})), Probe::Optical,
       Classes({C::HardDrive}), BootPxeFlavour::Unknown},
      {"scsi", Option(Path({PciRoot(), Pci(5, 0), Scsi(0, 0), End()})), Probe::None,
       Classes({C::HardDrive}), BootPxeFlavour::Unknown},
      {"sasEx", Option(Path({PciRoot(), Pci(6, 0), SasEx(), End()})), Probe::None,
       Classes({C::HardDrive}), BootPxeFlavour::Unknown},
      {"sasVendor", Option(Path({PciRoot(), Pci(6, 0), SasVendor(), End()})), Probe::None,
       Classes({C::HardDrive}), BootPxeFlavour::Unknown},
      {"ideDisk", Option(Path({PciRoot(), Pci(1, 1), Atapi(0, 0), End()})), Probe::None,
       Classes({C::HardDrive}), BootPxeFlavour::Unknown},
      // The form an operating system installer writes: the partition alone.
      {"shortFormPartition",
       Option(Path({HardDrive(1), FilePath("\\EFI\\os\\grubx64.efi"), End()})), Probe::None,
       Classes({C::HardDrive}), BootPxeFlavour::Unknown},
      // A partition names a disk, even when the probe calls the drive optical.
      {"partitionProbedOptical",
       Option(Path({PciRoot(), Pci(0x1F, 2), Sata(0), HardDrive(1), End()})), Probe::Optical,
       Classes({C::HardDrive}), BootPxeFlavour::Unknown},
      // CD/DVD.
      {"sataDvd", Option(Path({PciRoot(), Pci(0x1F, 2), Sata(2), End()})), Probe::Optical,
       Classes({C::CdDvd}), BootPxeFlavour::Unknown},
      {"ideDvd", Option(Path({PciRoot(), Pci(1, 1), Atapi(1, 0), End()})), Probe::Optical,
       Classes({C::CdDvd}), BootPxeFlavour::Unknown},
      {"scsiDvd", Option(Path({PciRoot(), Pci(5, 0), Scsi(0, 1), End()})), Probe::Optical,
       Classes({C::CdDvd}), BootPxeFlavour::Unknown},
      {"elTorito", Option(Path({PciRoot(), Pci(0x1F, 2), Sata(2), CdRom(), End()})), Probe::None,
       Classes({C::CdDvd}), BootPxeFlavour::Unknown},
      {"shortFormElTorito", Option(Path({CdRom(), End()})), Probe::None, Classes({C::CdDvd}),
       BootPxeFlavour::Unknown},
      // Removable: USB mass storage.
      {"usbStick", Option(Path({PciRoot(), Pci(0x1D, 0), Usb(1, 0), End()})), Probe::None,
       Classes({C::Removable}), BootPxeFlavour::Unknown},
      {"usbStickPartition", Option(Path({PciRoot(), Pci(0x1D, 0), Usb(1, 0), HardDrive(1), End()})),
       Probe::OtherUsb, Classes({C::Removable}), BootPxeFlavour::Unknown},
      {"usbBehindHub",
       Option(Path({PciRoot(), Pci(0x14, 0), Usb(3, 0), Usb(1, 0), Scsi(0, 0), End()})),
       Probe::None, Classes({C::Removable}), BootPxeFlavour::Unknown},
      {"usbClassMassStorage", Option(Path({UsbClass(0xFFFF, 0xFFFF, 0x08), End()})), Probe::None,
       Classes({C::Removable}), BootPxeFlavour::Unknown},
      {"usbClassAny", Option(Path({UsbClass(0xFFFF, 0xFFFF, 0xFF), End()})), Probe::None,
       Classes({C::Removable}), BootPxeFlavour::Unknown},
      {"usbClassHid", Option(Path({UsbClass(0xFFFF, 0xFFFF, 0x03), End()})), Probe::None, 0,
       BootPxeFlavour::Unknown},
      {"usbWwidOther", Option(Path({UsbWwid(0x0781, 0x5567), End()})), Probe::None,
       Classes({C::Removable}), BootPxeFlavour::Unknown},
      {"usbDvd", Option(Path({PciRoot(), Pci(0x1D, 0), Usb(2, 0), CdRom(), End()})),
       Probe::OtherUsb, Classes({C::CdDvd}), BootPxeFlavour::Unknown},
      {"usbDvdProbed", Option(Path({PciRoot(), Pci(0x1D, 0), Usb(2, 0), End()})), Probe::Optical,
       Classes({C::CdDvd}), BootPxeFlavour::Unknown},
      // The BMC's virtual media.
      {"bmcWwid", Option(Path({PciRoot(), Pci(0x1D, 0), UsbWwid(kBmcVendor, 0xFF30), End()})),
       Probe::None, Classes({C::Removable, C::RemoteMedia, C::RemoteHardDrive}),
       BootPxeFlavour::Unknown},
      {"bmcClassCd", Option(Path({UsbClass(kBmcVendor, 0xFF31, 0x08), CdRom(), End()})),
       Probe::None, Classes({C::CdDvd, C::RemoteMedia, C::RemoteCdDvd}), BootPxeFlavour::Unknown},
      {"bmcOnUsbNodeProbed", Option(Path({PciRoot(), Pci(0x1D, 0), Usb(4, 0), End()})),
       Probe::BmcUsb, Classes({C::Removable, C::RemoteMedia, C::RemoteHardDrive}),
       BootPxeFlavour::Unknown},
      {"bmcCdOnUsbNodeProbed", Option(Path({PciRoot(), Pci(0x1D, 0), Usb(4, 0), End()})),
       Probe::BmcUsbOptical, Classes({C::CdDvd, C::RemoteMedia, C::RemoteCdDvd}),
       BootPxeFlavour::Unknown},
      // The node's vendor ID wins over the probe's.
      {"wwidVendorOverProbe", Option(Path({UsbWwid(0x0781, 0x5567), End()})), Probe::BmcUsb,
       Classes({C::Removable}), BootPxeFlavour::Unknown},
      // A disk on the SATA port is no USB device, whatever the probe says.
      {"sataProbedBmcVendor", Option(Path({PciRoot(), Pci(0x1F, 2), Sata(0), End()})),
       Probe::BmcUsb, Classes({C::HardDrive}), BootPxeFlavour::Unknown},
      // Neither: the boot manager's own applications, a bare PCI device, a
      // vendor node of someone else's.
      {"firmwareApp", Option(Path({FvFile(), End()})), Probe::None, 0, BootPxeFlavour::Unknown},
      {"pciOnly", Option(Path({PciRoot(), Pci(4, 0), End()})), Probe::Disk, 0,
       BootPxeFlavour::Unknown},
      {"otherVendorNode", Option(Path({PciRoot(), Pci(6, 0), OtherVendor(), End()})), Probe::None,
       0, BootPxeFlavour::Unknown},
      {"endOnly", Option(End()), Probe::None, 0, BootPxeFlavour::Unknown},
      // Only the first instance of the first path names the device.
      {"firstInstanceCounts",
       Option(Path({PciRoot(), Pci(0x1F, 2), Sata(0), EndInstance(), Pci(2, 0), Mac(), End()})),
       Probe::None, Classes({C::HardDrive}), BootPxeFlavour::Unknown},
      {"firstPathCounts",
       Option(Path({PciRoot(), Pci(2, 0), Mac(), Ipv6(), End(), Pci(0x1F, 2), Sata(0), End()})),
       Probe::None, Classes({C::Pxe}), BootPxeFlavour::Ipv6},
      // Optional data (the boot manager's own marker) is not part of the path.
      {"optionalData",
       LoadOption(LOAD_OPTION_ACTIVE, "UEFI QEMU HARDDISK QM00001",
                  Path({PciRoot(), Pci(0x1F, 2), Sata(0), End()}),
                  Path({Mac(), Ipv4(), End(), Bytes(16, 0x4E)})),
       Probe::None, Classes({C::HardDrive}), BootPxeFlavour::Unknown},
  };
  return cases;
}

class BootOptionClassify : public ::testing::TestWithParam<ClassCase> {};

TEST_P(BootOptionClassify, ByTheNodesOfItsDevicePath) {
  const ClassCase &c = GetParam();
  FixedProbe probe = MakeProbe(c.probe);
  const BootDeviceProbe seam = probe.Get();
  BootOptionClass result;
  ASSERT_TRUE(
      Classify(c.option, c.option.size(), &result, c.probe == Probe::None ? nullptr : &seam));
  // Equality of the whole mask, not a check for one bit: a stick on a USB port must be Removable
  // and nothing more.
  EXPECT_EQ(result.Classes, c.classes);
  EXPECT_EQ(result.Pxe, c.pxe);
  EXPECT_TRUE(result.Active);
  EXPECT_TRUE(result.BootCategory);
  // One classification may ask the probe once at most, however many nodes of the path could name a
  // drive.
  EXPECT_LE(probe.calls, 1);
}

INSTANTIATE_TEST_SUITE_P(DevicePaths, BootOptionClassify, ::testing::ValuesIn(ClassCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// With no BMC USB vendor on the board nothing is remote media, not even a
// device whose ID reads 0.
TEST(BootOptionClassify, NoBmcVendorMeansNoRemoteMedia) {
  // Three ways to reach a vendor of 0 on the board: a node with a real ID, a node whose ID is 0,
  // and a probe that reports 0. A plain comparison of the IDs would call the last two remote
  // media, since 0 equals 0.
  BootOptionClass result;
  const Bytes wwid = Option(Path({UsbWwid(kBmcVendor, 0xFF30), End()}));
  ASSERT_TRUE(Classify(wwid, wwid.size(), &result, nullptr, 0));
  EXPECT_EQ(result.Classes, Classes({C::Removable}));
  const Bytes zero = Option(Path({UsbWwid(0, 0), End()}));
  ASSERT_TRUE(Classify(zero, zero.size(), &result, nullptr, 0));
  EXPECT_EQ(result.Classes, Classes({C::Removable}));
  // This probe succeeds and gives vendor 0, unlike one that fails, so the comparison with the
  // board's 0 is really put to the test.
  FixedProbe unknown = MakeProbe(Probe::Disk);  // a USB device whose vendor it does not know
  const BootDeviceProbe seam = unknown.Get();
  const Bytes usb = Option(Path({PciRoot(), Pci(0x1D, 0), Usb(1, 0), End()}));
  ASSERT_TRUE(Classify(usb, usb.size(), &result, &seam, 0));
  EXPECT_EQ(result.Classes, Classes({C::Removable}));
}

TEST(BootOptionClassify, ReportsActiveAndCategory) {
  const Bytes path = Path({PciRoot(), Pci(0x1F, 2), Sata(0), End()});
  // LOAD_OPTION_CATEGORY is the mask over the category bits, so the last row sets them all:
  // neither the boot category nor active. Hidden and force-reconnect must change neither answer.
  struct {
    uint32_t attributes;
    bool active;
    bool boot;
  } rows[] = {{0, false, true},
              {LOAD_OPTION_ACTIVE, true, true},
              {LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN | LOAD_OPTION_FORCE_RECONNECT, true, true},
              {LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP, true, false},
              {LOAD_OPTION_CATEGORY, false, false}};
  for (const auto &row : rows) {
    BootOptionClass result;
    const Bytes option = LoadOption(row.attributes, "disk", path);
    ASSERT_TRUE(Classify(option, option.size(), &result)) << row.attributes;
    EXPECT_EQ(result.Active, row.active) << row.attributes;
    EXPECT_EQ(result.BootCategory, row.boot) << row.attributes;
    // The class is the same in every row. Classification only reports the two properties; passing
    // over inactive options and applications is the chooser's work.
    EXPECT_EQ(result.Classes, Classes({C::HardDrive})) << row.attributes;
  }
}

// The probe sees the first device path, end node included, and only when
// the path may name a drive.
TEST(BootOptionClassify, ProbeSeesTheFirstDevicePathOfDrivesOnly) {
  const Bytes disk = Path({PciRoot(), Pci(0x1F, 2), Sata(1), End()});
  FixedProbe probe = MakeProbe(Probe::Optical);
  const BootDeviceProbe seam = probe.Get();
  BootOptionClass result;
  // Behind the SATA path come a second path in the same list and three bytes of optional data. The
  // probe must be shown neither.
  const Bytes option =
      LoadOption(LOAD_OPTION_ACTIVE, "dvd", Path({disk, Pci(2, 0), Mac(), End()}), Bytes{1, 2, 3});
  ASSERT_TRUE(Classify(option, option.size(), &result, &seam));
  EXPECT_EQ(probe.calls, 1);
  // Exact bytes, so both a missing end node and anything beyond it would fail.
  EXPECT_EQ(probe.shown, disk);

  // A network path, a firmware file and a bare PCI device. The probe would answer "optical" if
  // asked, so a count of 0 shows that the nodes alone settled it.
  for (const Bytes &other :
       {Option(Path({PciRoot(), Pci(2, 0), Mac(), Ipv4(), End()})), Option(Path({FvFile(), End()})),
        Option(Path({PciRoot(), Pci(4, 0), End()}))}) {
    FixedProbe unused = MakeProbe(Probe::Optical);
    const BootDeviceProbe s = unused.Get();
    ASSERT_TRUE(Classify(other, other.size(), &result, &s));
    EXPECT_EQ(unused.calls, 0);
  }
}

TEST(BootOptionParse, SplitsTheVariable) {
  // Two instances separated by an instance end, so the length of the whole list and that of the
  // first device path differ: 46 bytes against 32.
  const Bytes list = Path({PciRoot(), Pci(0x1F, 2), Sata(0), EndInstance(), Sata(1), End()});
  // The attribute value has more than the active bit set and must come back unchanged, not masked.
  const Bytes option = LoadOption(0x00000109, "Disk", list, Bytes{0xAB, 0xCD, 0xEF});
  LoadOptionView view;
  ASSERT_TRUE(ParseLoadOption(option.data(), option.size(), &view));
  EXPECT_EQ(view.Attributes, 0x00000109u);
  // The view points into the caller's bytes and copies nothing, so it is usable only while they
  // live. Offset 6 follows from 4 attribute bytes and 2 length bytes.
  EXPECT_EQ(view.Description, option.data() + 6);
  EXPECT_EQ(view.DescriptionSize, 10u);  // "Disk" and its terminator
  EXPECT_EQ(view.FilePathList, option.data() + 16);
  EXPECT_EQ(view.FilePathListLength, list.size());
  // Root, PCI, SATA and the instance end: the first device path stops at the end of its first
  // instance and includes that end node. The second SATA node is left to the list length.
  EXPECT_EQ(view.DevicePathSize, 12u + 6 + 10 + 4);
  // The optional data starts where the list length says, at 16 + 46 = 62, not after the first
  // instance.
  EXPECT_EQ(view.OptionalData, option.data() + 16 + list.size());
  EXPECT_EQ(view.OptionalDataSize, 3u);
}

// ---------------------------------------------------------------------------
// Hostile bytes: never a class, never a read past the end.

// Every truncation of every valid option: malformed while the path list is
// cut, the same class once only optional data is missing.
TEST(BootOptionHostile, EveryTruncationOfEveryOption) {
  for (const ClassCase &c : ClassCases()) {
    LoadOptionView view;
    ASSERT_TRUE(ParseLoadOption(c.option.data(), c.option.size(), &view)) << c.name;
    // The size up to and including the path list. In the optionalData case this is 6 + 54 + 32 =
    // 92 of 176 bytes, so cuts from 92 to 175 must still classify; where there is no optional data
    // every cut is malformed.
    const size_t needed = c.option.size() - view.OptionalDataSize;
    for (size_t size = 0; size < c.option.size(); ++size) {
      FixedProbe probe = MakeProbe(c.probe);
      // The seam is passed for the None cases too. Their probe fails when asked, which has to lead
      // to the same class as having no probe.
      const BootDeviceProbe seam = probe.Get();
      BootOptionClass result;
      // The pattern stands in for an old result, so the checks below show that a refusal clears
      // it.
      std::memset(&result, 0xAA, sizeof(result));
      const bool ok = Classify(c.option, size, &result, &seam);
      if (size < needed) {
        EXPECT_FALSE(ok) << c.name << " cut to " << size;
        EXPECT_EQ(result.Classes, 0) << c.name << " cut to " << size;
        EXPECT_FALSE(result.Active) << c.name << " cut to " << size;
        // The whole list must be checked before the probe is called; otherwise outside code would
        // be handed a path that may be cut short.
        EXPECT_EQ(probe.calls, 0) << c.name << " cut to " << size;
      } else {
        EXPECT_TRUE(ok) << c.name << " cut to " << size;
        EXPECT_EQ(result.Classes, c.classes) << c.name << " cut to " << size;
      }
    }
  }
}

struct MalformedCase {
  const char *name;
  Bytes option;
};
void PrintTo(const MalformedCase &c, std::ostream *os) { *os << c.name; }

// A load option whose FilePathListLength is given outright.
Bytes RawOption(uint16_t listLength, const Bytes &afterDescription) {
  // The length is not derived from the bytes, which is what makes a contradiction possible. The
  // one-character description takes 4 bytes, so the list starts at offset 10.
  Bytes b;
  Put32(b, LOAD_OPTION_ACTIVE);
  Put16(b, listLength);
  Put16(b, 'X');
  Put16(b, 0);
  b.insert(b.end(), afterDescription.begin(), afterDescription.end());
  return b;
}
// Overwrites only the length in bytes 2 and 3 and leaves the real size alone, so what the node
// claims and what is there disagree. The node comes by value and needs at least its 4-byte header.
Bytes WithLength(Bytes node, uint16_t length) {
  node[2] = static_cast<uint8_t>(length);
  node[3] = static_cast<uint8_t>(length >> 8);
  return node;
}

class BootOptionMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(BootOptionMalformed, GivesNoClass) {
  const MalformedCase &c = GetParam();
  // A probe that would gladly answer, so a count of 0 means the matcher rejected the path before
  // asking.
  FixedProbe probe = MakeProbe(Probe::Disk);
  const BootDeviceProbe seam = probe.Get();
  BootOptionClass result;
  std::memset(&result, 0xAA, sizeof(result));
  EXPECT_FALSE(Classify(c.option, c.option.size(), &result, &seam));
  EXPECT_EQ(result.Classes, 0);
  EXPECT_FALSE(result.Active);
  EXPECT_EQ(probe.calls, 0);
  LoadOptionView view;
  std::memset(&view, 0xAA, sizeof(view));
  const bool parsed = ParseLoadOption(c.option.data(), c.option.size(), &view);
  // ParseLoadOption may accept an option that classification refuses, for instance one whose fault
  // lies inside a node, so either outcome is allowed. If it does refuse, no old pointer or size
  // may remain in the view.
  if (!parsed) {
    EXPECT_EQ(view.FilePathList, nullptr);
    EXPECT_EQ(view.DevicePathSize, 0u);
  }
}

// 12 + 6 + 10 + 4 = 32 bytes and well formed, so in the RawOption cases the stated list length is
// the only fault.
const Bytes kSataPath = Path({PciRoot(), Pci(0x1F, 2), Sata(0), End()});

// Several cases miss by a single byte. A SATA node claiming 15 bytes has 14 left in the list; the
// short USB class, USB WWID and vendor nodes have 10, 9 and 19 bytes where 11, 10 and 20 are
// needed. In endNodeRunsPastList the fifth byte does exist, as optional data, so a check against
// the end of the variable instead of the list would let it through.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BootOptionMalformed,
    ::testing::Values(
        MalformedCase{"empty", {}}, MalformedCase{"headerOnly", {0x01, 0, 0, 0, 0x04, 0x00}},
        // The description runs to the end without its terminator.
        MalformedCase{"unterminatedDescription", {0x01, 0, 0, 0, 0x04, 0x00, 'A', 0, 'B', 0, 'C'}},
        MalformedCase{"zeroListLength", RawOption(0, kSataPath)},
        MalformedCase{"listLengthTwo", RawOption(2, kSataPath)},
        MalformedCase{"listLengthBeyondBytes",
                      RawOption(static_cast<uint16_t>(kSataPath.size() + 1), kSataPath)},
        MalformedCase{"listLengthMax", RawOption(0xFFFF, kSataPath)},
        MalformedCase{"zeroLengthNode",
                      Option(Path({PciRoot(), WithLength(Pci(0x1F, 2), 0), Sata(0), End()}))},
        MalformedCase{"nodeLengthThree",
                      Option(Path({PciRoot(), WithLength(Pci(0x1F, 2), 3), Sata(0), End()}))},
        MalformedCase{"nodeRunsPastList",
                      Option(Path({PciRoot(), Pci(0x1F, 2), WithLength(Sata(0), 0x0F), End()}))},
        MalformedCase{"nodeLengthMax",
                      Option(Path({PciRoot(), WithLength(Pci(0x1F, 2), 0xFFFF), End()}))},
        // The end node claims a byte more than the list has left.
        MalformedCase{"endNodeRunsPastList",
                      LoadOption(LOAD_OPTION_ACTIVE, "X",
                                 Path({PciRoot(), Pci(0x1F, 2), Sata(0), WithLength(End(), 5)}),
                                 Bytes{0x00})},
        MalformedCase{"endNodeLengthZero",
                      Option(Path({PciRoot(), Pci(0x1F, 2), Sata(0), WithLength(End(), 0)}))},
        MalformedCase{"noEndNode", Option(Path({PciRoot(), Pci(0x1F, 2), Sata(0)}))},
        MalformedCase{"endsWithInstanceEnd",
                      Option(Path({PciRoot(), Pci(0x1F, 2), Sata(0), EndInstance()}))},
        MalformedCase{"unknownEndSubtype",
                      Option(Path({PciRoot(), Pci(0x1F, 2), Sata(0),
                                   Bytes{END_DEVICE_PATH_TYPE, 0x02, 4, 0}, End()}))},
        // Two stray bytes after the end node, inside the list.
        MalformedCase{"strayBytesInList",
                      Option(Path({PciRoot(), Pci(0x1F, 2), Sata(0), End(), Bytes{0x7F, 0xFF}}))},
        MalformedCase{"nodesAfterLastEnd", Option(Path({PciRoot(), Pci(0x1F, 2), End(), Sata(0)}))},
        MalformedCase{"shortUsbClassNode",
                      Option(Path({WithLength(Bytes{MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, 0, 0,
                                                    0xDE, 0xC0, 0x30, 0xFF, 0x08, 0x06},
                                              10),
                                   End()}))},
        MalformedCase{"shortUsbWwidNode", Option(Path({Bytes{MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP,
                                                             9, 0, 0, 0, 0xDE, 0xC0, 0x30},
                                                       End()}))},
        MalformedCase{
            "shortVendorNode",
            Option(Path({PciRoot(),
                         Bytes{MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, 19, 0, 0xB4, 0xDD, 0x87, 0xD4,
                               0x8B, 0x00, 0xD9, 0x11, 0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA},
                         End()}))}),
    [](const auto &info) { return std::string(info.param.name); });

// Bytes of every length up to a few hundred, from a fixed generator, some
// with a plausible header: whatever they are, nothing is read past them.
TEST(BootOptionHostile, PseudoRandomBytesOfEveryLength) {
  // A xorshift generator with a fixed seed, so that a failure repeats on every run and platform.
  // The seed must not be 0, from which this generator would never move away.
  uint32_t state = 0x2545F491u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<uint8_t>(state);
  };
  // 300 sizes from 0 to 299 with 8 rounds each. Even rounds stay random throughout; odd rounds get
  // a header that lets the parser come further.
  for (size_t size = 0; size < 300; ++size) {
    for (int round = 0; round < 8; ++round) {
      Bytes bytes(size);
      for (uint8_t &b : bytes) b = next();
      if (round % 2 == 1 && size >= 10) {
        // Short description, list length of the rest, node types of a path.
        bytes[4] = static_cast<uint8_t>(size - 8);
        // With the high byte 0 the list length is size - 8 modulo 256. At size 299 that is 291,
        // stored as 35, and the rest of the bytes become optional data.
        bytes[5] = 0;
        // A terminator and nothing before it: an empty description, so the path list starts at
        // offset 8.
        bytes[6] = bytes[7] = 0;
        for (size_t at = 8; at + 4 <= size; at += 4 + (bytes[at + 2] & 0x0F)) {
          bytes[at] = static_cast<uint8_t>(1 + next() % 5);
          bytes[at + 3] = 0;
        }
      }
      FixedProbe probe = MakeProbe(Probe::Optical);
      const BootDeviceProbe seam = probe.Get();
      BootOptionClass result;
      // Acceptance is allowed, as random bytes can happen to form a valid option. The main check
      // is the exactly sized heap copy inside Classify; beyond it, a refusal must leave no class
      // behind.
      if (!Classify(bytes, size, &result, &seam)) {
        EXPECT_EQ(result.Classes, 0);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The choice.

// Boot#### variables by number; a read of a missing one fails.
class Store {
 public:
  void Set(uint16_t number, Bytes option) { options_[number] = std::move(option); }
  // The source keeps a pointer to this store, so the store must outlive it and stay where it is.
  BootOptionSource Source(const BootDeviceProbe &probe) {
    return BootOptionSource{&Store::Read, this, probe};
  }
  // Counts failed reads as well, and tests reset it by hand between two choices.
  int reads = 0;

 private:
  static bool Read(void *context, uint16_t number, const uint8_t **option, size_t *size) {
    auto *self = static_cast<Store *>(context);
    ++self->reads;
    auto it = self->options_.find(number);
    // A number in BootOrder without a variable fails here, and the chooser has to go on to the
    // next entry.
    if (it == self->options_.end()) return false;
    *option = it->second.data();
    *size = it->second.size();
    // The bytes handed out remain the store's own; they are valid until that number is set again
    // or the store goes away.
    return true;
  }
  std::map<uint16_t, Bytes> options_;
};

Bytes Order(std::initializer_list<uint16_t> numbers) {
  Bytes b;
  // Two little-endian bytes per entry, so 0x1234 is stored as 34 12, the layout of the BootOrder
  // variable.
  for (uint16_t n : numbers) Put16(b, n);
  return b;
}

// The probe of the chooser's tests: the SATA DVD sits on port 2.
bool DvdOnPortTwo(void *, const uint8_t *path, size_t size, BootDeviceFacts *facts) {
  const Bytes sata2 = Sata(2);
  // Searches for the complete node, header and port included, so ports 0, 3, 4 and 5 of the same
  // controller do not match.
  facts->Optical = std::search(path, path + size, sata2.begin(), sata2.end()) != path + size;
  // No vendor is ever reported, so in the choice tests the BMC's media are recognised only by the
  // IDs in their own nodes.
  facts->UsbVendorId = 0;
  return true;
}

// The store firmware leaves after a plain boot of a machine with a DVD, a
// disk, a NIC, a USB stick and the BMC's virtual media, and then some.
void Fill(Store &store) {
  // The numbers below are the expected results of the choice table. A new option, or one moved to
  // another class, shifts the instances and match counts there.
  const uint32_t active = LOAD_OPTION_ACTIVE;
  // An application at the front of the order, hidden yet active. It must be read and passed over,
  // which is why the first hard drive takes three reads and not two.
  store.Set(0x0000, LoadOption(active | LOAD_OPTION_HIDDEN | LOAD_OPTION_CATEGORY_APP, "UiApp",
                               Path({FvFile(), End()})));
  store.Set(0x0001, LoadOption(active, "UEFI QEMU DVD-ROM QM00005",
                               Path({PciRoot(), Pci(0x1F, 2), Sata(2), End()})));
  store.Set(0x0002, LoadOption(active, "UEFI QEMU HARDDISK QM00001",
                               Path({PciRoot(), Pci(0x1F, 2), Sata(0), End()})));
  store.Set(0x0003, LoadOption(active, "UEFI PXEv4 (MAC:525400123456)",
                               Path({PciRoot(), Pci(2, 0), Mac(), Ipv4(), End()})));
  store.Set(0x0004, LoadOption(active, "UEFI PXEv6 (MAC:525400123456)",
                               Path({PciRoot(), Pci(2, 0), Mac(), Ipv6(), End()})));
  // The same MAC and IPv4 nodes as Boot0003 with a URI behind them. If it counted as PXE it would
  // take second place and push the MAC-only option back.
  store.Set(0x0005, LoadOption(active, "UEFI HTTPv4 (MAC:525400123456)",
                               Path({PciRoot(), Pci(2, 0), Mac(), Ipv4(), Uri(""), End()})));
  store.Set(0x0006, LoadOption(active, "EFI Internal Shell", Path({FvFile(), End()})));
  store.Set(0x0007,
            LoadOption(active, "USB stick", Path({PciRoot(), Pci(0x1D, 0), Usb(1, 0), End()})));
  store.Set(0x0008, LoadOption(active, "Virtual CD",
                               Path({UsbClass(kBmcVendor, 0xFF31, 0x08), CdRom(), End()})));
  store.Set(0x0009, LoadOption(active, "Virtual disk", Path({UsbWwid(kBmcVendor, 0xFF30), End()})));
  store.Set(0x000A,
            LoadOption(active, "second disk", Path({PciRoot(), Pci(3, 0), Nvme(1), End()})));
  // An ordinary SATA disk except that the active bit is missing. If it were counted, it and not
  // Boot1234 would be the third hard drive.
  store.Set(0x000B,
            LoadOption(0, "disk switched off", Path({PciRoot(), Pci(0x1F, 2), Sata(3), End()})));
  // A MAC node without an address protocol, so its flavour is unknown; it ranks between the
  // preferred IP version and the other one.
  store.Set(0x000C,
            LoadOption(active, "legacy-era PXE", Path({PciRoot(), Pci(4, 0), Mac(), End()})));
  Bytes broken = LoadOption(active, "broken", Path({PciRoot(), Pci(0x1F, 2), Sata(4), End()}));
  // The true list length is 32 and the high byte is 0, so the claim becomes 255 bytes where 32
  // follow. Reading it succeeds, parsing it does not, and the walk must continue past it.
  broken[4] = 0xFF;  // FilePathListLength beyond the variable
  store.Set(0x000D, broken);
  // Active and on a disk path; only its category keeps it out of the hard drives.
  store.Set(0x000E, LoadOption(active | LOAD_OPTION_CATEGORY_APP, "disk tool",
                               Path({PciRoot(), Pci(0x1F, 2), Sata(5), End()})));
  // Its number needs both bytes of the BootOrder entry, so a walk that read them in the wrong
  // order would not find it.
  store.Set(0x1234, LoadOption(active, "high numbered disk",
                               Path({PciRoot(), Pci(5, 0), Scsi(0, 0), End()})));
}

struct ChoiceCase {
  const char *name;
  Bytes bootOrder;
  BootDeviceClass deviceClass;
  // Counts from 0: instance 1 asks for the second option of the class.
  uint8_t instance;
  bool preferIpv6;
  EFI_STATUS status;
  uint16_t option;  // EFI_SUCCESS
  // On success the matches counted up to the chosen option, that is instance + 1; on EFI_NOT_FOUND
  // the total found. Instance 31 against three hard drives therefore gives 3.
  uint8_t matches;
};
void PrintTo(const ChoiceCase &c, std::ostream *os) { *os << c.name; }

class BootOptionChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(BootOptionChoice, TakesTheNthOfTheClassInBootOrder) {
  const ChoiceCase &c = GetParam();
  Store store;
  Fill(store);
  const BootOptionSource source = store.Source(BootDeviceProbe{&DvdOnPortTwo, nullptr});
  const BootChoiceRequest request{c.deviceClass, c.instance, c.preferIpv6, kBmcVendor};
  // Starts with values no case expects, so the match count must be written on failure too, which
  // the last check makes sure of.
  BootChoice choice{0xEEEE, 0xEE};
  // The variable's bytes on the heap, exactly as long as BootOrder is.
  std::unique_ptr<uint8_t[]> order(new uint8_t[c.bootOrder.size() + 1]);
  if (!c.bootOrder.empty()) std::memcpy(order.get(), c.bootOrder.data(), c.bootOrder.size());
  EXPECT_EQ(ChooseBootOption(&request, order.get(), c.bootOrder.size(), &source, &choice),
            c.status);
  // Without success the option number is not compared; the 0 in those rows is only a filler.
  if (c.status == EFI_SUCCESS) {
    EXPECT_EQ(choice.OptionNumber, c.option);
  }
  EXPECT_EQ(choice.Matches, c.matches);
}

// Every number Fill stores, 16 entries in ascending order, so the expected instances can be read
// off Fill from top to bottom.
const Bytes kOrder = Order({0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0008,
                            0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E, 0x1234});

// PXE is ranked by flavour before BootOrder: with IPv4 preferred the sequence is 0003, 000C, 0004,
// and with IPv6 it is 0004, 000C, 0003. In oddBootOrder the bytes 03 00 02 hold one entry, the PXE
// option; the lone 02 is dropped, where taking it for 0x0002 would wrongly give a disk.
INSTANTIATE_TEST_SUITE_P(
    Store, BootOptionChoice,
    ::testing::Values(
        // The disk, although BootOrder puts the DVD first.
        ChoiceCase{"hardDrive", kOrder, C::HardDrive, 0, false, EFI_SUCCESS, 0x0002, 1},
        ChoiceCase{"secondHardDrive", kOrder, C::HardDrive, 1, false, EFI_SUCCESS, 0x000A, 2},
        // Boot0B (inactive), Boot0D (malformed), Boot0E (application) pass over.
        ChoiceCase{"thirdHardDrive", kOrder, C::HardDrive, 2, false, EFI_SUCCESS, 0x1234, 3},
        ChoiceCase{"hardDriveBeyondCount", kOrder, C::HardDrive, 3, false, EFI_NOT_FOUND, 0, 3},
        ChoiceCase{"hardDriveLastInstance", kOrder, C::HardDrive, 31, false, EFI_NOT_FOUND, 0, 3},
        ChoiceCase{"cdDvd", kOrder, C::CdDvd, 0, false, EFI_SUCCESS, 0x0001, 1},
        // The BMC's virtual CD is a CD/DVD too.
        ChoiceCase{"secondCdDvd", kOrder, C::CdDvd, 1, false, EFI_SUCCESS, 0x0008, 2},
        // IPv4 first, then the MAC-only option, then IPv6; never HTTP.
        ChoiceCase{"pxe", kOrder, C::Pxe, 0, false, EFI_SUCCESS, 0x0003, 1},
        ChoiceCase{"pxeSecond", kOrder, C::Pxe, 1, false, EFI_SUCCESS, 0x000C, 2},
        ChoiceCase{"pxeThird", kOrder, C::Pxe, 2, false, EFI_SUCCESS, 0x0004, 3},
        ChoiceCase{"pxeBeyond", kOrder, C::Pxe, 3, false, EFI_NOT_FOUND, 0, 3},
        ChoiceCase{"pxeIpv6First", kOrder, C::Pxe, 0, true, EFI_SUCCESS, 0x0004, 1},
        ChoiceCase{"pxeIpv6ThenUnknown", kOrder, C::Pxe, 1, true, EFI_SUCCESS, 0x000C, 2},
        ChoiceCase{"pxeIpv6ThenIpv4", kOrder, C::Pxe, 2, true, EFI_SUCCESS, 0x0003, 3},
        // IPv6 options first in BootOrder do not come before IPv4 ones.
        ChoiceCase{"pxeOrderAgainstFlavour", Order({0x0004, 0x0003}), C::Pxe, 0, false, EFI_SUCCESS,
                   0x0003, 1},
        ChoiceCase{"removable", kOrder, C::Removable, 0, false, EFI_SUCCESS, 0x0007, 1},
        ChoiceCase{"removableBmcDisk", kOrder, C::Removable, 1, false, EFI_SUCCESS, 0x0009, 2},
        ChoiceCase{"remoteMedia", kOrder, C::RemoteMedia, 0, false, EFI_SUCCESS, 0x0008, 1},
        ChoiceCase{"remoteMediaSecond", kOrder, C::RemoteMedia, 1, false, EFI_SUCCESS, 0x0009, 2},
        ChoiceCase{"remoteCdDvd", kOrder, C::RemoteCdDvd, 0, false, EFI_SUCCESS, 0x0008, 1},
        ChoiceCase{"remoteHardDrive", kOrder, C::RemoteHardDrive, 0, false, EFI_SUCCESS, 0x0009, 1},
        ChoiceCase{"remoteHardDriveBeyond", kOrder, C::RemoteHardDrive, 1, false, EFI_NOT_FOUND, 0,
                   1},
        // Options BootOrder leaves out are not chosen.
        ChoiceCase{"notInBootOrder", Order({0x0001, 0x0003}), C::HardDrive, 0, false, EFI_NOT_FOUND,
                   0, 0},
        // An empty store: no BootOrder, or BootOrder of options that are gone.
        ChoiceCase{"emptyBootOrder", {}, C::HardDrive, 0, false, EFI_NOT_FOUND, 0, 0},
        ChoiceCase{"missingOptions", Order({0x0100, 0x0101}), C::HardDrive, 0, false, EFI_NOT_FOUND,
                   0, 0},
        // A repeated number counts once.
        ChoiceCase{"repeatedNumber", Order({0x0002, 0x0002, 0x0002, 0x000A}), C::HardDrive, 1,
                   false, EFI_SUCCESS, 0x000A, 2},
        ChoiceCase{"repeatedOnly", Order({0x0002, 0x0002}), C::HardDrive, 1, false, EFI_NOT_FOUND,
                   0, 1},
        // A trailing odd byte is no entry.
        ChoiceCase{"oddBootOrder", Bytes{0x03, 0x00, 0x02}, C::HardDrive, 0, false, EFI_NOT_FOUND,
                   0, 0},
        ChoiceCase{"oddBootOrderFound", Bytes{0x02, 0x00, 0x0A}, C::HardDrive, 0, false,
                   EFI_SUCCESS, 0x0002, 1},
        ChoiceCase{"oneByteBootOrder", Bytes{0x02}, C::HardDrive, 0, false, EFI_NOT_FOUND, 0, 0},
        ChoiceCase{"highNumber", Order({0x1234}), C::HardDrive, 0, false, EFI_SUCCESS, 0x1234, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// The classes that are not honoured by a boot option read nothing.
TEST(BootOptionChoice, OtherClassesReadNothing) {
  // The classes for which BootClassChoosesOption is false. The class has to be tested before the
  // walk starts, as the read count of 0 shows.
  for (BootDeviceClass c :
       {C::None, C::HardDriveSafeMode, C::Diagnostic, C::BiosSetup, C::Reserved}) {
    Store store;
    Fill(store);
    const BootOptionSource source = store.Source(BootDeviceProbe{nullptr, nullptr});
    const BootChoiceRequest request{c, 0, false, kBmcVendor};
    BootChoice choice{0xEEEE, 0xEE};
    EXPECT_EQ(ChooseBootOption(&request, kOrder.data(), kOrder.size(), &source, &choice),
              EFI_UNSUPPORTED);
    EXPECT_EQ(store.reads, 0);
    // The count is reset from 0xEE even though the request is refused.
    EXPECT_EQ(choice.Matches, 0);
  }
}

TEST(BootOptionChoice, RefusedArgumentsReadNothing) {
  Store store;
  Fill(store);
  const BootOptionSource source = store.Source(BootDeviceProbe{nullptr, nullptr});
  // The context is valid but the read function is null, which must be caught before it is called.
  const BootOptionSource noRead{nullptr, &store, BootDeviceProbe{nullptr, nullptr}};
  const BootChoiceRequest request{C::HardDrive, 0, false, kBmcVendor};
  // One beyond the highest instance the 5-bit field of the boot flags can hold. 31 is still
  // accepted and merely finds nothing, as the table shows.
  const BootChoiceRequest tooFar{C::HardDrive, 32, false, kBmcVendor};
  BootChoice choice;
  EXPECT_EQ(ChooseBootOption(nullptr, kOrder.data(), kOrder.size(), &source, &choice),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(ChooseBootOption(&request, kOrder.data(), kOrder.size(), nullptr, &choice),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(ChooseBootOption(&request, kOrder.data(), kOrder.size(), &noRead, &choice),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(ChooseBootOption(&request, kOrder.data(), kOrder.size(), &source, nullptr),
            EFI_INVALID_PARAMETER);
  // A null BootOrder is an error only together with a size. With size 0, further down, it is an
  // empty order and gives EFI_NOT_FOUND.
  EXPECT_EQ(ChooseBootOption(&request, nullptr, 2, &source, &choice), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ChooseBootOption(&tooFar, kOrder.data(), kOrder.size(), &source, &choice),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(store.reads, 0);
  EXPECT_EQ(ChooseBootOption(&request, nullptr, 0, &source, &choice), EFI_NOT_FOUND);
}

// Without a probe the SATA DVD cannot be told from a disk: it is taken for
// the first hard drive, as BootOrder has it.
TEST(BootOptionChoice, WithoutAProbeTheDvdPortLooksLikeADisk) {
  Store store;
  Fill(store);
  // A null function in the probe means there is none, and the choice must still work without it.
  const BootOptionSource source = store.Source(BootDeviceProbe{nullptr, nullptr});
  const BootChoiceRequest request{C::HardDrive, 0, false, kBmcVendor};
  BootChoice choice;
  ASSERT_EQ(ChooseBootOption(&request, kOrder.data(), kOrder.size(), &source, &choice),
            EFI_SUCCESS);
  // With the DVD probe the same request gives Boot0002, as in the hardDrive case of the table.
  EXPECT_EQ(choice.OptionNumber, 0x0001);
}

// A BootOrder that names every option number once reads each once for a
// class that has none, and the walk ends at the asked instance.
TEST(BootOptionChoice, ReadsEachEntryOnceAndStopsAtTheInstance) {
  Store store;
  Fill(store);
  const BootOptionSource source = store.Source(BootDeviceProbe{&DvdOnPortTwo, nullptr});
  BootChoice choice;
  const BootChoiceRequest first{C::HardDrive, 0, false, kBmcVendor};
  ASSERT_EQ(ChooseBootOption(&first, kOrder.data(), kOrder.size(), &source, &choice), EFI_SUCCESS);
  // The application, the DVD and the first disk. The 13 entries behind them are not touched once
  // the asked instance is found.
  EXPECT_EQ(store.reads, 3);  // Boot0000 to Boot0002
  store.reads = 0;
  // Asks for the second virtual CD where the store has only Boot0008, so the walk cannot stop
  // early and must go through the whole order.
  const BootChoiceRequest none{C::RemoteCdDvd, 1, false, kBmcVendor};
  ASSERT_EQ(ChooseBootOption(&none, kOrder.data(), kOrder.size(), &source, &choice), EFI_NOT_FOUND);
  // Two bytes per entry, so 32 bytes mean 16 reads: entries that do not match, and the malformed
  // one, cost one read each and are not read again.
  EXPECT_EQ(store.reads, static_cast<int>(kOrder.size() / 2));
}

}  // namespace

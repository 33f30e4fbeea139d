// SPDX-License-Identifier: BSD-2-Clause-Patent
// Boot options and their variables in the simulated firmware.
#include "sim/platform/boot_options.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

#include "sim/uefi/names.h"

namespace sim {
namespace {

void Put8(Bytes8 &out, uint8_t value) { out.push_back(value); }

// Appends the low byte first whatever the host's byte order: 0x1234 becomes 34 12. The wider
// writers and the Get readers keep the same little-endian order, which UEFI structures use.
void Put16(Bytes8 &out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(Bytes8 &out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void Put64(Bytes8 &out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

template <size_t N>
void PutArray(Bytes8 &out, const std::array<uint8_t, N> &bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Data1 to Data3 are stored little-endian and Data4 as plain bytes in order, 16 bytes in all.
// GetGuid must mirror this layout.
void PutGuid(Bytes8 &out, const EFI_GUID &guid) {
  Put32(out, guid.Data1);
  Put16(out, guid.Data2);
  Put16(out, guid.Data3);
  for (uint8_t byte : guid.Data4) out.push_back(byte);
}

// Writes the code units without a terminator. FilePath and LoadOptionBytes add the NUL themselves;
// UsbWwid leaves it out, because its serial number ends where the node ends.
void PutUcs2(Bytes8 &out, const std::u16string &text) {
  for (char16_t c : text) Put16(out, static_cast<uint16_t>(c));
}

// Does not check bounds: the caller must know that at + 1 lies inside the buffer. The wider
// readers are built on this one and need 4 and 8 bytes in the same way.
uint16_t Get16(const Bytes8 &in, size_t at) {
  return static_cast<uint16_t>(in[at] | (in[at + 1] << 8));
}

uint32_t Get32(const Bytes8 &in, size_t at) {
  // The upper half is widened before the shift. As a uint16_t it would promote to int, and a value
  // of 0x8000 or more would be shifted into the sign bit.
  return static_cast<uint32_t>(Get16(in, at)) | (static_cast<uint32_t>(Get16(in, at + 2)) << 16);
}

uint64_t Get64(const Bytes8 &in, size_t at) {
  return static_cast<uint64_t>(Get32(in, at)) | (static_cast<uint64_t>(Get32(in, at + 4)) << 32);
}

EFI_GUID GetGuid(const Bytes8 &in, size_t at) {
  EFI_GUID guid{};
  guid.Data1 = Get32(in, at);
  guid.Data2 = Get16(in, at + 4);
  guid.Data3 = Get16(in, at + 6);
  for (size_t i = 0; i < 8; ++i) guid.Data4[i] = in[at + 8 + i];
  return guid;
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Takes the half-open range [from, to), so equal bounds give an empty string. Each byte keeps its
// leading zero.
std::string HexBytes(const Bytes8 &in, size_t from, size_t to) {
  std::string out;
  char text[4];
  for (size_t i = from; i < to; ++i) {
    std::snprintf(text, sizeof(text), "%02X", in[i]);
    out += text;
  }
  return out;
}

std::string Ipv4Text(const Bytes8 &in, size_t at) {
  char text[20];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", in[at], in[at + 1], in[at + 2], in[at + 3]);
  return text;
}

// Shortens nothing but the all-zero address. Any other one is printed as eight groups without
// leading zeros, so the loopback address reads 0:0:0:0:0:0:0:1 and not ::1.
std::string Ipv6Text(const Bytes8 &in, size_t at) {
  bool zero = true;
  for (size_t i = 0; i < 16; ++i) zero = zero && in[at + i] == 0;
  if (zero) return "::";
  std::string out;
  char text[8];
  for (size_t i = 0; i < 16; i += 2) {
    std::snprintf(text, sizeof(text), "%s%x", i == 0 ? "" : ":",
                  static_cast<unsigned>((in[at + i] << 8) | in[at + i + 1]));
    out += text;
  }
  return out;
}

// An EISA ID as a 32-bit number has the product number in its high half and the packed letters in
// its low half: here 0x0A03 and 0x41D0 for PNP.
constexpr uint32_t kPnp0A03 = 0x0A0341D0;  // EISA ID "PNP0A03", PCI host bridge
constexpr uint32_t kPnp0A08 = 0x0A0841D0;  // EISA ID "PNP0A08", PCI Express host bridge

// The text of one node (its bytes from at, length length).
std::string NodeText(const Bytes8 &p, size_t at, uint16_t length) {
  // Text has already checked that the node has at least 4 bytes and ends inside p. Each branch
  // below also tests the length before it reads fields, so a known kind with an unexpected size
  // drops to the generic form at the end.
  const uint8_t type = p[at];
  const uint8_t subtype = p[at + 1];
  const size_t f = at + 4;  // first field
  // Compares the whole node length, header included: a Pci node has 4 + 2 = 6 bytes.
  auto sized = [&](size_t want) { return length == want; };
  using namespace dp;
  if (type == kAcpiType && subtype == kAcpiSubtype && sized(12)) {
    const uint32_t hid = Get32(p, f);
    const uint32_t uid = Get32(p, f + 4);
    if (hid == kPnp0A03) return "PciRoot(" + Hex(uid) + ")";
    if (hid == kPnp0A08) return "PcieRoot(" + Hex(uid) + ")";
    return "Acpi(" + Hex(hid) + "," + Hex(uid) + ")";
  }
  if (type == kHardwareType && subtype == kPciSubtype && sized(6)) {
    // The node stores the function before the device, while the text shows the device first: body
    // bytes 02 1F read Pci(0x1F,0x2).
    return "Pci(" + Hex(p[f + 1]) + "," + Hex(p[f]) + ")";
  }
  if (type == kHardwareType && subtype == kMemoryMappedSubtype && sized(24)) {
    return "MemoryMapped(" + Hex(Get32(p, f)) + "," + Hex(Get64(p, f + 4)) + "," +
           Hex(Get64(p, f + 12)) + ")";
  }
  if (type == kMessagingType) {
    if (subtype == kAtapiSubtype && sized(8)) {
      return std::string("Ata(") + (p[f] ? "Secondary" : "Primary") + "," +
             (p[f + 1] ? "Slave" : "Master") + "," + Hex(Get16(p, f + 2)) + ")";
    }
    if (subtype == kScsiSubtype && sized(8)) {
      return "Scsi(" + Hex(Get16(p, f)) + "," + Hex(Get16(p, f + 2)) + ")";
    }
    if (subtype == kUsbSubtype && sized(6)) {
      return "USB(" + Hex(p[f]) + "," + Hex(p[f + 1]) + ")";
    }
    if (subtype == kUsbClassSubtype && sized(11)) {
      return "UsbClass(" + Hex(Get16(p, f)) + "," + Hex(Get16(p, f + 2)) + "," + Hex(p[f + 4]) +
             "," + Hex(p[f + 5]) + "," + Hex(p[f + 6]) + ")";
    }
    // The serial number has a variable length, so there is no exact size to test. The header and
    // three 16-bit fields make the minimum of 10, and the rest must be whole 16-bit units.
    if (subtype == kUsbWwidSubtype && length >= 10 && length % 2 == 0) {
      std::string serial;
      // No NUL ends the serial number, so the node length does; a node of exactly 10 bytes gives
      // an empty one.
      for (size_t i = f + 6; i + 1 < at + length; i += 2) {
        const uint16_t c = Get16(p, i);
        serial += c < 0x80 ? static_cast<char>(c) : '?';
      }
      // The node stores interface, vendor and product; the text gives vendor, product and
      // interface.
      return "UsbWwid(" + Hex(Get16(p, f + 2)) + "," + Hex(Get16(p, f + 4)) + "," +
             Hex(Get16(p, f)) + ",\"" + serial + "\")";
    }
    if (subtype == kMacSubtype && sized(37)) {
      // Ethernet (type 1) shows its six bytes; other kinds all 32.
      const size_t bytes = p[f + 32] == 0x01 ? 6 : 32;
      return "MAC(" + HexBytes(p, f, f + bytes) + "," + Hex(p[f + 32]) + ")";
    }
    if (subtype == kIpv4Subtype && sized(27)) {
      // The text leads with the remote address, which the node stores second, at offset 4. The two
      // ports at offsets 8 and 10 are not shown.
      return "IPv4(" + Ipv4Text(p, f + 4) + "," + Hex(Get16(p, f + 12)) + "," +
             (p[f + 14] ? "Static" : "DHCP") + "," + Ipv4Text(p, f) + "," + Ipv4Text(p, f + 15) +
             "," + Ipv4Text(p, f + 19) + ")";
    }
    if (subtype == kIpv6Subtype && sized(60)) {
      static const char *const kOrigins[] = {"Static", "StatelessAutoConfigure",
                                             "StatefulAutoConfigure"};
      // Values 0 to 2 index the table of names; a larger one is printed as a number, which keeps
      // the lookup inside the table.
      const uint8_t origin = p[f + 38];
      return "IPv6(" + Ipv6Text(p, f + 16) + "," + Hex(Get16(p, f + 36)) + "," +
             (origin < 3 ? kOrigins[origin] : Hex(origin)) + "," + Ipv6Text(p, f) + "," +
             Hex(p[f + 39]) + "," + Ipv6Text(p, f + 40) + ")";
    }
    if (subtype == kSataSubtype && sized(10)) {
      return "Sata(" + Hex(Get16(p, f)) + "," + Hex(Get16(p, f + 2)) + "," + Hex(Get16(p, f + 4)) +
             ")";
    }
    if (subtype == kSasExSubtype && sized(24)) {
      // The address and LUN are byte arrays here and print in stored order. The last two fields
      // swap places: the relative target port at offset 18 comes before the topology at offset 16.
      return "SasEx(0x" + HexBytes(p, f, f + 8) + ",0x" + HexBytes(p, f + 8, f + 16) + "," +
             Hex(Get16(p, f + 18)) + "," + Hex(Get16(p, f + 16)) + ")";
    }
    // Vendor nodes share one subtype, so the GUID decides whether this is SAS; others take the
    // generic form. The size is tested first, which guarantees GetGuid its 16 bytes.
    if (subtype == kVendorMessagingSubtype && sized(44) &&
        GuidEqual(GetGuid(p, f), kSasVendorGuid)) {
      return "SAS(" + Hex(Get64(p, f + 20)) + "," + Hex(Get64(p, f + 28)) + "," +
             Hex(Get16(p, f + 38)) + "," + Hex(Get16(p, f + 36)) + ")";
    }
    if (subtype == kNvmeSubtype && sized(16)) {
      std::string eui;
      char text[4];
      // Joins the eight bytes with dashes in stored order, such as 00-11-22-33-44-55-66-00 for
      // instance 0 of the NVMe disk.
      for (size_t i = 0; i < 8; ++i) {
        std::snprintf(text, sizeof(text), "%s%02X", i == 0 ? "" : "-", p[f + 4 + i]);
        eui += text;
      }
      return "NVMe(" + Hex(Get32(p, f)) + "," + eui + ")";
    }
  }
  if (type == kMediaType) {
    if (subtype == kHardDriveSubtype && sized(42)) {
      const uint8_t format = p[f + 36];
      const uint8_t signatureType = p[f + 37];
      std::string signature;
      // The signature field takes 16 bytes whatever its kind. Type 2 uses them all as a GUID, type
      // 1 just the first four as a number, and for other types the content is ignored and 0 is
      // printed.
      if (signatureType == 2) {
        signature = GuidToString(GetGuid(p, f + 20));
      } else if (signatureType == 1) {
        signature = Hex(Get32(p, f + 20));
      } else {
        signature = "0";
      }
      // The partition number is decimal, start and size are hexadecimal. The partition from
      // EspNode reads HD(1,GPT,guid,0x800,0x32000), with its GUID in the third place.
      return "HD(" + std::to_string(Get32(p, f)) + "," +
             (format == 2   ? "GPT"
              : format == 1 ? "MBR"
                            : Hex(format)) +
             "," + signature + "," + Hex(Get64(p, f + 4)) + "," + Hex(Get64(p, f + 12)) + ")";
    }
    if (subtype == kCdRomSubtype && sized(24)) {
      return "CDROM(" + Hex(Get32(p, f)) + "," + Hex(Get64(p, f + 4)) + "," +
             Hex(Get64(p, f + 12)) + ")";
    }
    if (subtype == kFilePathSubtype && length >= 6 && length % 2 == 0) {
      std::string path;
      for (size_t i = f; i + 1 < at + length; i += 2) {
        const uint16_t c = Get16(p, i);
        // Stops at the NUL that FilePath appends. Without one, the node length ends the text.
        if (c == 0) break;
        path += c < 0x80 ? static_cast<char>(c) : '?';
      }
      return path;
    }
    if (subtype == kFvFileSubtype && sized(20))
      return "FvFile(" + GuidToString(GetGuid(p, f)) + ")";
    if (subtype == kFvSubtype && sized(20)) return "Fv(" + GuidToString(GetGuid(p, f)) + ")";
  }
  // Anything not recognised above keeps its type, subtype and raw body in the text, so two
  // different unknown nodes can still be told apart.
  return "Path(" + std::to_string(type) + "," + std::to_string(subtype) + "," +
         HexBytes(p, f, at + length) + ")";
}

std::optional<Variable> GlobalVariable(const SimFirmware &fw, const std::u16string &name) {
  return fw.FindVariable(name, kEfiGlobalVariableGuid);
}

// Each code unit outside ASCII becomes one question mark. The result serves error messages, not
// lookups.
std::string Narrow(const std::u16string &text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// A global variable of a fixed size with NV|BS|RT, as the boot manager
// takes it; anything else is a fault of whoever wrote it.
std::optional<Variable> CheckedVariable(const SimFirmware &fw, const std::u16string &name,
                                        size_t size) {
  // A missing variable is not an error: the callers get nullopt and turn it into their own empty
  // result. An existing one with the wrong shape throws.
  std::optional<Variable> v = GlobalVariable(fw, name);
  if (!v) return std::nullopt;
  // Size 0 stands for a UINT16 list of any length, where the byte count need only be even, so an
  // empty list passes. Any other size must match exactly, and that lets ReadBootNext and
  // ReadOsIndications read from offset 0 without a check of their own.
  if ((size != 0 && v->data.size() != size) || (size == 0 && v->data.size() % 2 != 0)) {
    throw std::runtime_error(Narrow(name) + ": " + std::to_string(v->data.size()) +
                             " bytes, not a " +
                             (size == 2   ? "UINT16"
                              : size == 8 ? "UINT64"
                                          : "UINT16 list"));
  }
  // Compares for equality, so an extra attribute bit is refused just like a missing one.
  if (v->attributes != kBootVariableAttributes) {
    throw std::runtime_error(Narrow(name) + ": attributes " + Hex(v->attributes) +
                             ", not NV|BS|RT (0x7)");
  }
  return v;
}

}  // namespace

namespace dp {

// The node builders below all end up here, so the length is worked out in one place. It counts the
// 4 header bytes as well: the 2-byte body of Pci gives 6, stored as 06 00.
Bytes8 Node(uint8_t type, uint8_t subtype, const Bytes8 &body) {
  const size_t length = body.size() + 4;
  // Without this test the cast below would cut the length: 65536 would be stored as 0, which Text
  // and NodeKinds treat as malformed.
  if (length > 0xFFFF) throw std::length_error("device path node longer than 65535 bytes");
  Bytes8 out = {type, subtype};
  Put16(out, static_cast<uint16_t>(length));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes8 End() { return Node(kEndType, kEndEntireSubtype, {}); }
Bytes8 EndInstance() { return Node(kEndType, kEndInstanceSubtype, {}); }

Bytes8 Acpi(uint32_t hid, uint32_t uid) {
  Bytes8 body;
  Put32(body, hid);
  Put32(body, uid);
  return Node(kAcpiType, kAcpiSubtype, body);
}

Bytes8 PciRoot(uint32_t uid) { return Acpi(kPnp0A03, uid); }
Bytes8 PcieRoot(uint32_t uid) { return Acpi(kPnp0A08, uid); }

Bytes8 Pci(uint8_t device, uint8_t function) {
  return Node(kHardwareType, kPciSubtype, {function, device});
}

Bytes8 MemoryMapped(uint32_t memoryType, uint64_t start, uint64_t end) {
  Bytes8 body;
  Put32(body, memoryType);
  Put64(body, start);
  Put64(body, end);
  return Node(kHardwareType, kMemoryMappedSubtype, body);
}

Bytes8 Atapi(bool secondary, bool slave, uint16_t lun) {
  Bytes8 body = {static_cast<uint8_t>(secondary ? 1 : 0), static_cast<uint8_t>(slave ? 1 : 0)};
  Put16(body, lun);
  return Node(kMessagingType, kAtapiSubtype, body);
}

Bytes8 Scsi(uint16_t target, uint16_t lun) {
  Bytes8 body;
  Put16(body, target);
  Put16(body, lun);
  return Node(kMessagingType, kScsiSubtype, body);
}

Bytes8 Usb(uint8_t parentPort, uint8_t interface) {
  return Node(kMessagingType, kUsbSubtype, {parentPort, interface});
}

Bytes8 UsbClass(uint16_t vendorId, uint16_t productId, uint8_t deviceClass, uint8_t subClass,
                uint8_t protocol) {
  Bytes8 body;
  Put16(body, vendorId);
  Put16(body, productId);
  Put8(body, deviceClass);
  Put8(body, subClass);
  Put8(body, protocol);
  return Node(kMessagingType, kUsbClassSubtype, body);
}

Bytes8 UsbWwid(uint16_t interface, uint16_t vendorId, uint16_t productId,
               const std::u16string &serial) {
  Bytes8 body;
  Put16(body, interface);
  Put16(body, vendorId);
  Put16(body, productId);
  PutUcs2(body, serial);
  return Node(kMessagingType, kUsbWwidSubtype, body);
}

Bytes8 Mac(const std::array<uint8_t, 6> &address, uint8_t ifType) {
  Bytes8 body(address.begin(), address.end());
  // The node reserves 32 bytes for an address of any kind. The six used here are padded with zeros
  // so that the interface type lands at offset 32, where NodeText reads it.
  body.resize(32, 0);
  Put8(body, ifType);
  return Node(kMessagingType, kMacSubtype, body);
}

Bytes8 Ipv4(const std::array<uint8_t, 4> &local, const std::array<uint8_t, 4> &remote,
            uint16_t localPort, uint16_t remotePort, uint16_t protocol, bool staticAddress,
            const std::array<uint8_t, 4> &gateway, const std::array<uint8_t, 4> &subnet) {
  // The fields are packed without alignment: 4 + 4 + 2 + 2 + 2 + 1 + 4 + 4 = 23 bytes, which with
  // the header makes the 27 that NodeText tests for. A change of layout has to be made in both
  // places.
  Bytes8 body;
  PutArray(body, local);
  PutArray(body, remote);
  Put16(body, localPort);
  Put16(body, remotePort);
  Put16(body, protocol);
  Put8(body, staticAddress ? 1 : 0);
  PutArray(body, gateway);
  PutArray(body, subnet);
  return Node(kMessagingType, kIpv4Subtype, body);
}

Bytes8 Ipv6(const std::array<uint8_t, 16> &local, const std::array<uint8_t, 16> &remote,
            uint16_t localPort, uint16_t remotePort, uint16_t protocol, uint8_t addressOrigin,
            uint8_t prefixLength, const std::array<uint8_t, 16> &gateway) {
  // Here the body has 16 + 16 + 2 + 2 + 2 + 1 + 1 + 16 = 56 bytes, hence the 60 in NodeText.
  Bytes8 body;
  PutArray(body, local);
  PutArray(body, remote);
  Put16(body, localPort);
  Put16(body, remotePort);
  Put16(body, protocol);
  Put8(body, addressOrigin);
  Put8(body, prefixLength);
  PutArray(body, gateway);
  return Node(kMessagingType, kIpv6Subtype, body);
}

Bytes8 Sata(uint16_t hbaPort, uint16_t multiplierPort, uint16_t lun) {
  Bytes8 body;
  Put16(body, hbaPort);
  Put16(body, multiplierPort);
  Put16(body, lun);
  return Node(kMessagingType, kSataSubtype, body);
}

Bytes8 Nvme(uint32_t namespaceId, const std::array<uint8_t, 8> &eui64) {
  Bytes8 body;
  Put32(body, namespaceId);
  PutArray(body, eui64);
  return Node(kMessagingType, kNvmeSubtype, body);
}

Bytes8 SasEx(const std::array<uint8_t, 8> &address, const std::array<uint8_t, 8> &lun,
             uint16_t deviceTopology, uint16_t relativeTargetPort) {
  Bytes8 body;
  PutArray(body, address);
  PutArray(body, lun);
  Put16(body, deviceTopology);
  Put16(body, relativeTargetPort);
  return Node(kMessagingType, kSasExSubtype, body);
}

// Builds a vendor messaging node with 16 + 4 + 8 + 8 + 2 + 2 = 40 bytes of body, 44 in all.
// Address and LUN are numbers written low byte first, unlike the byte arrays SasEx copies in
// order.
Bytes8 Sas(uint64_t address, uint64_t lun, uint16_t deviceTopology, uint16_t relativeTargetPort) {
  Bytes8 body;
  PutGuid(body, kSasVendorGuid);
  Put32(body, 0);  // reserved
  Put64(body, address);
  Put64(body, lun);
  Put16(body, deviceTopology);
  Put16(body, relativeTargetPort);
  return Node(kMessagingType, kVendorMessagingSubtype, body);
}

namespace {

Bytes8 HardDrive(uint32_t partition, uint64_t start, uint64_t size, const Bytes8 &signature,
                 uint8_t format, uint8_t signatureType) {
  Bytes8 body;
  Put32(body, partition);
  Put64(body, start);
  Put64(body, size);
  Bytes8 padded = signature;
  // A GUID fills the field, while the 4-byte MBR signature gets 12 zero bytes behind it. The
  // padding puts format and signature type at offsets 36 and 37 in both cases.
  padded.resize(16, 0);
  body.insert(body.end(), padded.begin(), padded.end());
  Put8(body, format);
  Put8(body, signatureType);
  return Node(kMediaType, kHardDriveSubtype, body);
}

}  // namespace

Bytes8 HardDriveGpt(uint32_t partition, uint64_t start, uint64_t size, const EFI_GUID &signature) {
  Bytes8 guid;
  PutGuid(guid, signature);
  // The two last arguments are the format and the signature type. NodeText reads 2 and 2 back as
  // GPT with a GUID, and the 1 and 1 of HardDriveMbr as MBR with a 32-bit number.
  return HardDrive(partition, start, size, guid, 0x02, 0x02);
}

Bytes8 HardDriveMbr(uint32_t partition, uint64_t start, uint64_t size, uint32_t signature) {
  Bytes8 bytes;
  Put32(bytes, signature);
  return HardDrive(partition, start, size, bytes, 0x01, 0x01);
}

Bytes8 CdRom(uint32_t bootEntry, uint64_t start, uint64_t size) {
  Bytes8 body;
  Put32(body, bootEntry);
  Put64(body, start);
  Put64(body, size);
  return Node(kMediaType, kCdRomSubtype, body);
}

Bytes8 FilePath(const std::u16string &path) {
  Bytes8 body;
  PutUcs2(body, path);
  // The NUL is part of the node and counts in its length. An empty path therefore gives 4 + 2 = 6
  // bytes, the smallest size NodeText accepts for this kind.
  Put16(body, 0);
  return Node(kMediaType, kFilePathSubtype, body);
}

Bytes8 FvFile(const EFI_GUID &file) {
  Bytes8 body;
  PutGuid(body, file);
  return Node(kMediaType, kFvFileSubtype, body);
}

Bytes8 Fv(const EFI_GUID &volume) {
  Bytes8 body;
  PutGuid(body, volume);
  return Node(kMediaType, kFvSubtype, body);
}

// Adds the final end node itself, so callers list just the nodes before it. An EndInstance among
// them starts another instance, and an empty list gives the 4-byte end node alone.
Bytes8 Path(std::initializer_list<Bytes8> nodes) {
  Bytes8 out;
  for (const Bytes8 &node : nodes) out.insert(out.end(), node.begin(), node.end());
  const Bytes8 end = End();
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

// Walks the path by the length stored in each node. Nodes are joined by a slash and instances by a
// comma, for example PciRoot(0x0)/Pci(0x1F,0x2).
std::string Text(const Bytes8 &path) {
  std::string out;
  size_t at = 0;
  while (at + 4 <= path.size()) {
    const uint16_t length = Get16(path, at + 2);
    // A length below 4 cannot cover the node's own header, and 0 would keep the loop in place
    // forever. A node reaching past the buffer would make NodeText read outside it.
    if (length < 4 || at + length > path.size()) break;
    if (path[at] == kEndType) {
      if (path[at + 1] == kEndEntireSubtype) return out;
      out += ",";  // another instance follows
      at += length;
      continue;
    }
    // No slash at the very start or right after the comma that separates two instances.
    if (!out.empty() && out.back() != ',') out += "/";
    out += NodeText(path, at, length);
    at += length;
  }
  // Reached when the bytes run out or a length is bad before the end node. What was read so far is
  // kept in front of the marker. An empty buffer gives the marker alone, while a lone end node
  // returns an empty string above.
  return out + (out.empty() ? "" : "/") + "<malformed>";
}

// Makes the same walk as Text, but a malformed path loses the kinds already collected. Instance
// separators are listed, the final end node is not. An empty result can thus mean a malformed path
// or one with nothing before its end node.
std::vector<std::pair<uint8_t, uint8_t>> NodeKinds(const Bytes8 &path) {
  std::vector<std::pair<uint8_t, uint8_t>> kinds;
  size_t at = 0;
  while (at + 4 <= path.size()) {
    const uint16_t length = Get16(path, at + 2);
    if (length < 4 || at + length > path.size()) return {};
    if (path[at] == kEndType && path[at + 1] == kEndEntireSubtype) return kinds;
    kinds.emplace_back(path[at], path[at + 1]);
    at += length;
  }
  return {};
}

}  // namespace dp

const char *BootDeviceName(BootDevice device) {
  // There is no default label, so a compiler that checks enum switches can point out a missing
  // device. The return behind the switch serves values outside the enum.
  switch (device) {
    case BootDevice::kPxeIpv4:
      return "PxeIpv4";
    case BootDevice::kPxeIpv6:
      return "PxeIpv6";
    case BootDevice::kSataHardDrive:
      return "SataHardDrive";
    case BootDevice::kNvmeHardDrive:
      return "NvmeHardDrive";
    case BootDevice::kScsiHardDrive:
      return "ScsiHardDrive";
    case BootDevice::kSasHardDrive:
      return "SasHardDrive";
    case BootDevice::kUsbMassStorage:
      return "UsbMassStorage";
    case BootDevice::kUsbClassStorage:
      return "UsbClassStorage";
    case BootDevice::kSataCdRom:
      return "SataCdRom";
    case BootDevice::kAtapiCdRom:
      return "AtapiCdRom";
    case BootDevice::kBmcVirtualMedia:
      return "BmcVirtualMedia";
    case BootDevice::kUefiShell:
      return "UefiShell";
    case BootDevice::kFirmwareApp:
      return "FirmwareApp";
  }
  return "?";
}

namespace {

// The n-th partition GUID of the test disks: fixed, distinct per instance.
EFI_GUID PartitionGuid(unsigned kind, unsigned instance) {
  // The kind keeps disks of different types apart and the low byte keeps their instances apart:
  // kind 4, instance 2 starts with 0x5A1E0402. Instances 256 apart share a GUID.
  return EFI_GUID{0x5A1E0000u | (kind << 8) | (instance & 0xFF),
                  0x2B3C,
                  0x4D5E,
                  {0x8F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5, static_cast<uint8_t>(instance)}};
}

// An EFI system partition of 100 MiB at 1 MiB, 512-byte blocks.
Bytes8 EspNode(unsigned kind, unsigned instance) {
  // In 512-byte blocks, 0x800 is 2048 blocks or 1 MiB, and 0x32000 is 204800 blocks or 100 MiB.
  return dp::HardDriveGpt(1, 0x800, 0x32000, PartitionGuid(kind, instance));
}

std::array<uint8_t, 6> MacOf(unsigned instance) {
  // Only the last byte varies, and it wraps: instance 0 ends in 56, instance 170 in 00.
  return {0x52, 0x54, 0x00, 0x12, 0x34, static_cast<uint8_t>(0x56 + instance)};
}

std::string MacText(unsigned instance) {
  const std::array<uint8_t, 6> mac = MacOf(instance);
  char text[16];
  std::snprintf(text, sizeof(text), "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

// Turns each char into one code unit without decoding, so it is right for ASCII only, which is
// what the callers here pass.
std::u16string Widen(const std::string &text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

Bytes8 BootDevicePath(BootDevice device, unsigned instance, uint16_t bmcVendorId) {
  // Node fields of one byte take this narrowed number, so instances 256 apart get the same value
  // there.
  const uint8_t n = static_cast<uint8_t>(instance);
  switch (device) {
    case BootDevice::kPxeIpv4:
      // The IPv4 and IPv6 entries of one instance share the PCI device and the MAC, as two boot
      // options of a single network card. Instances 0 to 2 take devices 2 to 4; device 5 belongs
      // to the SCSI controller below.
      return dp::Path({dp::PciRoot(), dp::Pci(static_cast<uint8_t>(0x02 + n), 0),
                       dp::Mac(MacOf(instance)), dp::Ipv4()});
    case BootDevice::kPxeIpv6:
      return dp::Path({dp::PciRoot(), dp::Pci(static_cast<uint8_t>(0x02 + n), 0),
                       dp::Mac(MacOf(instance)), dp::Ipv6()});
    case BootDevice::kSataHardDrive:
      return dp::Path({dp::PciRoot(), dp::Pci(0x1F, 0x2), dp::Sata(n, 0xFFFF, 0), EspNode(1, n)});
    case BootDevice::kNvmeHardDrive:
      return dp::Path({dp::PciRoot(), dp::Pci(static_cast<uint8_t>(0x08 + n), 0),
                       dp::Nvme(1, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, n}), EspNode(2, n)});
    case BootDevice::kScsiHardDrive:
      return dp::Path({dp::PciRoot(), dp::Pci(0x05, 0), dp::Scsi(n, 0), EspNode(3, n)});
    case BootDevice::kSasHardDrive:
      return dp::Path({dp::PciRoot(), dp::Pci(0x06, 0),
                       dp::SasEx({0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0x56, n}, {}, 0x0002, 0),
                       EspNode(4, n)});
    case BootDevice::kUsbMassStorage:
      return dp::Path({dp::PciRoot(), dp::Pci(0x1D, 0x0), dp::Usb(static_cast<uint8_t>(1 + n), 0),
                       EspNode(5, n)});
    case BootDevice::kUsbClassStorage:
      // Mass storage, SCSI transparent command set, bulk-only transport.
      return dp::Path({dp::UsbClass(0xFFFF, 0xFFFF, 0x08, 0x06, 0x50)});
    case BootDevice::kSataCdRom:
      // Uses the same controller as the SATA disks. Disks count from port 0 and optical drives
      // from port 2, so the ports stay distinct with at most two disks.
      return dp::Path({dp::PciRoot(), dp::Pci(0x1F, 0x2),
                       dp::Sata(static_cast<uint8_t>(2 + n), 0xFFFF, 0),
                       dp::CdRom(1, 0x13, 0x2D00)});
    case BootDevice::kAtapiCdRom:
      // The IDE optical drive where machines put it: secondary channel.
      return dp::Path({dp::PciRoot(), dp::Pci(0x01, 0x1), dp::Atapi(true, n != 0, 0)});
    // The interface number appears in both USB nodes and has to agree: instance 0 is interface 1
    // in each. The serial number carries the full instance number.
    case BootDevice::kBmcVirtualMedia:
      // Interface 0 of the BMC's device is its IPMI interface; the media follow.
      return dp::Path(
          {dp::PciRoot(), dp::Pci(0x1D, 0x0), dp::Usb(0x07, static_cast<uint8_t>(1 + n)),
           dp::UsbWwid(static_cast<uint16_t>(1 + n), bmcVendorId, kBmcUsbProductIdForMedia,
                       u"VIRTUALMEDIA" + Widen(std::to_string(instance)))});
    // The shell and the firmware application are found by fixed GUIDs, so the instance has no
    // effect on their paths.
    case BootDevice::kUefiShell:
      return dp::Path(
          {dp::MemoryMapped(0x0B, 0x900000, 0x10FFFFF), dp::FvFile(kUefiShellFileGuid)});
    case BootDevice::kFirmwareApp:
      return dp::Path({dp::Fv(kDxeFvNameGuid), dp::FvFile(kUiAppFileGuid)});
  }
  // Reached by a value outside the enum; the result is a well-formed path holding just the end
  // node.
  return dp::Path({});
}

// Combines the path of a device with a description for the same instance. The PXE descriptions
// take their MAC from MacOf, as the path does, so both show the same address. The optional data is
// left as BootOption sets it up.
BootOption MakeBootOption(uint16_t number, BootDevice device, unsigned instance,
                          uint16_t bmcVendorId) {
  BootOption option;
  option.number = number;
  option.filePathList = BootDevicePath(device, instance, bmcVendorId);
  const std::string n = std::to_string(instance);
  std::string description;
  switch (device) {
    case BootDevice::kPxeIpv4:
      description = "UEFI PXEv4 (MAC:" + MacText(instance) + ")";
      break;
    case BootDevice::kPxeIpv6:
      description = "UEFI PXEv6 (MAC:" + MacText(instance) + ")";
      break;
    case BootDevice::kSataHardDrive:
      description = "UEFI QEMU HARDDISK QM0000" + n;
      break;
    case BootDevice::kNvmeHardDrive:
      description = "UEFI QEMU NVMe Ctrl " + n;
      break;
    case BootDevice::kScsiHardDrive:
      description = "UEFI QEMU QEMU HARDDISK " + n;
      break;
    case BootDevice::kSasHardDrive:
      description = "UEFI SAS Disk " + n;
      break;
    case BootDevice::kUsbMassStorage:
      description = "UEFI USB Flash Drive " + n;
      break;
    case BootDevice::kUsbClassStorage:
      description = "UEFI USB Storage";
      break;
    case BootDevice::kSataCdRom:
      description = "UEFI QEMU DVD-ROM QM0000" + n;
      break;
    case BootDevice::kAtapiCdRom:
      description = "UEFI QEMU DVD-ROM ATAPI " + n;
      break;
    case BootDevice::kBmcVirtualMedia:
      description = "UEFI BMC Virtual Media " + n;
      break;
    case BootDevice::kUefiShell:
      description = "EFI Internal Shell";
      break;
    case BootDevice::kFirmwareApp:
      description = "UiApp";
      // Replaces the attributes outright; the other devices keep the default of BootOption.
      option.attributes = kLoadOptionActive | kLoadOptionHidden | kLoadOptionCategoryApp;
      break;
  }
  option.description = Widen(description);
  return option;
}

Bytes8 LoadOptionBytes(const BootOption &option) {
  // The length field has 16 bits. A longer path would be stored with a cut length, and a reader
  // would take its tail for optional data.
  if (option.filePathList.size() > 0xFFFF) {
    throw std::length_error("FilePathListLength is a UINT16");
  }
  // The order is attributes, path length, description with NUL, path, optional data. For the
  // firmware application that is 4 + 2 + 12 + 44 = 62 bytes: "UiApp" and its NUL take 12, the two
  // 20-byte nodes and the end node 44.
  Bytes8 out;
  Put32(out, option.attributes);
  Put16(out, static_cast<uint16_t>(option.filePathList.size()));
  PutUcs2(out, option.description);
  Put16(out, 0);
  out.insert(out.end(), option.filePathList.begin(), option.filePathList.end());
  out.insert(out.end(), option.optionalData.begin(), option.optionalData.end());
  return out;
}

// Reverses LoadOptionBytes. Data that is too short, has no NUL after the description or claims
// more path than there is gives nullopt. The path is copied by its length alone; its nodes are not
// checked here.
std::optional<BootOption> ParseLoadOption(uint16_t number, const Bytes8 &bytes) {
  if (bytes.size() < 8) return std::nullopt;  // attributes, length, a NUL at least
  BootOption option;
  option.number = number;
  option.attributes = Get32(bytes, 0);
  const uint16_t pathLength = Get16(bytes, 4);
  size_t at = 6;
  for (;;) {
    // Tested before each read, so a description without a NUL ends in nullopt instead of a read
    // past the data.
    if (at + 2 > bytes.size()) return std::nullopt;
    const uint16_t c = Get16(bytes, at);
    at += 2;
    if (c == 0) break;
    option.description.push_back(static_cast<char16_t>(c));
  }
  // From here on at points just behind the NUL. This test keeps both copies below inside the
  // buffer.
  if (at + pathLength > bytes.size()) return std::nullopt;
  option.filePathList.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + pathLength));
  // No length is stored for the optional data: it is whatever follows the path, possibly nothing.
  option.optionalData.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + pathLength),
                             bytes.end());
  return option;
}

std::u16string BootOptionName(uint16_t number) {
  char text[12];
  // Four upper-case hexadecimal digits with leading zeros, so option 10 is Boot000A. Writing and
  // reading options both take the name from here, which keeps them in step.
  std::snprintf(text, sizeof(text), "Boot%04X", number);
  return Widen(text);
}

// Writes one variable per option and then BootOrder. Without an explicit order the options are
// listed as they were passed in.
void InstallBootOptions(SimFirmware &fw, const std::vector<BootOption> &options,
                        const std::optional<std::vector<uint16_t>> &order) {
  Bytes8 list;
  for (const BootOption &option : options) {
    fw.PutVariable(BootOptionName(option.number), kEfiGlobalVariableGuid, kBootVariableAttributes,
                   LoadOptionBytes(option));
    if (!order) Put16(list, option.number);
  }
  // An explicit order is written as given: its numbers are not compared with the options, so it
  // can leave some out or name one that was not installed here.
  if (order) {
    for (uint16_t number : *order) Put16(list, number);
  }
  fw.PutVariable(u"BootOrder", kEfiGlobalVariableGuid, kBootVariableAttributes, std::move(list));
}

void InstallOsIndicationsSupported(SimFirmware &fw, uint64_t supported) {
  Bytes8 value;
  Put64(value, supported);
  fw.PutVariable(u"OsIndicationsSupported", kEfiGlobalVariableGuid,
                 kOsIndicationsSupportedAttributes, std::move(value));
}

std::optional<uint16_t> ReadBootNext(const SimFirmware &fw) {
  const std::optional<Variable> v = CheckedVariable(fw, u"BootNext", 2);
  if (!v) return std::nullopt;
  return Get16(v->data, 0);
}

std::optional<uint64_t> ReadOsIndications(const SimFirmware &fw) {
  const std::optional<Variable> v = CheckedVariable(fw, u"OsIndications", 8);
  if (!v) return std::nullopt;
  return Get64(v->data, 0);
}

std::vector<uint16_t> ReadBootOrder(const SimFirmware &fw) {
  const std::optional<Variable> v = CheckedVariable(fw, u"BootOrder", 0);
  std::vector<uint16_t> order;
  // A missing BootOrder and an empty one both give an empty vector.
  if (!v) return order;
  for (size_t i = 0; i + 1 < v->data.size(); i += 2) order.push_back(Get16(v->data, i));
  return order;
}

// Uses the unchecked lookup, since an option has no fixed size, so its attributes are not tested
// either. A missing variable and one that does not parse both give nullopt.
std::optional<BootOption> ReadBootOption(const SimFirmware &fw, uint16_t number) {
  const std::optional<Variable> v = GlobalVariable(fw, BootOptionName(number));
  if (!v) return std::nullopt;
  return ParseLoadOption(number, v->data);
}

// The firmware is handed pointers into the returned object: the path bytes, the Block I/O
// interface and, through it, the media. The object therefore has to outlive their use, and its
// path must not be resized. Living on the heap, it keeps its address when the unique_ptr moves.
std::unique_ptr<ConnectedBlockDevice> ConnectBlockDevice(SimFirmware &fw, const Bytes8 &path,
                                                         bool optical) {
  auto device = std::make_unique<ConnectedBlockDevice>();
  device->path = path;
  device->media.MediaId = 1;
  device->media.RemovableMedia = optical ? 1 : 0;
  device->media.MediaPresent = 1;
  device->media.ReadOnly = optical ? 1 : 0;
  device->media.BlockSize = optical ? 2048 : 512;
  // LastBlock is the number of the last block, one less than the count: 0x40000 blocks of 2048
  // bytes make 512 MiB, and 0x200000 blocks of 512 bytes make 1 GiB.
  device->media.LastBlock = optical ? 0x3FFFF : 0x1FFFFF;
  device->blockIo.Revision = 0x00010000;
  device->blockIo.Media = &device->media;
  device->handle =
      fw.InstallProtocol(nullptr, kFirmwareDevicePathProtocolGuid, device->path.data());
  // Passes the handle from the first call, so the device path and Block I/O sit on the same handle
  // and a search by one finds the other.
  fw.InstallProtocol(device->handle, kFirmwareBlockIoProtocolGuid, &device->blockIo);
  return device;
}

}  // namespace sim

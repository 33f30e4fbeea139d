// ipmi_probe.efi: a UEFI Shell application that shows what the IPMI driver
// published on a real firmware. It prints the BmcSelfTestLog record decoded,
// sends Get Device ID through both send operations of IpmiTransport and
// asks GetBmcStatus. Every line starts with "IPMI-PROBE: " so that a test
// can grep the serial log for it; values are hexadecimal unless named.
//
// Freestanding, built like the driver but as an EFI application: the only
// services used are gST->ConOut and LocateProtocol.
#include <stdint.h>

#include "include/bmc_self_test_log.h"
#include "include/ipmi_transport.h"
#include "platform/uefi/efi_simple_text.h"
#include "platform/uefi/efi_tables.h"

namespace {

// One output line, built in ASCII and widened to UCS-2 when it is printed.
class Line {
 public:
  Line() { Text("IPMI-PROBE: "); }

  Line &Text(const char *text) {
    while (*text != '\0') Put(*text++);
    return *this;
  }

  // Hexadecimal without prefix or leading zeros beyond minDigits.
  Line &Hex(uint64_t value, int minDigits = 1) {
    char digits[16];
    int count = 0;
    do {
      digits[count++] = "0123456789ABCDEF"[value & 0xF];
      value >>= 4;
    } while (value != 0 && count < 16);
    for (int i = count; i < minDigits; ++i) Put('0');
    while (count > 0) Put(digits[--count]);
    return *this;
  }

  Line &Dec(uint64_t value) {
    char digits[20];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 && count < 20);
    while (count > 0) Put(digits[--count]);
    return *this;
  }

  // Bytes as space-separated pairs of hexadecimal digits.
  Line &Bytes(const uint8_t *bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      if (i != 0) Put(' ');
      Hex(bytes[i], 2);
    }
    return *this;
  }

  void Print(EFI_SYSTEM_TABLE *systemTable) {
    Put('\r');
    Put('\n');
    buffer_[length_] = 0;
    if (systemTable->ConOut != nullptr) {
      systemTable->ConOut->OutputString(systemTable->ConOut, buffer_);
    }
  }

 private:
  // Room for the longest line this program prints; longer text is cut but
  // the line end always fits.
  static constexpr uint32_t kCapacity = 240;

  void Put(char c) {
    if (length_ < kCapacity) buffer_[length_++] = static_cast<CHAR16>(static_cast<uint8_t>(c));
  }

  CHAR16 buffer_[kCapacity + 1] = {};
  uint32_t length_ = 0;
};

const char *SelfTestCodeName(uint32_t code) {
  switch (code) {
    case 0x00021000: return "hard fail";
    case 0x00021001: return "soft fail";
    case 0x00021002: return "communication error";
    case 0x00021003: return "SEL device inaccessible";
    case 0x00021004: return "SDR repository inaccessible";
    case 0x00021005: return "BMC FRU device inaccessible";
    case 0x00021006: return "IPMB signal lines do not respond";
    case 0x00021007: return "SDR repository empty";
    case 0x00021008: return "BMC FRU internal use area corrupted";
    case 0x00021009: return "boot-block firmware corrupted";
    case 0x0002100A: return "operational firmware corrupted";
    case 0x0002100B: return "update or self-initialisation in progress";
    default: return "unknown";
  }
}

const char *BmcStatusName(uint32_t status) {
  switch (status) {
    case 0: return "Ok";
    case 1: return "SoftFail";
    case 2: return "HardFail";
    case 3: return "UpdateMode";
    default: return "unknown";
  }
}

// The fields of a Get Device ID response (completion code first).
void PrintDeviceId(EFI_SYSTEM_TABLE *st, const char *source, const uint8_t *response,
                   uint32_t size) {
  if (size < 12) {
    Line().Text(source).Text(" DeviceId too short size=").Dec(size).Print(st);
    return;
  }
  Line()
      .Text(source)
      .Text(" DeviceId id=")
      .Hex(response[1], 2)
      .Text(" revision=")
      .Hex(response[2] & 0x0F)
      .Text(" firmware=")
      .Dec(response[3] & 0x7F)
      .Text(".")
      .Hex(response[4], 2)
      .Text(" update=")
      .Dec(response[3] >> 7)
      .Text(" ipmi=")
      .Dec(response[5] & 0x0F)
      .Text(".")
      .Dec(response[5] >> 4)
      .Text(" manufacturer=")
      .Hex(static_cast<uint32_t>(response[7]) | (static_cast<uint32_t>(response[8]) << 8) |
               (static_cast<uint32_t>(response[9] & 0x0F) << 16),
           6)
      .Text(" product=")
      .Hex(static_cast<uint32_t>(response[10]) | (static_cast<uint32_t>(response[11]) << 8), 4)
      .Print(st);
}

void PrintSelfTestLog(EFI_SYSTEM_TABLE *st) {
  void *interface = nullptr;
  EFI_STATUS status =
      st->BootServices->LocateProtocol(&kBmcSelfTestLogProtocolGuid, nullptr, &interface);
  if (EfiError(status) || interface == nullptr) {
    Line().Text("BmcSelfTestLog not found status=").Hex(status).Print(st);
    return;
  }
  const auto *log = static_cast<const BmcSelfTestLog *>(interface);
  Line().Text("BmcSelfTestLog found codes=").Dec(log->SelfTestCodesCount).Print(st);
  uint32_t count = log->SelfTestCodesCount;
  if (count > kSelfTestLogMaxCodes) count = kSelfTestLogMaxCodes;  // never read past the record
  for (uint32_t i = 0; i < count; ++i) {
    Line()
        .Text("BmcSelfTestLog code[")
        .Dec(i)
        .Text("]=")
        .Hex(log->SelfTestCodes[i], 8)
        .Text(" ")
        .Text(SelfTestCodeName(log->SelfTestCodes[i]))
        .Print(st);
  }
  Line().Text("BmcSelfTestLog DeviceIdValid=").Dec(log->DeviceIdValid).Print(st);
  Line()
      .Text("BmcSelfTestLog DeviceIdResponse=")
      .Bytes(log->DeviceIdResponse, sizeof(log->DeviceIdResponse))
      .Print(st);
  if (log->DeviceIdValid != 0) {
    PrintDeviceId(st, "BmcSelfTestLog", log->DeviceIdResponse, sizeof(log->DeviceIdResponse));
  }
  Line()
      .Text("BmcSelfTestLog BmcStatus=")
      .Dec(log->BmcStatus)
      .Text(" ")
      .Text(BmcStatusName(log->BmcStatus))
      .Print(st);
}

void ProbeTransport(EFI_SYSTEM_TABLE *st) {
  void *interface = nullptr;
  EFI_STATUS status =
      st->BootServices->LocateProtocol(&kIpmiTransportProtocolGuid, nullptr, &interface);
  if (EfiError(status) || interface == nullptr) {
    Line().Text("IpmiTransport not found status=").Hex(status).Print(st);
    return;
  }
  auto *transport = static_cast<IpmiTransport *>(interface);
  Line().Text("IpmiTransport found Revision=").Hex(transport->Revision).Print(st);

  // Get Device ID: NetFn 0x06 (application), LUN 0, command 0x01, no data.
  uint8_t response[32] = {};
  uint8_t size8 = sizeof(response);
  status = transport->SendCommand(transport, 0x06, 0, 0x01, nullptr, 0, response, &size8);
  Line()
      .Text("SendCommand status=")
      .Hex(status)
      .Text(" size=")
      .Dec(size8)
      .Text(" cc=")
      .Hex(size8 > 0 ? response[0] : 0, 2)
      .Text(" data=")
      .Bytes(response + 1, size8 > 1 && size8 <= sizeof(response) ? size8 - 1u : 0u)
      .Print(st);
  if (!EfiError(status)) PrintDeviceId(st, "SendCommand", response, size8);

  uint8_t response2[32] = {};
  uint32_t size32 = sizeof(response2);
  uint8_t completionCode = 0xFF;
  status = transport->SendCommandOnInterface(transport, 0x06, 0, 0x01, nullptr, 0, response2,
                                             &size32, &completionCode, 0);
  Line()
      .Text("SendCommandOnInterface status=")
      .Hex(status)
      .Text(" size=")
      .Dec(size32)
      .Text(" cc=")
      .Hex(completionCode, 2)
      .Text(" data=")
      .Bytes(response2 + 1, size32 > 1 && size32 <= sizeof(response2) ? size32 - 1u : 0u)
      .Print(st);
  if (!EfiError(status)) PrintDeviceId(st, "SendCommandOnInterface", response2, size32);

  uint32_t bmcStatus = 0xFFFFFFFF;
  BmcComAddress address = {};
  status = transport->GetBmcStatus(transport, &bmcStatus, &address);
  Line()
      .Text("GetBmcStatus status=")
      .Hex(status)
      .Text(" BmcStatus=")
      .Dec(bmcStatus)
      .Text(" ")
      .Text(BmcStatusName(bmcStatus))
      .Text(" ChannelMediumType=")
      .Dec(address.ChannelMediumType)
      .Text(" SlaveAddress=")
      .Hex(address.SlaveAddress, 2)
      .Print(st);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ProbeEntryPoint(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE *systemTable) {
  (void)imageHandle;
  if (systemTable == nullptr || systemTable->BootServices == nullptr) return EFI_INVALID_PARAMETER;
  Line().Text("start").Print(systemTable);
  PrintSelfTestLog(systemTable);
  ProbeTransport(systemTable);
  Line().Text("done").Print(systemTable);
  return EFI_SUCCESS;
}

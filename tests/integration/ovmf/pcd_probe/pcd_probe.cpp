// SPDX-License-Identifier: BSD-2-Clause-Patent
// pcd_probe.efi, a UEFI Shell application for the OVMF checks: prints the
// size and value of dynamic PCD tokens 20 and 21 through the token-number
// PCD protocol, and whether the PCD database holds the driver's own token
// space. Run before and after the driver is loaded, it shows whether the
// driver changed another driver's setting. Each value is read with the
// get of its own width, so the probe itself changes and misreads nothing.
// When pcd_spy.efi was loaded before, the probe also prints the calls it saw
// on those tokens.
//
// Output, one line each:
//   PCD-PROBE: token <n> size <bytes> value 0x<hex>
//   PCD-PROBE: token space <held|absent>
//   PCD-PROBE: spy calls <count>            (with pcd_spy.efi loaded)
//   PCD-PROBE: call <member> token <n> value 0x<hex> status 0x<hex>
//   PCD-PROBE: no PCD protocol
#include <stdint.h>

#include "tests/integration/ovmf/pcd_probe/pcd_spy_log.h"
#include "uefi/efi_simple_text.h"
#include "uefi/efi_tables.h"
#include "uefi/protocols/pcd.h"

namespace {

constexpr UINTN kProbedTokens[] = {20, 21};

void Print(EFI_SYSTEM_TABLE *st, const char *text) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = st->ConOut;
  if (out == nullptr) return;
  CHAR16 line[128];
  uint32_t n = 0;
  for (; *text != '\0' && n < 120; ++text) {
    if (*text == '\n') line[n++] = u'\r';
    line[n++] = static_cast<CHAR16>(static_cast<uint8_t>(*text));
  }
  line[n] = 0;
  out->OutputString(out, line);
}

// Appends text to buffer at *at (bounded by the caller's 96 bytes).
void Append(char *buffer, uint32_t *at, const char *text) {
  while (*text != '\0' && *at < 95) buffer[(*at)++] = *text++;
  buffer[*at] = '\0';
}

void AppendNumber(char *buffer, uint32_t *at, uint64_t value, uint32_t base, uint32_t digits) {
  char reversed[24];
  uint32_t n = 0;
  do {
    const uint32_t d = static_cast<uint32_t>(value % base);
    reversed[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
    value /= base;
  } while ((value != 0 || n < digits) && n < sizeof(reversed));
  char text[24];
  for (uint32_t i = 0; i < n; ++i) text[i] = reversed[n - 1 - i];
  text[n] = '\0';
  Append(buffer, at, text);
}

uint64_t ReadToken(PCD_PROTOCOL *pcd, UINTN token, UINTN size) {
  switch (size) {
    case 1:
      return pcd->Get8(token);
    case 2:
      return pcd->Get16(token);
    case 4:
      return pcd->Get32(token);
    case 8:
      return pcd->Get64(token);
    default:
      return 0;
  }
}

const char *MemberName(uint32_t member) {
  switch (member) {
    case PcdSpyGet8:
      return "Get8";
    case PcdSpyGet16:
      return "Get16";
    case PcdSpyGet32:
      return "Get32";
    case PcdSpySet8:
      return "Set8";
    case PcdSpySet16:
      return "Set16";
    case PcdSpySet32:
      return "Set32";
    case PcdSpySet64:
      return "Set64";
    case PcdSpySetBool:
      return "SetBool";
    default:
      return "?";
  }
}

void PrintSpyLog(EFI_SYSTEM_TABLE *st, const PcdSpyLog &log) {
  char line[96];
  uint32_t at = 0;
  Append(line, &at, "PCD-PROBE: spy calls ");
  AppendNumber(line, &at, log.count, 10, 1);
  Append(line, &at, "\n");
  Print(st, line);
  for (uint32_t i = 0; i < log.count && i < kPcdSpyCallMax; ++i) {
    const PcdSpyCall &call = log.calls[i];
    at = 0;
    Append(line, &at, "PCD-PROBE: call ");
    Append(line, &at, MemberName(call.member));
    Append(line, &at, " token ");
    AppendNumber(line, &at, call.token, 10, 1);
    Append(line, &at, " value 0x");
    AppendNumber(line, &at, call.value, 16, 1);
    Append(line, &at, " status 0x");
    AppendNumber(line, &at, call.status, 16, 1);
    Append(line, &at, "\n");
    Print(st, line);
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI PcdProbeEntryPoint(EFI_HANDLE, EFI_SYSTEM_TABLE *systemTable) {
  if (systemTable == nullptr || systemTable->BootServices == nullptr) return EFI_INVALID_PARAMETER;
  EFI_BOOT_SERVICES *bs = systemTable->BootServices;
  void *interface = nullptr;
  if (EfiError(bs->LocateProtocol(&kPcdProtocolGuid, nullptr, &interface)) ||
      interface == nullptr) {
    Print(systemTable, "PCD-PROBE: no PCD protocol\n");
    return EFI_NOT_FOUND;
  }
  auto *pcd = static_cast<PCD_PROTOCOL *>(interface);
  for (UINTN token : kProbedTokens) {
    char line[96];
    uint32_t at = 0;
    line[0] = '\0';
    const UINTN size = pcd->GetSize(token);
    Append(line, &at, "PCD-PROBE: token ");
    AppendNumber(line, &at, token, 10, 1);
    Append(line, &at, " size ");
    AppendNumber(line, &at, size, 10, 1);
    Append(line, &at, " value 0x");
    AppendNumber(line, &at, ReadToken(pcd, token, size), 16, 1);
    Append(line, &at, "\n");
    Print(systemTable, line);
  }
  interface = nullptr;
  bool held = false;
  if (!EfiError(bs->LocateProtocol(&kPiPcdProtocolGuid, nullptr, &interface)) &&
      interface != nullptr) {
    auto *pi = static_cast<EFI_PCD_PROTOCOL *>(interface);
    UINTN next = 0;
    held = !EfiError(pi->GetNextToken(&kIpmiPcdTokenSpaceGuid, &next)) && next != 0;
  }
  Print(systemTable, held ? "PCD-PROBE: token space held\n" : "PCD-PROBE: token space absent\n");
  interface = nullptr;
  if (!EfiError(bs->LocateProtocol(&kPcdSpyLogGuid, nullptr, &interface)) && interface != nullptr) {
    PrintSpyLog(systemTable, *static_cast<const PcdSpyLog *>(interface));
  }
  return EFI_SUCCESS;
}

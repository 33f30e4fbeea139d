// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image entry point of ipmi.efi: takes the command line from the Shell
// parameters protocol, locates IpmiTransport and BmcSelfTestLog, prints on
// the console and reads the timer; the tool itself is ipmi_tool.cpp.
//
// The timer is the processor's time-stamp counter, calibrated once against
// the boot services' Stall (kCalibrationMicroseconds): Stall is the one
// timer every UEFI firmware has, the counter is read with one instruction
// and touches no device register, and OVMF has no Timestamp protocol. The
// calibration runs only for -v and --repeat. Its error is the error of one
// Stall (the firmware may stall longer than asked), a few per cent at most.
#include <stdint.h>

#include "apps/ipmi_shell/ipmi_tool.h"
#include "apps/ipmi_shell/shell_parameters.h"
#include "include/bmc_self_test_log.h"
#include "include/image_identity.h"
#include "include/ipmi_transport.h"
#include "uefi/efi_simple_text.h"
#include "uefi/efi_tables.h"
#include "uefi/protocols/loaded_image.h"

namespace {

constexpr uint32_t kMaxArgs = 300;
constexpr uint32_t kArgArena = 4096;
constexpr uint64_t kCalibrationMicroseconds = 20000;

struct Console {
  EFI_SYSTEM_TABLE *st;
  uint64_t ticksPerMillisecond;  // 0 until calibrated
  uint64_t startTicks;
};

void Write(void *context, const char *text) {
  auto *console = static_cast<Console *>(context);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = console->st->ConOut;
  if (out == nullptr) return;
  // UCS-2 in pieces, each line end as CR LF.
  CHAR16 piece[130];
  uint32_t n = 0;
  for (; *text != '\0'; ++text) {
    if (*text == '\n') piece[n++] = u'\r';
    piece[n++] = static_cast<CHAR16>(static_cast<uint8_t>(*text));
    if (n >= 128) {
      piece[n] = 0;
      out->OutputString(out, piece);
      n = 0;
    }
  }
  piece[n] = 0;
  if (n != 0) out->OutputString(out, piece);
}

uint64_t ReadTsc() { return __builtin_ia32_rdtsc(); }

uint64_t NowMicroseconds(void *context) {
  auto *console = static_cast<Console *>(context);
  if (console->ticksPerMillisecond == 0) {
    const uint64_t before = ReadTsc();
    console->st->BootServices->Stall(kCalibrationMicroseconds);
    const uint64_t ticks = ReadTsc() - before;
    console->ticksPerMillisecond = ticks * 1000 / kCalibrationMicroseconds;
    if (console->ticksPerMillisecond == 0) console->ticksPerMillisecond = 1;
    console->startTicks = ReadTsc();
  }
  return (ReadTsc() - console->startTicks) * 1000 / console->ticksPerMillisecond;
}

// The identity record of the loaded image that holds the transport's
// SendCommand: the driver's image, wherever the firmware put it.
bool FindDriverIdentity(EFI_BOOT_SERVICES *bs, const IpmiTransport *transport,
                        IpmiImageIdentity *out) {
  if (transport == nullptr) return false;
  const auto code = reinterpret_cast<uintptr_t>(transport->SendCommand);
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  if (EfiError(bs->LocateHandleBuffer(ByProtocol, &kLoadedImageProtocolGuid, nullptr, &count,
                                      &handles)) ||
      handles == nullptr) {
    return false;
  }
  bool found = false;
  for (UINTN i = 0; i < count && !found; ++i) {
    void *interface = nullptr;
    if (EfiError(bs->HandleProtocol(handles[i], &kLoadedImageProtocolGuid, &interface)) ||
        interface == nullptr) {
      continue;
    }
    const auto *image = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(interface);
    const auto base = reinterpret_cast<uintptr_t>(image->ImageBase);
    if (code < base || code - base >= image->ImageSize) continue;
    found = FindImageIdentity(static_cast<const uint8_t *>(image->ImageBase),
                              static_cast<size_t>(image->ImageSize), out);
    break;
  }
  bs->FreePool(handles);
  return found;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI IpmiToolEntryPoint(EFI_HANDLE imageHandle,
                                                EFI_SYSTEM_TABLE *systemTable) {
  if (systemTable == nullptr || systemTable->BootServices == nullptr) return EFI_INVALID_PARAMETER;
  EFI_BOOT_SERVICES *bs = systemTable->BootServices;
  static Console console;
  console = Console{systemTable, 0, 0};

  // The arguments in ASCII; anything else becomes '?', which no command takes.
  static char arena[kArgArena];
  static const char *argv[kMaxArgs];
  uint32_t argc = 0;
  void *interface = nullptr;
  if (!EfiError(bs->HandleProtocol(imageHandle, &kEfiShellParametersProtocolGuid, &interface)) &&
      interface != nullptr) {
    const auto *params = static_cast<const EFI_SHELL_PARAMETERS_PROTOCOL *>(interface);
    uint32_t used = 0;
    for (UINTN i = 0; i < params->Argc && argc < kMaxArgs; ++i) {
      const CHAR16 *arg = params->Argv[i];
      if (arg == nullptr) break;
      argv[argc++] = arena + used;
      for (; *arg != 0 && used + 1 < kArgArena; ++arg) {
        arena[used++] = *arg < 0x80 ? static_cast<char>(*arg) : '?';
      }
      arena[used++] = '\0';
    }
  }
  if (argc == 0) argv[argc++] = "ipmi";

  shell::ToolPlatform platform{};
  interface = nullptr;
  platform.transportStatus = bs->LocateProtocol(&kIpmiTransportProtocolGuid, nullptr, &interface);
  platform.transport =
      EfiError(platform.transportStatus) ? nullptr : static_cast<IpmiTransport *>(interface);
  interface = nullptr;
  platform.selfTestLogStatus =
      bs->LocateProtocol(&kBmcSelfTestLogProtocolGuid, nullptr, &interface);
  platform.selfTestLog = EfiError(platform.selfTestLogStatus)
                             ? nullptr
                             : static_cast<const BmcSelfTestLog *>(interface);
  static IpmiImageIdentity identity;
  platform.driverIdentity =
      FindDriverIdentity(bs, platform.transport, &identity) ? &identity : nullptr;
  platform.write = Write;
  platform.nowMicroseconds = NowMicroseconds;
  platform.timerName = "TSC calibrated on Stall";
  platform.context = &console;
  return shell::RunTool(platform, argc, argv);
}

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot-device matcher on bytes from outside: boot flags as any BMC may
// answer them, Boot#### variables and BootOrder as anything in the boot may
// have written them. Each piece lies in a heap block of exactly its size,
// so that a read past it is a finding; the results must keep the rules the
// chooser's callers build on.
//
// Input, front to back (multi-byte values little-endian): boot-flags size
// (0 to 7) and that many data bytes; a control byte (bit 0 prefer IPv6,
// bit 1 ask for the decoded flags' selector and instance, bits 3:2 the
// probe: 0 none, 1 knows nothing, 2 reports the facts below); selector and
// instance (used when bit 1 is clear); the probe's optical byte and USB
// vendor ID; the BMC's USB vendor ID; the option count (0 to 8) and each
// option's number, size and bytes; BootOrder, the rest.
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "housekeeping/boot_device.h"

namespace {

// One piece of input in a block of its own size.
struct Block {
  explicit Block(const std::vector<uint8_t> &bytes)
      : size(bytes.size()), data(new uint8_t[bytes.empty() ? 1 : bytes.size()]) {
    if (!bytes.empty()) std::memcpy(data.get(), bytes.data(), bytes.size());
  }
  const uint8_t *Bytes() const { return size == 0 ? nullptr : data.get(); }
  size_t size;
  std::unique_ptr<uint8_t[]> data;
};

struct Probe {
  int mode = 0;
  BootDeviceFacts facts{};
  const Block *current = nullptr;  // the option being classified
  static bool Look(void *context, const uint8_t *path, size_t size, BootDeviceFacts *out) {
    auto *self = static_cast<Probe *>(context);
    // The path it is shown lies inside the option's bytes.
    if (self->current != nullptr) {
      const uint8_t *begin = self->current->Bytes();
      FUZZ_CHECK(size >= 4 && path >= begin && path + size <= begin + self->current->size);
    }
    if (self->mode != 2) return false;
    *out = self->facts;
    return true;
  }
};

struct Store {
  std::map<uint16_t, std::unique_ptr<Block>> options;
  Probe *probe = nullptr;
  size_t reads = 0;
  static bool Read(void *context, uint16_t number, const uint8_t **option, size_t *size) {
    auto *self = static_cast<Store *>(context);
    ++self->reads;
    auto it = self->options.find(number);
    if (it == self->options.end()) return false;
    self->probe->current = it->second.get();
    *option = it->second->Bytes();
    *size = it->second->size;
    return true;
  }
};

constexpr uint16_t kOptionClasses =
    BootClassBit(BootDeviceClass::Pxe) | BootClassBit(BootDeviceClass::HardDrive) |
    BootClassBit(BootDeviceClass::CdDvd) | BootClassBit(BootDeviceClass::Removable) |
    BootClassBit(BootDeviceClass::RemoteCdDvd) | BootClassBit(BootDeviceClass::RemoteMedia) |
    BootClassBit(BootDeviceClass::RemoteHardDrive);
constexpr uint16_t kRemoteClasses = BootClassBit(BootDeviceClass::RemoteCdDvd) |
                                    BootClassBit(BootDeviceClass::RemoteMedia) |
                                    BootClassBit(BootDeviceClass::RemoteHardDrive);

// The rules every classification keeps, and the option's own split.
void CheckClassified(const Block &option, uint16_t bmcVendor, const BootDeviceProbe *probe,
                     BootOptionClass *out) {
  const bool ok = ClassifyBootOption(option.Bytes(), option.size, bmcVendor, probe, out);
  LoadOptionView view;
  const bool parsed = ParseLoadOption(option.Bytes(), option.size, &view);
  FUZZ_CHECK(!ok || parsed);
  if (!ok) {
    FUZZ_CHECK(out->Classes == 0 && !out->Active && !out->BootCategory);
    return;
  }
  FUZZ_CHECK(6 + view.DescriptionSize + view.FilePathListLength + view.OptionalDataSize ==
             option.size);
  FUZZ_CHECK(view.DevicePathSize >= 4 && view.DevicePathSize <= view.FilePathListLength);
  FUZZ_CHECK((out->Classes & ~kOptionClasses) == 0);
  const uint16_t pxe = BootClassBit(BootDeviceClass::Pxe);
  FUZZ_CHECK((out->Classes & pxe) == 0 || out->Classes == pxe);
  FUZZ_CHECK(out->Classes == pxe || out->Pxe == BootPxeFlavour::Unknown);
  // A hard drive is nothing else; remote media only with a BMC vendor, and
  // then it is removable or a CD/DVD as well.
  const uint16_t hd = BootClassBit(BootDeviceClass::HardDrive);
  FUZZ_CHECK((out->Classes & hd) == 0 || out->Classes == hd);
  if ((out->Classes & kRemoteClasses) != 0) {
    FUZZ_CHECK(bmcVendor != 0);
    FUZZ_CHECK((out->Classes & BootClassBit(BootDeviceClass::RemoteMedia)) != 0);
    FUZZ_CHECK((out->Classes & (BootClassBit(BootDeviceClass::Removable) |
                                BootClassBit(BootDeviceClass::CdDvd))) != 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t inputSize) {
  fuzz::ByteStream in(std::vector<uint8_t>(input, input + inputSize), 0);

  const Block flagsData(in.Take(in.Next() % 8));
  BootFlags flags;
  const bool decoded = DecodeBootFlags(flagsData.Bytes(), flagsData.size, &flags);
  FUZZ_CHECK(decoded == (flagsData.size >= kBootFlagsDataSize));
  FUZZ_CHECK(flags.Selector <= 0x0F && flags.Instance <= 31);
  if (!decoded) {
    FUZZ_CHECK(!flags.Valid && !flags.Persistent && !flags.Efi && !flags.ClearCmos);
    FUZZ_CHECK(flags.Selector == 0 && flags.Instance == 0);
  }

  const uint8_t control = in.Next();
  const uint8_t selector = in.Next();
  const uint8_t instance = in.Next();
  Probe probe;
  probe.mode = (control >> 2) & 3;
  probe.facts.Optical = (in.Next() & 1) != 0;
  probe.facts.UsbVendorId = in.Next16();
  const uint16_t bmcVendor = in.Next16();

  Store store;
  store.probe = &probe;
  const size_t count = in.Next() % 9;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t number = in.Next16();
    const uint16_t size = in.Next16();
    store.options[number] = std::make_unique<Block>(in.Take(size));
  }
  const Block bootOrder(in.Take(in.Left()));

  const BootDeviceProbe seam{probe.mode == 0 ? nullptr : &Probe::Look, &probe};
  for (const auto &entry : store.options) {
    probe.current = entry.second.get();
    BootOptionClass classified;
    CheckClassified(*entry.second, bmcVendor, &seam, &classified);
  }

  BootChoiceRequest request{};
  const bool fromFlags = (control & 2) != 0 && decoded;
  request.Class = BootSelectorClass(fromFlags ? flags.Selector : selector);
  request.Instance = fromFlags ? flags.Instance : static_cast<uint8_t>(instance % 40);
  request.PreferIpv6 = (control & 1) != 0;
  request.BmcUsbVendorId = bmcVendor;
  const BootOptionSource source{&Store::Read, &store, seam};
  BootChoice choice;
  const EFI_STATUS status =
      ChooseBootOption(&request, bootOrder.Bytes(), bootOrder.size, &source, &choice);
  const size_t entries = bootOrder.size / 2;
  if (request.Instance > 31) {
    FUZZ_CHECK(status == EFI_INVALID_PARAMETER && store.reads == 0);
    return 0;
  }
  if (!BootClassChoosesOption(request.Class)) {
    FUZZ_CHECK(status == EFI_UNSUPPORTED && store.reads == 0 && choice.Matches == 0);
    return 0;
  }
  // At most one read per entry and rank (three ranks for PXE).
  FUZZ_CHECK(store.reads <= 3 * entries);
  if (status == EFI_NOT_FOUND) {
    FUZZ_CHECK(choice.Matches <= request.Instance);
    return 0;
  }
  FUZZ_CHECK(status == EFI_SUCCESS);
  FUZZ_CHECK(choice.Matches == request.Instance + 1);
  // The choice is in BootOrder, and of the class asked for.
  bool listed = false;
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t *p = bootOrder.Bytes() + 2 * i;
    listed = listed || static_cast<uint16_t>(p[0] | (p[1] << 8)) == choice.OptionNumber;
  }
  FUZZ_CHECK(listed);
  auto it = store.options.find(choice.OptionNumber);
  FUZZ_CHECK(it != store.options.end());
  probe.current = it->second.get();
  BootOptionClass chosen;
  CheckClassified(*it->second, bmcVendor, &seam, &chosen);
  FUZZ_CHECK(chosen.Active && chosen.BootCategory);
  FUZZ_CHECK((chosen.Classes & BootClassBit(request.Class)) != 0);
  return 0;
}

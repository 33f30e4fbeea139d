// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated firmware's variable store: absence, sizes and attributes,
// writes and deletion, injected failures, and what ExitBootServices hides.
#include <vector>

#include "tests/sim/uefi/firmware_fixture.h"

namespace simtest {
namespace {

// Exercises the variable store from two sides: through GetVariable and SetVariable as a driver
// would, and through the firmware object, which plants variables, inspects them and injects
// failures. Contents planted with PutVariable are read back by the services, and writes made by
// the services are checked with FindVariable. The later tests add the effect of ExitBootServices
// and the stricter rules for the global boot variables.
TEST_F(FirmwareTest, GetVariableReportsAbsenceSizeAndAttributes) {
  const std::vector<uint8_t> value = {1, 2, 3, 4, 5};
  constexpr uint32_t kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  fw.PutVariable(u"Setup", kGuidA, kAttributes, value);
  uint8_t data[8] = {};
  uint32_t attributes = 0;
  UINTN size = sizeof data;
  // A variable is identified by name and vendor GUID together; a mismatch in either one is enough
  // for EFI_NOT_FOUND.
  EXPECT_EQ(rt->GetVariable(u"Other", &kGuidA, &attributes, &size, data), EFI_NOT_FOUND);
  EXPECT_EQ(rt->GetVariable(u"Setup", &kGuidB, &attributes, &size, data), EFI_NOT_FOUND);

  // One byte short of the 5 stored. The call reports the size needed and leaves the buffer
  // untouched.
  size = 4;
  EXPECT_EQ(rt->GetVariable(u"Setup", &kGuidA, &attributes, &size, data), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(data[0], 0);  // nothing copied
  // The usual way to ask for the size: zero bytes and no buffer. The null buffer is accepted
  // because the size is found too small first.
  size = 0;
  EXPECT_EQ(rt->GetVariable(u"Setup", &kGuidA, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5u);

  // The failed calls above changed size to 5, so the real capacity is set again.
  size = sizeof data;
  ASSERT_EQ(rt->GetVariable(u"Setup", &kGuidA, &attributes, &size, data), EFI_SUCCESS);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(attributes, kAttributes);
  EXPECT_EQ(std::vector<uint8_t>(data, data + 5), value);
  EXPECT_EQ(rt->GetVariable(u"Setup", &kGuidA, nullptr, nullptr, data), EFI_INVALID_PARAMETER);
  // Here the size would be enough, so the null buffer is an error, unlike in the size query above.
  size = sizeof data;
  EXPECT_EQ(rt->GetVariable(u"Setup", &kGuidA, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(FirmwareTest, SetVariableWritesKeepsAttributesAndDeletes) {
  constexpr uint32_t kAttributes =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  const uint8_t value[3] = {7, 8, 9};
  ASSERT_EQ(rt->SetVariable(u"Flag", &kGuidA, kAttributes, sizeof value, value), EFI_SUCCESS);
  // Looks into the store directly, so the check does not depend on GetVariable.
  auto stored = fw.FindVariable(u"Flag", kGuidA);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->attributes, kAttributes);
  EXPECT_EQ(stored->data, std::vector<uint8_t>({7, 8, 9}));

  // Other attributes on an existing variable: refused, value kept.
  const uint8_t other = 1;
  EXPECT_EQ(rt->SetVariable(u"Flag", &kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &other),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.FindVariable(u"Flag", kGuidA)->data.size(), 3u);

  struct Case {
    const char *what;
    uint32_t attributes;
    UINTN size;
  };
  // Either a size of 0 or attributes of 0 deletes, whatever the other one says: the second case
  // still passes one byte of data.
  const Case deletions[] = {{"size 0", kAttributes, 0}, {"attributes 0", 0, 1}};
  for (const Case &c : deletions) {
    // Written anew in each round, because the round before has deleted it.
    ASSERT_EQ(rt->SetVariable(u"Flag", &kGuidA, kAttributes, sizeof value, value), EFI_SUCCESS);
    EXPECT_EQ(rt->SetVariable(u"Flag", &kGuidA, c.attributes, c.size, value), EFI_SUCCESS)
        << c.what;
    EXPECT_FALSE(fw.FindVariable(u"Flag", kGuidA).has_value()) << c.what;
    // The same call again now finds nothing to delete.
    EXPECT_EQ(rt->SetVariable(u"Flag", &kGuidA, c.attributes, c.size, value), EFI_NOT_FOUND)
        << c.what << " of an absent variable";
  }
  // The variable is absent at this point, so the refusal comes from the attributes themselves and
  // not from a mismatch with stored ones.
  EXPECT_EQ(rt->SetVariable(u"Flag", &kGuidA, EFI_VARIABLE_RUNTIME_ACCESS, 1, value),
            EFI_INVALID_PARAMETER);  // runtime access needs boot-service access
  EXPECT_EQ(rt->SetVariable(u"Flag", &kGuidA, kAttributes, 1, nullptr), EFI_INVALID_PARAMETER);
  // None of the refused writes created a variable.
  EXPECT_TRUE(fw.Variables().empty());
}

TEST_F(FirmwareTest, InjectedVariableFailuresStrikeOnceOrAlwaysAndAreLogged) {
  fw.PutVariable(u"Setup", kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1});
  // Without the last argument the failure strikes one read; the true on the next line makes it
  // strike every write.
  fw.FailGetVariable(u"Setup", EFI_DEVICE_ERROR);
  fw.FailSetVariable(u"Setup", EFI_WRITE_PROTECTED, true);
  uint8_t byte = 0;
  UINTN size = 1;
  EXPECT_EQ(rt->GetVariable(u"Setup", &kGuidA, nullptr, &size, &byte), EFI_DEVICE_ERROR);
  EXPECT_EQ(rt->GetVariable(u"Setup", &kGuidA, nullptr, &size, &byte), EFI_SUCCESS);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(rt->SetVariable(u"Setup", &kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &byte),
              EFI_WRITE_PROTECTED);
  }
  const auto &calls = fw.VariableCalls();
  // Two reads and two writes. The failed ones are logged with the injected status, and PutVariable
  // does not appear, as it is not a service call.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].service, "GetVariable");
  EXPECT_EQ(calls[0].status, EFI_DEVICE_ERROR);
  EXPECT_THAT(calls[0].detail, HasSubstr("\"Setup\""));
  EXPECT_EQ(calls[1].status, EFI_SUCCESS);
  EXPECT_EQ(calls[3].service, "SetVariable");
  EXPECT_EQ(calls[3].status, EFI_WRITE_PROTECTED);
}

TEST_F(FirmwareTest, VariablesWithoutRuntimeAccessVanishAtExitBootServices) {
  fw.PutVariable(u"BootOnly", kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1});
  fw.PutVariable(u"Both", kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                 {2});
  fw.ExitBootServices();
  uint8_t byte = 0;
  UINTN size = 1;
  EXPECT_EQ(rt->GetVariable(u"BootOnly", &kGuidA, nullptr, &size, &byte), EFI_NOT_FOUND);
  EXPECT_EQ(rt->GetVariable(u"Both", &kGuidA, nullptr, &size, &byte), EFI_SUCCESS);
  EXPECT_EQ(byte, 2);
  // After the exit a write has to carry runtime access, so this is refused rather than creating
  // the variable again.
  EXPECT_EQ(rt->SetVariable(u"BootOnly", &kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &byte),
            EFI_INVALID_PARAMETER);
}

// The global variables a boot manager reads are held to their attributes
// (NV|BS|RT) and their types' sizes; the firmware's own read-only ones
// refuse every write. A caller that gets these wrong on real firmware gets
// the same refusals.
TEST_F(FirmwareTest, GlobalBootVariablesAreHeldToTheirAttributesAndSizes) {
  constexpr uint32_t kNvBsRt =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  constexpr uint32_t kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  // Long enough for the largest size in the table, 8 bytes; each case writes a prefix of it.
  const uint8_t value[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  // BootNext takes exactly 2 bytes and OsIndications exactly 8. BootOrder is a list of 2-byte
  // numbers, so 6 bytes are three entries and 3 bytes are refused. For BootCurrent even the
  // deleting form, attributes 0 and size 0, is write-protected.
  const struct {
    const char16_t *name;
    uint32_t attributes;
    UINTN size;
    EFI_STATUS status;
  } cases[] = {
      {u"BootNext", kNvBsRt, 2, EFI_SUCCESS},
      {u"BootNext", kBsRt, 2, EFI_INVALID_PARAMETER},
      {u"BootNext", kNvBsRt, 4, EFI_INVALID_PARAMETER},
      {u"OsIndications", kNvBsRt, 8, EFI_SUCCESS},
      {u"OsIndications", kNvBsRt, 4, EFI_INVALID_PARAMETER},
      {u"OsIndications", EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 8,
       EFI_INVALID_PARAMETER},
      {u"BootOrder", kNvBsRt, 6, EFI_SUCCESS},
      {u"BootOrder", kNvBsRt, 3, EFI_INVALID_PARAMETER},
      {u"Boot000A", kNvBsRt, 8, EFI_SUCCESS},
      {u"Boot000A", kBsRt, 8, EFI_INVALID_PARAMETER},
      {u"OsIndicationsSupported", kBsRt, 8, EFI_WRITE_PROTECTED},
      {u"BootCurrent", kBsRt, 2, EFI_WRITE_PROTECTED},
      {u"BootCurrent", 0, 0, EFI_WRITE_PROTECTED},
      {u"Boot000a", kBsRt, 8, EFI_SUCCESS},  // lower-case hex: not a boot option
      {u"PlatformLang", kBsRt, 3, EFI_SUCCESS},
  };
  for (const auto &c : cases) {
    // Narrows the name one character at a time, which is enough because the names are plain ASCII.
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) +
                 " size " + std::to_string(c.size));
    EXPECT_EQ(rt->SetVariable(c.name, &sim::kEfiGlobalVariableGuid, c.attributes, c.size, value),
              c.status);
    // Deleting what was written is always allowed.
    if (c.status == EFI_SUCCESS) {
      // This also leaves the next case without an old value: BootNext with kBsRt is then refused
      // by the rule for its name, not for differing from stored attributes.
      EXPECT_EQ(rt->SetVariable(c.name, &sim::kEfiGlobalVariableGuid, 0, 0, nullptr), EFI_SUCCESS);
    }
  }
  // Under another vendor GUID the names mean nothing.
  EXPECT_EQ(rt->SetVariable(u"BootNext", &kGuidA, kBsRt, 4, value), EFI_SUCCESS);
}

}  // namespace
}  // namespace simtest

// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated firmware's pool: garbage-filled blocks accounted per type,
// refused arguments and frees, injected allocation failures; and the small
// memory helpers.
#include "tests/sim/uefi/firmware_fixture.h"

namespace simtest {
namespace {

// Covers the pool's bookkeeping and the memory helpers of the boot services. The tests allocate
// through the services table as a driver would, then read the firmware's own counters: live bytes
// per type, live blocks and the number of allocation calls. Bad arguments return a status, but
// freeing a pointer that is not the start of a live block throws, since that is a bug in the
// caller.
TEST_F(FirmwareTest, AllocatePoolHandsOutGarbageFilledBlocksAccountedPerType) {
  void *a = nullptr;
  void *b = nullptr;
  void *c = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 24, &a), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePool(EfiRuntimeServicesData, 100, &b), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePool(EfiRuntimeServicesData, 4, &c), EFI_SUCCESS);
  const auto *bytes = static_cast<const uint8_t *>(a);
  // The fill makes code that wrongly counts on zeroed memory show itself.
  for (int i = 0; i < 24; ++i) ASSERT_EQ(bytes[i], 0xAF) << "byte " << i;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
  EXPECT_EQ(fw.LiveBytes(EfiBootServicesData), 24u);
  EXPECT_EQ(fw.LiveBytes(EfiRuntimeServicesData), 104u);
  EXPECT_EQ(fw.AllocationCalls(), 3u);
  auto blocks = fw.LiveBlocks();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[1].address, b);
  EXPECT_EQ(blocks[1].type, EfiRuntimeServicesData);
  EXPECT_EQ(blocks[1].size, 100u);
  // Sequence numbers start at 1, so the second allocation carries 2.
  EXPECT_EQ(blocks[1].sequence, 2u);

  EXPECT_EQ(bs->FreePool(b), EFI_SUCCESS);
  EXPECT_EQ(fw.LiveBytes(EfiRuntimeServicesData), 4u);
  // The list is a copy taken before FreePool and has to be fetched again.
  blocks = fw.LiveBlocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].address, a);
  EXPECT_EQ(blocks[1].address, c);
}

TEST_F(FirmwareTest, AllocatePoolRefusesBadArguments) {
  struct Case {
    EFI_MEMORY_TYPE type;
    bool nullBuffer;
  };
  // Conventional and persistent memory are not types a caller may allocate. EfiMaxMemoryType is
  // the first value past the defined ones, and 0x6FFFFFFF lies just below the OEM range that
  // starts at 0x70000000.
  const Case cases[] = {
      {EfiBootServicesData, true},
      {EfiConventionalMemory, false},
      {EfiPersistentMemory, false},
      {EfiMaxMemoryType, false},
      {static_cast<EFI_MEMORY_TYPE>(0x6FFFFFFF), false},
  };
  for (const Case &c : cases) {
    void *block = nullptr;
    EXPECT_EQ(bs->AllocatePool(c.type, 16, c.nullBuffer ? nullptr : &block), EFI_INVALID_PARAMETER)
        << "type " << c.type;
    EXPECT_EQ(block, nullptr);
  }
  EXPECT_TRUE(fw.LiveBlocks().empty());
}

TEST_F(FirmwareTest, FreePoolOfAnythingButALiveBlockIsAViolation) {
  void *block = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 32, &block), EFI_SUCCESS);
  void *freed = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &freed), EFI_SUCCESS);
  ASSERT_EQ(bs->FreePool(freed), EFI_SUCCESS);
  uint64_t onStack = 0;
  struct Case {
    void *pointer;
    const char *message;
  };
  // The three mistakes need different messages: a block already freed, an address the pool never
  // gave out, and one 8 bytes into a live 32-byte block.
  const Case cases[] = {
      {freed, "double free"},
      {&onStack, "not a pool block"},
      {static_cast<uint8_t *>(block) + 8, "not its start"},
  };
  for (const Case &c : cases) {
    try {
      bs->FreePool(c.pointer);
      ADD_FAILURE() << c.message << ": no violation";
    } catch (const FirmwareViolation &violation) {
      EXPECT_THAT(violation.what(), HasSubstr(c.message));
    }
  }
  EXPECT_EQ(bs->FreePool(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.LiveBlocks().size(), 1u);  // the live block is untouched
}

TEST_F(FirmwareTest, FailAllocationAtFailsExactlyTheNthCallFromNow) {
  void *block = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &block), EFI_SUCCESS);
  // Counting starts with the next call, so the allocation above is left out and second is the one
  // that fails.
  fw.FailAllocationAt(2);
  void *first = nullptr;
  // Starts non-null so the check below proves that a failed call writes null to the output.
  void *second = reinterpret_cast<void *>(1);
  void *third = nullptr;
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &first), EFI_SUCCESS);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &second), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &third), EFI_SUCCESS);
  // The failed call counts as a call but leaves no block: four calls, three blocks.
  EXPECT_EQ(fw.AllocationCalls(), 4u);
  EXPECT_EQ(fw.LiveBlocks().size(), 3u);
}

TEST_F(FirmwareTest, CalculateCrc32IsTheStandardCrc) {
  const char *text = "123456789";
  uint32_t crc = 0;
  ASSERT_EQ(bs->CalculateCrc32(text, 9, &crc), EFI_SUCCESS);
  // The published CRC-32 check value for these nine digits.
  EXPECT_EQ(crc, 0xCBF43926u);
  // Without the initial and final inversion a zero byte would give a CRC of 0.
  const uint8_t zero = 0;
  ASSERT_EQ(bs->CalculateCrc32(&zero, 1, &crc), EFI_SUCCESS);
  EXPECT_EQ(crc, 0xD202EF8Du);
  EXPECT_EQ(bs->CalculateCrc32(nullptr, 9, &crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CalculateCrc32(text, 0, &crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CalculateCrc32(text, 9, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(FirmwareTest, CopyMemHandlesOverlapAndSetMemFills) {
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The target overlaps the end of the source, so a plain ascending copy would reread its own
  // output and give 1, 2, 1, 2, 1, 2, 1, 8.
  bs->CopyMem(bytes + 2, bytes, 5);
  EXPECT_THAT(bytes, ElementsAre(1, 2, 1, 2, 3, 4, 5, 8));
  // Now the target lies below the source, which a descending copy would spoil instead.
  bs->CopyMem(bytes, bytes + 3, 5);
  EXPECT_THAT(bytes, ElementsAre(2, 3, 4, 5, 8, 4, 5, 8));
  // The size comes before the value, unlike in memset: three bytes of 0xEE.
  bs->SetMem(bytes + 1, 3, 0xEE);
  EXPECT_THAT(bytes, ElementsAre(2, 0xEE, 0xEE, 0xEE, 8, 4, 5, 8));
}

}  // namespace
}  // namespace simtest

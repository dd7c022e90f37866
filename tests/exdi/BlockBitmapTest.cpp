#include <gtest/gtest.h>

#include "exdi/BlockBitmap.h"

namespace {

constexpr uint64_t GIB = uint64_t{1} << 30;

TEST(BlockBitmapTest, DmaMapShape) {
  const BlockBitmap map(64, 4096);
  EXPECT_EQ(map.BlockSize(), 4096u);
  EXPECT_EQ(map.BlockShift(), 12u);
  EXPECT_EQ(map.SizeInGiB(), 64u);
  // 512 blocks (2 MiB) per chunk.
  EXPECT_EQ(map.ChunkCount(), 32768u);
  EXPECT_FALSE(map.Test(0));
}

TEST(BlockBitmapTest, MarksWholeBlocksInsideTheMapOnly) {
  BlockBitmap map(64, 4096);
  const struct {
    uint64_t address;
    bool inside;
  } cases[] = {{0x1000, true},
               {0x1FFFFF, true},
               {64 * GIB - 1, true},
               {64 * GIB, false},
               {~uint64_t{0}, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(map.Set(c.address), c.inside) << std::hex << c.address;
    EXPECT_EQ(map.Test(c.address), c.inside) << std::hex << c.address;
  }
  // The block of 0x1000 is marked as a whole; its neighbours are not.
  EXPECT_TRUE(map.Test(0x1FFF));
  EXPECT_FALSE(map.Test(0x0FFF));
  EXPECT_FALSE(map.Test(0x2000));
}

TEST(BlockBitmapTest, BitLayoutInsideChunks) {
  BlockBitmap map(64, 4096);
  // Block 513: chunk 1, bit 1 of its first word; block 511: chunk 0, bit 63 of its last word.
  ASSERT_TRUE(map.Set(513ull * 4096));
  ASSERT_TRUE(map.Set(511ull * 4096));
  const BlockBitmap::Chunk* first = map.ChunkFor(0);
  const BlockBitmap::Chunk* second = map.ChunkFor(512ull * 4096);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ((*second)[0], 0b10u);
  EXPECT_EQ((*first)[7], uint64_t{1} << 63);
  EXPECT_EQ(map.BitInChunk(513ull * 4096), 1u);
  EXPECT_EQ(map.ChunkFor(64 * GIB), nullptr);
}

}  // namespace

// The DMA page map: one bit per block of physical address space, set once the block was asked for
// since the map was made. Blocks are grouped in chunks of 512 bits (eight 64-bit words).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class BlockBitmap {
 public:
  static constexpr uint32_t BITS_PER_CHUNK = 512;
  using Chunk = std::array<uint64_t, BITS_PER_CHUNK / 64>;

  // A map over sizeInGiB GiB of physical memory in blocks of blockSize bytes, all clear.
  BlockBitmap(uint64_t sizeInGiB, uint32_t blockSize);

  // False for an address outside the map.
  bool Test(uint64_t address) const;
  // Marks the address's block; false (nothing changed) for an address outside the map.
  bool Set(uint64_t address);

  // The chunk that holds the address's block, or null outside the map.
  const Chunk* ChunkFor(uint64_t address) const;
  // The bit of the address's block inside its chunk (0..511).
  uint32_t BitInChunk(uint64_t address) const;

  uint32_t BlockSize() const { return blockSize_; }
  uint32_t BlockShift() const { return blockShift_; }
  uint64_t SizeInGiB() const { return sizeInGiB_; }
  size_t ChunkCount() const { return chunks_.size(); }

 private:
  // The chunk index of the address's block, or the chunk count when outside the map.
  size_t ChunkIndex(uint64_t address) const;

  uint32_t blockSize_;
  uint32_t blockShift_;
  std::vector<Chunk> chunks_;
  uint64_t sizeInGiB_;
};

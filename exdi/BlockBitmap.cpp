/*
 * Maps a physical address to one bit by shifting it down to a block number, then splitting that
 * into a chunk index and a bit within the chunk. Lookups and updates share this arithmetic and its
 * bounds check.
 */
#include "exdi/BlockBitmap.h"

#include <cmath>

namespace {

constexpr uint64_t GIB = uint64_t{1} << 30;

}  // namespace

// With 64 GiB and 4096-byte blocks the shift is 12, a chunk spans 2 MiB, and 512 chunks per GiB
// make 32768.
BlockBitmap::BlockBitmap(uint64_t sizeInGiB, uint32_t blockSize)
    : blockSize_(blockSize),
      blockShift_(static_cast<uint32_t>(std::log2(static_cast<double>(blockSize)))),
      chunks_(static_cast<size_t>(GIB / (uint64_t{blockSize} * BITS_PER_CHUNK) * sizeInGiB),
              Chunk{}),
      sizeInGiB_(sizeInGiB) {}

size_t BlockBitmap::ChunkIndex(uint64_t address) const {
  if (address / GIB >= sizeInGiB_) {
    return chunks_.size();
  }
  const uint64_t chunk = (address >> blockShift_) / BITS_PER_CHUNK;
  // A block size that is no power of two leaves the last blocks without a chunk.
  return chunk < chunks_.size() ? static_cast<size_t>(chunk) : chunks_.size();
}

uint32_t BlockBitmap::BitInChunk(uint64_t address) const {
  return static_cast<uint32_t>((address >> blockShift_) % BITS_PER_CHUNK);
}

const BlockBitmap::Chunk* BlockBitmap::ChunkFor(uint64_t address) const {
  const size_t index = ChunkIndex(address);
  return index < chunks_.size() ? &chunks_[index] : nullptr;
}

bool BlockBitmap::Test(uint64_t address) const {
  const Chunk* chunk = ChunkFor(address);
  if (chunk == nullptr) {
    return false;
  }
  const uint32_t bit = BitInChunk(address);
  // Address 0x245000 with shift 12 is block 581: chunk 1, bit 69, so bit 5 of word 1.
  return ((*chunk)[bit / 64] >> (bit % 64)) & 1u;
}

bool BlockBitmap::Set(uint64_t address) {
  const size_t index = ChunkIndex(address);
  if (index >= chunks_.size()) {
    return false;
  }
  const uint32_t bit = BitInChunk(address);
  chunks_[index][bit / 64] |= uint64_t{1} << (bit % 64);
  return true;
}

#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vesk/BitDataService.h"

namespace KOLTVESK {

// The bit-data records of one write batch, all zero at construction. Once Prepare has succeeded,
// the records are destroyed with one DestroyManyBitData on every way out, a refused batch
// included; a failed destroy is only logged and nothing leaves the destructor.
class BitDataBatch {
 public:
  BitDataBatch(std::shared_ptr<BitDataService> bitDataService, std::uint32_t count);
  ~BitDataBatch();

  BitDataBatch(const BitDataBatch&) = delete;
  BitDataBatch& operator=(const BitDataBatch&) = delete;

  // Has the library prepare the array (record size 16) before the records are created.
  void Prepare();
  // Fills record index with a value of bitSize bits.
  void Create(std::uint32_t index, std::uint32_t bitSize, std::uint64_t value);

  // The records passed to the library's batch entry.
  VESK_BitData* Records() { return _records.data(); }
  std::uint32_t Count() const { return static_cast<std::uint32_t>(_records.size()); }

 private:
  std::shared_ptr<BitDataService> _bitDataService;
  std::vector<VESK_BitData> _records;
  bool _prepared = false;
};

}  // namespace KOLTVESK

// Register values of one hardware thread by register id, kept without heap memory so that the
// thread-state records that carry them stay cheap to copy. At most kCapacity values; a value
// beyond that is not kept (a reader then asks the target again).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/CKOLT.h"

namespace KOLTVESK {

class RegisterValues {
 public:
  static constexpr std::size_t kCapacity = 32;

  struct Entry {
    kolt_e_regid id;
    std::uint64_t value;
  };

  bool Find(kolt_e_regid id, std::uint64_t* value) const;
  // Replaces the register's value, or adds it while there is room.
  void Set(kolt_e_regid id, std::uint64_t value);
  void Clear() { count_ = 0; }
  bool Empty() const { return count_ == 0; }
  std::span<const Entry> Entries() const { return {entries_.data(), count_}; }

 private:
  std::array<Entry, kCapacity> entries_{};
  std::size_t count_ = 0;
};

}  // namespace KOLTVESK

// Register values of one hardware thread by register id, kept without heap memory so that the
// thread-state records that carry them stay cheap to copy. At most kCapacity values; a value
// beyond that is not kept (a reader then asks the target again).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/CKOLT.h"

namespace KOLTVESK {

class RegisterValues {
 public:
  static constexpr std::size_t kCapacity = 32;

  // Only the values held are ever read, so only they are set or copied: thread states carrying
  // these are copied at every event and every status.
  RegisterValues() noexcept {}
  RegisterValues(const RegisterValues& other) noexcept : count_(other.count_) {
    std::copy_n(other.entries_.begin(), count_, entries_.begin());
  }
  RegisterValues& operator=(const RegisterValues& other) noexcept {
    if (this != &other) {
      std::copy_n(other.entries_.begin(), other.count_, entries_.begin());
      count_ = other.count_;
    }
    return *this;
  }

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
  std::array<Entry, kCapacity> entries_;  // the first count_ are set
  std::size_t count_ = 0;
};

}  // namespace KOLTVESK

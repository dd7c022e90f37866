/*
 * Scans the filled entries linearly; Set overwrites a matching id in place, so no id is stored
 * twice.
 */
#include "state/RegisterValues.h"

namespace KOLTVESK {

bool RegisterValues::Find(kolt_e_regid id, std::uint64_t* value) const {
  for (const Entry& entry : Entries()) {
    if (entry.id == id) {
      *value = entry.value;
      return true;
    }
  }
  // On a miss the caller's value is left untouched.
  return false;
}

void RegisterValues::Set(kolt_e_regid id, std::uint64_t value) {
  for (std::size_t i = 0; i < count_; ++i) {
    if (entries_[i].id == id) {
      entries_[i].value = value;
      return;
    }
  }
  if (count_ < kCapacity) entries_[count_++] = Entry{id, value};
}

}  // namespace KOLTVESK

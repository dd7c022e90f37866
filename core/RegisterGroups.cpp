/*
 * Finds the batch group for a missed register by searching the groups in order.
 */
#include "core/RegisterGroups.h"

#include <algorithm>
#include <stdexcept>

RegisterGroup TakeGroupToRead(std::span<const RegisterGroup> groups, kolt_e_regid id,
                              std::uint32_t& readGroups) {
  // Shifting 1u by 32 or more is undefined.
  if (groups.size() > 32) throw std::logic_error("More register groups than the mask holds");
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::uint32_t bit = 1u << i;
    // A register in two groups gets the second once the first is taken.
    if ((readGroups & bit) != 0) continue;
    if (std::find(groups[i].begin(), groups[i].end(), id) == groups[i].end()) continue;
    readGroups |= bit;
    return groups[i];
  }
  return {};
}

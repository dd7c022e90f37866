// Registers that are read together, as groups of register ids: the first miss of one of a
// group's registers is worth one batch read of the whole group, which costs the batch call, one
// value read per register and one release, against three library calls per register read alone.
// The reader keeps which groups it has read as a bit mask (group i is bit i) and clears it
// whenever the values it read stop being good.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/CKOLT.h"

using RegisterGroup = std::span<const kolt_e_regid>;

// The first of the groups that holds id and whose bit in readGroups is clear, with that bit now
// set; an empty group when there is none. At most 32 groups.
RegisterGroup TakeGroupToRead(std::span<const RegisterGroup> groups, kolt_e_regid id,
                              std::uint32_t& readGroups);

// The registers of the group TakeGroupToRead takes for id that isKnown(register) does not know
// yet, to be read in one batch; none when fewer than two are left, since one register alone costs
// a batch as much as a read of its own.
template <typename IsKnown>
std::vector<kolt_e_regid> TakeRegistersToBatch(std::span<const RegisterGroup> groups,
                                               kolt_e_regid id, std::uint32_t& readGroups,
                                               IsKnown isKnown) {
  std::vector<kolt_e_regid> ids;
  for (kolt_e_regid member : TakeGroupToRead(groups, id, readGroups)) {
    if (!isKnown(member)) ids.push_back(member);
  }
  if (ids.size() < 2) ids.clear();
  return ids;
}

// The vesk tests play the host program: they export the print function the layer looks up, and
// keep every text it receives until a test takes them.
#pragma once

#include <string>
#include <vector>

namespace exdivesk::test {

// The texts printed to the host since the last call, oldest first.
std::vector<std::string> TakeHostPrints();

}  // namespace exdivesk::test

// A test program plays the host program: it exports the print function the layer looks up, and
// keeps every text it receives until a test takes them.
#pragma once

#include <string>
#include <vector>

namespace exdivesk::test {

// The texts printed to the host since the last call, oldest first.
std::vector<std::string> TakeHostPrints();

}  // namespace exdivesk::test

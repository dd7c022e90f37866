// The server object connects when it is made and disconnects when it is released.
#include <gtest/gtest.h>

#include "sim/VeskSimControl.h"
#include "tests/exdi/ServerSimFixture.h"

namespace exdi_test {
namespace {

class ServerLifecycleTest : public ServerSimFixture {};

TEST_F(ServerLifecycleTest, CreationConnectsAndNamesTheImplementation) {
  CreateServerOrFail();
  EXPECT_TRUE(Logged("Connection to the target established. VESK Server: "));
  EXPECT_NE(Object()->ConnectionBlock().targetName, nullptr);
}

}  // namespace
}  // namespace exdi_test

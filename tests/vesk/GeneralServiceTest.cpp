/*
 * Checks GeneralService against the simulated library, in particular its two ways of reporting
 * failure. The version and identifier queries turn a library error into an exception, while the
 * shared memory operations hand the error code back to the caller. Fetching the service table
 * comes before either kind of call and throws in both cases.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/ServiceSimFixture.h"
#include "vesk/GeneralService.h"

namespace {

using exdivesk::test::ServiceSimFixture;
using KOLTVESK::GeneralService;

class GeneralServiceTest : public ServiceSimFixture {
 protected:
  void SetUp() override {
    ServiceSimFixture::SetUp();
    general = std::make_shared<GeneralService>(veskApi);
  }

  std::shared_ptr<GeneralService> general;
};

TEST_F(GeneralServiceTest, ReportsTheImplementationsVersionAndIdentifier) {
  VeskSim_SetImplementationVersion(3, 1, 4, 15);
  VeskSim_SetImplementationIdentifier("Sorvane-Sim QUAV 2");
  VESK_Version version{};
  version.size = sizeof version;
  general->GetImplementationVersion(&version);
  EXPECT_EQ(version.v1, 3u);
  EXPECT_EQ(version.v2, 1u);
  EXPECT_EQ(version.v3, 4u);
  EXPECT_EQ(version.v4, 15u);
  char identifier[VESK_IMPLEMENTATION_ID_SIZE] = {};
  general->GetImplementationIdentifier(identifier);
  EXPECT_STREQ(identifier, "Sorvane-Sim QUAV 2");

  // Slots 0 and 1 are the two queries. The expected failure carries the code, the library's
  // message and the source text of the call.
  VeskSim_FailAlways(VESK_SERVICE_GENERAL, 0, VESK_E_DISCONNECTED, "gone");
  VeskSim_FailAlways(VESK_SERVICE_GENERAL, 1, VESK_E_DISCONNECTED, "gone");
  ExpectLibraryFailure([&] { general->GetImplementationVersion(&version); }, 15, "gone",
                       "InnerPtr()->GetImplementationVersion(ver)");
  ExpectLibraryFailure([&] { general->GetImplementationIdentifier(identifier); }, 15, "gone",
                       "InnerPtr()->GetImplementationIdentifier(identifier)");
}

TEST_F(GeneralServiceTest, SharedMemoryWindowsAreAllocatedMappedAndFreed) {
  std::uint64_t handle = 0;
  // The later steps need a valid handle and window, so a failure here ends the test.
  ASSERT_EQ(general->AllocateSharedMemory(4096, &handle), 0u);
  std::uint8_t* window = nullptr;
  ASSERT_EQ(general->MapSharedMemory(handle, &window), 0u);
  ASSERT_NE(window, nullptr);
  std::memset(window, 0x5A, 4096);  // the whole window is the caller's
  EXPECT_EQ(general->FreeSharedMemory(handle), 0u);
}

TEST_F(GeneralServiceTest, SharedMemoryRefusalsAreReturnedUnchangedAndNotLogged) {
  // An unusual code, so that a value replaced or mapped on the way would be noticed.
  VeskSim_FailAlways(VESK_SERVICE_GENERAL, 2, 0x80001234u, "no shared memory");
  std::uint64_t handle = 0;
  EXPECT_EQ(general->AllocateSharedMemory(4096, &handle), 0x80001234u);
  std::uint8_t* window = nullptr;
  // No allocation in this test succeeded, so the handle is one the simulator refuses by itself,
  // without a script.
  EXPECT_EQ(general->MapSharedMemory(0xBAD, &window), VESK_E_INVALID_PARAMETER);
  EXPECT_EQ(general->FreeSharedMemory(0xBAD), VESK_E_INVALID_PARAMETER);
  EXPECT_TRUE(LinesContaining("VESK call failed").empty());
}

TEST_F(GeneralServiceTest, ARefusedTableFetchStillThrowsFromTheSharedMemoryOperations) {
  // Fails the entry object's GetService rather than the allocation slot. That works only because
  // the table is fetched on first use and nothing has used this service yet.
  VeskSim_FailOnce(VESKSIM_ENTRY, VESKSIM_ENTRY_GET_SERVICE, VESK_E_LIBRARY_NOT_LOADABLE,
                   "implementation missing");
  std::uint64_t handle = 0;
  ExpectFailure([&] { general->AllocateSharedMemory(4096, &handle); }, 14,
                "implementation missing");
  // The next call fetches the table again.
  ASSERT_EQ(general->AllocateSharedMemory(4096, &handle), 0u);
  EXPECT_EQ(general->FreeSharedMemory(handle), 0u);
}

}  // namespace

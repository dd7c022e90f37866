#include "tests/support/TargetControlSimFixture.h"

#include <thread>

#include "core/KOLTStdException.h"
#include "state/StateManager.h"
#include "state/StateManagerCreator.h"

namespace exdivesk::test {

namespace {
// Keeps the state tracker (and its registration in the interface registry) in the test program.
[[maybe_unused]] const auto kTrackerCreator = &KOLTVESK::CreateStateManager;
}  // namespace

void TargetControlSimFixture::SetUp() {
  SimFixture::SetUp();
  target = std::make_shared<KOLTVESK::VESKKOLTSorvane>(veskApi, 1);
}

void TargetControlSimFixture::TearDown() {
  target.reset();
  EXPECT_EQ(KOLTVESK::StateManager::LiveCount(), 0u) << "trackers outlived their object";
  SimFixture::TearDown();
}

kolt_e_ret TargetControlSimFixture::Connect(const char* arguments) {
  block = {};
  block.clientName = "WinDbg over test";
  block.arguments = arguments;
  return target->Connect(&block);
}

void TargetControlSimFixture::ConnectOrFail(const char* arguments) {
  try {
    ASSERT_EQ(Connect(arguments), KOLT_OK);
  } catch (const KOLTStdException& exception) {
    FAIL() << "Connect failed: " << KoltErrorText(exception);
  }
}

void TargetControlSimFixture::ConnectToHaltedThreads() {
  ConnectOrFail();
  // A tracker is busy for a moment when its worker starts, and an event is only queued once the
  // worker has started. A halt of the halted core group changes nothing; the status read after
  // it waits until every tracker has processed it.
  VESK_RunControlEvent halt = {};
  halt.did = VESKSIM_DEFAULT_CORE_GROUP;
  halt.type = VESK_RunControlEvent_Type_Halt;
  VeskSim_InjectRunControlEvent(&halt, nullptr);
  ASSERT_EQ(VeskSim_WaitForEventQuiescence(5000), 1u);
  ASSERT_EQ(ReadStatus().runState, KOLT_RUNSTATE_STOPPED);
}

bool TargetControlSimFixture::WaitUntil(const std::function<bool()>& condition,
                                        std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

kolt_s_state TargetControlSimFixture::ReadStatus() {
  kolt_s_state status = {};
  EXPECT_EQ(target->Status(&status), KOLT_OK);
  return status;
}

kolt_s_state TargetControlSimFixture::SettledStatus() {
  EXPECT_EQ(VeskSim_WaitForEventQuiescence(5000), 1u);
  kolt_s_state status = {};
  EXPECT_TRUE(WaitUntil([&] {
    status = ReadStatus();
    return status.runState != KOLT_RUNSTATE_REQUESTED;
  }));
  return status;
}

s_KOLTaddr TargetControlSimFixture::Linear(std::uint64_t offset) {
  s_KOLTaddr address = {};
  address.kind = KOLT_ADDR_LINEAR;
  address.offset = offset;
  return address;
}

s_KOLTaddr TargetControlSimFixture::Physical(std::uint64_t offset) {
  s_KOLTaddr address = Linear(offset);
  address.kind = KOLT_ADDR_PHYSICAL;
  return address;
}

s_KOLTaddr TargetControlSimFixture::Port(std::uint32_t port) {
  return Linear(port);
}

std::uint64_t TargetControlSimFixture::CountOf(std::uint32_t service, std::uint32_t slot) {
  return VeskSim_CountCalls(service, slot);
}

}  // namespace exdivesk::test

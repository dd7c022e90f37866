#include "exdi/KoltHelper.h"

#include "state/StateManagerCreator.h"
#include "vesk/VESKApiAccessImpl.h"

namespace {

// The target-control object finds its state trackers' creator in the interface registry, where
// the trackers' own file registers it at start-up; this reference keeps that file in the DLL.
[[maybe_unused]] const auto kStateManagerCreator = &KOLTVESK::CreateStateManager;

// The core group whose hardware threads the server debugs (GPC).
constexpr uint32_t SERVER_CORE_GROUP = 1;

}  // namespace

KoltHelper::KoltHelper() : KoltHelper(std::make_shared<KOLTVESK::VESKApiAccessImpl>()) {}

KoltHelper::KoltHelper(std::shared_ptr<IVESKApi> api)
    : BasicKoltHelper(api, std::make_shared<KOLTVESK::VESKKOLTSorvane>(api, SERVER_CORE_GROUP)) {}

bool SelectHardwareThread(KoltHelper& gate, uint32_t processor) {
  kolt_s_thread_state thread{};
  thread.threadIndex = processor;
  return gate.ExecuteKolt(&CKOLT::HardwareThreadCommand, KOLT_HWTHREAD_SELECT, &thread) == KOLT_OK;
}

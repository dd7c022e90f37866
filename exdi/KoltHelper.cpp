#include "exdi/KoltHelper.h"

#include "vesk/VESKApiAccessImpl.h"

namespace {

// The core group whose hardware threads the server debugs (GPC).
constexpr uint32_t SERVER_CORE_GROUP = 1;

}  // namespace

KoltHelper::KoltHelper() : KoltHelper(std::make_shared<KOLTVESK::VESKApiAccessImpl>()) {}

KoltHelper::KoltHelper(std::shared_ptr<IVESKApi> api)
    : BasicKoltHelper(api, std::make_shared<KOLTVESK::VESKKOLTSorvane>(api, SERVER_CORE_GROUP)) {}

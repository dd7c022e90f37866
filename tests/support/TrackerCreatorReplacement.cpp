#include "tests/support/TrackerCreatorReplacement.h"

#include <string>
#include <utility>

#include "state/IStateManager.h"

namespace exdivesk::test {

namespace {

const std::string& TrackerTypeName() {
  static const std::string name =
      KOLTVESK::StateManagerRegistry::TypeName<KOLTVESK::IStateManager>();
  return name;
}

}  // namespace

TrackerCreatorReplacement::TrackerCreatorReplacement(KOLTVESK::StateManagerCreator replacement) {
  auto& registry = KOLTVESK::StateManagerRegistry::Instance();
  previous_ = registry.Find(TrackerTypeName());
  registry.Unregister(TrackerTypeName());
  registry.Register(TrackerTypeName(), std::move(replacement));
}

TrackerCreatorReplacement::~TrackerCreatorReplacement() {
  auto& registry = KOLTVESK::StateManagerRegistry::Instance();
  registry.Unregister(TrackerTypeName());
  if (previous_) registry.Register(TrackerTypeName(), *previous_);
}

}  // namespace exdivesk::test

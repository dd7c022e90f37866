#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/ClassFactory.h"
#include "platform/com/ComModule.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/exdi/ExdiVesk.h"

using exdivesk::com::ClassFactory;
using exdivesk::com::ComModule;
using exdivesk::com::ComObject;
using exdivesk::com::ComPtr;

namespace {

std::vector<std::string> events;
HRESULT finalConstructResult = S_OK;

// Stands in for a server object: records the steps of its life and can fail FinalConstruct.
class StandInObject : public exdivesk::com::ComObjectRootSingle, public IeXdiKeepaliveInterface3 {
 public:
  static const CLSID& ClassId() { return CLSID_ExdiServer; }
  static HRESULT UpdateRegistry(bool) { return S_OK; }
  static void ObjectMain(bool starting) { events.push_back(starting ? "init" : "term"); }

  StandInObject() { events.push_back("constructor"); }
  virtual ~StandInObject() { events.push_back("destructor"); }

  HRESULT FinalConstruct() {
    events.push_back("FinalConstruct");
    // Handing itself out during FinalConstruct (as marshaling does) must not destroy it.
    AddRef();
    // If this Release destroyed the object, "destructor" would appear in the log before
    // CreateInstance returned.
    Release();
    return finalConstructResult;
  }
  void FinalRelease() { events.push_back("FinalRelease"); }

  // Hands out a plain pointer without adding a reference. Both ids give the same address, as COM
  // identity requires, and the cast matters because the interface base need not lie where the
  // whole object starts.
  void* InterfaceFor(REFIID iid) noexcept {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IeXdiKeepaliveInterface3)) {
      return static_cast<IeXdiKeepaliveInterface3*>(this);
    }
    return nullptr;
  }

  STDMETHOD(IsDebugSessionAlive)() noexcept override { return S_OK; }
};

const exdivesk::com::ObjectMapEntry kObjectMap[] = {
    exdivesk::com::MakeObjectMapEntry<StandInObject>(),
};

class ComObjectTest : public ::testing::Test {
 protected:
  ComPtr<IClassFactory> Factory() {
    ComPtr<IClassFactory> factory;
    // EXPECT rather than ASSERT, since ASSERT needs a function returning void; after a failure the
    // caller gets whatever the pointer then holds.
    EXPECT_EQ(module_.GetClassObject(CLSID_ExdiServer, IID_IClassFactory, factory.PutVoid()), S_OK);
    return factory;
  }
  // Made before the module, whose construction already records the class's initialisation.
  bool reset_ = (events.clear(), finalConstructResult = S_OK, true);
  ComModule module_{LIBID_ExdiVESKLib, kObjectMap};
};

TEST_F(ComObjectTest, LifeRunsConstructorFinalConstructThenFinalReleaseDestructor) {
  ASSERT_TRUE(module_.IsInitialized());
  {
    ComPtr<IeXdiKeepaliveInterface3> object;
    // The temporary factory is gone after this statement, so only the object keeps its own
    // reference until the scope ends.
    ASSERT_EQ(Factory()->CreateInstance(nullptr, IID_IeXdiKeepaliveInterface3, object.PutVoid()),
              S_OK);
    EXPECT_EQ(object->IsDebugSessionAlive(), S_OK);
    EXPECT_EQ(events, (std::vector<std::string>{"init", "constructor", "FinalConstruct"}));
  }
  EXPECT_EQ(events, (std::vector<std::string>{"init", "constructor", "FinalConstruct",
                                              "FinalRelease", "destructor"}));
}

TEST_F(ComObjectTest, FailingFinalConstructFailsTheCreation) {
  finalConstructResult = E_FAIL;
  // Starts non-null so that the check below proves a failed creation clears the output.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(Factory()->CreateInstance(nullptr, IID_IUnknown, &object), E_FAIL);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"init", "constructor", "FinalConstruct",
                                              "FinalRelease", "destructor"}));
  EXPECT_EQ(module_.CanUnloadNow(), S_OK);
}

TEST_F(ComObjectTest, CanUnloadOnlyWithoutLiveObjectsOrServerLocks) {
  ComPtr<IClassFactory> factory = Factory();
  // A held factory alone does not keep the module loaded; a live object or a server lock does.
  EXPECT_EQ(module_.CanUnloadNow(), S_OK);
  ComPtr<IUnknown> object;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, object.PutVoid()), S_OK);
  EXPECT_EQ(module_.CanUnloadNow(), S_FALSE);
  object.Reset();
  EXPECT_EQ(module_.CanUnloadNow(), S_OK);
  factory->LockServer(TRUE);
  EXPECT_EQ(module_.CanUnloadNow(), S_FALSE);
  factory->LockServer(FALSE);
  EXPECT_EQ(module_.CanUnloadNow(), S_OK);
}

TEST_F(ComObjectTest, FactoryRefusals) {
  ComPtr<IClassFactory> factory = Factory();
  void* object = nullptr;
  // Any non-null outer object requests aggregation, so the factory's own pointer will do.
  EXPECT_EQ(
      factory->CreateInstance(reinterpret_cast<IUnknown*>(factory.Get()), IID_IUnknown, &object),
      CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
  // An interface the object does not serve: created, asked, released again.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IeXdiServer3, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(module_.CanUnloadNow(), S_OK);
  // An interface id serves here as a class id that the object map does not contain.
  EXPECT_EQ(module_.GetClassObject(IID_IeXdiServer3, IID_IClassFactory, &object),
            CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(ComObjectTest, TermRunsClassTerminationAndTermFunctionsOnce) {
  module_.AddTermFunction([] { events.push_back("first added"); });
  module_.AddTermFunction([] { events.push_back("last added"); });
  module_.Term();
  module_.Term();
  // Classes terminate before the added functions, which run last added first; the second Term adds
  // no entries.
  EXPECT_EQ(events, (std::vector<std::string>{"init", "term", "last added", "first added"}));
}

}  // namespace

// The server DLL through its exports: registration per machine and per user, unregistration, the
// embedded type library, the class factory and the unload rule.
#include <gtest/gtest.h>
#include <ole2.h>

#include <cstdlib>
#include <string>

#include "platform/com/ApartmentScope.h"
#include "platform/com/ComPtr.h"
#include "platform/com/GuidText.h"
#include "platform/exdi/ExdiVesk.h"
#include "sim/VeskSimControl.h"
#include "tests/exdi/RegistryTestSupport.h"
#include "tests/exdi/ServerTypeLibraryClaim.h"

using exdi_test::KeyExists;
using exdi_test::StringValue;
using exdivesk::com::ApartmentScope;
using exdivesk::com::ComPtr;

namespace {

using exdivesk::com::GuidText;

// These paths are relative to a classes root, so the same text serves both the machine and the
// user registration.
const std::wstring kClassKey = L"CLSID\\" + GuidText(CLSID_ExdiServer);
const std::wstring kAppIdKey = std::wstring(L"AppID\\") + EXDIVESK_APPID_TEXT;
const std::wstring kTypeLibKey = L"TypeLib\\" + GuidText(LIBID_ExdiVESKLib);
const std::wstring kMachineClasses = L"Software\\Classes\\";
const std::wstring kUserClasses = L"Software\\Classes\\";

// Runs before and after each test, so that keys left by an aborted run cannot make a later test
// pass or fail. Keys below Interface are not covered; the test that plants some there removes them
// itself.
void RemoveServerKeys() {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    for (const std::wstring& key : {kClassKey, kAppIdKey, kTypeLibKey}) {
      exdi_test::DeleteTree(root, kMachineClasses + key);
    }
  }
}

class ExdiVeskDllTest : public ::testing::Test {
 protected:
  // The lock is a member, so it is held from before the first key is touched until after TearDown
  // has removed the keys. The log level is set ahead of the load so that it is in place before any
  // code of the DLL runs. A failed ASSERT here skips the test body.
  void SetUp() override {
    ASSERT_TRUE(lock_.Held());
    RemoveServerKeys();
    // The server's log stays silent, so it opens no console in the test process.
    _putenv_s("EXDI_LOG", "0");
    dll_ = LoadLibraryW(L"ExdiVesk.dll");
    ASSERT_NE(dll_, nullptr);
    wchar_t path[MAX_PATH] = {};
    // The full path of the loaded module is kept because registration must write exactly this path
    // under InprocServer32.
    GetModuleFileNameW(dll_, path, MAX_PATH);
    dllPath_ = path;
    canUnloadNow_ = Export<HRESULT(STDAPICALLTYPE*)()>("DllCanUnloadNow");
    getClassObject_ =
        Export<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>("DllGetClassObject");
    register_ = Export<HRESULT(STDAPICALLTYPE*)()>("DllRegisterServer");
    unregister_ = Export<HRESULT(STDAPICALLTYPE*)()>("DllUnregisterServer");
    install_ = Export<HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR)>("DllInstall");
  }
  // Also runs when SetUp stopped early, hence the null check. Unloading makes the stored function
  // pointers invalid, so interface pointers into the DLL have to be released within the test body.
  void TearDown() override {
    if (dll_ != nullptr) {
      FreeLibrary(dll_);
    }
    RemoveServerKeys();
  }

  // The cast goes by way of void* because GetProcAddress returns a function pointer of an
  // unrelated type. The result belongs to the module currently in dll_ and has to be fetched again
  // after a reload.
  template <class Function>
  Function Export(const char* name) {
    auto function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(dll_, name)));
    EXPECT_NE(function, nullptr) << name;
    return function;
  }

  // Every key and value of one registration under the given classes root.
  void ExpectRegisteredUnder(HKEY root) {
    const std::wstring base = kMachineClasses;
    EXPECT_EQ(StringValue(root, base + kAppIdKey), L"ExdiVESKServer");
    EXPECT_EQ(StringValue(root, base + kAppIdKey, L"DllSurrogate"), L"");
    EXPECT_EQ(StringValue(root, base + kClassKey), L"ExdiVESK Class");
    // This value links the class to the AppID key checked above, whose DllSurrogate value is what
    // lets COM host an in-process server in a separate process.
    EXPECT_EQ(StringValue(root, base + kClassKey, L"AppID"), EXDIVESK_APPID_TEXT);
    EXPECT_EQ(StringValue(root, base + kClassKey + L"\\InprocServer32"), dllPath_);
    // With this threading model COM keeps the object in a single-threaded apartment and marshals
    // calls from other apartments, which is why the type library and the interface keys matter to
    // the server.
    EXPECT_EQ(StringValue(root, base + kClassKey + L"\\InprocServer32", L"ThreadingModel"),
              L"Apartment");
    EXPECT_EQ(StringValue(root, base + kClassKey + L"\\TypeLib"), GuidText(LIBID_ExdiVESKLib));
    EXPECT_EQ(StringValue(root, base + kClassKey + L"\\Version"), L"1.0");
  }
  // The type library is left out on purpose of this check, so a test that uses it says nothing
  // about where the library was registered.
  void ExpectNoClassOrAppIdUnder(HKEY root) {
    EXPECT_FALSE(KeyExists(root, kMachineClasses + kClassKey));
    EXPECT_FALSE(KeyExists(root, kMachineClasses + kAppIdKey));
  }

  exdi_test::ServerKeysLock lock_;
  HMODULE dll_ = nullptr;
  std::wstring dllPath_;
  HRESULT(STDAPICALLTYPE* canUnloadNow_)() = nullptr;
  HRESULT(STDAPICALLTYPE* getClassObject_)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT(STDAPICALLTYPE* register_)() = nullptr;
  HRESULT(STDAPICALLTYPE* unregister_)() = nullptr;
  HRESULT(STDAPICALLTYPE* install_)(BOOL, LPCWSTR) = nullptr;
};

TEST_F(ExdiVeskDllTest, RegisterServerWritesClassAppIdAndTypeLibrary) {
  ASSERT_EQ(register_(), S_OK);
  ExpectRegisteredUnder(HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kMachineClasses + kTypeLibKey + L"\\1.0"));
}

TEST_F(ExdiVeskDllTest, RegistrationRestoresTheThreadLocale) {
  // A locale unlikely to be the thread's own makes a change visible that registration does not put
  // back. Both directions are checked, since each could leave the thread altered.
  const LCID before = MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT);
  SetThreadLocale(before);
  ASSERT_EQ(register_(), S_OK);
  EXPECT_EQ(GetThreadLocale(), before);
  ASSERT_EQ(unregister_(), S_OK);
  EXPECT_EQ(GetThreadLocale(), before);
}

TEST_F(ExdiVeskDllTest, RegisteringTwiceLeavesOneSetOfKeys) {
  ASSERT_EQ(register_(), S_OK);
  // The extra subkeys show whether the second registration starts afresh. Merely overwriting the
  // values would leave them in place, so the old class and AppID trees must be deleted before the
  // new ones are written.
  exdi_test::CreateKey(HKEY_LOCAL_MACHINE, kMachineClasses + kClassKey + L"\\Stale");
  exdi_test::CreateKey(HKEY_LOCAL_MACHINE, kMachineClasses + kAppIdKey + L"\\Stale");
  ASSERT_EQ(register_(), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kMachineClasses + kClassKey + L"\\Stale"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kMachineClasses + kAppIdKey + L"\\Stale"));
  ExpectRegisteredUnder(HKEY_LOCAL_MACHINE);
}

TEST_F(ExdiVeskDllTest, UnregisterServerRemovesClassAppIdAndTypeLibrary) {
  ASSERT_EQ(register_(), S_OK);
  ASSERT_EQ(unregister_(), S_OK);
  ExpectNoClassOrAppIdUnder(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kMachineClasses + kTypeLibKey + L"\\1.0"));
  // The parent keys are shared with the other classes on the machine, so removal must stop at the
  // server's own subkeys.
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kMachineClasses + L"CLSID"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kMachineClasses + L"AppID"));
}

// Another product that serves the same published interfaces may have registered their keys before
// this server: with its own type library, or with a proxy of its own. Registering and
// unregistering this server leave such keys as they were; the keys of interfaces nobody else
// registered are this server's, written and removed with its type library.
TEST_F(ExdiVeskDllTest, InterfaceKeysOfAnotherRegistrationStayAsTheyWere) {
  const std::wstring otherLibrary = L"{0D2B9A51-58C4-4B86-9A1B-6E0C1D7F3A10}";
  const std::wstring otherProxy = L"{7A4E0C93-2B61-4D5F-8E07-C3B9A1F25D44}";
  struct Foreign {
    std::wstring key;
    bool withTypeLibrary;
  };
  // The two entries are the two forms a foreign registration can take here: one names its own type
  // library and version, the other has only a proxy. The second must not gain a TypeLib subkey
  // either, which is checked separately below.
  const Foreign foreign[] = {
      {kMachineClasses + L"Interface\\" + GuidText(IID_IeXdiServer3), true},
      {kMachineClasses + L"Interface\\" + GuidText(IID_IeXdiX86_64Context3), false},
  };
  // An interface with no foreign key serves as the counterpart: it must be written on registration
  // and be gone after unregistration, which shows that leaving the others alone is not just a
  // matter of writing no interface keys.
  const std::wstring ownKey = kMachineClasses + L"Interface\\" + GuidText(IID_IeXdiCodeBreakpoint3);
  // The other product's keys go when the test ends, however it ends.
  struct RemovedAtEnd {
    const Foreign (&keys)[2];
    ~RemovedAtEnd() {
      for (const Foreign& f : keys) {
        exdi_test::DeleteTree(HKEY_LOCAL_MACHINE, f.key);
      }
    }
  } removedAtEnd{foreign};
  // The call creates missing subkeys along the way. Its size is in bytes and includes the
  // terminator, so "2.0" takes (3 + 1) * 2 = 8. An ASSERT inside the lambda leaves only the
  // lambda, not the test.
  const auto setString = [](const std::wstring& key, const wchar_t* name,
                            const std::wstring& text) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_SZ, text.c_str(),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  };
  for (const Foreign& f : foreign) {
    // Starting from a deleted key makes the later comparison exact: whatever is found beyond the
    // values written here came from the server.
    exdi_test::DeleteTree(HKEY_LOCAL_MACHINE, f.key);
    setString(f.key, nullptr, L"Other product");
    setString(f.key + L"\\ProxyStubClsid32", nullptr, otherProxy);
    if (f.withTypeLibrary) {
      setString(f.key + L"\\TypeLib", nullptr, otherLibrary);
      setString(f.key + L"\\TypeLib", L"Version", L"2.0");
    }
  }
  const auto expectForeignKeysAsWritten = [&](const char* when) {
    for (const Foreign& f : foreign) {
      SCOPED_TRACE(when);
      EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, f.key), L"Other product");
      EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, f.key + L"\\ProxyStubClsid32"), otherProxy);
      // The test writes no such subkey, so its presence would mean that registration had touched a
      // foreign key.
      EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, f.key + L"\\ProxyStubClsid"));
      if (f.withTypeLibrary) {
        EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, f.key + L"\\TypeLib"), otherLibrary);
        EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, f.key + L"\\TypeLib", L"Version"), L"2.0");
      } else {
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, f.key + L"\\TypeLib"));
      }
    }
  };

  ASSERT_EQ(register_(), S_OK);
  expectForeignKeysAsWritten("after registering");
  EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, ownKey + L"\\TypeLib"), GuidText(LIBID_ExdiVESKLib));
  // The automation marshaler.
  EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, ownKey + L"\\ProxyStubClsid32"),
            L"{00020424-0000-0000-C000-000000000046}");

  ASSERT_EQ(unregister_(), S_OK);
  expectForeignKeysAsWritten("after unregistering");
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ownKey));
}

TEST_F(ExdiVeskDllTest, InstallPerUserOnlyForTheWholeWordUser) {
  struct Case {
    const wchar_t* commandLine;
    bool perUser;
  };
  // Case is ignored but the whole text must match: one extra letter or a trailing blank, like an
  // absent command line, selects the machine registration.
  const Case cases[] = {{L"user", true},   {L"USER", true},   {L"User", true},
                        {L"users", false}, {L"user ", false}, {nullptr, false}};
  for (const Case& c : cases) {
    // Per-user mode stays with the loaded module, so each case gets a freshly loaded one.
    FreeLibrary(dll_);
    dll_ = LoadLibraryW(L"ExdiVesk.dll");
    ASSERT_NE(dll_, nullptr);
    // The reloaded module may sit at another address, so the pointer is looked up again. It is the
    // only export this loop calls; the others still refer to the module that was freed.
    install_ = Export<HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR)>("DllInstall");
    const std::string label =
        c.commandLine == nullptr
            ? "(none)"
            : std::string(c.commandLine, c.commandLine + wcslen(c.commandLine));
    ASSERT_EQ(install_(TRUE, c.commandLine), S_OK) << label;
    // Per-user registration writes the class keys under the user's classes only.
    ExpectRegisteredUnder(c.perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE);
    ExpectNoClassOrAppIdUnder(c.perUser ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER);
    // Removal gets the same command line as installation, since that selects the root it works on.
    // Both roots must be empty afterwards, so that the next case starts from nothing.
    ASSERT_EQ(install_(FALSE, c.commandLine), S_OK) << label;
    ExpectNoClassOrAppIdUnder(HKEY_CURRENT_USER);
    ExpectNoClassOrAppIdUnder(HKEY_LOCAL_MACHINE);
  }
}

TEST_F(ExdiVeskDllTest, RegisteredTypeLibraryDescribesTheServerForAutomationMarshaling) {
  ASSERT_EQ(register_(), S_OK);
  ComPtr<ITypeLib> library;
  // Loading by identifier and version 1.0 goes through the registry, so this tests the registered
  // library and not just the resource in the DLL. The locale 0x409 is US English.
  ASSERT_EQ(LoadRegTypeLib(LIBID_ExdiVESKLib, 1, 0, 0x409, library.Put()), S_OK);

  ComPtr<ITypeInfo> coclass;
  ASSERT_EQ(library->GetTypeInfoOfGuid(CLSID_ExdiServer, coclass.Put()), S_OK);
  TYPEATTR* attributes = nullptr;
  ASSERT_EQ(coclass->GetTypeAttr(&attributes), S_OK);
  EXPECT_EQ(attributes->typekind, TKIND_COCLASS);
  EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FCANCREATE);
  // The count is copied out because the attributes may not be read after their release, and it is
  // asserted only afterwards so that an early return cannot skip the release.
  const WORD implemented = attributes->cImplTypes;
  coclass->ReleaseTypeAttr(attributes);
  ASSERT_EQ(implemented, 4);
  // The order is part of the check: entry i is compared with the coclass's interface i, and only
  // the first may be the default one. The count asserted above keeps the loop within this array.
  const IID* expected[] = {&IID_IeXdiServer3, &IID_IeXdiX86_64Context3, &IID_IeXdiX86ExContext3,
                           &IID_IAsynchronousCommandNotificationReceiver};
  for (UINT i = 0; i < implemented; ++i) {
    HREFTYPE reference = 0;
    // A coclass does not hand out its interfaces directly: the index gives a reference handle,
    // which has to be resolved to the type information that carries the identifier.
    ASSERT_EQ(coclass->GetRefTypeOfImplType(i, &reference), S_OK);
    ComPtr<ITypeInfo> interfaceInfo;
    ASSERT_EQ(coclass->GetRefTypeInfo(reference, interfaceInfo.Put()), S_OK);
    TYPEATTR* interfaceAttributes = nullptr;
    ASSERT_EQ(interfaceInfo->GetTypeAttr(&interfaceAttributes), S_OK);
    EXPECT_TRUE(IsEqualIID(interfaceAttributes->guid, *expected[i])) << i;
    interfaceInfo->ReleaseTypeAttr(interfaceAttributes);
    INT flags = 0;
    ASSERT_EQ(coclass->GetImplTypeFlags(i, &flags), S_OK);
    EXPECT_EQ((flags & IMPLTYPEFLAG_FDEFAULT) != 0, i == 0) << i;
  }

  // Every interface of the library is marked for automation marshaling, with its methods.
  struct InterfaceCase {
    const IID* iid;
    WORD methods;
  };
  // The first number is IUnknown's share and the second the interface's own methods, so adding or
  // removing a method in the library has to be matched here. The automation marshaler works from
  // this description, and a method absent from it could not be called across apartments.
  const InterfaceCase interfaces[] = {{&IID_IeXdiServer3, 3 + 26},
                                      {&IID_IeXdiCodeBreakpoint3, 3 + 2},
                                      {&IID_IeXdiDataBreakpoint3, 3 + 2},
                                      {&IID_IeXdiClientNotifyRunChg3, 3 + 1},
                                      {&IID_IeXdiKeepaliveInterface3, 3 + 1},
                                      {&IID_IeXdiX86_64Context3, 3 + 2},
                                      {&IID_IeXdiX86ExContext3, 3 + 2},
                                      {&IID_IAsynchronousCommandNotificationReceiver, 3 + 2}};
  for (const InterfaceCase& c : interfaces) {
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(library->GetTypeInfoOfGuid(*c.iid, info.Put()), S_OK) << GuidText(*c.iid).c_str();
    TYPEATTR* interfaceAttributes = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&interfaceAttributes), S_OK);
    // Registering a type library names the automation marshaler as the proxy of interfaces that
    // carry this flag, which is the value the interface key test looks for.
    EXPECT_TRUE(interfaceAttributes->wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
    // The table size counts IUnknown's three slots.
    EXPECT_EQ(interfaceAttributes->cbSizeVft / sizeof(void*), c.methods);
    info->ReleaseTypeAttr(interfaceAttributes);
  }
}

TEST_F(ExdiVeskDllTest, ServerMadeThroughTheClassFactoryConnects) {
  // Declared first so that it is destroyed last: the interface pointers below are then released
  // while the thread is still in its apartment.
  ApartmentScope apartment;
  ASSERT_TRUE(apartment.Joined());
  // The server's notification thread marshals through the registered type library.
  ASSERT_EQ(exdi_test::RegisterServerTypeLibrary(dllPath_.c_str()), S_OK);
  VeskSim_Reset();
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject_(CLSID_ExdiServer, IID_IClassFactory, factory.PutVoid()), S_OK);
  ComPtr<IeXdiServer3> server;
  // Connecting builds a state tracker per thread through the creator registered in the DLL and
  // waits for the current thread's tracker; without them the creation fails.
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IeXdiServer3, server.PutVoid()), S_OK);
  EXPECT_EQ(VeskSim_IsConnected(), 1u);
  // Dropping the only reference must end the connection before the call returns, since the state
  // is read straight afterwards.
  server.Reset();
  EXPECT_EQ(VeskSim_IsConnected(), 0u);
  VeskSim_Reset();
}

TEST_F(ExdiVeskDllTest, UnloadRuleFollowsServerLocksLiveObjectsAndFailedCreation) {
  ApartmentScope apartment;
  ASSERT_TRUE(apartment.Joined());
  ASSERT_EQ(exdi_test::RegisterServerTypeLibrary(dllPath_.c_str()), S_OK);
  EXPECT_EQ(canUnloadNow_(), S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject_(CLSID_ExdiServer, IID_IClassFactory, factory.PutVoid()), S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  // The factory is still referenced at this point, so a factory pointer alone does not keep the
  // module loaded; a lock or a server object does.
  EXPECT_EQ(canUnloadNow_(), S_OK);
  // A live server object holds the module; its last release lets it go (its notification thread
  // and what that thread called ended with it).
  VeskSim_Reset();
  ComPtr<IeXdiServer3> server;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IeXdiServer3, server.PutVoid()), S_OK);
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  server.Reset();
  EXPECT_EQ(canUnloadNow_(), S_OK);

  // A library that refuses the connection makes the creation fail and leaves no live object.
  VeskSim_Rule refuse;
  VeskSim_InitRule(&refuse, VESKSIM_ENTRY, VESKSIM_ENTRY_CONNECT_SINGLETON);
  refuse.action = VESKSIM_ACTION_FAIL;
  refuse.error = 0x80000001u;
  VeskSim_AddRule(&refuse);
  void* refused = nullptr;
  // The caller gets the general E_FAIL and not the library's own 0x80000001, along with a null
  // pointer. The next check shows that the object given up halfway was also taken off the count of
  // live objects.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &refused), E_FAIL);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(canUnloadNow_(), S_OK);
  // Clears the simulator so that the refusing rule does not carry over into a later test.
  VeskSim_Reset();

  void* other = nullptr;
  // An interface identifier in place of a class identifier stands for a class this DLL does not
  // serve; the request has to be turned down by class even though the factory interface itself is
  // supported.
  EXPECT_EQ(getClassObject_(IID_IeXdiServer3, IID_IClassFactory, &other),
            CLASS_E_CLASSNOTAVAILABLE);
}

}  // namespace

// The module's installation sequence run in this test program, whose resources carry the registry
// script but no type library: the type-library step fails and the installation is undone.
#include <gtest/gtest.h>

#include <string>

#include "exdi/CExdiVESKModule.h"
#include "platform/com/GuidText.h"
#include "platform/exdi/ExdiVesk.h"
#include "tests/exdi/RegistryTestSupport.h"

namespace {

using exdivesk::com::GuidText;

TEST(ModuleInstallTest, FailedTypeLibraryRegistrationLeavesNoKeysBehind) {
  exdi_test::ServerKeysLock lock;
  ASSERT_TRUE(lock.Held());
  const std::wstring classes = L"Software\\Classes\\";
  const std::wstring classKey = classes + L"CLSID\\" + GuidText(CLSID_ExdiServer);
  const std::wstring appIdKey = classes + L"AppID\\" + EXDIVESK_APPID_TEXT;
  const std::wstring typeLibKey = classes + L"TypeLib\\" + GuidText(LIBID_ExdiVESKLib);
  for (const std::wstring& key : {classKey, appIdKey, typeLibKey}) {
    exdi_test::DeleteTree(HKEY_LOCAL_MACHINE, key);
  }

  CExdiVESKModule module;
  ASSERT_TRUE(module.IsInitialized());
  // The script itself is there and writes the keys...
  ASSERT_EQ(module.UpdateAppIdScript(true), S_OK);
  ASSERT_TRUE(exdi_test::KeyExists(HKEY_LOCAL_MACHINE, classKey));
  // ...so what fails below is the type library, and what was written is undone.
  const HRESULT installed = module.Install(TRUE, nullptr);
  EXPECT_TRUE(FAILED(installed)) << std::hex << installed;
  EXPECT_FALSE(exdi_test::KeyExists(HKEY_LOCAL_MACHINE, classKey));
  EXPECT_FALSE(exdi_test::KeyExists(HKEY_LOCAL_MACHINE, appIdKey));
  EXPECT_FALSE(exdi_test::KeyExists(HKEY_LOCAL_MACHINE, typeLibKey));
}

}  // namespace

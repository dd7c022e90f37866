/*
 * Runs registration scripts against a scratch key in the current user's hive and reads back what
 * they wrote or removed. The fixture makes that key the registrar's classes root, so HKCR in a
 * script lands below it, while the checks reach the same keys by full path from HKEY_CURRENT_USER.
 * One shared script feeds the tests of writing, replacing and unregistering, which differ in the
 * extra keys they plant around its own. The last test leaves the fixture out and works in the
 * user's real classes key.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/com/Registrar.h"
#include "tests/exdi/RegistryTestSupport.h"

using exdi_test::CreateKey;
using exdi_test::KeyExists;
using exdi_test::NumberValue;
using exdi_test::StringValue;
using exdivesk::com::Registrar;

namespace {

// A classes root of its own under the current user, so these tests touch no real class keys.
class RegistrarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's keys.
    path_ = L"Software\\ExdiVeskTests\\Registrar" + std::to_wstring(GetCurrentProcessId());
    // Process ids are reused, so a run that ended early may have left keys here that would upset
    // the KeyExists checks.
    exdi_test::DeleteTree(HKEY_CURRENT_USER, path_);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &root_, nullptr),
              ERROR_SUCCESS);
    registrar_.SetClassesRoot(root_);
    registrar_.AddReplacement(L"APPID", L"{0000AAAA-0000-0000-0000-000000000001}");
    registrar_.AddReplacement(L"MODULE", L"C:\\dir\\server.dll");
  }
  // Windows removes a deleted key only once its last handle is closed, so the handle goes first.
  void TearDown() override {
    RegCloseKey(root_);
    exdi_test::DeleteTree(HKEY_CURRENT_USER, path_);
  }
  std::wstring Under(const std::wstring& relative) const { return path_ + L"\\" + relative; }

  // AppID and CLSID carry NoRemove, the two identifier keys ForceRemove, and Plain no rule, so one
  // script shows how each is treated. The brace after Version closes {C1}, which makes Plain a
  // child of CLSID.
  static constexpr const wchar_t* kScript =
      L"HKCR {\n"
      L" NoRemove AppID { ForceRemove '%APPID%' = s 'Server' { val DllSurrogate = s '' } }\n"
      L" NoRemove CLSID { ForceRemove '{C1}' = s 'Class' {\n"
      L"   val AppID = s '%APPID%'\n"
      L"   InprocServer32 = s '%MODULE%' { val ThreadingModel = s 'Apartment' }\n"
      L"   Version = s '1.0' }\n"
      L"   Plain = s 'p' { val Number = d 7 } }\n"
      L"}\n";

  std::wstring path_;
  HKEY root_ = nullptr;
  Registrar registrar_;
};

TEST_F(RegistrarTest, RegistersKeysAndValuesWithReplacements) {
  ASSERT_EQ(registrar_.RegisterScript(kScript), S_OK);
  const std::wstring appId = Under(L"AppID\\{0000AAAA-0000-0000-0000-000000000001}");
  EXPECT_EQ(StringValue(HKEY_CURRENT_USER, appId), L"Server");
  EXPECT_EQ(StringValue(HKEY_CURRENT_USER, appId, L"DllSurrogate"), L"");
  EXPECT_EQ(StringValue(HKEY_CURRENT_USER, Under(L"CLSID\\{C1}"), L"AppID"),
            L"{0000AAAA-0000-0000-0000-000000000001}");
  EXPECT_EQ(StringValue(HKEY_CURRENT_USER, Under(L"CLSID\\{C1}\\InprocServer32")),
            L"C:\\dir\\server.dll");
  EXPECT_EQ(
      StringValue(HKEY_CURRENT_USER, Under(L"CLSID\\{C1}\\InprocServer32"), L"ThreadingModel"),
      L"Apartment");
  EXPECT_EQ(StringValue(HKEY_CURRENT_USER, Under(L"CLSID\\{C1}\\Version")), L"1.0");
  EXPECT_EQ(NumberValue(HKEY_CURRENT_USER, Under(L"CLSID\\Plain"), L"Number"), 7u);
}

TEST_F(RegistrarTest, ForceRemoveReplacesTheKeyWhole) {
  ASSERT_EQ(registrar_.RegisterScript(kScript), S_OK);
  // The script does not name Stale, so it can only vanish if the second registration deletes {C1}
  // with its subkeys before writing it again.
  CreateKey(HKEY_CURRENT_USER, Under(L"CLSID\\{C1}\\Stale"));
  ASSERT_EQ(registrar_.RegisterScript(kScript), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Under(L"CLSID\\{C1}\\Stale")));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Under(L"CLSID\\{C1}\\InprocServer32")));
}

TEST_F(RegistrarTest, UnregisterRemovesOwnKeysAndKeepsTheRest) {
  CreateKey(HKEY_CURRENT_USER, Under(L"CLSID\\{Other}"));
  ASSERT_EQ(registrar_.RegisterScript(kScript), S_OK);
  CreateKey(HKEY_CURRENT_USER, Under(L"CLSID\\{C1}\\Foreign"));
  ASSERT_EQ(registrar_.UnregisterScript(kScript), S_OK);
  // Replaced-whole keys go with everything below them.
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Under(L"CLSID\\{C1}")));
  EXPECT_FALSE(
      KeyExists(HKEY_CURRENT_USER, Under(L"AppID\\{0000AAAA-0000-0000-0000-000000000001}")));
  // Never-removed parents stay, and so do keys the script does not name.
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Under(L"AppID")));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Under(L"CLSID\\{Other}")));
  // A plain key without subkeys is removed.
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Under(L"CLSID\\Plain")));
  // Unregistering what is not there succeeds.
  EXPECT_EQ(registrar_.UnregisterScript(kScript), S_OK);
}

TEST_F(RegistrarTest, PlainKeyWithForeignSubkeyStays) {
  ASSERT_EQ(registrar_.RegisterScript(kScript), S_OK);
  // Plain has no removal rule, so a subkey the script does not know keeps it from being deleted;
  // under {C1} the same kind of subkey goes with its parent.
  CreateKey(HKEY_CURRENT_USER, Under(L"CLSID\\Plain\\Foreign"));
  ASSERT_EQ(registrar_.UnregisterScript(kScript), S_OK);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Under(L"CLSID\\Plain\\Foreign")));
}

TEST_F(RegistrarTest, DeleteRemovesOnRegistration) {
  // The subkey makes Old non-empty, so Delete has to remove a whole tree.
  CreateKey(HKEY_CURRENT_USER, Under(L"Old\\Sub"));
  ASSERT_EQ(registrar_.RegisterScript(L"HKCR { Delete Old }"), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Under(L"Old")));
}

TEST_F(RegistrarTest, UnreadableScriptChangesNothing) {
  EXPECT_EQ(registrar_.RegisterScript(L"HKCR { NoRemove CLSID { K = s '%MISSING%' } }"),
            E_INVALIDARG);
  // The bad replacement sits inside CLSID. Had keys been written while the script was being read,
  // CLSID would already exist, so its absence shows that reading is finished before the first
  // write.
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Under(L"CLSID")));
}

TEST(RegistrarPerUserTest, ClassesRootStandsForTheUsersClasses) {
  const std::wstring name = L"ExdiVeskTests.PerUser" + std::to_wstring(GetCurrentProcessId());
  Registrar registrar;
  registrar.SetPerUser(true);
  const std::wstring script = L"HKCR { ForceRemove '" + name + L"' = s 'x' }";
  ASSERT_EQ(registrar.RegisterScript(script), S_OK);
  EXPECT_EQ(StringValue(HKEY_CURRENT_USER, L"Software\\Classes\\" + name), L"x");
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + name));
  // No TearDown cleans up here, so this call also removes the test's key from the user's real
  // classes.
  ASSERT_EQ(registrar.UnregisterScript(script), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\" + name));
}

}  // namespace

#include <gtest/gtest.h>

#include <string>

#include "platform/com/RegistryKey.h"
#include "platform/com/RegistryKeySnapshot.h"
#include "tests/exdi/RegistryTestSupport.h"

namespace exdi_test {
namespace {

using exdivesk::com::RegistryKey;
using exdivesk::com::RegistryKeySnapshot;

class RegistryKeySnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A key of each test's own: the tests run side by side in one wine prefix.
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    key_ = L"Software\\ExdiVeskTests\\Snapshot\\" + std::wstring(test.begin(), test.end());
    child_ = key_ + L"\\Child";
    RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, child_.c_str(), L"Name", REG_SZ, L"kept",
                              sizeof(L"kept")),
              ERROR_SUCCESS);
    ASSERT_EQ(snapshot_.Capture(HKEY_CURRENT_USER, key_, KEY_WOW64_64KEY), ERROR_SUCCESS);
  }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }

  std::wstring key_;
  std::wstring child_;
  RegistryKeySnapshot snapshot_;
};

// A key that was put back would have lost its subkeys on the way: a handle opened on one before
// then answers that its key is gone.
TEST_F(RegistryKeySnapshotTest, AKeyStillAsCapturedIsNotWritten) {
  RegistryKey child;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, child_.c_str(), 0, KEY_ALL_ACCESS, child.Put()),
            ERROR_SUCCESS);
  EXPECT_EQ(snapshot_.Restore(), S_OK);
  EXPECT_EQ(RegSetValueExW(child.Get(), L"Probe", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x"),
                           sizeof(L"x")),
            ERROR_SUCCESS);
}

TEST_F(RegistryKeySnapshotTest, AChangedOrRemovedKeyIsPutBackAsCaptured) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, child_.c_str(), L"Name", REG_SZ, L"changed",
                            sizeof(L"changed")),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), L"Added", REG_SZ, L"x", sizeof(L"x")),
            ERROR_SUCCESS);
  EXPECT_EQ(snapshot_.Restore(), S_OK);
  EXPECT_EQ(StringValue(HKEY_CURRENT_USER, child_, L"Name"), L"kept");
  EXPECT_FALSE(StringValue(HKEY_CURRENT_USER, key_, L"Added").has_value());

  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()), ERROR_SUCCESS);
  EXPECT_EQ(snapshot_.Restore(), S_OK);
  EXPECT_EQ(StringValue(HKEY_CURRENT_USER, child_, L"Name"), L"kept");
}

}  // namespace
}  // namespace exdi_test

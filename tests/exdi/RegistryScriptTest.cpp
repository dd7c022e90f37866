/*
 * Checks how registration script text is parsed into a tree of roots, keys and values, without
 * writing to the registry. Each test passes a script and a map of replacements, then either walks
 * the returned tree or expects a RegistryScriptError.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/com/RegistryScript.h"

using exdivesk::com::ParseRegistryScript;
using exdivesk::com::RegistryKeyRemoval;
using exdivesk::com::RegistryReplacements;
using exdivesk::com::RegistryScriptError;

TEST(RegistryScriptTest, ReadsKeysValuesAndRemovalRules) {
  const auto roots = ParseRegistryScript(
      L"HKCR { NoRemove CLSID { ForceRemove '{1-2}' = s 'Class' { val AppID = s '%APPID%'\n"
      L"  InprocServer32 = s '%MODULE%' { val ThreadingModel = s 'Apartment' } Count = d 0x10 }\n"
      L"  Delete Old } }",
      RegistryReplacements{{L"APPID", L"{A}"}, {L"MODULE", L"C:\\x.dll"}});
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].root, HKEY_CLASSES_ROOT);
  ASSERT_EQ(roots[0].keys.size(), 1u);
  const auto& clsid = roots[0].keys[0];
  EXPECT_EQ(clsid.removal, RegistryKeyRemoval::NoRemove);
  // The brace after 0x10 closes {1-2}, so Delete Old is the second child of CLSID. Within {1-2}
  // the val entry goes to values, while InprocServer32 and Count become children.
  ASSERT_EQ(clsid.children.size(), 2u);
  const auto& cls = clsid.children[0];
  EXPECT_EQ(cls.removal, RegistryKeyRemoval::ForceRemove);
  EXPECT_EQ(cls.name, L"{1-2}");
  ASSERT_TRUE(cls.defaultValue.has_value());
  EXPECT_EQ(cls.defaultValue->text, L"Class");
  ASSERT_EQ(cls.values.size(), 1u);
  EXPECT_EQ(cls.values[0].name, L"AppID");
  EXPECT_EQ(cls.values[0].text, L"{A}");
  ASSERT_EQ(cls.children.size(), 2u);
  EXPECT_EQ(cls.children[0].defaultValue->text, L"C:\\x.dll");
  EXPECT_EQ(cls.children[0].values[0].text, L"Apartment");
  EXPECT_TRUE(cls.children[1].defaultValue->isNumber);
  EXPECT_EQ(cls.children[1].defaultValue->number, 0x10u);
  EXPECT_EQ(clsid.children[1].removal, RegistryKeyRemoval::Delete);
  EXPECT_EQ(clsid.children[1].name, L"Old");
}

// If %MODULE% were filled in before the script is split up, the quote after a would end the text
// and the brace after b would close HKCU.
TEST(RegistryScriptTest, ReplacementTextsCannotChangeTheScript) {
  // A module path with a quote and braces stays one value.
  const auto roots = ParseRegistryScript(L"HKCU { K = s '%MODULE%' }",
                                         RegistryReplacements{{L"MODULE", L"C:\\a'b} {c.dll"}});
  ASSERT_EQ(roots[0].keys.size(), 1u);
  EXPECT_EQ(roots[0].keys[0].defaultValue->text, L"C:\\a'b} {c.dll");
  EXPECT_TRUE(roots[0].keys[0].children.empty());
}

// Doubling is the escape for both characters, as a single quote mark ends a text and a single
// percent sign opens a replacement name.
TEST(RegistryScriptTest, QuotesAndPercentEscapes) {
  const auto roots = ParseRegistryScript(L"HKLM { 'it''s' = s '100%%' }", {});
  EXPECT_EQ(roots[0].keys[0].name, L"it's");
  EXPECT_EQ(roots[0].keys[0].defaultValue->text, L"100%");
}

TEST(RegistryScriptTest, RefusesScriptsItCannotRead) {
  // Each script breaks one rule. The number 0x100000000 is one above 0xFFFFFFFF, the largest
  // DWORD.
  const wchar_t* const bad[] = {
      L"HKXX { K }",                   // unknown root
      L"HKCR { K = s 'open }",         // unterminated text
      L"HKCR { K { val V = s 'x' }",   // missing brace
      L"HKCR { K = q 'x' }",           // unknown value type
      L"HKCR { K = d 'twelve' }",      // not a number
      L"HKCR { K = d 0x100000000 }",   // too large for a DWORD
      L"HKCR { K = s '%NOTGIVEN%' }",  // no replacement
      L"HKCR { K = s '%OPEN' }",       // unterminated %name%
      L"HKCR { '' }",                  // empty key name
      L"HKCR { val V = s 'x' }",       // value outside a key
  };
  for (const wchar_t* script : bad) {
    // The empty map is what makes %NOTGIVEN% unknown. The script is narrowed character by
    // character for the failure message, which keeps its text because it is plain ASCII.
    EXPECT_THROW(ParseRegistryScript(script, {}), RegistryScriptError)
        << std::string(script, script + wcslen(script));
  }
}

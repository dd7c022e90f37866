/*
 * Checks that raw bytes become a zero-based byte SAFEARRAY and wide text a task-memory copy, both
 * owned by the caller, and how null differs from empty input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>

#include "exdi/ComOutputConversion.h"
#include "platform/com/SafeArrayHolder.h"

using exdivesk::com::SafeArrayHolder;

namespace {

TEST(ComOutputConversionTest, BytesBecomeAOneDimensionalByteArray) {
  const uint8_t bytes[] = {0x4D, 0x5A, 0x00, 0xFF};
  // A count of 0 must still yield a real, empty array.
  for (const uint32_t count : {4u, 1u, 0u}) {
    SAFEARRAY* raw = nullptr;
    ASSERT_EQ(ConvertBytesToSaveArray(bytes, count, &raw), S_OK);
    // Owns the array from here on, so a failing ASSERT below does not leak it.
    SafeArrayHolder array = SafeArrayHolder::Attach(raw);
    ASSERT_TRUE(array);
    VARTYPE type = VT_EMPTY;
    ASSERT_EQ(SafeArrayGetVartype(array.Get(), &type), S_OK);
    EXPECT_EQ(type, VT_UI1);
    EXPECT_EQ(SafeArrayGetDim(array.Get()), 1u);
    LONG lower = -1;
    ASSERT_EQ(SafeArrayGetLBound(array.Get(), 1, &lower), S_OK);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(exdivesk::com::SafeArrayElementCount(array.Get()), count);
    EXPECT_EQ(std::memcmp(array.Get()->pvData, bytes, count), 0);
  }
}

TEST(ComOutputConversionTest, NullBytesOrTargetFail) {
  const uint8_t byte = 1;
  SAFEARRAY* raw = nullptr;
  // Null bytes fail even with a count of 0, unlike a valid pointer with that count.
  EXPECT_EQ(ConvertBytesToSaveArray(nullptr, 0, &raw), E_FAIL);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(ConvertBytesToSaveArray(&byte, 1, nullptr), E_FAIL);
}

TEST(ComOutputConversionTest, TaskMemoryCopyOfAWideText) {
  EXPECT_EQ(CoTaskMemStringCopy(nullptr), nullptr);
  // Empty text, unlike null, gets its own allocation holding just the terminator.
  for (const wchar_t* text : {L"Tavrel VESK Target", L""}) {
    wchar_t* copy = CoTaskMemStringCopy(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    CoTaskMemFree(copy);
  }
}

}  // namespace

/*
 * Copies bytes and text into newly made COM memory: each helper fills an owning holder, then
 * releases it so that the caller becomes the owner.
 */
#include "exdi/ComOutputConversion.h"

#include "platform/com/SafeArrayHolder.h"
#include "platform/com/TaskMemString.h"

HRESULT ConvertBytesToSaveArray(const uint8_t* bytes, uint32_t count, SAFEARRAY** array) {
  // Returns before the caller's pointer is touched, whereas a failed creation below stores null in
  // it.
  if (bytes == nullptr || array == nullptr) {
    return E_FAIL;
  }
  auto created = exdivesk::com::SafeArrayHolder::ByteVector(bytes, count);
  *array = created.Release();
  return *array == nullptr ? E_FAIL : S_OK;
}

wchar_t* CoTaskMemStringCopy(const wchar_t* text) {
  if (text == nullptr) {
    return nullptr;
  }
  return exdivesk::com::TaskMemString::Copy(text).Release();
}

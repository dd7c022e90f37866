#include "platform/com/TypeLibraryRegistration.h"

#include <ole2.h>

#include "platform/com/ComPtr.h"

// MinGW's oleauto.h lacks the per-user forms; oleaut32 exports them.
extern "C" {
HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* typeLibrary, OLECHAR* fullPath,
                                      OLECHAR* helpFolder);
HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID libraryId, WORD majorVersion, WORD minorVersion,
                                        LCID locale, SYSKIND kind);
}

namespace exdivesk::com {

namespace {

HRESULT LoadOwnTypeLibrary(const std::wstring& modulePath, ComPtr<ITypeLib>& typeLibrary) noexcept {
  if (modulePath.empty()) {
    return E_UNEXPECTED;
  }
  return LoadTypeLibEx(modulePath.c_str(), REGKIND_NONE, typeLibrary.Put());
}

}  // namespace

HRESULT RegisterTypeLibraryOfFile(const std::wstring& modulePath, bool perUser) noexcept {
  ComPtr<ITypeLib> typeLibrary;
  HRESULT result = LoadOwnTypeLibrary(modulePath, typeLibrary);
  if (FAILED(result)) {
    return result;
  }
  std::wstring path = modulePath;
  return perUser ? RegisterTypeLibForUser(typeLibrary.Get(), path.data(), nullptr)
                 : RegisterTypeLib(typeLibrary.Get(), path.data(), nullptr);
}

HRESULT UnregisterTypeLibraryOfFile(const std::wstring& modulePath, bool perUser) noexcept {
  ComPtr<ITypeLib> typeLibrary;
  HRESULT result = LoadOwnTypeLibrary(modulePath, typeLibrary);
  if (FAILED(result)) {
    return result;
  }
  TLIBATTR* attributes = nullptr;
  result = typeLibrary->GetLibAttr(&attributes);
  if (FAILED(result)) {
    return result;
  }
  const TLIBATTR copy = *attributes;
  typeLibrary->ReleaseTLibAttr(attributes);
  return perUser ? UnRegisterTypeLibForUser(copy.guid, copy.wMajorVerNum, copy.wMinorVerNum,
                                            copy.lcid, copy.syskind)
                 : UnRegisterTypeLib(copy.guid, copy.wMajorVerNum, copy.wMinorVerNum, copy.lcid,
                                     copy.syskind);
}

}  // namespace exdivesk::com

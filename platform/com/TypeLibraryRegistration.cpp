#include "platform/com/TypeLibraryRegistration.h"

#include <ole2.h>

#include <cwchar>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/GuidText.h"
#include "platform/com/RegistryKey.h"
#include "platform/com/RegistryKeySnapshot.h"

// MinGW's oleauto.h lacks the per-user forms; oleaut32 exports them.
extern "C" {
HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* typeLibrary, OLECHAR* fullPath,
                                      OLECHAR* helpFolder);
HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID libraryId, WORD majorVersion, WORD minorVersion,
                                        LCID locale, SYSKIND kind);
}

namespace exdivesk::com {

namespace {

// The interfaces for which registering the library writes keys: those the automation marshaler
// serves.
std::vector<GUID> MarshaledInterfaces(ITypeLib* typeLibrary) {
  std::vector<GUID> interfaces;
  const UINT count = typeLibrary->GetTypeInfoCount();
  for (UINT i = 0; i < count; ++i) {
    ComPtr<ITypeInfo> info;
    if (FAILED(typeLibrary->GetTypeInfo(i, info.Put()))) {
      continue;
    }
    TYPEATTR* attributes = nullptr;
    if (FAILED(info->GetTypeAttr(&attributes))) {
      continue;
    }
    if (attributes->typekind == TKIND_DISPATCH ||
        (attributes->typekind == TKIND_INTERFACE &&
         (attributes->wTypeFlags & (TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDUAL)) != 0)) {
      interfaces.push_back(attributes->guid);
    }
    info->ReleaseTypeAttr(attributes);
  }
  return interfaces;
}

bool KeyExists(HKEY root, const std::wstring& path, REGSAM view) {
  RegistryKey key;
  return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, key.Put()) == ERROR_SUCCESS;
}

// Whether an interface key is another registration's: it names another type library, or, naming
// none, a proxy of its own. A key that names this library, or neither, is this library's to write.
bool IsForeignInterfaceKey(HKEY root, const std::wstring& interfaceKey, REGSAM view,
                           const std::wstring& ownLibrary) {
  RegistryKey typeLib;
  if (RegOpenKeyExW(root, (interfaceKey + L"\\TypeLib").c_str(), 0, KEY_READ | view,
                    typeLib.Put()) != ERROR_SUCCESS) {
    return KeyExists(root, interfaceKey + L"\\ProxyStubClsid32", view);
  }
  wchar_t named[64] = {};
  DWORD size = sizeof(named) - sizeof(wchar_t);
  return RegGetValueW(typeLib.Get(), nullptr, nullptr, RRF_RT_REG_SZ, nullptr, named, &size) !=
             ERROR_SUCCESS ||
         _wcsicmp(named, ownLibrary.c_str()) != 0;
}

// The keys of a type library's interfaces that another registration wrote (see
// IsForeignInterfaceKey). Registering and unregistering the library rewrite or remove every
// interface key it names, so these are captured before and put back after: they stay as the other
// product left them. The machine's and the user's classes are covered, each in both registry
// views, since registration writes both views.
class ForeignInterfaceKeys {
 public:
  ForeignInterfaceKeys(ITypeLib* typeLibrary, const GUID& libraryId) {
    const std::wstring ownLibrary = GuidText(libraryId);
    for (const GUID& iid : MarshaledInterfaces(typeLibrary)) {
      const std::wstring path = L"Software\\Classes\\Interface\\" + GuidText(iid);
      for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
          if (!IsForeignInterfaceKey(root, path, view, ownLibrary)) {
            continue;
          }
          RegistryKeySnapshot snapshot;
          const LSTATUS captured = snapshot.Capture(root, path, view);
          if (captured == ERROR_SUCCESS) {
            snapshots_.push_back(std::move(snapshot));
          } else if (SUCCEEDED(status_)) {
            status_ = HRESULT_FROM_WIN32(captured);
          }
        }
      }
    }
  }

  // S_OK, or why a key that is there could not be read (the step must then not run).
  HRESULT Status() const noexcept { return status_; }

  HRESULT Restore() const noexcept {
    HRESULT result = S_OK;
    for (const RegistryKeySnapshot& snapshot : snapshots_) {
      const HRESULT restored = snapshot.Restore();
      if (FAILED(restored) && SUCCEEDED(result)) {
        result = restored;
      }
    }
    return result;
  }

 private:
  std::vector<RegistryKeySnapshot> snapshots_;
  HRESULT status_ = S_OK;
};

// Loads the type library embedded in the module file and runs a registration step on it (given the
// library and its attributes), leaving other registrations' interface keys as they were. The
// step's failure first, else a failure to put a key back.
template <class Step>
HRESULT RunOnOwnTypeLibrary(const std::wstring& modulePath, Step step) noexcept {
  if (modulePath.empty()) {
    return E_UNEXPECTED;
  }
  try {
    ComPtr<ITypeLib> typeLibrary;
    HRESULT result = LoadTypeLibEx(modulePath.c_str(), REGKIND_NONE, typeLibrary.Put());
    if (FAILED(result)) {
      return result;
    }
    TLIBATTR* attributes = nullptr;
    result = typeLibrary->GetLibAttr(&attributes);
    if (FAILED(result)) {
      return result;
    }
    const TLIBATTR library = *attributes;
    typeLibrary->ReleaseTLibAttr(attributes);

    const ForeignInterfaceKeys foreign(typeLibrary.Get(), library.guid);
    if (FAILED(foreign.Status())) {
      return foreign.Status();
    }
    result = step(typeLibrary.Get(), library);
    const HRESULT restored = foreign.Restore();
    return FAILED(result) ? result : restored;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

HRESULT RegisterTypeLibraryOfFile(const std::wstring& modulePath, bool perUser) noexcept {
  return RunOnOwnTypeLibrary(modulePath, [&](ITypeLib* typeLibrary, const TLIBATTR&) {
    std::wstring path = modulePath;
    return perUser ? RegisterTypeLibForUser(typeLibrary, path.data(), nullptr)
                   : RegisterTypeLib(typeLibrary, path.data(), nullptr);
  });
}

HRESULT UnregisterTypeLibraryOfFile(const std::wstring& modulePath, bool perUser) noexcept {
  return RunOnOwnTypeLibrary(modulePath, [&](ITypeLib*, const TLIBATTR& library) {
    return perUser ? UnRegisterTypeLibForUser(library.guid, library.wMajorVerNum,
                                              library.wMinorVerNum, library.lcid, library.syskind)
                   : UnRegisterTypeLib(library.guid, library.wMajorVerNum, library.wMinorVerNum,
                                       library.lcid, library.syskind);
  });
}

}  // namespace exdivesk::com

/*
 * Applies a registry script to the registry or takes it back. The script and resource calls lead
 * to Run, the resource ones after decoding the resource to text. Run parses the whole script
 * before it touches the registry, so replacements must be added beforehand and a script that
 * cannot be parsed changes nothing. It then opens each root through OpenRoot and walks the keys
 * recursively with RegisterKey or UnregisterKey. The first failure ends the run, and changes made
 * up to then stay.
 */
#include "platform/com/Registrar.h"

#include <vector>

#include "platform/com/RegistryKey.h"

namespace exdivesk::com {

namespace {

HRESULT FromWin32(LSTATUS status) noexcept {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

bool IsMissing(LSTATUS status) noexcept {
  return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

HRESULT SetValue(HKEY key, const RegistryScriptValue& value) noexcept {
  // An empty name becomes null, which addresses the key's default value.
  const wchar_t* name = value.name.empty() ? nullptr : value.name.c_str();
  if (value.isNumber) {
    return FromWin32(RegSetValueExW(key, name, 0, REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&value.number),
                                    sizeof(value.number)));
  }
  // The byte count includes the terminating zero: "abc" is stored as (3 + 1) * 2 = 8 bytes.
  return FromWin32(RegSetValueExW(key, name, 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(value.text.c_str()),
                                  static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t))));
}

HRESULT DeleteTree(HKEY parent, const std::wstring& name) noexcept {
  const LSTATUS status = RegDeleteTreeW(parent, name.c_str());
  if (status != ERROR_SUCCESS && !IsMissing(status)) {
    return FromWin32(status);
  }
  // The tree call may already have taken the key itself, so a missing key counts as deleted.
  const LSTATUS removed = RegDeleteKeyW(parent, name.c_str());
  return removed == ERROR_SUCCESS || IsMissing(removed) ? S_OK : FromWin32(removed);
}

HRESULT RegisterKey(HKEY parent, const RegistryScriptKey& key) noexcept {
  // A Delete entry removes its key while registering; its values and children are not looked at.
  if (key.removal == RegistryKeyRemoval::Delete) {
    return DeleteTree(parent, key.name);
  }
  // Clearing the tree first means that no value or subkey from an earlier registration survives in
  // the new key.
  if (key.removal == RegistryKeyRemoval::ForceRemove) {
    const HRESULT removed = DeleteTree(parent, key.name);
    if (FAILED(removed)) {
      return removed;
    }
  }
  RegistryKey opened;
  HRESULT result =
      FromWin32(RegCreateKeyExW(parent, key.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_READ | KEY_WRITE, nullptr, opened.Put(), nullptr));
  if (FAILED(result)) {
    return result;
  }
  if (key.defaultValue) {
    result = SetValue(opened.Get(), *key.defaultValue);
    if (FAILED(result)) {
      return result;
    }
  }
  for (const RegistryScriptValue& value : key.values) {
    result = SetValue(opened.Get(), value);
    if (FAILED(result)) {
      return result;
    }
  }
  for (const RegistryScriptKey& child : key.children) {
    result = RegisterKey(opened.Get(), child);
    if (FAILED(result)) {
      return result;
    }
  }
  return S_OK;
}

HRESULT UnregisterKey(HKEY parent, const RegistryScriptKey& key) noexcept {
  switch (key.removal) {
    case RegistryKeyRemoval::Delete:
      // Registering only deleted this key, so there is nothing to take back.
      return S_OK;
    case RegistryKeyRemoval::ForceRemove:
      // The whole tree goes, including subkeys the script does not list.
      return DeleteTree(parent, key.name);
    case RegistryKeyRemoval::NoRemove:
    case RegistryKeyRemoval::Normal:
      break;
  }
  bool empty = false;
  {
    // The inner block ends the life of this handle holder before the key is deleted below.
    RegistryKey opened;
    const LSTATUS status =
        RegOpenKeyExW(parent, key.name.c_str(), 0, KEY_READ | KEY_WRITE, opened.Put());
    // With the key gone nothing beneath it can be left, so unregistering a second time succeeds.
    if (IsMissing(status)) {
      return S_OK;
    }
    if (status != ERROR_SUCCESS) {
      return FromWin32(status);
    }
    // Children go before their parent: RegDeleteKeyW refuses a key that has subkeys, and the count
    // below must see only what remains.
    for (const RegistryScriptKey& child : key.children) {
      const HRESULT result = UnregisterKey(opened.Get(), child);
      if (FAILED(result)) {
        return result;
      }
    }
    // The key itself stays, but its children have been unregistered by now.
    if (key.removal == RegistryKeyRemoval::NoRemove) {
      return S_OK;
    }
    DWORD subkeys = 0;
    const LSTATUS queried =
        RegQueryInfoKeyW(opened.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr);
    if (queried != ERROR_SUCCESS) {
      return FromWin32(queried);
    }
    // Only subkeys keep a key alive. Values do not count and are deleted together with the key.
    empty = subkeys == 0;
  }
  // A key that still holds keys not made by this script stays.
  if (!empty) {
    return S_OK;
  }
  const LSTATUS removed = RegDeleteKeyW(parent, key.name.c_str());
  return removed == ERROR_SUCCESS || IsMissing(removed) ? S_OK : FromWin32(removed);
}

}  // namespace

Registrar::~Registrar() = default;

void Registrar::AddReplacement(std::wstring name, std::wstring value) {
  // A second replacement with the same name overwrites the first.
  replacements_[std::move(name)] = std::move(value);
}

HRESULT Registrar::RegisterScript(std::wstring_view script) noexcept {
  return Run(script, true);
}

HRESULT Registrar::UnregisterScript(std::wstring_view script) noexcept {
  return Run(script, false);
}

HRESULT Registrar::RegisterResource(HMODULE module, UINT resourceId) noexcept {
  return RunResource(module, resourceId, true);
}

HRESULT Registrar::UnregisterResource(HMODULE module, UINT resourceId) noexcept {
  return RunResource(module, resourceId, false);
}

HRESULT Registrar::OpenRoot(HKEY predefined, bool create, HKEY* opened, bool* mustClose) noexcept {
  *mustClose = false;
  // Only the classes root is redirected; other roots are used as given. An override key wins over
  // per-user mode, and of all these cases only the per-user key is opened here and has to be
  // closed by Run.
  if (predefined != HKEY_CLASSES_ROOT) {
    *opened = predefined;
    return S_OK;
  }
  if (classesRootOverride_ != nullptr) {
    *opened = classesRootOverride_;
    return S_OK;
  }
  if (!perUser_) {
    *opened = HKEY_CLASSES_ROOT;
    return S_OK;
  }
  // Registering may create the per-user classes key; unregistering only opens it, so that removal
  // never adds a key.
  const LSTATUS status =
      create
          ? RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, opened, nullptr)
          : RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, KEY_READ | KEY_WRITE, opened);
  if (status != ERROR_SUCCESS) {
    return FromWin32(status);
  }
  *mustClose = true;
  return S_OK;
}

HRESULT Registrar::Run(std::wstring_view script, bool doRegister) noexcept {
  std::vector<RegistryScriptRoot> roots;
  try {
    roots = ParseRegistryScript(script, replacements_);
  } catch (const RegistryScriptError&) {
    return E_INVALIDARG;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  for (const RegistryScriptRoot& root : roots) {
    HKEY base = nullptr;
    bool mustClose = false;
    HRESULT result = OpenRoot(root.root, doRegister, &base, &mustClose);
    if (FAILED(result)) {
      // When unregistering, a missing per-user classes key means there is nothing under this root
      // to remove, so the next root is tried.
      if (!doRegister && result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
        continue;
      }
      return result;
    }
    for (const RegistryScriptKey& key : root.keys) {
      result = doRegister ? RegisterKey(base, key) : UnregisterKey(base, key);
      if (FAILED(result)) {
        // Leaves only the key loop, so that an opened base is closed before the failure is
        // returned.
        break;
      }
    }
    if (mustClose) {
      RegCloseKey(base);
    }
    if (FAILED(result)) {
      return result;
    }
  }
  return S_OK;
}

HRESULT Registrar::RunResource(HMODULE module, UINT resourceId, bool doRegister) noexcept {
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(resourceId), L"REGISTRY");
  if (found == nullptr) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  HGLOBAL loaded = LoadResource(module, found);
  const auto* bytes = static_cast<const char*>(loaded == nullptr ? nullptr : LockResource(loaded));
  const DWORD size = SizeofResource(module, found);
  if (bytes == nullptr) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  try {
    std::wstring script;
    if (size != 0) {
      // The first call measures and the second fills the buffer. Because the size is passed
      // explicitly, a terminating zero in the resource is converted like any other character and
      // has to be trimmed below.
      const int length = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(size), nullptr, 0);
      if (length <= 0) {
        return E_INVALIDARG;
      }
      script.resize(static_cast<size_t>(length));
      MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(size), script.data(), length);
    }
    // The resource may carry a terminating zero.
    while (!script.empty() && script.back() == L'\0') {
      script.pop_back();
    }
    return Run(script, doRegister);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace exdivesk::com

/*
 * Ties a COM server's life to one published module pointer. The constructor runs the classes'
 * start routines and then publishes the module, after which ComObject and ClassFactory raise and
 * lower its lock count through Current. Class requests and registration walk the same object map,
 * and registration goes on to Registrar and the type library functions. The destructor calls Term
 * first, because Term still enters the critical section that is deleted at the end.
 */
#include "platform/com/ComModule.h"

#include <atomic>

#include "platform/com/Registrar.h"
#include "platform/com/TypeLibraryRegistration.h"

namespace exdivesk::com {

namespace {

std::atomic<ComModule*> currentModule{nullptr};

// The DLL or executable this code was linked into.
HMODULE ModuleOfThisCode() noexcept {
  HMODULE module = nullptr;
  // Looks the module up by an address inside it, because a null module name would give the
  // process's executable even when this code sits in a DLL. The reference count is left unchanged,
  // so the handle must not be freed.
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ModuleOfThisCode), &module);
  return module;
}

}  // namespace

ComModule::ComModule(const GUID& typeLibraryId, std::span<const ObjectMapEntry> objects) noexcept
    : typeLibraryId_(typeLibraryId), objects_(objects), moduleHandle_(ModuleOfThisCode()) {
  initialized_ = InitializeCriticalSectionEx(&lock_, 0, 0) != FALSE;
  if (!initialized_) {
    return;
  }
  for (const ObjectMapEntry& entry : objects_) {
    if (entry.objectMain != nullptr) {
      entry.objectMain(true);
    }
  }
  // Published last: while the objectMain routines above run, Current() does not yet answer this
  // module.
  currentModule.store(this);
}

ComModule::~ComModule() {
  Term();
  ComModule* self = this;
  // Clears the pointer only if it still names this module, so destroying an older module leaves a
  // newer one published.
  currentModule.compare_exchange_strong(self, nullptr);
  if (initialized_) {
    DeleteCriticalSection(&lock_);
  }
}

ComModule* ComModule::Current() noexcept {
  return currentModule.load();
}

LONG ComModule::Lock() noexcept {
  return ++lockCount_;
}

LONG ComModule::Unlock() noexcept {
  return --lockCount_;
}

LONG ComModule::GetLockCount() const noexcept {
  return lockCount_.load();
}

HRESULT ComModule::GetGlobalInterfaceTable(IGlobalInterfaceTable** table) noexcept {
  if (table == nullptr) {
    return E_POINTER;
  }
  *table = nullptr;
  HRESULT result = S_OK;
  EnterCriticalSection(&lock_);
  // The module keeps the reference from the first fetch, and the caller gets a further one to
  // release. After a failed fetch the pointer is still null, so the next call tries again.
  if (globalInterfaceTable_ == nullptr) {
    result = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IGlobalInterfaceTable,
                              reinterpret_cast<void**>(&globalInterfaceTable_));
  }
  if (SUCCEEDED(result)) {
    globalInterfaceTable_->AddRef();
    *table = globalInterfaceTable_;
  }
  LeaveCriticalSection(&lock_);
  return result;
}

HRESULT ComModule::AddCommonRGSReplacements(Registrar&) noexcept {
  return S_OK;
}

std::wstring ComModule::ModuleFileName() const {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(moduleHandle_, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return {};
    }
    // A truncated path returns the full buffer size, so only a smaller length proves a fit;
    // otherwise the buffer doubles, from 260 to 520 characters and so on.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

HRESULT ComModule::GetClassObject(REFCLSID classId, REFIID iid, void** factory) const noexcept {
  if (factory == nullptr) {
    return E_POINTER;
  }
  *factory = nullptr;
  for (const ObjectMapEntry& entry : objects_) {
    if (IsEqualCLSID(*entry.classId, classId)) {
      return entry.createClassFactory(iid, factory);
    }
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ComModule::RegisterServer(bool withTypeLibrary) noexcept {
  for (const ObjectMapEntry& entry : objects_) {
    // Classes registered before a failure stay registered; nothing is rolled back here.
    const HRESULT result = entry.updateRegistry(true);
    if (FAILED(result)) {
      return result;
    }
    // No class of this module declares component categories.
  }
  return withTypeLibrary ? RegisterTypeLibrary() : S_OK;
}

HRESULT ComModule::UnregisterServer(bool withTypeLibrary) noexcept {
  for (const ObjectMapEntry& entry : objects_) {
    const HRESULT result = entry.updateRegistry(false);
    if (FAILED(result)) {
      return result;
    }
  }
  return withTypeLibrary ? UnregisterTypeLibrary() : S_OK;
}

HRESULT ComModule::UpdateRegistryFromResource(
    UINT resourceId, bool doRegister,
    std::span<const std::pair<std::wstring, std::wstring>> extra) noexcept {
  try {
    Registrar registrar;
    registrar.SetPerUser(perUser_);
    HRESULT result = AddCommonRGSReplacements(registrar);
    if (FAILED(result)) {
      return result;
    }
    registrar.AddReplacement(L"MODULE", ModuleFileName());
    // Added after MODULE, so an extra entry of that name takes its place.
    for (const auto& [name, value] : extra) {
      registrar.AddReplacement(name, value);
    }
    return doRegister ? registrar.RegisterResource(moduleHandle_, resourceId)
                      : registrar.UnregisterResource(moduleHandle_, resourceId);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT ComModule::RegisterTypeLibrary() noexcept {
  try {
    return RegisterTypeLibraryOfFile(ModuleFileName(), perUser_);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT ComModule::UnregisterTypeLibrary() noexcept {
  try {
    return UnregisterTypeLibraryOfFile(ModuleFileName(), perUser_);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

void ComModule::AddTermFunction(std::function<void()> function) {
  EnterCriticalSection(&lock_);
  try {
    termFunctions_.push_back(std::move(function));
  } catch (...) {
    // The lock must be left before the exception goes on, or other threads would wait on it for
    // ever.
    LeaveCriticalSection(&lock_);
    throw;
  }
  LeaveCriticalSection(&lock_);
}

void ComModule::Term() noexcept {
  if (!initialized_ || terminated_) {
    return;
  }
  // Set before the callbacks, so that a Term call made from one of them returns at once.
  terminated_ = true;
  for (const ObjectMapEntry& entry : objects_) {
    if (entry.objectMain != nullptr) {
      entry.objectMain(false);
    }
  }
  std::vector<std::function<void()>> functions;
  EnterCriticalSection(&lock_);
  // The list is taken out and run without the lock. A step that calls AddTermFunction then changes
  // the emptied member, not the list being walked, and what it adds is not run.
  functions.swap(termFunctions_);
  IGlobalInterfaceTable* table = globalInterfaceTable_;
  globalInterfaceTable_ = nullptr;
  LeaveCriticalSection(&lock_);
  for (auto it = functions.rbegin(); it != functions.rend(); ++it) {
    try {
      (*it)();
    } catch (...) {
      // A termination step that fails must not stop the others.
    }
  }
  // At process exit the apartment may already be gone, so the table is not released then.
  (void)table;
}

}  // namespace exdivesk::com

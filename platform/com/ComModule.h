#pragma once

#include <objidl.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/com/ObjectMap.h"

namespace exdivesk::com {

class Registrar;

// The process-wide module of a COM server: the count of live objects and server locks, the object
// map, registration of the classes and the type library, and the termination list run at the end.
class ComModule {
 public:
  ComModule(const GUID& typeLibraryId, std::span<const ObjectMapEntry> objects) noexcept;
  ComModule(const ComModule&) = delete;
  ComModule& operator=(const ComModule&) = delete;
  virtual ~ComModule();

  virtual LONG Lock() noexcept;
  virtual LONG Unlock() noexcept;
  virtual LONG GetLockCount() const noexcept;
  // The process's global interface table, fetched on first use.
  virtual HRESULT GetGlobalInterfaceTable(IGlobalInterfaceTable** table) noexcept;
  // Replacements every registry script of the module gets; none by default.
  virtual HRESULT AddCommonRGSReplacements(Registrar& registrar) noexcept;

  // The module the objects of this process lock (the last one constructed and not yet destroyed).
  static ComModule* Current() noexcept;

  // False when the module's lock could not be created; such a module must not be used.
  bool IsInitialized() const noexcept { return initialized_; }
  const GUID& TypeLibraryId() const noexcept { return typeLibraryId_; }
  HMODULE ModuleHandle() const noexcept { return moduleHandle_; }
  std::wstring ModuleFileName() const;

  // Per-user mode: class keys go under the current user's classes, the type library per user.
  void SetPerUserRegistration(bool perUser) noexcept { perUser_ = perUser; }
  bool PerUserRegistration() const noexcept { return perUser_; }

  // S_OK when nothing holds the module (no lock); a module with more to wait for says so.
  virtual HRESULT CanUnloadNow() const noexcept { return GetLockCount() == 0 ? S_OK : S_FALSE; }
  HRESULT GetClassObject(REFCLSID classId, REFIID iid, void** factory) const noexcept;

  // Each class's registration routine, stopping at the first failure, then the type library.
  HRESULT RegisterServer(bool withTypeLibrary) noexcept;
  // Each class's registration routine in unregister mode, then the type library.
  HRESULT UnregisterServer(bool withTypeLibrary) noexcept;
  // Runs a REGISTRY resource of the module with the common replacements, "MODULE" and the
  // given extra ones.
  HRESULT UpdateRegistryFromResource(
      UINT resourceId, bool doRegister,
      std::span<const std::pair<std::wstring, std::wstring>> extra = {}) noexcept;
  // The TYPELIB resource 1 of the module file.
  HRESULT RegisterTypeLibrary() noexcept;
  HRESULT UnregisterTypeLibrary() noexcept;

  // Runs at termination, last added first.
  void AddTermFunction(std::function<void()> function);
  // Each class's one-time termination and the termination list; runs once.
  void Term() noexcept;

 private:
  GUID typeLibraryId_;
  std::span<const ObjectMapEntry> objects_;
  HMODULE moduleHandle_ = nullptr;
  bool initialized_ = false;
  bool terminated_ = false;
  bool perUser_ = false;
  std::atomic<LONG> lockCount_{0};
  // Guards the termination list and the global interface table pointer; a leaf lock.
  CRITICAL_SECTION lock_{};
  std::vector<std::function<void()>> termFunctions_;
  IGlobalInterfaceTable* globalInterfaceTable_ = nullptr;
};

}  // namespace exdivesk::com

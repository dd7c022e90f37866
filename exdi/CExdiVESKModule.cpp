#include "exdi/CExdiVESKModule.h"

#include <cwctype>
#include <string>
#include <string_view>
#include <utility>

#include "exdi/CExdiServer.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/GuidText.h"
#include "platform/com/Registrar.h"
#include "platform/com/ScopedThreadLocale.h"
#include "state/StateManager.h"

namespace {

using exdivesk::com::GuidText;

const exdivesk::com::ObjectMapEntry OBJECT_MAP[] = {
    exdivesk::com::MakeObjectMapEntry<CExdiServer>(),
};

bool IsUserCommand(const wchar_t* commandLine) {
  if (commandLine == nullptr) {
    return false;
  }
  constexpr std::wstring_view user = L"user";
  const std::wstring_view given(commandLine);
  if (given.size() != user.size()) {
    return false;
  }
  for (size_t i = 0; i < user.size(); ++i) {
    if (std::towlower(given[i]) != user[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

CExdiVESKModule::CExdiVESKModule() : ComModule(LIBID_ExdiVESKLib, OBJECT_MAP) {}

HRESULT CExdiVESKModule::CanUnloadNow() const noexcept {
  if (ComModule::CanUnloadNow() != S_OK) {
    return S_FALSE;
  }
  // The trackers' workers run this module's code too; the back end counts them itself.
  return KOLTVESK::StateManager::LiveCount() == 0 ? S_OK : S_FALSE;
}

HRESULT CExdiVESKModule::AddCommonRGSReplacements(exdivesk::com::Registrar& registrar) noexcept {
  try {
    registrar.AddReplacement(L"APPID", EXDIVESK_APPID_TEXT);
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CExdiVESKModule::UpdateAppIdScript(bool doRegister) noexcept {
  try {
    // The script also names the class and the type library; the same values as the class's own
    // registration routine gives, so running it here and there leaves one set of keys.
    const std::pair<std::wstring, std::wstring> identifiers[] = {
        {L"CLSID", GuidText(CLSID_ExdiServer)}, {L"LIBID", GuidText(LIBID_ExdiVESKLib)}};
    return UpdateRegistryFromResource(EXDIVESK_REGISTRY_SCRIPT, doRegister, identifiers);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CExdiVESKModule::RegisterAll() noexcept {
  exdivesk::com::ScopedThreadLocale locale(EXDIVESK_REGISTRATION_LOCALE);
  const HRESULT result = UpdateAppIdScript(true);
  if (FAILED(result)) {
    return result;
  }
  return RegisterServer(true);
}

HRESULT CExdiVESKModule::UnregisterAll() noexcept {
  exdivesk::com::ScopedThreadLocale locale(EXDIVESK_REGISTRATION_LOCALE);
  const HRESULT result = UnregisterServer(false);
  if (FAILED(result)) {
    return result;
  }
  // A type library that is not registered (a failed installation being undone) must not keep the
  // AppID behind, so this step's result is not the answer.
  UnregisterTypeLibrary();
  return UpdateAppIdScript(false);
}

HRESULT CExdiVESKModule::Install(BOOL install, const wchar_t* commandLine) noexcept {
  if (IsUserCommand(commandLine)) {
    SetPerUserRegistration(true);
  }
  if (!install) {
    return UnregisterAll();
  }
  const HRESULT result = RegisterAll();
  if (FAILED(result)) {
    UnregisterAll();
  }
  return result;
}

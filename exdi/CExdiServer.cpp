#include "exdi/CExdiServer.h"

#include <array>
#include <string>
#include <utility>

#include "exdi/CExdiVESKModule.h"

namespace {

// Text of the second banner line.
constexpr const char* SERVER_REVISION = "1.0";

std::wstring GuidText(const GUID& guid) {
  std::array<wchar_t, 40> text{};
  StringFromGUID2(guid, text.data(), static_cast<int>(text.size()));
  return text.data();
}

}  // namespace

HRESULT CExdiServer::UpdateRegistry(bool doRegister) {
  auto* module = exdivesk::com::ComModule::Current();
  if (module == nullptr) {
    return E_UNEXPECTED;
  }
  try {
    // The class and type-library identifiers are stated once, in the interface definitions.
    const std::pair<std::wstring, std::wstring> identifiers[] = {
        {L"CLSID", GuidText(CLSID_ExdiServer)}, {L"LIBID", GuidText(LIBID_ExdiVESKLib)}};
    return module->UpdateRegistryFromResource(EXDIVESK_REGISTRY_SCRIPT, doRegister, identifiers);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

CExdiServer::CExdiServer() {
  connection_.clientName = EXDI_CLIENT_NAME;
  connection_.arguments = "";
  EXDI_LOG_AT(1) << "Tavrel eXDI server";
  EXDI_LOG_AT(1) << "Ostrand "
                 << "Revision :" << SERVER_REVISION;
  EXDI_LOG_AT(1) << "Tavrel log severity level ( " << ExdiLogger::GetInstance().Level() << " )";
  EXDI_LOG_AT(1) << "Initializing connection to the jtag probe, please wait... ";
}

CExdiServer::~CExdiServer() = default;

HRESULT CExdiServer::FinalConstruct() {
  // This build has no target-control object to connect through yet.
  EXDI_LOG_AT(4) << "Couldn't connect to target. Error: "
                 << "no target-control object is available";
  return E_FAIL;
}

void CExdiServer::FinalRelease() {}

void* CExdiServer::InterfaceFor(REFIID iid) noexcept {
  if (IsEqualIID(iid, IID_IUnknown) ||
      IsEqualIID(iid, IID_IAsynchronousCommandNotificationReceiver)) {
    return static_cast<IAsynchronousCommandNotificationReceiver*>(this);
  }
  return nullptr;
}

HRESULT CExdiServer::PerformKeepaliveChecks() noexcept {
  // No keepalive interface can be set yet, so there is nothing to check.
  return S_FALSE;
}

HRESULT CExdiServer::NotifyRunChange(unsigned int, unsigned __int64, unsigned int) noexcept {
  EXDI_LOG_AT(5) << "E_NOTIMPL";
  return E_NOTIMPL;
}

#include "tests/exdi/ServerDllFixture.h"

#include <objbase.h>

#include <cstdlib>
#include <utility>

#include "sim/VeskSimControl.h"

namespace exdi_test {

void ServerDllFixture::SetUp() {
  ASSERT_TRUE(typeLibrary_.Held());
  ASSERT_EQ(typeLibrary_.Registration(), S_OK);
  apartment_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  ASSERT_TRUE(apartment_);
  // The server's log stays silent, so it opens no console in the test process.
  _putenv_s("EXDI_LOG", "0");
  VeskSim_Reset();
  // A hit halts the whole target, as the probe does.
  VeskSim_SetHitHaltsOthers(1);
}

void ServerDllFixture::TearDown() {
  server_.Reset();
  // Each test loads the module of its own: one left loaded would keep a later test's unload
  // from taking it out of the process.
  if (dll_ != nullptr) {
    FreeLibrary(std::exchange(dll_, nullptr));
  }
  VeskSim_Reset();
  if (apartment_) {
    CoUninitialize();
  }
}

void ServerDllFixture::LoadServerDll() {
  dll_ = LoadLibraryW(L"ExdiVesk.dll");
  ASSERT_NE(dll_, nullptr);
  canUnloadNow_ = Export<HRESULT(STDAPICALLTYPE*)()>("DllCanUnloadNow");
  getClassObject_ = Export<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>("DllGetClassObject");
  ASSERT_NE(canUnloadNow_, nullptr);
  ASSERT_NE(getClassObject_, nullptr);
}

void ServerDllFixture::UnloadServerDll() {
  ASSERT_TRUE(FreeLibrary(std::exchange(dll_, nullptr)));
  ASSERT_EQ(GetModuleHandleW(L"ExdiVesk.dll"), nullptr);
}

void ServerDllFixture::CreateServerThroughTheDll() {
  exdivesk::com::ComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject_(CLSID_ExdiServer, IID_IClassFactory, factory.PutVoid()), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IeXdiServer3, server_.PutVoid()), S_OK);
  ASSERT_TRUE(server_);
}

}  // namespace exdi_test

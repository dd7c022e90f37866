// The server's receiver interface reaches the creating apartment from another thread through the
// registered type library, as the notification thread uses it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "platform/com/ComPtr.h"
#include "platform/com/GuidText.h"
#include "platform/exdi/ExdiVesk.h"
#include "tests/exdi/ApartmentCalls.h"
#include "tests/exdi/RegistryTestSupport.h"
#include "tests/exdi/TestComObject.h"

using exdivesk::com::ComPtr;

namespace {

using exdivesk::com::GuidText;

// A receiver that notes on which thread it was called.
class RecordingReceiver final
    : public exdi_test::TestComObject<IAsynchronousCommandNotificationReceiver> {
 public:
  STDMETHOD(PerformKeepaliveChecks)() noexcept override {
    calledOn = GetCurrentThreadId();
    return S_FALSE;
  }
  STDMETHOD(NotifyRunChange)
  (unsigned int deviceId, unsigned __int64 breakAddress, unsigned int eventType) noexcept override {
    lastArguments = deviceId + breakAddress + eventType;
    return E_NOTIMPL;
  }

  std::atomic<DWORD> calledOn{0};
  std::atomic<unsigned long long> lastArguments{0};
};

TEST(ReceiverMarshalingTest, CallFromAnotherApartmentRunsOnTheCreatingThread) {
  exdi_test::ServerKeysLock lock;
  ASSERT_TRUE(lock.Held());
  _putenv_s("EXDI_LOG", "0");
  HMODULE dll = LoadLibraryW(L"ExdiVesk.dll");
  ASSERT_NE(dll, nullptr);
  auto registerServer = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
      reinterpret_cast<void*>(GetProcAddress(dll, "DllRegisterServer")));
  auto unregisterServer = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
      reinterpret_cast<void*>(GetProcAddress(dll, "DllUnregisterServer")));
  ASSERT_EQ(registerServer(), S_OK);
  // The library is registered under its locale 0x409. Wine's automation marshaler looks only
  // under the neutral locale, so this test adds that entry for the same file.
  wchar_t dllPath[MAX_PATH] = {};
  GetModuleFileNameW(dll, dllPath, MAX_PATH);
  const std::wstring neutralKey =
      L"Software\\Classes\\TypeLib\\" + GuidText(LIBID_ExdiVESKLib) + L"\\1.0\\0\\win64";
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, neutralKey.c_str(), nullptr, REG_SZ, dllPath,
                            static_cast<DWORD>((wcslen(dllPath) + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);

  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  {
    using exdi_test::RunInTheMultithreadedApartment;
    RecordingReceiver receiver;
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IAsynchronousCommandNotificationReceiver,
                                                    &receiver, &stream),
              S_OK);
    HRESULT unmarshaled = E_UNEXPECTED;
    HRESULT keepalive = E_UNEXPECTED;
    HRESULT notify = E_UNEXPECTED;
    DWORD callerThread = 0;
    // The calls are served here, while this apartment serves them until the caller is done.
    const bool ended = RunInTheMultithreadedApartment(
        [&] {
          callerThread = GetCurrentThreadId();
          ComPtr<IAsynchronousCommandNotificationReceiver> proxy;
          unmarshaled = CoGetInterfaceAndReleaseStream(
              stream, IID_IAsynchronousCommandNotificationReceiver, proxy.PutVoid());
          if (SUCCEEDED(unmarshaled)) {
            keepalive = proxy->PerformKeepaliveChecks();
            notify = proxy->NotifyRunChange(1, 0x100000000ull, 2);
          }
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(ended) << "the call across apartments did not complete";
    EXPECT_EQ(unmarshaled, S_OK);
    EXPECT_EQ(keepalive, S_FALSE);
    EXPECT_EQ(notify, E_NOTIMPL);
    EXPECT_EQ(receiver.calledOn.load(), GetCurrentThreadId());
    EXPECT_NE(callerThread, GetCurrentThreadId());
    EXPECT_EQ(receiver.lastArguments.load(), 1ull + 0x100000000ull + 2ull);
  }
  CoUninitialize();
  EXPECT_EQ(unregisterServer(), S_OK);
  exdi_test::DeleteTree(HKEY_LOCAL_MACHINE,
                        L"Software\\Classes\\TypeLib\\" + GuidText(LIBID_ExdiVESKLib));
  FreeLibrary(dll);
}

}  // namespace

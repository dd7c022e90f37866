// A receiver of the test's own apartment that counts its references and calls.
#pragma once

#include <atomic>

#include "platform/exdi/ExdiVesk.h"
#include "tests/exdi/TestComObject.h"

namespace exdi_test {

class CountingReceiver final : public TestComObject<IAsynchronousCommandNotificationReceiver> {
 public:
  STDMETHOD(PerformKeepaliveChecks)() noexcept override {
    ++calls;
    return S_OK;
  }
  STDMETHOD(NotifyRunChange)(unsigned int, unsigned __int64, unsigned int) noexcept override {
    return E_NOTIMPL;
  }

  std::atomic<int> calls{0};
};

}  // namespace exdi_test

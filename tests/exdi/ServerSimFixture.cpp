#include "tests/exdi/ServerSimFixture.h"

#include <thread>

#include "exdi/KoltHelper.h"
#include "sim/VeskSimControl.h"
#include "state/StateManager.h"
#include "tests/exdi/ApartmentCalls.h"

namespace exdi_test {

namespace {

// Every line of the EXDI log in its console form, for the whole test program.
std::ostringstream& CapturedLines() {
  static std::ostringstream lines;
  return lines;
}

}  // namespace

void ServerSimFixture::SetUp() {
  typeLibraryClaim_ = std::make_unique<ServerTypeLibraryClaim>();
  ASSERT_TRUE(typeLibraryClaim_->Held());
  ASSERT_EQ(typeLibraryClaim_->Registration(), S_OK);
  SimFixture::SetUp();
  apartment_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  ASSERT_TRUE(apartment_);
  // No console of its own: the process-wide log is configured silent first, then captured.
  _putenv_s("EXDI_LOG", "0");
  SetLogLevel(5);
  ClearLog();
}

void ServerSimFixture::TearDown() {
  ReleaseServer();
  // A release inside the notification thread's own call leaves the thread to end by itself; its
  // lock on the module goes last, once this apartment has served the release of its proxy.
  EXPECT_TRUE(ServeCallsUntil([this] { return module_.GetLockCount() == 0; }))
      << "the module is still held";
  // The server's last release ended its state trackers.
  EXPECT_EQ(KOLTVESK::StateManager::LiveCount(), 0u) << "trackers outlived the server";
  SetLogLevel(0);
  if (apartment_) {
    CoUninitialize();
  }
  SimFixture::TearDown();
  typeLibraryClaim_.reset();
}

HRESULT ServerSimFixture::CreateServer() {
  ReleaseServer();
  exdivesk::com::ComObject<CExdiServer>* created = nullptr;
  const HRESULT result = exdivesk::com::ComObject<CExdiServer>::CreateInstance(&created);
  if (SUCCEEDED(result)) {
    created->AddRef();
    object_ = created;
  }
  return result;
}

void ServerSimFixture::CreateServerOrFail() {
  ASSERT_EQ(CreateServer(), S_OK);
}

void ServerSimFixture::ReleaseServer() {
  if (object_ != nullptr) {
    std::exchange(object_, nullptr)->Release();
  }
}

void ServerSimFixture::SetLogLevel(int level) {
  ExdiLogger::GetInstance().CaptureConsoleLines(level, CapturedLines());
}

std::vector<std::string> ServerSimFixture::LogTexts() const {
  std::vector<std::string> texts;
  std::istringstream lines(CapturedLines().str());
  std::string line;
  const std::string marker = "] --- ";
  while (std::getline(lines, line)) {
    const auto at = line.find(marker);
    if (at != std::string::npos) {
      texts.push_back(line.substr(at + marker.size()));
    }
  }
  return texts;
}

bool ServerSimFixture::Logged(const std::string& prefix) const {
  for (const std::string& text : LogTexts()) {
    if (text.rfind(prefix, 0) == 0) {
      return true;
    }
  }
  return false;
}

void ServerSimFixture::ClearLog() {
  CapturedLines().str("");
  CapturedLines().clear();
}

void ServerSimFixture::WaitForEvents() {
  ASSERT_EQ(VeskSim_WaitForEventQuiescence(5000), 1u);
}

bool ServerSimFixture::WaitUntil(const std::function<bool()>& condition,
                                 std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::uint64_t ServerSimFixture::CountOf(std::uint32_t service, std::uint32_t slot) {
  return CallsOf(service, slot).size();
}

std::string ServerSimFixture::CurrentThreadName() const {
  kolt_s_thread_state current{};
  EXPECT_EQ(Object()->CallGate()->ExecuteKolt(&CKOLT::HardwareThreadCommand,
                                              KOLT_HWTHREAD_GETCURRENT, &current),
            KOLT_OK);
  return current.name;
}

}  // namespace exdi_test

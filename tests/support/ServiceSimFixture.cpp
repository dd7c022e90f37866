/*
 * Builds the services and scripted trackers on top of the connected simulator, and tears them down
 * in reverse before the base fixture lets go of the API object they were given. The expectation
 * helpers build on ExpectFailure and compare log lines or the call count before and after the
 * tested call. The remaining helpers set or read simulator state directly, except for enabling a
 * break condition, which goes through the library's service table.
 */
#include "tests/support/ServiceSimFixture.h"

#include "core/KOLTStdException.h"

namespace exdivesk::test {

void ServiceSimFixture::SetUp() {
  ConnectedSimFixture::SetUp();
  receipts = std::make_shared<KOLTVESK::OperationReceipt>(veskApi);
  bitData = std::make_shared<KOLTVESK::BitDataService>(veskApi);
  threads = std::make_unique<ScriptedThreads>(std::initializer_list<std::pair<std::uint32_t, bool>>{
      {haltedThread, true}, {runningThread, false}});
  log = std::make_unique<KoltLogCapture>();
  // Drops the calls made while connecting and building the services, so a test's log starts with
  // its own.
  VeskSim_ClearCallLog();
}

void ServiceSimFixture::TearDown() {
  // Whatever a test did, no receipt and no bit-data object may outlive its call.
  EXPECT_EQ(VeskSim_LiveReceipts(), 0u);
  EXPECT_EQ(VeskSim_LiveBitData(), 0u);
  log.reset();
  threads.reset();
  bitData.reset();
  receipts.reset();
  ConnectedSimFixture::TearDown();
}

std::vector<std::string> ServiceSimFixture::LinesContaining(const std::string& text) const {
  std::vector<std::string> matching;
  for (const std::string& line : log->Lines()) {
    if (line.find(text) != std::string::npos) matching.push_back(line);
  }
  return matching;
}

void ServiceSimFixture::ExpectFailure(const std::function<void()>& call, std::uint32_t code,
                                      const std::string& detail) {
  try {
    call();
    // Reached only if the call returned normally. An exception of another type is not caught here
    // and leaves the helper.
    ADD_FAILURE() << "no exception, expected code " << code;
  } catch (const KOLTStdException& failure) {
    EXPECT_EQ(failure.Code(), code);
    EXPECT_EQ(failure.Detail(), detail);
  }
}

void ServiceSimFixture::ExpectLibraryFailure(const std::function<void()>& call, std::uint32_t code,
                                             const std::string& message,
                                             const std::string& callText) {
  const std::string failedLine = "VESK call failed: " + callText;
  // Comparing with an earlier count lets a test provoke the same failure several times: with two
  // such lines already logged, exactly three must be there afterwards.
  const std::size_t before = LinesContaining(failedLine).size();
  ExpectFailure(call, code, message);
  EXPECT_EQ(LinesContaining(failedLine).size(), before + 1) << failedLine;
}

void ServiceSimFixture::ExpectRefusedWithoutLibraryCall(const std::function<void()>& call,
                                                        std::uint32_t code,
                                                        const std::string& detail) {
  // The count is taken around the call, so library calls made earlier in the test do not matter.
  const std::uint64_t before = VeskSim_CallCount();
  ExpectFailure(call, code, detail);
  EXPECT_EQ(VeskSim_CallCount(), before) << "a library call was made";
}

void ServiceSimFixture::ExpectNoLibraryCall(const std::function<void()>& call) {
  const std::uint64_t before = VeskSim_CallCount();
  call();
  EXPECT_EQ(VeskSim_CallCount(), before) << "a library call was made";
}

void ServiceSimFixture::WritePhysical(std::uint64_t address,
                                      const std::vector<std::uint8_t>& bytes) {
  VeskSim_WritePhysical(address, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

std::vector<std::uint8_t> ServiceSimFixture::ReadPhysical(std::uint64_t address,
                                                          std::uint32_t size) {
  std::vector<std::uint8_t> bytes(size);
  // A failed read is reported but does not stop the test, because a fatal assertion cannot be used
  // in a function that returns a value.
  EXPECT_EQ(VeskSim_ReadPhysical(address, bytes.data(), size), 1u);
  return bytes;
}

void ServiceSimFixture::WritePort(std::uint32_t port, std::uint32_t value) {
  VeskSim_SetPort(port, value);
}

std::uint32_t ServiceSimFixture::ReadPort(std::uint32_t port) {
  return VeskSim_GetPort(port, 4);
}

void ServiceSimFixture::SetRegister(std::uint32_t did, const char* name, std::uint64_t value) {
  // A fatal failure leaves only this helper; the calling test goes on unless it checks for it.
  ASSERT_EQ(VeskSim_SetRegister(did, name, value), 1u) << name;
}

std::uint64_t ServiceSimFixture::GetRegister(std::uint32_t did, const char* name) {
  std::uint64_t value = 0;
  EXPECT_EQ(VeskSim_GetRegister(did, name, &value), 1u) << name;
  return value;
}

void ServiceSimFixture::SetBreakConditionNames(const std::vector<std::string>& names) const {
  // Names are joined with a bar, so "a" and "b" become "a|b". A name must not contain a bar
  // itself, and an empty list passes an empty string.
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += '|';
    joined += name;
  }
  VeskSim_SetBreakConditions(targetDomain, joined.c_str());
}

void ServiceSimFixture::SetBreakConditionEnabled(std::uint32_t did, const char* name,
                                                 bool enabled) {
  // Through the library, as the product enables it.
  void* table = nullptr;
  // The service table must be obtained first, since the next step calls through it; a failure here
  // returns before the pointer is used.
  ASSERT_EQ(VESK_GetService(VESK_SERVICE_BREAK, &table), 0u);
  ASSERT_EQ(static_cast<Service_Break*>(table)->SetBreakCondition(
                did, name, enabled ? VESK_HOOK_ENABLED : VESK_HOOK_DISABLED),
            0u);
  // Removes these setup calls from the log, along with everything logged before, so call this
  // helper before the calls a test wants to inspect.
  VeskSim_ClearCallLog();
}

std::uint32_t ServiceSimFixture::LiveBreakpoints(std::uint32_t did) {
  return VeskSim_LiveBreakpoints(did);
}

}  // namespace exdivesk::test

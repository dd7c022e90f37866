/*
 * Drives the call gate that runs CKOLT member functions on a target object, turning a
 * KOLTStdException into a failure result plus a kept error text. Most tests script a FakeKOLT to
 * fail or throw, call it through the gate, then compare the returned code and the last error text,
 * which lives in the gate across calls. Another target measures overlap between threads that share
 * one gate. The trace test reads back the file of the process-wide log, so EXDI_LOG must be set
 * before the log's first use in the process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "exdi/KoltHelper.h"
#include "tests/exdi/RemovedAtProcessEnd.h"
#include "tests/support/FakeKOLT.h"

namespace {

// Notes how many callers are inside Stop at once.
class OverlapCountingKOLT : public FakeKOLT {
 public:
  kolt_e_ret Stop() override {
    const int now = ++inside_;
    int seen = mostInside_.load();
    // A failed exchange reloads seen, so the loop ends once the maximum is at least now. With now
    // 2 and seen 1, another thread storing 3 first makes the exchange fail, seen becomes 3 and
    // nothing is overwritten.
    while (now > seen && !mostInside_.compare_exchange_weak(seen, now)) {
    }
    // Giving up the time slice while still counted in makes an overlap likely to show if callers
    // are not kept apart.
    std::this_thread::yield();
    --inside_;
    return KOLT_OK;
  }
  int MostInside() const { return mostInside_.load(); }

 private:
  std::atomic<int> inside_{0};
  std::atomic<int> mostInside_{0};
};

// A new fixture is built for each test, so scripted failures and the last error text never carry
// over.
class KoltHelperTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeKOLT> target_ = std::make_shared<FakeKOLT>(2);
  BasicKoltHelper<FakeKOLT> gate_{nullptr, target_};
};

TEST_F(KoltHelperTest, ResultsPassThroughAndOnlyExceptionsSetTheLastError) {
  EXPECT_EQ(gate_.ExecuteKolt(&CKOLT::Stop), KOLT_OK);
  EXPECT_EQ(gate_.GetLastErrorText(), "");

  // A failure without an exception leaves the text as it was.
  target_->FailCall("Stop", KOLT_FAILED);
  EXPECT_EQ(gate_.ExecuteKolt(&CKOLT::Stop), KOLT_FAILED);
  EXPECT_EQ(gate_.GetLastErrorText(), "");

  // Other results come back unchanged.
  target_->FailCall("Go", static_cast<kolt_e_ret>(5));
  EXPECT_EQ(gate_.ExecuteKolt(&CKOLT::Go, nullptr), static_cast<kolt_e_ret>(5));
}

TEST_F(KoltHelperTest, ExceptionBecomesFailureWithItsTextAndTheSecondTextWins) {
  const KOLTStdException first(15, "");
  const KOLTStdException second(36, "thread 2 runs");
  target_->ThrowOnCall("Stop", first);
  EXPECT_EQ(gate_.ExecuteKolt(&CKOLT::Stop), KOLT_FAILED);
  EXPECT_EQ(gate_.GetLastErrorText(), KoltErrorText(first));

  target_->ThrowOnCall("Reset", second);
  EXPECT_EQ(gate_.ExecuteKolt(&CKOLT::Reset, kolt_s_reset{0, 0}), KOLT_FAILED);
  // Both the code and the text differ from the first exception, so a text kept from the first call
  // would fail here.
  EXPECT_EQ(gate_.GetLastErrorText(), KoltErrorText(second));

  // A later success leaves the text, and the mutex was released: the call goes through.
  EXPECT_EQ(gate_.ExecuteKolt(&CKOLT::Go, nullptr), KOLT_OK);
  EXPECT_EQ(gate_.GetLastErrorText(), KoltErrorText(second));
}

TEST_F(KoltHelperTest, OtherExceptionsLeaveTheGateWithTheMutexReleased) {
  target_->ThrowRuntimeErrorOnCall("Stop");
  EXPECT_THROW(gate_.ExecuteKolt(&CKOLT::Stop), std::runtime_error);
  EXPECT_EQ(gate_.GetLastErrorText(), "");
  EXPECT_EQ(gate_.ExecuteKolt(&CKOLT::Go, nullptr), KOLT_OK);
}

TEST_F(KoltHelperTest, ArgumentsReachTheOperationUnchanged) {
  const std::vector<uint8_t> stored = {0x4D, 0x5A, 0x90, 0x00};
  target_->linear.Write(0x1000, stored);
  s_KOLTaddr address{};
  address.offset = 0x1000;
  uint8_t buffer[4] = {};
  ASSERT_EQ(gate_.ExecuteKolt(&CKOLT::ReadMem, &address, buffer, 4u), KOLT_OK);
  // The buffer started zeroed, so the first three bytes prove the copy; the fourth is zero either
  // way.
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), stored);

  kolt_s_thread_state record{};
  record.threadIndex = 1;
  ASSERT_EQ(gate_.ExecuteKolt(&CKOLT::HardwareThreadCommand, KOLT_HWTHREAD_SELECT, &record),
            KOLT_OK);
  EXPECT_EQ(target_->CurrentThread(), 1u);
  EXPECT_EQ(gate_.ExecuteKolt(&CKOLT::Reset, kolt_s_reset{2, 1}), KOLT_OK);
  // The fake's record shows one value of the struct, so this checks the 2 but not the 1.
  EXPECT_EQ(target_->CallsOf("Reset"), std::vector<std::string>{"Reset(2)"});
}

TEST(KoltHelperConcurrencyTest, OneOperationAtATime) {
  auto target = std::make_shared<OverlapCountingKOLT>();
  BasicKoltHelper<OverlapCountingKOLT> gate(nullptr, target);
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&gate] {
      for (int call = 0; call < 200; ++call) {
        gate.ExecuteKolt(&CKOLT::Stop);
      }
    });
  }
  for (std::thread& caller : callers) {
    caller.join();
  }
  // After 800 calls from four threads, 0 would mean that Stop was never entered, and 2 or more
  // that callers overlapped.
  EXPECT_EQ(target->MostInside(), 1);
}

}  // namespace

namespace {

// Made before the process-wide log, so it removes the log file after the log closed it.
exdi_test::RemovedAtProcessEnd traceLogFile;

// The gate's traces go to the process-wide log, which reads EXDI_LOG once per process.
TEST(KoltHelperTraceTest, LevelSevenTracesEveryCallInTheLogFile) {
  _putenv_s("EXDI_LOG", "7");
  ExdiLogger& log = ExdiLogger::GetInstance();
  if (log.Level() != 7) {
    GTEST_SKIP() << "the process-wide log was configured before this test";
  }
  ASSERT_TRUE(log.IsFileOpen());
  auto target = std::make_shared<FakeKOLT>();
  BasicKoltHelper<FakeKOLT> gate(nullptr, target);
  target->ThrowOnCall("Go", KOLTStdException(15, ""));
  gate.ExecuteKolt(&CKOLT::Stop);
  gate.ExecuteKolt(&CKOLT::Go, nullptr);

  std::ifstream in{std::filesystem::path(log.FilePath())};
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  in.close();
  // Registered before the assertions, so the file is removed even when one of them ends the test
  // early.
  traceLogFile.Set(log.FilePath());

  const std::string prefix = R"(\[ -?\d+ KoltHelper::ExecuteKolt \] --- )";
  // Stop leaves an entry and an exit line; Go leaves an entry, an exception and an exit line.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(prefix + "---> .+"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(prefix + "<--- .+ retval = 305419896")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(prefix + "---> .+"))) << lines[2];
  // The inner replace puts a backslash before regex metacharacters, so "(" becomes "\(" and the
  // error text is matched literally.
  EXPECT_TRUE(std::regex_match(
      lines[3], std::regex(prefix + "KOLT Exception: " +
                           std::regex_replace(KoltErrorText(KOLTStdException(15, "")),
                                              std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"))))
      << lines[3];
  EXPECT_TRUE(std::regex_match(lines[4], std::regex(prefix + "<--- .+ retval = 0"))) << lines[4];
}

}  // namespace

namespace {

// The server's gate over the connection's target-control object, before any connection.
TEST(KoltHelperConnectionTest, GateReachesAnUnconnectedTargetControlObject) {
  KoltHelper gate;
  EXPECT_EQ(gate.ExecuteKolt(&CKOLT::Stop), KOLT_FAILED);
  EXPECT_EQ(gate.GetLastErrorText(), KoltErrorText(KOLTStdException(15, "")));
}

}  // namespace

// A register view read one register at a time through the target-control object: the first miss
// reads the whole view in one batch, every register still logs and answers as a read of its own
// would, and a batch the library refuses gives way to reads one by one with their own failures.
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "core/KOLTStdException.h"
#include "tests/core/KoltLogCapture.h"
#include "tests/support/RefusedRegisterCalls.h"
#include "tests/support/TargetControlSimFixture.h"

namespace exdivesk::test {
namespace {

// The 64-bit general registers, the instruction pointer and the flags: one view.
struct GeneralRegister {
  kolt_e_regid id;
  const char* name;
};
constexpr std::array<GeneralRegister, 18> kGeneralView = {{
    {KOLT_REG_RAX, "rax"},
    {KOLT_REG_RBX, "rbx"},
    {KOLT_REG_RCX, "rcx"},
    {KOLT_REG_RDX, "rdx"},
    {KOLT_REG_RSI, "rsi"},
    {KOLT_REG_RDI, "rdi"},
    {KOLT_REG_RSP, "rsp"},
    {KOLT_REG_RBP, "rbp"},
    {KOLT_REG_R8, "r8"},
    {KOLT_REG_R9, "r9"},
    {KOLT_REG_R10, "r10"},
    {KOLT_REG_R11, "r11"},
    {KOLT_REG_R12, "r12"},
    {KOLT_REG_R13, "r13"},
    {KOLT_REG_R14, "r14"},
    {KOLT_REG_R15, "r15"},
    {KOLT_REG_RIP, "rip"},
    {KOLT_REG_RFLAGS, "rflags"},
}};

constexpr std::uint32_t kThread = 1;

std::uint64_t ValueOf(std::size_t index) {
  return 0x1000u * (index + 1) + index;
}

// What one register read answered: its value, or the failure's code and text.
struct ReadResult {
  bool ok = false;
  std::uint64_t value = 0;
  KoltErrorCode code = 0;
  std::string detail;

  bool operator==(const ReadResult&) const = default;
};

class TargetControlRegisterView : public TargetControlSimFixture {
 protected:
  void SetUp() override {
    TargetControlSimFixture::SetUp();
    for (std::size_t i = 0; i < kGeneralView.size(); ++i) {
      ASSERT_EQ(VeskSim_SetRegister(kThread, kGeneralView[i].name, ValueOf(i)), 1u);
    }
    ConnectToHaltedThreads();
    target->ClearCaches();
    VeskSim_ClearCallLog();
  }

  std::vector<ReadResult> ReadView() {
    std::vector<ReadResult> results;
    for (const GeneralRegister& reg : kGeneralView) {
      ReadResult result;
      kolt_u_regval value = {};
      try {
        result.ok = target->ReadRegister(reg.id, &value) == KOLT_OK;
        result.value = value.u64;
      } catch (const KOLTStdException& failure) {
        result.code = failure.Code();
        result.detail = failure.Detail();
      }
      results.push_back(result);
    }
    return results;
  }

  static std::uint64_t SingleReads() {
    return CountOf(VESK_SERVICE_REGISTER, SlotOf(&Service_Register::ReadRegister));
  }
  static std::vector<VeskSim_Call> Batches() {
    return CallsOf(VESK_SERVICE_REGISTER, SlotOf(&Service_Register::ReadRegisters));
  }
};

TEST_F(TargetControlRegisterView, AColdViewIsReadInOneBatchAndLogsEveryRegisterAsAMiss) {
  KoltLogCapture log;
  const std::vector<ReadResult> results = ReadView();
  for (std::size_t i = 0; i < kGeneralView.size(); ++i) {
    EXPECT_TRUE(results[i].ok) << kGeneralView[i].name;
    EXPECT_EQ(results[i].value, ValueOf(i)) << kGeneralView[i].name;
  }
  const std::vector<VeskSim_Call> batches = Batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].deviceId, kThread);
  EXPECT_EQ(SingleReads(), 0u);
  // The batch entry, one value per register and one release of all receipts.
  EXPECT_EQ(VeskSim_CallCount(), 1u + kGeneralView.size() + 1u);
  EXPECT_EQ(VeskSim_LiveReceipts(), 0u);

  // Each register logs the miss a read of its own logs, in the order asked.
  std::vector<std::string> cacheLines;
  for (const std::string& line : log.Lines()) {
    if (line.find("Regcache") != std::string::npos) cacheLines.push_back(line);
  }
  ASSERT_EQ(cacheLines.size(), kGeneralView.size());
  for (std::size_t i = 0; i < kGeneralView.size(); ++i) {
    std::ostringstream expected;
    expected << "Regcache miss. Register: " << kGeneralView[i].name << ", Value: " << std::hex
             << ValueOf(i);
    EXPECT_NE(cacheLines[i].find(expected.str()), std::string::npos) << cacheLines[i];
  }

  // Then the cache answers; a register write empties it and the next read reads the view again.
  VeskSim_ClearCallLog();
  EXPECT_EQ(ReadView(), results);
  EXPECT_EQ(VeskSim_CallCount(), 0u);
  kolt_u_regval written = {};
  written.u64 = 0x77;
  ASSERT_EQ(target->WriteRegister(KOLT_REG_RAX, &written), KOLT_OK);
  VeskSim_ClearCallLog();
  const std::vector<ReadResult> afterWrite = ReadView();
  EXPECT_EQ(afterWrite[0].value, 0x77u);
  EXPECT_EQ(Batches().size(), 1u);
  EXPECT_EQ(SingleReads(), 0u);
}

TEST_F(TargetControlRegisterView, WithCachingOffEveryRegisterIsReadAlone) {
  ASSERT_EQ(target->SetOption(0, 31, 0), KOLT_OK);
  VeskSim_ClearCallLog();
  ReadView();
  EXPECT_EQ(Batches().size(), 0u);
  EXPECT_EQ(SingleReads(), kGeneralView.size());
}

TEST_F(TargetControlRegisterView, AFailedBatchFallsBackToReadsOneByOneWithTheirOwnFailures) {
  const std::uint32_t single = SlotOf(&Service_Register::ReadRegister);
  const std::uint32_t batch = SlotOf(&Service_Register::ReadRegisters);
  struct Case {
    const char* name;
    bool batchRefused;  // else one item of the batch fails
  };
  for (const Case& c : {Case{"the batch refused", true}, Case{"one item failing", false}}) {
    SCOPED_TRACE(c.name);
    VeskSim_ClearRules();
    // rbx cannot be read at all; the batch fails as a whole or only at rbx's item.
    RefuseRegisterCalls(single, "rbx", "rbx is not there");
    RefuseRegisterCalls(batch, c.batchRefused ? nullptr : "rbx",
                        c.batchRefused ? "no batches today" : "rbx is not there");

    // As before: every register read alone.
    ASSERT_EQ(target->SetOption(0, 31, 0), KOLT_OK);
    const std::vector<ReadResult> alone = ReadView();
    ASSERT_EQ(target->SetOption(0, 31, 1), KOLT_OK);
    ASSERT_FALSE(alone[1].ok);
    EXPECT_EQ(alone[1].detail, "rbx is not there");

    VeskSim_ClearCallLog();
    EXPECT_EQ(ReadView(), alone);
    // One batch, then every register alone (rbx's read fails once; it is not cached).
    EXPECT_EQ(Batches().size(), 1u);
    EXPECT_EQ(SingleReads(), kGeneralView.size());
    EXPECT_EQ(VeskSim_LiveReceipts(), 0u);
  }
}

}  // namespace
}  // namespace exdivesk::test

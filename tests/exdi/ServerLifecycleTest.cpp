// The server object connects when it is made, prepares the DMA path and disconnects when it is
// released.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/KOLTStdException.h"
#include "sim/VeskSimControl.h"
#include "tests/exdi/DebuggerCallbacks.h"
#include "tests/exdi/RecordedWarningBoxes.h"
#include "tests/exdi/RemovedAtProcessEnd.h"
#include "tests/exdi/ServerSimFixture.h"
#include "vesk/LookupVESKError.h"

namespace exdi_test {
namespace {

// The enclave registers are written for this thread alone, so the expected range lines appear only
// while the DMA set-up reads them from thread 1.
constexpr std::uint32_t kCurrentThread = 1;
// The tests compare these texts with the server's log lines, mostly as whole lines, so their
// spelling must follow the server letter for letter. kConnectFailure and kEnclaveRange are only
// beginnings: an error text or a pair of addresses follows them.
constexpr const char* kConnectFailure = "Couldn't connect to target. Error: ";
constexpr const char* kDmaEnabled = "DMA was enabled by user. Initialing VESK Server";
constexpr const char* kDmaUnsupported =
    "Current VESK Server doesn't support DMA. Go to user guide for more information.";
constexpr const char* kDmaCompleted = "DMA Inititalization completed";
constexpr const char* kDmaMemory = "eXDI Server supports 64 Gb Target Memory";
constexpr const char* kEnclaveRange = "CORRA enclave located in range ";

// Made before the process-wide log, so it removes the log file after the log closed it.
RemovedAtProcessEnd logFileOfThisProcess;

// Adds the DMA switch and the enclave registers to the simulator fixture. Both must be set before
// the server is created, because the set-up they steer runs during creation.
class ServerLifecycleTest : public ServerSimFixture {
 protected:
  void TearDown() override {
    // The environment belongs to the process, not to the test. An empty value removes the
    // variable, so a test that called EnableDma does not switch DMA on for the next one.
    _putenv_s("PELM_DMA_ENABLED", "");
    ServerSimFixture::TearDown();
  }

  static void EnableDma() { _putenv_s("PELM_DMA_ENABLED", "1"); }

  // Every line that begins with the prefix.
  std::vector<std::string> LinesStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& text : LogTexts()) {
      // Searching backwards from position 0 can match only at the very start of the text, so a
      // line that holds the prefix further on is not taken.
      if (text.rfind(prefix, 0) == 0) {
        found.push_back(text);
      }
    }
    return found;
  }

  // A current thread whose secure-enclave registers are readable, with the given feature control,
  // range registers, highest extended leaf and address sizes.
  static void SetEnclaveRegisters(std::uint64_t featureControl, std::uint64_t base,
                                  std::uint64_t mask, std::uint32_t highestLeaf,
                                  std::uint32_t addressSizes) {
    // Feature control goes to MSR 0x3A, the range base to 0x1F4 and its mask to 0x1F5. The two
    // CPUID leaves carry their value in the first of the four result registers and leave the
    // others zero.
    VeskSim_SetMsr(kCurrentThread, 0x3A, featureControl);
    VeskSim_SetMsr(kCurrentThread, 0x1F4, base);
    VeskSim_SetMsr(kCurrentThread, 0x1F5, mask);
    VeskSim_SetCpuid(kCurrentThread, 0x80000000, 0, highestLeaf, 0, 0, 0);
    VeskSim_SetCpuid(kCurrentThread, 0x80000008, 0, addressSizes, 0, 0, 0);
  }
};

TEST_F(ServerLifecycleTest, CreationConnectsAndNamesTheImplementation) {
  CreateServerOrFail();
  EXPECT_TRUE(Logged("Connection to the target established. VESK Server: Sorvane-Sim 1.0"));
  EXPECT_NE(Object()->ConnectionBlock().targetName, nullptr);
  EXPECT_EQ(VeskSim_IsConnected(), 1u);
}

TEST_F(ServerLifecycleTest, BannerLinesComeAtLevelOneAndNameTheConfiguredLevel) {
  // The third entry is a placeholder: it names the configured level, so each round fills it in
  // before comparing.
  const std::vector<std::string> banner = {"Tavrel eXDI server", "Ostrand Revision :1.0", "",
                                           "Initializing connection to the jtag "
                                           "probe, please wait... "};
  for (const int level : {0, 1, 3, 5}) {
    // The constructor writes the banner, so the level has to be in force before the server is
    // made. Clearing the log then leaves only this round's lines to compare.
    SetLogLevel(level);
    ClearLog();
    CreateServerOrFail();
    const std::vector<std::string> texts = LogTexts();
    if (level == 0) {
      EXPECT_TRUE(texts.empty());
      continue;
    }
    // Guards the range of four taken below, which would run past the end of a shorter log. Lines
    // after the fourth are not compared.
    ASSERT_GE(texts.size(), banner.size()) << level;
    std::vector<std::string> expected = banner;
    expected[2] = "Tavrel log severity level ( " + std::to_string(level) + " )";
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 4), expected) << level;
  }
}

TEST_F(ServerLifecycleTest, RefusedConnectionFailsTheCreationWithTheGateTextAndDisconnects) {
  constexpr std::uint32_t kRefusal = 0x80000001u;
  const char* const message = "probe unplugged";
  // The rule refuses every connect call, not just the first, so the creation cannot succeed by
  // trying again.
  VeskSim_FailAlways(VESKSIM_ENTRY, VESKSIM_ENTRY_CONNECT_SINGLETON, kRefusal, message);
  EXPECT_EQ(CreateServer(), E_FAIL);
  EXPECT_EQ(Object(), nullptr);
  // The expected text is built from the same code and message through the library's error lookup,
  // so the test does not repeat its wording. Comparing with a list of one also demands that the
  // failure is logged exactly once.
  const std::string gateText =
      KoltErrorText(KOLTStdException(KOLTVESK::lookupVESKError(kRefusal, message), message));
  EXPECT_EQ(LinesStartingWith(kConnectFailure),
            std::vector<std::string>{std::string(kConnectFailure) + gateText});
  EXPECT_FALSE(Logged("Connection to the target established."));
  // The failed creation is still answered by the disconnection, which asks the library whether it
  // is connected.
  EXPECT_EQ(CountOf(VESKSIM_ENTRY, VESKSIM_ENTRY_GET_CONNECTION_STATUS), 1u);
  EXPECT_EQ(VeskSim_IsConnected(), 0u);
}

TEST_F(ServerLifecycleTest, WithoutDmaEnabledNothingOfDmaIsPrepared) {
  // The registers describe a usable range, so the missing DMA lines can come only from the switch
  // being off, not from a lack of enclave data.
  SetEnclaveRegisters(1ull << 18, 0x80000000, 0xFF800000, 0x80000008, 39);
  CreateServerOrFail();
  EXPECT_FALSE(Logged(kDmaEnabled));
  EXPECT_FALSE(Logged(kDmaCompleted));
  EXPECT_EQ(Object()->DmaPageMap(), nullptr);
  EXPECT_EQ(CountOf(VESK_SERVICE_REGISTER, 0), 0u);
}

TEST_F(ServerLifecycleTest, ImplementationWithoutDmaSkipsTheSetUp) {
  EnableDma();
  VeskSim_SetImplementationIdentifier("QUAV Probe 2");
  SetEnclaveRegisters(1ull << 18, 0x80000000, 0xFF800000, 0x80000008, 39);
  CreateServerOrFail();
  EXPECT_TRUE(Logged("Connection to the target established. VESK Server: QUAV Probe 2"));
  const std::vector<std::string> texts = LogTexts();
  const auto enabled = std::find(texts.begin(), texts.end(), kDmaEnabled);
  // Both checks must stop the test before the next line is read: the first keeps the step past the
  // found line valid, the second keeps it off the end of the list.
  ASSERT_NE(enabled, texts.end());
  ASSERT_NE(enabled + 1, texts.end());
  EXPECT_EQ(*(enabled + 1), kDmaUnsupported);
  EXPECT_FALSE(Logged(kDmaCompleted));
  EXPECT_FALSE(Logged(kEnclaveRange));
  EXPECT_EQ(Object()->DmaPageMap(), nullptr);
}

TEST_F(ServerLifecycleTest, ImplementationIdentifierIsMatchedCaseSensitively) {
  EnableDma();
  // Differs from the identifier refused in the test above only in the case of its letters, yet
  // here the set-up runs to its end.
  VeskSim_SetImplementationIdentifier("Quav Probe 2");
  CreateServerOrFail();
  EXPECT_FALSE(Logged(kDmaUnsupported));
  EXPECT_TRUE(Logged(kDmaCompleted));
  EXPECT_NE(Object()->DmaPageMap(), nullptr);
}

// What the DMA set-up logs and keeps for one state of the secure-enclave registers.
struct EnclaveCase {
  const char* name;
  std::uint64_t featureControl;
  std::uint64_t base;
  std::uint64_t mask;
  std::uint32_t highestLeaf;
  std::uint32_t addressSizes;
  // A read that fails: an MSR number, or 0x80000000 / 0x80000008 for the CPUID leaf; 0 none.
  std::uint32_t failingRead;
  // What follows kEnclaveRange in the log: the masked base, a comma and the masked range mask, in
  // lower-case hex without a prefix.
  const char* rangeLine;    // null: no range
  const char* failureLine;  // null: no failed read logged
};

// Each case releases the last server, resets the simulator and creates a new server. For width 39
// the address sizes are 0x3027, whose low byte 0x27 is 39; base 0xFFFFFFFF80000006 loses its low
// 12 bits and everything from bit 39 up, which leaves 7f80000000. The "enclaves off" case sets
// every feature-control bit except 18, so that bit alone decides.
TEST_F(ServerLifecycleTest, SecureEnclaveRangeIsExcludedOnlyWhenEveryReadSucceeds) {
  const EnclaveCase cases[] = {
      // Width 39: begin and end keep only bits 12 to 38.
      {"width 39", 1ull << 18, 0xFFFFFFFF80000006ull, 0xFFFFFFFFFF800800ull, 0x80000008, 0x3027, 0,
       "7f80000000,7fff800000", nullptr},
      {"width 46 keeps the top address bit", 1ull << 18, 0x3FFF00000000ull, 0x3FFFFF000000ull,
       0x80000008, 46, 0, "3fff00000000,3fffff000000", nullptr},
      {"enclaves off", ~(1ull << 18), 0x80000000, 0xFF800000, 0x80000008, 39, 0, nullptr, nullptr},
      {"no address-size leaf", 1ull << 18, 0x80000000, 0xFF800000, 0x80000007, 39, 0, nullptr,
       nullptr},
      {"feature control unreadable", 1ull << 18, 0x80000000, 0xFF800000, 0x80000008, 39, 0x3A,
       nullptr, "Failed rdmsr 3a"},
      {"range mask unreadable", 1ull << 18, 0x80000000, 0xFF800000, 0x80000008, 39, 0x1F5, nullptr,
       "Failed rdmsr 1f5"},
      {"highest leaf unreadable", 1ull << 18, 0x80000000, 0xFF800000, 0x80000008, 39, 0x80000000,
       nullptr, "Failed cpuid for eax(80000000) ecx(0)"},
      {"address sizes unreadable", 1ull << 18, 0x80000000, 0xFF800000, 0x80000008, 39, 0x80000008,
       nullptr, "Failed cpuid for eax(80000008) ecx(0)"},
  };
  EnableDma();
  for (const EnclaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseServer();
    VeskSim_ClearRules();
    // Writes all registers afresh, which also restores an MSR that an earlier case removed. It
    // must come before the removal below, or it would undo it.
    SetEnclaveRegisters(c.featureControl, c.base, c.mask, c.highestLeaf, c.addressSizes);
    if (c.failingRead == 0x80000000 || c.failingRead == 0x80000008) {
      // Only the first failing CPUID read of the two is reached.
      VeskSim_Rule rule;
      VeskSim_InitRule(&rule, VESK_SERVICE_REGISTER, 8);
      rule.action = VESKSIM_ACTION_FAIL;
      rule.error = 0x80000001u;
      rule.match = VESKSIM_MATCH_NTH;
      // The set-up reads leaf 0x80000000 first and 0x80000008 second, so failing the first or the
      // second CPUID call picks the leaf.
      rule.nth = c.failingRead == 0x80000000 ? 1 : 2;
      VeskSim_AddRule(&rule);
    } else if (c.failingRead != 0) {
      VeskSim_RemoveMsr(kCurrentThread, c.failingRead);
    }
    ClearLog();
    CreateServerOrFail();
    EXPECT_EQ(LinesStartingWith(kEnclaveRange),
              c.rangeLine == nullptr
                  ? std::vector<std::string>{}
                  : std::vector<std::string>{std::string(kEnclaveRange) + c.rangeLine});
    // Works in both directions: a case without a failure line must log no failed read at all, so
    // "enclaves off" may not pass by way of an error.
    EXPECT_EQ(Logged("Failed "), c.failureLine != nullptr);
    if (c.failureLine != nullptr) {
      EXPECT_TRUE(Logged(c.failureLine));
    }
    // A range or none, the DMA path is ready.
    EXPECT_TRUE(Logged(kDmaCompleted));
    EXPECT_TRUE(Logged(kDmaMemory));
    EXPECT_NE(Object()->DmaPageMap(), nullptr);
  }
}

TEST_F(ServerLifecycleTest, DmaLinesComeInOrderAfterTheConnection) {
  EnableDma();
  SetEnclaveRegisters(0, 0, 0, 0x80000008, 39);
  CreateServerOrFail();
  std::vector<std::string> dmaLines;
  for (const std::string& text : LogTexts()) {
    // The memory line does not contain "DMA", hence its own condition. The connection line is kept
    // to fix the place of the others, and comparing the whole list catches a missing, repeated or
    // misplaced line.
    if (text.find("DMA") != std::string::npos || text.find("Target Memory") != std::string::npos ||
        text.rfind("Connection to the target", 0) == 0) {
      dmaLines.push_back(text);
    }
  }
  EXPECT_EQ(dmaLines, (std::vector<std::string>{
                          "Connection to the target established. VESK Server: Sorvane-Sim 1.0",
                          kDmaEnabled, kDmaCompleted, kDmaMemory}));
}

// In the log file every line names the operation that writes it: the banner the constructor, the
// connection and every DMA set-up line FinalConstruct.
TEST_F(ServerLifecycleTest, FileLinesNameTheConstructorAndFinalConstruct) {
  ExdiLogger& log = ExdiLogger::GetInstance();
  std::ostringstream noConsole;
  log.CaptureConsoleLines(6, noConsole);
  log.UseMessageBox(&RecordWarningBoxAnsweringCancel);
  log.InitFileTracing();
  ASSERT_TRUE(log.IsFileOpen());
  // The log is shared by the whole process and may keep the file open after this test, so the
  // removal is left to the end of the process.
  logFileOfThisProcess.Set(log.FilePath());
  EnableDma();
  SetEnclaveRegisters(1ull << 18, 0x80000000, 0xFF800000, 0x80000008, 39);
  CreateServerOrFail();

  std::vector<std::string> lines;
  {
    std::ifstream in{std::filesystem::path(log.FilePath())};
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
  }
  SetLogLevel(5);

  // Each entry must occur exactly once, but their order is not checked here. The range equals the
  // base and mask as set, since both fit in 39 bits and have their low 12 bits clear.
  const struct {
    const char* method;
    std::string text;
  } expected[] = {
      {"CExdiServer::CExdiServer", "Tavrel eXDI server"},
      {"CExdiServer::CExdiServer", "Initializing connection to the jtag probe, please wait... "},
      {"CExdiServer::FinalConstruct",
       "Connection to the target established. VESK Server: Sorvane-Sim 1.0"},
      {"CExdiServer::FinalConstruct", kDmaEnabled},
      {"CExdiServer::FinalConstruct", std::string(kEnclaveRange) + "80000000,ff800000"},
      {"CExdiServer::FinalConstruct", kDmaCompleted},
      {"CExdiServer::FinalConstruct", kDmaMemory},
  };
  for (const auto& line : expected) {
    // Only the end of a file line is compared, as in " CExdiServer::FinalConstruct ] --- DMA
    // Inititalization completed"; whatever stands before it is ignored. The leading space keeps a
    // longer name with the same ending from matching.
    const std::string written = " " + std::string(line.method) + " ] --- " + line.text;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&written](const std::string& l) {
                              // The length check comes first because the subtraction is unsigned
                              // and would wrap around for a line shorter than the expected ending.
                              return l.size() >= written.size() &&
                                     l.compare(l.size() - written.size(), written.size(),
                                               written) == 0;
                            }),
              1)
        << written;
  }
}

// A log file that cannot be opened leaves the log without its file, never the host without its
// server.
TEST_F(ServerLifecycleTest, ALogFileThatCannotBeOpenedLeavesTheServerWorking) {
  ExdiLogger& log = ExdiLogger::GetInstance();
  // The logger outlives each test, so an earlier test in the same process may have opened the
  // file; the failure to open it could then not be shown.
  if (log.IsFileOpen()) {
    GTEST_SKIP() << "the process's log file is open already";
  }
  std::ostringstream lines;
  log.CaptureConsoleLines(6, lines);
  // Emptied first so that the count of one below covers only the warning from this attempt.
  RecordedWarningBoxes().clear();
  log.UseMessageBox(&RecordWarningBoxAnsweringCancel);
  log.InitFileTracing({L"Z:\\no-such-folder-for-exdi-logs\\below"});
  EXPECT_FALSE(log.IsFileOpen());
  ASSERT_EQ(RecordedWarningBoxes().size(), 1u);
  EXPECT_TRUE(IsTheFileTracingWarning(RecordedWarningBoxes()[0]));

  // Goes through a whole life without the file: creation, a status request answered by the halted
  // target, and a release that still disconnects.
  CreateServerOrFail();
  EXPECT_EQ(AskRunStatus(Server()).status, rsHalted);
  ReleaseServer();
  EXPECT_EQ(VeskSim_IsConnected(), 0u);
  SetLogLevel(5);
}

TEST_F(ServerLifecycleTest, ReleaseDisconnectsTheLibrary) {
  CreateServerOrFail();
  // Confirms the connection first, so that the zero after the release shows a disconnection and
  // not a library that was never connected.
  ASSERT_EQ(VeskSim_IsConnected(), 1u);
  ReleaseServer();
  EXPECT_EQ(VeskSim_IsConnected(), 0u);
}

}  // namespace
}  // namespace exdi_test

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/KOLTStdException.h"
#include "sim/VeskSimControl.h"
#include "tests/core/KoltLogCapture.h"
#include "tests/support/HostPrintCapture.h"
#include "tests/support/TopologySimFixture.h"

namespace exdivesk::test {
namespace {

using KOLTVESK::DeviceService;

constexpr std::uint32_t kNone = DeviceService::kNoDevice;

// Runs the call and answers the code of the KOLTStdException it throws (-1: none).
long CodeOf(const std::function<void()>& call, std::string* detail = nullptr) {
  // Exceptions of other types pass through to the test. The detail is written only when a
  // KOLTStdException was caught, so the caller's initial text survives a call that did not throw.
  try {
    call();
  } catch (const KOLTStdException& failure) {
    if (detail != nullptr) *detail = failure.Detail();
    return static_cast<long>(failure.Code());
  }
  return -1;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

int CountLines(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(text) != std::string::npos;
  }));
}

using DeviceServiceTest = TopologySimFixture;

// A thread's number is the one its record carries, whatever order the ids are listed in: the
// number a thread is told by is the one that selects it.
TEST_F(DeviceServiceTest, ThreadsAreNumberedInLibraryOrderAndTheSmallestIdIsCurrent) {
  BuildTopology({{9}, {4}, {7}});
  TakeHostPrints();
  devices->Reload();

  const auto records = creator->Records();
  ASSERT_EQ(records.size(), 3u);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> built = {
      {records[0]->did, records[0]->threadIndex},
      {records[1]->did, records[1]->threadIndex},
      {records[2]->did, records[2]->threadIndex}};
  EXPECT_EQ(built, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{9, 0}, {4, 1}, {7, 2}}));
  EXPECT_EQ(ListedIds(), (std::vector<std::uint32_t>{4, 7, 9}));
  EXPECT_EQ(devices->GetCurrentThread(), 4u);
  EXPECT_EQ(devices->GetThreadCount(), 3u);
  EXPECT_FALSE(devices->HasNoThreads());
  EXPECT_EQ(devices->GetThreadIdByIndex(0), 9u);
  EXPECT_EQ(devices->GetThreadIdByIndex(1), 4u);
  EXPECT_EQ(devices->GetThreadIdByIndex(2), 7u);
  EXPECT_EQ(TakeHostPrints(), std::vector<std::string>{"Reload done."});

  EXPECT_EQ(devices->SetCurrentThread(2), 7u);
  EXPECT_EQ(devices->GetCurrentThread(), 7u);
  EXPECT_EQ(devices->SetCurrentThread(0), 9u);
  EXPECT_EQ(devices->GetCurrentThread(), 9u);
}

TEST_F(DeviceServiceTest, OnlyThreadsOfTheConfiguredCoreGroupAreTracked) {
  // TALV and an unknown name are skipped without taking an index; a thread whose property
  // cannot be read counts as GPC; names are matched in any letter case.
  BuildTopology({{5, "GPC"}, {6, "TALV"}, {7, nullptr}, {8, "WARPCORE"}, {3, "gpc"}});
  KoltLogCapture log;
  devices->Reload();

  const auto records = creator->Records();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> built;
  for (const auto& record : records) built.emplace_back(record->did, record->threadIndex);
  EXPECT_EQ(built, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{5, 0}, {7, 1}, {3, 2}}));
  EXPECT_EQ(devices->GetCurrentThread(), 3u);

  const auto lines = log.Lines();
  EXPECT_EQ(CountLines(lines, "WARNING:  Ignoring core due to \"CoreGroup\" selection property!"),
            2);
  EXPECT_EQ(CountLines(lines,
                       "WARNING:  Unable to determine \"CoreGroup\" property.  Assuming "
                       "KU GPC core."),
            1);
  EXPECT_TRUE(HasLine(lines,
                      "VESK call failed: InnerPtr()->GetDeviceProperty(deviceId, "
                      "\"CoreGroup\", coreGroup)"));
  // The discovered count is taken before the core group filter: five threads are reported although
  // only three are tracked.
  EXPECT_TRUE(HasLine(lines, "5 enabled threads discovered."));
}

TEST_F(DeviceServiceTest, AnUnreadableCoreGroupUnderAnotherConfigurationFailsTheReload) {
  BuildTopology({{3, "TALV"}, {4, nullptr}});
  // Only a GPC configuration may assume a group for a thread that does not tell its own. Here
  // thread 3 matches and gets a tracker, then thread 4 ends the reload with code 66.
  devices = MakeDevices(COREGROUP_TALV);
  std::string detail = "not set";
  EXPECT_EQ(CodeOf([&] { devices->Reload(); }, &detail), 66);
  EXPECT_EQ(detail, "");
  // The tracker already built for 3 went with the failed reload.
  ASSERT_EQ(creator->Records().size(), 1u);
  EXPECT_TRUE(creator->Records()[0]->destroyed);
  EXPECT_TRUE(ListedIds().empty());
  EXPECT_EQ(devices->GetCurrentThread(), kNone);
}

TEST_F(DeviceServiceTest, TwoTargetDomainsWarnAndTheFirstIsUsed) {
  BuildTopology({{1}, {2}});
  VeskSim_AddTargetDomain(0x101);
  // Thread 21 sits under the second domain, so it must be missing from the list below.
  VeskSim_AddThread(21, 0x101, 0, "GPC", "Thread 21", "SIM", 1);
  KoltLogCapture log;
  devices->Reload();
  EXPECT_TRUE(
      HasLine(log.Lines(), "WARNING: More than one target domain.  Defaulting to the first one."));
  EXPECT_EQ(devices->GetTargetDomainId(), kTopologyDomain);
  EXPECT_EQ(ListedIds(), (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(DeviceServiceTest, ReloadFailuresLeaveNoTrackersAndNoCurrentThread) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    long code;
    std::string detail;
    std::vector<std::string> prints;
  };
  const std::vector<Case> cases = {
      {"no domain",
       [] { VeskSim_ClearTopology(); },
       34,
       "No target domains",
       {"ERROR: No target domains. 0"}},
      {"domain without a valid id",
       [] {
         VeskSim_ClearTopology();
         VeskSim_AddTargetDomain(VESK_INVALID_DEVICE_ID);
       },
       34,
       "Invalid Domain ID",
       {"ERROR: Invalid Domain ID."}},
      {"thread count refused",
       [] { VeskSim_FailAlways(VESK_SERVICE_DEVICE, 8, VESK_E_INVALID_DEVICE, "no such domain"); },
       34,
       "no such domain",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a successful reload with two threads. The empty list and kNone
    // afterwards therefore show that the failed reload dropped the old state, not that there was
    // none.
    BuildTopology({{1}, {2}});
    devices->Reload();
    ASSERT_EQ(ListedIds().size(), 2u);
    c.arrange();
    TakeHostPrints();
    std::string detail;
    EXPECT_EQ(CodeOf([&] { devices->Reload(); }, &detail), c.code);
    EXPECT_EQ(detail, c.detail);
    EXPECT_EQ(TakeHostPrints(), c.prints);
    EXPECT_TRUE(ListedIds().empty());
    EXPECT_EQ(devices->GetCurrentThread(), kNone);
    // A refusal rule stays in force until it is cleared, and would otherwise reach the setup of a
    // following case.
    VeskSim_ClearRules();
  }
}

TEST_F(DeviceServiceTest, NoThreadsLeavesAnEmptyListAndNoCurrentThread) {
  BuildTopology({{1}, {2}});
  devices->Reload();
  const auto first = creator->Records();
  BuildTopology({});
  TakeHostPrints();
  devices->Reload();
  EXPECT_EQ(TakeHostPrints(), std::vector<std::string>{"WARNING: No active threads detected."});
  EXPECT_TRUE(devices->HasNoThreads());
  EXPECT_EQ(devices->GetCurrentThread(), kNone);
  for (const auto& record : first) EXPECT_TRUE(record->retired);
  // Without threads these calls answer 56, not the 34 that a bad id or position gives while
  // threads are listed.
  EXPECT_EQ(CodeOf([&] { devices->GetThreadIdByIndex(0); }), 56);
  EXPECT_EQ(CodeOf([&] { devices->SetCurrentThreadById(1); }), 56);
  EXPECT_EQ(CodeOf([&] { devices->SetCurrentThread(0); }), 56);
  EXPECT_EQ(CodeOf([&] { devices->IsCurrentThread64Bit(); }), 56);
}

TEST_F(DeviceServiceTest, TheCurrentThreadChangesOnlyToATrackedThread) {
  BuildTopology({{2}, {5}, {8}});
  devices->Reload();
  devices->SetCurrentThreadById(8);
  EXPECT_EQ(devices->GetCurrentThread(), 8u);
  // With three threads the positions run from 0 to 2, so 3 is the first one out of range, and it
  // is no thread's id either. A refused choice must leave 8 current.
  EXPECT_EQ(CodeOf([&] { devices->SetCurrentThreadById(3); }), 34);
  EXPECT_EQ(CodeOf([&] { devices->SetCurrentThread(3); }), 34);
  EXPECT_EQ(CodeOf([&] { devices->GetThreadIdByIndex(3); }), 34);
  EXPECT_EQ(devices->GetCurrentThread(), 8u);
}

TEST_F(DeviceServiceTest, TheSixtyFourBitFlagIsAskedOncePerCurrentThread) {
  BuildTopology({{2}, {5}});
  creator->is64Bit = false;
  devices->Reload();
  const auto records = creator->Records();
  ASSERT_EQ(records.size(), 2u);
  auto& two = *records[0];
  auto& five = *records[1];

  // The flag is false here, which a cache must still treat as a known answer. If false meant "not
  // asked yet", the second call would query the state again and the count would be 2.
  EXPECT_FALSE(devices->IsCurrentThread64Bit());
  EXPECT_FALSE(devices->IsCurrentThread64Bit());
  EXPECT_EQ(two.stateQueries, 1);

  devices->SetCurrentThreadById(5);
  devices->IsCurrentThread64Bit();
  EXPECT_EQ(five.stateQueries, 1);
  devices->SetCurrentThreadById(5);
  devices->IsCurrentThread64Bit();
  EXPECT_EQ(five.stateQueries, 2) << "choosing a thread again invalidates the flag";

  // The trackers rebuilt with this setting cannot tell the flag, and the call must throw 54
  // instead of answering false.
  creator->populated = false;
  devices->Reload();
  EXPECT_EQ(CodeOf([&] { devices->IsCurrentThread64Bit(); }), 54);
}

TEST_F(DeviceServiceTest, CoreGroupsAndNodeTypesComeFromTheLibrary) {
  BuildTopology({{2}, {5}});
  VeskSim_AddCoreGroup(0x201, kTopologyDomain);

  std::vector<std::uint32_t> threads;
  EXPECT_TRUE(devices->GetCoreGroupThreads(kTopologyCoreGroup, threads));
  EXPECT_EQ(threads, (std::vector<std::uint32_t>{2, 5}));
  // A core group without threads answers false and leaves the caller's vector alone, which the 77
  // makes visible.
  std::vector<std::uint32_t> untouched = {77};
  EXPECT_FALSE(devices->GetCoreGroupThreads(0x201, untouched));
  EXPECT_EQ(untouched, std::vector<std::uint32_t>{77});

  EXPECT_EQ(devices->GetNodeType(2), static_cast<std::uint32_t>(VESK_NodeType_LogicalThread));
  EXPECT_EQ(devices->GetNodeType(kTopologyCoreGroup), DeviceService::kCoreGroupNodeType);
  // Any KOLTStdException is accepted here; -1 would mean that none was thrown.
  EXPECT_NE(CodeOf([&] { devices->GetNodeType(0x999); }), -1);

  std::uint32_t group = 0;
  devices->GetCoreGroupIdForDevice(5, &group);
  EXPECT_EQ(group, kTopologyCoreGroup);
}

TEST_F(DeviceServiceTest, InterfacePortsWithoutAReadableNameAreLeftOut) {
  BuildTopology({{1}});
  VeskSim_AddInterfacePort(0x300, kTopologyDomain, "PELM-DMA", 1);
  VeskSim_AddInterfacePort(0x301, kTopologyDomain, "nameless", 0);
  VeskSim_SetDeviceProperty(0x301, "Name", nullptr);
  VeskSim_AddInterfacePort(0x302, kTopologyDomain, "JTAG", 0);
  devices->Reload();

  // The stale entry must disappear, since the call replaces the container's content. Port 0x301
  // has no readable name and is skipped without spoiling the listing of the other two.
  DeviceService::InterfacePorts ports = {{1, "stale"}};
  devices->GetIntefacePortDevices(ports);
  EXPECT_EQ(ports, (DeviceService::InterfacePorts{{0x300, "PELM-DMA"}, {0x302, "JTAG"}}));

  std::uint32_t id = 0;
  EXPECT_TRUE(devices->FindInterfacePortDevice("JTAG", &id));
  EXPECT_EQ(id, 0x302u);
  // Port names are compared exactly, unlike core group names, which match in any letter case.
  EXPECT_FALSE(devices->FindInterfacePortDevice("jtag", &id));

  // The rebuilt topology has no ports, and the call notices this without a Reload in between, so
  // ports are not served from what the last reload found.
  BuildTopology({{1}});
  TakeHostPrints();
  std::string detail;
  EXPECT_EQ(CodeOf([&] { devices->GetIntefacePortDevices(ports); }, &detail), 12);
  EXPECT_EQ(detail, "Failed to enumerate InterfacePort's");
  EXPECT_EQ(TakeHostPrints(), std::vector<std::string>{"WARNING: No active Interface port found."});
}

TEST_F(DeviceServiceTest, TrackersThatCannotBeCreatedFailTheReload) {
  BuildTopology({{1}, {2}, {3}});
  // One tracker is already built when the second one fails; it must not stay in the list.
  creator->failFor = 2;
  try {
    devices->Reload();
    FAIL() << "the reload must fail";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "Failed to create instance");
  }
  EXPECT_TRUE(ListedIds().empty());
  EXPECT_EQ(devices->GetCurrentThread(), kNone);

  // The registry instance outlives this test, so the original creator is copied here and
  // registered again at the end. Without that, later reloads would find no creator or the one that
  // answers null.
  auto& registry = KOLTVESK::StateManagerRegistry::Instance();
  const std::string name = KOLTVESK::StateManagerRegistry::TypeName<KOLTVESK::IStateManager>();
  const auto registered = registry.Find(name);
  ASSERT_TRUE(registered.has_value());
  const auto reloadFailure = [&]() -> std::string {
    try {
      devices->Reload();
    } catch (const std::runtime_error& failure) {
      return failure.what();
    }
    return "no failure";
  };
  registry.Unregister(name);
  EXPECT_EQ(reloadFailure(), "Interface not registered");
  // A creator that creates nothing would put a null tracker into the list.
  registry.Register(name, [](std::uint32_t, std::uint32_t, const auto&, const auto&) -> void* {
    return nullptr;
  });
  EXPECT_EQ(reloadFailure(), "Failed to create instance");
  EXPECT_TRUE(ListedIds().empty());
  registry.Unregister(name);
  registry.Register(name, *registered);
}

// A tracker list that holds one chosen thread inside its id listing, after the ids were read,
// until a reload has finished or a bound has passed: the moment a choice of thread by id is most
// exposed to a reload.
class PausingStateManagerList : public RetiringStateManagerList {
 public:
  using RetiringStateManagerList::RetiringStateManagerList;

  void GetThreadIds(std::list<std::uint32_t>& out) override {
    // The ids are read before the pause, so the paused thread goes on with a listing that a reload
    // may have made stale. Taking mutex_ only after the base call keeps it from being held while
    // the base class runs.
    RetiringStateManagerList::GetThreadIds(out);
    std::unique_lock lock(mutex_);
    // Other threads pass straight through, among them the one that reloads and the one that checks
    // the result.
    if (std::this_thread::get_id() != pausedThread_) return;
    paused_ = true;
    changed_.notify_all();
    // The wait releases mutex_, so ReloadFinished can get in. The bound matters when the service
    // holds a lock during the choice: the reload then cannot finish until this thread goes on, and
    // without the bound both would wait forever.
    changed_.wait_for(lock, std::chrono::milliseconds(300), [&] { return reloaded_; });
  }
  void PauseThisThread() {
    std::lock_guard lock(mutex_);
    pausedThread_ = std::this_thread::get_id();
  }
  // A pause reached before this call is not missed, because paused_ stays set. False means that
  // ten seconds passed without one.
  bool WaitUntilPaused() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return paused_; });
  }
  void ReloadFinished() {
    std::lock_guard lock(mutex_);
    reloaded_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;  // guards the fields below; a leaf lock
  // Both waits share this condition, each with its own predicate, so the notifiers wake all
  // waiters.
  std::condition_variable changed_;
  std::thread::id pausedThread_;
  bool paused_ = false;
  bool reloaded_ = false;
};

TEST_F(DeviceServiceTest, AThreadChosenDuringAReloadNeverOutlivesItsList) {
  auto pausing = std::make_shared<PausingStateManagerList>(*creator);
  trackers = pausing;
  devices = MakeDevices(COREGROUP_GPC);
  BuildTopology({{1}, {2}, {3}});
  devices->Reload();

  std::thread chooser([&] {
    // Has to run inside the chooser, as it records the calling thread's id. Until then no thread
    // is held, which is why the first Reload above runs through.
    pausing->PauseThisThread();
    try {
      devices->SetCurrentThreadById(2);
    } catch (const KOLTStdException&) {
      // Refused against the new list: just as good.
    }
  });
  ASSERT_TRUE(pausing->WaitUntilPaused());
  BuildTopology({{11}, {12}, {13}});
  std::thread reloader([&] {
    devices->Reload();
    pausing->ReloadFinished();
  });
  chooser.join();
  reloader.join();

  // The result is the same in either order: a choice of 2 made before the reload is replaced by
  // the new smallest id, and one checked against the new list is refused.
  EXPECT_EQ(ListedIds(), (std::vector<std::uint32_t>{11, 12, 13}));
  EXPECT_EQ(devices->GetCurrentThread(), 11u);
}

// A reload waits on the library for as long as a call of its own takes; choosing a thread, on
// the COM thread or for a library event, does not wait for it (while the trackers are rebuilt
// there is no thread to choose).
TEST_F(DeviceServiceTest, AReloadWaitingInTheLibraryHoldsUpNoChoiceOfThread) {
  BuildTopology({{1}, {2}, {3}});
  devices->Reload();
  VeskSim_Rule rule;
  VeskSim_InitRule(&rule, VESK_SERVICE_DEVICE, VESKSIM_ANY);
  rule.match = VESKSIM_MATCH_DEVICE;
  rule.deviceId = 2;
  rule.action = VESKSIM_ACTION_GATE;
  const std::uint32_t gate = VeskSim_AddRule(&rule);
  std::thread reloader([&] { devices->Reload(); });
  ASSERT_EQ(VeskSim_WaitUntilBlocked(gate, 1, 5000), 1u);

  // On a thread of its own, so that a choice that waits for the reload fails the test instead of
  // hanging it.
  auto choices = std::async(std::launch::async, [&] {
    return std::vector<long>{CodeOf([&] { devices->SetCurrentThreadById(1); }),
                             CodeOf([&] { devices->SetCurrentThread(0); })};
  });
  const bool answered = choices.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  VeskSim_ReleaseRule(gate);
  reloader.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(choices.get(), (std::vector<long>{56, 56}));
  EXPECT_EQ(ListedIds(), (std::vector<std::uint32_t>{1, 2, 3}));
  devices->SetCurrentThreadById(2);
  EXPECT_EQ(devices->GetCurrentThread(), 2u);
}

// A thread chosen by id always belongs to the list a reload left, however the two interleave.
TEST_F(DeviceServiceTest, ReloadsAndCurrentThreadChangesStayConsistent) {
  // The two topologies share no id, so a current thread left over from the old list cannot pass
  // for one of the new list.
  const std::vector<SimThread> first = {{1}, {2}, {3}};
  const std::vector<SimThread> second = {{11}, {12}, {13}};
  BuildTopology(first);
  devices->Reload();

  std::atomic<bool> done{false};
  std::thread chooser([&] {
    for (std::uint32_t round = 0; !done; ++round) {
      // Thread 2 exists only in the first topology and 12 only in the second, so either list meets
      // both an id it holds and one it lacks.
      const std::uint32_t did = (round % 2 == 0 ? 2u : 12u);
      try {
        devices->SetCurrentThreadById(did);
      } catch (const KOLTStdException&) {
        // Not in the list of the moment: the current thread stays.
      }
    }
  });
  for (int round = 0; round < 40; ++round) {
    BuildTopology(round % 2 == 0 ? second : first);
    devices->Reload();
    // The list and the current thread come from two separate calls. They can be compared because
    // only this thread reloads; the chooser may move the current thread in between, but only to
    // another listed one.
    const std::vector<std::uint32_t> listed = ListedIds();
    const std::uint32_t current = devices->GetCurrentThread();
    EXPECT_NE(std::find(listed.begin(), listed.end(), current), listed.end())
        << "current " << current << " after round " << round;
  }
  // Must be set before the join, since the chooser loops until it sees it.
  done = true;
  chooser.join();
  const std::vector<std::uint32_t> listed = ListedIds();
  EXPECT_NE(std::find(listed.begin(), listed.end(), devices->GetCurrentThread()), listed.end());
}

}  // namespace
}  // namespace exdivesk::test

// Allocations that fail: a read size the process cannot allocate is answered with E_OUTOFMEMORY
// instead of ending the host, one the target-control object refuses fails before any buffer is
// made, and a release whose disconnection runs out of memory still ends the notification thread.
// This file replaces the program's operator new so that a test can make allocations of a given
// size fail; unarmed, it allocates as the library's own does.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/KOLTStdException.h"
#include "sim/VeskSimControl.h"
#include "tests/exdi/MemoryTestSupport.h"
#include "tests/exdi/ServerSimFixture.h"

namespace {

// Allocations of this many bytes or more fail while a test arms it.
std::atomic<std::size_t> g_failingAllocationSize{~std::size_t{0}};
std::atomic<int> g_failedAllocations{0};

class FailingAllocations {
 public:
  explicit FailingAllocations(std::size_t atLeast) { g_failingAllocationSize = atLeast; }
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
  ~FailingAllocations() { g_failingAllocationSize = ~std::size_t{0}; }
};

}  // namespace

void* operator new(std::size_t size) {
  if (size >= g_failingAllocationSize.load(std::memory_order_relaxed)) {
    ++g_failedAllocations;
    throw std::bad_alloc();
  }
  for (;;) {
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
      return memory;
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      throw std::bad_alloc();
    }
    handler();
  }
}

void operator delete(void* memory) noexcept {
  std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace exdi_test {
namespace {

class MemoryAllocationFailureTest : public ServerSimFixture {};

TEST_F(MemoryAllocationFailureTest, AnUnallocatableReadSizeIsOutOfMemory) {
  CreateServerOrFail();
  // A size any read limit takes; allocations of it fail.
  constexpr DWORD kUnallocatable = 0x10000;
  VeskSim_ClearCallLog();
  ClearLog();
  SAFEARRAY* out = nullptr;
  {
    const FailingAllocations failing(kUnallocatable);
    EXPECT_EQ(Server()->ReadVirtualMemory(0x401000, kUnallocatable, &out), E_OUTOFMEMORY);
    EXPECT_EQ(
        Server()->ReadPhysicalMemoryOrPeriphIO(0x401000, astPhysicalMemory, kUnallocatable, &out),
        E_OUTOFMEMORY);
  }
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(Logged("E_OUTOFMEMORY"));
  EXPECT_EQ(TargetAccesses(), 0u);

  // The server goes on answering.
  ASSERT_EQ(Server()->ReadVirtualMemory(0x401000, 4, &out), S_OK);
  EXPECT_EQ(TakeBytes(out).size(), 4u);
}

TEST_F(MemoryAllocationFailureTest, AReadTheTargetControlObjectRefusesIsRefusedBeforeAnyBuffer) {
  CreateServerOrFail();
  const std::string tooLarge =
      KoltErrorText(KOLTStdException(45, "The given number of bytes to read is too large"));
  // Any buffer of half the address range fails, and is counted: a refused read tries none. The
  // largest sizes the object takes (whole elements of 8 bytes for virtual reads, of 4 for
  // physical ones) fail too, one way or the other, with nothing handed out.
  const FailingAllocations failing(0x80000000);
  const struct {
    const char* what;
    DWORD size;
    bool physical;
    bool refusedByTheObject;
  } cases[] = {
      {"virtual, 4 GiB", 0xFFFFFFFF, false, true},
      {"virtual, one byte past the last element", 0xFFFFFFF9, false, true},
      {"virtual, the largest", 0xFFFFFFF8, false, false},
      {"physical, 4 GiB", 0xFFFFFFFF, true, true},
      {"physical, one byte past the last element", 0xFFFFFFFD, true, true},
      {"physical, the largest", 0xFFFFFFFC, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VeskSim_ClearCallLog();
    ClearLog();
    const int failedBefore = g_failedAllocations.load();
    SAFEARRAY* const stale = reinterpret_cast<SAFEARRAY*>(std::uintptr_t{0x1234});
    SAFEARRAY* out = stale;
    const HRESULT result = c.physical ? Server()->ReadPhysicalMemoryOrPeriphIO(
                                            0x401000, astPhysicalMemory, c.size, &out)
                                      : Server()->ReadVirtualMemory(0x401000, c.size, &out);
    EXPECT_TRUE(FAILED(result));
    EXPECT_EQ(out, stale) << "a failed read hands out nothing";
    if (c.refusedByTheObject) {
      EXPECT_EQ(result, E_FAIL);
      EXPECT_EQ(g_failedAllocations.load(), failedBefore) << "no buffer was tried";
      EXPECT_TRUE(Logged(
          c.physical ? "Failed to read from physical memory address 4198400 Error: " + tooLarge
                     : "Failed to read from virtual memory address 401000 Error: " + tooLarge));
    }
    EXPECT_EQ(TargetAccesses(), 0u);
  }

  // Through Ioctl, whose memory reads are virtual reads.
  std::vector<uint8_t> request = {0x73, 0x86, 0, 0, 0,    0,    0,    0,    0x00, 0x10, 0x40, 0,
                                  0,    0,    0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0};
  const auto input = ByteArray(request);
  SAFEARRAY* out = nullptr;
  ClearLog();
  EXPECT_EQ(Server()->Ioctl(input.Get(), 0, &out), E_FAIL);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(Logged("Error Ioctl System mem read401000"));
  EXPECT_EQ(TargetAccesses(), 0u);
}

TEST_F(MemoryAllocationFailureTest, ADisconnectionOutOfMemoryStillEndsTheNotificationThread) {
  CreateServerOrFail();
  // The library refuses the disconnection with a text long enough that copying it is the
  // release's only allocation of that size: the disconnection leaves with std::bad_alloc, which
  // the call gate does not catch.
  const std::string refusal(120, 'r');
  VeskSim_FailAlways(VESKSIM_ENTRY, VESKSIM_ENTRY_GET_CONNECTION_STATUS, VESK_E_TIMEOUT,
                     refusal.c_str());
  const int failedBefore = g_failedAllocations.load();
  {
    const FailingAllocations failing(refusal.size());
    ReleaseServer();
  }
  EXPECT_GT(g_failedAllocations.load(), failedBefore);
  // The fixture's end checks that the thread let go of the module and no tracker is left.
}

}  // namespace
}  // namespace exdi_test

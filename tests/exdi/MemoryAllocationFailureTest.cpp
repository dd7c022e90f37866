// A read size the process cannot allocate is answered with E_OUTOFMEMORY instead of ending the
// host. This file replaces the program's operator new so that a test can make allocations of a
// given size fail; unarmed, it allocates as the library's own does.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "sim/VeskSimControl.h"
#include "tests/exdi/MemoryTestSupport.h"
#include "tests/exdi/ServerSimFixture.h"

namespace {

// Allocations of this many bytes or more fail while a test arms it.
std::atomic<std::size_t> g_failingAllocationSize{~std::size_t{0}};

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
  constexpr DWORD kHuge = 0xF0000000;
  VeskSim_ClearCallLog();
  ClearLog();
  SAFEARRAY* out = nullptr;
  {
    const FailingAllocations failing(kHuge);
    EXPECT_EQ(Server()->ReadVirtualMemory(0x401000, kHuge, &out), E_OUTOFMEMORY);
    EXPECT_EQ(Server()->ReadPhysicalMemoryOrPeriphIO(0x401000, astPhysicalMemory, kHuge, &out),
              E_OUTOFMEMORY);
  }
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(Logged("E_OUTOFMEMORY"));
  EXPECT_EQ(TargetAccesses(), 0u);

  // The server goes on answering.
  ASSERT_EQ(Server()->ReadVirtualMemory(0x401000, 4, &out), S_OK);
  EXPECT_EQ(TakeBytes(out).size(), 4u);
}

}  // namespace
}  // namespace exdi_test

#include <gtest/gtest.h>

#include <cstring>

#include "core/CKOLT.h"

namespace {

// A reader that takes "not 0" as true and one that compares with KOLT_OK agree on every word
// the layer writes.
TEST(KoltBooleanTest, BothReadingsAgreeOnWrittenWords) {
  for (bool value : {false, true}) {
    const uint32_t word = ToKoltBool(value);
    EXPECT_EQ(IsKoltTrue(word), value);
    EXPECT_EQ(word == static_cast<uint32_t>(KOLT_OK), value);
  }
  uint32_t flag = KOLT_OK;
  EXPECT_EQ(flag, 0x12345678u);
}

// Zero-initialising a record clears its reserved space too, so copies compare bytewise.
TEST(KoltRecordsTest, ValueInitialisedRecordsAreAllZeroBytes) {
  kolt_s_bpdesc desc;
  std::memset(&desc, 0xA5, sizeof desc);
  desc = kolt_s_bpdesc{};
  const unsigned char zero[sizeof desc] = {};
  EXPECT_EQ(std::memcmp(&desc, zero, sizeof desc), 0);

  kolt_struct_s_kuextreg request{};
  request.Instruction = KOLT_KUEXT_PCI_CONFIG;
  request.pci.addressPort = 0xCF8;
  request.pci.dataPort = 0xCFC;
  unsigned char bytes[sizeof request];
  std::memcpy(bytes, &request, sizeof request);
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(bytes[4], 0xF8);
  EXPECT_EQ(bytes[5], 0x0C);
  EXPECT_EQ(bytes[6], 0xFC);
}

}  // namespace

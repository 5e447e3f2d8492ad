#include "platform/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace vm {
namespace {

// The resident figure counts the pages this process has written to.
TEST(ResidentMemory, GrowsWithThePagesInUse) {
  const uint64_t before = resident_memory_bytes();
  ASSERT_GT(before, 0u);
  constexpr size_t kBlock = size_t{64} << 20;
  auto block = std::make_unique<char[]>(kBlock);
  std::fill(block.get(), block.get() + kBlock, 'x');
  EXPECT_GE(resident_memory_bytes(), before + kBlock / 2);
  EXPECT_EQ(block[kBlock / 2], 'x');
}

}  // namespace
}  // namespace vm

// The memory this process holds, as the system tells it: what the benchmarks set beside
// their goals.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/memory.h"

namespace vm {
namespace {

TEST(ResidentMemory, CountsWhatIsWrittenAndKeepsItsPeak) {
  const auto before = resident_memory();
  ASSERT_TRUE(before);
  EXPECT_GT(before->now, 0u);
  EXPECT_GE(before->peak, before->now);
  constexpr size_t kWritten = size_t{64} << 20;
  auto block = std::make_unique<char[]>(kWritten);
  std::memset(block.get(), 1, kWritten);  // written, so resident
  const auto during = resident_memory();
  ASSERT_TRUE(during);
  EXPECT_GE(during->now, before->now + kWritten / 2);
  EXPECT_GE(during->peak, during->now);
  volatile char keep = block[kWritten - 1];
  (void)keep;
}

}  // namespace
}  // namespace vm

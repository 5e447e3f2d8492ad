#include "platform/paths.h"

#include <gtest/gtest.h>

#include "platform/random.h"
#include "scratch.h"

namespace vm {
namespace {

using test::ScopedEnv;

TEST(EnvPath, SetUnsetAndInvalidUtf8) {
  const char* name = "VELMORA_TEST_PATH_VAR";
  {
    ScopedEnv e(name, "/tmp/some folder/ü");
    EXPECT_EQ(env_path(name), std::filesystem::path("/tmp/some folder/ü"));
  }
  {
    ScopedEnv e(name, std::nullopt);
    EXPECT_FALSE(env_path(name).has_value());
  }
  {
    ScopedEnv e(name, std::string("/tmp/\xff\xfe"));
    EXPECT_FALSE(env_path(name).has_value());
  }
  {
    ScopedEnv e(name, "");
    EXPECT_EQ(env_path(name), std::filesystem::path());
  }
}

TEST(Random, ValuesDifferBetweenCalls) {
  Random128 a = random_u128(), b = random_u128();
  EXPECT_FALSE(a.hi == b.hi && a.lo == b.lo);
  // Both halves carry randomness: a constant half would show up across a few draws.
  uint64_t hi_or = 0, lo_or = 0;
  for (int i = 0; i < 8; ++i) {
    Random128 r = random_u128();
    hi_or |= r.hi ^ a.hi;
    lo_or |= r.lo ^ a.lo;
  }
  EXPECT_NE(hi_or, 0u);
  EXPECT_NE(lo_or, 0u);
  EXPECT_GT(hi_or >> 32, 0u);  // upper 32 bits are drawn too
}

}  // namespace
}  // namespace vm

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
    EXPECT_EQ(env_path(name), std::filesystem::path(u8"/tmp/some folder/ü"));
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
#ifdef _WIN32
    // Windows keeps no empty variables: setting one to nothing removes it.
    EXPECT_FALSE(env_path(name).has_value());
#else
    EXPECT_EQ(env_path(name), std::filesystem::path());
#endif
  }
}

TEST(Utf8Path, RoundTripsEveryScriptAndReplacesBrokenText) {
  const std::string names[] = {"plain.csv", "caf\u00e9 r\u00e9sum\u00e9.csv", "\u6771\u4eac.json",
                               "\u05e9\u05dc\u05d5\u05dd.csv", "emoji \U0001F600.csv"};
  for (const auto& n : names) {
    const std::filesystem::path p = path_from_utf8(n);
    EXPECT_EQ(path_to_utf8(p), n);
    EXPECT_EQ(p, std::filesystem::path(std::u8string(n.begin(), n.end()))) << n;
  }
  // Folders join as paths do; the text comes back with the system's separator.
  const auto joined = path_from_utf8("d\u00e9j\u00e0") / path_from_utf8("f.csv");
  EXPECT_EQ(joined.filename(), path_from_utf8("f.csv"));
  EXPECT_EQ(path_to_utf8(joined.parent_path()), "d\u00e9j\u00e0");
  EXPECT_EQ(path_to_utf8(path_from_utf8("a\xff" "b")), "a\uFFFD" "b");
  EXPECT_EQ(path_to_utf8(std::filesystem::path()), "");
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

// The table of failed sign-ins: which guard gives way when it is full, guards whose failures
// have all left the window going at the next sign-in without a scan, what one guard keeps,
// and what the table costs in memory.
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "state.h"

namespace vm::server {
namespace {

using Clock = SignInGuards::Clock;
using Outcome = SignInGuards::Outcome;
using namespace std::chrono_literals;

constexpr auto kWindow = std::chrono::minutes(15);

SignInGuards::Key key_of(char name) {
  SignInGuards::Key k{};
  k[0] = static_cast<unsigned char>(name);
  return k;
}

[[maybe_unused]] SignInGuards::Key key_of(int n) {
  SignInGuards::Key k{};
  for (size_t i = 0; i < sizeof n; ++i) k[i] = static_cast<unsigned char>(n >> (8 * i));
  return k;
}

// One step of a case, at a minute of its own clock: a guess begun and checked wrong (Fail),
// begun and left in flight (Begin), the one in flight checked wrong (End), or checked right.
struct Step {
  enum Kind { Fail, Begin, End, Succeed } kind;
  char key;
  int minute;
};

struct Case {
  const char* what;
  size_t most;  // the table's limit
  size_t keep;  // the failures a guard keeps
  std::vector<Step> steps;
  int at;  // the minute the guards are counted at
  // The keys' failures then, and the guards left.
  std::vector<std::pair<char, size_t>> failures;
  size_t guards;
};

TEST(SignInGuards, FullTablesExpiryAndWhatAGuardKeeps) {
  const std::vector<Case> cases = {
      {"a full table: the guard whose last failure is oldest gives way",
       2, 10,
       {{Step::Fail, 'a', 0}, {Step::Fail, 'b', 1}, {Step::Fail, 'a', 2}, {Step::Fail, 'c', 3}},
       3, {{'a', 2}, {'b', 0}, {'c', 1}}, 2},
      {"a guard with a guess in flight never gives way",
       2, 10,
       {{Step::Begin, 'a', 0}, {Step::Fail, 'b', 1}, {Step::Fail, 'c', 2}, {Step::End, 'a', 3}},
       3, {{'a', 1}, {'b', 0}, {'c', 1}}, 2},
      {"when every guard has a guess in flight, the table passes its limit rather than drop one",
       2, 10,
       {{Step::Begin, 'a', 0}, {Step::Begin, 'b', 1}, {Step::Begin, 'c', 2}},
       3, {}, 3},
      {"guards whose failures have all left the window go at the next sign-in",
       100, 10,
       {{Step::Fail, 'a', 0}, {Step::Fail, 'b', 5}, {Step::Fail, 'b', 6}},
       20, {{'b', 1}}, 1},
      {"every guard goes once the window has passed its last failure",
       100, 10,
       {{Step::Fail, 'a', 0}, {Step::Fail, 'b', 1}, {Step::Fail, 'c', 2}},
       17, {{'z', 0}}, 0},
      {"a guard keeps the newest failures that decide a refusal",
       100, 3,
       {{Step::Fail, 'a', 0}, {Step::Fail, 'a', 1}, {Step::Fail, 'a', 2}, {Step::Fail, 'a', 3}, {Step::Fail, 'a', 4}},
       5, {{'a', 3}}, 1},
      {"a right password clears the key's failures, and its guard goes",
       100, 10,
       {{Step::Fail, 'a', 0}, {Step::Fail, 'a', 1}, {Step::Succeed, 'a', 2}, {Step::Fail, 'b', 3}},
       4, {{'a', 0}, {'b', 1}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SignInGuards guards;
    const Clock::time_point start = Clock::now();
    const auto at = [&](int minute) { return start + std::chrono::minutes(minute); };
    for (const Step& s : c.steps) {
      const auto now = at(s.minute);
      guards.count(key_of(s.key), now, kWindow);  // every sign-in counts the key first
      if (s.kind != Step::End) guards.begin(key_of(s.key), c.most);
      if (s.kind == Step::Begin) continue;
      guards.end(key_of(s.key), s.kind == Step::Succeed ? Outcome::Cleared : Outcome::Failed, now, kWindow, c.keep);
    }
    for (auto [key, failures] : c.failures)
      EXPECT_EQ(guards.count(key_of(key), at(c.at), kWindow).failures, failures) << key;
    EXPECT_EQ(guards.size(), c.guards);
  }
}

// The refusal's wait counts from the oldest failure still deciding it.
TEST(SignInGuards, TheOldestFailureKeptIsTheOneThatLeavesFirst) {
  SignInGuards guards;
  const Clock::time_point start = Clock::now();
  for (int minute : {0, 4, 6, 9}) {
    guards.begin(key_of('a'), 10);
    guards.end(key_of('a'), Outcome::Failed, start + std::chrono::minutes(minute), kWindow, 3);
  }
  const auto c = guards.count(key_of('a'), start + 10min, kWindow);
  EXPECT_EQ(c.failures, 3u);
  ASSERT_TRUE(c.oldest);
  EXPECT_EQ(*c.oldest, start + 4min);
  EXPECT_EQ(guards.count(key_of('a'), start + 19min, kWindow).failures, 2u);
}

// A guard of one failure, as a flood of fresh e-mails leaves them, takes a few hundred bytes
// at most, so the table's limit bounds its memory: 65,536 guards in under 16 MiB.
TEST(SignInGuards, AGuardTakesAFewHundredBytes) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "glibc's own heap only";
#else
  constexpr int kGuards = 20000;
  constexpr size_t kMostBytes = 256;
  static_assert(65536 * kMostBytes <= (size_t{16} << 20));
  const auto used = [] { return mallinfo2().uordblks + mallinfo2().hblkhd; };
  auto* guards = new SignInGuards();
  const size_t before = used();
  const Clock::time_point now = Clock::now();
  for (int i = 0; i < kGuards; ++i) {
    guards->begin(key_of(i), 65536);
    guards->end(key_of(i), Outcome::Failed, now + std::chrono::microseconds(i), kWindow, 30);
  }
  ASSERT_EQ(guards->size(), size_t{kGuards});
  const size_t per_guard = (used() - before) / kGuards;
  EXPECT_LE(per_guard, kMostBytes);
  delete guards;
#endif
}

}  // namespace
}  // namespace vm::server

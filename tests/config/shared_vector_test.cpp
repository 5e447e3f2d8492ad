// The shared lists of the settings record: a copy handed to another thread is read there
// and let go, and the list left here is then changed in place, its reads there ordered
// before its changes here by the list's own holder count (which a ThreadSanitizer run of
// this test checks: nothing else orders the two threads until the end).
#include "config/shared_vector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

TEST(SharedVector, ABodyLetGoOnAnotherThreadIsChangedInPlaceHere) {
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    SharedVector<std::string> list(std::vector<std::string>(8, "an item long enough to live on the heap"));
    const std::string* body = list.get().data();
    std::atomic<bool> let_go{false};
    size_t read = 0;
    std::thread reader([copy = list, &let_go, &read]() mutable {
      for (const std::string& item : copy) read += item.size();
      copy = SharedVector<std::string>();
      let_go.store(true, std::memory_order_relaxed);  // orders nothing: the list's count must
    });
    while (!let_go.load(std::memory_order_relaxed)) std::this_thread::yield();
    std::vector<std::string>& items = list.mutate();
    EXPECT_EQ(items.data(), body);  // this copy alone holds it: no copy of the body is made
    for (std::string& item : items) item.assign("changed after the other thread let go");
    reader.join();
    EXPECT_EQ(read, 8 * std::string("an item long enough to live on the heap").size());
  }
}

// A copy still held elsewhere keeps what it held; the change goes to a body of its own.
TEST(SharedVector, ABodyStillSharedIsCopiedBeforeAChange) {
  SharedVector<int> list{1, 2, 3};
  const SharedVector<int> kept = list;
  ASSERT_TRUE(list.shares_with(kept));
  list.mutate()[0] = 10;
  EXPECT_FALSE(list.shares_with(kept));
  EXPECT_EQ(kept, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(list, (std::vector<int>{10, 2, 3}));
  SharedVector<int> moved = std::move(list);
  EXPECT_EQ(moved, (std::vector<int>{10, 2, 3}));
  moved = kept;
  EXPECT_TRUE(moved.shares_with(kept));
  moved.clear();
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(kept.size(), 3u);
}

}  // namespace
}  // namespace vm

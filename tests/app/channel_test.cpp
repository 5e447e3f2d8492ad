#include "app/channel.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/gui_context.h"

namespace vm {
namespace {

TEST(Channel, DeliversInSendingOrderWithoutWaiting) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_FALSE(rx.try_recv());
  for (int i = 0; i < 10; ++i) tx.send(i);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(rx.try_recv(), i);
  EXPECT_FALSE(rx.try_recv());
}

TEST(Channel, ManySendersKeepEachOnesOrder) {
  auto [tx, rx] = make_channel<std::pair<int, int>>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([tx = tx, t] {
      for (int i = 0; i < 500; ++i) tx.send({t, i});
    });
  for (auto& th : threads) th.join();
  int next[4] = {0, 0, 0, 0};
  while (auto m = rx.try_recv()) {
    EXPECT_EQ(m->second, next[m->first]);
    ++next[m->first];
  }
  for (int n : next) EXPECT_EQ(n, 500);
}

TEST(Channel, SendingAfterTheReceiverIsGoneIsHarmless) {
  Sender<std::string> tx;
  {
    auto [t, r] = make_channel<std::string>();
    tx = t;
  }
  tx.send("late");  // nobody reads it; nothing breaks
  Sender<std::string>{}.send("dropped");
}

TEST(Repainter, WakesAtOnceOrAtTheEarliestDelay) {
  int wakes = 0;
  Repainter r([&] { ++wakes; });
  EXPECT_FALSE(r.next_repaint());
  // Delays far longer than a loaded machine can stall this thread, so none falls due here.
  r.request_repaint_after(std::chrono::hours(1));
  r.request_repaint_after(std::chrono::minutes(2));
  r.request_repaint_after(std::chrono::hours(5));
  const auto next = r.next_repaint();
  ASSERT_TRUE(next);
  EXPECT_LE(*next, SteadyClock::now() + std::chrono::minutes(2));
  EXPECT_GT(*next, SteadyClock::now() + std::chrono::minutes(1));
  EXPECT_EQ(wakes, 0);  // timed requests come from the GUI thread, which reads them itself

  r.clear_due(SteadyClock::now());
  EXPECT_TRUE(r.next_repaint());  // not due yet
  r.request_repaint();
  EXPECT_EQ(wakes, 1);
  r.clear_due(SteadyClock::now());
  EXPECT_FALSE(r.next_repaint());
}

TEST(Repainter, OnlyAFrameAtOnceTellsOfAChange) {
  Repainter r;
  EXPECT_FALSE(r.take_change());
  r.request_repaint_after(std::chrono::milliseconds(1));
  EXPECT_FALSE(r.take_change());  // a spinner's turn changes no layout
  std::thread([&r] { r.request_repaint(); }).join();  // a worker's reply
  EXPECT_TRUE(r.take_change());
  EXPECT_FALSE(r.take_change());
}

// Wakes of the loop, and which of them draw: after input or a change the layout gets two
// more frames to settle without waiting for more input; a timed repaint draws one.
TEST(FramePacer, AChangeOrInputIsFollowedByFramesThatSettleTheLayout) {
  struct Wake {
    bool input_or_change, timed_due, draws, settling_after;
  };
  const std::vector<std::pair<const char*, std::vector<Wake>>> cases = {
      {"the first frame settles too",
       {{false, false, true, true}, {false, false, true, true}, {false, false, true, false}, {false, false, false, false}}},
      {"a reply after idle",
       {{false, false, true, true}, {false, false, true, true}, {false, false, true, false},
        {true, true, true, true}, {false, false, true, true}, {false, false, true, false}, {false, false, false, false}}},
      {"a spinner's turns draw one frame each",
       {{false, false, true, true}, {false, false, true, true}, {false, false, true, false},
        {false, true, true, false}, {false, false, false, false}, {false, true, true, false}}},
      {"input while settling starts the count again",
       {{false, false, true, true}, {true, false, true, true}, {false, false, true, true}, {true, false, true, true},
        {false, false, true, true}, {false, false, true, false}, {false, false, false, false}}},
  };
  for (const auto& [name, wakes] : cases) {
    SCOPED_TRACE(name);
    FramePacer pacer;
    for (size_t i = 0; i < wakes.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(pacer.draw(wakes[i].input_or_change, wakes[i].timed_due), wakes[i].draws);
      EXPECT_EQ(pacer.settling(), wakes[i].settling_after);
    }
  }
}

TEST(Repainter, AfterCloseRequestsDoNothing) {
  int wakes = 0;
  auto r = std::make_shared<Repainter>([&] { ++wakes; });
  r->close();
  std::thread([r] { r->request_repaint(); }).join();
  r->request_repaint_after(std::chrono::milliseconds(1));
  EXPECT_EQ(wakes, 0);
  EXPECT_FALSE(r->next_repaint());
}

}  // namespace
}  // namespace vm

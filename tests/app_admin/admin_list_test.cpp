// The client list under an admin's hands, with the stand-in's demo clients (300 and 5,000)
// at the window's largest and smallest usual sizes: scrolled far down, an action's reload
// leaves the card where it was on screen, so a second click at the same spot presses the
// same client's button again.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "admin_app.h"
#include "app_admin/admin.h"
#include "screen.h"

namespace vm {
namespace {

class AdminList : public test::AdminApp {
 protected:
  // The stand-in again, with the demo clients; the admin signed in on it with the list loaded.
  void start_with_clients(int count) {
    server->stop();
    server::ServerOptions o = server::test::test_options();
    o.admin_password = admin_password;
    o.client_password = client_password;
    o.demo_clients = count;
    server = std::make_unique<server::StandInServer>(o);
    std::string error;
    ASSERT_TRUE(server->start(&error)) << error;
    app->config.api_url = server->base_url();
    sign_in(kAdmin, admin_password);
    app->active_tab = MainTab::Admin;
    h.frame(*app);  // the first showing loads the list
    ASSERT_TRUE(pump_until([&] { return idle() && app->admin_users.size() == size_t(count) + 2; }))
        << app->error.value_or("");
  }

  ImGuiWindow* list_window() { return test::Headless::window_like("admin_scroll"); }

  // Turns the mouse wheel over the list, a notch a frame, until the card's e-mail shows in
  // the upper half of the view.
  std::optional<test::DrawnText> scroll_to(const std::string& email) {
    ImGuiIO& io = ImGui::GetIO();
    for (int i = 0; i < 2000; ++i) {
      ImGuiWindow* w = list_window();
      if (!w) return std::nullopt;
      const ImRect r = w->InnerRect;
      io.MousePos = ImVec2(r.Min.x + 40, r.GetCenter().y);
      if (auto t = test::drawn(email); t && t->pos.y > r.Min.y + 8 && t->pos.y < r.GetCenter().y) {
        io.MouseWheel = 0;
        h.frame(*app);
        return test::drawn(email);
      }
      io.MouseWheel = -1;
      h.frame(*app);
    }
    io.MouseWheel = 0;
    return std::nullopt;
  }

  bool paid(const std::string& email) {
    std::lock_guard lk(server->state().mu);
    return server->state().find_by_email(email)->paid;
  }

  // Scrolled to the 100th client, "Mark Paid" (or "Mark Unpaid") pressed twice at the same
  // spot, each press's reload waited for: the card stays put and both presses reach it.
  void act_twice_while_scrolled(ImVec2 size) {
    SCOPED_TRACE(fmt::format("{}x{}", size.x, size.y));
    ImGui::GetIO().DisplaySize = size;
    h.frame(*app);
    ASSERT_TRUE(list_window());
    ImGui::SetScrollY(list_window(), 0);  // from the top, as after a start
    h.frame(*app);
    const std::string email = "client100@demo.velmora.test";
    const auto card = scroll_to(email);
    ASSERT_TRUE(card) << "the 100th card never came into view";
    std::optional<test::DrawnText> button;
    bool passed = false;
    for (const test::DrawnText& t : test::drawn_texts()) {
      passed = passed || t.text == email;
      if (passed && (t.text == "MarkPaid" || t.text == "MarkUnpaid")) {
        button = t;
        break;
      }
    }
    ASSERT_TRUE(button) << h.frame_text(*app);
    const ImVec2 spot = test::inside(*button);
    const bool was_paid = paid(email);
    for (int press = 1; press <= 2; ++press) {
      const uint64_t version = app->admin_view.users_version;
      h.click(*app, spot);
      ASSERT_TRUE(pump_until([&] { return app->admin_view.users_version > version && idle(); }))
          << "press " << press << ": " << app->error.value_or("no reload");
      EXPECT_FALSE(app->error) << *app->error;
      EXPECT_EQ(paid(email), press == 1 ? !was_paid : was_paid) << "press " << press << " reached another client";
      // The first frame after the reload already shows the card where it was.
      for (int frame = 0; frame < 3; ++frame) {
        h.frame(*app);
        const auto again = test::drawn(email);
        ASSERT_TRUE(again) << "press " << press << ", frame " << frame << ": the card left the view";
        EXPECT_NEAR(again->pos.y, card->pos.y, 0.5f) << "press " << press << ", frame " << frame;
      }
    }
    ImGui::GetIO().MousePos = ImVec2(-1, -1);
  }

  // Presses the control showing the text, where it is drawn, as a user does.
  void press(std::string_view text, std::string_view after = {}) {
    const auto at = test::drawn(text, after);
    ASSERT_TRUE(at) << text << ":\n" << h.frame_text(*app);
    h.click(*app, test::inside(*at));
  }

  // Scrolled to the 100th client, a card above the view changes on the server (its notes
  // grow or go, or it is deleted), then "Refresh" reloads the list: the 100th card stays
  // where it was on screen, from the first frame after the reload on.
  // `far` names a card far above the 100th, one per call (it is deleted).
  void reload_with_a_change_above(ImVec2 size, const std::string& far) {
    SCOPED_TRACE(fmt::format("{}x{}", size.x, size.y));
    ImGui::GetIO().DisplaySize = size;
    h.frame(*app);
    ASSERT_TRUE(list_window());
    ImGui::SetScrollY(list_window(), 0);
    h.frame(*app);
    const std::string email = "client100@demo.velmora.test";
    const auto card = scroll_to(email);
    ASSERT_TRUE(card) << "the 100th card never came into view";
    // The nearest card wholly above the view: the one before the first whose e-mail is not
    // drawn (that one may still show its lower part).
    // (Clients an earlier call deleted are passed over.)
    auto name = [](int n) { return fmt::format("client{:03}@demo.velmora.test", n); };
    auto exists = [&](int n) {
      std::lock_guard lk(server->state().mu);
      return server->state().find_by_email(name(n)) != nullptr;
    };
    int hidden = 99;
    while (hidden > 1 && (!exists(hidden) || test::drawn(name(hidden)))) --hidden;
    int above = hidden - 1;
    while (above > 1 && !exists(above)) --above;
    const std::string near = name(above);
    const std::string notes =
        "Renewal due in March; asked for a second seat for the agency's new editor. Call before the invoice goes "
        "out. Prefers e-mail. Uses the Google Short videos check for every upload and the schedules twice a day.";
    const struct {
      const char* what;
      std::function<void()> change;
    } cases[] = {
        {"the card just above grows", [&] { change_account(near, [&](server::Account& a) { a.notes = notes; }); }},
        {"the card just above shrinks", [&] { change_account(near, [&](server::Account& a) { a.notes.clear(); }); }},
        {"a card far above grows", [&] { change_account(far, [&](server::Account& a) { a.notes = notes; }); }},
        {"the card just above is gone",
         [&] {
           std::lock_guard lk(server->state().mu);
           server->state().accounts.erase(server->state().find_by_email(near)->id);
         }},
        {"a card far above is gone",
         [&] {
           std::lock_guard lk(server->state().mu);
           server->state().accounts.erase(server->state().find_by_email(far)->id);
         }},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      c.change();
      const uint64_t version = app->admin_view.users_version;
      press("Refresh");
      ASSERT_TRUE(pump_until([&] { return app->admin_view.users_version > version && idle(); }))
          << app->error.value_or("no reload");
      for (int frame = 0; frame < 3; ++frame) {
        h.frame(*app);
        const auto again = test::drawn(email);
        ASSERT_TRUE(again) << "frame " << frame << ": the card left the view";
        EXPECT_NEAR(again->pos.y, card->pos.y, 0.5f) << "frame " << frame;
      }
    }
    ImGui::GetIO().MousePos = ImVec2(-1, -1);
  }
};

// Each notch of the wheel moves the list by one step, however far down, and a scroll asked
// for elsewhere (the bar dragged to the top) is where the list goes, also in the frame after
// the window's width changed and the cards above the view were measured anew.
TEST_F(AdminList, TheWheelAndTheBarAreNeverOverruled) {
  start_with_clients(300);
  ImGuiIO& io = ImGui::GetIO();
  for (ImVec2 size : {ImVec2(1240, 820), ImVec2(920, 620), ImVec2(1240, 820)}) {
    SCOPED_TRACE(fmt::format("{}x{}", size.x, size.y));
    io.DisplaySize = size;
    h.frame(*app);
    ASSERT_TRUE(list_window());
    ImGui::SetScrollY(list_window(), 0);
    h.frame(*app);
    ASSERT_EQ(list_window()->Scroll.y, 0.f) << "the scroll asked for was overruled";
    const ImRect r = list_window()->InnerRect;
    io.MousePos = ImVec2(r.Min.x + 40, r.GetCenter().y);
    float step = 0;
    for (int notch = 0; notch < 60; ++notch) {
      const float before = list_window()->Scroll.y;
      io.MouseWheel = -1;
      h.frame(*app);
      io.MouseWheel = 0;
      const float moved = list_window()->Scroll.y - before;
      if (notch == 0) step = moved;
      ASSERT_GT(step, 0.f);
      ASSERT_EQ(moved, step) << "notch " << notch << " at " << before;
    }
    // (Nothing moves the list once the wheel stops.)
    h.frame(*app);
    ASSERT_EQ(list_window()->Scroll.y, 60 * step);
  }
  io.MousePos = ImVec2(-1, -1);
}

TEST_F(AdminList, ThreeHundredClientsStayInPlaceAcrossReloads) {
  start_with_clients(300);
  for (ImVec2 size : {ImVec2(1240, 820), ImVec2(920, 620)}) act_twice_while_scrolled(size);
}

TEST_F(AdminList, FiveThousandClientsStayInPlaceAcrossReloads) {
#ifdef __SANITIZE_ADDRESS__
  // Seeding and drawing 5,000 clients takes minutes under the sanitizers; the 300-client
  // case runs the same code there.
  GTEST_SKIP() << "5,000 clients are too slow under the sanitizers";
#endif
  start_with_clients(5000);
  for (ImVec2 size : {ImVec2(920, 620), ImVec2(1240, 820)}) act_twice_while_scrolled(size);
}

TEST_F(AdminList, ThreeHundredClientsStayInPlaceWhenACardAboveChanges) {
  start_with_clients(300);
  reload_with_a_change_above(ImVec2(1240, 820), "client050@demo.velmora.test");
  if (HasFatalFailure()) return;
  reload_with_a_change_above(ImVec2(920, 620), "client060@demo.velmora.test");
}

TEST_F(AdminList, FiveThousandClientsStayInPlaceWhenACardAboveChanges) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "5,000 clients are too slow under the sanitizers";
#endif
  start_with_clients(5000);
  reload_with_a_change_above(ImVec2(920, 620), "client050@demo.velmora.test");
  if (HasFatalFailure()) return;
  reload_with_a_change_above(ImVec2(1240, 820), "client060@demo.velmora.test");
}

}  // namespace
}  // namespace vm


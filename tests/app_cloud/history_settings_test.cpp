// The History and Settings tabs after real Cloud searches through the stand-in server: a
// past check re-run from its card, and the diagnostics of a search whose server address
// carries credentials.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/history_tab.h"
#include "app/search_tab.h"
#include "app/settings_tab.h"
#include "app_cloud/app_cloud.h"
#include "app_cloud/sign_in.h"
#include "fake.h"
#include "stand_in_app.h"

namespace vm {
namespace {

using test::has;

class CloudTabs : public test::StandInApp {
 protected:
  void SetUp() override {
    StandInApp::SetUp();
    install_app_cloud();
    sign_in(kClient, client_password);
    app->config.provider = Provider::Cloud;
  }
  void search(std::string query, std::string target) {
    app->query = std::move(query);
    app->target_input = std::move(target);
    start_search(*app, *h.gui);
    // Checked right after start_search, so a search refused before it begins fails here with the
    // app's error.
    ASSERT_TRUE(app->search_busy) << app->error.value_or("");
    ASSERT_TRUE(pump_until([&] { return !app->search_busy; }));
    ASSERT_FALSE(app->error) << *app->error;
  }
};

TEST_F(CloudTabs, LoadAndRerunReachesTheServerAgain) {
  const std::string id = server::fake_video_id("lofi beats", 2);
  search("lofi beats", id);
  search("jazz piano", "");
  // History puts the newest check first, so the "lofi beats" check is the second card, at index 1.
  ASSERT_EQ(app->config.history.size(), 2u);
  app->query.clear();
  app->target_input.clear();
  app->active_tab = MainTab::History;
  std::string text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "Search & Rank History (2 checks)"));
  // The target made from position 2 of the "lofi beats" results is expected at rank 3 of 20.
  EXPECT_TRUE(has(text, "RANK #3 / 20"));
  EXPECT_TRUE(has(text, "20 results"));
  EXPECT_TRUE(has(text, "Matched: "));

  // The older check (the second card) runs again with its query and target.
  ImGuiWindow* list = test::Headless::window_like("history_scroll");
  ASSERT_TRUE(list);
  // The button's ID is its label hashed with the list window's ID for index 1, the second card.
  // The lookup is limited to the given screen area.
  auto rerun = h.find_id(*app, ImHashStr("Load & Re-run", 0, list->GetID(1)), ImVec2(900, 100), ImVec2(1230, 400),
                         ImVec2(8, 4));
  ASSERT_TRUE(rerun);
  h.click(*app, *rerun);
  EXPECT_EQ(app->active_tab, MainTab::Search);
  EXPECT_EQ(app->query, "lofi beats");
  EXPECT_EQ(app->target_input, id);
  ASSERT_TRUE(pump_until([&] { return !app->search_busy; }));
  ASSERT_FALSE(app->error) << *app->error;
  // The re-run adds a third entry at the front and keeps the stored rank of 3.
  ASSERT_EQ(app->config.history.size(), 3u);
  EXPECT_EQ(app->config.history.front().query, "lofi beats");
  EXPECT_EQ(app->config.history.front().rank, 3u);
  // The server's state is read under its mutex; all three searches, including the re-run, count
  // for today.
  std::lock_guard lk(server->state().mu);
  EXPECT_EQ(server->state().find_by_email(kClient)->searches_today, 3);
}

TEST_F(CloudTabs, DiagnosticsNeverShowTheServerAddressCredentials) {
  const std::string base = server->base_url();
  app->config.api_url = "http://someone:hunter2secret@" + base.substr(base.find("://") + 3);
  search("lofi beats", "");
  ASSERT_TRUE(app->last_diagnostics);
  app->active_tab = MainTab::Settings;
  ImGui::GetIO().DisplaySize = ImVec2(1240, 1600);  // every card in view
  h.frame(*app);
  const std::string text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "Velmora Cloud"));
  EXPECT_TRUE(has(text, "Residential proxy"));
  // The shown server address is the plain base, with no user or password.
  EXPECT_TRUE(has(text, "\"server\": \"" + base + "\"")) << text;
  EXPECT_FALSE(has(text, "hunter2secret"));
  copy_request_payload(*app);
  const std::string copied = ImGui::GetClipboardText();
  EXPECT_TRUE(has(copied, base));
  // The copied payload keeps the host but neither the password nor the user name.
  EXPECT_EQ(copied.find("hunter2secret"), std::string::npos);
  EXPECT_EQ(copied.find("someone"), std::string::npos);
}

}  // namespace
}  // namespace vm

#include "app/app.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <fstream>

#include "cloud/device.h"
#include "harness.h"

namespace vm {
namespace {

class CreateApp : public ::testing::Test {
 protected:
  void SetUp() override { reset_app_hooks(); }
  void write_config(const AppConfig& c) {
    std::string text;
    write_config_pretty_json(c, text);
    std::filesystem::create_directories(home.file().parent_path());
    std::ofstream(home.file()) << text;
  }
  test::ConfigHome home;
  test::Headless h;
};

TEST_F(CreateApp, MissingFileGivesDefaultsWithANewSavedDeviceId) {
  auto app = create_app(*h.gui);
  EXPECT_TRUE(is_valid_device_id(app->config.device_id));
  EXPECT_TRUE(app->config.device_id.starts_with("vl-"));
  EXPECT_EQ(app->config.device_id.size(), 35u);
  ASSERT_TRUE(std::filesystem::exists(home.file()));
  EXPECT_EQ(load_config().device_id, app->config.device_id);
  EXPECT_FALSE(app->config.api_url.empty());
  EXPECT_EQ(app->active_tab, MainTab::Search);
  EXPECT_EQ(app->sort_order, SortOrder::Relevance);
  EXPECT_EQ(app->research_country_code, "US");
  EXPECT_EQ(app->research_top_count, 20u);
  EXPECT_FALSE(app->batch_cancel->load());
  EXPECT_NE(app->batch_cancel, app->schedule_cancel);
}

TEST_F(CreateApp, KeepsAValidDeviceIdAndFillsTheFormsFromTheFile) {
  AppConfig c = app_config_default();
  c.device_id = "abcdefgh-1234567";  // 16 allowed characters, no prefix needed
  c.last_email = "me@example.com";
  c.proxy_country = "Germany";
  c.request_mode = RequestMode::Browser;
  c.include_shorts = false;
  c.scroll_count = 7;
  c.dark_mode = false;
  write_config(c);
  auto app = create_app(*h.gui);
  EXPECT_EQ(app->config.device_id, "abcdefgh-1234567");
  EXPECT_EQ(app->sign_in_email, "me@example.com");
  EXPECT_EQ(app->schedule_editor.proxy_country, "Germany");
  EXPECT_EQ(app->schedule_editor.request_mode, RequestMode::Browser);
  EXPECT_FALSE(app->schedule_editor.include_shorts);
  EXPECT_EQ(app->schedule_editor.scroll_count, 7);
  EXPECT_TRUE(app->schedule_editor.id.starts_with("sched_"));
  EXPECT_FALSE(app->config.dark_mode);
}

// A file that could not be read is set aside, and the banner says once where it went.
TEST_F(CreateApp, AnUnreadableFileIsReportedInTheBannerWithItsNewName) {
  std::filesystem::create_directories(home.file().parent_path());
  std::ofstream(home.file()) << "{\"auth_token\": \"t\",";
  auto app = create_app(*h.gui);
  std::filesystem::path aside;
  for (auto& e : std::filesystem::directory_iterator(home.file().parent_path()))
    if (e.path().filename().string().starts_with("config.json.unreadable-")) aside = e.path();
  ASSERT_FALSE(aside.empty());
  ASSERT_TRUE(app->error.has_value());
  EXPECT_EQ(*app->error, config_set_aside_text(aside));
  EXPECT_NE(app->error->find("could not be read"), std::string::npos);
  EXPECT_NE(app->error->find(aside.string()), std::string::npos);
  // Signed in, the Search tab shows it.
  app->config.auth_token = "t";
  EXPECT_TRUE(test::has(h.frame_text(*app), "Your settings file could not be read"));

  // The next start finds a good file and says nothing.
  auto again = create_app(*h.gui);
  EXPECT_FALSE(again->error.has_value());
}

// What the program reads while its window opens moves nothing: a start whose window never
// opens cannot tell the user, so the unreadable file stays until one that can.
TEST_F(CreateApp, TheStartReadLeavesAnUnreadableFileForCreateApp) {
  std::filesystem::create_directories(home.file().parent_path());
  std::ofstream(home.file()) << "[1,";
  AppStart start = load_app_start();
  EXPECT_FALSE(start.config.has_value());
  EXPECT_TRUE(start.dark_logo && start.light_logo);
  EXPECT_TRUE(std::filesystem::exists(home.file()));
  auto app = create_app(*h.gui, std::move(start));
  ASSERT_TRUE(app->error.has_value());
  EXPECT_NE(app->error->find("could not be read"), std::string::npos);
  bool set_aside = false;
  for (auto& e : std::filesystem::directory_iterator(home.file().parent_path()))
    set_aside |= e.path().filename().string().starts_with("config.json.unreadable-");
  EXPECT_TRUE(set_aside);
}

TEST_F(CreateApp, LoadsBothLogosAsNamedTextures) {
  auto app = create_app(*h.gui);
  ASSERT_TRUE(app->dark_logo);
  ASSERT_TRUE(app->light_logo);
  EXPECT_EQ((*app->dark_logo)->name(), "logo_dark");
  EXPECT_EQ((*app->light_logo)->name(), "logo_light");
  EXPECT_EQ((*app->light_logo)->height(), 120u);
}

TEST_F(CreateApp, WithAStoredTokenTheAccountRefreshStartsBeforeTheFirstFrame) {
  httplib::Server server;
  std::string seen_auth;
  server.Get("/v1/me", [&](const httplib::Request& req, httplib::Response& res) {
    seen_auth = req.get_header_value("Authorization");
    res.set_content(R"({"user":{"email":"me@example.com","role":"admin"},"cloud_ready":true})", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  auto running = std::make_unique<test::ServerThread<httplib::Server>>(server);
  AppConfig c = app_config_default();
  c.api_url = "http://127.0.0.1:" + std::to_string(port) + "/";
  c.auth_token = "stored-token";
  write_config(c);

  auto app = create_app(*h.gui);
  auto m = test::wait_message(*app);
  running.reset();
  ASSERT_TRUE(m);
  ASSERT_TRUE(std::holds_alternative<AccountLoaded>(*m));
  EXPECT_EQ(seen_auth, "Bearer stored-token");
  apply_message(*app, *h.gui, *m);
  ASSERT_TRUE(app->account);
  EXPECT_EQ(app->account->user.role, "admin");
  EXPECT_GT(h.wakes, 0);  // the worker asked for a frame
}

TEST_F(CreateApp, WithoutATokenNothingIsStarted) {
  auto app = create_app(*h.gui);
  EXPECT_FALSE(test::wait_message(*app, std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace vm

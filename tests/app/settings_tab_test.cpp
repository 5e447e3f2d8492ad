// The Settings tab: the provider card, the defaults saved the moment they change, the
// diagnostics of the last search with "Copy JSON", and where the other features' cards go.
#include "app/settings_tab.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/hooks.h"
#include "app/pump.h"
#include "harness.h"

namespace vm {
namespace {

using test::has;

RequestDiagnostics direct_diagnostics() {
  RequestDiagnostics d;
  d.http_status = 200;
  d.provider_label = "Direct (No API)";
  d.target_url = "https://www.youtube.com/results?search_query=lofi&hl=en&gl=US";
  d.request_payload = "{\n  \"method\": \"GET\",\n  \"url\": \"https://www.youtube.com/results?search_query=lofi\"\n}";
  d.final_url = d.target_url;
  d.location_label = "Direct (Local IP)";
  d.route_label = "Local";
  d.parser_notes = "ytInitialData parsed";
  d.provider_elapsed_ms = 1234;
  d.total_elapsed_ms = 1240;
  d.html_bytes = 512000;
  d.verified = true;
  return d;
}

TEST(SettingsDiagnostics, RowsAsTheGridShowsThem) {
  const auto rows = diagnostics_rows(direct_diagnostics());
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Provider:", "Direct (No API)"},
      {"Target URL:", "https://www.youtube.com/results?search_query=lofi&hl=en&gl=US"},
      {"Final URL:", "https://www.youtube.com/results?search_query=lofi&hl=en&gl=US"},
      {"HTTP Status / Verified:", "Some(200) / Some(true)"},
      {"Proxy Location / IP:", "Direct (Local IP) (Local)"},
      {"Timing:", "Total 1240 ms (Provider 1234 ms)"},
      {"HTML Size / Parser:", "500.0 KB \u00b7 ytInitialData parsed"},
  };
  EXPECT_EQ(rows, want);
  RequestDiagnostics d = direct_diagnostics();
  d.http_status.reset();
  d.verified = false;
  d.consent_wall = true;
  d.html_bytes = 1536;
  const auto other = diagnostics_rows(d);
  EXPECT_EQ(other[3].second, "None / Some(false)");
  EXPECT_EQ(other[6].second, "1.5 KB \u00b7 ytInitialData parsed [Consent Wall]");
}

TEST(SettingsDiagnostics, NoAddressKeepsItsCredentials) {
  SearchResponse r;
  r.target_url = "https://www.youtube.com/results?search_query=a%40b";
  r.final_url = "https://user:pw@www.youtube.com/results?q=1";
  r.request_payload =
      "{\n  \"server\": \"https://admin:s3cr%40t@velmora.example:8443\",\n  \"url\": \"https://www.youtube.com/x?a=b@c\"\n}";
  const RequestDiagnostics d = diagnostics_of(r);
  EXPECT_EQ(d.target_url, r.target_url);
  EXPECT_EQ(d.final_url, "https://www.youtube.com/results?q=1");
  EXPECT_EQ(d.request_payload,
            "{\n  \"server\": \"https://velmora.example:8443\",\n  \"url\": \"https://www.youtube.com/x?a=b@c\"\n}");
  EXPECT_EQ(without_credentials("http://u:p@127.0.0.1:8787/v1"), "http://127.0.0.1:8787/v1");
  EXPECT_EQ(without_credentials("https://a@b:c@host"), "https://host");
  EXPECT_EQ(without_credentials("https://host/path@x"), "https://host/path@x");
  EXPECT_EQ(without_credentials("host-without-scheme"), "host-without-scheme");
  EXPECT_EQ(without_credentials_in_text("\"https://us\\\"er:pw@h\""), "\"https://h\"");
}

class SettingsTab : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_app_hooks();
    app = create_app(*h.gui);
    app->config.api_url = "http://127.0.0.1:9";
    app->config.auth_token = "tok";
    app->config.load_thumbnails = true;
    app->active_tab = MainTab::Settings;
    (void)save_config(app->config);
  }
  ImGuiWindow* scroll() { return test::Headless::window_like("settings_scroll"); }
  // A widget of the defaults grid.
  std::optional<ImVec2> find_in_grid(const char* grid, const char* label, ImVec2 from = ImVec2(20, 60),
                                     ImVec2 to = ImVec2(1220, 800)) {
    ImGuiWindow* w = scroll();
    if (!w) return std::nullopt;
    return h.find_id(*app, ImHashStr(label, 0, w->GetID(grid)), from, to, ImVec2(40, 6));
  }
  void click(std::optional<ImVec2> at) {
    ASSERT_TRUE(at);
    h.click(*app, *at);
  }
  // Presses at the point, moves by dx and lets go.
  void drag(ImVec2 at, float dx) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    io.MouseDown[0] = true;
    h.frame(*app);
    for (int i = 1; i <= 4; ++i) {
      io.MousePos = ImVec2(at.x + dx * float(i) / 4, at.y);
      h.frame(*app);
    }
    io.MouseDown[0] = false;
    h.frame(*app);
    h.frame(*app);
  }

  test::ConfigHome home;
  test::Headless h;
  std::unique_ptr<App> app;
};

TEST_F(SettingsTab, ProviderCardBadgeAndExplanation) {
  EXPECT_TRUE(cloud_badge_ready(*app));  // no account loaded yet
  std::string text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "Search Provider"));
  EXPECT_TRUE(has(text, "Cloud ready"));
  EXPECT_TRUE(has(text, "Direct (This Computer)"));
  EXPECT_TRUE(has(text, "Velmora Cloud"));
  EXPECT_TRUE(has(text, "No API key needed"));
  EXPECT_TRUE(has(text, "Config file: " + (home.dir() / "Velmora" / "config.json").string()));
  EXPECT_TRUE(has(text, "Run a search to inspect request/response diagnostics here."));

  Me me;
  me.cloud_ready = false;
  app->account = me;
  EXPECT_TRUE(has(h.frame_text(*app), "Cloud not configured on server"));
  app->account->cloud_ready = true;
  app->account->own_key = OwnKey{true, true, "abcd", true};
  EXPECT_TRUE(has(std::string(provider_explanation(*app)), "It's running on your own API key."));
  app->account->own_key->active = false;
  EXPECT_TRUE(has(std::string(provider_explanation(*app)), "No API key needed \u2014 it runs on your Velmora account."));
  app->config.provider = Provider::Direct;
  EXPECT_TRUE(has(h.frame_text(*app), "Direct mode fetches YouTube search pages straight from this computer."));
}

TEST_F(SettingsTab, ProviderButtonsSaveAndClearTheBannerEvenWhenCurrent) {
  app->error = "an old error";
  h.frame(*app);
  ImGuiWindow* w = scroll();
  ASSERT_TRUE(w);
  auto direct = h.find_id(*app, w->GetID("Direct (This Computer)"), ImVec2(20, 60), ImVec2(600, 400), ImVec2(12, 6));
  ASSERT_TRUE(direct);
  h.click(*app, *direct);
  EXPECT_EQ(app->config.provider, Provider::Direct);
  EXPECT_EQ(load_config().provider, Provider::Direct);
  EXPECT_FALSE(app->error);
  app->error = "another error";
  h.frame(*app);
  direct = h.find_id(*app, w->GetID("Direct (This Computer)"), ImVec2(20, 60), ImVec2(600, 400), ImVec2(12, 6));
  ASSERT_TRUE(direct);
  h.click(*app, *direct);
  EXPECT_FALSE(app->error);
  auto cloud = h.find_id(*app, w->GetID("Velmora Cloud"), ImVec2(20, 60), ImVec2(700, 400), ImVec2(12, 6));
  ASSERT_TRUE(cloud);
  h.click(*app, *cloud);
  EXPECT_EQ(load_config().provider, Provider::Cloud);
}

TEST_F(SettingsTab, EveryDefaultIsSavedTheMomentItChanges) {
  h.frame(*app);
  h.frame(*app);
  click(find_in_grid("settings_grid", "Include YouTube Shorts in parsed results and rankings"));
  EXPECT_FALSE(app->config.include_shorts);
  EXPECT_FALSE(load_config().include_shorts);

  click(find_in_grid("settings_grid", "Load video thumbnails asynchronously from i.ytimg.com"));
  EXPECT_FALSE(load_config().load_thumbnails);

  click(find_in_grid("settings_grid", "Full Browser (JS render + scrolling)"));
  EXPECT_EQ(load_config().request_mode, RequestMode::Browser);

  click(find_in_grid("settings_grid", "Ember (Light)"));
  EXPECT_FALSE(app->config.dark_mode);
  EXPECT_FALSE(load_config().dark_mode);

  // The combo shows the stored value; its list, the names.
  EXPECT_TRUE(has(h.frame_text(*app), "UnitedStates"));
  click(find_in_grid("settings_grid", "##settings_proxy_cb"));
  ImGuiWindow* popup = test::Headless::window_like("##Combo_");
  ASSERT_TRUE(popup);
  EXPECT_TRUE(has(test::Headless::screen_text(), "Auto (Any Proxy)"));
  auto germany = h.find_id(*app, popup->GetID("Germany"), ImVec2(20, 60), ImVec2(1220, 800), ImVec2(30, 4));
  ASSERT_TRUE(germany);
  h.click(*app, *germany);
  EXPECT_EQ(load_config().proxy_country, "Germany");

  // Sliders stay within their ranges whatever the drag.
  auto depth = find_in_grid("settings_grid", "##settings_scroll_depth");
  ASSERT_TRUE(depth);
  drag(*depth, 900);
  EXPECT_EQ(app->config.scroll_count, 10);
  EXPECT_EQ(load_config().scroll_count, 10);
  drag(*depth, -900);
  EXPECT_EQ(load_config().scroll_count, 0);

  auto threshold = find_in_grid("settings_grid", "##settings_fuzzy_threshold");
  ASSERT_TRUE(threshold);
  EXPECT_TRUE(has(h.frame_text(*app), "60%"));
  drag(*threshold, -900);
  EXPECT_FLOAT_EQ(app->config.fuzzy_threshold, 0.35f);
  EXPECT_FLOAT_EQ(load_config().fuzzy_threshold, 0.35f);
  drag(*threshold, 900);
  EXPECT_FLOAT_EQ(load_config().fuzzy_threshold, 0.95f);
  EXPECT_TRUE(has(h.frame_text(*app), "95%"));
}

TEST_F(SettingsTab, DiagnosticsCardAndCopyJson) {
  app->last_diagnostics = direct_diagnostics();
  ImGui::GetIO().DisplaySize = ImVec2(1240, 1600);  // every card in view
  h.frame(*app);
  const std::string text = h.frame_text(*app);
  for (const char* part : {"Provider:", "Direct (No API)", "HTTP Status / Verified:", "Some(200) / Some(true)",
                           "Direct (Local IP) (Local)", "Total 1240 ms (Provider 1234 ms)", "500.0 KB",
                           "Request Payload (API keys redacted):", "\"method\": \"GET\""})
    EXPECT_TRUE(has(text, part)) << part;
  ImGuiWindow* w = scroll();
  ASSERT_TRUE(w);
  auto copy = h.find_id(*app, w->GetID("Copy JSON"), ImVec2(20, 60), ImVec2(700, 1500), ImVec2(10, 4));
  ASSERT_TRUE(copy);
  h.click(*app, *copy);
  EXPECT_STREQ(ImGui::GetClipboardText(), direct_diagnostics().request_payload.c_str());
  EXPECT_EQ(app->status->text, "Copied request payload JSON");
}

TEST_F(SettingsTab, OtherFeaturesCardsGoInTheirPlaces) {
  std::vector<std::string> order;
  bool sign_out = false;
  app_hooks().settings_account_card = [&](App&, GuiContext&, const Palette&) {
    order.push_back("account");
    return sign_out;
  };
  app_hooks().settings_own_key_cards = [&](App&, GuiContext&, const Palette&) { order.push_back("keys"); };
  app_hooks().settings_qa_section = [&](App&, GuiContext&, const Palette&) { order.push_back("qa"); };
  h.frame(*app);
  EXPECT_EQ(order, (std::vector<std::string>{"account", "keys", "qa"}));
  // In the frame of a sign-out, the own keys, the provider and the QA cards are skipped.
  order.clear();
  sign_out = true;
  const std::string text = h.frame_text(*app);
  EXPECT_EQ(order, std::vector<std::string>{"account"});
  EXPECT_FALSE(has(text, "Search Provider"));
  EXPECT_TRUE(has(text, "Search & Target Finder Defaults"));
  EXPECT_TRUE(has(text, "Last Request Diagnostics"));
}

}  // namespace
}  // namespace vm

// Headless frames of the Admin tab (no server: the lists are set in the App) and the texts
// its cards, badges, editor and grids are made of.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <vector>

#include "../app/harness.h"
#include "../app/layout.h"
#include "../app/list_scroll.h"
#include "../app/tab_layout.h"
#include "../app/wheel.h"
#include "app/session.h"
#include "screen.h"
#include "app_admin/admin.h"
#include "app_admin/admin_tab.h"
#include "app_admin/app_admin.h"
#include "app_cloud/app_cloud.h"
#include "app_research/app_research.h"
#include "cloud/api_replies.h"
#include "platform/utf8.h"

namespace vm {
namespace {

using test::has;

AdminUser client(int i) {
  AdminUser u;
  u.id = fmt::format("c{}", i);
  u.email = fmt::format("client{:03}@example.test", i);
  u.name = fmt::format("Client Number {}", i);
  u.role = "user";
  u.status = i % 7 == 0 ? "suspended" : "active";
  u.plan = i % 2 ? "pro" : "standard";
  u.paid = i % 3 != 0;
  u.notes = i % 5 == 0 ? "Agency account, ACME group." : "";
  u.devices = i % 4;
  return u;
}

class AdminTab : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_app_hooks();
    install_app_cloud();
    install_app_research();
    install_app_admin();
    app = create_app(*h.gui);
    app->config.auth_token = "test-token";  // signed in; nothing here reaches a server
    app->config.api_url = "http://127.0.0.1:9";
    Me me;
    me.user.id = "a1";
    me.user.email = "boss@example.test";
    me.user.role = "admin";
    app->account = me;
    app->admin_loaded = true;  // the first load is the flow tests' matter
    app->active_tab = MainTab::Admin;
    AdminOverview o;
    o.users = 300;
    o.active = 257;
    o.paid = 200;
    o.searches_today = 12;
    o.qa_today = 3;
    o.cloud_ready = true;
    o.research_ready = true;
    o.email_ready = true;
    app->admin_overview = o;
  }
  void set_clients(int n) {
    app->admin_users.clear();
    for (int i = 0; i < n; ++i) app->admin_users.push_back(client(i));
    admin_users_replaced(*app);
  }

  test::ConfigHome home;
  test::Headless h;
  std::unique_ptr<App> app;
};

TEST_F(AdminTab, NoClientsNoReportsNoResearch) {
  const std::string text = h.frame_text(*app);
  for (const char* part : {"Clients", "+ New Client", "Refresh", "300 clients", "257 active", "200 paid",
                           "Today: 12 searches · 3 QA", "Research today: 0", "Website download not set up on server",
                           "Settings", "Let clients use their own API keys (Scrapeless + DataForSEO)", "Email",
                           "Send Test Email to Me", "Client Accounts", "No clients yet. Press \"+ New Client\" to invite one.",
                           "Client QA Reports — all clients", "No QA reports yet.", "Client Velmora Research",
                           "No research yet."})
    EXPECT_TRUE(has(text, part)) << part << "\n" << text;
  for (const char* absent : {"suspended", "QA pass rate", "Cloud browser key", "Email not set up"})
    EXPECT_FALSE(has(text, absent)) << absent;

  // While a load runs the empty texts wait.
  app->admin_busy = true;
  app->admin_qa_loading = true;
  const std::string loading = h.frame_text(*app);
  EXPECT_FALSE(has(loading, "No clients yet."));
  EXPECT_FALSE(has(loading, "No QA reports yet."));
  EXPECT_TRUE(has(loading, "No research yet."));

  // Before the overview arrives: no badges, no settings card.
  app->admin_overview.reset();
  app->admin_busy = false;
  const std::string bare = h.frame_text(*app);
  EXPECT_FALSE(has(bare, "Let clients use their own API keys"));
  EXPECT_FALSE(has(bare, "300 clients"));
}

// At 150% the wheel turned from the top of the tab to the last client card moves no card
// within the list and keeps the list's height: a card entering or leaving the band drawn
// near the view takes the same room drawn and skipped.
TEST_F(AdminTab, ScrolledAtOneAndAHalfEveryCardKeepsItsPlaceInTheList) {
  set_clients(300);
  EXPECT_TRUE(test::scrolls_steadily_at(h, *app, "admin_scroll", 1.5f));
}

TEST_F(AdminTab, ThreeHundredClientsDrawOnlyTheCardsInView) {
  set_clients(300);
  const std::string text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "client000@example.test"));
  EXPECT_TRUE(has(text, "Client Number 1"));
  EXPECT_FALSE(has(text, "client299@example.test"));  // far below: not drawn
  EXPECT_TRUE(has(text, "Today: 0 searches · 0 QA · 0 research"));
  EXPECT_TRUE(has(text, "Limits: searches Server default · Server default"));
  EXPECT_TRUE(has(text, "Last sign-in: never"));

  // The filter, trimmed and in any case, finds the one card; the QA section follows it.
  app->client_filter = "  CLIENT299@ ";
  h.frame(*app);
  const std::string one = h.frame_text(*app);
  EXPECT_TRUE(has(one, "client299@example.test"));
  EXPECT_FALSE(has(one, "client000@example.test"));
  EXPECT_TRUE(has(one, "Client QA Reports"));

  // Notes count: "acme" finds every fifth client; nothing found shows no text at all.
  app->client_filter = "acme";
  EXPECT_EQ(shown_clients(*app).size(), 60u);
  app->client_filter = "nobody at all";
  const std::string none = h.frame_text(*app);
  EXPECT_FALSE(has(none, "@example.test"));
  EXPECT_FALSE(has(none, "No clients yet"));

  // Scrolled to the end, the last cards are drawn.
  app->client_filter.clear();
  for (int i = 0; i < 4; ++i) {
    h.frame(*app);
    ImGuiWindow* scroll = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (std::string_view(w->Name).find("admin_scroll") != std::string_view::npos) scroll = w;
    ASSERT_TRUE(scroll);
    ImGui::SetScrollY(scroll, scroll->ScrollMax.y);
  }
  h.frame(*app);
  const std::string end = h.frame_text(*app);
  EXPECT_TRUE(has(end, "client299@example.test")) << end;
  EXPECT_FALSE(has(end, "client000@example.test"));
}

// The room the window's draw lists keep for vertices: it grows to the most one frame asked
// for and never shrinks.
size_t vertex_room() {
  size_t room = 0;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) room += size_t(w->DrawList->VtxBuffer.Capacity);
  return room;
}

// Notes of 10 MiB from the server are held as they arrive and drawn from their first lines:
// no frame hands the whole text to the toolkit, whose buffers would keep room for all of it,
// hovered or not; a normal list after them draws as before.
TEST_F(AdminTab, NotesOfMegabytesAreDrawnFromTheirFirstLines) {
  set_clients(3);
  for (int i = 0; i < 3; ++i) h.frame(*app);
  const size_t normal = vertex_room();

  const std::string notes = "Agency account. " + std::string(10u << 20, 'n');
  const nlohmann::json reply = {
      {"users", {{{"id", "c0"}, {"email", "big@example.test"}, {"status", "active"}, {"notes", notes}},
                 {{"id", "c1"}, {"email", "small@example.test"}, {"status", "active"}, {"notes", "short"}}}}};
  auto read = json::read<api_reply::Users>(reply.dump());
  ASSERT_TRUE(read.ok()) << read.error();
  AppMessage m = AdminLoaded{std::pair{*app->admin_overview, ListReply<AdminUser>{std::move(read->users), read->held}},
                              ++app->admin_view.users_started};
  apply_message(*app, *h.gui, m);
  ASSERT_EQ(app->admin_users.size(), 2u);
  EXPECT_LE(app->admin_users[0].notes.size(), kMaxKeptChars + 2);

  std::string text;
  for (int i = 0; i < 3; ++i) text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "Agency account. nnnn")) << text.substr(0, 400);
  EXPECT_TRUE(has(text, "nnn\u2026"));
  EXPECT_LT(std::count(text.begin(), text.end(), 'n'), 2000);  // four lines of it at most
  // Hovered, the notes show their start.
  const auto start = test::Headless::text_rect("Agency account. nnn");
  ASSERT_TRUE(start);
  ImGui::GetIO().MousePos = start->GetCenter();
  for (int i = 0; i < 2; ++i) h.frame(*app);
  text = h.frame_text(*app);
  ASSERT_TRUE(test::Headless::window_drawn("##Tooltip_00"));
  EXPECT_LT(std::count(text.begin(), text.end(), 'n'), 4000);
  EXPECT_LT(vertex_room(), normal + 100'000) << normal;

  // A normal list again.
  ImGui::GetIO().MousePos = ImVec2(-100, -100);
  set_clients(3);
  text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "client000@example.test"));
  EXPECT_FALSE(has(text, "big@example.test"));
  EXPECT_LT(vertex_room(), normal + 100'000);
}

TEST_F(AdminTab, ACardsBadgesLinesAndButtons) {
  AdminUser u = client(1);
  u.name = "Max";
  u.role = "admin";
  u.paid_until = "2026-01-31";
  u.own_keys = "deny";
  u.has_own_key = true;
  u.has_dfs_key = true;
  u.dfs_key_enabled = true;
  u.qa_30d = 6;
  u.qa_passed_30d = 5;
  u.app_version = "1.4.5";
  u.app_seen_at = "2025-03-01T10:00:00Z";
  u.last_login_at = "2025-03-01T09:00:00Z";
  u.created_at = "2024-12-24T08:00:00Z";
  u.daily_search_cap = 25;
  u.monthly_search_cap = -1;
  u.max_devices = 1;
  u.notes = "Pays late.";
  AdminUser own = client(2);
  own.id = "a1";  // the signed-in admin's own account
  own.email = "boss@example.test";
  app->admin_users = {u, own};
  admin_users_replaced(*app);
  const std::string text = h.frame_text(*app);
  for (const char* part :
       {"client001@example.test", "Max", "ADMIN", "ACTIVE", "PAID", "pro", "through 2026-01-31", "OWN KEY: BLOCKED",
        "OWN KEY (OFF)", "OWN DATAFORSEO",
        "30 days: 6 QA (83% pass)", "Limits: searches 25/day · Unlimited", "1 computer",
        "Last sign-in: 2025-03-01T09:00:00Z · App: v1.4.5 (seen 2025-03-01T10:00:00Z) · Created: 2024-12-24T08:00:00Z",
        "Pays late.", "Edit", "Suspend", "Mark Unpaid", "Reset Password", "Email Setup Link", "Email Reset Link",
        "Computers (1)", "Sign Out Everywhere", "QA Reports", "Research", "Delete"})
    EXPECT_TRUE(has(text, part)) << part << "\n" << text;
  // The admin's own card: no "Suspend" and no "Delete" of its own.
  const size_t own_at = text.find("boss@example.test");
  ASSERT_NE(own_at, std::string::npos);
  const std::string own_card = text.substr(own_at, text.find("Client QA Reports") - own_at);
  EXPECT_FALSE(has(own_card, "Suspend"));
  EXPECT_FALSE(has(own_card, "Activate"));
  EXPECT_FALSE(has(own_card, "Delete"));
  EXPECT_TRUE(has(own_card, "Mark Unpaid"));

  // Without e-mail the link buttons go; a question waits on the card whose "Delete" was pressed.
  app->admin_overview->email_ready = false;
  app->delete_confirm_id = "c1";
  const std::string asking = h.frame_text(*app);
  EXPECT_FALSE(has(asking, "Email Setup Link"));
  EXPECT_TRUE(has(asking, "Email not set up on server"));
  EXPECT_TRUE(has(asking, "Add RESEND_API_KEY and MAIL_FROM to the server's Railway variables"));
  EXPECT_TRUE(has(asking, "Delete this client and all their QA reports?|Yes, delete|Keep"));

  // The open computers panel.
  app->devices_client_id = "c1";
  Device old;
  old.id = 4;
  old.name = "Old Laptop";
  old.legacy = true;
  old.first_seen = "2024-01-01";
  app->client_devices = {old};
  const std::string panel = h.frame_text(*app);
  for (const char* part : {"Computers signed in", "Old Laptop", "OLDER APP", "last used · first seen 2024-01-01", "Remove",
                           "A computer unused for 30 days frees its slot on its own.", "Computers (1) · hide"})
    EXPECT_TRUE(has(panel, part)) << part << "\n" << panel;
  app->client_devices.clear();
  EXPECT_TRUE(has(h.frame_text(*app), "None right now (or still loading)."));
}

TEST_F(AdminTab, TheEditorForANewAndAnExistingClient) {
  ImGui::GetIO().DisplaySize = ImVec2(1240, 2400);  // the whole card in view
  open_new_client(*app);
  EXPECT_TRUE(app->client_form.send_email);  // e-mail works on this server
  h.frame(*app);  // the grid sizes its columns from the frame before
  const std::string fresh = h.frame_text(*app);
  for (const char* part : {"New Client", "Email:", "Name / Company:", "Plan:", "Role:", "Client", "Admin", "Paid:",
                           "Marked as paid", "Paid through:", "blank = no end date; access stops after this day",
                           "Limits: -1 = unlimited · 0 = server default · otherwise the number allowed", "Searches:",
                           "per day", "per month", "QA checks:", "Research runs:", "Computers:",
                           "Server default signed in at once", "Welcome email:",
                           "Email the client a link to set their password", "Password:",
                           "blank = generate a temporary password", "Own API key:", "Follow setting", "Allow", "Block",
                           "Notes:", "Create Client", "Cancel"})
    EXPECT_TRUE(has(fresh, part)) << part << "\n" << fresh;
  EXPECT_FALSE(has(fresh, "Status:"));

  AdminUser u = client(3);
  u.own_keys = "";
  u.max_devices = -1;
  u.daily_qa_cap = 25;
  app->admin_users = {u};
  admin_users_replaced(*app);
  open_edit_client(*app, u);
  EXPECT_EQ(app->client_form.own_keys, "default");
  h.frame(*app);
  const std::string edit = h.frame_text(*app);
  for (const char* part : {"Edit Client", "Status:", "Active", "Suspended", "Save Client", "25/day",
                           "Unlimited computers signed in at once"})
    EXPECT_TRUE(has(edit, part)) << part;
  EXPECT_FALSE(has(edit, "Welcome email:"));
  EXPECT_FALSE(has(edit, "Password:"));

  // Before the overview, a new client's welcome e-mail is off.
  app->admin_overview.reset();
  open_new_client(*app);
  EXPECT_FALSE(app->client_form.send_email);
  EXPECT_FALSE(app->editing_client_id);
}

TEST_F(AdminTab, TheNoticeAndTheGridsRows) {
  app->temp_password_notice = TempPasswordNotice{"new@client.test", "Kq7mZp2rTx9wAb"};
  QaReport q;
  q.id = 1;
  q.passed = false;
  q.created_at = "2025-03-04T05:06:07.123Z";
  q.user_email = "client@example.test";
  q.title = std::string(75, 'a');
  q.query = "best shoes";
  q.rank = 7;
  app->admin_qa_reports = {q};
  ResearchReport r;
  r.id = 2;
  r.created_at = "2025-03-05T10:11:12Z";
  r.user_email = "client@example.test";
  r.query = "lawn care";
  r.country = "US";
  r.stats.opportunity = 64;
  r.stats.verdict = "Good opportunity";
  r.volume = KeywordVolume{};
  r.volume->search_volume = 12400;
  app->admin_research_reports = {r};
  h.frame(*app);
  const std::string text = h.frame_text(*app);
  for (const char* part : {"Temporary password for new@client.test:", "Kq7mZp2rTx9wAb", "Copy",
                           "Shown once — send it to the client.", "Dismiss", "FAIL", "2025-03-04 05:06",
                           "\"best shoes\" #7", "View", "2025-03-05 10:11", "lawn care (US)", "64 · Good opportunity",
                           "12K"})
    EXPECT_TRUE(has(text, part)) << part << "\n" << text;
  EXPECT_TRUE(has(text, std::string(60, 'a')));
  EXPECT_FALSE(has(text, std::string(61, 'a')));
}

TEST_F(AdminTab, LongTextsInTheGridsAreCutAndSqueezeNoColumn) {
  std::string query;
  while (query.size() < 190) query += "long tail keyword phrase ";
  query.resize(190);
  const std::string email = "a.very.long.client.address.for.an.agency.account@subsidiary.example-company.test";
  QaReport q;
  q.id = 1;
  q.created_at = "2025-03-04T05:06:07.123Z";
  q.user_email = email;
  q.title = std::string(75, 'a');
  q.query = query;
  q.rank = 7;
  app->admin_qa_reports = {q};
  ResearchReport r;
  r.id = 2;
  r.created_at = "2025-03-05T10:11:12Z";
  r.user_email = email;
  r.query = query;
  r.country = "US";
  r.stats.opportunity = 64;
  r.stats.verdict = "Good opportunity";
  app->admin_research_reports = {r};
  test::LayoutWatch watch(h, *app);
  for (ImVec2 size : test::kWindowSizes) {
    SCOPED_TRACE(test::size_name(size));
    ImGui::GetIO().DisplaySize = size;
    h.frame(*app);
    const std::string text = h.frame_text(*app);
    for (const char* part : {"When (UTC)", "Opportunity", "Volume", "Search / Rank", "64 · Good opportunity"})
      EXPECT_TRUE(has(text, part)) << part << "\n" << text;
    EXPECT_FALSE(has(text, query));
    EXPECT_FALSE(has(text, email));
    const test::Layout& l = watch.frame();
    int views = 0;
    for (const auto& [key, item] : l.items) {
      if (item.label != "View") continue;
      ++views;
      EXPECT_GE(item.box.GetWidth(), ImGui::CalcTextSize("View").x) << "\"View\" squeezed";
      EXPECT_LE(item.box.Max.x, size.x);
    }
    EXPECT_EQ(views, 2);
  }
}

// A client's name wider than its card is cut at the card's edge with an ellipsis (whole on
// hover) at every window size, instead of running under the card's border; its badges follow
// on the next line.
TEST_F(AdminTab, ANameWiderThanItsCardIsCutAtItsEdge) {
  AdminUser u = client(1);
  u.name.clear();
  while (utf8_char_count(u.name) < 290) u.name += "Northern Europe Division é ";
  app->admin_users = {u};
  admin_users_replaced(*app);
  for (ImVec2 size : test::kWindowSizes) {
    SCOPED_TRACE(test::size_name(size));
    ImGui::GetIO().DisplaySize = size;
    h.frame(*app);
    const std::string text = h.frame_text(*app);
    const std::string line = test::drawn_run(text, "Northern Europe Division");
    EXPECT_TRUE(line.ends_with("\u2026")) << line;
    EXPECT_FALSE(has(text, u.name));
    EXPECT_TRUE(has(text, "ACTIVE")) << text;
  }
}

TEST_F(AdminTab, TheTemporaryPasswordLeavesNoCopyWhenDismissedOrAtSignOut) {
  // A temporary password as the server makes them: short enough to live inside the string.
  const std::string secret = "Kq7mZp2rTx9wAb";
  auto arrive = [&] {
    AppMessage m(AdminActionFinished{std::string("Password reset for c@client.test"),
                                     TempPasswordNotice{"c@client.test", secret}, {}});
    apply_message(*app, *h.gui, m);
  };
  arrive();
  ASSERT_TRUE(app->temp_password_notice);
  EXPECT_EQ(app->temp_password_notice->password.view(), secret);
  h.frame(*app);
  h.frame(*app);  // a face asked for in one frame is baked for the next
  ASSERT_TRUE(test::drawn(secret));
  const auto dismiss = test::drawn("Dismiss", secret);
  ASSERT_TRUE(dismiss) << h.frame_text(*app);
  h.click(*app, test::inside(*dismiss));
  EXPECT_FALSE(app->temp_password_notice);
  EXPECT_FALSE(test::bytes_hold(app->temp_password_notice, secret)) << "dismissed, but still in memory";

  // A second notice replaces the first without leaving it behind; sign-out ends the last.
  arrive();
  const std::string other = "Zx8vNm3qWe4rTy";
  AppMessage next(AdminActionFinished{std::string("Password reset for d@client.test"),
                                      TempPasswordNotice{"d@client.test", other}, {}});
  apply_message(*app, *h.gui, next);
  EXPECT_EQ(app->temp_password_notice->password.view(), other);
  EXPECT_FALSE(test::bytes_hold(app->temp_password_notice, secret));
  sign_out(*app, *h.gui);
  EXPECT_FALSE(app->temp_password_notice);
  EXPECT_FALSE(test::bytes_hold(app->temp_password_notice, other)) << "signed out, but still in memory";
}

ImGuiWindow* list_window() { return test::Headless::window_like("admin_scroll"); }

TEST_F(AdminTab, EditAndNewClientBringTheEditorIntoViewWhileScrolled) {
  set_clients(300);
  h.frame(*app);
  const struct {
    const char* press;   // the control pressed, far down the list or in the header
    const char* title;   // the editor's title and its button
    const char* button;
  } cases[] = {{"Edit", "Edit Client", "Save Client"}, {"+ New Client", "New Client", "Create Client"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.press);
    ImGui::SetScrollY(list_window(), 12000);
    h.frame(*app);
    h.frame(*app);
    ASSERT_GT(list_window()->Scroll.y, 10000);
    ASSERT_FALSE(test::drawn("Client Accounts"));
    const auto control = test::drawn(c.press);
    ASSERT_TRUE(control) << h.frame_text(*app);
    h.click(*app, test::inside(*control));
    ASSERT_TRUE(app->client_editor_open);
    const auto title = test::drawn(c.title);
    const auto button = test::drawn(c.button);
    ASSERT_TRUE(title) << "the editor opened out of view";
    ASSERT_TRUE(button);
    const ImRect view = list_window()->InnerRect;
    EXPECT_GE(title->pos.y, view.Min.y);
    EXPECT_LE(button->pos.y + button->size, view.Max.y);
    cancel_client_editor(*app);
    h.frame(*app);
  }
  // Opened with the editor's place in view, nothing moves.
  ImGui::SetScrollY(list_window(), 0);
  h.frame(*app);
  h.frame(*app);
  open_new_client(*app);
  h.frame(*app);
  EXPECT_EQ(list_window()->Scroll.y, 0.f);
}

// Cards in the list's view, far down the list: how many e-mails (a card's top) and how many
// action rows (a card's bottom) show whole, and the height of a card with its gap.
struct CardsInView {
  int emails = 0, rows = 0;
  float pitch = 0;
};
CardsInView cards_in_view(const ImRect& view) {
  CardsInView c;
  float last_email = 0;
  for (const test::DrawnText& t : test::drawn_texts()) {
    const bool inside = t.pos.y >= view.Min.y && t.pos.y + t.size <= view.Max.y;
    if (t.text.ends_with("@example.test")) {
      if (last_email > 0) c.pitch = t.pos.y - last_email;
      last_email = t.pos.y;
      c.emails += inside;
    } else if (t.text == "Edit") {
      c.rows += inside;
    }
  }
  return c;
}

TEST_F(AdminTab, AtTheSmallestWindowTheListKeepsRoomForCardsUnderTheBannerAndNotice) {
  ImGui::GetIO().DisplaySize = ImVec2(920, 620);
  set_clients(300);
  const struct {
    bool banner, notice;
    int cards;  // at least this many cards' tops and bottoms show, wherever the list stands
  } cases[] = {{false, false, 3}, {true, false, 2}, {true, true, 2}};
  std::map<std::pair<bool, bool>, float> heights;
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("banner {}, notice {}", c.banner, c.notice));
    app->error.reset();
    app->temp_password_notice.reset();
    if (c.banner) app->error = "Server returned HTTP 502";
    if (c.notice) app->temp_password_notice = TempPasswordNotice{"new@client.test", "Kq7mZp2rTx9wAb"};
    h.frame(*app);
    h.frame(*app);
    ASSERT_TRUE(list_window());
    for (const float scroll : {3000.f, 6000.f, 6050.f, 6100.f, 9000.f}) {
      SCOPED_TRACE(scroll);
      ImGui::SetScrollY(list_window(), scroll);
      h.frame(*app);
      const std::string text = h.frame_text(*app);
      ASSERT_EQ(has(text, "Server returned HTTP 502"), c.banner);
      ASSERT_EQ(has(text, "Kq7mZp2rTx9wAb"), c.notice);
      const ImRect view = list_window()->InnerClipRect;
      const CardsInView in = cards_in_view(view);
      EXPECT_GE(std::min(in.emails, in.rows), c.cards) << "list height " << view.GetHeight() << ", card " << in.pitch;
      heights[{c.banner, c.notice}] = view.GetHeight();
    }
  }
  // The notice folds into the header's lines: at this width it costs the list one line, not a card of its own.
  const float with_notice = heights[{true, true}], without = heights[{true, false}];
  EXPECT_GE(with_notice, without - ImGui::GetFrameHeightWithSpacing() - 1);
}

TEST_F(AdminTab, TheNoticeComingAndGoingMovesNoCardWhileScrolled) {
  set_clients(300);
  app->error = "Server returned HTTP 502";
  for (const ImVec2 size : {ImVec2(1240, 820), ImVec2(920, 620)}) {
    SCOPED_TRACE(fmt::format("{}x{}", size.x, size.y));
    ImGui::GetIO().DisplaySize = size;
    h.frame(*app);
    ImGui::SetScrollY(list_window(), 6000);
    h.frame(*app);
    h.frame(*app);
    const ImRect before = list_window()->InnerClipRect;
    const std::string first = [&] {
      for (const test::DrawnText& t : test::drawn_texts())
        if (t.text.ends_with("@example.test") && t.pos.y >= before.Min.y) return t.text;
      return std::string();
    }();
    ASSERT_FALSE(first.empty());
    const float top = test::drawn(first)->pos.y;
    app->temp_password_notice = TempPasswordNotice{"new@client.test", "Kq7mZp2rTx9wAb"};
    for (int frame = 0; frame < 3; ++frame) {
      h.frame(*app);
      ASSERT_TRUE(test::drawn("Kq7mZp2rTx9wAb"));
      // Where the header has room for the notice, the list itself stays put.
      if (size.x > 1000) {
        EXPECT_EQ(list_window()->InnerClipRect.Min.y, before.Min.y) << "frame " << frame;
      }
      ASSERT_TRUE(test::drawn(first));
      EXPECT_EQ(test::drawn(first)->pos.y, top) << "the card under the pointer moved, frame " << frame;
    }
    const auto dismiss = test::drawn("Dismiss", "Kq7mZp2rTx9wAb");
    ASSERT_TRUE(dismiss);
    h.click(*app, test::inside(*dismiss));
    EXPECT_FALSE(app->temp_password_notice);
    h.frame(*app);
    ASSERT_TRUE(test::drawn(first));
    EXPECT_EQ(test::drawn(first)->pos.y, top) << "dismissed";
  }
}

TEST_F(AdminTab, TheScrollBarGrabStaysLongEnoughToHoldWithFiveThousandClients) {
  set_clients(5000);
  h.frame(*app);
  h.frame(*app);
  ImGuiWindow* w = list_window();
  ASSERT_TRUE(w && w->ScrollbarY);
  const ImRect bar = ImGui::GetWindowScrollbarRect(w, ImGuiAxis_Y);
  const ImU32 grab = ImGui::GetColorU32(ImGuiCol_ScrollbarGrab);
  const ImU32 hovered = ImGui::GetColorU32(ImGuiCol_ScrollbarGrabHovered);
  const ImU32 held = ImGui::GetColorU32(ImGuiCol_ScrollbarGrabActive);
  float top = 1e9f, bottom = -1e9f;
  for (const ImDrawVert& v : w->DrawList->VtxBuffer)
    if ((v.col == grab || v.col == hovered || v.col == held) && v.pos.x >= bar.Min.x && v.pos.x <= bar.Max.x) {
      top = std::min(top, v.pos.y);
      bottom = std::max(bottom, v.pos.y);
    }
  ASSERT_LT(top, bottom) << "no grab drawn";
  EXPECT_GE(bottom - top, 30.f);
}

TEST_F(AdminTab, ACardsNotesAreDrawnInItalic) {
  if (!h.gui->fonts().has_system_font()) GTEST_SKIP() << "no system font installed";
  set_clients(6);  // the fifth has notes
  h.frame(*app);
  h.frame(*app);  // a face asked for in one frame is baked for the next
  const auto notes = test::drawn("Agency account, ACME group.");
  ASSERT_TRUE(notes) << h.frame_text(*app);
  const ImFont* upright = h.gui->fonts().get(12);
  ASSERT_NE(notes->font, upright) << "the notes are drawn upright";
  EXPECT_EQ(notes->font, h.gui->fonts().get(12, false, false, true)) << "the notes are not drawn in the italic face";
  EXPECT_EQ(notes->font->FontSize, upright->FontSize);
  // And that face is slanted: the notes' letters are other pictures than the upright ones.
  const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  ASSERT_TRUE(atlas.TexPixelsAlpha8 || atlas.TexPixelsRGBA32);
  auto picture = [&](const ImFont* font, ImWchar c) {
    std::vector<uint8_t> px;
    const ImFontGlyph* g = font->FindGlyphNoFallback(c);
    if (!g) return px;
    const int x0 = int(std::lround(g->U0 * atlas.TexWidth)), x1 = int(std::lround(g->U1 * atlas.TexWidth));
    const int y0 = int(std::lround(g->V0 * atlas.TexHeight)), y1 = int(std::lround(g->V1 * atlas.TexHeight));
    px.push_back(uint8_t(x1 - x0));
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        px.push_back(atlas.TexPixelsAlpha8 ? atlas.TexPixelsAlpha8[y * atlas.TexWidth + x]
                                           : uint8_t(atlas.TexPixelsRGBA32[y * atlas.TexWidth + x] >> IM_COL32_A_SHIFT));
    return px;
  };
  int letters = 0, slanted = 0;
  for (char c : notes->text) {
    if (!std::isalpha(static_cast<unsigned char>(c))) continue;
    ++letters;
    const auto italic = picture(notes->font, ImWchar(c));
    ASSERT_FALSE(italic.empty()) << c;
    slanted += italic != picture(upright, ImWchar(c));
  }
  EXPECT_GT(slanted, letters * 3 / 4) << slanted << " of " << letters << " letters differ from the upright face's";
}

TEST(AdminTexts, CapsAndComputers) {
  struct Case {
    int64_t value;
    const char* day;
    const char* month;
    const char* computers;
  } cases[] = {{-1, "Unlimited", "Unlimited", "Unlimited computers"},
               {0, "Server default", "Server default", "Server default"},
               {1, "1/day", "1/month", "1 computer"},
               {3, "3/day", "3/month", "3 computers"},
               {25, "25/day", "25/month", "25 computers"}};
  for (const Case& c : cases) {
    EXPECT_EQ(format_cap(c.value, "day"), c.day);
    EXPECT_EQ(format_cap(c.value, "month"), c.month);
    EXPECT_EQ(format_device_cap(c.value), c.computers);
  }
}

TEST(AdminTexts, UsageLimitsAndSignInLines) {
  AdminUser u;
  u.searches_today = 1, u.qa_today = 2, u.research_today = 3, u.searches_month = 4, u.qa_month = 5,
  u.research_month = 6;
  EXPECT_EQ(client_usage_line(u),
            "Today: 1 searches · 2 QA · 3 research   |   This month: 4 searches · 5 QA · 6 research   |   30 days: 0 QA");
  u.qa_30d = 3, u.qa_passed_30d = 2;
  EXPECT_TRUE(client_usage_line(u).ends_with("30 days: 3 QA (67% pass)"));
  u.daily_qa_cap = 25, u.monthly_research_cap = -1, u.max_devices = 3;
  EXPECT_EQ(client_limits_line(u), "Limits: searches Server default · Server default   |   QA 25/day · Server default   "
                                   "|   research Server default · Unlimited   |   3 computers");
  EXPECT_EQ(client_sign_in_line(u), "Last sign-in: never   ·   App: —   ·   Created: ");
}

TEST(AdminTexts, TheFilterLooksInEmailNameNotesAndPlan) {
  AdminUser max;
  max.email = "m@x.test";
  max.name = "Max";
  max.plan = "Pro";
  max.notes = "Agency ACME group";
  EXPECT_EQ(client_filter_text(max), "m@x.test max pro agency acme group");
  EXPECT_EQ(client_filter_value("  ACME \t"), "acme");
  EXPECT_EQ(client_filter_value("ÉCOLE"), "école");
  // A filter with a space reaches across two fields.
  EXPECT_NE(client_filter_text(max).find(client_filter_value("test max")), std::string::npos);
}

TEST(AdminTexts, OverviewBadges) {
  AdminOverview o;
  o.suspended = 2;
  o.qa_7d = 3;
  o.qa_passed_7d = 2;
  o.downloads_ready = true;
  o.downloads_7d = 4;
  o.downloads_total = 40;
  std::vector<std::string> texts;
  for (const CardBadge& b : overview_badges(o)) texts.push_back(b.text);
  const std::vector<std::string> expected = {
      "0 clients", "0 active", "2 suspended", "0 paid", "Today: 0 searches · 0 QA", "QA pass rate 7d: 67%",
      "Cloud browser key not set on server", "Email not set up on server", "Velmora Research not set up on server",
      "Downloads: 4 this week · 40 total"};
  EXPECT_EQ(texts, expected);
}

TEST(AdminTexts, FormsAndCreatedText) {
  AdminUser u;
  u.id = "u9";
  u.email = "a@b.test";
  u.role = "owner";
  u.status = "paused";
  u.own_keys = "";
  u.paid_until = "2025-01-01";
  u.max_devices = 7;
  const ClientForm f = client_form_of(u);
  EXPECT_EQ(f.own_keys, "default");
  EXPECT_EQ(f.paid_until, "2025-01-01");
  EXPECT_EQ(f.max_devices, 7);
  EXPECT_FALSE(f.send_email);
  EXPECT_TRUE(f.password.empty());
  const auto body = admin_client_payload(f, false);
  EXPECT_EQ(body["role"], "user");     // neither role: saved as a client
  EXPECT_EQ(body["status"], "paused");  // an unknown status goes back unchanged

  CreatedClient c;
  c.user.email = "n@c.test";
  EXPECT_EQ(created_client_text(c), "Created n@c.test");
  c.email_error = "no mail";
  EXPECT_EQ(created_client_text(c), "Created n@c.test · email not sent: no mail");
  c.email_sent = true;
  EXPECT_EQ(created_client_text(c), "Created n@c.test · welcome email sent");
}

TEST(AdminTexts, GridCells) {
  QaReport q;
  q.video_id = "abcdefghijk";
  EXPECT_EQ(admin_qa_video_text(q), "abcdefghijk");
  EXPECT_EQ(admin_qa_search_text(q), "—");
  std::string accents;
  for (int i = 0; i < 60; ++i) accents += "\u00e9";
  q.title = accents + "tail";
  EXPECT_EQ(admin_qa_video_text(q), accents);  // characters, not bytes
  ResearchReport r;
  EXPECT_EQ(admin_research_volume_text(r), "—");
}

// The e-mail of the first card whose top shows in the upper half of the list's view.
std::optional<test::DrawnText> a_card_in_view() {
  ImGuiWindow* w = list_window();
  if (!w) return std::nullopt;
  for (const test::DrawnText& t : test::drawn_texts())
    if (t.text.starts_with("client") && t.text.ends_with("@example.test") && t.pos.y > w->InnerRect.Min.y + 8 &&
        t.pos.y < w->InnerRect.GetCenter().y)
      return t;
  return std::nullopt;
}

// Scrolled far down the list, "Edit" on a card (or "+ New Client" in the header) opens the
// editor up at the top; its "Cancel" brings the view back with that card where it was.
TEST_F(AdminTab, ClosingTheEditorComesBackToTheCardItWasOpenedFrom) {
  set_clients(300);
  for (ImVec2 size : test::kWindowSizes) {
    SCOPED_TRACE(test::size_name(size));
    ImGui::GetIO().DisplaySize = size;
    for (const char* opener : {"Edit", "+ New Client"}) {
      SCOPED_TRACE(opener);
      h.frame(*app);
      ImGui::SetScrollY(list_window(), 9000);
      h.frame(*app);
      h.frame(*app);
      const auto card = a_card_in_view();
      ASSERT_TRUE(card) << h.frame_text(*app);
      const auto control = test::drawn(opener, std::string_view(opener) == "Edit" ? card->text : "");
      ASSERT_TRUE(control) << h.frame_text(*app);
      h.click(*app, test::inside(*control));
      ASSERT_TRUE(app->client_editor_open);
      h.frame(*app);
      ASSERT_LT(list_window()->Scroll.y, 9000.f) << "the editor did not come into view";
      ASSERT_TRUE(test::wheel_until_shown(h, *app, "admin_scroll", "Cancel"));
      const auto cancel = test::drawn("Cancel");
      ASSERT_TRUE(cancel);
      h.click(*app, test::inside(*cancel));
      ASSERT_FALSE(app->client_editor_open);
      ImGui::GetIO().MousePos = ImVec2(-1, -1);
      for (int frame = 0; frame < 3; ++frame) {
        h.frame(*app);
        const auto again = test::drawn(card->text);
        ASSERT_TRUE(again) << "frame " << frame << ": the card is out of view";
        EXPECT_NEAR(again->pos.y, card->pos.y, 0.5f) << "frame " << frame;
      }
    }
  }
}

// A card's "QA Reports" and "Research" fill lists below every card: pressing one brings
// its list's heading into view, with 300 and with 5,000 clients.
TEST_F(AdminTab, ACardsQaReportsAndResearchBringTheirListIntoView) {
  for (int clients : {300, 5000}) {
    set_clients(clients);
    for (ImVec2 size : test::kWindowSizes) {
      SCOPED_TRACE(fmt::format("{} clients, {}", clients, test::size_name(size)));
      ImGui::GetIO().DisplaySize = size;
      for (const char* button : {"QA Reports", "Research"}) {
        SCOPED_TRACE(button);
        h.frame(*app);
        ImGui::SetScrollY(list_window(), 3000);
        h.frame(*app);
        h.frame(*app);
        const auto card = a_card_in_view();
        ASSERT_TRUE(card) << h.frame_text(*app);
        const auto control = test::drawn(button, card->text);
        ASSERT_TRUE(control) << h.frame_text(*app);
        h.click(*app, test::inside(*control));
        app->error.reset();  // nothing answers here: the list stays empty, its heading shows
        const std::string heading =
            std::string_view(button) == "Research" ? "Client Velmora Research" : "Client QA Reports — " + card->text;
        bool shown = false;
        for (int frame = 0; frame < 30 && !shown; ++frame) {
          h.frame(*app);
          const auto at = test::drawn(heading);
          const ImRect view = list_window()->InnerRect;
          shown = at && at->pos.y >= view.Min.y && at->pos.y + at->size <= view.Max.y;
        }
        EXPECT_TRUE(shown) << heading << " is not in view:\n" << h.frame_text(*app);
      }
    }
  }
}

// In the client editor, a limit's caption changing ("Unlimited", "Server default",
// "1000000/day") moves none of the editor's fields, at both window sizes.
TEST_F(AdminTab, TheEditorsLimitFieldsHoldWhileTheirCaptionsChange) {
  set_clients(3);
  open_new_client(*app);
  for (ImVec2 size : test::kWindowSizes) {
    SCOPED_TRACE(test::size_name(size));
    test::LayoutWatch::set_size(size);
    test::TabLayout layout(h, *app);
    for (int64_t value : {int64_t(-1), int64_t(1'000'000), int64_t(0), int64_t(7), int64_t(-1)}) {
      SCOPED_TRACE(value);
      EXPECT_TRUE(layout.holds([&] {
        app->client_form.daily_search_cap = value;
        app->client_form.monthly_qa_cap = value;
      }));
    }
  }
}

}  // namespace
}  // namespace vm

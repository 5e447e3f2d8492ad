// The admin panel from its starters through the stand-in server and the pump to the App:
// the gate, the first load and its reloads, every client action with the reload it starts,
// creating and editing clients, computers, the clients' QA reports and research runs, and
// the replies that must change nothing (late, for another client, of an ended session).
#include <fmt/format.h>
#include <gtest/gtest.h>


#include "admin_app.h"
#include "app/session.h"
#include "app_admin/admin.h"
#include "app_cloud/qa_check.h"
#include "app_cloud/sign_in.h"
#include "cloud/api.h"
#include "platform/files.h"

namespace vm {
namespace {

using test::has;

class AdminFlow : public test::AdminApp {
 protected:
  void TearDown() override {
    if (app) settle();
    AdminApp::TearDown();
  }

  // Signed in as the admin with the first load applied.
  void admin_loaded() {
    sign_in(kAdmin, admin_password);
    load_admin_overview(*app, *h.gui);
    // The overview's research list goes on its own: it is waited for too, so no request of
    // the load lands in what a test counts after it.
    ASSERT_TRUE(pump_until(
        [&] { return idle() && app->admin_view.research_applied == app->admin_view.research_started; }));
    ASSERT_FALSE(app->admin_users.empty()) << app->error.value_or("");
  }
  // Waits for the workers still on their way (account refreshes, loads), so none lands after the test.
  void settle() {
    pump_until([&] { return idle(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    poll_worker_messages(*app, *h.gui);
  }

  size_t count(std::string_view method, std::string_view path_prefix) {
    size_t n = 0;
    for (auto& r : server->recorded()) n += r.method == method && r.path.starts_with(path_prefix);
    return n;
  }
  size_t admin_requests() {
    size_t n = 0;
    for (auto& r : server->recorded()) n += r.path.starts_with("/v1/admin");
    return n;
  }
  const AdminUser* user(const std::string& email) {
    for (const AdminUser& u : app->admin_users)
      if (u.email == email) return &u;
    return nullptr;
  }
  // A session for the client, as its own computer would have.
  std::string client_token() {
    auto me = api_sign_in(CloudConn{server->base_url(), ""}, kClient, client_password);
    EXPECT_TRUE(me.ok());
    return me.ok() ? *me->token : std::string();
  }
  std::string status_text() { return app->status ? app->status->text : std::string(); }
  std::string config_text() {
    flush_config_saves();
    return read_file(home.file()).value();
  }
};

TEST_F(AdminFlow, OnlyTheAdminRoleSeesTheTabAndLoadsAnything) {
  sign_in(kClient, client_password);
  server->clear_recorded();
  app->active_tab = MainTab::Admin;
  EXPECT_TRUE(has(h.frame_text(*app), "Admins only."));
  load_admin_overview(*app, *h.gui);
  load_admin_qa_reports(*app, *h.gui);
  AdminUser someone;
  someone.id = "u1";
  start_client_action(*app, *h.gui, someone, ClientAction::Delete);
  EXPECT_EQ(app->error.value_or(""), "Admins only.");
  EXPECT_FALSE(app->admin_busy);
  settle();
  EXPECT_EQ(admin_requests(), 0u);

  // "Admin" is not the admin role.
  sign_out(*app, *h.gui);
  sign_in(kAdmin, admin_password);
  app->account->user.role = "Admin";
  app->active_tab = MainTab::Admin;
  server->clear_recorded();
  EXPECT_TRUE(has(h.frame_text(*app), "Admins only."));
  settle();
  EXPECT_EQ(admin_requests(), 0u);
  EXPECT_FALSE(app->admin_loaded);

  // The admin: the first showing loads once; later frames and a second showing do not.
  app->account->user.role = "admin";
  h.frame(*app);
  EXPECT_TRUE(app->admin_loaded);
  h.frame(*app);
  app->active_tab = MainTab::Search;
  h.frame(*app);
  app->active_tab = MainTab::Admin;
  ASSERT_TRUE(pump_until([&] { return idle(); }));
  h.frame(*app);
  EXPECT_EQ(count("GET", "/v1/admin/overview"), 1u);
  EXPECT_EQ(count("GET", "/v1/admin/users"), 1u);
  EXPECT_EQ(count("GET", "/v1/admin/qa?limit=150"), 1u);
  EXPECT_EQ(count("GET", "/v1/admin/research?limit=150"), 1u);
  const std::string text = h.frame_text(*app);
  for (const char* part : {"Clients", "+ New Client", "Refresh", "1 client", "1 active", "client@example.test",
                           "Demo Client", "Client QA Reports — all clients", "No QA reports yet.", "No research yet."})
    EXPECT_TRUE(has(text, part)) << part << "\n" << text;
  EXPECT_FALSE(has(text, "1 clients"));

  // "Refresh" while a load runs does nothing.
  load_admin_overview(*app, *h.gui);
  load_admin_overview(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return idle(); }));
  EXPECT_EQ(count("GET", "/v1/admin/overview"), 2u);
}

TEST_F(AdminFlow, EveryClientActionReportsAndReloads) {
  const std::string token = client_token();
  { std::lock_guard lk(server->state().mu); server->state().email_ready = true; }
  admin_loaded();
  struct Case {
    ClientAction action;
    std::string status;
    std::function<bool(const AdminUser*)> after;  // the reloaded card
  } cases[] = {
      {ClientAction::ToggleStatus, "client@example.test suspended", [](auto* u) { return u && u->status == "suspended"; }},
      {ClientAction::ToggleStatus, "client@example.test active", [](auto* u) { return u && u->status == "active"; }},
      {ClientAction::TogglePaid, "client@example.test marked unpaid", [](auto* u) { return u && !u->paid; }},
      {ClientAction::TogglePaid, "client@example.test marked paid", [](auto* u) { return u && u->paid; }},
      {ClientAction::SendSetupLink, "Setup link emailed to client@example.test", [](auto* u) { return u; }},
      {ClientAction::SendResetLink, "Reset link emailed to client@example.test", [](auto* u) { return u; }},
      {ClientAction::SignOutEverywhere, "Signed out client@example.test", [](auto* u) { return u && u->devices == 0; }},
      {ClientAction::ResetPassword, "Password reset for client@example.test", [](auto* u) { return u; }},
      {ClientAction::Delete, "Deleted client@example.test", [](auto* u) { return !u; }},
  };
  for (const Case& c : cases) {
    const size_t loads = count("GET", "/v1/admin/users");
    const AdminUser* u = user(kClient);
    ASSERT_TRUE(u) << c.status;
    start_client_action(*app, *h.gui, *u, c.action);
    EXPECT_TRUE(app->admin_busy);
    ASSERT_TRUE(pump_until([&] { return status_text() == c.status && count("GET", "/v1/admin/users") > loads && idle(); }))
        << c.status << " / " << status_text() << " / " << app->error.value_or("");
    EXPECT_FALSE(app->error) << c.status << ": " << *app->error;
    EXPECT_TRUE(c.after(user(kClient))) << c.status;
  }
  EXPECT_TRUE(api_me(CloudConn{server->base_url(), token}).error().unauthorized);
  // The reset brought a notice, which no status, file or error shows.
  ASSERT_TRUE(app->temp_password_notice);
  EXPECT_EQ(app->temp_password_notice->email, kClient);
  const std::string temp(app->temp_password_notice->password.view());
  EXPECT_GE(temp.size(), 12u);
  EXPECT_TRUE(status_text().find(temp) == std::string::npos);
  EXPECT_TRUE(config_text().find(temp) == std::string::npos);
}

TEST_F(AdminFlow, CreatingAClientShowsItsTemporaryPasswordOnce) {
  admin_loaded();
  app->active_tab = MainTab::Admin;
  open_new_client(*app);
  EXPECT_FALSE(app->client_form.send_email);  // e-mail is not set up on the stand-in
  app->client_form.email = "  new@client.test ";
  app->client_form.name = "New Co";
  app->client_form.max_devices = 2;
  submit_client_form(*app, *h.gui);
  EXPECT_TRUE(app->admin_busy);
  ASSERT_TRUE(pump_until([&] { return status_text() == "Created new@client.test" && idle(); }))
      << status_text() << app->error.value_or("");
  EXPECT_FALSE(app->client_editor_open);
  ASSERT_TRUE(app->temp_password_notice);
  EXPECT_EQ(app->temp_password_notice->email, "new@client.test");
  const std::string temp(app->temp_password_notice->password.view());
  EXPECT_TRUE(api_sign_in(CloudConn{server->base_url(), ""}, "new@client.test", temp).ok());
  ASSERT_TRUE(user("new@client.test"));
  EXPECT_EQ(user("new@client.test")->max_devices, 2);

  const std::string text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "Temporary password for new@client.test:"));
  EXPECT_TRUE(has(text, "Shown once — send it to the client."));
  EXPECT_TRUE(has(text, temp)) << "the notice shows the password";
  EXPECT_TRUE(config_text().find(temp) == std::string::npos);

  // A password of the admin's choosing: no notice replaces the shown one, and the field is
  // emptied once the server has taken the form. E-mail set up: the welcome e-mail goes out.
  { std::lock_guard lk(server->state().mu); server->state().email_ready = true; }
  ASSERT_TRUE(pump_until([&] {
    if (idle() && app->admin_overview->email_ready) return true;
    load_admin_overview(*app, *h.gui);
    return false;
  }));
  open_new_client(*app);
  EXPECT_TRUE(app->client_form.send_email);
  app->client_form.email = "second@client.test";
  app->client_form.password = test::random_secret();
  const std::string chosen = app->client_form.password;
  submit_client_form(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return status_text() == "Created second@client.test · welcome email sent" && idle(); }))
      << status_text();
  EXPECT_TRUE(app->client_form.password.empty());
  EXPECT_TRUE(app->temp_password_notice->password.view() == temp);
  EXPECT_TRUE(api_sign_in(CloudConn{server->base_url(), ""}, "second@client.test", chosen).ok());

  // "Dismiss" ends the notice.
  app->temp_password_notice.reset();
  EXPECT_FALSE(has(h.frame_text(*app), "Temporary password"));
}

TEST_F(AdminFlow, TheEditorRefusesABlankEmailAndSavesWithoutPasswordOrWelcome) {
  admin_loaded();
  server->clear_recorded();
  open_new_client(*app);
  app->client_form.email = "   ";
  app->client_form.password = "typed-secret";
  submit_client_form(*app, *h.gui);
  EXPECT_EQ(app->error.value_or(""), "Enter the client's email.");
  EXPECT_TRUE(app->client_editor_open);
  EXPECT_EQ(app->client_form.email, "   ");
  EXPECT_FALSE(app->admin_busy);
  cancel_client_editor(*app);
  EXPECT_FALSE(app->client_editor_open);
  EXPECT_TRUE(app->client_form.password.empty());
  EXPECT_EQ(count("POST", "/v1/admin/users"), 0u);

  open_edit_client(*app, *user(kClient));
  EXPECT_EQ(app->editing_client_id, "u2");
  app->client_form.name = "Renamed Ltd";
  app->client_form.plan = "  ";
  app->client_form.daily_qa_cap = -1;
  app->error.reset();
  submit_client_form(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return status_text() == "Saved client@example.test" && idle(); })) << status_text();
  auto patches = server->recorded();
  std::erase_if(patches, [](auto& r) { return r.method != "PATCH"; });
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].path, "/v1/admin/users/u2");
  const auto body = nlohmann::json::parse(patches[0].body);
  EXPECT_FALSE(body.contains("password"));
  EXPECT_FALSE(body.contains("send_email"));
  EXPECT_EQ(body["plan"], "standard");
  EXPECT_EQ(body["status"], "active");
  EXPECT_EQ(user(kClient)->name, "Renamed Ltd");
  EXPECT_EQ(user(kClient)->daily_qa_cap, -1);

  // The server's refusal is shown beside the editor, which keeps what was typed, and the
  // admin stays signed in.
  open_edit_client(*app, *user(kClient));
  app->client_form.paid_until = "next week";
  submit_client_form(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return app->admin_view.editor_error.has_value() && idle(); }));
  EXPECT_EQ(*app->admin_view.editor_error, "Paid until is a day written like 2025-12-31, or blank.");
  EXPECT_TRUE(app->client_editor_open);
  EXPECT_EQ(app->client_form.paid_until, "next week");
  EXPECT_TRUE(signed_in(*app));
}

TEST_F(AdminFlow, AClientDeletedElsewhereIsDroppedFromTheListByTheFirstActionOnIt) {
  admin_loaded();
  const AdminUser stale = *user(kClient);
  // Another admin window deletes the client; this one still shows the card.
  ASSERT_TRUE(api_admin_delete_user(CloudConn{server->base_url(), app->config.auth_token}, stale.id).ok());
  const struct {
    const char* what;
    std::function<void()> press;
  } cases[] = {
      {"Mark Paid", [&] { start_client_action(*app, *h.gui, stale, ClientAction::TogglePaid); }},
      {"Reset Password", [&] { start_client_action(*app, *h.gui, stale, ClientAction::ResetPassword); }},
      {"Sign Out Everywhere", [&] { start_client_action(*app, *h.gui, stale, ClientAction::SignOutEverywhere); }},
      {"Computers", [&] { toggle_client_devices(*app, *h.gui, stale); }},
  };
  for (const auto& c : cases) {
    const size_t loads = count("GET", "/v1/admin/users");
    app->error.reset();
    c.press();
    ASSERT_TRUE(pump_until([&] { return idle() && app->error && count("GET", "/v1/admin/users") > loads; }))
        << c.what << ": " << app->error.value_or("no error");
    ASSERT_TRUE(pump_until([&] { return idle(); }));
    EXPECT_EQ(*app->error, "Client not found.") << c.what;
    EXPECT_FALSE(user(kClient)) << c.what << ": the card is gone after the reload";
    EXPECT_TRUE(user(kAdmin)) << c.what;
    EXPECT_TRUE(signed_in(*app)) << c.what;
  }
  toggle_client_devices(*app, *h.gui, stale);  // closes the panel
  EXPECT_FALSE(app->devices_client_id);
}

TEST_F(AdminFlow, ComputersAreListedForTheOpenPanelAndRemoved) {
  client_token();
  admin_loaded();
  const AdminUser admin = *user(kAdmin);
  const AdminUser client = *user(kClient);
  // A's panel, then B's before A's reply: only B's list shows.
  toggle_client_devices(*app, *h.gui, admin);
  toggle_client_devices(*app, *h.gui, client);
  EXPECT_EQ(app->devices_client_id, "u2");
  ASSERT_TRUE(pump_until([&] { return !app->client_devices.empty(); }));
  settle();
  const auto expected = api_admin_devices(CloudConn{server->base_url(), app->config.auth_token}, "u2");
  ASSERT_TRUE(expected.ok());
  EXPECT_EQ(app->client_devices, expected->items);

  const Device d = app->client_devices.front();
  start_remove_device(*app, *h.gui, "u2", d);
  ASSERT_TRUE(pump_until([&] { return status_text() == "Removed " + d.name && idle() && app->client_devices.empty(); }))
      << status_text() << app->error.value_or("");
  // Opened, the test's own look, and the open panel's reload.
  EXPECT_EQ(count("GET", "/v1/admin/users/u2/devices"), 3u);

  // The same button closes it.
  toggle_client_devices(*app, *h.gui, *user(kClient));
  EXPECT_FALSE(app->devices_client_id);
}

TEST_F(AdminFlow, ClientsQaReportsAndResearchRunsAreListedAndOpened) {
  CloudConn client{server->base_url(), client_token()};
  auto qa = cloud_request_json(client, HttpMethod::Post, "/v1/qa",
                               nlohmann::json{{"video_id", "abcdefghijk"}, {"query", "best shoes"}, {"rank", 7}}, 60);
  ASSERT_TRUE(qa.ok());
  auto run = api_research(client, ResearchRequest{"client topic", "GB", 20, false, ""});
  ASSERT_TRUE(run.ok());
  admin_loaded();
  app->active_tab = MainTab::Admin;
  ImGui::GetIO().DisplaySize = ImVec2(1240, 2400);  // the grids below the cards in view
  ASSERT_TRUE(pump_until([&] { return app->admin_research_reports.size() == 1; }));
  ASSERT_EQ(app->admin_qa_reports.size(), 1u);
  h.frame(*app);  // the grids size their columns from the frame before
  const std::string text = h.frame_text(*app);
  for (const char* part : {"Result", "When (UTC)", "Search / Rank", "PASS", "\"best shoes\" #7", "Client Velmora Research",
                           "client topic (GB)", "Opportunity", "Volume"})
    EXPECT_TRUE(has(text, part)) << part << "\n" << text;

  // One client's reports: the heading names it; "Show all clients" goes back.
  show_client_qa_reports(*app, *h.gui, *user(kAdmin));
  EXPECT_TRUE(has(h.frame_text(*app), "Client QA Reports — admin@example.test"));
  ASSERT_TRUE(pump_until([&] { return idle(); }));
  EXPECT_TRUE(app->admin_qa_reports.empty());
  EXPECT_EQ(count("GET", "/v1/admin/qa?limit=150&user=u1"), 1u);
  show_all_clients_qa(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return idle() && app->admin_qa_reports.size() == 1; }));

  // "View" of a QA report opens it in the card.
  load_qa_report(*app, *h.gui, app->admin_qa_reports[0].id);
  ASSERT_TRUE(pump_until([&] { return app->opened_qa_report.has_value(); })) << app->error.value_or("");
  const std::string opened = h.frame_text(*app);
  EXPECT_TRUE(has(opened, "Report"));
  EXPECT_TRUE(has(opened, "Close"));
  EXPECT_FALSE(has(opened, "Re-run QA"));

  // "View" of a research run opens the Research tab with it.
  view_client_research(*app, *h.gui, app->admin_research_reports[0].id);
  EXPECT_EQ(app->active_tab, MainTab::Research);
  ASSERT_TRUE(pump_until([&] { return !app->research_busy; }));
  ASSERT_TRUE(app->research_report);
  EXPECT_EQ(app->research_report->query, "client topic");
}

TEST_F(AdminFlow, LateRepliesAndRepliesForAnotherClientChangeNothing) {
  admin_loaded();
  const std::vector<AdminUser> users = app->admin_users;
  AdminView& v = app->admin_view;

  // A later load answered first: the earlier reply is dropped.
  QaReport a, b;
  a.id = 1;
  b.id = 2;
  v.qa_started += 2;
  const uint64_t first = v.qa_started - 1, second = v.qa_started;
  app->admin_qa_loading = true;
  AppMessage later(AdminQaReportsLoaded{ListReply<QaReport>{{b}, {}}, "", second});
  AppMessage earlier(AdminQaReportsLoaded{ListReply<QaReport>{{a}, {}}, "", first});
  apply_message(*app, *h.gui, later);
  EXPECT_FALSE(app->admin_qa_loading);
  apply_message(*app, *h.gui, earlier);
  ASSERT_EQ(app->admin_qa_reports.size(), 1u);
  EXPECT_EQ(app->admin_qa_reports[0].id, 2);

  // A list asked for another client than the one selected now.
  app->selected_client_id = "u2";
  app->admin_research_reports.clear();
  AppMessage m1(AdminResearchLoaded{ListReply<ResearchReport>{{ResearchReport{}}, {}}, "u1", ++v.research_started});
  apply_message(*app, *h.gui, m1);
  EXPECT_TRUE(app->admin_research_reports.empty());

  // Computers of a panel no longer open; its failure never reaches the banner.
  app->devices_client_id = "u2";
  app->error.reset();
  AppMessage m2(DevicesLoaded{"u1", Err{CloudError{"Client not found.", 404, false}}, ++v.devices_started});
  apply_message(*app, *h.gui, m2);
  EXPECT_FALSE(app->error);

  // An older refresh after a newer one.
  AdminOverview o;
  o.users = 99;
  AppMessage m3(AdminLoaded{std::pair{o, ListReply<AdminUser>{}}, 0});
  apply_message(*app, *h.gui, m3);
  EXPECT_EQ(app->admin_users, users);
  EXPECT_NE(app->admin_overview->users, 99);

  // A refresh still on its way at sign-out stores nothing for the next account.
  load_admin_overview(*app, *h.gui);
  sign_out(*app, *h.gui);
  settle();
  EXPECT_TRUE(app->admin_users.empty());
  EXPECT_FALSE(app->admin_overview);
  EXPECT_FALSE(app->admin_busy);
}

TEST_F(AdminFlow, MissingIdsFailedSettingsAndRefusalsAboutClients) {
  admin_loaded();
  server->clear_recorded();
  AdminUser nobody;
  nobody.email = "x@client.test";
  for (ClientAction action : {ClientAction::ToggleStatus, ClientAction::Delete, ClientAction::ResetPassword}) {
    app->error.reset();
    start_client_action(*app, *h.gui, nobody, action);
    EXPECT_EQ(app->error.value_or(""), "Client id missing.");
  }
  app->error.reset();
  start_remove_device(*app, *h.gui, "", Device{});
  EXPECT_EQ(app->error.value_or(""), "Client id missing.");
  app->error.reset();
  toggle_client_devices(*app, *h.gui, nobody);
  EXPECT_EQ(app->error.value_or(""), "Client id missing.");
  EXPECT_FALSE(app->admin_busy);
  settle();
  EXPECT_EQ(admin_requests(), 0u);

  // A refused settings save: the check box shows the server's value again.
  ASSERT_FALSE(app->admin_overview->settings.allow_own_keys);
  server::Fault down;
  down.path = "/v1/admin/settings";
  down.status = 500;
  down.error = "Settings store is down.";
  server->push_fault(down);
  start_save_settings(*app, *h.gui, true);
  EXPECT_TRUE(app->admin_overview->settings.allow_own_keys);  // shown at once
  ASSERT_TRUE(pump_until([&] { return idle(); }));
  EXPECT_FALSE(app->admin_overview->settings.allow_own_keys);
  EXPECT_EQ(app->error.value_or(""), "Settings store is down.");
  start_save_settings(*app, *h.gui, true);
  ASSERT_TRUE(pump_until([&] { return idle() && status_text() == "Clients can now use their own API key"; }));
  EXPECT_TRUE(app->admin_overview->settings.allow_own_keys);

  // Actions on one's own card that the server refuses with a plain text: the banner shows
  // it and the admin stays signed in (a reset or a sign-out everywhere would have ended this
  // session before the new password could be read).
  const struct {
    ClientAction action;
    const char* error;
  } own[] = {{ClientAction::ToggleStatus, "You can't suspend your own account."},
             {ClientAction::ResetPassword, "Change your own password in Settings."},
             {ClientAction::SignOutEverywhere,
              "To sign this computer out, use Sign Out; to sign out your other computers, change your password in "
              "Settings."}};
  for (const auto& c : own) {
    app->error.reset();
    start_client_action(*app, *h.gui, *user(kAdmin), c.action);
    ASSERT_TRUE(pump_until([&] { return idle() && app->error; })) << c.error;
    EXPECT_EQ(*app->error, c.error);
    EXPECT_TRUE(signed_in(*app)) << c.error;
    EXPECT_FALSE(app->temp_password_notice) << c.error;
    EXPECT_TRUE(api_me(CloudConn{server->base_url(), app->config.auth_token}).ok()) << c.error;
  }

  // Test e-mail without e-mail on the server: the server's reason.
  app->error.reset();
  start_send_test_email(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return idle() && app->error; }));
  EXPECT_EQ(*app->error, "E-mail is not set up on the server.");
}

}  // namespace
}  // namespace vm

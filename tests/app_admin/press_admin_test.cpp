// The Admin tab pressed as the admin would: each control of the header, the settings card,
// the temporary-password notice, the client cards and their computers panel, the editor,
// the filter and the report lists, and what each press sends or changes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../app/layout.h"
#include "../app_cloud/stand_in_press.h"
#include "app_admin/admin.h"
#include "app_admin/app_admin.h"
#include "app_cloud/app_cloud.h"
#include "app_research/app_research.h"
#include "cloud/api.h"
#include "platform/utf8.h"

namespace vm {
namespace {

using nlohmann::json;
using test::has;
using test::Where;

class AdminPress : public test::StandInPress {
 protected:
  void SetUp() override {
    StandInPress::SetUp();
    install_app_cloud();
    install_app_research();
    install_app_admin();
  }

  // Signed in as the admin, on the tab, the first load applied.
  void admin_shown() {
    sign_in(kAdmin, admin_password);
    app->active_tab = MainTab::Admin;
    h.frame(*app);
    ASSERT_TRUE(pump_until([&] { return idle() && !app->admin_users.empty(); })) << app->error.value_or("");
    h.frame(*app);
  }
  bool idle() { return !app->admin_busy && !app->admin_qa_loading; }
  void settle() {
    ASSERT_TRUE(pump_until([&] { return idle(); }));
    h.frame(*app);
  }
  std::string client_token() {
    auto me = api_sign_in(CloudConn{server->base_url(), ""}, kClient, client_password);
    EXPECT_TRUE(me.ok());
    return me.ok() ? *me->token : std::string();
  }
  // The name the server holds for the account with that e-mail.
  std::optional<std::string> server_user(std::string_view email) {
    std::lock_guard lk(server->state().mu);
    if (const server::Account* a = server->state().find_by_email(email)) return a->name;
    return std::nullopt;
  }
  // The client's card: its first line, the e-mail and the stand-in's name for it.
  static constexpr Where kClientCard{{}, "client@example.test Demo Client", 0, 0};
};

TEST_F(AdminPress, EachClientCardButtonSendsItsRequest) {
  client_token();  // one computer signed in
  { std::lock_guard lk(server->state().mu); server->state().email_ready = true; }
  admin_shown();
  struct Case {
    const char* label;
    const char* method;
    std::string path;
    json body;  // null: none looked at
  } cases[] = {
      {"Suspend", "PATCH", "/v1/admin/users/u2", json{{"status", "suspended"}}},
      {"Activate", "PATCH", "/v1/admin/users/u2", json{{"status", "active"}}},
      {"Mark Unpaid", "PATCH", "/v1/admin/users/u2", json{{"paid", false}}},
      {"Mark Paid", "PATCH", "/v1/admin/users/u2", json{{"paid", true}}},
      {"Computers (1)", "GET", "/v1/admin/users/u2/devices", nullptr},
      {"Reset Password", "POST", "/v1/admin/users/u2/reset-password", nullptr},
      {"Email Setup Link", "POST", "/v1/admin/users/u2/send-setup", nullptr},
      {"Email Reset Link", "POST", "/v1/admin/users/u2/send-reset", nullptr},
      {"Sign Out Everywhere", "POST", "/v1/admin/users/u2/sign-out", nullptr},
      {"QA Reports", "GET", "/v1/admin/qa?limit=150&user=u2", nullptr},
  };
  // Whatever a press changes on the card (a button's own label among them), neither the
  // pressed button nor the buttons beside and above it move.
  for (const Case& c : cases) {
    server->clear_recorded();
    ASSERT_TRUE(pointer->hover(c.label, kClientCard)) << c.label;
    const auto press = [&] {
      ASSERT_TRUE(pointer->click_here()) << c.label;
      const auto r = request(c.method, c.path);
      ASSERT_TRUE(r) << c.label << ": no " << c.method << " " << c.path;
      if (!c.body.is_null()) {
        EXPECT_EQ(body(r), c.body) << c.label;
      }
      settle();
    };
    test::LayoutWatch watch(h, *app);
    EXPECT_TRUE(watch.holds(press, test::Allow::below_pressed(*pointer))) << c.label;
    EXPECT_EQ(count(c.method, c.path), 1u) << c.label << ": one press, one request";
  }
  // "Research" shows the client's runs in the Research list.
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Research", kClientCard));
  EXPECT_TRUE(request("GET", "/v1/admin/research?limit=150&user=u2"));
  settle();

  // "Delete" asks first; "Keep" keeps; "Yes, delete" deletes.
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Delete", kClientCard));
  EXPECT_EQ(app->delete_confirm_id, "u2");
  ASSERT_TRUE(pointer->click("Keep", kClientCard));
  EXPECT_FALSE(app->delete_confirm_id);
  EXPECT_EQ(count("DELETE", "/v1/admin/users"), 0u);
  ASSERT_TRUE(pointer->click("Delete", kClientCard));
  ASSERT_TRUE(pointer->click("Yes, delete", kClientCard));
  EXPECT_TRUE(request("DELETE", "/v1/admin/users/u2"));
  settle();
  EXPECT_FALSE(pointer->shown("client@example.test Demo Client"));
}

TEST_F(AdminPress, TheComputersPanelRemovesAComputerAndCloses) {
  client_token();
  admin_shown();
  ASSERT_TRUE(pointer->click("Computers (1)", kClientCard));
  ASSERT_TRUE(pump_until([&] { return app->client_devices.size() == 1; }));
  const Device d = app->client_devices[0];
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Remove", kClientCard));
  EXPECT_TRUE(request("DELETE", fmt::format("/v1/admin/users/u2/devices/{}", d.id)));
  settle();
  ASSERT_TRUE(pump_until([&] { return app->client_devices.empty(); }));
  ASSERT_TRUE(pointer->click("Computers (0) · hide", kClientCard));
  EXPECT_FALSE(app->devices_client_id);
}

TEST_F(AdminPress, ThisComputerIsMarkedAndRemovingItAsksFirst) {
  client_token();
  admin_shown();
  // A client's computer is not this one.
  ASSERT_TRUE(pointer->click("Computers (1)", kClientCard));
  ASSERT_TRUE(pump_until([&] { return app->client_devices.size() == 1; }));
  h.frame(*app);
  EXPECT_FALSE(pointer->shown("This computer"));
  // The admin's own computers: the one of this window is marked.
  const Where own{{}, "admin@example.test Administrator", 0, 0};
  ASSERT_TRUE(pointer->click("Computers (1)", own));
  ASSERT_TRUE(pump_until([&] { return app->client_devices.size() == 1; }));
  const Device d = app->client_devices[0];
  ASSERT_TRUE(d.current);
  h.frame(*app);
  EXPECT_TRUE(pointer->shown("This computer", own));
  const auto name_top = test::Headless::text_top(d.name);

  // "Remove" asks, and sends nothing; "Keep" keeps it.
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Remove", own));
  EXPECT_TRUE(pointer->shown("Removing this computer signs this window out.", own));
  EXPECT_EQ(test::Headless::text_top(d.name), name_top);  // the row stays where it is
  ASSERT_TRUE(pointer->click("Keep", own));
  EXPECT_FALSE(pointer->shown("Removing this computer signs this window out."));
  EXPECT_EQ(count("DELETE", "/v1/admin/users/u1/devices"), 0u);
  EXPECT_TRUE(signed_in(*app));
  EXPECT_EQ(app->client_devices.size(), 1u);

  // Asked again and confirmed: removed, and this window is signed out.
  ASSERT_TRUE(pointer->click("Remove", own));
  ASSERT_TRUE(pointer->click("Remove and Sign Out", own));
  EXPECT_TRUE(request("DELETE", fmt::format("/v1/admin/users/u1/devices/{}", d.id)));
  ASSERT_TRUE(pump_until([&] { return !signed_in(*app); }));
}

TEST_F(AdminPress, HeaderAndSettingsCard) {
  { std::lock_guard lk(server->state().mu); server->state().email_ready = true; }
  admin_shown();
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Refresh"));
  EXPECT_TRUE(request("GET", "/v1/admin/overview"));
  settle();

  // The own-keys setting, pressed both ways.
  const char* own_keys = "Let clients use their own API keys (Scrapeless + DataForSEO)";
  for (bool allow : {true, false}) {
    ASSERT_EQ(app->admin_overview->settings.allow_own_keys, !allow);
    server->clear_recorded();
    ASSERT_TRUE(pointer->toggle(own_keys));
    const auto r = request("PUT", "/v1/admin/settings");
    ASSERT_TRUE(r) << allow;
    EXPECT_EQ(body(r), (json{{"allow_own_keys", allow}}));
    settle();
    EXPECT_EQ(app->admin_overview->settings.allow_own_keys, allow);
  }

  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Send Test Email to Me"));
  EXPECT_TRUE(request("POST", "/v1/admin/email/test"));
  settle();

  // While a load runs the buttons that would start another wait.
  app->admin_busy = true;
  EXPECT_TRUE(pointer->disabled("Refresh"));
  EXPECT_TRUE(pointer->disabled(own_keys));
  app->admin_busy = false;

  ASSERT_TRUE(pointer->click("+ New Client"));
  EXPECT_TRUE(app->client_editor_open);
  EXPECT_FALSE(app->editing_client_id);
}

TEST_F(AdminPress, TheTemporaryPasswordNoticeCopiesAndIsDismissed) {
  admin_shown();
  app->temp_password_notice = TempPasswordNotice{"new@client.test", "Kx7-temporary"};
  ASSERT_TRUE(pointer->click("Copy"));
  EXPECT_STREQ(ImGui::GetClipboardText(), "Email: new@client.test\nPassword: Kx7-temporary");
  EXPECT_TRUE(app->temp_password_notice);
  ASSERT_TRUE(pointer->click("Dismiss"));
  EXPECT_FALSE(app->temp_password_notice);
  EXPECT_FALSE(pointer->shown("Temporary password"));
}

TEST_F(AdminPress, TheEditorCreatesSavesAndCancels) {
  admin_shown();
  // A new client, filled in field by field.
  ASSERT_TRUE(pointer->click("+ New Client"));
  ASSERT_TRUE(pointer->type_right_of("Email:", "new@client.test"));
  ASSERT_TRUE(pointer->type_right_of("Name / Company:", "New Co"));
  ASSERT_TRUE(pointer->type("standard", "pro"));
  ASSERT_TRUE(pointer->click("Admin", Where{{}, "Role:", 0, 0}));
  ASSERT_TRUE(pointer->toggle("Marked as paid"));
  ASSERT_TRUE(pointer->type("YYYY-MM-DD", "2030-01-31"));
  ASSERT_TRUE(pointer->enter_number_right_of("Computers:", "2"));
  ASSERT_TRUE(pointer->enter_number_right_of("per day", "25", Where{{}, "Searches:", 0, 0}));
  ASSERT_TRUE(pointer->click("Block", Where{{}, "Own API key:", 0, 0}));
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Create Client"));
  settle();
  EXPECT_FALSE(app->client_editor_open);  // taken by the server
  const json created = body(request("POST", "/v1/admin/users"));
  EXPECT_EQ(created.value("email", ""), "new@client.test");
  EXPECT_EQ(created.value("name", ""), "New Co");
  EXPECT_EQ(created.value("plan", ""), "pro");
  EXPECT_EQ(created.value("role", ""), "admin");
  EXPECT_EQ(created.value("paid", false), true);
  EXPECT_EQ(created.value("paid_until", ""), "2030-01-31");
  EXPECT_EQ(created.value("max_devices", 0), 2);
  EXPECT_EQ(created.value("daily_search_cap", 0), 25);
  EXPECT_EQ(created.value("own_keys", ""), "deny");

  // "Edit" opens the client's form; a changed name and status are saved to that client.
  ASSERT_TRUE(pointer->click("Edit", kClientCard));
  ASSERT_TRUE(app->client_editor_open);
  EXPECT_EQ(app->editing_client_id, "u2");
  ASSERT_TRUE(pointer->type_right_of("Name / Company:", "Renamed Ltd"));
  ASSERT_TRUE(pointer->click("Suspended", Where{{}, "Status:", 0, 0}));
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Save Client"));
  const json saved = body(request("PATCH", "/v1/admin/users/u2"));
  EXPECT_EQ(saved.value("name", ""), "Renamed Ltd");
  EXPECT_EQ(saved.value("status", ""), "suspended");
  settle();

  // "Cancel" closes it and sends nothing.
  ASSERT_TRUE(pointer->click("Edit", Where{{}, "client@example.test Renamed Ltd", 0, 0}));
  ASSERT_TRUE(pointer->type_right_of("Name / Company:", "Not Saved"));
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Cancel"));
  EXPECT_FALSE(app->client_editor_open);
  settle();
  EXPECT_EQ(count("PATCH", "/v1/admin/users"), 0u);
}

// A form the server refuses stays in the editor as typed, the reason beside it, nothing
// else on screen moved; mended and sent again, it is taken and the editor closes.
TEST_F(AdminPress, ARefusedFormStaysInTheEditorAsTyped) {
  admin_shown();
  struct Case {
    const char* name;
    std::function<testing::AssertionResult()> open;
    std::function<testing::AssertionResult()> fill;  // what the server refuses
    const char* button;
    const char* refusal;
    std::function<testing::AssertionResult()> mend;
    std::function<bool(const ClientForm&)> kept;
    std::function<bool()> taken;  // the mended form, as the server now has it
  };
  const Case cases[] = {
      {"new client with an e-mail in use", [&] { return pointer->click("+ New Client"); },
       [&] {
         if (auto r = pointer->type_right_of("Email:", kClient); !r) return r;
         if (auto r = pointer->type_right_of("Name / Company:", "Second Co"); !r) return r;
         if (auto r = pointer->type("standard", "pro"); !r) return r;
         return pointer->type("YYYY-MM-DD", "2031-12-31");
       },
       "Create Client", "Another account already uses that e-mail.",
       [&] { return pointer->type(kClient, "second@client.test"); },
       [](const ClientForm& f) {
         return f.email == kClient && f.name == "Second Co" && f.plan == "pro" && f.paid_until == "2031-12-31";
       },
       [&] { return server_user("second@client.test").value_or("") == "Second Co"; }},
      {"the admin suspending their own account", [&] { return pointer->click("Edit", Where{"admin_scroll", kAdmin, 0, 0}); },
       [&] {
         if (auto r = pointer->type_right_of("Name / Company:", "Head Office"); !r) return r;
         return pointer->click("Suspended", Where{{}, "Status:", 0, 0});
       },
       "Save Client", "You can't suspend your own account.",
       [&] { return pointer->click("Active", Where{{}, "Status:", 0, 0}); },
       [](const ClientForm& f) { return f.name == "Head Office" && f.status == "suspended"; },
       [&] { return server_user(kAdmin).value_or("") == "Head Office"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.open());
    ASSERT_TRUE(c.fill());
    pointer->end_edit();
    const std::vector<ImRect> before = pointer->text_boxes("Name / Company:");
    const std::vector<ImRect> list_before = pointer->text_boxes("Client Accounts");
    ASSERT_EQ(before.size(), 1u);
    server->clear_recorded();
    ASSERT_TRUE(pointer->click(c.button));
    settle();
    EXPECT_TRUE(app->client_editor_open);
    EXPECT_TRUE(c.kept(app->client_form));
    EXPECT_TRUE(pointer->shown(c.refusal, Where{{}, c.button, 0, 0}));  // on the buttons' line
    const std::vector<ImRect> after = pointer->text_boxes("Name / Company:");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].Min.y, before[0].Min.y);
    if (!list_before.empty()) {
      EXPECT_EQ(pointer->text_boxes("Client Accounts").front().Min.y, list_before.front().Min.y);
    }

    // Mended, the same form goes again and is taken.
    ASSERT_TRUE(c.mend());
    pointer->end_edit();
    server->clear_recorded();
    ASSERT_TRUE(pointer->click(c.button));
    settle();
    EXPECT_FALSE(app->client_editor_open);
    EXPECT_FALSE(pointer->shown(c.refusal));
    EXPECT_FALSE(app->error) << *app->error;
    EXPECT_TRUE(c.taken());
  }
}

// The client notes (a field of several lines) keep characters beyond U+FFFF byte for byte:
// typed into a new client, and when a saved text that holds them is edited.
TEST_F(AdminPress, ClientNotesKeepEveryCharacterWhenTypedAndEdited) {
  admin_shown();
  const std::string notes = "Prefers \U0001F4DE calls, caf\u00E9 owner \u2705 \U0001F600";
  ASSERT_TRUE(pointer->click("+ New Client"));
  ASSERT_TRUE(pointer->type_right_of("Email:", "emoji@client.test"));
  ASSERT_TRUE(pointer->type_right_of("Notes:", notes));
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Create Client"));
  EXPECT_EQ(body(request("POST", "/v1/admin/users")).value("note", ""), notes);
  settle();

  // The same text, edited: typed at its end.
  ASSERT_TRUE(pointer->click("Edit", kClientCard));
  ASSERT_TRUE(app->client_editor_open);
  app->client_form.notes = notes;
  ASSERT_TRUE(pointer->hover_right_of("Notes:"));
  ASSERT_TRUE(pointer->click_here());
  pointer->key(test::Pointer::kEnd);
  ImGui::GetIO().AddInputCharactersUTF8(" ok");
  h.frame(*app);
  EXPECT_EQ(app->client_form.notes, notes + " ok");
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Save Client"));
  EXPECT_EQ(body(request("PATCH", "/v1/admin/users/u2")).value("note", ""), notes + " ok");
  settle();
}

// A text of `chars` characters, longer than the places that show it, whose 300th character
// lies inside a joined emoji (man, joiner, woman, joiner, girl): where a card cuts it.
std::string long_text(char fill, size_t chars) {
  std::string out(298, fill);
  out += "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  out.append(chars - 298 - 5, fill);
  return out;
}

// A client opened and saved unchanged goes back to the server as the server has it, byte for
// byte, however far its texts run past what the card shows of them.
TEST_F(AdminPress, AnUnchangedClientIsSavedByteForByte) {
  const std::string name = long_text('n', 420), plan = long_text('p', 420), notes = long_text('t', 5000);
  change_account(kClient, [&](server::Account& a) {
    a.name = name;
    a.plan = plan;
    a.notes = notes;
  });
  admin_shown();
  ASSERT_TRUE(pointer->click("Edit", Where{{}, kClient, 0, 0}));
  ASSERT_EQ(app->editing_client_id, "u2");
  EXPECT_FALSE(pointer->shown("Too long to edit here"));
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Save Client"));
  const json saved = body(request("PATCH", "/v1/admin/users/u2"));
  EXPECT_EQ(saved.value("email", ""), kClient);
  EXPECT_EQ(saved.value("name", ""), name);
  EXPECT_EQ(saved.value("plan", ""), plan);
  EXPECT_EQ(saved.value("note", ""), notes);
  settle();
}

// A text longer than the window keeps is shown cut and read-only, the editor says why, and
// saving leaves it out: the server keeps it whole, and the form's other texts go as always.
TEST_F(AdminPress, ATextTooLongToKeepIsNeverSentBackCut) {
  const std::string huge = long_text('x', kMaxKeptChars + 100);
  const std::string note = fmt::format("Too long to edit here (over {} characters): saving leaves it as it is.", kMaxKeptChars);
  struct Case {
    const char* label;
    const char* key;
    std::string server::Account::*text;
    std::string ClientForm::*field;
  } cases[] = {
      {"Name / Company:", "name", &server::Account::name, &ClientForm::name},
      {"Plan:", "plan", &server::Account::plan, &ClientForm::plan},
      {"Notes:", "note", &server::Account::notes, &ClientForm::notes},
  };
  bool shown = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    change_account(kClient, [&](server::Account& a) {
      a.name = "Demo Client";
      a.plan = "pro";
      a.notes = "short";
      a.*c.text = huge;
    });
    if (!shown) {
      admin_shown();
      shown = true;
    } else {
      ASSERT_TRUE(pointer->click("Refresh"));
      settle();
    }
    ASSERT_TRUE(pointer->click("Edit", Where{{}, kClient, 0, 0}));
    ASSERT_EQ(app->editing_client_id, "u2");
    EXPECT_TRUE(pointer->shown(note));
    // Typed into, it stays as it was shown.
    ASSERT_TRUE(pointer->type_right_of(c.label, "typed"));
    pointer->end_edit();
    EXPECT_EQ(app->client_form.*c.field, held_text(huge, kMaxKeptChars));
    server->clear_recorded();
    ASSERT_TRUE(pointer->click("Save Client"));
    const json saved = body(request("PATCH", "/v1/admin/users/u2"));
    EXPECT_FALSE(saved.contains(c.key)) << saved.dump().substr(0, 200);
    EXPECT_EQ(saved.value("email", ""), kClient);
    for (const Case& other : cases) {
      if (&other != &c) {
        EXPECT_TRUE(saved.contains(other.key)) << other.key;
      }
    }
    settle();
    EXPECT_FALSE(app->client_editor_open);
    change_account(kClient, [&](server::Account& a) { EXPECT_EQ(a.*c.text, huge); });
  }
}

TEST_F(AdminPress, TheFilterNarrowsTheCards) {
  admin_shown();
  ASSERT_TRUE(pointer->shown("admin@example.test", Where{"admin_scroll", {}, 0, 0}));
  ASSERT_TRUE(pointer->type("Filter by email, name, plan...", "client@"));
  EXPECT_EQ(app->client_filter, "client@");
  EXPECT_TRUE(pointer->shown("client@example.test"));
  EXPECT_FALSE(pointer->shown("admin@example.test", Where{"admin_scroll", {}, 0, 0}));
}

TEST_F(AdminPress, ReportListsOpenAReportAndARun) {
  CloudConn client{server->base_url(), client_token()};
  auto qa = cloud_request_json(client, HttpMethod::Post, "/v1/qa",
                               json{{"video_id", "abcdefghijk"}, {"query", "best shoes"}, {"rank", 7}}, 60);
  ASSERT_TRUE(qa.ok());
  auto run = api_research(client, ResearchRequest{"client topic", "GB", 20, false, ""});
  ASSERT_TRUE(run.ok());
  admin_shown();
  ASSERT_TRUE(pump_until([&] { return idle() && app->admin_research_reports.size() == 1; }));
  ASSERT_EQ(app->admin_qa_reports.size(), 1u);
  h.frame(*app);

  // The QA report's "View" opens it above the list; "Close" closes it.
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("View", Where{{}, "Search / Rank", 0, 0}));
  EXPECT_TRUE(request("GET", fmt::format("/v1/qa/{}", app->admin_qa_reports[0].id)));
  ASSERT_TRUE(pump_until([&] { return app->opened_qa_report.has_value(); }));
  ASSERT_TRUE(pointer->click("Close", Where{{}, "Report", 0, 0}));
  EXPECT_FALSE(app->opened_qa_report);

  // One client's reports, then "Show all clients" again.
  ASSERT_TRUE(pointer->click("QA Reports", kClientCard));
  settle();
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Show all clients"));
  EXPECT_TRUE(request("GET", "/v1/admin/qa?limit=150"));
  EXPECT_FALSE(app->selected_client_id.value_or("") != "");
  settle();

  // The research run's "View" opens it in the Research tab.
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("View", Where{{}, "Client Velmora Research", 0, 0}));
  EXPECT_EQ(app->active_tab, MainTab::Research);
  EXPECT_TRUE(request("GET", fmt::format("/v1/research/{}", app->admin_research_reports[0].id)));
  ASSERT_TRUE(pump_until([&] { return !app->research_busy; }));
}

}  // namespace
}  // namespace vm

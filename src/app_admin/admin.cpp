/*
 * Runs the admin tab's client management: it builds the texts that client cards, badges and
 * headings show, starts cloud requests on workers, and applies their replies on the window's side.
 * Loads and actions are started from the tab's handlers; each spawns a worker whose reply comes
 * back as a message, and install_admin_appliers routes each message type to its apply_ function.
 * Loads carry a sequence number taken from an `*_started` counter in `app.admin_view`, and an
 * applier drops any reply older than its matching `*_applied` value, so a slow earlier answer
 * never overwrites a newer one. Card texts are cached in `app.admin_view` and rebuilt only when
 * the users' version or count changes, and the filtered index list is rebuilt only when the cards
 * or the filter text change.
 */
#include "app_admin/admin.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "app/hooks.h"
#include "app/results.h"
#include "app/session.h"
#include "app/shell.h"
#include "app_research/format.h"
#include "app_research/research.h"
#include "cloud/device.h"
#include "platform/utf8.h"

namespace vm {

namespace {

// A whole-number percentage, e.g. 7 of 9 gives "78" and 1 of 3 gives "33". `total` must be above
// zero: every caller here checks it first.
std::string pass_rate(int64_t passed, int64_t total) {
  return fmt::format("{:.0f}", double(passed) * 100.0 / double(total));
}

// The role check every loader and starter makes: the tab is hidden from others, but a
// request must not go out on a path that skips the tab.
bool admin_may_act(App& app, bool tell) {
  // `tell` is false for quiet background loads and true for actions the user asked for, so only
  // the latter leave an error message.
  if (admin_visible(app)) return true;
  if (tell) app.error = std::string(kAdminsOnly);
  return false;
}

bool client_id_ok(App& app, const std::string& id) {
  if (!id.empty()) return true;
  app.error = std::string(kClientIdMissing);
  return false;
}

void post_outcome(const WorkerLink<AppMessage>& link, CloudResult<std::string> outcome,
                  std::optional<TempPasswordNotice> notice = std::nullopt,
                  std::optional<bool> kept = std::nullopt, std::optional<uint64_t> editor = std::nullopt) {
  // A temporary password is never shown beside a failed outcome, even if the worker built one.
  if (!outcome.ok()) notice.reset();
  link.post(AdminActionFinished{std::move(outcome), std::move(notice), kept, editor});
}

// Keeps only the error from `r` and drops its value; on success the result is just the status-line
// text.
template <class T>
CloudResult<std::string> text_or_error(const CloudResult<T>& r, std::string text) {
  if (!r.ok()) return Err{r.error()};
  return text;
}

// A client's one-line text (kept whole for the editor) as a card, a heading or a status
// line shows it.
std::string shown_line(std::string_view text) { return held_text(text, kMaxLineChars); }

// The card's notes: on a few lines, the start of the rest on hover.
constexpr size_t kCardNoteChars = 1000;

}  // namespace

// ---- Texts ----

std::string format_cap(int64_t value, std::string_view unit) {
  // -1 and 0 are special values; any other value is shown with its unit, e.g. 50 with "day" gives
  // "50/day".
  if (value == -1) return "Unlimited";
  if (value == 0) return "Server default";
  return fmt::format("{}/{}", value, unit);
}

std::string format_device_cap(int64_t value) {
  if (value == -1) return "Unlimited computers";
  if (value == 0) return "Server default";
  if (value == 1) return "1 computer";
  return fmt::format("{} computers", value);
}

// Badges are pushed in a fixed order (role, status, paid, plan, paid-through date, own-key policy,
// own keys), so cards list them the same way every time; status and paid each always add exactly
// one badge.
std::vector<CardBadge> client_badges(const AdminUser& u) {
  std::vector<CardBadge> b;
  if (u.role == "admin") b.push_back({"ADMIN", 9, 255});
  if (u.status == "active") {
    b.push_back({"ACTIVE", 14, 16});
  } else {
    b.push_back({"SUSPENDED", 20, 22});
  }
  if (u.paid) {
    b.push_back({"PAID", 7, 255});
  } else {
    b.push_back({"UNPAID", 17, 19});
  }
  b.push_back({shown_line(u.plan), 3, 12});
  if (u.paid_until) b.push_back({fmt::format("through {}", shown_line(*u.paid_until)), 3, 12});
  if (u.own_keys == "deny") b.push_back({"OWN KEY: BLOCKED", 3, 19});
  if (u.own_keys == "allow") b.push_back({"OWN KEY: ALLOWED", 3, 16});
  if (u.has_own_key) b.push_back({u.own_key_enabled ? "USING OWN KEY" : "OWN KEY (OFF)", 9, 255});
  if (u.has_dfs_key) b.push_back({u.dfs_key_enabled ? "OWN DATAFORSEO" : "OWN DATAFORSEO (OFF)", 9, 255});
  return b;
}

std::string client_usage_line(const AdminUser& u) {
  // The pass rate is added only when there was at least one QA in 30 days, which also keeps
  // pass_rate from dividing by zero.
  const std::string rate = u.qa_30d >= 1 ? fmt::format(" ({}% pass)", pass_rate(u.qa_passed_30d, u.qa_30d)) : "";
  return fmt::format(
      "Today: {} searches \u00b7 {} QA \u00b7 {} research   |   This month: {} searches \u00b7 {} QA \u00b7 {} "
      "research   |   30 days: {} QA{}",
      u.searches_today, u.qa_today, u.research_today, u.searches_month, u.qa_month, u.research_month, u.qa_30d,
      rate);
}

std::string client_limits_line(const AdminUser& u) {
  return fmt::format("Limits: searches {} \u00b7 {}   |   QA {} \u00b7 {}   |   research {} \u00b7 {}   |   {}",
                     format_cap(u.daily_search_cap, "day"), format_cap(u.monthly_search_cap, "month"),
                     format_cap(u.daily_qa_cap, "day"), format_cap(u.monthly_qa_cap, "month"),
                     format_cap(u.daily_research_cap, "day"), format_cap(u.monthly_research_cap, "month"),
                     format_device_cap(u.max_devices));
}

std::string client_sign_in_line(const AdminUser& u) {
  // A client with no app version shows an em dash instead of "v"; the "seen" part appears only
  // when a seen time is known.
  return fmt::format("Last sign-in: {}   \u00b7   App: {}{}   \u00b7   Created: {}", u.last_login_at.value_or("never"),
                     u.app_version.empty() ? std::string("\u2014") : "v" + u.app_version,
                     u.app_seen_at ? fmt::format(" (seen {})", *u.app_seen_at) : std::string(),
                     u.created_at.value_or(""));
}

std::string client_filter_text(const AdminUser& u) {
  // Email, name, plan and notes are lowercased into one string, so the filter finds a match in any
  // of them with one substring search.
  return lower_full(fmt::format("{} {} {} {}", u.email, u.name, u.plan, u.notes));
}

std::string client_filter_value(std::string_view typed) { return normalized_filter(typed); }

ClientCardText client_card_text(const AdminUser& u) {
  ClientCardText t{shown_line(u.email), shown_line(u.name), held_text(u.notes, kCardNoteChars), client_badges(u),
                   client_usage_line(u), client_limits_line(u), client_sign_in_line(u), client_filter_text(u)};
  // What the card draws: its texts, and the record's fields that name its buttons.
  uint64_t h = 1469598103934665603ull;
  auto fold = [&](std::string_view part) {
    for (unsigned char c : part) h = (h ^ c) * 1099511628211ull;
    h = (h ^ 0xffu) * 1099511628211ull;  // parts end apart, so "ab"+"c" differs from "a"+"bc"
  };
  fold(t.email);
  fold(t.name);
  for (const CardBadge& b : t.badges) fold(b.text);
  fold(t.usage);
  fold(t.limits);
  fold(t.sign_in);
  fold(t.notes);
  fold(u.status);
  fold(u.paid ? "paid" : "unpaid");
  fold(std::to_string(u.devices));
  t.fingerprint = h;
  return t;
}

void admin_users_replaced(App& app) { ++app.admin_view.users_version; }

// Returns the cached cards, rebuilt from `app.admin_users` when needed; the reference stays valid
// until the next rebuild.
const std::vector<ClientCardText>& client_cards(App& app) {
  AdminView& v = app.admin_view;
  // The count catches a list emptied elsewhere (sign-out) without a new version.
  if (v.cards_version != v.users_version || v.cards_count != app.admin_users.size()) {
    v.cards.clear();
    v.cards.reserve(app.admin_users.size());
    for (const AdminUser& u : app.admin_users) v.cards.push_back(client_card_text(u));
    v.cards_version = v.users_version;
    v.cards_count = app.admin_users.size();
    // Setting the filtered list's version to a value no cards version has forces shown_clients to
    // filter again after every rebuild.
    v.shown_version = ~uint64_t(0);
  }
  return v.cards;
}

// Indices into client_cards for the cards that match the filter; an empty filter lists every card
// in order.
const std::vector<uint32_t>& shown_clients(App& app) {
  const std::vector<ClientCardText>& cards = client_cards(app);
  AdminView& v = app.admin_view;
  // The raw typed filter is what is compared, so any edit to it, even one that normalizes to the
  // same value, causes one more pass over the cards.
  if (v.shown_version != v.cards_version || v.shown_for != app.client_filter) {
    v.shown.clear();
    const std::string needle = client_filter_value(app.client_filter);
    for (size_t i = 0; i < cards.size(); ++i)
      if (needle.empty() || cards[i].filter_text.find(needle) != std::string::npos) v.shown.push_back(uint32_t(i));
    v.shown_for = app.client_filter;
    v.shown_version = v.cards_version;
  }
  return v.shown;
}

std::vector<CardBadge> overview_badges(const AdminOverview& o) {
  std::vector<CardBadge> b;
  // A negative user count is shown as zero clients.
  b.push_back({count_noun(uint64_t(std::max<int64_t>(o.users, 0)), "client", "clients"), 3, 12});
  b.push_back({fmt::format("{} active", o.active), 14, 16});
  if (o.suspended > 0) b.push_back({fmt::format("{} suspended", o.suspended), 17, 19});
  b.push_back({fmt::format("{} paid", o.paid), 9, 255});
  b.push_back({fmt::format("Today: {} searches \u00b7 {} QA", o.searches_today, o.qa_today), 3, 12});
  if (o.qa_7d > 0) b.push_back({fmt::format("QA pass rate 7d: {}%", pass_rate(o.qa_passed_7d, o.qa_7d)), 3, 12});
  if (!o.cloud_ready) b.push_back({"Cloud browser key not set on server", 20, 22});
  if (!o.email_ready) b.push_back({"Email not set up on server", 17, 19});
  if (o.research_ready) {
    b.push_back({fmt::format("Research today: {}", o.research_today), 3, 12});
  } else {
    b.push_back({"Velmora Research not set up on server", 17, 19});
  }
  if (o.downloads_ready) {
    b.push_back({fmt::format("Downloads: {} this week \u00b7 {} total", o.downloads_7d, o.downloads_total), 3, 12});
  } else {
    b.push_back({"Website download not set up on server", 17, 19});
  }
  return b;
}

std::string created_client_text(const CreatedClient& c) {
  std::string text = fmt::format("Created {}", shown_line(c.user.email));
  // A sent email and an email error are shown separately; if neither is set the text is just
  // "Created" and the address.
  if (c.email_sent) {
    text += " \u00b7 welcome email sent";
  } else if (c.email_error) {
    text += fmt::format(" \u00b7 email not sent: {}", *c.email_error);
  }
  return text;
}

ClientForm new_client_form(const App& app) {
  ClientForm f;
  f.role = "user";
  f.plan = "standard";
  f.own_keys = "default";
  // The welcome email is ticked by default only when the overview has loaded and the server
  // reports email as ready.
  f.send_email = app.admin_overview && app.admin_overview->email_ready;
  return f;
}

ClientForm client_form_of(const AdminUser& u) {
  ClientForm f;
  f.email = u.email;
  f.name = u.name;
  f.role = u.role;
  f.status = u.status;
  f.plan = u.plan;
  f.notes = u.notes;
  f.paid_until = u.paid_until.value_or("");
  // An empty own-keys value becomes "default", so the editor always starts with one of its named
  // choices.
  f.own_keys = u.own_keys.empty() ? "default" : u.own_keys;
  f.daily_search_cap = u.daily_search_cap;
  f.daily_qa_cap = u.daily_qa_cap;
  f.daily_research_cap = u.daily_research_cap;
  f.monthly_search_cap = u.monthly_search_cap;
  f.monthly_qa_cap = u.monthly_qa_cap;
  f.monthly_research_cap = u.monthly_research_cap;
  f.max_devices = u.max_devices;
  f.paid = u.paid;
  // Editing an existing client never sends an email unless the box is ticked again; the password
  // field is left empty.
  f.send_email = false;
  f.held = u.held;
  return f;
}

std::string admin_qa_heading(const App& app) {
  const std::string selected = app.selected_client_id.value_or("");
  std::string who = "all clients";
  // A selected client missing from the loaded list is shown as plain "client".
  if (!selected.empty()) {
    who = "client";
    for (const AdminUser& u : app.admin_users)
      if (u.id == selected) {
        who = shown_line(u.email);
        break;
      }
  }
  return fmt::format("Client QA Reports \u2014 {}", who);
}

// Uses the title's first 60 characters, or the video id when the report has no title.
std::string admin_qa_video_text(const QaReport& r) { return r.title.empty() ? r.video_id : first_chars(r.title, 60); }

std::string admin_qa_search_text(const QaReport& r) {
  if (r.query.empty()) return std::string(kNoValue);
  return fmt::format("\"{}\" #{}", r.query, r.rank);
}

std::string admin_research_search_text(const ResearchReport& r) { return fmt::format("{} ({})", r.query, r.country); }

std::string admin_research_opportunity_text(const ResearchReport& r) {
  return fmt::format("{} \u00b7 {}", r.stats.opportunity, r.stats.verdict);
}

std::string admin_research_volume_text(const ResearchReport& r) {
  return r.volume ? format_count(r.volume->search_volume) : std::string(kNoValue);
}

// ---- Loads ----

void load_admin_overview(App& app, GuiContext& gui) {
  // A load already in flight blocks a second overview load, but QA and research loads below run
  // even then.
  if (app.admin_busy || !admin_may_act(app, false)) return;
  app.admin_busy = true;
  app.admin_loaded = true;
  // The number given to this load; apply_admin_loaded compares it with `users_applied` to drop
  // older replies.
  const uint64_t seq = ++app.admin_view.users_started;
  spawn_session_work(app, gui, [seq](CloudConn conn, WorkerLink<AppMessage> link) {
    run_admin_refresh(std::move(conn), seq, std::move(link));
  });
  load_admin_qa_reports(app, gui);
  load_admin_research(app, gui);
}

void run_admin_refresh(CloudConn conn, uint64_t seq, WorkerLink<AppMessage> link) {
  // Two requests in a row: when the overview fails, the users request is never sent and only that
  // error is posted.
  auto overview = api_admin_overview(conn);
  if (!overview.ok()) {
    link.post(AdminLoaded{Err{std::move(overview.error())}, seq});
    return;
  }
  auto users = api_admin_users(conn);
  if (!users.ok()) {
    link.post(AdminLoaded{Err{std::move(users.error())}, seq});
    return;
  }
  link.post(AdminLoaded{std::pair{std::move(*overview), std::move(*users)}, seq});
}

void load_admin_qa_reports(App& app, GuiContext& gui) {
  if (!admin_may_act(app, false)) return;
  app.admin_qa_loading = true;
  const uint64_t seq = ++app.admin_view.qa_started;
  // The selected client id is copied when the load starts, so the reply says which client it was
  // for even if the selection has moved on.
  spawn_session_work(app, gui, [id = app.selected_client_id.value_or(""), seq](CloudConn conn, WorkerLink<AppMessage> link) { admin_qa_list_job(std::move(conn), id, seq, std::move(link)); });
}

void admin_qa_list_job(CloudConn conn, std::string client_id, uint64_t seq, WorkerLink<AppMessage> link) {
  auto result = api_admin_qa_reports(conn, client_id);
  link.post(AdminQaReportsLoaded{std::move(result), std::move(client_id), seq});
}

void load_client_devices(App& app, GuiContext& gui, const std::string& client_id) {
  if (!admin_may_act(app, false) || !client_id_ok(app, client_id)) return;
  const uint64_t seq = ++app.admin_view.devices_started;
  spawn_session_work(app, gui, [client_id, seq](CloudConn conn, WorkerLink<AppMessage> link) {
    run_admin_devices_worker(std::move(conn), client_id, seq, std::move(link));
  });
}

void run_admin_devices_worker(CloudConn conn, std::string client_id, uint64_t seq, WorkerLink<AppMessage> link) {
  auto result = api_admin_devices(conn, client_id);
  link.post(DevicesLoaded{std::move(client_id), std::move(result), seq});
}

// ---- Actions ----

void start_client_action(App& app, GuiContext& gui, const AdminUser& user, ClientAction action) {
  // Actions report a missing role or client id in `app.error`; nothing is sent and the busy flag
  // is not set.
  if (!admin_may_act(app, true) || !client_id_ok(app, user.id)) return;
  app.admin_busy = true;
  // The id and the shortened email are copied into each worker by value, so the worker does not
  // depend on `user` after this call returns.
  const std::string id = user.id, email = shown_line(user.email);  // only for the status line
  switch (action) {
    case ClientAction::ToggleStatus: {
      // The new status is worked out here from what the card showed: any status other than
      // "active" becomes "active".
      std::string status = user.status == "active" ? "suspended" : "active";
      spawn_session_work(app, gui, [=](CloudConn conn, WorkerLink<AppMessage> link) {
        admin_set_user_status_job(std::move(conn), id, email, status, std::move(link));
      });
      break;
    }
    case ClientAction::TogglePaid: {
      const bool paid = !user.paid;
      spawn_session_work(app, gui, [=](CloudConn conn, WorkerLink<AppMessage> link) {
        admin_set_paid_job(std::move(conn), id, email, paid, std::move(link));
      });
      break;
    }
    case ClientAction::ResetPassword:
      spawn_session_work(app, gui, [=](CloudConn conn, WorkerLink<AppMessage> link) {
        admin_reset_password_job(std::move(conn), id, email, std::move(link));
      });
      break;
    case ClientAction::SendSetupLink:
      spawn_session_work(app, gui, [=](CloudConn conn, WorkerLink<AppMessage> link) {
        admin_send_setup_link_job(std::move(conn), id, email, std::move(link));
      });
      break;
    case ClientAction::SendResetLink:
      spawn_session_work(app, gui, [=](CloudConn conn, WorkerLink<AppMessage> link) {
        admin_send_reset_link_job(std::move(conn), id, email, std::move(link));
      });
      break;
    case ClientAction::SignOutEverywhere:
      spawn_session_work(app, gui, [=](CloudConn conn, WorkerLink<AppMessage> link) {
        admin_sign_out_user_job(std::move(conn), id, email, std::move(link));
      });
      break;
    case ClientAction::Delete:
      // A deleted client's computers panel would only reload into "Client not found.".
      if (app.devices_client_id == id) {
        app.devices_client_id.reset();
        app.client_devices.clear();
      }
      spawn_session_work(app, gui, [=](CloudConn conn, WorkerLink<AppMessage> link) {
        admin_delete_user_job(std::move(conn), id, email, std::move(link));
      });
      break;
  }
}

void start_remove_device(App& app, GuiContext& gui, const std::string& client_id, const Device& device) {
  if (!admin_may_act(app, true) || !client_id_ok(app, client_id)) return;
  app.admin_busy = true;
  spawn_session_work(app, gui, [client_id, id = device.id, name = device.name](CloudConn conn, WorkerLink<AppMessage> link) {
    admin_remove_device_job(std::move(conn), client_id, id, name, std::move(link));
  });
}

void start_send_test_email(App& app, GuiContext& gui) {
  if (!admin_may_act(app, true)) return;
  app.admin_busy = true;
  spawn_session_work(app, gui, [](CloudConn conn, WorkerLink<AppMessage> link) {
    admin_send_test_email_job(std::move(conn), std::move(link));
  });
}

void start_save_settings(App& app, GuiContext& gui, bool allow_own_keys) {
  if (!admin_may_act(app, true)) return;
  // The box is updated right away; if the server refuses, the reply carries the old value and the
  // applier puts it back.
  if (app.admin_overview) app.admin_overview->settings.allow_own_keys = allow_own_keys;
  app.admin_busy = true;
  spawn_session_work(app, gui, [allow_own_keys](CloudConn conn, WorkerLink<AppMessage> link) {
    admin_save_settings_job(std::move(conn), allow_own_keys, std::move(link));
  });
}

namespace {

void open_client_editor(App& app, ClientForm form, std::optional<std::string> editing) {
  app.client_form = std::move(form);
  app.editing_client_id = std::move(editing);
  app.client_editor_open = true;
  ++app.admin_view.editor_opened;
  app.admin_view.editor_error.reset();
  app.admin_view.scroll_to_editor = true;
}

}  // namespace

void open_new_client(App& app) { open_client_editor(app, new_client_form(app), std::nullopt); }

void open_edit_client(App& app, const AdminUser& user) { open_client_editor(app, client_form_of(user), user.id); }

void cancel_client_editor(App& app) {
  app.client_editor_open = false;
  app.editing_client_id.reset();
  app.client_form.password.clear();
  ++app.admin_view.editor_opened;
  app.admin_view.editor_error.reset();
}

void submit_client_form(App& app, GuiContext& gui) {
  if (!admin_may_act(app, true)) return;
  if (trim_white_space(app.client_form.email).empty()) {
    app.error = "Enter the client's email.";
    return;
  }
  const std::optional<std::string> editing = app.editing_client_id;
  if (editing && !client_id_ok(app, *editing)) return;
  // A copy goes to the worker, so the editor keeps what was typed if the server refuses it.
  ClientForm form = app.client_form;
  // The editor stays open with what was typed until the server takes the form: a refusal
  // is shown beside it, to be mended and sent again.
  app.admin_view.editor_error.reset();
  app.admin_busy = true;
  // The editor's open count when this form was sent; the reply closes the editor only if the same
  // editor is still open, so a reply to a cancelled or reopened editor leaves the new one alone.
  const uint64_t opened = app.admin_view.editor_opened;
  // These two requests take their connection from the config and their link from `app.link`, not
  // from spawn_session_work like the other workers here.
  CloudConn conn = cloud_client_from_config(app.config);
  if (!editing) {
    spawn_worker([conn = std::move(conn), form = std::move(form), opened, link = app.link(gui)]() mutable {
      admin_create_client_job(std::move(conn), std::move(form), std::move(link), opened);
    });
  } else {
    spawn_worker([conn = std::move(conn), id = *editing, form = std::move(form), opened, link = app.link(gui)]() mutable {
      admin_save_client_job(std::move(conn), std::move(id), std::move(form), std::move(link), opened);
    });
  }
}

void toggle_client_devices(App& app, GuiContext& gui, const AdminUser& user) {
  app.own_device_remove_asked.reset();
  // A second click on the same client closes its panel without a role check; opening one checks
  // the role and loads the computers.
  if (app.devices_client_id && *app.devices_client_id == user.id) {
    app.devices_client_id.reset();
    app.client_devices.clear();
    return;
  }
  if (!admin_may_act(app, true) || !client_id_ok(app, user.id)) return;
  app.devices_client_id = user.id;
  app.client_devices.clear();
  load_client_devices(app, gui, user.id);
}

void show_client_qa_reports(App& app, GuiContext& gui, const AdminUser& user) {
  if (!admin_may_act(app, true) || !client_id_ok(app, user.id)) return;
  app.selected_client_id = user.id;
  load_admin_qa_reports(app, gui);
}

void show_client_research(App& app, GuiContext& gui, const AdminUser& user) {
  if (!admin_may_act(app, true) || !client_id_ok(app, user.id)) return;
  app.selected_client_id = user.id;
  load_admin_research(app, gui);
}

void show_all_clients_qa(App& app, GuiContext& gui) {
  // An empty id means every client: the QA loader and appliers read the selection with
  // value_or(""), so empty and unset act the same.
  app.selected_client_id = std::string();
  load_admin_qa_reports(app, gui);
}

void view_client_research(App& app, GuiContext& gui, int64_t id) {
  // The tab and view are switched first, so the report opens in the view that shows it.
  app.active_tab = MainTab::Research;
  app.research_view = ResearchView::CompetitorAnalysis;
  open_research_report(app, gui, id);
}

// ---- Workers ----

void admin_set_user_status_job(CloudConn conn, std::string id, std::string email, std::string status,
                               WorkerLink<AppMessage> link) {
  // Only the status field is sent; the other fields are left as the server has them.
  auto r = admin_update_user(conn, id, nlohmann::json{{"status", status}});
  post_outcome(link, text_or_error(r, fmt::format("{} {}", email, status)));
}

void admin_set_paid_job(CloudConn conn, std::string id, std::string email, bool paid, WorkerLink<AppMessage> link) {
  auto r = admin_update_user(conn, id, nlohmann::json{{"paid", paid}});
  post_outcome(link, text_or_error(r, fmt::format("{} marked {}", email, paid ? "paid" : "unpaid")));
}

void admin_reset_password_job(CloudConn conn, std::string id, std::string email, WorkerLink<AppMessage> link) {
  auto r = api_admin_reset_password(conn, id);
  std::optional<TempPasswordNotice> notice;
  // The reply holds an optional password; a notice is made only when the server returned one.
  if (r.ok() && *r) notice = TempPasswordNotice{email, SecretText::take(**r)};
  post_outcome(link, text_or_error(r, fmt::format("Password reset for {}", email)), std::move(notice));
}

void admin_send_setup_link_job(CloudConn conn, std::string id, std::string email, WorkerLink<AppMessage> link) {
  post_outcome(link, text_or_error(api_admin_send_setup_link(conn, id), fmt::format("Setup link emailed to {}", email)));
}

void admin_send_reset_link_job(CloudConn conn, std::string id, std::string email, WorkerLink<AppMessage> link) {
  post_outcome(link, text_or_error(api_admin_send_reset_link(conn, id), fmt::format("Reset link emailed to {}", email)));
}

void admin_sign_out_user_job(CloudConn conn, std::string id, std::string email, WorkerLink<AppMessage> link) {
  post_outcome(link, text_or_error(api_admin_sign_out_user(conn, id), fmt::format("Signed out {}", email)));
}

void admin_delete_user_job(CloudConn conn, std::string id, std::string email, WorkerLink<AppMessage> link) {
  post_outcome(link, text_or_error(api_admin_delete_user(conn, id), fmt::format("Deleted {}", email)));
}

void admin_remove_device_job(CloudConn conn, std::string client_id, int64_t device_id, std::string name,
                             WorkerLink<AppMessage> link) {
  auto r = api_admin_remove_device(conn, client_id, device_id);
  post_outcome(link, text_or_error(r, fmt::format("Removed {}", name)));
}

void admin_send_test_email_job(CloudConn conn, WorkerLink<AppMessage> link) {
  auto r = api_admin_send_test_email(conn);
  // On success the text names the address the server returned; on failure the text is thrown away
  // by text_or_error.
  post_outcome(link, text_or_error(r, fmt::format("Test email sent to {}", r.ok() ? *r : std::string())));
}

void admin_save_settings_job(CloudConn conn, bool allow_own_keys, WorkerLink<AppMessage> link) {
  auto r = api_admin_save_settings(conn, allow_own_keys);
  const char* text = allow_own_keys ? "Clients can now use their own API key" : "Own API keys turned off for clients";
  // The server kept its value: the check box shows it again.
  std::optional<bool> kept = r.ok() ? std::nullopt : std::optional<bool>(!allow_own_keys);
  post_outcome(link, text_or_error(r, text), std::nullopt, kept);
}

void admin_create_client_job(CloudConn conn, ClientForm form, WorkerLink<AppMessage> link, uint64_t editor) {
  auto r = api_admin_create_user(conn, admin_client_payload(form, true));
  // The password in the worker's copy of the form is overwritten with NUL bytes of the same length
  // once the request has returned, whatever the outcome.
  form.password.assign(form.password.size(), '\0');
  // A failure still carries the editor's open count, so the applier can show the reason beside the
  // form instead of as a general error.
  if (!r.ok()) return post_outcome(link, Err{std::move(r.error())}, std::nullopt, std::nullopt, editor);
  std::optional<TempPasswordNotice> notice;
  if (r->temp_password) notice = TempPasswordNotice{r->user.email, SecretText::take(*r->temp_password)};
  post_outcome(link, created_client_text(*r), std::move(notice), std::nullopt, editor);
}

void admin_save_client_job(CloudConn conn, std::string id, ClientForm form, WorkerLink<AppMessage> link,
                           uint64_t editor) {
  auto r = admin_update_user(conn, id, admin_client_payload(form, false));
  if (!r.ok()) return post_outcome(link, Err{std::move(r.error())}, std::nullopt, std::nullopt, editor);
  // The saved text uses the email from the server's reply, not from the form.
  post_outcome(link, fmt::format("Saved {}", shown_line(r->email)), std::nullopt, std::nullopt, editor);
}

// ---- The pump ----

void apply_admin_loaded(App& app, GuiContext& gui, AdminLoaded& m) {
  // The busy flag is cleared even for a reply that is then dropped as stale.
  app.admin_busy = false;
  AdminView& v = app.admin_view;
  // A reply with the same number as the last one applied still passes. Example: loads 3 and 4
  // start, 4 answers first and sets `users_applied` to 4, then 3 arrives and is dropped.
  if (m.seq < v.users_applied) return;  // a later load already answered
  v.users_applied = m.seq;
  if (!m.result.ok()) {
    handle_cloud_error(app, gui, m.result.error());
    return;
  }
  app.admin_overview = std::move(m.result.value().first);
  // The version bump after replacing the list makes client_cards rebuild on its next call.
  take_listed(app, app.admin_users, m.result.value().second);
  admin_users_replaced(app);
}

namespace {

// A client or computer that is gone on the server (deleted from another window): the list
// is reloaded so its card stops offering actions that can only fail.
bool gone_on_server(const App& app, const CloudError& e) { return e.status == 404 && signed_in(app); }

void reload_admin_lists(App& app, GuiContext& gui) {
  load_admin_overview(app, gui);
  // An open computers panel is reloaded with the list, so it shows the state after the action.
  if (app.devices_client_id) load_client_devices(app, gui, *app.devices_client_id);
}

}  // namespace

void apply_admin_action_finished(App& app, GuiContext& gui, AdminActionFinished& m) {
  app.admin_busy = false;
  // The answer to the form of the editor still open: taken, the editor closes; refused, it
  // stays with what was typed and the reason beside it.
  const bool editor = m.editor && app.client_editor_open && *m.editor == app.admin_view.editor_opened;
  if (!m.result.ok()) {
    if (m.allow_own_keys_kept && app.admin_overview) app.admin_overview->settings.allow_own_keys = *m.allow_own_keys_kept;
    // Errors that is_refusal accepts go to handle_cloud_error even for the open editor; other
    // errors are shown beside the form.
    if (editor && !is_refusal(m.result.error())) {
      app.admin_view.editor_error = m.result.error().message;
    } else {
      handle_cloud_error(app, gui, m.result.error());
    }
    // A 404 while signed in reloads the lists, so cards for clients or computers gone on the
    // server are removed.
    if (gone_on_server(app, m.result.error())) reload_admin_lists(app, gui);
    return;
  }
  // The editor closes before the status is set, and its password field is cleared with it.
  if (editor) cancel_client_editor(app);
  set_status(app, std::move(m.result.value()));
  if (m.temp_password) app.temp_password_notice = std::move(m.temp_password);
  reload_admin_lists(app, gui);
}

void apply_devices_loaded(App& app, GuiContext& gui, DevicesLoaded& m) {
  AdminView& v = app.admin_view;
  // Dropped when the panel is closed or now shows another client, or when a newer load has already
  // been applied.
  if (app.devices_client_id != m.client_id || m.seq < v.devices_applied) return;
  v.devices_applied = m.seq;
  if (m.result.ok()) {
    take_listed(app, app.client_devices, m.result.value());
  } else {
    handle_cloud_error(app, gui, m.result.error());
    // A client that no longer exists reloads the overview, whose user list then drops its card.
    if (gone_on_server(app, m.result.error())) load_admin_overview(app, gui);
  }
}

void apply_admin_qa_reports_loaded(App& app, GuiContext& gui, AdminQaReportsLoaded& m) {
  AdminView& v = app.admin_view;
  // The spinner stops when the newest load answers, even if that reply is then dropped for being
  // about another client.
  if (m.seq >= v.qa_started) app.admin_qa_loading = false;  // the newest load is over
  if (m.seq < v.qa_applied || m.client_id != app.selected_client_id.value_or("")) return;
  v.qa_applied = m.seq;
  if (m.result.ok()) {
    take_listed(app, app.admin_qa_reports, m.result.value());
  } else {
    handle_cloud_error(app, gui, m.result.error());
  }
}

void apply_admin_research_loaded(App& app, GuiContext& gui, AdminResearchLoaded& m) {
  AdminView& v = app.admin_view;
  // No loading flag is cleared here; only the sequence and the selected client decide whether the
  // reply is applied.
  if (m.seq < v.research_applied || m.client_id != app.selected_client_id.value_or("")) return;
  v.research_applied = m.seq;
  if (m.result.ok()) {
    take_listed(app, app.admin_research_reports, m.result.value());
  } else {
    handle_cloud_error(app, gui, m.result.error());
  }
}

// Registers one applier per message type; a type with no applier registered here is not handled by
// this file.
void install_admin_appliers() {
  AppHooks& h = app_hooks();
  h.set_applier<AdminLoaded>(apply_admin_loaded);
  h.set_applier<AdminActionFinished>(apply_admin_action_finished);
  h.set_applier<DevicesLoaded>(apply_devices_loaded);
  h.set_applier<AdminQaReportsLoaded>(apply_admin_qa_reports_loaded);
  h.set_applier<AdminResearchLoaded>(apply_admin_research_loaded);
}

}  // namespace vm

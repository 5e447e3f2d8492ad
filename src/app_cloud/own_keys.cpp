#include "app_cloud/own_keys.h"

#include <algorithm>

#include <fmt/format.h>
#include <imgui_internal.h>

#include <chrono>

#include "app/fonts.h"
#include "app/widgets.h"
#include "cloud/api.h"
#include "cloud/device.h"
#include "platform/open_url.h"
#include "platform/utf8.h"

namespace vm {

namespace {

constexpr float kSpinner = 16.f;

bool blank(std::string_view s) { return trim_white_space(s).empty(); }

// The text for the status line of a successful request, or its failure as it came.
CloudResult<std::string> said(const CloudResult<Unit>& r, std::string text) {
  if (!r.ok()) return Err{r.error()};
  return text;
}

// The card's header: the title, and at the right end the state's pill with a spinner to
// its left while a request runs.
void key_card_header(const char* title, const KeyPill& pill, bool busy, GuiContext& gui, const Palette& p) {
  push_font(16, true);
  ImGui::AlignTextToFramePadding();
  colored_text(title, p[10]);
  pop_font();
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  place_at_right(pill_width(pill.text) + (busy ? scaled(kSpinner) + gap : 0.f));
  const float y = ImGui::GetCursorPosY();
  if (busy) {
    spinner_in_line(scaled(kSpinner), p[8]);
    ImGui::SameLine();
    gui.request_repaint_after(std::chrono::milliseconds(100));
  }
  ImGui::SetCursorPosY(y + (ImGui::GetFrameHeight() - ImGui::GetTextLineHeight()) / 2);
  draw_pill(pill.text, p[pill.fill], p[pill.text_color]);
}

void intro(std::string_view text, const Palette& p) { styled_text_wrapped(text, 12.5f, p[12]); }

// A label in `room` (when wider than its text): a label that changes with the card's state
// keeps the room of its longest text, so the field and buttons after it stay put.
void label(const char* text, float room = 0.f) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(text);
  if (const float pad = room - ImGui::GetItemRectSize().x; pad > 0) {
    ImGui::SameLine(0, 0);
    ImGui::Dummy(ImVec2(pad, 0));
  }
}

bool button(const char* label, bool enabled) {
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::Button(label);
  if (!enabled) ImGui::EndDisabled();
  return clicked && enabled;
}

// Text in the link colour, without a frame, that opens the address when clicked.
void link(App& app, const char* text, const char* url, const Palette& p) {
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[10]));
  for (ImGuiCol c : {ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive})
    ImGui::PushStyleColor(c, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.f);
  const bool clicked = ImGui::Button(text);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (!clicked) return;
  if (auto r = open_url(url); !r) app.error = fmt::format("Could not open the link: {}", r.error());
}

float text_width(const char* text) { return ImGui::CalcTextSize(text, nullptr, true).x; }

float key_checkbox_width(const char* text) {
  return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + text_width(text);
}

// The buttons row of a stored key: the switch, the test and the removal.
void key_buttons_row(const char* use_label, const char* test_label, const char* remove_label, bool enabled, bool busy,
                     KeyCardRequests& asked) {
  add_space(4);
  FlowRow row;
  if (busy) ImGui::BeginDisabled();
  bool use = enabled;
  row.next(key_checkbox_width(use_label));
  if (ImGui::Checkbox(use_label, &use) && !busy) asked.set_enabled = use;
  row.next(button_width(test_label));
  if (ImGui::Button(test_label) && !busy) asked.test = true;
  row.next(button_width(remove_label));
  if (ImGui::Button(remove_label) && !busy) asked.remove = true;
  if (busy) ImGui::EndDisabled();
}

}  // namespace

KeyPill scrapeless_pill(const std::optional<OwnKey>& key) {
  if (key && key->active) return {fmt::format("In use \u00b7 ends in {}", key->last4), 14, 16};
  if (key && key->set) return {fmt::format("Saved (off) \u00b7 ends in {}", key->last4), 3, 12};
  return {"Using Velmora's key", 3, 12};
}

KeyPill dfs_pill(const std::optional<OwnDfsKey>& login) {
  if (login && login->active) return {fmt::format("In use \u00b7 {}", login->login_hint), 14, 16};
  if (login && login->set) return {fmt::format("Saved (off) \u00b7 {}", login->login_hint), 3, 12};
  return {"Using Velmora's account", 3, 12};
}

KeyCardRequests draw_scrapeless_key_panel(App& app, GuiContext& gui, const Palette& p) {
  KeyCardRequests asked;
  const std::optional<OwnKey>& key = app.account->own_key;
  const bool set = key && key->set;
  const bool busy = app.own_key_busy;
  begin_frame(card_style(p));
  key_card_header("Your API Keys: Scrapeless (searches + QA)", scrapeless_pill(key), busy, gui, p);
  intro("Optional: run cloud searches and QA checks on your own Scrapeless account. Runs on your key don't count "
        "toward your daily limits. The key is encrypted on the Velmora server and never shown again.",
        p);
  add_space(6);
  {
    const char* field_label = set ? "Replace key:" : "Scrapeless API key:";
    const float label_room = widest_text({"Replace key:", "Scrapeless API key:"});
    FlowRow row;
    row.next(label_room);
    label(field_label, label_room);
    row.next(scaled(320));
    ImGui::SetNextItemWidth(scaled(320));
    input_text("##own_key_input", app.own_key_input, "paste it from Scrapeless: Dashboard > API Key",
               ImGuiInputTextFlags_Password);
    row.next(button_width("Test & Save"));
    if (button("Test & Save##own_key_save", !busy && !blank(app.own_key_input))) asked.save = true;
    row.next(button_width("Get a key"));
    link(app, "Get a key", kScrapelessSite, p);
  }
  if (set) key_buttons_row("Use my key", "Test Key", "Remove Key", key->enabled, busy, asked);
  end_frame();
  return asked;
}

KeyCardRequests draw_dfs_key_panel(App& app, GuiContext& gui, const Palette& p) {
  KeyCardRequests asked;
  const std::optional<OwnDfsKey>& login = app.account->own_dfs_key;
  const bool busy = app.dfs_key_busy;
  begin_frame(card_style(p));
  key_card_header("Your API Keys: DataForSEO (Velmora Research)", dfs_pill(login), busy, gui, p);
  intro("Optional: run Velmora Research (YouTube competitor analysis, keyword volume and ideas) on your own "
        "DataForSEO account. Runs on your account don't count toward your daily limits. Saved encrypted on the "
        "Velmora server.",
        p);
  add_space(6);
  {
    FlowRow row;
    row.next(text_width("API login:"));
    label("API login:");
    row.next(scaled(200));
    ImGui::SetNextItemWidth(scaled(200));
    input_text("##dfs_login_input", app.dfs_login_input, "you@company.com");
    row.next(text_width("API password:"));
    label("API password:");
    row.next(scaled(170));
    ImGui::SetNextItemWidth(scaled(170));
    input_text("##dfs_password_input", app.dfs_password_input, nullptr, ImGuiInputTextFlags_Password);
    row.next(button_width("Test & Save"));
    const bool ready = !busy && !blank(app.dfs_login_input) && !blank(app.dfs_password_input);
    if (button("Test & Save##dfs_save", ready)) asked.save = true;
    row.next(button_width("Where to find these"));
    link(app, "Where to find these", kDataForSeoApiAccess, p);
  }
  if (login && login->set)
    key_buttons_row("Use my DataForSEO account", "Test / Show Balance", "Remove", login->enabled, busy, asked);
  end_frame();
  return asked;
}

void draw_own_key_cards(App& app, GuiContext& gui, const Palette& p) {
  if (!app.account || !app.account->own_keys_allowed) return;
  const KeyCardRequests scrapeless = draw_scrapeless_key_panel(app, gui, p);
  add_space(10);
  start_own_key_action(app, gui, scrapeless);
  const KeyCardRequests dfs = draw_dfs_key_panel(app, gui, p);
  add_space(10);
  start_dfs_key_action(app, gui, dfs);
}

// ---- Scrapeless ----

void start_own_key_action(App& app, GuiContext& gui, const KeyCardRequests& asked) {
  if (app.own_key_busy) return;
  if (asked.save) {
    std::string key(trim_white_space(app.own_key_input));
    if (key.empty()) return;
    app.own_key_busy = true;
    spawn_session_work(app, gui, [key = std::move(key)](CloudConn conn, WorkerLink<AppMessage> link) {
      own_key_save_job(std::move(conn), key, std::move(link));
    });
  } else if (asked.set_enabled) {
    app.own_key_busy = true;
    spawn_session_work(app, gui, [v = *asked.set_enabled](CloudConn conn, WorkerLink<AppMessage> link) {
      own_key_toggle_job(std::move(conn), v, std::move(link));
    });
  } else if (asked.test) {
    app.own_key_busy = true;
    spawn_session_work(app, gui, [](CloudConn conn, WorkerLink<AppMessage> link) {
      own_key_test_job(std::move(conn), std::move(link));
    });
  } else if (asked.remove) {
    start_remove_own_api_key(app, gui);
  }
}

void start_remove_own_api_key(App& app, GuiContext& gui) {
  if (app.own_key_busy) return;
  app.own_key_busy = true;
  spawn_session_work(app, gui, [](CloudConn conn, WorkerLink<AppMessage> link) {
    own_key_remove_job(std::move(conn), std::move(link));
  });
}

void own_key_save_job(CloudConn conn, std::string key, WorkerLink<AppMessage> link) {
  link.post(OwnKeyResult{said(api_save_own_key(conn, key), "Your API key works and is saved.")});
}

void own_key_toggle_job(CloudConn conn, bool enabled, WorkerLink<AppMessage> link) {
  link.post(OwnKeyResult{
      said(api_set_own_key_enabled(conn, enabled), enabled ? "Using your API key" : "Using Velmora's key")});
}

void own_key_test_job(CloudConn conn, WorkerLink<AppMessage> link) {
  link.post(OwnKeyResult{said(api_test_own_key(conn), "Your API key works.")});
}

void own_key_remove_job(CloudConn conn, WorkerLink<AppMessage> link) {
  link.post(OwnKeyResult{said(api_remove_own_key(conn), "Your API key was removed.")});
}

// ---- DataForSEO ----

CloudResult<std::string> run_dfs_key_operation(const CloudConn& conn, const DfsKeyOperation& op) {
  struct Run {
    const CloudConn& conn;
    CloudResult<std::string> operator()(const DfsSave& s) const {
      auto r = api_save_dfs_login(conn, s.login, s.password);
      if (!r.ok()) return Err{r.error()};
      return fmt::format("DataForSEO login works and is saved (balance ${:.2f}).", r.value());
    }
    CloudResult<std::string> operator()(const DfsTest&) const {
      auto r = api_test_dfs_login(conn);
      if (!r.ok()) return Err{r.error()};
      return fmt::format("DataForSEO login works \u2014 balance ${:.2f}", r.value());
    }
    CloudResult<std::string> operator()(const DfsRemove&) const {
      return said(api_remove_dfs_login(conn), "DataForSEO login removed.");
    }
    CloudResult<std::string> operator()(const DfsSetEnabled& s) const {
      return said(api_set_dfs_login_enabled(conn, s.enabled),
                  s.enabled ? "Using your DataForSEO account" : "Using Velmora's research account");
    }
  };
  return std::visit(Run{conn}, op);
}

void start_dfs_key_action(App& app, GuiContext& gui, const KeyCardRequests& asked) {
  if (asked.save) {
    std::string login(trim_white_space(app.dfs_login_input));
    std::string password(trim_white_space(app.dfs_password_input));
    if (login.empty() || password.empty()) return;
    spawn_dfs_key_job(app, gui, DfsSave{std::move(login), std::move(password)});
  } else if (asked.test) {
    spawn_dfs_key_job(app, gui, DfsTest{});
  } else if (asked.remove) {
    spawn_dfs_key_job(app, gui, DfsRemove{});
  } else if (asked.set_enabled) {
    spawn_dfs_key_job(app, gui, DfsSetEnabled{*asked.set_enabled});
  }
}

void spawn_dfs_key_job(App& app, GuiContext& gui, DfsKeyOperation op) {
  if (app.dfs_key_busy) return;
  app.dfs_key_busy = true;
  spawn_session_work(app, gui, [op = std::move(op)](CloudConn conn, WorkerLink<AppMessage> link) {
    run_cloud_job(std::move(conn), op, std::move(link));
  });
}

void run_cloud_job(CloudConn conn, DfsKeyOperation op, WorkerLink<AppMessage> link) {
  link.post(DataForSeoKeyResult{run_dfs_key_operation(conn, op)});
}

}  // namespace vm

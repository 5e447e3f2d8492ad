#include "app_admin/admin_tab.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/fonts.h"
#include "app/hooks.h"
#include "app/shell.h"
#include "app/widgets.h"
#include "app_admin/admin.h"
#include "app_admin/app_admin.h"
#include "app_cloud/qa_check.h"
#include "app_cloud/qa_view.h"
#include "app_research/charts.h"
#include "app_research/format.h"
#include "app_research/research.h"

namespace vm {

namespace {

// A card not drawn yet is taken to be this high until it is drawn and measured.
constexpr float kEstimatedCard = 150.f;
// Cards this far outside the view are still drawn, so a short scroll finds them measured.
constexpr float kDrawMargin = 200.f;
constexpr float kCardGap = 6.f;
// A client's notes take at most this many lines of the card, the rest shown on hover.
constexpr int kCardNoteLines = 4;
// The scroll bar's grab never shrinks below what a pointer can hold, however long the list.
constexpr float kScrollGrabMin = 32.f;

using ListLayout = AdminView::ListLayout;

// What changes a card's height besides its record: its open computers panel (and how many
// computers it lists), its delete question, and the buttons it shows (none to suspend or
// delete the admin's own account; the e-mail links only when the server sends e-mail).
uint32_t card_state(const App& app, const AdminUser& u) {
  const bool open = app.devices_client_id == u.id;
  const bool own = app.account && app.account->user.id == u.id;
  const bool email = app.admin_overview && app.admin_overview->email_ready;
  uint32_t state = (open ? 1u : 0u) | (app.delete_confirm_id == u.id ? 2u : 0u) | (own ? 4u : 0u) | (email ? 8u : 0u);
  if (open) state |= (app.own_device_remove_asked ? 16u : 0u) | uint32_t(app.client_devices.size()) << 5;
  return state;
}

// The card's height as measured for this width, state and record, if it was.
std::optional<float> measured_height(const ListLayout& l, const std::string& id, float width, uint32_t state,
                                     uint64_t fingerprint) {
  auto it = l.heights.find(id);
  if (it == l.heights.end() || it->second.width != width || it->second.state != state ||
      it->second.fingerprint != fingerprint)
    return std::nullopt;
  return it->second.height;
}

float card_height(const App& app, uint32_t index, float width) {
  const AdminUser& u = app.admin_users[index];
  return measured_height(app.admin_view.list, u.id, width, card_state(app, u), app.admin_view.cards[index].fingerprint)
      .value_or(scaled(kEstimatedCard));
}

// The scroll that puts the card of that client `offset` below the view's top, the list
// beginning at `list_top`; when the client is gone, the card that took its place (the
// `at`-th shown) stands in.
float scroll_to_card(App& app, const std::string& id, size_t at, float offset, float list_top) {
  const ListLayout& l = app.admin_view.list;
  const std::vector<uint32_t>& shown = shown_clients(app);
  if (shown.empty()) return 0.f;
  at = std::min(at, shown.size() - 1);
  for (size_t i = 0; i < shown.size(); ++i)
    if (app.admin_users[shown[i]].id == id) {
      at = i;
      break;
    }
  float top = list_top;
  for (size_t i = 0; i < at; ++i) top += card_height(app, shown[i], l.width) + scaled(kCardGap);
  return std::max(0.f, top - offset);
}

// Where the scroll area must start this frame, decided before it begins: up to the editor
// just opened when it is out of sight; back to the place the editor was opened from when it
// closed; or, when the list was replaced or a card above the view was measured anew, so that
// the cards in view stay at their places on screen. `asked` is where the area would start
// without this (the user's wheel or bar): what keeps the cards in place adds to it.
std::optional<float> admin_scroll_target(App& app, float asked) {
  AdminView& v = app.admin_view;
  ListLayout& l = v.list;
  if (v.scroll_to_editor) {
    v.scroll_to_editor = false;
    if (app.client_editor_open && l.drawn && l.editor_top < l.scroll) return l.editor_top;
  }
  if (!app.client_editor_open && l.editor_drawn && l.drawn) {
    const std::optional<AdminView::Place> back = std::exchange(v.editor_return, std::nullopt);
    // The editor's room above the list is gone from this frame on.
    if (back) return scroll_to_card(app, back->id, 0, back->offset, l.list_top - (l.filter_top - l.editor_top));
  }
  const float shift = std::exchange(l.shift, 0.f);
  if (!l.drawn || l.version == v.users_version || l.anchor_id.empty()) {
    // (A view moved up past the card measured anew shows nothing that moved with it.)
    if (shift != 0.f && asked > l.shift_from) return std::max(0.f, asked + shift);
    return std::nullopt;
  }
  return std::max(0.f, scroll_to_card(app, l.anchor_id, l.anchor_at, l.anchor_offset, l.list_top) + asked - l.scroll);
}

// Brings the heading of a section asked for to the view's top: called where its heading
// begins. The cards it scrolls past are measured as they come into view, which moves the
// heading; it follows for a few frames until it stands still.
void bring_section_into_view(App& app, GuiContext& gui, AdminView::Section section) {
  AdminView& v = app.admin_view;
  if (v.scroll_to_section != section) return;
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const float target = std::max(0.f, ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y);
  constexpr int kFrames = 12;
  if (std::abs(ImGui::GetScrollY() - std::min(target, w->ScrollMax.y)) <= 0.5f || ++v.section_frames > kFrames) {
    v.scroll_to_section = AdminView::Section::None;
    return;
  }
  ImGui::SetScrollY(target);
  gui.request_repaint();
}

Rgba colour(const Palette& p, uint8_t index) { return index == 255 ? kWhite : p[index]; }

// A button of the small kind: a little padding above and below, so no letter is cut.
// `width` wide when given, else as wide as its label.
bool small_button(const char* label, float width = 0.f) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 1.f));
  const bool pressed = ImGui::Button(label, ImVec2(width, 0));
  ImGui::PopStyleVar();
  return pressed;
}

// A small button placed in a row that wraps, in `room` when that is wider than its label;
// true when pressed.
bool flow_button(FlowRow& row, const char* label, const char* hover = nullptr, float room = 0.f) {
  const float width = std::max(room, button_width(label));
  row.next(width);
  const bool pressed = small_button(label, width);
  if (hover) hover_text(hover);
  return pressed;
}

void flow_pill(FlowRow& row, const Palette& p, const CardBadge& b) {
  row.next(pill_width(b.text));
  draw_pill(b.text, colour(p, b.fill), colour(p, b.color));
}

// A scroll area lays itself out from the size its content had in the frame before; when
// that size changed (a card measured), one more frame shows it settled.
void settle_child_next_frame(GuiContext& gui) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const float height = IM_FLOOR(w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y);
  if (height != w->ContentSize.y) gui.request_repaint();
}

// ---- The fixed top ----

// The temporary password's notice, folded into the header's lines: its parts follow the
// title and wrap below it, each line of them on the notice's own fill. True when "Dismiss"
// was pressed.
bool draw_notice_parts(const TempPasswordNotice& n, const Palette& p, HeaderFlow& row) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImDrawListSplitter split;
  split.Split(dl, 2);
  split.SetCurrentChannel(dl, 1);
  std::vector<ImRect> lines;  // the parts' extent on each line, in screen coordinates
  auto placed = [&] {
    const ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (!lines.empty() && r.Min.y < lines.back().Max.y && r.Max.y > lines.back().Min.y) {
      lines.back().Add(r);
    } else {
      lines.push_back(r);
    }
  };
  auto text = [&](std::string_view t, float size, Rgba color, bool bold, bool mono = false) {
    push_font(size, bold, mono);
    row.next(measure_text(t, size, bold, mono), ImGui::GetFontSize());
    colored_text(t, color);
    pop_font();
    placed();
  };
  auto button = [&](const char* label) {
    row.next(button_width(label), ImGui::GetFontSize() + 2.f);  // a small button's height
    const bool pressed = small_button(label);
    placed();
    return pressed;
  };
  text(fmt::format("Temporary password for {}:", n.email), kTextSizes.body, p[11], true);
  text(n.password.view(), 15, p[16], true, true);
  if (button("Copy##temp_password")) {
    // Put together in place (no formatting buffer keeps a copy) and wiped once handed over.
    std::string both;
    both.reserve(n.email.size() + n.password.size() + 20);
    both.append("Email: ").append(n.email).append("\nPassword: ").append(n.password.view());
    ImGui::SetClipboardText(both.c_str());
    wipe(both);
  }
  text("Shown once \u2014 send it to the client.", 12, p[12], false);
  const bool dismiss = button("Dismiss##temp_password");
  split.SetCurrentChannel(dl, 0);
  const ImVec2 pad = scaled(ImVec2(5, 2));
  for (const ImRect& r : lines) {
    const ImVec2 a(r.Min.x - pad.x, r.Min.y - pad.y), b(r.Max.x + pad.x, r.Max.y + pad.y);
    dl->AddRectFilled(a, b, to_u32(p[14]), scaled(8));
    dl->AddRect(a, b, to_u32(p[15]), scaled(8), 0, scaled(1.5f));
  }
  split.Merge(dl);
  return dismiss;
}

void draw_header(App& app, GuiContext& gui, const Palette& p) {
  const ImVec2 start = ImGui::GetCursorPos();
  const float frame_h = ImGui::GetFrameHeight();
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  const float right = ImGui::GetWindowContentRegionMax().x;
  const float refresh_w = button_width("Refresh");
  const float new_w = measure_text("+ New Client", kTextSizes.body, true) + ImGui::GetStyle().FramePadding.x * 2;
  const float x = right - refresh_w - gap - new_w;
  const float spin = frame_h - scaled(4);
  // From the right edge of the first line: the spinner's place (kept while idle, so nothing
  // moves when it shows), "+ New Client" and "Refresh".
  if (app.admin_busy) {
    ImGui::SetCursorPos(ImVec2(x - gap - spin, start.y + scaled(2)));
    spinner(spin, p[10]);
  }
  ImGui::SetCursorPos(ImVec2(x, start.y));
  const bool add = styled_button("+ New Client", p[7], p[8]);
  ImGui::SameLine();
  ImGui::SetCursorPos(ImVec2(right - refresh_w, start.y));
  ImGui::BeginDisabled(app.admin_busy);
  const bool refresh = ImGui::Button("Refresh##admin");
  ImGui::EndDisabled();
  const float below_buttons = ImGui::GetCursorPosY();

  // Then, from the left: the title and a waiting temporary password, which takes a line of
  // its own only when the first one has no room, so the list keeps its height.
  ImGui::SetCursorPos(start);
  HeaderFlow row(x - gap - spin - gap, right);
  push_font(18, true);
  row.next(measure_text("Clients", 18, true), ImGui::GetFontSize());
  colored_text("Clients", p[10]);
  pop_font();
  bool dismiss = false;
  if (app.temp_password_notice) dismiss = draw_notice_parts(*app.temp_password_notice, p, row);
  ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY(), below_buttons));
  if (dismiss) app.temp_password_notice.reset();
  if (add) {
    const ListLayout& l = app.admin_view.list;
    if (!app.client_editor_open) app.admin_view.editor_return = AdminView::Place{l.anchor_id, l.anchor_offset};
    open_new_client(app);
  }
  if (refresh) load_admin_overview(app, gui);
}

void draw_overview_row(const App& app, const Palette& p) {
  if (!app.admin_overview) return;
  FlowRow row;
  for (const CardBadge& b : overview_badges(*app.admin_overview)) flow_pill(row, p, b);
}

void draw_settings_card(App& app, GuiContext& gui, const Palette& p) {
  const AdminOverview& o = *app.admin_overview;
  begin_frame(card_style(p));
  bool allow = o.settings.allow_own_keys;
  std::optional<bool> chosen;
  {
    FlowRow row;
    ImGui::AlignTextToFramePadding();
    flow_text(row, "Settings", kTextSizes.body, p[10], true);
    const char* label = "Let clients use their own API keys (Scrapeless + DataForSEO)";
    row.next(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + measure_text(label, kTextSizes.body));
    ImGui::BeginDisabled(app.admin_busy);
    if (ImGui::Checkbox("Let clients use their own API keys (Scrapeless + DataForSEO)##admin_own_keys", &allow))
      chosen = allow;
    ImGui::EndDisabled();
  }
  styled_text_wrapped("When off, the API key option is hidden in the app for everyone except clients you set to \"Allow\". "
          "Runs on a client's own key don't count toward their daily or monthly limits.",
          12, p[13]);
  bool test_email = false;
  {
    FlowRow row;
    flow_text(row, "Email", kTextSizes.body, p[10], true);
    if (o.email_ready) {
      const char* text =
          "Welcome, password reset, password changed, paused / reactivated and renewal reminder emails are on.";
      flow_text(row, text, 12, p[13]);
      row.next(button_width("Send Test Email to Me"));
      ImGui::BeginDisabled(app.admin_busy);
      test_email = ImGui::Button("Send Test Email to Me");
      ImGui::EndDisabled();
    } else {
      ImGui::SameLine();
      styled_text_wrapped("Add RESEND_API_KEY and MAIL_FROM to the server's Railway variables to send account emails.", 12, p[19]);
    }
  }
  end_frame();
  if (test_email) start_send_test_email(app, gui);
  if (chosen) start_save_settings(app, gui, *chosen);
}

// ---- Client editor ----

// A choice of the editor; picked, it is sent even when the text it replaces came too long to
// keep.
bool radio(const char* label, ClientForm& f, std::string& field, ClientText bit, const char* value) {
  if (!ImGui::RadioButton(label, field == value)) return false;
  field = value;
  f.held &= uint8_t(~bit);
  return true;
}

// Beside a text the window could not keep whole: why it cannot be changed here.
void held_note(const ClientForm& f, ClientText bit, const Palette& p, bool same_line = true) {
  if (!(f.held & bit)) return;
  if (same_line) ImGui::SameLine();
  styled_text(fmt::format("Too long to edit here (over {} characters): saving leaves it as it is.", kMaxKeptChars), 12,
              p[19]);
}

// A one-line text field of the editor: read-only, with the note, for a text not kept whole.
void form_field(ClientForm& f, ClientText bit, const char* id, std::string& value, float width, const Palette& p,
                const char* hint = nullptr) {
  ImGui::SetNextItemWidth(scaled(width));
  input_text(id, value, hint, f.held & bit ? ImGuiInputTextFlags_ReadOnly : 0);
  held_note(f, bit, p);
}

void drag_limit(const char* id, int64_t& value, int64_t max) {
  static constexpr int64_t kMin = -1;
  ImGui::SetNextItemWidth(scaled(90));
  ImGui::DragScalar(id, ImGuiDataType_S64, &value, 1.0f, &kMin, &max, nullptr, ImGuiSliderFlags_AlwaysClamp);
}

// A limit's caption in a place as wide as its longest form, so what follows stays put while
// the value changes.
void cap_caption(int64_t value, const char* unit, const Palette& p) {
  float room = 0;
  for (int64_t v : {int64_t(-1), int64_t(0), int64_t(1'000'000)})
    room = std::max(room, measure_text(format_cap(v, unit), 12));
  styled_text(format_cap(value, unit), 12, p[13]);
  ImGui::SameLine(0, 0);
  ImGui::Dummy(ImVec2(std::max(0.f, room - ImGui::GetItemRectSize().x), 1));
}

void limit_row(const char* id, const Palette& p, int64_t& daily, int64_t& monthly) {
  ImGui::PushID(id);
  ImGui::AlignTextToFramePadding();
  styled_text("per day", 12, p[13]);
  ImGui::SameLine();
  drag_limit("##day", daily, 1'000'000);
  ImGui::SameLine();
  cap_caption(daily, "day", p);
  ImGui::SameLine(0, scaled(12));
  styled_text("per month", 12, p[13]);
  ImGui::SameLine();
  drag_limit("##month", monthly, 1'000'000);
  ImGui::SameLine();
  cap_caption(monthly, "month", p);
  ImGui::PopID();
}

void form_label(const char* text) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  if (*text) ImGui::TextUnformatted(text);
  ImGui::TableNextColumn();
}

// ---- Client cards ----

enum class CardPress : uint8_t {
  None, Edit, Status, Paid, Reset, SetupLink, ResetLink, Computers, SignOut, QaReports, Research, Delete, ConfirmDelete, Keep,
  RemoveDevice, AskRemoveOwnDevice, KeepOwnDevice
};

struct Press {
  CardPress kind = CardPress::None;
  uint32_t index = 0;
  Device device;
};

void draw_client_devices(const App& app, const Palette& p, uint32_t index, Press& press) {
  styled_text("Computers signed in", kTextSizes.body, p[11], true);
  if (app.client_devices.empty()) styled_text("None right now (or still loading).", 12, p[13]);
  for (size_t i = 0; i < app.client_devices.size(); ++i) {
    const Device& d = app.client_devices[i];
    ImGui::PushID(int(i));
    FlowRow row;
    flow_text(row, d.name, kTextSizes.body, p[11], true);
    if (d.current) flow_pill(row, p, CardBadge{"This computer", 9, 255});
    if (d.legacy) flow_pill(row, p, CardBadge{"OLDER APP", 17, 19});
    const std::string line = fmt::format("{}last used {} \u00b7 first seen {}",
                                         d.app_version.empty() ? std::string() : fmt::format("v{} \u00b7 ", d.app_version),
                                         d.last_seen.value_or(""), d.first_seen.value_or(""));
    flow_text(row, line, 12, p[13]);
    if (d.current && app.own_device_remove_asked == d.id) {
      flow_text(row, "Removing this computer signs this window out.", kTextSizes.body, p[22]);
      if (flow_button(row, "Remove and Sign Out")) press = {CardPress::RemoveDevice, index, d};
      if (flow_button(row, "Keep")) press = {CardPress::KeepOwnDevice, index, d};
    } else if (d.current) {
      if (flow_button(row, "Remove", "Signs this computer out, this window too, and frees the slot"))
        press = {CardPress::AskRemoveOwnDevice, index, d};
    } else if (flow_button(row, "Remove", "Signs this computer out and frees the slot")) {
      press = {CardPress::RemoveDevice, index, d};
    }
    ImGui::PopID();
  }
  styled_text("A computer unused for 30 days frees its slot on its own.", 11.5f, p[13]);
}

void draw_admin_client_actions(const App& app, const Palette& p, const AdminUser& u, bool own, uint32_t index,
                               Press& press) {
  FlowRow row;
  auto on = [&](CardPress kind) { press = Press{kind, index, {}}; };
  if (flow_button(row, "Edit")) on(CardPress::Edit);
  if (!own && flow_button(row, u.status == "active" ? "Suspend" : "Activate", nullptr, widest_button({"Suspend", "Activate"})))
    on(CardPress::Status);
  if (flow_button(row, u.paid ? "Mark Unpaid" : "Mark Paid", nullptr, widest_button({"Mark Unpaid", "Mark Paid"})))
    on(CardPress::Paid);
  if (flow_button(row, "Reset Password")) on(CardPress::Reset);
  if (app.admin_overview && app.admin_overview->email_ready) {
    if (flow_button(row, "Email Setup Link", "Resend the welcome email with a 3-day link to set their password"))
      on(CardPress::SetupLink);
    if (flow_button(row, "Email Reset Link", "Email a 2-hour password reset link")) on(CardPress::ResetLink);
  }
  const bool open = app.devices_client_id == u.id;
  const std::string computers = fmt::format("Computers ({}){}###computers", u.devices, open ? " \u00b7 hide" : "");
  const float computers_w = button_width(fmt::format("Computers ({}) \u00b7 hide", u.devices));
  row.next(computers_w);
  if (small_button(computers.c_str(), computers_w)) on(CardPress::Computers);
  hover_text("See and remove the computers this client is signed in on");
  if (flow_button(row, "Sign Out Everywhere",
                  "Ends this client's sessions on every computer and frees all their computer slots"))
    on(CardPress::SignOut);
  if (flow_button(row, "QA Reports")) on(CardPress::QaReports);
  if (flow_button(row, "Research", "Show this client's Velmora Research reports")) on(CardPress::Research);
  if (own) return;
  if (app.delete_confirm_id != u.id) {
    if (flow_button(row, "Delete")) on(CardPress::Delete);
  } else {
    flow_text(row, "Delete this client and all their QA reports?", kTextSizes.body, p[22]);
    if (flow_button(row, "Yes, delete")) on(CardPress::ConfirmDelete);
    if (flow_button(row, "Keep")) on(CardPress::Keep);
  }
}

void draw_client_card(const App& app, const Palette& p, const AdminUser& u, const ClientCardText& t, bool own,
                      uint32_t index, Press& press) {
  begin_frame(card_style(p));
  {
    FlowRow row;
    flow_text(row, t.email, 14.5f, p[11], true);
    if (!t.name.empty()) flow_text(row, t.name, kTextSizes.body, p[12]);
    for (const CardBadge& b : t.badges) flow_pill(row, p, b);
  }
  styled_text_wrapped(t.usage, 12.5f, p[12]);
  styled_text_wrapped(t.limits, 12, p[13]);
  styled_text_wrapped(t.sign_in, 11.5f, p[13]);
  if (!t.notes.empty()) {
    push_font(12, false, false, /*italic=*/true);
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[13]));
    wrapped_text_lines(t.notes, kCardNoteLines);
    ImGui::PopStyleColor();
    pop_font();
  }
  add_space(4);
  draw_admin_client_actions(app, p, u, own, index, press);
  // The computers panel opens below the buttons: "Computers" stays under the pointer, to
  // close it again.
  if (app.devices_client_id == u.id) {
    add_space(4);
    begin_frame(FrameStyle{p[3], p[3], 0.f, Margin::all(8), 8.f, true});
    draw_client_devices(app, p, index, press);
    end_frame();
  }
  end_frame();
}

void apply_press(App& app, GuiContext& gui, const Press& press) {
  if (press.kind == CardPress::None || press.index >= app.admin_users.size()) return;
  const AdminUser user = app.admin_users[press.index];  // the list may change below
  switch (press.kind) {
    case CardPress::None: break;
    case CardPress::Edit: open_edit_client(app, user); break;
    case CardPress::Status: start_client_action(app, gui, user, ClientAction::ToggleStatus); break;
    case CardPress::Paid: start_client_action(app, gui, user, ClientAction::TogglePaid); break;
    case CardPress::Reset: start_client_action(app, gui, user, ClientAction::ResetPassword); break;
    case CardPress::SetupLink: start_client_action(app, gui, user, ClientAction::SendSetupLink); break;
    case CardPress::ResetLink: start_client_action(app, gui, user, ClientAction::SendResetLink); break;
    case CardPress::Computers: toggle_client_devices(app, gui, user); break;
    case CardPress::SignOut: start_client_action(app, gui, user, ClientAction::SignOutEverywhere); break;
    case CardPress::QaReports:
    case CardPress::Research: {
      const bool qa = press.kind == CardPress::QaReports;
      if (qa) {
        show_client_qa_reports(app, gui, user);
      } else {
        show_client_research(app, gui, user);
      }
      // The list asked for loads below every card: the view goes to it.
      if (app.selected_client_id == user.id) {
        app.admin_view.scroll_to_section = qa ? AdminView::Section::QaReports : AdminView::Section::Research;
        app.admin_view.section_frames = 0;
        gui.request_repaint();
      }
      break;
    }
    case CardPress::Delete: app.delete_confirm_id = user.id; break;
    case CardPress::ConfirmDelete:
      app.delete_confirm_id.reset();
      start_client_action(app, gui, user, ClientAction::Delete);
      break;
    case CardPress::Keep: app.delete_confirm_id.reset(); break;
    case CardPress::RemoveDevice:
      app.own_device_remove_asked.reset();
      start_remove_device(app, gui, user.id, press.device);
      break;
    case CardPress::AskRemoveOwnDevice: app.own_device_remove_asked = press.device.id; break;
    case CardPress::KeepOwnDevice: app.own_device_remove_asked.reset(); break;
  }
}

void draw_client_filter(App& app, const Palette& p) {
  push_font(15, true);
  ImGui::AlignTextToFramePadding();
  colored_text("Client Accounts", p[11]);
  pop_font();
  ImGui::SameLine();
  ImGui::SetNextItemWidth(scaled(220));
  input_text("##client_filter", app.client_filter, "Filter by email, name, plan...");
}

void draw_client_list(App& app, GuiContext& gui, const Palette& p) {
  const std::vector<uint32_t>& shown = shown_clients(app);
  const std::vector<ClientCardText>& cards = app.admin_view.cards;
  ListLayout& l = app.admin_view.list;
  l.list_top = ImGui::GetCursorPosY();
  l.scroll = ImGui::GetScrollY();
  l.width = IM_FLOOR(ImGui::GetContentRegionAvail().x);
  l.version = app.admin_view.users_version;
  l.drawn = true;
  l.anchor_id.clear();
  if (app.admin_users.empty()) {
    if (!app.admin_busy) styled_text("No clients yet. Press \"+ New Client\" to invite one.", kTextSizes.body, p[13]);
    return;
  }
  const std::string own_id = app.account ? app.account->user.id : std::string();
  const float view_top = l.scroll - scaled(kDrawMargin);
  const float view_bottom = l.scroll + ImGui::GetWindowHeight() + scaled(kDrawMargin);
  Press press;
  float skipped = 0;  // room of cards not drawn, reserved in one piece
  for (size_t at = 0; at < shown.size(); ++at) {
    const uint32_t index = shown[at];
    const AdminUser& u = app.admin_users[index];
    const uint32_t state = card_state(app, u);
    const std::optional<float> known = measured_height(l, u.id, l.width, state, cards[index].fingerprint);
    const float h = known.value_or(scaled(kEstimatedCard));
    const float top = ImGui::GetCursorPosY() + skipped;
    if (l.anchor_id.empty() && top + h > l.scroll) {
      l.anchor_id = u.id;
      l.anchor_at = at;
      l.anchor_offset = top - l.scroll;
    }
    const bool above = l.anchor_id.empty();  // wholly above the view
    // A card above the view already measured as it is keeps that height: measured again far
    // above the window's top, ImGui's rounding of negative places makes each line up to a
    // pixel taller, which is no change of the card.
    if ((above && known) || top + h < view_top || top > view_bottom) {
      skipped += h + scaled(kCardGap);
      continue;
    }
    if (skipped > 0) {
      keep_room(skipped);
      skipped = 0;
    }
    // A card above the view is drawn only to be measured, clipped to the room it was
    // thought to take, so one that grew never shows over the cards below.
    const float screen_top = ImGui::GetCursorScreenPos().y;
    if (above) ImGui::PushClipRect(ImVec2(-FLT_MAX, -FLT_MAX), ImVec2(FLT_MAX, screen_top + h), true);
    ImGui::PushID(u.id.c_str());
    const bool pressed_before = press.kind != CardPress::None;
    draw_client_card(app, p, u, cards[index], !own_id.empty() && u.id == own_id, index, press);
    ImGui::PopID();
    if (above) ImGui::PopClipRect();
    // "Edit": the view comes back to this card, where it is now, when the editor closes.
    if (!pressed_before && press.kind == CardPress::Edit) app.admin_view.editor_return = AdminView::Place{u.id, top - l.scroll};
    const float measured = ImGui::GetItemRectSize().y;
    l.heights[u.id] = ListLayout::Measured{l.width, state, cards[index].fingerprint, measured};
    add_space(kCardGap);
    if (above) {
      // Measured for the first time as it is now (its record changed on a reload, or it was
      // never measured): the cards below keep their places this frame, and the next frame's
      // scroll takes the difference, so no card in view moves.
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() - (measured - h));
      if (l.shift == 0.f) l.shift_from = top;
      l.shift += measured - h;
    }
  }
  if (skipped > 0) keep_room(skipped);
  apply_press(app, gui, press);
}

// ---- Clients' QA reports and research runs ----

void draw_admin_qa_section(App& app, GuiContext& gui, const Palette& p) {
  bring_section_into_view(app, gui, AdminView::Section::QaReports);
  bool show_all = false;
  push_font(15, true);
  ImGui::AlignTextToFramePadding();
  colored_text(admin_qa_heading(app), p[11]);
  pop_font();
  if (!app.selected_client_id.value_or("").empty()) {
    ImGui::SameLine();
    show_all = small_button("Show all clients");
  }
  if (app.admin_qa_loading) {
    ImGui::SameLine();
    spinner_in_line(ImGui::GetTextLineHeight(), p[10]);
  }
  add_space(4);

  if (app.opened_qa_report) {
    bool close = false;
    if (app.admin_view.scroll_to_report && !app.qa_report_loading) {
      ImGui::SetScrollHereY(0.f);
      app.admin_view.scroll_to_report = false;
    }
    begin_frame(card_style(p));
    styled_text("Report", kTextSizes.body, p[10], true);
    place_at_right(button_width("Close"));
    close = small_button("Close##admin_report");
    draw_qa_report(app, gui, p, *app.opened_qa_report, false);
    end_frame();
    add_space(8);
    if (close) app.opened_qa_report.reset();
  }

  std::optional<int64_t> view;
  if (app.admin_qa_reports.empty()) {
    if (!app.admin_qa_loading) styled_text("No QA reports yet.", kTextSizes.body, p[13]);
  } else if (begin_grid("admin_qa_grid", 6, ImVec2(12, 6), true, {0, 0, 1, 2, 1.2f, 0})) {
    grid_header(p, {"Result", "When (UTC)", "Client", "Video", "Search / Rank", ""});
    ImGuiListClipper clipper;
    clipper.Begin(int(app.admin_qa_reports.size()));
    while (clipper.Step()) {
      for (int n = clipper.DisplayStart; n < clipper.DisplayEnd; ++n) {
        const QaReport& r = app.admin_qa_reports[size_t(n)];
        ImGui::PushID(n);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        const QaBadge b = qa_status_badge(p, r.passed ? "pass" : "fail");
        draw_pill(r.passed ? "PASS" : "FAIL", b.fill, b.text);
        ImGui::TableNextColumn();
        styled_text(short_date_time(r.created_at), 12, p[11]);
        ImGui::TableNextColumn();
        fitted_styled_text(r.user_email, 12, p[11]);
        ImGui::TableNextColumn();
        fitted_styled_text(admin_qa_video_text(r), 12, p[11]);
        ImGui::TableNextColumn();
        fitted_styled_text(admin_qa_search_text(r), 12, p[11]);
        ImGui::TableNextColumn();
        ImGui::BeginDisabled(app.qa_report_loading);
        if (small_button("View")) view = r.id;
        ImGui::EndDisabled();
        ImGui::PopID();
      }
    }
    end_grid();
  }
  if (show_all) show_all_clients_qa(app, gui);
  if (view) {
    load_qa_report(app, gui, *view);
    app.admin_view.scroll_to_report = true;
  }
}

void draw_admin_research_section(App& app, GuiContext& gui, const Palette& p) {
  bring_section_into_view(app, gui, AdminView::Section::Research);
  styled_text("Client Velmora Research", 15, p[11], true);
  if (app.admin_research_reports.empty()) {
    styled_text("No research yet.", kTextSizes.body, p[13]);
    return;
  }
  std::optional<int64_t> view;
  if (begin_grid("admin_research_grid", 6, ImVec2(12, 6), true, {0, 1, 1.5f, 0, 0, 0})) {
    grid_header(p, {"When (UTC)", "Client", "Search", "Opportunity", "Volume", ""});
    ImGuiListClipper clipper;
    clipper.Begin(int(app.admin_research_reports.size()));
    while (clipper.Step()) {
      for (int n = clipper.DisplayStart; n < clipper.DisplayEnd; ++n) {
        const ResearchReport& r = app.admin_research_reports[size_t(n)];
        ImGui::PushID(n);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        styled_text(short_date_time(r.created_at), 12, p[11]);
        ImGui::TableNextColumn();
        fitted_styled_text(r.user_email, 12, p[11]);
        ImGui::TableNextColumn();
        fitted_styled_text(admin_research_search_text(r), 12, p[11]);
        ImGui::TableNextColumn();
        styled_text(admin_research_opportunity_text(r), 12, p[11]);
        ImGui::TableNextColumn();
        text_outside(admin_research_volume_text(r));
        ImGui::TableNextColumn();
        if (small_button("View")) view = r.id;
        ImGui::PopID();
      }
    }
    end_grid();
  }
  if (view) view_client_research(app, gui, *view);
}

}  // namespace

void draw_client_editor(App& app, const Palette& p, bool& save_pressed, bool& cancel_pressed) {
  ClientForm& f = app.client_form;
  const bool editing = app.editing_client_id.has_value();
  styled_text(editing ? "Edit Client" : "New Client", 16, p[10], true);
  add_space(6);
  if (begin_grid("admin_form_grid", 2, ImVec2(16, 8), false)) {
    form_label("Email:");
    form_field(f, kClientEmail, "##form_email", f.email, 320, p);
    form_label("Name / Company:");
    form_field(f, kClientName, "##form_name", f.name, 320, p);
    form_label("Plan:");
    form_field(f, kClientPlan, "##form_plan", f.plan, 160, p, "standard");
    form_label("Role:");
    radio("Client##form_role", f, f.role, kClientRole, "user");
    ImGui::SameLine();
    radio("Admin##form_role", f, f.role, kClientRole, "admin");
    if (editing) {
      form_label("Status:");
      radio("Active##form_status", f, f.status, kClientStatus, "active");
      ImGui::SameLine();
      radio("Suspended##form_status", f, f.status, kClientStatus, "suspended");
    }
    form_label("Paid:");
    ImGui::Checkbox("Marked as paid##form_paid", &f.paid);
    form_label("Paid through:");
    form_field(f, kClientPaidUntil, "##form_paid_until", f.paid_until, 110, p, "YYYY-MM-DD");
    ImGui::SameLine();
    styled_text("blank = no end date; access stops after this day", 12, p[13]);
    form_label("");
    styled_text("Limits: -1 = unlimited \u00b7 0 = server default \u00b7 otherwise the number allowed", 12, p[13]);
    form_label("Searches:");
    limit_row("searches", p, f.daily_search_cap, f.monthly_search_cap);
    form_label("QA checks:");
    limit_row("qa", p, f.daily_qa_cap, f.monthly_qa_cap);
    form_label("Research runs:");
    limit_row("research", p, f.daily_research_cap, f.monthly_research_cap);
    form_label("Computers:");
    drag_limit("##form_devices", f.max_devices, 100);
    ImGui::SameLine();
    styled_text(fmt::format("{} signed in at once", format_device_cap(f.max_devices)), 12, p[13]);
    if (!editing) {
      form_label("Welcome email:");
      ImGui::Checkbox("Email the client a link to set their password##form_send_email", &f.send_email);
      form_label("Password:");
      ImGui::SetNextItemWidth(scaled(200));
      input_text("##form_password", f.password, nullptr, ImGuiInputTextFlags_Password);
      ImGui::SameLine();
      styled_text("blank = generate a temporary password", 12, p[13]);
    }
    if (f.own_keys.empty()) f.own_keys = "default";
    form_label("Own API key:");
    radio("Follow setting##form_own_keys", f, f.own_keys, kClientOwnKeys, "default");
    ImGui::SameLine();
    radio("Allow##form_own_keys", f, f.own_keys, kClientOwnKeys, "allow");
    ImGui::SameLine();
    radio("Block##form_own_keys", f, f.own_keys, kClientOwnKeys, "deny");
    form_label("Notes:");
    input_lines("##form_notes", f.notes, 3, nullptr, scaled(420),
                f.held & kClientNotes ? ImGuiInputTextFlags_ReadOnly : 0);
    held_note(f, kClientNotes, p, false);
    end_grid();
  }
  add_space(8);
  if (styled_button(editing ? "Save Client##client_editor" : "Create Client##client_editor", p[7], p[8], ImVec2(0, 0),
                    !app.admin_busy))
    save_pressed = true;
  ImGui::SameLine();
  if (ImGui::Button("Cancel##client_editor")) cancel_pressed = true;
  if (app.admin_view.editor_error) {
    ImGui::SameLine(0, scaled(12));
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[22]));
    text_outside_wrapped(*app.admin_view.editor_error);
    ImGui::PopStyleColor();
  }
}

void draw_admin_tab_body(App& app, GuiContext& gui, const Palette& p) {
  ListLayout& l = app.admin_view.list;
  l.editor_top = ImGui::GetCursorPosY();
  l.editor_drawn = app.client_editor_open;
  if (app.client_editor_open) {
    bool save = false, cancel = false;
    begin_frame(card_style(p));
    draw_client_editor(app, p, save, cancel);
    end_frame();
    add_space(10);
    if (cancel) {
      cancel_client_editor(app);
    } else if (save) {
      submit_client_form(app, gui);
    }
  }
  l.filter_top = ImGui::GetCursorPosY();
  draw_client_filter(app, p);
  add_space(4);
  draw_client_list(app, gui, p);
  add_space(12);
  draw_admin_qa_section(app, gui, p);
  add_space(12);
  draw_admin_research_section(app, gui, p);
}

void draw_admin_tab(App& app, GuiContext& gui, const Palette& p) {
  if (!admin_visible(app)) {
    text_outside(kAdminsOnly);
    return;
  }
  if (!app.admin_loaded) load_admin_overview(app, gui);
  draw_header(app, gui, p);
  // Only the header, with a waiting temporary password folded into it, stays fixed: the
  // figures and the settings scroll away with the list, so a small window still shows
  // several cards.
  ListLayout& l = app.admin_view.list;
  const float area_top = ImGui::GetCursorScreenPos().y;
  const float moved = l.drawn ? area_top - l.area_top : 0.f;
  // The scroll this frame's wheel (or a place asked for in the frame before) gives the area.
  float asked = l.scroll;
  if (ImGuiWindow* area = l.area_id ? ImGui::FindWindowByID(l.area_id) : nullptr)
    asked = area->ScrollTarget.y < FLT_MAX ? area->ScrollTarget.y : area->Scroll.y;
  std::optional<float> y = admin_scroll_target(app, asked);
  if (moved != 0.f && (y || asked > 0.f)) y = std::max(0.f, y.value_or(asked) + moved);
  if (y) ImGui::SetNextWindowScroll(ImVec2(-1.f, *y));
  l.area_top = area_top;
  ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, scaled(kScrollGrabMin));  // the scroll bar is drawn as the area begins
  const bool open = ImGui::BeginChild("admin_scroll", ImVec2(0, 0), false);
  ImGui::PopStyleVar();
  l.area_id = ImGui::GetCurrentWindow()->ID;
  if (open) {
    draw_overview_row(app, p);
    add_space(6);
    if (app.admin_overview) draw_settings_card(app, gui, p);
    add_space(8);
    draw_admin_tab_body(app, gui, p);
    settle_child_next_frame(gui);
  }
  ImGui::EndChild();
}

void install_app_admin() {
  set_tab_body(MainTab::Admin, draw_admin_tab);
  install_admin_appliers();
}

}  // namespace vm

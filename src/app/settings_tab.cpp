/*
 * Draws the Settings tab's body each frame in ImGui's immediate mode. draw_settings_tab lays out
 * the cards in order and calls the account, own-key and QA hooks only when they are registered.
 * Controls write straight into app.config. The defaults card gathers its changes into one flag and
 * saves once after its frame closes, while a provider click saves at once. The diagnostics card
 * reads app.last_diagnostics and draws the rows that diagnostics_rows builds, in that order.
 */
#include "app/settings_tab.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/fonts.h"
#include "app/hooks.h"
#include "app/search_tab.h"
#include "app/widgets.h"
#include "config/app_config.h"
#include "platform/save_dialog.h"
#include "youtube/url.h"

namespace vm {

namespace {

// provider_explanation picks between these three texts; of the two Cloud texts, the own-key one
// shows only when the loaded account has an active own key.
constexpr const char* kDirectText =
    "Direct mode fetches YouTube search pages straight from this computer. Free and fast, but it uses your own IP "
    "and location and can't scroll past the first page. QA checks still run in the cloud.";
constexpr const char* kCloudOwnKeyText =
    "Velmora Cloud fetches YouTube through a residential proxy in the country you choose, with optional "
    "full-browser rendering and scroll passes to rank deeper than page 1. It's running on your own API key.";
constexpr const char* kCloudText =
    "Velmora Cloud fetches YouTube through a residential proxy in the country you choose, with optional "
    "full-browser rendering and scroll passes to rank deeper than page 1. No API key needed \u2014 it runs on your "
    "Velmora account.";

void card_title(const char* title, const Palette& p) { styled_text(title, 16, p[10], true); }

// A provider choice: the current one filled with the accent, the other on the raised surface.
bool provider_button(const char* label, bool current, const Palette& p) {
  // Each push here is matched by a pop before the return: one font, five colours and two style
  // vars. Adding a push means raising the PopStyleColor or PopStyleVar count too.
  push_font(kTextSizes.button);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(current ? kWhite : p[12]));
  const Rgba fill = current ? p[7] : p[3];
  ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(fill));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_vec4(current ? p[7] : at_percent(p[9], 35)));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_vec4(current ? p[7] : p[9]));
  ImGui::PushStyleColor(ImGuiCol_Border, to_vec4(current ? p[8] : p[5]));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 7.f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.f);
  const bool clicked = ImGui::Button(label);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(5);
  pop_font();
  return clicked;
}

void draw_provider_card(App& app, const Palette& p) {
  begin_frame(card_style(p));
  push_font(16, true);
  ImGui::AlignTextToFramePadding();
  colored_text("Search Provider", p[10]);
  pop_font();
  // cloud_badge_ready is also true while no account is loaded, so the ready badge shows before the
  // first account reply arrives.
  const bool ready = cloud_badge_ready(app);
  const char* badge = ready ? "Cloud ready" : "Cloud not configured on server";
  place_at_right(pill_width(badge));
  // Moves the pill down by half the gap between a frame's height and a text line, so it lines up
  // with the title that AlignTextToFramePadding placed.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (ImGui::GetFrameHeight() - ImGui::GetTextLineHeight()) / 2);
  if (ready) {
    draw_pill(badge, p[14], p[16]);
  } else {
    draw_pill(badge, p[17], p[19]);
  }

  add_space(8);
  {
    const char* direct = "Direct (This Computer)";
    const char* cloud = "Velmora Cloud";
    FlowRow row;
    push_font(kTextSizes.button);
    // The widths are measured under the button font, the one the buttons are drawn with, so
    // FlowRow folds the row at the right place.
    const float direct_w = button_width(direct), cloud_w = button_width(cloud);
    pop_font();
    row.next(direct_w);
    // A click on the provider already chosen still calls choose_provider, which clears the banner
    // and saves again.
    if (provider_button(direct, app.config.provider == Provider::Direct, p)) choose_provider(app, Provider::Direct);
    row.next(cloud_w);
    if (provider_button(cloud, app.config.provider == Provider::Cloud, p)) choose_provider(app, Provider::Cloud);
  }
  add_space(6);
  styled_text_wrapped(provider_explanation(app), 12.5f, p[12]);
  add_space(4);
  styled_text_wrapped(fmt::format("Config file: {}", path_text(config_file_path())), 11.5f, p[13], false, true);
  end_frame();
}

// The grid of label and control rows.
bool begin_grid(const char* id, float column_spacing, float row_spacing) {
  // Each cell gets half of each spacing on every side, so two neighbouring cells add up to the
  // full spacing. For example, 18 gives 9 per side and 18 between label and control.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, scaled(ImVec2(column_spacing / 2, row_spacing / 2)));
  const bool open = ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit);
  if (open) {
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
  }
  return open;
}

void end_grid(bool open) {
  // EndTable runs only when BeginTable returned true, as ImGui requires. The style var is popped
  // in either case to match begin_grid's push.
  if (open) ImGui::EndTable();
  ImGui::PopStyleVar();
}

// A row's label; beside a control it is centred on the control's height.
void grid_label(const char* label, Rgba color, bool beside_control = true) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  if (beside_control) ImGui::AlignTextToFramePadding();
  colored_text(label, color);
  ImGui::TableSetColumnIndex(1);
}

bool proxy_combo(App& app) {
  bool changed = false;
  FontLibrary* fonts = FontLibrary::current();
  // The preview is the stored country passed through the current font library's prepare. When no
  // library is current, the raw string is used.
  const std::string face = fonts ? std::string(fonts->prepare(app.config.proxy_country)) : app.config.proxy_country;
  // The width starts at 180 scaled or the preview's width, then grows to the widest country label,
  // so the combo keeps its width whatever is selected.
  float width = combo_width(scaled(180), widest_text({face}));
  for (const ProxyCountry& c : proxy_countries()) width = combo_width(width, widest_text({c.label}));
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo("##settings_proxy_cb", face.c_str())) {
    for (const ProxyCountry& c : proxy_countries()) {
      const bool selected = app.config.proxy_country == c.value;
      // A click on the item already selected is ignored, so `changed`, and with it a save, comes
      // only from a real switch.
      if (ImGui::Selectable(std::string(c.label).c_str(), selected) && !selected) {
        app.config.proxy_country = std::string(c.value);
        changed = true;
      }
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  return changed;
}

// Two radio buttons on a row (the second moves under the first when narrow); true when the
// value changed.
template <class T>
bool radio_pair(const char* first, T first_value, const char* second, T second_value, T& value) {
  bool changed = false;
  const ImGuiStyle& style = ImGui::GetStyle();
  auto width = [&](const char* label) {
    // A radio's width is its circle (the frame height), the inner spacing and the label's text up
    // to "##". This is what FlowRow needs to decide whether the second radio folds under the
    // first.
    return ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + ImGui::CalcTextSize(label, nullptr, true).x;
  };
  FlowRow row;
  row.next(width(first));
  if (ImGui::RadioButton(first, value == first_value) && value != first_value) {
    value = first_value;
    changed = true;
  }
  row.next(width(second));
  if (ImGui::RadioButton(second, value == second_value) && value != second_value) {
    value = second_value;
    changed = true;
  }
  return changed;
}

void hint(const char* text, const Palette& p) {
  ImGui::SameLine();
  push_font(12);
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[13]));
  // A wrap position of 0 wraps at the window's content edge, so a long hint folds inside the value
  // column.
  ImGui::PushTextWrapPos(0.f);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  pop_font();
}

void draw_defaults_card(App& app, const Palette& p) {
  AppConfig& c = app.config;
  bool save = false;
  begin_frame(card_style(p));
  card_title("Search & Target Finder Defaults", p);
  add_space(8);
  const bool grid = begin_grid("settings_grid", 18, 10);
  if (grid) {
    grid_label("Default Proxy Country:", p[11]);
    save |= proxy_combo(app);

    grid_label("Cloud Request Mode:", p[11]);
    save |= radio_pair("Fast Request (lightweight HTML, ytInitialData)", RequestMode::Request,
                       "Full Browser (JS render + scrolling)", RequestMode::Browser, c.request_mode);

    grid_label("Browser Scroll Depth:", p[11]);
    // The count is stored as a uint8_t and shown capped at kMaxScrollDepth. For example, a stored
    // 14 shows as 10 and is written back only when the slider moves.
    int scrolls = std::min<int>(c.scroll_count, kMaxScrollDepth);
    ImGui::SetNextItemWidth(scaled(200));
    if (ImGui::SliderInt("##settings_scroll_depth", &scrolls, 0, kMaxScrollDepth, "%d", ImGuiSliderFlags_AlwaysClamp)) {
      c.scroll_count = uint8_t(std::clamp(scrolls, 0, kMaxScrollDepth));
      save = true;
    }
    hint("each scroll loads ~20 more results in Full Browser mode", p);

    grid_label("Fuzzy Title Match Threshold:", p[11]);
    // Values that are not NaN are clamped into the slider's range for display only. For example, a
    // stored 0.2 shows at 0.35 and is not saved until the slider is used.
    float threshold = c.fuzzy_threshold == c.fuzzy_threshold  // a stored NaN shows as the default
                          ? std::clamp(c.fuzzy_threshold, kMinFuzzyThreshold, kMaxFuzzyThreshold)
                          : 0.6f;
    std::string shown = format_percent(threshold);
    // The value is drawn as text of its own: a literal "%" must be doubled for the slider.
    std::string format;
    // The format holds no conversion, so the slider prints the text made from the value this frame
    // started with; a drag's new value shows from the next frame.
    for (char ch : shown) format += ch == '%' ? std::string("%%") : std::string(1, ch);
    ImGui::SetNextItemWidth(scaled(200));
    if (ImGui::SliderFloat("##settings_fuzzy_threshold", &threshold, kMinFuzzyThreshold, kMaxFuzzyThreshold,
                           format.c_str(), ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput))
      c.fuzzy_threshold = std::clamp(threshold, kMinFuzzyThreshold, kMaxFuzzyThreshold);
    // A drag is one change: saved when it ends, not at every step of it.
    if (ImGui::IsItemDeactivatedAfterEdit()) save = true;
    hint("minimum similarity for Smart Fuzzy title match", p);

    grid_label("YouTube Shorts:", p[11]);
    save |= ImGui::Checkbox("Include YouTube Shorts in parsed results and rankings", &c.include_shorts);

    grid_label("Thumbnails:", p[11]);
    const std::string thumbs = fmt::format("Load video thumbnails asynchronously from {}", kYoutubeThumbnailHost);
    save |= ImGui::Checkbox(thumbs.c_str(), &c.load_thumbnails);

    grid_label("Theme:", p[11]);
    const std::string dark(theme_display_name(true)), light(theme_display_name(false));
    // Over a bool, the first radio (the dark theme's name) stands for true.
    save |= radio_pair(dark.c_str(), true, light.c_str(), false, c.dark_mode);
  }
  end_grid(grid);
  end_frame();
  // The save runs after the card's frame closes, so several changes made in one frame cause one
  // save.
  if (save) save_app_config(app);
}

void draw_diagnostics_card(App& app, const Palette& p) {
  begin_frame(card_style(p));
  card_title("Last Request Diagnostics", p);
  add_space(6);
  // With no diagnostics yet, the card shows a prompt and closes its own frame before returning,
  // which keeps begin_frame and end_frame balanced.
  if (!app.last_diagnostics) {
    styled_text("Run a search to inspect request/response diagnostics here.", kTextSizes.body, p[13]);
    end_frame();
    return;
  }
  const RequestDiagnostics& d = *app.last_diagnostics;
  const auto rows = diagnostics_rows(d);
  const bool grid = begin_grid("diag_grid", 14, 6);
  if (grid) {
    for (size_t i = 0; i < rows.size(); ++i) {
      grid_label(rows[i].first.c_str(), p[13], false);
      // The styling follows diagnostics_rows' order. Row 0 (the provider) is bold in the strongest
      // colour, rows 1 and 2 (the URLs) are smaller and carry the extra flag, and the rest are
      // plain. Reordering the rows means changing these indices.
      if (i == 0) {
        styled_text_wrapped(rows[i].second, kTextSizes.body, p[10], true);
      } else if (i == 1 || i == 2) {
        styled_text_wrapped(rows[i].second, 12, p[11], false, true);
      } else {
        styled_text_wrapped(rows[i].second, kTextSizes.body, p[11]);
      }
    }
  }
  end_grid(grid);
  add_space(6);
  push_font(12);
  ImGui::AlignTextToFramePadding();
  colored_text("Request Payload (API keys redacted):", p[13]);
  pop_font();
  ImGui::SameLine();
  // The click is acted on only after both frames are closed, so the copy and the status change
  // happen outside the card's drawing.
  const bool copy = ImGui::SmallButton("Copy JSON");
  // This payload frame nests inside the card's frame; the two end_frame calls below close the
  // payload frame first, then the card.
  begin_frame(FrameStyle{p[4], p[5], 1.f, Margin::all(8), 6.f, true});
  styled_text_wrapped(d.request_payload, 11.5f, p[12], false, true);
  end_frame();
  end_frame();
  if (copy) copy_request_payload(app);
}

// Prints an optional status as "Some(n)" or "None".
std::string debug_optional(const std::optional<uint16_t>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

}  // namespace

bool cloud_badge_ready(const App& app) { return !app.account || app.account->cloud_ready; }

std::string_view provider_explanation(const App& app) {
  if (app.config.provider == Provider::Direct) return kDirectText;
  // The own-key text needs a loaded account, an own key and that key being active; if any of these
  // is missing, the account-based Cloud text is used.
  const bool own_key = app.account && app.account->own_key && app.account->own_key->active;
  return own_key ? kCloudOwnKeyText : kCloudText;
}

void choose_provider(App& app, Provider provider) {
  app.config.provider = provider;
  app.error.reset();
  save_app_config(app);  // a failure shows in the banner just cleared
}

std::vector<std::pair<std::string, std::string>> diagnostics_rows(const RequestDiagnostics& d) {
  return {
      {"Provider:", d.provider_label},
      {"Target URL:", d.target_url},
      {"Final URL:", d.final_url},
      {"HTTP Status / Verified:", fmt::format("{} / Some({})", debug_optional(d.http_status), d.verified)},
      {"Proxy Location / IP:", fmt::format("{} ({})", d.location_label, d.route_label)},
      {"Timing:", fmt::format("Total {} ms (Provider {} ms)", d.total_elapsed_ms, d.provider_elapsed_ms)},
      {"HTML Size / Parser:", fmt::format("{:.1f} KB \u00b7 {}{}", double(d.html_bytes) / 1024.0, d.parser_notes,
                                          d.consent_wall ? " [Consent Wall]" : "")},
  };
}

void copy_request_payload(App& app) {
  // Does nothing when no diagnostics exist; the card only draws the button when they do, but other
  // callers can reach this function directly.
  if (!app.last_diagnostics) return;
  ImGui::SetClipboardText(app.last_diagnostics->request_payload.c_str());
  set_status_text(app, "Copied request payload JSON");
}

void draw_settings_tab(App& app, GuiContext& gui, const Palette& p) {
  const AppHooks& hooks = app_hooks();
  bool signed_out = false;
  // 1. The account card with the password change.
  if (hooks.settings_account_card) {
    // The account hook reports whether it signed out in this frame. If it did, the session-bound
    // cards are skipped for the rest of the frame, while the defaults and diagnostics still draw.
    signed_out = hooks.settings_account_card(app, gui, p);
    add_space(10);
  }
  if (!signed_out) {
    // 2. The own-key cards, each with its space after it.
    if (hooks.settings_own_key_cards) hooks.settings_own_key_cards(app, gui, p);
    // 3. The Search Provider card.
    draw_provider_card(app, p);
    add_space(10);
    // 4. The QA card; the defaults card follows it with no extra space.
    if (hooks.settings_qa_section) {
      // The QA hook draws inside a card frame opened and closed here around it.
      begin_frame(card_style(p));
      hooks.settings_qa_section(app, gui, p);
      end_frame();
    }
  }
  // 5. and 6.
  draw_defaults_card(app, p);
  add_space(10);
  draw_diagnostics_card(app, p);
}

}  // namespace vm

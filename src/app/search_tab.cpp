/*
 * Draws the Search tab's input card with ImGui each frame and starts a search on a worker. The
 * card reads and writes App fields and App::config directly. Changes to config-backed controls are
 * gathered into one save at the end of the frame. draw_search_card only reports that a search was
 * asked for; start_search checks the session and the query, saves the settings, marks the App busy
 * and hands a SearchRequest built from the App to spawn_session_work. The worker's SearchFinished
 * carries whether the Cloud provider ran it. Layout widths are computed ahead of drawing from the
 * same texts, fonts and sizes that are drawn, so right-aligned controls and reserved areas stay
 * put.
 */
#include "app/search_tab.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>

#include "app/fonts.h"
#include "app/session.h"
#include "app/widgets.h"
#include "cloud/device.h"
#include "platform/utf8.h"

namespace vm {

namespace {

// Each array sets the order in which its combo box lists the choices.
constexpr std::array kUploadFilters = {UploadFilter::AnyTime,  UploadFilter::LastHour,  UploadFilter::Today,
                                       UploadFilter::ThisWeek, UploadFilter::ThisMonth, UploadFilter::ThisYear};
constexpr std::array kSortOrders = {SortOrder::Relevance, SortOrder::UploadDate, SortOrder::ViewCount,
                                    SortOrder::Rating};
constexpr std::array kTargetModes = {TargetInputMode::Auto, TargetInputMode::LinkOrId, TargetInputMode::Title};
constexpr std::array kMatchModes = {TitleMatchMode::SmartFuzzy, TitleMatchMode::Contains, TitleMatchMode::Exact};
constexpr std::array kRequestModes = {RequestMode::Request, RequestMode::Browser};

// Each entry pairs the value stored in the configuration with its display label;
// proxy_country_label searches this table.
constexpr ProxyCountry kProxyCountries[] = {
    {"UnitedStates", "United States"}, {"Auto", "Auto (Any Proxy)"}, {"UnitedKingdom", "United Kingdom"},
    {"Canada", "Canada"},              {"Australia", "Australia"},  {"Germany", "Germany"},
    {"France", "France"},              {"Netherlands", "Netherlands"}, {"Spain", "Spain"},
    {"Italy", "Italy"},                {"Brazil", "Brazil"},        {"Japan", "Japan"},
    {"India", "India"},                {"Singapore", "Singapore"},
};

constexpr const char* kQueryHint = "lofi hip hop radio, best budget phone 2025...";
constexpr const char* kTargetHint =
    "Paste a YouTube link (youtube.com/watch?v=..., youtu.be/..., /shorts/...) OR type the video title...";
constexpr const char* kTargetLabel = "Target Video Finder (Title or YouTube Link / ID)";
// The room the search's progress is given: its text at a long search's time.
constexpr const char* kProgressRoom = "Searching YouTube... 888.8s";
constexpr const char* kScrollsHint =
    "Each scroll loads about 20 more results (0 \u2248 top 20, 5 \u2248 top 120, 10 \u2248 top 220). More scrolls take "
    "longer.";

// A small caption before a control, centred on the control's height.
void caption(const char* text, float size, const Palette& p) {
  // Every push_font here is matched by a pop_font before the next control, so later items keep the
  // card's font.
  push_font(size);
  ImGui::AlignTextToFramePadding();
  colored_text(text, p[13]);
  pop_font();
}

// A combo box's width: the given one (points), widened when the longest entry would be cut.
template <class E, size_t N>
float choices_width(float width, const std::array<E, N>& all, std::string_view (*label)(E)) {
  // combo_width is applied once per entry, so the result is the given width grown to fit the
  // widest label.
  float w = scaled(width);
  for (E e : all) w = combo_width(w, widest_text({label(e)}));
  return w;
}

float proxy_combo_width() {
  float w = scaled(132);
  for (const ProxyCountry& c : kProxyCountries) w = combo_width(w, widest_text({c.label}));
  return w;
}

// A horizontal rule across the space the card gives its content.
void rule(const Palette& p) {
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const float right = ImGui::GetCurrentWindow()->ContentRegionRect.Max.x;
  // The line is drawn straight into the draw list and takes no layout room, so the Dummy moves the
  // cursor below it.
  ImGui::GetWindowDrawList()->AddLine(a, ImVec2(right, a.y), to_u32(p[5]), 1.f);
  ImGui::Dummy(scaled(ImVec2(0, 1)));
}

// A combo box over a fixed list of choices; true when another one was picked.
template <class E, size_t N>
bool choice_combo(const char* id, float width, E& value, const std::array<E, N>& all,
                  std::string_view (*label)(E)) {
  bool changed = false;
  ImGui::SetNextItemWidth(choices_width(width, all, label));
  // The labels in this file come from string literals, so .data() ends in a NUL as ImGui expects.
  if (ImGui::BeginCombo(id, label(value).data())) {
    for (E e : all) {
      const bool selected = e == value;
      // Picking the entry already chosen reports no change, so it causes no settings save.
      if (ImGui::Selectable(label(e).data(), selected) && !selected) {
        value = e;
        changed = true;
      }
      // When the popup opens, focus and scrolling go to the current choice.
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  return changed;
}

bool proxy_combo(App& app) {
  bool changed = false;
  // A stored value outside the table is shown as it is.
  const std::string preview(proxy_country_label(app.config.proxy_country));
  FontLibrary* fonts = FontLibrary::current();
  // The preview is kept in an owned string because c_str() is needed below and the label may be a
  // bare string_view.
  const std::string shown = fonts ? std::string(fonts->prepare(preview)) : preview;
  ImGui::SetNextItemWidth(proxy_combo_width());
  if (ImGui::BeginCombo("##proxy_country_inline", shown.c_str())) {
    for (const ProxyCountry& c : kProxyCountries) {
      const bool selected = app.config.proxy_country == c.value;
      if (ImGui::Selectable(c.label.data(), selected) && !selected) {
        app.config.proxy_country = std::string(c.value);
        changed = true;
      }
    }
    ImGui::EndCombo();
  }
  return changed;
}

void target_pill(const App& app, const Palette& p) {
  // The pill shows how the current text parses in the chosen mode, recomputed every frame while
  // the user types.
  const Target t = parse_target(app.target_input, app.config.target_input_mode);
  switch (t.kind) {
    case Target::Kind::None: draw_pill("OPTIONAL", p[3], p[13]); break;
    case Target::Kind::VideoId: draw_pill(target_kind_label(t), p[9], kWhite); break;
    case Target::Kind::Title: draw_pill("TITLE MATCH", p[3], p[10]); break;
  }
}

// The widest the target's pill can be: a video id of 11 of the widest characters ids are
// made of, or one of the words.
float target_pill_room() {
  constexpr std::string_view kIdChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  char widest = 'W';
  float widest_w = 0;
  // Each id character is measured at the pill's text size, 11.5 bold, and the widest one is kept.
  // Eleven of it then stand in for the widest possible id.
  for (char c : kIdChars) {
    const float w = measure_text(std::string_view(&c, 1), 11.5f, true);
    if (w > widest_w) {
      widest_w = w;
      widest = c;
    }
  }
  // The largest of the three possible pills is returned, so the line layout can be chosen without
  // depending on what the user has typed.
  return std::max({pill_width(target_kind_label(Target::video_id(std::string(11, widest)))), pill_width("TITLE MATCH"),
                   pill_width("OPTIONAL")});
}

// A field that asks for a search: Enter pressed in the frame it lets go of the keyboard.
bool field_asks_search() { return ImGui::IsItemDeactivated() && enter_pressed(); }

}  // namespace

std::string_view upload_filter_label(UploadFilter v) {
  switch (v) {
    case UploadFilter::AnyTime: return "Any time";
    case UploadFilter::LastHour: return "Last hour";
    case UploadFilter::Today: return "Today";
    case UploadFilter::ThisWeek: return "This week";
    case UploadFilter::ThisMonth: return "This month";
    case UploadFilter::ThisYear: return "This year";
  }
  // An enum value outside the cases reaches this line and gets an empty label.
  return "";
}

std::string_view sort_order_label(SortOrder v) {
  switch (v) {
    case SortOrder::Relevance: return "Relevance";
    case SortOrder::UploadDate: return "Upload Date";
    case SortOrder::ViewCount: return "View Count";
    case SortOrder::Rating: return "Rating";
  }
  return "";
}

std::string_view target_input_mode_label(TargetInputMode v) {
  switch (v) {
    case TargetInputMode::Auto: return "Auto Detect";
    case TargetInputMode::LinkOrId: return "YouTube Link / ID";
    case TargetInputMode::Title: return "Video Title";
  }
  return "";
}

std::string_view title_match_mode_label(TitleMatchMode v) {
  switch (v) {
    case TitleMatchMode::SmartFuzzy: return "Smart Fuzzy";
    case TitleMatchMode::Contains: return "Contains";
    case TitleMatchMode::Exact: return "Exact Title";
  }
  return "";
}

std::string_view request_mode_short_label(RequestMode v) {
  switch (v) {
    case RequestMode::Request: return "Fast Request";
    case RequestMode::Browser: return "Full Browser (JS)";
  }
  return "";
}

std::span<const ProxyCountry> proxy_countries() { return kProxyCountries; }

std::string_view proxy_country_label(std::string_view value) {
  for (const ProxyCountry& c : kProxyCountries)
    if (c.value == value) return c.label;
  // A stored value not in the table is returned unchanged and becomes its own label.
  return value;
}

std::string target_kind_label(const Target& target) {
  if (target.kind == Target::Kind::VideoId) return fmt::format("VIDEO ID: {}", target.value);
  return "TITLE MATCH";
}

std::string search_progress_text(const App& app, SteadyClock::time_point now) {
  double secs = 0;
  // With no recorded start the time is 0. The max keeps it from going negative. A search started
  // 12.34 s ago reads "Searching YouTube... 12.3s".
  if (app.search_started) secs = std::chrono::duration<double>(now - *app.search_started).count();
  return fmt::format("Searching YouTube... {:.1f}s", std::max(0.0, secs));
}

SearchRequest build_search_request(const App& app) {
  const CloudConn conn = cloud_client_from_config(app.config);
  SearchRequest r;
  r.api_url = conn.base_url;
  // The token copied here is replaced in start_search by the one from the connection that
  // spawn_session_work supplies.
  r.auth_token = conn.token;
  r.query = app.query;  // as typed; the search trims it
  r.proxy_country = app.config.proxy_country;
  r.provider = app.config.provider;
  r.request_mode = app.config.request_mode;
  r.include_shorts = app.config.include_shorts;
  r.sort = app.sort_order;
  r.upload_filter = app.upload_filter;
  r.scroll_count = app.config.scroll_count;
  return r;
}

void start_search(App& app, GuiContext& gui) {
  // A click or Enter while a search runs does nothing, whatever the button shows.
  if (app.search_busy) return;
  if (auto text = cloud_sign_in_required(app.config)) {
    app.error = std::move(*text);
    return;
  }
  // Only a query that is blank after trimming is refused; the request still carries the query as
  // typed.
  if (trim_white_space(app.query).empty()) {
    app.error = "Please enter a YouTube search query.";
    return;
  }
  // The settings are saved only after both checks pass, so a refused search leaves nothing saved.
  save_app_config(app);
  app.search_busy = true;
  // The start time feeds the progress text drawn in the options row.
  app.search_started = SteadyClock::now();
  app.error.reset();
  app.jump_to_video.reset();
  // The request is built now and captured by value, so later edits to the card do not reach the
  // running search.
  spawn_session_work(app, gui, [request = build_search_request(app)](CloudConn conn, WorkerLink<AppMessage> link) {
    SearchRequest sent = request;
    sent.auth_token = std::move(conn.token);
    search_worker(std::move(sent), std::move(link));
  });
}

void search_worker(SearchRequest request, WorkerLink<AppMessage> link) {
  const bool cloud = request.provider == Provider::Cloud;
  // The cloud flag is what counts_toward_usage reads for SearchFinished.
  link.post(SearchFinished{run_search(request), cloud});
}

bool draw_search_card(App& app, GuiContext& gui, const Palette& p) {
  bool requested = false;
  const ImGuiStyle& style = ImGui::GetStyle();
  const float sp = style.ItemSpacing.x;
  begin_frame(card_style(p));

  // The query label, with sort order and time filter at the right end.
  push_font(13, true);
  ImGui::AlignTextToFramePadding();
  colored_text("YouTube Search Query", p[10]);
  pop_font();
  // The width sums the same captions, combos and spacing drawn below. If a control is added or
  // resized here, this sum must change with it or the row will not end flush at the right.
  place_at_right(measure_text("Sort:", 12) + sp + choices_width(110, kSortOrders, sort_order_label) + sp +
                 measure_text("Time:", 12) + sp + choices_width(105, kUploadFilters, upload_filter_label));
  caption("Sort:", 12, p);
  ImGui::SameLine();
  choice_combo("##sort_cb", 110, app.sort_order, kSortOrders, sort_order_label);
  ImGui::SameLine();
  caption("Time:", 12, p);
  ImGui::SameLine();
  choice_combo("##upload_filter_cb", 105, app.upload_filter, kUploadFilters, upload_filter_label);

  add_space(2);
  {
    // 160 leaves room for the 148-wide button and its spacing, but the field never shrinks below
    // 200.
    const float w = std::max(scaled(200.f), ImGui::GetContentRegionAvail().x - scaled(160));
    push_font(15);
    ImGui::SetNextItemWidth(w);
    input_text("##query", app.query, kQueryHint);
    requested |= field_asks_search();
    pop_font();
    ImGui::SameLine();
    // The text after ### keeps the button's ID the same while its label switches, so ImGui sees
    // one widget.
    const char* label = app.search_busy ? "Searching...###search_find" : "Search & Find###search_find";
    requested |= styled_button(label, p[7], p[8], scaled(ImVec2(148, 32)), !app.search_busy);
  }

  add_space(10);
  // The target's label and pill, with the detection controls at the right end of the line
  // when the window is wide enough for the widest pill, else on a line of their own:
  // whatever the pill reads, nothing moves while the target is typed.
  const float controls_w = measure_text("Detect:", 12) + sp + choices_width(120, kTargetModes, target_input_mode_label) +
                           sp + measure_text("Title Match:", 12) + sp +
                           choices_width(108, kMatchModes, title_match_mode_label);
  const float line_right = ImGui::GetCurrentWindow()->ContentRegionRect.Max.x;
  // The test uses the widest possible pill, not the current one, so the controls stay on one line
  // or on two however the pill's text changes.
  const bool one_line = measure_text(kTargetLabel, 13, true) + sp + target_pill_room() + sp + controls_w <=
                        ImGui::GetContentRegionAvail().x;
  push_font(13, true);
  ImGui::AlignTextToFramePadding();
  colored_text(kTargetLabel, p[10]);
  pop_font();
  ImGui::SameLine();
  const float line_y = ImGui::GetCursorPosY();
  // The pill is shifted down by half the gap between frame and text height, so it is centred on
  // the combos' line.
  ImGui::SetCursorPosY(line_y + (ImGui::GetFrameHeight() - ImGui::GetTextLineHeight()) / 2);
  target_pill(app, p);
  // When there is room, the controls stay on the pill's line at its original y; otherwise they
  // start a new line. In both cases they are then moved right so they end at the content edge.
  if (one_line) {
    ImGui::SameLine();
    ImGui::SetCursorPosY(line_y);
  }
  ImGui::SetCursorScreenPos(ImVec2(line_right - controls_w, ImGui::GetCursorScreenPos().y));
  caption("Detect:", 12, p);
  ImGui::SameLine();
  // Only settings kept in the configuration feed save; sort and time filter are App fields and are
  // not saved here.
  bool save = choice_combo("##target_mode_cb", 120, app.config.target_input_mode, kTargetModes, target_input_mode_label);
  ImGui::SameLine();
  caption("Title Match:", 12, p);
  ImGui::SameLine();
  save |= choice_combo("##title_match_cb", 108, app.config.title_match_mode, kMatchModes, title_match_mode_label);

  add_space(2);
  {
    // 80 leaves room for the Clear button beside the field.
    const float w = std::max(scaled(200.f), ImGui::GetContentRegionAvail().x - scaled(80));
    push_font(14.5f);
    ImGui::SetNextItemWidth(w);
    input_text("##target", app.target_input, kTargetHint);
    requested |= field_asks_search();
    pop_font();
    ImGui::SameLine();
    const bool can_clear = !app.target_input.empty();
    // can_clear is read once, before the button, so EndDisabled still pairs with BeginDisabled
    // after a click empties the text.
    if (!can_clear) ImGui::BeginDisabled();
    if (ImGui::Button("Clear##target_clear") && can_clear) app.target_input.clear();
    if (!can_clear) ImGui::EndDisabled();
  }

  add_space(8 + 6);
  rule(p);
  add_space(6 + 4);

  // The options row. The progress of a search is drawn at its right end, in room the
  // options always leave it, so that nothing moves when a search starts or ends.
  {
    const float spin = scaled(16);
    // The reserved room is the spinner plus the progress text measured at a long duration, in the
    // same bold body font it is painted in.
    const float progress_w = spin + sp + measure_text(kProgressRoom, kTextSizes.body, true);
    const float right = ImGui::GetCurrentWindow()->ContentRegionRect.Max.x;
    const ImVec2 row_start = ImGui::GetCursorScreenPos();
    // The row wraps its items before the reserved progress area, so options never run under the
    // spinner.
    FlowRow row(right - progress_w - sp);
    auto labelled = [&](const char* text, float control_width) {
      // The caption, its spacing and the control are reserved as one unit, so a caption is never
      // split from its control by a wrap.
      row.next(measure_text(text, 12.5f) + sp + control_width, scaled(8));
      caption(text, 12.5f, p);
      ImGui::SameLine();
    };
    if (app.config.provider == Provider::Cloud) {
      labelled("Proxy:", proxy_combo_width());
      save |= proxy_combo(app);
      labelled("Mode:", choices_width(142, kRequestModes, request_mode_short_label));
      save |= choice_combo("##req_mode_inline", 142, app.config.request_mode, kRequestModes, request_mode_short_label);
      if (app.config.request_mode == RequestMode::Browser) {
        labelled("Scrolls:", 140);
        // A stored count above 10 is shown as 10. For example, a stored 25 shows 10, and it
        // changes only if the slider is moved.
        int scrolls = std::min<int>(app.config.scroll_count, 10);
        ImGui::SetNextItemWidth(scaled(140));
        if (ImGui::SliderInt("##scroll_count", &scrolls, 0, 10)) {
          // The clamp keeps the value within the slider's 0–10 range before it is narrowed to
          // uint8_t.
          app.config.scroll_count = uint8_t(std::clamp(scrolls, 0, 10));
          save = true;
        }
        hover_text(kScrollsHint);
      }
    } else {
      row.next(pill_width("Direct Mode (This Computer)"));
      const float y = ImGui::GetCursorPosY();
      ImGui::SetCursorPosY(y + style.FramePadding.y - scaled(2));
      draw_pill("Direct Mode (This Computer)", p[3], p[12]);
    }
    // A checkbox is a square of frame height plus the inner spacing and its label, which is the
    // width the row reserves for it.
    const float check_w = ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + ImGui::CalcTextSize("Include Shorts").x;
    row.next(check_w, scaled(app.config.provider == Provider::Cloud ? 8.f : 6.f));
    if (ImGui::Checkbox("Include Shorts", &app.config.include_shorts)) save = true;

    // The spinner and text are painted at fixed coordinates at the row's top right, inside the
    // space the FlowRow left free.
    if (app.search_busy) {
      // Drawn only: it takes no room of the layout.
      const ImVec2 at(right - progress_w, row_start.y);
      spinner_at(ImVec2(at.x, at.y + (ImGui::GetFrameHeight() - spin) / 2), spin, p[8]);
      push_font(kTextSizes.body, true);
      paint_text(ImVec2(at.x + spin + sp, at.y + style.FramePadding.y), p[8],
                 search_progress_text(app, SteadyClock::now()));
      pop_font();
      // A repaint every 120 ms keeps the seconds counting even when no input arrives.
      gui.request_repaint_after(std::chrono::milliseconds(120));
    }
  }
  end_frame();
  // All config changes made during the frame are written in one save.
  if (save) save_app_config(app);
  return requested;
}

}  // namespace vm

/*
 * Draws the Research tab: an inputs card, then a scroll area holding the view chosen with the
 * card's view buttons. The card only reports that a run was asked for; the tab body then calls
 * start_competitor_research, which does the checks. The History view loads its list on first
 * display and, when "Open" is clicked, switches to Competitor Analysis and asks for that report.
 * Each view gets its own child window id, and research_opens_anew compares per-view drawn and
 * replaced counters so a view whose content changed opens scrolled to the top. The country and
 * depth tables back both the pickers and the public accessors.
 */
#include "app_research/research_tab.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "app/fonts.h"
#include "app/hooks.h"
#include "app/widgets.h"
#include "app_research/app_research.h"
#include "app_research/charts.h"
#include "app_research/competitor_view.h"
#include "app_research/format.h"
#include "app_research/keyword_view.h"
#include "app_research/research.h"

namespace vm {

namespace {

// The picker shows the entries in this order, and research_country_name searches them.
constexpr ResearchCountry kCountries[] = {
    {"US", "United States"}, {"GB", "United Kingdom"}, {"CA", "Canada"},      {"AU", "Australia"},
    {"IE", "Ireland"},       {"NZ", "New Zealand"},    {"IN", "India"},       {"PH", "Philippines"},
    {"SG", "Singapore"},     {"DE", "Germany"},        {"FR", "France"},      {"NL", "Netherlands"},
    {"ES", "Spain"},         {"IT", "Italy"},          {"MX", "Mexico"},      {"BR", "Brazil"},
    {"JP", "Japan"},
};
constexpr uint32_t kDepths[] = {20, 40, 60, 100};

constexpr const char* kResearchIntro = "Who ranks on YouTube for a search, how strong they are, and how much demand there is.";
constexpr const char* kDeepLabel = "Deep (likes, comments, subscribers, tags)";
constexpr const char* kDeepHover = "Loads details for the top 10 videos. Slower and uses more credit.";
constexpr const char* kTargetHint = "https://youtu.be/\u2026 to see where it ranks";

FrameStyle section_style(const Palette& p) { return card_style(p); }

// Measures the longest country name so any choice fits; the same width is given to the flow row
// and to the combo so the two agree.
float country_combo_width() {
  float longest = 0;
  for (const ResearchCountry& c : kCountries)
    longest = std::max(longest, ImGui::CalcTextSize(c.name.data(), c.name.data() + c.name.size()).x);
  return combo_width(scaled(140), longest);
}

float depth_combo_width() { return combo_width(scaled(80), ImGui::CalcTextSize("Top 100").x); }

bool country_combo(App& app) {
  bool changed = false;
  ImGui::SetNextItemWidth(country_combo_width());
  // A code that is not in the table shows as "United States", while the stored code stays
  // unchanged.
  const std::string shown(research_country_name(app.research_country_code));
  if (ImGui::BeginCombo("##research_country", shown.c_str())) {
    for (const ResearchCountry& c : kCountries) {
      const bool selected = app.research_country_code == c.code;
      // Picking the entry already chosen is not reported as a change.
      if (ImGui::Selectable(c.name.data(), selected) && !selected) {
        app.research_country_code = std::string(c.code);
        changed = true;
      }
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  return changed;
}

void depth_combo(App& app) {
  ImGui::SetNextItemWidth(depth_combo_width());
  // The label comes from the stored value, so a count not in kDepths is still shown; no entry is
  // then marked selected.
  const std::string shown = fmt::format("Top {}", app.research_top_count);
  if (ImGui::BeginCombo("##research_depth", shown.c_str())) {
    for (uint32_t d : kDepths) {
      const bool selected = app.research_top_count == d;
      const std::string label = fmt::format("Top {}", d);
      if (ImGui::Selectable(label.c_str(), selected)) app.research_top_count = d;
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
}

bool view_button(const char* label, bool current, const Palette& p) {
  // Four colours are pushed (the text plus three button states) and popped together below; the
  // push count and PopStyleColor(4) must stay in step.
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(current ? kWhite : p[12]));
  for (ImGuiCol c : {ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive})
    ImGui::PushStyleColor(c, to_vec4(current ? p[7] : p[3]));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.f);
  const bool clicked = ImGui::Button(label);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  return clicked;
}

// A usage pill's text and colours.
struct UsagePill {
  std::string text;
  size_t fill, color;
};

// Empty without an account. A second pill is added only when the account reports research as not
// ready.
std::vector<UsagePill> usage_pills(const App& app) {
  std::vector<UsagePill> pills;
  if (!app.account) return pills;
  // The two numbers are palette indices for the pill's fill and text.
  pills.push_back({research_usage_text(*app.account), 3, 12});
  if (!app.account->research_ready) pills.push_back({"Not set up on server", 17, 19});
  return pills;
}

}  // namespace

std::span<const ResearchCountry> research_countries() { return kCountries; }

std::string_view research_country_name(std::string_view code) {
  for (const ResearchCountry& c : kCountries)
    if (c.code == code) return c.name;
  return "United States";
}

std::span<const uint32_t> research_depths() { return kDepths; }

std::string research_usage_text(const Me& account) {
  // An active own key takes precedence over the daily count.
  if (account.own_dfs_key && account.own_dfs_key->active) return "Using your DataForSEO account";
  // A missing daily limit reads "unlimited". For example, 3 runs today with a limit of 10 gives "3
  // / 10 runs today".
  const std::string limit =
      account.limits.research_per_day ? fmt::format("{}", *account.limits.research_per_day) : "unlimited";
  return fmt::format("{} / {} runs today", account.usage.research_today, limit);
}

void draw_research_usage_line(const App& app, const Palette& p) {
  // Right to left: the first pill at the right edge, the second to its left.
  const std::vector<UsagePill> pills = usage_pills(app);
  // Counts down from the last pill to index 0. With two pills, pill 1 is drawn first and pill 0
  // follows on the same line, so pill 0 ends up rightmost.
  for (size_t i = pills.size(); i-- > 0;) {
    if (i + 1 < pills.size()) ImGui::SameLine(0, scaled(6));
    draw_pill(pills[i].text, p[pills[i].fill], p[pills[i].color]);
  }
}

void draw_research_view_tabs(App& app, const Palette& p) {
  struct Tab {
    const char* label;
    ResearchView view;
  };
  constexpr Tab kTabs[] = {{"Competitor Analysis", ResearchView::CompetitorAnalysis},
                           {"Keyword Volume & Ideas", ResearchView::KeywordVolumeIdeas},
                           {"History", ResearchView::History}};
  bool first = true;
  for (const Tab& t : kTabs) {
    // Every button after the first stays on the same row.
    if (!first) ImGui::SameLine();
    first = false;
    if (view_button(t.label, app.research_view == t.view, p)) app.research_view = t.view;
  }
}

bool draw_research_inputs(App& app, GuiContext& gui, const Palette& p) {
  bool asked = false;
  const float sp = ImGui::GetStyle().ItemSpacing.x;
  begin_frame(card_style(p));

  // Introduction, with the usage pills at the right end (or below when the row is full).
  {
    push_font(18, true);
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[10]));
    text_outside("Velmora Research");
    ImGui::PopStyleColor();
    pop_font();
    const float intro_w = measure_text(kResearchIntro, 12.5f);
    // The introduction joins the title's row only when its full width fits before the card's right
    // edge; otherwise it starts on the next line and wraps.
    if (ImGui::GetItemRectMax().x + sp + intro_w <= ImGui::GetCurrentWindow()->WorkRect.Max.x) ImGui::SameLine();
    push_font(12.5f);
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[12]));
    text_outside_wrapped(kResearchIntro);
    ImGui::PopStyleColor();
    pop_font();
    const std::vector<UsagePill> pills = usage_pills(app);
    if (!pills.empty()) {
      float w = 0;
      for (const UsagePill& u : pills) w += pill_width(u.text);
      // Adds the 6-unit gap that draw_research_usage_line puts between pills; pills is non-empty
      // here, so size minus one cannot wrap.
      w += scaled(6) * float(pills.size() - 1);
      place_at_right(w);
      // Moves the pills down by half the difference between the frame height and scaled(19), so
      // they sit centred on the row; max keeps them from moving up.
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.f, (ImGui::GetFrameHeight() - scaled(19)) / 2));
      draw_research_usage_line(app, p);
    }
  }

  add_space(8);
  {
    FlowRow row;
    const char* label = "YouTube search:";
    row.next(measure_text(label, kTextSizes.body, true));
    push_font(kTextSizes.body, true);
    ImGui::AlignTextToFramePadding();
    text_outside(label);
    pop_font();
    row.next(300);
    ImGui::SetNextItemWidth(scaled(300));
    input_text("##research_query", app.research_query, "lawn care tips");
    // Enter in the search field counts as pressing Run Research.
    asked |= ImGui::IsItemDeactivated() && enter_pressed();
    row.next(country_combo_width());
    country_combo(app);
    row.next(depth_combo_width());
    depth_combo(app);
    const float check_w =
        ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(kDeepLabel).x;
    row.next(check_w);
    ImGui::Checkbox(kDeepLabel, &app.research_deep);
    hover_text(kDeepHover);
  }
  {
    FlowRow row;
    const char* label = "Your video (optional):";
    row.next(measure_text(label, kTextSizes.body));
    push_font(kTextSizes.body);
    ImGui::AlignTextToFramePadding();
    colored_text(label, p[12]);
    pop_font();
    row.next(300);
    ImGui::SetNextItemWidth(scaled(300));
    input_text("##research_target", app.research_target_input, kTargetHint);
    // The spinner's room is kept while idle too: nothing moves when a run starts or ends.
    row.next(130 + ImGui::GetStyle().ItemSpacing.x + 16);
    const bool busy = app.research_busy;
    // The text after ### stays the same for both labels, so ImGui treats them as one button while
    // the label changes.
    const char* run = busy ? "Researching...###research_run" : "Run Research###research_run";
    // The last argument is false while a run is in flight.
    asked |= styled_button(run, p[7], p[8], scaled(ImVec2(130, 28)), !busy);
    if (busy) {
      spinner_beside_last_item(scaled(16), p[8]);
      // Asks for another frame within 300 ms, so the spinner keeps moving with no input events.
      gui.request_repaint_after(std::chrono::milliseconds(300));
    }
  }
  add_space(6);
  draw_research_view_tabs(app, p);
  end_frame();
  return asked;
}

// For example, opportunity 72 and verdict "Good" give "72 · Good".
std::string history_opportunity_text(const ResearchReport& r) {
  return fmt::format("{} \u00b7 {}", r.stats.opportunity, r.stats.verdict);
}

std::string history_volume_text(const ResearchReport& r) {
  // A report without volume data shows kNoValue.
  return r.volume ? format_count(r.volume->search_volume) : std::string(kNoValue);
}

std::optional<int64_t> draw_research_history(App& app, GuiContext& gui, const Palette& p) {
  std::optional<int64_t> opened;
  push_font(16, true);
  ImGui::AlignTextToFramePadding();
  colored_text("Past research", p[10]);
  pop_font();
  ImGui::SameLine();
  // Read here but acted on only after the grid is closed.
  const bool refresh = ImGui::SmallButton("Refresh##research_history");
  if (app.research_history.empty()) {
    colored_text("No research yet.", p[13]);
  } else if (begin_grid("research_hist", 7, ImVec2(14, 5), true, {0, 1, 0, 0, 0, 0, 0})) {
    grid_header(p, {"When (UTC)", "Search", "Country", "Opportunity", "Difficulty", "Volume", ""});
    // Only the rows in view are submitted, so a long history costs only the visible rows each
    // frame.
    ImGuiListClipper clipper;
    clipper.Begin(int(app.research_history.size()));
    while (clipper.Step()) {
      for (int n = clipper.DisplayStart; n < clipper.DisplayEnd; ++n) {
        const ResearchReport& r = app.research_history[size_t(n)];
        // Gives each row's "Open" button its own id.
        ImGui::PushID(n);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        styled_text(short_date_time(r.created_at), 12, p[11]);
        ImGui::TableNextColumn();
        fitted_styled_text(r.query, kTextSizes.body, p[11], true);
        ImGui::TableNextColumn();
        text_outside(r.country);
        ImGui::TableNextColumn();
        colored_text(history_opportunity_text(r), p[score_band(r.stats.opportunity)]);
        ImGui::TableNextColumn();
        text_outside(fmt::format("{}", r.stats.difficulty));
        ImGui::TableNextColumn();
        text_outside(history_volume_text(r));
        ImGui::TableNextColumn();
        if (ImGui::SmallButton("Open")) opened = r.id;
        ImGui::PopID();
      }
    }
    end_grid();
  }
  if (refresh) load_research_history(app, gui);
  return opened;
}

void draw_research_tab(App& app, GuiContext& gui, const Palette& p) {
  switch (app.research_view) {
    case ResearchView::History: {
      // load_research_history sets the flag, so this fires once until something clears it.
      if (!app.research_history_requested) load_research_history(app, gui);
      begin_frame(section_style(p));
      const std::optional<int64_t> opened = draw_research_history(app, gui, p);
      end_frame();
      if (opened) {
        // The view is switched even when open_research_report ignores the click because
        // research_busy is set.
        app.research_view = ResearchView::CompetitorAnalysis;
        open_research_report(app, gui, *opened);
      }
      break;
    }
    case ResearchView::KeywordVolumeIdeas: draw_keyword_view(app, gui, p); break;
    case ResearchView::CompetitorAnalysis:
      if (app.research_report) {
        const CompetitorActions actions = draw_competitor_view(p, *app.research_report, app.qa_in_flight,
                                                               bool(app_hooks().start_qa_check));
        if (actions.run_qa || actions.track || actions.open_link || actions.export_csv) {
          // The report as shown in this frame, whatever the actions change.
          const ResearchReport report = *app.research_report;
          apply_competitor_actions(app, gui, report, actions);
        }
      } else {
        begin_frame(section_style(p));
        push_font(kTextSizes.body);
        ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[12]));
        text_outside_wrapped(kResearchEmptyState);
        ImGui::PopStyleColor();
        pop_font();
        end_frame();
      }
      break;
  }
}

bool research_opens_anew(App& app) {
  const size_t view = size_t(app.research_view);
  ResearchContent& c = app.research_content;
  // Counters are indexed by the view's enum value; equal counters mean nothing new since the last
  // draw.
  if (c.drawn[view] == c.replaced[view]) return false;
  c.drawn[view] = c.replaced[view];
  return true;
}

void draw_research_tab_body(App& app, GuiContext& gui, const Palette& p) {
  // Inputs are drawn and checked before the view, so a run started here already has research_busy
  // set while this frame's view is drawn.
  if (draw_research_inputs(app, gui, p)) start_competitor_research(app, gui);
  add_space(8);
  // A scroll area of each view's own, so each keeps its place while another is shown or
  // another's content arrives.
  ImGui::PushID(int(app.research_view));
  // Applies to the child window begun next, so only this view's scroll is reset.
  if (research_opens_anew(app)) ImGui::SetNextWindowScroll(ImVec2(0, 0));
  if (ImGui::BeginChild("research_scroll", ImVec2(0, 0), false,
                        ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysVerticalScrollbar)) {
    // Cards take the visible width; only a table too wide for the smallest window makes
    // the area scroll sideways (and does not widen the cards with it).
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    // The usable right edge is the inner width minus padding on both sides, clamped at zero for a
    // window narrower than its padding.
    const float right = w->WorkRect.Min.x + std::max(0.f, w->InnerRect.GetWidth() - w->WindowPadding.x * 2);
    w->WorkRect.Max.x = std::min(w->WorkRect.Max.x, right);
    w->ContentRegionRect.Max.x = std::min(w->ContentRegionRect.Max.x, right);
    draw_research_tab(app, gui, p);
  }
  ImGui::EndChild();
  ImGui::PopID();
}

// Registers the body with the shell as the Research tab's content.
void install_app_research() { set_tab_body(MainTab::Research, draw_research_tab_body); }

}  // namespace vm

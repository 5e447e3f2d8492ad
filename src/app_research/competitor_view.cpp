/*
 * Draws a research report as the competitor view and collects what the user clicked. While
 * drawing, clicks only record requests in a CompetitorActions value and nothing else is changed.
 * apply_competitor_actions then carries them out against the App, checking each video index
 * against the report first. summary_cards, top10_lines, shows_engagement_columns and
 * ranking_videos_heading derive the view's texts from the report without drawing anything.
 */
#include "app_research/competitor_view.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "app/fonts.h"
#include "app/hooks.h"
#include "app/widgets.h"
#include "app_research/charts.h"
#include "app_research/exports.h"
#include "app_research/format.h"
#include "app_research/research.h"
#include "platform/open_url.h"

namespace vm {

namespace {

constexpr float kPairFirst = 330.f;  // inner width of the first section of each pair
constexpr float kPairSecondMin = 300.f;
// Caps both the Video column's width and the width a title wraps in.
constexpr float kVideoCellMax = 380.f;
constexpr float kVideoCellMin = 200.f;

// Makes the content at least this wide without taking a line of its own.
void reserve_width_from(float left, float width) {
  // Widens the content extent only; the cursor does not move, as in draw_stat_card.
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  w->DC.CursorMaxPos.x = std::max(w->DC.CursorMaxPos.x, left + width);
}

FrameStyle competitor_section_style(const Palette& p, bool fill_width) {
  // The card style, with fill_width controlling whether the frame spreads across the row.
  FrameStyle s = card_style(p);
  s.fill_width = fill_width;
  return s;
}

void heading(std::string_view text, const Palette& p) { styled_text(text, 14, p[10], true); }

void header_cell(std::string_view text, const Palette& p) {
  ImGui::TableNextColumn();
  styled_text(text, 12, p[13], true);
}

// Lines a video's title may take: every row of the table is that tall, so that only the
// rows in view are laid out.
constexpr int kTitleLines = 2;

// Text that wraps before `max_width` points from where it starts (or the cell's end), on at
// most `lines` lines.
void wrapped_within(std::string_view text, float max_width, int lines) {
  // The wrap stops at whichever comes first, start plus max_width or the cell's right edge, both
  // in window coordinates.
  ImGui::PushTextWrapPos(std::min(ImGui::GetCursorPosX() + max_width, ImGui::GetContentRegionMax().x));
  wrapped_text_lines(text, lines);
  ImGui::PopTextWrapPos();
}

// Shows a hand cursor while hovered and reports a click on the text just drawn.
bool link_text(std::string_view text, float size, Rgba color) {
  styled_text(text, size, color);
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return ImGui::IsItemClicked();
}

void draw_summary_cards(const Palette& p, const ResearchReport& r) {
  FlowRow row;
  for (const SummaryCard& c : summary_cards(r)) {
    // Each card's width is measured before it is drawn, so the row can place it.
    row.next(stat_card_width(c.title, c.value, c.sub_label));
    draw_stat_card(p, c.title, c.value, c.sub_label, p[c.color]);
  }
}

void draw_demand_card(const Palette& p, const ResearchReport& r) {
  bool shown = false;
  // The Google chart needs a volume that has monthly figures.
  if (r.volume && !r.volume->monthly.empty()) {
    styled_text("Google searches \u00b7 last 12 months", 12, p[13], true);
    const std::vector<MonthVolume> months = months_in_order(r.volume->monthly);
    std::vector<double> values;
    values.reserve(months.size());
    for (const MonthVolume& m : months) values.push_back(double(m.volume));
    // Only this chart gets a hover text, listing the months.
    if (draw_bars(values, 300, 60, p[7], p[3])) hover_text(months_hover_text(months));
    add_space(6);
    shown = true;
  }
  if (!r.youtube_trend.empty()) {
    styled_text("YouTube search interest \u00b7 12 months", 12, p[13], true);
    std::vector<double> values;
    values.reserve(r.youtube_trend.size());
    for (const TrendPoint& t : r.youtube_trend) values.push_back(double(t.value));
    draw_bars(values, 300, 60, p[10], p[3]);
    shown = true;
  }
  // The fallback shows only when there is neither a volume nor a trend. A volume with no monthly
  // figures and no trend shows neither a chart nor this text.
  if (!r.volume && r.youtube_trend.empty()) {
    styled_text("No demand data for this search.", 14, p[13]);
    shown = true;
  }
  (void)shown;
}

void draw_takes_card(const Palette& p, const ResearchReport& r) {
  heading("What it takes to rank", p);
  push_font(12.5f);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[11]));
  // Insights are bulleted in palette 11 at 12.5 points, and the notes that follow use palette 19
  // at 12 points.
  for (const std::string& s : r.insights) text_outside_wrapped(fmt::format("\u2022  {}", s));
  ImGui::PopStyleColor();
  pop_font();
  push_font(12);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[19]));
  for (const std::string& s : r.warnings) text_outside_wrapped(fmt::format("Note: {}", s));
  // What the reply's lists held more than the report keeps, beside the server's own notes.
  if (r.held.any()) text_outside_wrapped(fmt::format("Note: {}", with_held_note("", r.held)));
  ImGui::PopStyleColor();
  pop_font();
}

void draw_stats_card(const Palette& p, const ResearchReport& r) {
  heading("Top 10 at a glance", p);
  // No weights, so the two columns keep their content's width.
  if (begin_grid("research_stats", 2, ImVec2(14, 4), false)) {
    for (const StatLine& l : top10_lines(r.stats)) draw_stat_cell(p[13], l.caption, l.value);
    end_grid();
  }
}

void draw_channels_card(const Palette& p, const ResearchReport& r, CompetitorActions& out) {
  heading("Channels that dominate", p);
  if (begin_grid("research_channels", 4, ImVec2(14, 4), true)) {
    ImGui::TableNextRow();
    for (const char* h : {"Channel", "Videos", "Best rank", "Views"}) header_cell(h, p);
    int i = 0;
    for (const ChannelStat& c : r.stats.top_channels) {
      // The running index keeps widget ids apart when two channels share a name.
      ImGui::PushID(i++);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      if (!c.url.empty()) {
        // Only channels with a URL are clickable; the click stores that URL to open later.
        if (link_text(c.channel, 12.5f, p[11])) out.open_link = c.url;
      } else {
        push_font(12.5f);
        text_outside(c.channel);
        pop_font();
      }
      ImGui::TableNextColumn();
      text_outside(fmt::format("{}", c.videos));
      ImGui::TableNextColumn();
      text_outside(fmt::format("#{}", c.best_rank));
      ImGui::TableNextColumn();
      text_outside(format_count(c.views));
      ImGui::PopID();
    }
    end_grid();
  }
  if (!r.stats.common_tags.empty()) {
    add_space(6);
    styled_text("Tags the top videos share", 12, p[13], true);
    FlowRow row;
    for (const std::string& tag : r.stats.common_tags) {
      // Each tag pill is measured and handed to the row with a 4-point gap before it is drawn.
      row.next(pill_width(tag), scaled(4));
      draw_pill(tag, p[3], p[12]);
    }
  }
}

// The first section of a pair at its fixed width, then the second in the rest of the row.
template <class First, class Second>
void section_pair(const Palette& p, First first, Second second) {
  // One group around both, so what follows starts below the taller of the two.
  ImGui::BeginGroup();
  // The first section does not fill the row; reserve_width_from keeps it at least kPairFirst wide.
  begin_frame(competitor_section_style(p, false));
  const float left = ImGui::GetCursorScreenPos().x;
  first();
  reserve_width_from(left, scaled(kPairFirst));
  end_frame();
  // Beside it, placed by hand: a SameLine would hand the first frame's height to the
  // second frame's content and stretch it.
  const ImVec2 first_min = ImGui::GetItemRectMin(), first_max = ImGui::GetItemRectMax();
  // The top-left corner of the second frame is set by hand: one item spacing right of the first
  // frame, at the first frame's top.
  ImGui::SetCursorScreenPos(ImVec2(first_max.x + ImGui::GetStyle().ItemSpacing.x, first_min.y));
  // The second section fills the rest of the row and keeps at least kPairSecondMin of width.
  begin_frame(competitor_section_style(p, true));
  const float left2 = ImGui::GetCursorScreenPos().x;
  second();
  reserve_width_from(left2, scaled(kPairSecondMin));
  end_frame();
  // The group's extent covers both frames, so the cursor continues below the taller one.
  ImGui::EndGroup();
}

void draw_video_cell(const Palette& p, const ResearchVideo& v, CompetitorActions& out) {
  const float start = ImGui::GetCursorPosX();
  bool first = true;
  auto pill = [&](std::string_view text, Rgba fill, Rgba color) {
    if (!first) ImGui::SameLine(0, scaled(4));
    first = false;
    draw_pill(text, fill, color);
  };
  if (v.is_target) pill("YOU", p[14], p[16]);
  if (v.shorts) pill("SHORT", p[23], kWhite);
  if (v.live) pill("LIVE", p[24], kWhite);
  // The 6-point gap before the title is added only when at least one pill was drawn.
  if (!first) ImGui::SameLine(0, scaled(6));
  // used is the width the pills took, which the title's wrap width loses.
  const float used = ImGui::GetCursorPosX() - start;
  push_font(12.5f);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[11]));
  // The title is cut to 70 characters, then wrapped on at most kTitleLines lines in the width left
  // after the pills, but never narrower than 40.
  wrapped_within(first_chars(v.title, 70), std::max(40.f, scaled(kVideoCellMax) - used), kTitleLines);
  ImGui::PopStyleColor();
  pop_font();
  // The hover and click checks apply to the title text, the last item drawn.
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (ImGui::IsItemClicked()) out.open_link = v.url;
  if (v.title_has_query) hover_text("Title contains the exact search phrase");
}

void draw_video_actions(const ResearchVideo& v, size_t i, const Palette& p, const std::set<std::string>& qa_in_flight,
                        bool qa_available, CompetitorActions& out) {
  if (!offers_video_actions(v)) return;
  // While QA runs for this video a spinner stands in for Run QA; Track is still offered.
  if (qa_in_flight.count(v.video_id)) {
    spinner(scaled(16), p[8]);
    ImGui::SameLine();
  } else if (qa_available) {
    // The recorded value is the video's index in report.videos, which apply_competitor_actions
    // checks again.
    if (ImGui::SmallButton("Run QA")) out.run_qa = i;
    hover_text("Click it from the search results and check subscribe / like / play");
    ImGui::SameLine();
  }
  if (ImGui::SmallButton("Track")) out.track = i;
  hover_text("Set as the target in Search & Finder");
}

// Zero and negative counts both show as kNoValue.
std::string count_or_dash(int64_t n) { return n >= 1 ? format_count(n) : std::string(kNoValue); }

void draw_videos_table(const Palette& p, const ResearchReport& r, const std::set<std::string>& qa_in_flight,
                       bool qa_available, CompetitorActions& out) {
  const bool extra = shows_engagement_columns(r);
  // Seven fixed titles, three engagement titles and the actions column make 11 columns; without
  // the engagement columns there are 8.
  const int cols = extra ? 11 : 8;
  const ImVec2 spacing = scaled(ImVec2(10, 5));
  // The Video column takes what the others leave (as they were last drawn), at least
  // scaled(kVideoCellMin): at the smallest window the table then scrolls sideways.
  const ImGuiID id = ImGui::GetID("research_videos");
  float others = 0;
  // The widths are from the table as last drawn, and only when its column count matches. On the
  // first frame, or after the engagement columns appear or vanish, only the padding is counted.
  if (ImGuiTable* last = ImGui::TableFindByID(id); last && last->ColumnsCount == cols) {
    for (int c = 0; c < cols; ++c)
      if (c != 1) others += last->Columns[c].WidthAuto;
  }
  // Each column adds its cell padding, half the spacing on each side.
  others += spacing.x * float(cols);
  const float avail = ImGui::GetContentRegionAvail().x;
  // For example, at scale 1 with avail 1000 and others 500 the result is capped at 390 (380 plus
  // 10 of padding). With avail 600 it is 200 at least, and the table then scrolls sideways.
  const float video_w = std::clamp(avail - others, scaled(kVideoCellMin), scaled(kVideoCellMax) + spacing.x);
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(spacing.x / 2, spacing.y / 2));
  const bool open = ImGui::BeginTable("research_videos", cols,
                                      ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg |
                                          ImGuiTableFlags_NoHostExtendX);
  ImGui::PopStyleVar();
  if (!open) return;
  for (int c = 0; c < cols; ++c) {
    if (c == 1) {
      // The padding is taken back out because the cell adds it around the content.
      ImGui::TableSetupColumn("Video", ImGuiTableColumnFlags_WidthFixed, video_w - spacing.x);
    } else {
      ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed);
    }
  }
  ImGui::TableNextRow();
  for (const char* h : {"#", "Video", "Channel", "Views", "Views/day", "Age", "Length"}) header_cell(h, p);
  if (extra)
    for (const char* h : {"Likes", "Comments", "Subs"}) header_cell(h, p);
  // An empty title over the action buttons' column.
  header_cell("", p);

  // Every row as tall as a title on its lines (or a button), so the clipper knows where each
  // one stands without laying it out.
  push_font(12.5f);
  const float title_h = ImGui::GetFontSize() * float(kTitleLines);
  pop_font();
  // At a 12.5-point font the title part is 25 points. The row takes that or the frame height,
  // whichever is larger, plus the vertical spacing.
  const float row_h = std::max(title_h, ImGui::GetFrameHeight()) + spacing.y;
  ImGuiListClipper clipper;
  // With a fixed row height the clipper lays out only the rows in view.
  clipper.Begin(int(r.videos.size()), row_h);
  while (clipper.Step()) {
    for (int n = clipper.DisplayStart; n < clipper.DisplayEnd; ++n) {
      const size_t i = size_t(n);
      const ResearchVideo& v = r.videos[i];
      // Ad rows show an AD pill instead of a rank, and their views and views per day show as
      // kNoValue.
      const bool ad = v.type == "ad";
      ImGui::PushID(n);
      // row_h is the row's minimum height, so every row matches what the clipper assumed.
      ImGui::TableNextRow(ImGuiTableRowFlags_None, row_h);
      ImGui::TableNextColumn();
      if (ad) {
        draw_pill("AD", p[17], p[19]);
      } else {
        styled_text(fmt::format("{}", v.rank), 14, v.is_target ? p[16] : p[11], true);
      }
      ImGui::TableNextColumn();
      draw_video_cell(p, v, out);
      ImGui::TableNextColumn();
      styled_text(first_chars(v.channel, 28), 12, p[12]);
      ImGui::TableNextColumn();
      text_outside(ad ? std::string(kNoValue) : format_count(v.views));
      ImGui::TableNextColumn();
      text_outside(ad ? std::string(kNoValue) : format_count_of(v.views_per_day));
      ImGui::TableNextColumn();
      text_outside(format_age_days(v.age_days));
      ImGui::TableNextColumn();
      text_outside(format_video_length(v.duration_sec));
      if (extra) {
        // Likes, comments and subscribers in the same order as their titles.
        for (int64_t count : {v.likes, v.comments, v.subscribers}) {
          ImGui::TableNextColumn();
          text_outside(count_or_dash(count));
        }
      }
      ImGui::TableNextColumn();
      draw_video_actions(v, i, p, qa_in_flight, qa_available, out);
      ImGui::PopID();
    }
  }
  ImGui::EndTable();
}

}  // namespace

// The last field of each card is an index into the palette. The first three cards always appear;
// the searches card shows kNoValue without a volume.
std::vector<SummaryCard> summary_cards(const ResearchReport& r) {
  const ResearchStats& s = r.stats;
  std::vector<SummaryCard> cards;
  cards.push_back({"OPPORTUNITY", fmt::format("{}/100", s.opportunity), s.verdict, score_band(s.opportunity)});
  cards.push_back({"DIFFICULTY", fmt::format("{}/100", s.difficulty), "how hard the top 10 are to beat",
                   difficulty_band(s.difficulty)});
  cards.push_back({"DEMAND", fmt::format("{}/100", s.demand), "search volume / views", score_band(s.demand)});
  if (r.volume) {
    // An empty competition shows as "?" and a non-finite CPC as kNoValue.
    const std::string competition = r.volume->competition.empty() ? "?" : r.volume->competition;
    const std::string cpc = std::isfinite(r.volume->cpc) ? fmt::format("${:.2f}", r.volume->cpc) : std::string(kNoValue);
    cards.push_back({"MONTHLY SEARCHES", format_count(r.volume->search_volume),
                     fmt::format("CPC {} \u00b7 {} competition", cpc, competition), 11});
  } else {
    cards.push_back({"MONTHLY SEARCHES", std::string(kNoValue), "not available", 13});
  }
  if (r.trend_change_pct) {
    // The "+" format gives the sign both ways, as in "+12%" or "-5%".
    cards.push_back({"YOUTUBE TREND (3 MO)", fmt::format("{:+}%", *r.trend_change_pct), "search interest on YouTube",
                     trend_band(*r.trend_change_pct)});
  }
  // A report with a target video always gets a card for it: the rank when it is 1 or more,
  // otherwise "Not ranked".
  if (!r.target_video_id.empty()) {
    if (r.target_rank >= 1) {
      cards.push_back({"YOUR VIDEO", fmt::format("#{}", r.target_rank), fmt::format("of {}", s.results), 16});
    } else {
      cards.push_back({"YOUR VIDEO", "Not ranked", fmt::format("not in the top {}", s.results), 22});
    }
  }
  return cards;
}

std::vector<StatLine> top10_lines(const ResearchStats& s) {
  // Nine lines always; an ads line only when ads were shown, and the four engagement lines only
  // when the average subscriber count is at least 1.
  std::vector<StatLine> lines{
      {"Median views", format_count(s.median_views_top10)},
      {"Average views", format_count(s.avg_views_top10)},
      {"Avg views / day", format_count_of(s.avg_views_per_day_top10)},
      {"Median age", format_age_days(s.median_age_days_top10)},
      {"New (< 90 days)", fmt::format("{} of 10", s.new_top10_90d)},
      {"Shorts", fmt::format("{} of 10 ({} in all results)", s.shorts_top10, s.shorts)},
      {"Exact phrase in title", fmt::format("{}%", s.exact_title_pct_top10)},
      {"Avg length", format_video_length(s.avg_duration_sec_top10)},
      {"Channels in results", fmt::format("{}", s.unique_channels)},
  };
  if (s.ads > 0) lines.push_back({"Ads shown", fmt::format("{}", s.ads)});
  if (s.avg_subscribers_top10 >= 1) {
    lines.push_back({"Avg subscribers", format_count(s.avg_subscribers_top10)});
    lines.push_back({"Avg likes", format_count(s.avg_likes_top10)});
    lines.push_back({"Avg comments", format_count(s.avg_comments_top10)});
    lines.push_back({"Engagement", format_percent_1(s.engagement_pct_top10)});
  }
  return lines;
}

// A single video with subscribers or likes above zero turns on the three engagement columns for
// the whole table.
bool shows_engagement_columns(const ResearchReport& r) {
  return std::any_of(r.videos.begin(), r.videos.end(),
                     [](const ResearchVideo& v) { return v.subscribers > 0 || v.likes > 0; });
}

std::string ranking_videos_heading(const ResearchReport& r) {
  return fmt::format("Ranking videos for \"{}\" \u00b7 {} \u00b7 {}", r.query, r.location,
                     short_date_time(r.created_at));
}

CompetitorActions draw_competitor_view(const Palette& p, const ResearchReport& r,
                                       const std::set<std::string>& qa_in_flight, bool qa_available) {
  CompetitorActions out;
  draw_summary_cards(p, r);
  add_space(8);
  section_pair(p, [&] { draw_demand_card(p, r); }, [&] { draw_takes_card(p, r); });
  add_space(8);
  section_pair(p, [&] { draw_stats_card(p, r); }, [&] { draw_channels_card(p, r, out); });
  add_space(8);

  begin_frame(competitor_section_style(p, true));
  {
    // The heading takes the line left of the button, cut to it when longer.
    const float export_w = button_width("Export CSV");
    ImGui::AlignTextToFramePadding();
    // The heading gets the width left after the button and one item spacing, but at least 40.
    fitted_styled_text(ranking_videos_heading(r), 14, p[10], true,
             std::max(scaled(40), ImGui::GetContentRegionAvail().x - export_w - ImGui::GetStyle().ItemSpacing.x));
    place_at_right(export_w);
    if (ImGui::Button("Export CSV##research_export")) out.export_csv = true;
  }
  add_space(4);
  draw_videos_table(p, r, qa_in_flight, qa_available, out);
  end_frame();
  return out;
}

void apply_competitor_actions(App& app, GuiContext& gui, const ResearchReport& report, const CompetitorActions& a) {
  // Each index is checked against the report before use. QA, tracking, the link and the export can
  // all run from one set of actions, in that order.
  if (a.run_qa && *a.run_qa < report.videos.size()) {
    const ResearchVideo v = report.videos[*a.run_qa];
    run_qa_from_report(app, gui, v, report.query);
  }
  if (a.track && *a.track < report.videos.size()) {
    const ResearchVideo v = report.videos[*a.track];
    track_from_report(app, v, report.query);
  }
  if (a.open_link) {
    // A link that fails to open is reported through app.error with the failure's text.
    if (auto r = open_url(*a.open_link); !r) app.error = fmt::format("Could not open the link: {}", r.error());
  }
  if (a.export_csv) export_competitor_csv(app, report);
}

}  // namespace vm

#pragma once
// The Competitor Analysis view: the summary cards with their score bands, the demand
// charts, the server's advice, the top-10 figures, the channels that dominate and the
// ranking videos, with a QA check, a rank check ("Track") and the CSV export per report.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/theme.h"
#include "cloud/research.h"

namespace vm {

// One summary card as it reads: title, value, sub-label and the value's palette index.
struct SummaryCard {
  std::string title;
  std::string value;
  std::string sub_label;
  size_t color = 11;
  bool operator==(const SummaryCard&) const = default;
};
// OPPORTUNITY, DIFFICULTY, DEMAND and MONTHLY SEARCHES always; YOUTUBE TREND (3 MO) with a
// trend change; YOUR VIDEO with a target video.
std::vector<SummaryCard> summary_cards(const ResearchReport& report);

// One line of "Top 10 at a glance".
struct StatLine {
  std::string caption;
  std::string value;
  bool operator==(const StatLine&) const = default;
};
std::vector<StatLine> top10_lines(const ResearchStats& stats);

// Whether the table has the Likes, Comments and Subs columns: a video with likes or
// subscribers above 0.
bool shows_engagement_columns(const ResearchReport& report);
// 'Ranking videos for "{}" · {} · {}' with the query, the location and the short time.
std::string ranking_videos_heading(const ResearchReport& report);

// What was clicked in a frame of the view, acted on once it is drawn.
struct CompetitorActions {
  std::optional<size_t> run_qa;  // index into the report's videos
  std::optional<size_t> track;
  std::optional<std::string> open_link;
  bool export_csv = false;
};

// Draws the view of the report; `qa_available` offers "Run QA" (a QA feature is there).
CompetitorActions draw_competitor_view(const Palette& p, const ResearchReport& report,
                                       const std::set<std::string>& qa_in_flight, bool qa_available);
// Acts on the clicks: the QA check, the Search tab's target, a link, the export.
void apply_competitor_actions(App& app, GuiContext& gui, const ResearchReport& report,
                              const CompetitorActions& actions);

}  // namespace vm

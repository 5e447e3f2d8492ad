// Whole headless frames of the Research tab: the keyword view with 500 volume rows and 100
// ideas, each with a 12-bar chart (sorted once per result, only the rows in view drawn),
// and the competitor view of a 50-video report. The peer of both is the same frame with
// the view empty; the ratio is printed at the end.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/app.h"
#include "app/hooks.h"
#include "app_research/app_research.h"
#include "headless_window.h"
#include "ratio.h"

namespace {

using namespace vm;

// Builds one keyword row from its index alone, so every run gets the same data. Volume is
// (i*7919)%250000, plus 10 except on each 37th index: i=1 gives 7929, and i=37 gives 293003%250000
// = 43003. CPC is zero on each ninth index and otherwise i%450 hundredths, so i=10 gives 0.10.
// Competition cycles LOW, MEDIUM, HIGH. Only ideas get a difficulty and an intent.
KeywordVolume keyword(size_t i, bool idea) {
  KeywordVolume k;
  k.keyword = fmt::format("{} lawn care keyword number {}", idea ? "idea" : "volume", i);
  k.search_volume = int64_t((i * 7919) % 250000) + (i % 37 == 0 ? 0 : 10);
  k.cpc = i % 9 == 0 ? 0.0 : double(i % 450) / 100.0;
  k.competition = i % 3 == 0 ? "LOW" : i % 3 == 1 ? "MEDIUM" : "HIGH";
  k.competition_index = int64_t(i % 100);
  if (idea) {
    k.difficulty = int64_t(i % 100);
    k.intent = i % 2 ? "informational" : "commercial";
  }
  // Month m of row i holds (i*31+m*977)%5000, so i=0 and m=12 give 11724%5000 = 1724.
  for (int m = 12; m >= 1; --m)  // sent newest first: the view orders them
    k.monthly.push_back(MonthVolume{2025, uint32_t(m), int64_t((i * 31 + uint64_t(m) * 977) % 5000)});
  return k;
}

// Ideas reuse indices 0 to 99, so they match the first 100 volume rows in numbers. They differ in
// the label word and in the idea-only fields.
KeywordsResult keywords_600() {
  KeywordsResult k;
  k.location = "United States";
  for (size_t i = 0; i < 500; ++i) k.volumes.push_back(keyword(i, false));
  for (size_t i = 0; i < 100; ++i) k.ideas.push_back(keyword(i, true));
  return k;
}

// A fixed report with one ad (video 3), one live video (17), shorts on every sixth, and the query
// in the title of odd ranks.
ResearchReport report_50() {
  ResearchReport r;
  r.id = 7;
  r.query = "lawn care tips";
  r.country = "US";
  r.location = "United States";
  r.created_at = "2025-03-01T14:05:09Z";
  r.volume = keyword(3, false);
  // Twelve monthly points from 2025-01-01, rising by 5 from 40 to 95.
  for (int i = 0; i < 12; ++i) r.youtube_trend.push_back(TrendPoint{fmt::format("2025-{:02}-01", i + 1), 40 + i * 5});
  r.trend_change_pct = 18;
  r.target_video_id = "v0000000012";
  r.target_rank = 12;
  for (uint64_t i = 1; i <= 50; ++i) {
    ResearchVideo v;
    v.rank = i;
    v.type = i == 3 ? "ad" : "video";
    // The ten-digit padding makes video 12 come out as v0000000012, the same id as
    // target_video_id, the same rank as target_rank, and the one marked is_target.
    v.video_id = fmt::format("v{:010}", i);
    v.title = fmt::format("Lawn care tips number {}: the complete guide to a greener lawn this spring, step by step", i);
    v.url = "https://www.youtube.com/watch?v=" + v.video_id;
    v.channel = fmt::format("Garden channel with a long name {}", i % 9);
    v.views = int64_t(i * 123457);
    v.views_per_day = double(i) * 91.7;
    v.age_days = int64_t(i * 37);
    v.duration_sec = int64_t(120 + i * 41);
    v.shorts = i % 6 == 0;
    v.live = i == 17;
    v.title_has_query = i % 2;
    v.likes = int64_t(i * 1200);
    v.comments = int64_t(i * 40);
    v.subscribers = int64_t(i * 51000);
    v.is_target = i == 12;
    r.videos.push_back(std::move(v));
  }
  ResearchStats& s = r.stats;
  s.results = 50;
  s.ads = 1;
  s.opportunity = 64;
  s.difficulty = 48;
  s.demand = 71;
  s.verdict = "Strong opportunity";
  s.avg_subscribers_top10 = 120000;
  s.engagement_pct_top10 = 3.4;
  // Five channels whose counts fall from 5 to 1 and whose figures are 1000000/(i+1), i.e. 1000000,
  // 500000, 333333 and so on.
  for (int i = 0; i < 5; ++i)
    s.top_channels.push_back(ChannelStat{fmt::format("Garden channel {}", i), "https://www.youtube.com/@g", 5 - i,
                                         1000000 / (i + 1), i + 1});
  s.common_tags = {"lawn", "garden", "spring", "how to", "grass"};
  r.insights = {"Most top videos use the exact phrase in the title; do the same.",
                "3 of the top 10 are less than 90 days old: new videos get in.",
                "Aim for about 12 minutes, the average length of the top 10."};
  return r;
}

// The Research tab on one view; the History view never loads from here.
struct Window : bench::AppWindow {
  // The lambda given to AppWindow resets the app hooks before installing the Research ones, so
  // hooks from another window do not carry over.
  explicit Window(ResearchView view)
      : AppWindow([] {
          reset_app_hooks();
          install_app_research();
        }) {
    app->active_tab = MainTab::Research;
    app->research_view = view;
    app->research_history_requested = true;
  }
};

void BM_KeywordViewFrame(benchmark::State& state) {
  Window w(ResearchView::KeywordVolumeIdeas);
  // The result is set before warm-up, so its once-per-result sort falls in the warm frames rather
  // than the timed ones.
  w.app->keywords_result = keywords_600();
  w.warm(5);  // fonts baked, tables laid out
  for (auto _ : state) w.frame();
}
BENCHMARK(BM_KeywordViewFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same window and warm-up without a result, so the printed ratio isolates what the rows and
// charts cost.
void BM_KeywordViewFrameEmpty(benchmark::State& state) {
  Window w(ResearchView::KeywordVolumeIdeas);
  w.warm(5);
  for (auto _ : state) w.frame();
}
BENCHMARK(BM_KeywordViewFrameEmpty)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_CompetitorViewFrame(benchmark::State& state) {
  Window w(ResearchView::CompetitorAnalysis);
  // As with the keyword view, the report is in place before the warm frames lay it out.
  w.app->research_report = report_50();
  w.warm(5);
  for (auto _ : state) w.frame();
}
BENCHMARK(BM_CompetitorViewFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_CompetitorViewFrameEmpty(benchmark::State& state) {
  Window w(ResearchView::CompetitorAnalysis);
  w.warm(5);
  for (auto _ : state) w.frame();
}
BENCHMARK(BM_CompetitorViewFrameEmpty)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  // The names given to print must match the registered benchmark names, or those lines cannot find
  // their figures.
  return vm::bench::run_with_ratios(argc, argv, [](const vm::bench::RatioReporter& r) {
    r.print("Keyword view frame, 500 volumes + 100 ideas", "BM_KeywordViewFrame", "empty view",
            "BM_KeywordViewFrameEmpty");
    r.print("Competitor view frame, 50 videos", "BM_CompetitorViewFrame", "empty view", "BM_CompetitorViewFrameEmpty");
  });
}

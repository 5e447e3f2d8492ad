#pragma once
// Research figures as the server sends them: competitor reports for a YouTube search and
// keyword volumes and ideas. The client computes none of them; it only reads and shows them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "platform/result.h"

namespace vm {

// How many entries each list of a research reply keeps (json::HeldList), from what the
// requests ask for and what the views show; past these the server's entries are dropped as
// they are read, and the user is told.
inline constexpr json::ListHold kReportVideos{100, "videos"};         // the deepest run asks for 100 results
inline constexpr json::ListHold kReportChannels{100, "channels"};     // no more channels than results
inline constexpr json::ListHold kVideoTags{100, "tags"};              // a video's tags fit in 500 characters
inline constexpr json::ListHold kCommonTags{100, "shared tags"};      // no more than one video's tags
inline constexpr json::ListHold kTrendPoints{53, "trend points"};     // twelve months, a point a week at most
inline constexpr json::ListHold kMonthVolumes{12, "months"};          // the last twelve months
inline constexpr json::ListHold kReportInsights{20, "insights"};      // lines of one card
inline constexpr json::ListHold kReportWarnings{20, "notes"};         // lines of one card
inline constexpr json::ListHold kKeywordVolumes{500, "keywords"};     // a request sends up to 500 keywords
inline constexpr json::ListHold kKeywordIdeas{100, "keyword ideas"};  // a request asks for 100 ideas

struct MonthVolume {
  int32_t year = 0;
  uint32_t month = 0;  // 1 to 12
  int64_t volume = 0;

  bool operator==(const MonthVolume&) const = default;
};

struct KeywordVolume {
  std::string keyword;
  int64_t search_volume = 0;
  double cpc = 0.0;  // dollars; 0 or less shows no price
  std::string competition;
  int64_t competition_index = 0;
  int64_t difficulty = 0;
  std::string intent;
  std::vector<MonthVolume> monthly;  // in the server's order

  bool operator==(const KeywordVolume&) const = default;
};

struct TrendPoint {
  std::string date;
  int64_t value = 0;

  bool operator==(const TrendPoint&) const = default;
};

struct ChannelStat {
  std::string channel;
  std::string url;
  int64_t videos = 0;
  int64_t views = 0;
  int64_t best_rank = 0;

  bool operator==(const ChannelStat&) const = default;
};

struct ResearchVideo {
  uint64_t rank = 0;
  std::string type;  // "video", "ad", or whatever else the server says
  std::string video_id;
  std::string title;
  std::string url;
  std::string channel;
  std::string channel_url;
  int64_t views = 0;
  std::string published;
  std::string duration;
  int64_t duration_sec = 0;
  bool shorts = false;
  bool live = false;
  int64_t age_days = 0;
  double views_per_day = 0.0;
  bool title_has_query = false;
  int64_t likes = 0;        // deep runs only
  int64_t comments = 0;     // deep runs only
  int64_t subscribers = 0;  // deep runs only
  std::string subscribers_text;
  std::vector<std::string> tags;
  std::string category;
  bool is_target = false;

  bool operator==(const ResearchVideo&) const = default;
};

// Figures over a run's results; "top 10" is the first ten results.
struct ResearchStats {
  int64_t results = 0;
  int64_t ads = 0;
  int64_t shorts = 0;
  int64_t shorts_top10 = 0;
  int64_t avg_views_top10 = 0;
  int64_t median_views_top10 = 0;
  int64_t top_views = 0;
  double avg_views_per_day_top10 = 0.0;
  int64_t median_age_days_top10 = 0;
  int64_t new_top10_90d = 0;
  int64_t avg_duration_sec_top10 = 0;
  int64_t exact_title_pct_top10 = 0;
  int64_t unique_channels = 0;
  std::vector<ChannelStat> top_channels;
  int64_t avg_likes_top10 = 0;
  int64_t avg_comments_top10 = 0;
  int64_t avg_subscribers_top10 = 0;
  double engagement_pct_top10 = 0.0;
  std::vector<std::string> common_tags;
  int64_t difficulty = 0;
  int64_t demand = 0;
  int64_t opportunity = 0;
  std::string verdict;

  bool operator==(const ResearchStats&) const = default;
};

struct ResearchReport {
  int64_t id = 0;
  std::string query;
  std::string country;
  std::string language;
  std::string location;
  int64_t depth = 0;
  bool deep = false;
  std::optional<KeywordVolume> volume;
  std::vector<TrendPoint> youtube_trend;
  std::optional<int64_t> trend_change_pct;
  std::vector<ResearchVideo> videos;
  ResearchStats stats;
  std::vector<std::string> insights;
  std::string target_video_id;
  int64_t target_rank = 0;  // below 1: not among the results
  std::vector<std::string> warnings;
  int64_t elapsed_ms = 0;
  std::string created_at;
  std::string user_email;
  json::HeldLists held;  // what the reply's lists left out (not the server's)

  bool operator==(const ResearchReport&) const = default;
};

struct KeywordsResult {
  std::vector<KeywordVolume> volumes;
  std::vector<KeywordVolume> ideas;
  std::string location;
  std::optional<std::string> warning;
  json::HeldLists held;  // what the reply's lists left out (not the server's)

  bool operator==(const KeywordsResult&) const = default;
};

// Body of a competitor research run.
struct ResearchRequest {
  std::string query;
  std::string country;
  uint32_t depth = 20;  // 20, 40, 60 or 100
  bool deep = false;
  std::string target;  // an 11-character video id, or ""

  bool operator==(const ResearchRequest&) const = default;
};

// Body of a keyword request: volumes of `keywords`, or ideas grown from `seed`.
struct KeywordResearchRequest {
  std::vector<std::string> keywords;
  std::string seed;
  std::string country;
  uint32_t limit = uint32_t(kKeywordIdeas.max_items);

  bool operator==(const KeywordResearchRequest&) const = default;
};

// Readers at the reader's position (one JSON value each) and of whole texts.
Status<> read_research_report(json::Reader& r, ResearchReport& out);
Result<ResearchReport> read_research_report(std::string_view text);
Status<> read_research_video(json::Reader& r, ResearchVideo& out);
Status<> read_research_stats(json::Reader& r, ResearchStats& out);
Status<> read_keyword_volume(json::Reader& r, KeywordVolume& out);
// List members: an array of records, or null for none.
Status<> read_trend_points(json::Reader& r, std::vector<TrendPoint>& out);
Status<> read_channel_stats(json::Reader& r, std::vector<ChannelStat>& out);
Status<> read_month_volumes(json::Reader& r, std::vector<MonthVolume>& out);
Result<KeywordsResult> read_keywords_result(std::string_view text);

}  // namespace vm

// Every member is optional when read; lists take null as empty; `volume`,
// `trend_change_pct` and `warning` take null as none; `stats` and texts refuse null.
template <>
struct vm::json::RecordTraits<vm::MonthVolume> {
  using R = vm::MonthVolume;
  static constexpr std::string_view name = "MonthVolume";
  static constexpr auto fields = std::make_tuple(field("year", &R::year), field("month", &R::month),
                                                 field("volume", &R::volume));
};

template <>
struct vm::json::RecordTraits<vm::KeywordVolume> {
  using R = vm::KeywordVolume;
  static constexpr std::string_view name = "KeywordVolume";
  static constexpr auto fields = std::make_tuple(
      field_with<HeldText<kMaxLineChars>>("keyword", &R::keyword), field("search_volume", &R::search_volume),
      field("cpc", &R::cpc), field_with<HeldText<kMaxLineChars>>("competition", &R::competition),
      field("competition_index", &R::competition_index), field("difficulty", &R::difficulty),
      field_with<HeldText<kMaxLineChars>>("intent", &R::intent), field_with<HeldList<kMonthVolumes>>("monthly", &R::monthly, kDefault | kNullAsEmpty));
};

template <>
struct vm::json::RecordTraits<vm::TrendPoint> {
  using R = vm::TrendPoint;
  static constexpr std::string_view name = "TrendPoint";
  static constexpr auto fields = std::make_tuple(field_with<HeldText<kMaxLineChars>>("date", &R::date), field("value", &R::value));
};

template <>
struct vm::json::RecordTraits<vm::ChannelStat> {
  using R = vm::ChannelStat;
  static constexpr std::string_view name = "ChannelStat";
  static constexpr auto fields =
      std::make_tuple(field_with<HeldText<kMaxLineChars>>("channel", &R::channel), field_with<HeldText<kMaxUrlChars>>("url", &R::url),
                      field("videos", &R::videos), field("views", &R::views),
                      field("best_rank", &R::best_rank));
};

template <>
struct vm::json::RecordTraits<vm::ResearchVideo> {
  using R = vm::ResearchVideo;
  static constexpr std::string_view name = "ResearchVideo";
  static constexpr auto fields = std::make_tuple(
      field("rank", &R::rank), field_with<HeldText<kMaxLineChars>>("type", &R::type), field_with<HeldText<kMaxLineChars>>("video_id", &R::video_id),
      field_with<HeldText<kMaxLineChars>>("title", &R::title), field_with<HeldText<kMaxUrlChars>>("url", &R::url), field_with<HeldText<kMaxLineChars>>("channel", &R::channel),
      field_with<HeldText<kMaxUrlChars>>("channel_url", &R::channel_url), field("views", &R::views),
      field_with<HeldText<kMaxLineChars>>("published", &R::published), field_with<HeldText<kMaxLineChars>>("duration", &R::duration),
      field("duration_sec", &R::duration_sec), field("shorts", &R::shorts),
      field("live", &R::live), field("age_days", &R::age_days),
      field("views_per_day", &R::views_per_day), field("title_has_query", &R::title_has_query),
      field("likes", &R::likes), field("comments", &R::comments),
      field("subscribers", &R::subscribers), field_with<HeldText<kMaxLineChars>>("subscribers_text", &R::subscribers_text),
      field_with<HeldList<kVideoTags, HeldText<kMaxLineChars>>>("tags", &R::tags, kDefault | kNullAsEmpty), field_with<HeldText<kMaxLineChars>>("category", &R::category),
      field("is_target", &R::is_target));
};

template <>
struct vm::json::RecordTraits<vm::ResearchStats> {
  using R = vm::ResearchStats;
  static constexpr std::string_view name = "ResearchStats";
  static constexpr auto fields = std::make_tuple(
      field("results", &R::results), field("ads", &R::ads), field("shorts", &R::shorts),
      field("shorts_top10", &R::shorts_top10), field("avg_views_top10", &R::avg_views_top10),
      field("median_views_top10", &R::median_views_top10), field("top_views", &R::top_views),
      field("avg_views_per_day_top10", &R::avg_views_per_day_top10),
      field("median_age_days_top10", &R::median_age_days_top10),
      field("new_top10_90d", &R::new_top10_90d),
      field("avg_duration_sec_top10", &R::avg_duration_sec_top10),
      field("exact_title_pct_top10", &R::exact_title_pct_top10),
      field("unique_channels", &R::unique_channels),
      field_with<HeldList<kReportChannels>>("top_channels", &R::top_channels, kDefault | kNullAsEmpty),
      field("avg_likes_top10", &R::avg_likes_top10),
      field("avg_comments_top10", &R::avg_comments_top10),
      field("avg_subscribers_top10", &R::avg_subscribers_top10),
      field("engagement_pct_top10", &R::engagement_pct_top10),
      field_with<HeldList<kCommonTags, HeldText<kMaxLineChars>>>("common_tags", &R::common_tags, kDefault | kNullAsEmpty),
      field("difficulty", &R::difficulty), field("demand", &R::demand),
      field("opportunity", &R::opportunity), field_with<HeldText<kMaxMessageChars>>("verdict", &R::verdict));
};

template <>
struct vm::json::RecordTraits<vm::ResearchReport> {
  using R = vm::ResearchReport;
  static constexpr std::string_view name = "ResearchReport";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field_with<HeldText<kMaxLineChars>>("query", &R::query), field_with<HeldText<kMaxLineChars>>("country", &R::country),
      field_with<HeldText<kMaxLineChars>>("language", &R::language), field_with<HeldText<kMaxLineChars>>("location", &R::location),
      field("depth", &R::depth), field("deep", &R::deep), field("volume", &R::volume),
      field_with<HeldList<kTrendPoints>>("youtube_trend", &R::youtube_trend, kDefault | kNullAsEmpty),
      field("trend_change_pct", &R::trend_change_pct),
      field_with<HeldList<kReportVideos>>("videos", &R::videos, kDefault | kNullAsEmpty), field("stats", &R::stats),
      field_with<HeldList<kReportInsights, HeldText<kMaxMessageChars>>>("insights", &R::insights, kDefault | kNullAsEmpty),
      field_with<HeldText<kMaxLineChars>>("target_video_id", &R::target_video_id), field("target_rank", &R::target_rank),
      field_with<HeldList<kReportWarnings, HeldText<kMaxMessageChars>>>("warnings", &R::warnings, kDefault | kNullAsEmpty),
      field("elapsed_ms", &R::elapsed_ms), field_with<HeldText<kMaxLineChars>>("created_at", &R::created_at),
      field_with<HeldText<kMaxLineChars>>("user_email", &R::user_email));
  static constexpr auto held = &R::held;
};

template <>
struct vm::json::RecordTraits<vm::KeywordsResult> {
  using R = vm::KeywordsResult;
  static constexpr std::string_view name = "KeywordsResult";
  static constexpr auto fields =
      std::make_tuple(field_with<HeldList<kKeywordVolumes>>("volumes", &R::volumes, kDefault | kNullAsEmpty),
                      field_with<HeldList<kKeywordIdeas>>("ideas", &R::ideas, kDefault | kNullAsEmpty),
                      field_with<HeldText<kMaxLineChars>>("location", &R::location), field_with<HeldText<kMaxMessageChars>>("warning", &R::warning));
  static constexpr auto held = &R::held;
};

template <>
struct vm::json::RecordTraits<vm::ResearchRequest> {
  using R = vm::ResearchRequest;
  static constexpr std::string_view name = "ResearchRequest";
  static constexpr auto fields =
      std::make_tuple(field("query", &R::query), field("country", &R::country),
                      field("depth", &R::depth), field("deep", &R::deep),
                      field("target", &R::target));
};

template <>
struct vm::json::RecordTraits<vm::KeywordResearchRequest> {
  using R = vm::KeywordResearchRequest;
  static constexpr std::string_view name = "KeywordResearchRequest";
  static constexpr auto fields =
      std::make_tuple(field("keywords", &R::keywords), field("seed", &R::seed),
                      field("country", &R::country), field("limit", &R::limit));
};

// Reading the research records: defaults, null rules, integer widths, array forms and the
// failures that must fail a whole reply.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/research.h"

namespace vm {
namespace {

// Reading "{}" must succeed and equal a value-built ResearchReport. The separate checks pin id to
// 0 and both optionals to empty, so the equality cannot pass merely because ResearchReport{}
// itself holds odd defaults.
TEST(ResearchReportRead, EmptyObjectGivesEveryDefault) {
  auto r = read_research_report("{}");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, ResearchReport{});
  EXPECT_EQ(r->id, 0);
  EXPECT_FALSE(r->volume.has_value());
  EXPECT_FALSE(r->trend_change_pct.has_value());
  EXPECT_EQ(r->stats, ResearchStats{});

  // A keywords reply with no keys gives empty volume and idea lists, an empty location and no
  // warning.
  auto k = read_keywords_result("{}");
  ASSERT_TRUE(k.ok()) << k.error();
  EXPECT_TRUE(k->volumes.empty());
  EXPECT_TRUE(k->ideas.empty());
  EXPECT_EQ(k->location, "");
  EXPECT_FALSE(k->warning.has_value());
}

// Every report member is set, and the checks sample each nested record. youtube_trend mixes an
// object point with a two-element array point in one list, the video's unknown "extra" key with
// its nested value is skipped, and the second video has almost no keys.
TEST(ResearchReportRead, FullReportKeepsEveryFigureAndTheServerOrder) {
  const char* text = R"({
    "id": 41, "query": "sourdough starter", "country": "GB", "language": "English",
    "location": "United Kingdom", "depth": 40, "deep": true,
    "volume": {"keyword": "sourdough starter", "search_volume": 12000, "cpc": 1.25,
               "competition": "LOW", "competition_index": 12, "difficulty": 33,
               "intent": "informational",
               "monthly": [{"year": 2025, "month": 3, "volume": 9000},
                           {"year": 2024, "month": 12, "volume": 15000}]},
    "youtube_trend": [{"date": "2025-01-05", "value": 71}, ["2025-02-02", 64]],
    "trend_change_pct": -12,
    "videos": [{"rank": 1, "type": "video", "video_id": "abcdefghijk", "title": "T",
                "url": "u", "channel": "C", "channel_url": "cu", "views": 1200,
                "published": "2 weeks ago", "duration": "10:01", "duration_sec": 601,
                "shorts": false, "live": true, "age_days": 14, "views_per_day": 85.7,
                "title_has_query": true, "likes": 50, "comments": 7, "subscribers": 900,
                "subscribers_text": "900 subscribers", "tags": ["a", "b"],
                "category": "Howto & Style", "is_target": true, "extra": {"nested": [1, 2]}},
               {"rank": 2, "type": "promo"}],
    "stats": {"results": 2, "ads": 0, "top_channels": [{"channel": "C", "url": "cu",
              "videos": 1, "views": 1200, "best_rank": 1}], "engagement_pct_top10": 4,
              "common_tags": ["a"], "difficulty": 40, "demand": 70, "opportunity": 61,
              "verdict": "Strong opportunity"},
    "insights": ["one", "two"], "target_video_id": "abcdefghijk", "target_rank": 1,
    "warnings": [], "elapsed_ms": 5150, "created_at": "2025-03-04T05:06:07Z",
    "user_email": "a@b.test"
  })";
  auto r = read_research_report(text);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->id, 41);
  EXPECT_EQ(r->depth, 40);
  EXPECT_TRUE(r->deep);
  ASSERT_TRUE(r->volume.has_value());
  EXPECT_DOUBLE_EQ(r->volume->cpc, 1.25);
  ASSERT_EQ(r->volume->monthly.size(), 2u);
  EXPECT_EQ(r->volume->monthly[0], (MonthVolume{2025, 3, 9000}));  // server order, not sorted
  EXPECT_EQ(r->volume->monthly[1], (MonthVolume{2024, 12, 15000}));
  ASSERT_EQ(r->youtube_trend.size(), 2u);
  // This point arrived as ["2025-02-02", 64] and reads the same as the object form with "date" and
  // "value".
  EXPECT_EQ(r->youtube_trend[1], (TrendPoint{"2025-02-02", 64}));
  EXPECT_EQ(r->trend_change_pct, -12);
  ASSERT_EQ(r->videos.size(), 2u);
  const ResearchVideo& v = r->videos[0];
  EXPECT_EQ(v.rank, 1u);
  EXPECT_EQ(v.views, 1200);
  EXPECT_DOUBLE_EQ(v.views_per_day, 85.7);
  EXPECT_TRUE(v.live);
  EXPECT_TRUE(v.is_target);
  EXPECT_EQ(v.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(v.category, "Howto & Style");
  // A video type other than "video" is kept as text, and the keys this video lacks take their
  // defaults.
  EXPECT_EQ(r->videos[1].type, "promo");  // kept unchanged
  // The braced values follow the reply's keys in order: channel, url, videos, views, best_rank.
  EXPECT_EQ(r->stats.top_channels.at(0), (ChannelStat{"C", "cu", 1, 1200, 1}));
  // The integer 4 in the reply fills a double field.
  EXPECT_DOUBLE_EQ(r->stats.engagement_pct_top10, 4.0);
  EXPECT_EQ(r->stats.opportunity, 61);
  EXPECT_EQ(r->stats.verdict, "Strong opportunity");
  EXPECT_EQ(r->insights, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(r->target_rank, 1);
  EXPECT_EQ(r->elapsed_ms, 5150);
  EXPECT_EQ(r->user_email, "a@b.test");
}

// A null list reads as an empty list, and a null optional reads as no value. That holds for volume
// and trend_change_pct, and inside stats, so the whole report still equals the default.
TEST(ResearchReportRead, NullIsEmptyForListsAndNoneForOptionals) {
  const char* text = R"({"videos": null, "youtube_trend": null, "insights": null,
    "warnings": null, "volume": null, "trend_change_pct": null,
    "stats": {"top_channels": null, "common_tags": null}})";
  auto r = read_research_report(text);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, ResearchReport{});

  // The same null rule holds inside nested records. Here volume is an object whose monthly is
  // null, so volume has a value with an empty monthly list.
  auto v = read_research_report(R"({"videos": [{"tags": null}],
                                     "volume": {"monthly": null}})");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_TRUE(v->videos.at(0).tags.empty());
  EXPECT_TRUE(v->volume->monthly.empty());

  // Null lists and a null optional warning also leave a keywords result at its defaults.
  auto k = read_keywords_result(R"({"volumes": null, "ideas": null, "warning": null})");
  ASSERT_TRUE(k.ok()) << k.error();
  EXPECT_EQ(*k, KeywordsResult{});
}

// Each text fails the whole reply; the part after the colon is in the message.
TEST(ResearchReportRead, BadMembersFailTheWholeReport) {
  // Pairs a reply with a fragment its error must contain. Null is refused for a struct member
  // (stats), a string member (query, category) and a list element. An integer field refuses 4.5
  // and even 1200.0. Widths are checked: -1 for unsigned rank and month, 2147483648 (one past the
  // i32 maximum) for year, and 9223372036854775808 (one past the i64 maximum) for views. An object
  // where a list belongs, a repeated key, a quoted number, a bare string and text after the object
  // all fail too.
  struct Case {
    const char* text;
    const char* message_part;
  } cases[] = {
      {R"({"stats": null})", "expected struct ResearchStats"},
      {R"({"query": null})", "invalid type: null"},
      {R"({"trend_change_pct": 4.5})", "invalid type"},
      {R"({"videos": [{"views": 1200.0}]})", "invalid type"},
      {R"({"videos": [{"rank": -1}]})", "u64"},
      {R"({"volume": {"monthly": [{"month": -1}]}})", "u32"},
      {R"({"volume": {"monthly": [{"year": 2147483648}]}})", "i32"},
      {R"({"videos": [{"views": 9223372036854775808}]})", "i64"},
      {R"({"videos": [{"category": null}]})", "invalid type: null"},
      {R"({"videos": [{}, null]})", "expected struct ResearchVideo"},
      {R"({"youtube_trend": {}})", "a sequence"},
      {R"({"query": "a", "query": "b"})", "duplicate field `query`"},
      {R"({"stats": {"results": "3"}})", "invalid type: string"},
      {R"("cats")", "expected struct ResearchReport"},
      {R"({"id": 1} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = read_research_report(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().find(c.message_part), std::string::npos) << c.text << " -> " << r.error();
    // Every failure message also carries its position in the text.
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
  }
  // The keywords reader follows the same rules: a null string member fails, as does a repeated
  // key.
  auto k = read_keywords_result(R"({"location": null})");
  EXPECT_FALSE(k.ok());
  auto k2 = read_keywords_result(R"({"ideas": [], "ideas": []})");
  ASSERT_FALSE(k2.ok());
  EXPECT_NE(k2.error().find("duplicate field `ideas`"), std::string::npos) << k2.error();
  // A top-level array with one number is refused, and the message mentions the sequence.
  EXPECT_NE(read_keywords_result("[1]").error().find("a sequence"), std::string::npos);
}

// Integers fill double fields: views_per_day and cpc become 12.0. Integer fields take their full
// extremes: the u64 maximum for rank, the i32 minimum for year and the u32 maximum for month.
TEST(ResearchReportRead, NumbersTakeTheirTypes) {
  auto r = read_research_report(
      R"({"videos": [{"views_per_day": 12, "rank": 18446744073709551615}],
          "volume": {"cpc": 12, "monthly": [{"year": -2147483648, "month": 4294967295}]},
          "trend_change_pct": -12})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_DOUBLE_EQ(r->videos[0].views_per_day, 12.0);
  EXPECT_EQ(r->videos[0].rank, 18446744073709551615ull);
  EXPECT_DOUBLE_EQ(r->volume->cpc, 12.0);
  // The minimum is written as -2147483647 - 1 because the literal 2147483648 does not fit int, so
  // negating it would give a wider type.
  EXPECT_EQ(r->volume->monthly[0].year, -2147483647 - 1);
  EXPECT_EQ(r->volume->monthly[0].month, 4294967295u);
}

// Key matching is case-sensitive, so "Query" is an unknown key and is skipped, with "more" and its
// nested nulls. Being unknown, it also does not count as a duplicate of "query".
TEST(ResearchReportRead, UnknownAndDifferentlyCasedKeysAreSkipped) {
  auto r = read_research_report(R"({"Query": "x", "query": "cats", "more": [{"a": [null]}]})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->query, "cats");
}

// A top-level array fills members by position: the first element is id and the second is query.
// Members the array does not reach, stats among them, keep their defaults.
TEST(ResearchReportRead, ArrayFormFillsMembersInOrder) {
  auto r = read_research_report(R"([7, "cats"])");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->id, 7);
  EXPECT_EQ(r->query, "cats");
  EXPECT_EQ(r->stats, ResearchStats{});

  // Builds "[0,0,...]" with twenty elements. That reply must be refused.
  std::string twenty = "[0";
  for (int i = 1; i < 20; ++i) twenty += ",0";
  twenty += "]";
  EXPECT_FALSE(read_research_report(twenty).ok());

  // A trend point given as an array may omit the value, which then reads as 0. A three-element
  // point is refused.
  auto t = read_research_report(R"({"youtube_trend": [["2024-01-07", 55], ["2024-01-14"]]})");
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->youtube_trend[0], (TrendPoint{"2024-01-07", 55}));
  EXPECT_EQ(t->youtube_trend[1], (TrendPoint{"2024-01-14", 0}));
  EXPECT_FALSE(read_research_report(R"({"youtube_trend": [["2024-01-07", 55, 1]]})").ok());
}

// The list readers start at the reader's current token. Null clears a vector that already held
// items rather than keeping them. Channel stats lacking keys take their defaults. An object where
// the month list belongs fails.
TEST(ResearchReportRead, ListReadersAtTheReaderPosition) {
  json::Document doc = json::Document::tokenize("null");
  json::Reader r(doc);
  std::vector<TrendPoint> points{{"x", 1}};
  ASSERT_TRUE(read_trend_points(r, points).ok());
  EXPECT_TRUE(points.empty());

  json::Document doc2 = json::Document::tokenize(R"([{"channel": "c", "best_rank": 3}])");
  json::Reader r2(doc2);
  std::vector<ChannelStat> channels;
  ASSERT_TRUE(read_channel_stats(r2, channels).ok());
  EXPECT_EQ(channels.at(0).best_rank, 3);

  json::Document doc3 = json::Document::tokenize(R"({"month": 1})");
  json::Reader r3(doc3);
  std::vector<MonthVolume> months;
  EXPECT_FALSE(read_month_volumes(r3, months).ok());
}

// to_tree writes keys in ascending order, not member order. The request built as query, country,
// depth, deep, target comes out country, deep, depth, query, target. An empty seed is still
// written as "".
TEST(ResearchRequestBodies, KeysLeaveInAscendingOrder) {
  ResearchRequest rr{"cats", "US", 40, true, "abcdefghijk"};
  EXPECT_EQ(json::dump_compact(json::to_tree(rr)),
            R"({"country":"US","deep":true,"depth":40,"query":"cats","target":"abcdefghijk"})");
  KeywordResearchRequest kr{{"a", "b"}, "", "GB", 100};
  EXPECT_EQ(json::dump_compact(json::to_tree(kr)),
            R"({"country":"GB","keywords":["a","b"],"limit":100,"seed":""})");
}

}  // namespace
}  // namespace vm

// The bytes of the two research exports, their default file names, and what writing one
// tells the user.
#include "app_research/exports.h"

#include <gtest/gtest.h>

#include <cmath>

#include "../app/harness.h"
#include "platform/files.h"

namespace vm {
namespace {

// Builds an ordinary video row with fixed channel, counts, age and length, so each test sets only
// the fields it checks; the URL is the watch address made from the id.
ResearchVideo video(uint64_t rank, std::string id, std::string title) {
  ResearchVideo v;
  v.rank = rank;
  v.type = "video";
  v.video_id = id;
  v.title = std::move(title);
  v.url = "https://www.youtube.com/watch?v=" + id;
  v.channel = "Quiet Owl";
  v.views = 125000;
  v.views_per_day = 41.25;
  v.age_days = 3030;
  v.duration_sec = 754;
  return v;
}

TEST(ResearchExports, CompetitorCsvKeepsTheReportsRowsAndQuotesServerText) {
  ResearchReport r;
  r.query = "lawn care";
  // The title holds a comma and double quotes, so its CSV field has to come out quoted, with each
  // inner quote doubled.
  ResearchVideo a = video(1, "dQw4w9WgXcQ", "Lawn care, \"the\" basics");
  a.tags = {"lawn", "garden care"};
  a.shorts = true;
  a.title_has_query = true;
  a.likes = 3000;
  a.comments = 120;
  a.subscribers = 45000;
  // A mostly default ad row: its expected line has an empty id and URL, zero counts, 0.0 per day,
  // false flags and an empty quoted tag list.
  ResearchVideo ad;
  ad.rank = 2;
  ad.type = "ad";
  ad.title = "Sponsored";
  // The id, the type and the URL each hold a comma or a quote. The third expected line shows them
  // quoted, and the NaN views per day leaves an empty field.
  ResearchVideo odd = video(3, "abc,def\"gh", "Plain");
  odd.type = "video,ad";
  odd.url = "https://example.test/a,b";
  odd.views_per_day = std::nan("");
  r.videos = {a, ad, odd};

  // As the expected text shows, Title, Channel and Tags are always quoted, while Rank, Type,
  // VideoID and URL are quoted only when they need it. ViewsPerDay keeps one decimal (41.25 gives
  // 41.2), and tags are joined with "; ".
  EXPECT_EQ(competitor_csv(r),
            "Rank,Type,VideoID,Title,URL,Channel,Views,ViewsPerDay,AgeDays,DurationSec,Shorts,ExactPhraseInTitle,"
            "Likes,Comments,Subscribers,Tags\n"
            "1,video,dQw4w9WgXcQ,\"Lawn care, \"\"the\"\" basics\",https://www.youtube.com/watch?v=dQw4w9WgXcQ,"
            "\"Quiet Owl\",125000,41.2,3030,754,true,true,3000,120,45000,\"lawn; garden care\"\n"
            "2,ad,,\"Sponsored\",,\"\",0,0.0,0,0,false,false,0,0,0,\"\"\n"
            // Server text that would shift the columns is quoted; a NaN leaves its field empty.
            "3,\"video,ad\",\"abc,def\"\"gh\",\"Plain\",\"https://example.test/a,b\",\"Quiet Owl\",125000,,3030,754,"
            "false,false,0,0,0,\"\"\n");

  // A report with no videos gives just the header line.
  ResearchReport empty;
  EXPECT_EQ(competitor_csv(empty),
            "Rank,Type,VideoID,Title,URL,Channel,Views,ViewsPerDay,AgeDays,DurationSec,Shorts,ExactPhraseInTitle,"
            "Likes,Comments,Subscribers,Tags\n");
}

TEST(ResearchExports, DefaultFileNameKeepsOnlyAsciiLettersAndDigits) {
  // Every character that is not an ASCII letter or digit becomes one "_". For example, "../../"
  // gives six underscores after the prefix's own, so a query can never add a path separator to the
  // name.
  const std::pair<const char*, const char*> cases[] = {
      {"lawn care 2026!", "velmora_research_lawn_care_2026_.csv"},
      {"caf\u00e9", "velmora_research_caf_.csv"},            // one "_" per character
      {"\U0001F600 x", "velmora_research___x.csv"},
      {"../../etc/passwd", "velmora_research_______etc_passwd.csv"},
      {"", "velmora_research_.csv"},
      {"a\xff" "b", "velmora_research_a_b.csv"},
  };
  // On failure the query is printed next to the mismatch.
  for (auto [query, name] : cases) EXPECT_EQ(competitor_csv_file_name(query), name) << query;
}

TEST(ResearchExports, KeywordsCsvWritesVolumesThenIdeasInTheServersOrder) {
  KeywordsResult k;
  k.volumes = {KeywordVolume{"lawn care", 12000, 1.5, "HIGH", 88, 0, "", {}},
               KeywordVolume{"edge, a \"lawn\"", 40, 0.0, "", 0, 0, "", {}}};
  // The expected rows show volumes first, then ideas. Keywords are always quoted, CPC has two
  // decimals (0.125 gives 0.12), and Competition and Intent are quoted only when they hold a comma
  // or quote.
  k.ideas = {KeywordVolume{"best lawn mower", 90, 0.125, "LOW", 12, 37, "commercial", {}},
             KeywordVolume{"lawn tips", 5000, 2.0, "MEDIUM,ish", 50, 5, "info\"rmational", {}}};
  EXPECT_EQ(keywords_csv(k),
            "Keyword,Type,SearchVolume,CPC,Competition,CompetitionIndex,Difficulty,Intent\n"
            "\"lawn care\",volume,12000,1.50,HIGH,88,0,\n"
            "\"edge, a \"\"lawn\"\"\",volume,40,0.00,,0,0,\n"
            "\"best lawn mower\",idea,90,0.12,LOW,12,37,commercial\n"
            "\"lawn tips\",idea,5000,2.00,\"MEDIUM,ish\",50,5,\"info\"\"rmational\"\n");
  EXPECT_EQ(keywords_csv(KeywordsResult{}), "Keyword,Type,SearchVolume,CPC,Competition,CompetitionIndex,Difficulty,Intent\n");
}

TEST(ResearchExports, WritingTellsWhereOrWhyNot) {
  test::ConfigHome home;
  App app;
  const auto path = home.dir() / "out.csv";
  // A write that succeeds sets the status to "Exported " plus the path and leaves the error unset.
  write_research_export(app, path, "a,b\n");
  ASSERT_TRUE(app.status);
  EXPECT_EQ(app.status->text, "Exported " + path.string());
  EXPECT_FALSE(app.error);
  EXPECT_EQ(read_file(path).value(), "a,b\n");

  // The status is cleared so that the failing write below can be shown not to set it.
  app.status.reset();
  // The parent folders do not exist, and the write does not create them, so it fails.
  write_research_export(app, home.dir() / "missing" / "deeper" / "out.csv", "x");
  ASSERT_TRUE(app.error);
  // rfind at position 0 tests for the prefix; the size check below requires some reason text after
  // it.
  EXPECT_EQ(app.error->rfind("Export failed: ", 0), 0u) << *app.error;
  EXPECT_GT(app.error->size(), std::string("Export failed: ").size());
  EXPECT_FALSE(app.status);  // a failure is never told as "Exported"
}

}  // namespace
}  // namespace vm

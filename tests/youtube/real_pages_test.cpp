// The parser on pages YouTube really served. The pages live outside the repository;
// these tests skip when they are absent. Expectations follow from our own reading
// rules (counts, first IDs and flags), never from the pages' titles.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "youtube/page.h"
#include "youtube/walk.h"
#include "test_paths.h"

namespace vm {
namespace {

namespace fs = std::filesystem;

// Loads a saved page by name from the fixture directory. It returns nullopt when the read gives
// nothing, and callers turn that into a skip instead of a failure.
std::optional<std::string> real_page(const std::string& name) {
  fs::path path = fs::path(vm::test_paths::youtube_fixtures()) / name;
  auto text = read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// One saved page's expected outcome: result counts with and without Shorts, the leading IDs in
// rank order for each setting, counts of Short, live and verified results, the live IDs in page
// order, and whether a consent wall is reported.
struct Expect {
  const char* file;
  size_t with_shorts, without_shorts;
  std::vector<std::string> first_with, first_without;
  size_t shorts, live, verified;
  std::vector<std::string> live_ids;
  bool consent_wall;

  // Lets gtest print a parameter as its file name instead of a byte dump, so a failing case is
  // named by its page.
  friend void PrintTo(const Expect& e, std::ostream* os) { *os << e.file; }
};

class RealPage : public testing::TestWithParam<Expect> {};

// Counts the results whose boolean member, named by the pointer-to-member, is true, so one helper
// serves is_short, is_live and is_verified.
size_t count_if(const ParsedPage& page, bool VideoResult::*flag) {
  return static_cast<size_t>(std::count_if(page.videos.begin(), page.videos.end(), [&](const auto& v) { return v.*flag; }));
}

TEST_P(RealPage, ReadsRanksAndFlags) {
  const Expect& e = GetParam();
  auto html = real_page(e.file);
  if (!html) GTEST_SKIP() << "real pages not present";

  // Each page is parsed twice, once per Shorts setting, and the trace labels which pass failed.
  for (bool include_shorts : {true, false}) {
    SCOPED_TRACE(include_shorts ? "with Shorts" : "without Shorts");
    ParsedPage page = parse_results_html(*html, include_shorts);
    size_t expected = include_shorts ? e.with_shorts : e.without_shorts;
    // Fatal, so the ID checks below never index past the end of a list whose size is wrong.
    ASSERT_EQ(page.videos.size(), expected);
    // The note must name exactly the expected count: for 29 results it reads "ytInitialData parsed
    // 29 videos".
    EXPECT_EQ(page.notes, "ytInitialData parsed " + std::to_string(expected) + " videos");
    EXPECT_EQ(page.consent_wall, e.consent_wall);
    EXPECT_TRUE(page.initial_data_read);
    const auto& first = include_shorts ? e.first_with : e.first_without;
    // Only the listed leading IDs are compared; the message reports the rank as 1-based.
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(page.videos[i].video_id, first[i]) << "rank " << i + 1;
    for (size_t i = 0; i < page.videos.size(); ++i) {
      const VideoResult& v = page.videos[i];
      // Ranks run from 1 without gaps in list order, so the third result must carry rank 3.
      EXPECT_EQ(v.rank, i + 1);
      EXPECT_FALSE(v.title.empty());
      EXPECT_NE(v.url.find(v.video_id), std::string::npos);
      if (v.is_live) {
        EXPECT_EQ(v.duration_text, "LIVE");
      }
    }
    // Without Shorts, no result may be flagged as a Short, so the expected count is 0 whatever
    // e.shorts says.
    EXPECT_EQ(count_if(page, &VideoResult::is_short), include_shorts ? e.shorts : 0u);
    // Live and verified counts are expected to be the same under both settings.
    EXPECT_EQ(count_if(page, &VideoResult::is_live), e.live);
    EXPECT_EQ(count_if(page, &VideoResult::is_verified), e.verified);
    std::vector<std::string> live;
    for (const auto& v : page.videos) {
      if (v.is_live) live.push_back(v.video_id);
    }
    // Live IDs are compared as an ordered list, so both order and membership matter.
    EXPECT_EQ(live, e.live_ids);
  }
}

// The fields follow Expect's order. For the reels page, 68 with Shorts minus 35 without leaves the
// 33 Shorts counted.
INSTANTIATE_TEST_SUITE_P(
    Pages, RealPage,
    testing::Values(
        // 30 renderers, one video both at the top and in a shelf
        Expect{"2020-12-02_test_enUS.html", 29, 29, {"7JKFE03ix6E", "V2F26gl_Rog", "ZhtsGtFRHbA"}, {"7JKFE03ix6E"},
               0, 0, 19, {}, false},
        Expect{"2020-12-11_test_continuation.html", 18, 18, {"gAbxeKXDeIY", "wNCyLFNlYrI", "lxQ4tX4PkK8"},
               {"gAbxeKXDeIY"}, 0, 0, 1, {}, false},
        Expect{"2021-07-03_test_enGB_live.html", 40, 40,
               {"yhS9LnDoo_w", "UZm8jB3wtQE", "0CAfqtjrkgE", "r5TOEWP5lfI", "bQm91C_Ucdw", "naA1CDzkaVE"},
               {"yhS9LnDoo_w"}, 0, 3, 26, {"r5TOEWP5lfI", "bQm91C_Ucdw", "naA1CDzkaVE"}, false},
        // the first item is an ad; the reel shelf's items sort before the later rows
        Expect{"2023-12-08_test_enGB_reels_ads.html", 68, 35, {"4wLPqEhzS98", "kEPj8U0cuIk", "UTiFshG_xuk"},
               {"4wLPqEhzS98", "PEBS2jbZce4", "9ll2_BDZpI4", "gm6gWBRrOEQ", "i8kcZ5R-vHQ", "yhS9LnDoo_w"}, 33, 0, 32,
               {}, false},
        // the current page wrapper names the consent host in its scripts
        Expect{"2026-01-26_emptyquery_noresults.html", 0, 0, {}, {}, 0, 0, 0, {}, true}),
    [](const testing::TestParamInfo<Expect>& info) {
      // The test name is built from the first ten characters of the file name. For example,
      // "2020-12-02_…" becomes "p2020_12_02", so each page needs a distinct date prefix to keep
      // the names unique.
      std::string name = std::string(info.param.file).substr(0, 10);
      std::replace(name.begin(), name.end(), '-', '_');
      return "p" + name;
    });

// Two IDs must appear only when Shorts are wanted, and each time flagged as a Short with a
// /shorts/ URL.
TEST(RealPages, ShortRowsOfTheReelsPageAreDroppedWithoutShorts) {
  auto html = real_page("2023-12-08_test_enGB_reels_ads.html");
  if (!html) GTEST_SKIP() << "real pages not present";
  // Two renderers link to /shorts/; with Shorts wanted their IDs come from reel items met earlier.
  for (bool include_shorts : {true, false}) {
    ParsedPage page = parse_results_html(*html, include_shorts);
    for (const char* id : {"qXxC0R9CQkI", "4qvb902Dhkk"}) {
      auto it = std::find_if(page.videos.begin(), page.videos.end(), [&](const auto& v) { return v.video_id == id; });
      // Presence of each ID must match the Shorts setting exactly.
      EXPECT_EQ(it != page.videos.end(), include_shorts) << id;
      if (it != page.videos.end()) {
        EXPECT_TRUE(it->is_short);
        EXPECT_EQ(it->url, std::string("https://www.youtube.com/shorts/") + id);
      }
    }
  }
}

// Single renderers as YouTube sent them, walked on their own.
TEST(RealPages, SingleRenderers) {
  // live defaults to false, so only the case marked true checks the live flag and its "LIVE"
  // duration.
  struct Case {
    const char* file;
    std::vector<std::string> ids;
    bool live = false;
  } cases[] = {
      {"videoRenderer_01.json", {"HXjQAAqs2rM"}},
      {"videoRenderer_02.json", {"whBqghP5Oow"}},
      {"videoRenderer_04.json", {"taiU70ddmAE"}, true},
      {"videoRenderer_06.json", {"D1IeDyG-pgM"}},
      {"videoRenderer_07.json", {"IP0ZRj-_xG4"}},  // no badge, no "watching": not live by our rule
      {"videoRenderer_08.json", {"gN3TCLscgSg"}},
      {"searchPyvRenderer_01.json", {}},
      {"promotedSparklesWebRenderer_01.json", {}},
      {"compactPromotedItemRenderer.json", {}},
      {"channelRenderer_01.json", {}},
      {"playlistRenderer_01.json", {}},
      {"radioRenderer_01.json", {}},
      {"movieRenderer_01.json", {}},
      {"shelfRenderer_01.json",
       {"yTgXIjU_olI", "ippzlWairdI", "jAyXzC7iKPA", "kAlrrGY1H6U", "Q0zn3yTVQgA", "zHsbeoAOC0Y", "jr_HoKxXKOQ",
        "Jm84hHzHJZs", "6JQ09xZWR40", "_qTLEIHct6w"}},
      {"richShelfRenderer_02.json", {"R3gYYWIAaM4", "8CYQVKsKXRg", "fDWFVI8PQOI", "QVq_DyocAYE"}},
      {"reelShelfRenderer_02.json",
       {"Jc95YxxTPvM", "eyGW0gMZs_I", "7Y0bxSW4VkA", "jL50vbNfveQ", "Ach8l9TZExY", "mGl_rM56A_A", "9bzrodHwpqk",
        "q-ZQamKjkzA", "rCIE5EOId1I", "wol7Qy3kSRg"}},
  };
  // One parser is reused for every fixture file.
  simdjson::dom::parser parser;
  for (const auto& c : cases) {
    auto text = real_page(std::string("renderers/") + c.file);
    // A missing file skips the whole test at that point, leaving the remaining cases unchecked.
    if (!text) GTEST_SKIP() << "real pages not present";
    auto doc = parse_json_tree(parser, *text);
    ASSERT_EQ(doc.error(), simdjson::SUCCESS) << c.file;
    // Each fixture holds its renderer under the "raw" member.
    auto raw = json_member(doc.value_unsafe(), "raw");
    ASSERT_TRUE(raw) << c.file;
    std::vector<VideoResult> videos;
    // A fresh set for each file, so nothing recorded while walking one fixture carries into the
    // next.
    std::unordered_set<std::string> seen;
    collect_videos(*raw, videos, seen, true);
    std::vector<std::string> ids;
    for (const auto& v : videos) ids.push_back(v.video_id);
    // Ad, channel, playlist, radio and movie renderers must yield no IDs, while shelves yield
    // their items in order.
    EXPECT_EQ(ids, c.ids) << c.file;
    if (c.live) {
      // Fatal, so videos[0] is only read when exactly one video was found.
      ASSERT_EQ(videos.size(), 1u);
      EXPECT_TRUE(videos[0].is_live);
      EXPECT_EQ(videos[0].duration_text, "LIVE");
    }
  }
}

}  // namespace
}  // namespace vm

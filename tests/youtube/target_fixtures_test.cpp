// Targets taken from the real saved pages, found again among those pages' results.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "youtube/normalize.h"
#include "youtube/page.h"
#include "youtube/target.h"
#include "test_paths.h"

namespace vm {
namespace {

// The first `n` words of a normalised title.
std::string first_words(const std::string& normalised, size_t n) {
  size_t end = 0;
  for (size_t i = 0; i < n && end != std::string::npos; ++i) end = normalised.find(' ', end + (i ? 1 : 0));
  return normalised.substr(0, end);
}

TEST(TargetOnRealPages, IdsAndTitlesTakenFromTheListAreFoundAgain) {
  const std::string dir = vm::test_paths::youtube_fixtures();
  if (!std::ifstream(dir + "/README.md")) GTEST_SKIP() << "no real pages at " << dir;
  const char* files[] = {"2020-12-02_test_enUS.html", "2020-12-11_test_continuation.html",
                         "2021-07-03_test_enGB_live.html", "2023-12-08_test_enGB_reels_ads.html"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const ParsedPage page = parse_results_html(read_file(dir + "/" + file).value(), true);
    ASSERT_GE(page.videos.size(), 10u);
    const std::vector<VideoResult>& list = page.videos;
    for (size_t pick : {size_t{0}, size_t{4}, list.size() - 1}) {
      SCOPED_TRACE("result " + std::to_string(pick));
      const VideoResult& v = list[pick];

      // A watch link, and the bare ID in another letter case, find the one video.
      std::string swapped = v.video_id;
      for (char& c : swapped) {
        if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') c = static_cast<char>(c ^ 0x20);
      }
      for (const std::string& typed : {"https://www.youtube.com/watch?v=" + v.video_id + "&t=12s", swapped}) {
        Target t = parse_target(typed, TargetInputMode::LinkOrId);
        ASSERT_EQ(t.kind, Target::Kind::VideoId);
        TargetSearch found = find_target(list, t, TitleMatchMode::SmartFuzzy, 0.6f);
        ASSERT_EQ(found.matches.size(), 1u);
        EXPECT_EQ(found.best->index, pick);
        EXPECT_EQ(found.best->rank, v.rank);
        EXPECT_EQ(match_reason_label(found.best->kind), "Exact Video ID");
        EXPECT_TRUE(found.near_misses.empty());
      }

      // The title as shown, typed in capitals, is an exact title in every mode.
      std::string shouted = v.title;
      for (char& c : shouted) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      }
      for (TitleMatchMode mode : {TitleMatchMode::SmartFuzzy, TitleMatchMode::Contains, TitleMatchMode::Exact}) {
        TargetSearch found = find_target(list, Target::title(shouted), mode, 0.6f);
        bool hit = false;
        for (const auto& m : found.matches) {
          if (m.index == pick) hit = m.kind == MatchKind::exact_title();
        }
        EXPECT_TRUE(hit);
        ASSERT_TRUE(found.best.has_value());
        EXPECT_EQ(found.best->kind, MatchKind::exact_title());
        EXPECT_LE(found.near_misses.size(), 3u);
      }

      // The first words of a longer title stand in it as whole words.
      const std::string normalised = normalize_title(v.title);
      if (std::count(normalised.begin(), normalised.end(), ' ') >= 3) {
        TargetSearch found =
            find_target(list, Target::title(first_words(normalised, 2)), TitleMatchMode::Contains, 0.6f);
        bool contained = false;
        for (const auto& m : found.matches) {
          if (m.index == pick) {
            contained = m.kind.tag == MatchKind::Tag::TitleContains && m.kind.score >= 0.78f && m.kind.score < 0.99f;
          }
        }
        EXPECT_TRUE(contained);
      }
    }
  }
}

}  // namespace
}  // namespace vm

#include "youtube/page_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace vm {
namespace {

std::vector<size_t> naive_all(std::string_view text, std::string_view needle) {
  std::vector<size_t> out;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) out.push_back(at);
  return out;
}

// The block pass must agree with a plain search everywhere, block edges and page ends included.
TEST(PageIndex, FindsEveryOccurrenceLikeAPlainSearch) {
  std::mt19937 rng(7);
  const std::vector<std::string> pieces = {"consent.", "Before you continue to YouTube", "ytInitialData", "</script>",
                                           "id=\"v",   "c",        "B",  "y",  "<",  "i", "e", ".", ">", "\"v",
                                           "consent",  "</scrip",  "ytInitialDat",   "x", " ", "\xC3\xA9"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    size_t parts = rng() % 40;
    for (size_t k = 0; k < parts; ++k) text += pieces[rng() % pieces.size()];
    PageIndex index(text);
    for (size_t n = 0; n < PageIndex::kNeedleCount; ++n) {
      auto needle = static_cast<PageIndex::Needle>(n);
      auto expected = naive_all(text, PageIndex::kTexts[n]);
      ASSERT_EQ(index.all(needle), expected) << text;
      size_t from = text.empty() ? 0 : rng() % (text.size() + 1);
      ASSERT_EQ(index.find(needle, from), text.find(PageIndex::kTexts[n], from)) << text;
    }
  }
}

std::string random_text(std::mt19937& rng, const std::vector<std::string>& pieces, size_t most) {
  std::string text;
  size_t parts = rng() % most;
  for (size_t k = 0; k < parts; ++k) text += pieces[rng() % pieces.size()];
  return text;
}

// An index added to stretch by stretch holds what one pass over the whole page holds,
// including texts that begin in one stretch and end in the next.
TEST(PageIndex, StretchByStretchLikeWholePage) {
  std::mt19937 rng(11);
  const std::vector<std::string> pieces = {"consent.", "Before you continue to YouTube", "ytInitialData", "</script>",
                                           "id=\"v", "c", "<", "i", ".", "x", std::string(40, 'y'), "ytInitial"};
  for (int round = 0; round < 2000; ++round) {
    std::string text = random_text(rng, pieces, 60);
    PageIndex whole(text);
    PageIndex parts;
    size_t at = 0;
    while (at < text.size()) {
      size_t to = std::min(text.size(), at + 1 + rng() % 70);
      parts.add(text, at, to);
      at = to;
    }
    for (size_t n = 0; n < PageIndex::kNeedleCount; ++n) {
      auto needle = static_cast<PageIndex::Needle>(n);
      ASSERT_EQ(parts.all(needle), whole.all(needle)) << text;
    }
  }
}

// The look through JSON text stops at the first script end and tells whether the consent
// texts begin before it, like plain searches.
TEST(PageIndex, JsonStretchLikePlainSearches) {
  std::mt19937 rng(5);
  const std::vector<std::string> pieces = {"consent.youtube.com", "consent.google.com", "Before you continue to YouTube",
                                           "</script>", "</scrip", "consent.youtube.co", "Before you continue",
                                           "<", "c", "B", "\"a\":1,", std::string(50, 'q'), "\xC3\xA9"};
  for (int round = 0; round < 3000; ++round) {
    std::string text = random_text(rng, pieces, 40);
    size_t from = text.empty() ? 0 : rng() % (text.size() + 1);
    JsonStretch got = scan_json_stretch(text, from);
    std::string_view view(text);
    size_t end = view.find("</script>", from);
    EXPECT_EQ(got.script_end, end) << text << " from " << from;
    std::string_view stretch = end == std::string_view::npos ? view.substr(from) : view.substr(from, end - from);
    // A text counts when it begins in the stretch, even if it runs past the stretch's end.
    auto begins_in = [&](std::string_view needle) {
      size_t at = view.find(needle, from);
      return at != std::string_view::npos && at < from + stretch.size();
    };
    EXPECT_EQ(got.youtube_consent_host, begins_in("consent.youtube.com")) << text << " from " << from;
    EXPECT_EQ(got.before_you_continue, begins_in("Before you continue to YouTube")) << text << " from " << from;
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace vm

#include "youtube/page_index.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vm

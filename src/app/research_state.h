#pragma once
// What the Research tab keeps in the App besides the server's replies: the view it shows
// and the keyword tables as they are drawn, worked out once per keyword result.
#include <array>
#include <cstdint>
#include <vector>

#include "cloud/research.h"

namespace vm {

enum class ResearchView : uint8_t { CompetitorAnalysis, KeywordVolumeIdeas, History };

// What each view of the research area shows, by view: a number that moves on when the
// view's content is replaced (a new report for Competitor Analysis, a new keyword result
// for Keyword Volume & Ideas), and the number it was last drawn with. Each view keeps its
// own scroll place; a view opens at its top only when its own content was replaced.
struct ResearchContent {
  std::array<uint64_t, 3> replaced{};
  std::array<uint64_t, 3> drawn{};
};

// One keyword section as its table draws it: the rows by volume, largest first (equal
// volumes in the server's order), and each row's monthly volumes in date order.
struct KeywordSectionView {
  std::vector<uint32_t> order;
  std::vector<std::vector<double>> months;  // by row of the result, not of `order`
  bool wide = false;                        // the Difficulty and Intent columns show
  float keyword_width = -1.f;               // the widest keyword as drawn (-1: not measured yet)
};

// Both sections and the result they were made from (compared whole each frame, which is
// far cheaper than sorting and drawing the rows).
struct KeywordTablesView {
  KeywordsResult made_for;
  bool made = false;
  KeywordSectionView volumes;
  KeywordSectionView ideas;
};

}  // namespace vm

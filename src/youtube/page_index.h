#pragma once
// The positions of the few texts the page reader looks for, found in one pass.
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace vm {

class PageIndex {
 public:
  enum Needle : size_t { kConsent, kBeforeYouContinue, kInitialData, kScriptEnd, kIdV, kNeedleCount };
  // The texts, in the order of Needle.
  static constexpr std::array<std::string_view, kNeedleCount> kTexts = {
      "consent.", "Before you continue to YouTube", "ytInitialData", "</script>", "id=\"v"};

  explicit PageIndex(std::string_view page);

  // The first occurrence of the needle at or after `from`, or npos.
  size_t find(Needle needle, size_t from = 0) const;
  // Every occurrence, in page order.
  const std::vector<size_t>& all(Needle needle) const { return hits_[needle]; }

 private:
  std::array<std::vector<size_t>, kNeedleCount> hits_;
};

}  // namespace vm

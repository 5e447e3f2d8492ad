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

  PageIndex() = default;
  // Every occurrence in the page.
  explicit PageIndex(std::string_view page) { add(page, 0, page.size()); }

  // Adds the occurrences that begin in [from, to), each matched against the whole page.
  // Stretches are added in page order and do not overlap.
  void add(std::string_view page, size_t from, size_t to);

  // The first occurrence of the needle at or after `from`, or npos.
  size_t find(Needle needle, size_t from = 0) const;
  // Every occurrence, in page order.
  const std::vector<size_t>& all(Needle needle) const { return hits_[needle]; }

 private:
  std::array<std::vector<size_t>, kNeedleCount> hits_;
};

// What a stretch of JSON text holds of the texts the index looks for. In JSON text "id=\"v"
// cannot stand (a quote inside a string is escaped, one outside follows no "="), so only
// the script's end and the consent texts are looked for.
struct JsonStretch {
  size_t script_end;          // the first "</script>" at or after the stretch's start, or npos
  bool youtube_consent_host;  // "consent.youtube.com" begins before script_end
  bool before_you_continue;   // "Before you continue to YouTube" begins before script_end
};
JsonStretch scan_json_stretch(std::string_view page, size_t from);

}  // namespace vm

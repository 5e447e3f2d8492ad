#include "youtube/page_index.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VELMORA_PAGE_INDEX_SSE2 1
#endif

namespace vm {
namespace {

// Each needle is told apart by its first byte; a block pass compares that byte and one
// later byte of each needle, and only the few survivors are compared in full.
struct Probe {
  char first;
  size_t offset;
  char at_offset;
};

constexpr std::array<Probe, PageIndex::kNeedleCount> make_probes() {
  std::array<Probe, PageIndex::kNeedleCount> probes{};
  for (size_t i = 0; i < PageIndex::kNeedleCount; ++i) {
    auto text = PageIndex::kTexts[i];
    probes[i] = {text[0], text.size() - 1, text[text.size() - 1]};
  }
  return probes;
}
constexpr auto kProbes = make_probes();

constexpr bool distinct_first_bytes() {
  for (size_t i = 0; i < kProbes.size(); ++i) {
    for (size_t j = i + 1; j < kProbes.size(); ++j) {
      if (kProbes[i].first == kProbes[j].first) return false;
    }
  }
  return true;
}
static_assert(distinct_first_bytes());

constexpr size_t longest_needle() {
  size_t n = 0;
  for (auto text : PageIndex::kTexts) n = std::max(n, text.size());
  return n;
}

}  // namespace

PageIndex::PageIndex(std::string_view page) {
  const char* p = page.data();
  const size_t n = page.size();
  auto check = [&](size_t at) {
    for (size_t k = 0; k < kNeedleCount; ++k) {
      if (p[at] != kProbes[k].first) continue;
      auto text = kTexts[k];
      if (n - at >= text.size() && std::memcmp(p + at, text.data(), text.size()) == 0) hits_[k].push_back(at);
      return;
    }
  };
  size_t i = 0;
#ifdef VELMORA_PAGE_INDEX_SSE2
  constexpr size_t kBlock = 16;
  const size_t reach = longest_needle() - 1 + kBlock;
  if (n >= reach) {
    __m128i firsts[kNeedleCount], lasts[kNeedleCount];
    for (size_t k = 0; k < kNeedleCount; ++k) {
      firsts[k] = _mm_set1_epi8(kProbes[k].first);
      lasts[k] = _mm_set1_epi8(kProbes[k].at_offset);
    }
    for (; i + reach <= n; i += kBlock) {
      __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      __m128i hit = _mm_setzero_si128();
      for (size_t k = 0; k < kNeedleCount; ++k) {
        __m128i later = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + kProbes[k].offset));
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(block, firsts[k]), _mm_cmpeq_epi8(later, lasts[k])));
      }
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
      while (mask != 0) {
        check(i + static_cast<size_t>(std::countr_zero(mask)));
        mask &= mask - 1;
      }
    }
  }
#endif
  for (; i < n; ++i) check(i);
}

size_t PageIndex::find(Needle needle, size_t from) const {
  const auto& hits = hits_[needle];
  auto it = std::lower_bound(hits.begin(), hits.end(), from);
  return it == hits.end() ? std::string_view::npos : *it;
}

}  // namespace vm

#include "youtube/page_index.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VELMORA_PAGE_INDEX_SSE2 1
#endif
#if defined(VELMORA_PAGE_INDEX_SSE2) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define VELMORA_PAGE_INDEX_AVX2 1
#endif

namespace vm {
namespace {

// Each needle is told apart by its first byte; a block pass compares that byte and the
// needle's last byte, and only the few survivors are compared in full.
struct Probe {
  char first;
  size_t offset;
  char at_offset;
};

template <size_t N>
struct Needles {
  std::array<std::string_view, N> texts;
  std::array<Probe, N> probes{};
  size_t longest = 0;

  constexpr explicit Needles(std::array<std::string_view, N> t) : texts(t) {
    for (size_t i = 0; i < N; ++i) {
      probes[i] = {t[i][0], t[i].size() - 1, t[i][t[i].size() - 1]};
      longest = std::max(longest, t[i].size());
    }
  }
  constexpr bool distinct_first_bytes() const {
    for (size_t i = 0; i < N; ++i) {
      for (size_t j = i + 1; j < N; ++j) {
        if (probes[i].first == probes[j].first) return false;
      }
    }
    return true;
  }
};

constexpr Needles<PageIndex::kNeedleCount> kIndexNeedles(PageIndex::kTexts);
static_assert(kIndexNeedles.distinct_first_bytes());

enum StretchNeedle : size_t { kStretchScriptEnd, kStretchYoutubeHost, kStretchBefore, kStretchNeedleCount };
constexpr Needles<kStretchNeedleCount> kStretchNeedles(
    std::array<std::string_view, kStretchNeedleCount>{"</script>", "consent.youtube.com", "Before you continue to YouTube"});
static_assert(kStretchNeedles.distinct_first_bytes());

// Calls hit(position, needle) for each occurrence beginning in [from, to), in page order,
// until it returns false; gives the position where it stopped, or `to`.
template <size_t N, typename Hit>
size_t scan_plain(const char* p, size_t n, size_t from, size_t to, const Needles<N>& needles, Hit& hit) {
  for (size_t i = from; i < to; ++i) {
    for (size_t k = 0; k < N; ++k) {
      if (p[i] != needles.probes[k].first) continue;
      auto text = needles.texts[k];
      if (n - i >= text.size() && std::memcmp(p + i, text.data(), text.size()) == 0 && !hit(i, k)) return i;
      break;
    }
  }
  return to;
}

// The survivors of a block, bit per byte: checked in full, in order.
template <size_t N, typename Hit>
bool check_mask(const char* p, size_t n, size_t at, unsigned mask, const Needles<N>& needles, Hit& hit,
                size_t& stopped) {
  while (mask != 0) {
    size_t i = at + static_cast<size_t>(std::countr_zero(mask));
    mask &= mask - 1;
    for (size_t k = 0; k < N; ++k) {
      if (p[i] != needles.probes[k].first) continue;
      auto text = needles.texts[k];
      if (n - i >= text.size() && std::memcmp(p + i, text.data(), text.size()) == 0 && !hit(i, k)) {
        stopped = i;
        return false;
      }
      break;
    }
  }
  return true;
}

#ifdef VELMORA_PAGE_INDEX_SSE2
template <size_t N, typename Hit>
size_t scan_sse2(const char* p, size_t n, size_t from, size_t to, const Needles<N>& needles, Hit& hit) {
  constexpr size_t kBlock = 16;
  const size_t reach = needles.longest - 1 + kBlock;
  size_t i = from;
  __m128i firsts[N], lasts[N];
  for (size_t k = 0; k < N; ++k) {
    firsts[k] = _mm_set1_epi8(needles.probes[k].first);
    lasts[k] = _mm_set1_epi8(needles.probes[k].at_offset);
  }
  for (; i + kBlock <= to && i + reach <= n; i += kBlock) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i found = _mm_setzero_si128();
    for (size_t k = 0; k < N; ++k) {
      __m128i later = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + needles.probes[k].offset));
      found = _mm_or_si128(found, _mm_and_si128(_mm_cmpeq_epi8(block, firsts[k]), _mm_cmpeq_epi8(later, lasts[k])));
    }
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(found));
    size_t stopped;
    if (mask != 0 && !check_mask(p, n, i, mask, needles, hit, stopped)) return stopped;
  }
  return scan_plain(p, n, i, to, needles, hit);
}
#endif

#ifdef VELMORA_PAGE_INDEX_AVX2
template <size_t N, typename Hit>
__attribute__((target("avx2"))) size_t scan_avx2(const char* p, size_t n, size_t from, size_t to,
                                                 const Needles<N>& needles, Hit& hit) {
  constexpr size_t kBlock = 32;
  const size_t reach = needles.longest - 1 + kBlock;
  size_t i = from;
  __m256i firsts[N], lasts[N];
  for (size_t k = 0; k < N; ++k) {
    firsts[k] = _mm256_set1_epi8(needles.probes[k].first);
    lasts[k] = _mm256_set1_epi8(needles.probes[k].at_offset);
  }
  for (; i + kBlock <= to && i + reach <= n; i += kBlock) {
    __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    __m256i found = _mm256_setzero_si256();
    for (size_t k = 0; k < N; ++k) {
      __m256i later = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + needles.probes[k].offset));
      found = _mm256_or_si256(found,
                              _mm256_and_si256(_mm256_cmpeq_epi8(block, firsts[k]), _mm256_cmpeq_epi8(later, lasts[k])));
    }
    unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(found));
    size_t stopped;
    if (mask != 0 && !check_mask(p, n, i, mask, needles, hit, stopped)) return stopped;
  }
  return scan_sse2(p, n, i, to, needles, hit);
}

bool has_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}
#endif

template <size_t N, typename Hit>
size_t scan(std::string_view page, size_t from, size_t to, const Needles<N>& needles, Hit hit) {
  const char* p = page.data();
  const size_t n = page.size();
#ifdef VELMORA_PAGE_INDEX_AVX2
  if (has_avx2()) return scan_avx2(p, n, from, to, needles, hit);
#endif
#ifdef VELMORA_PAGE_INDEX_SSE2
  return scan_sse2(p, n, from, to, needles, hit);
#else
  return scan_plain(p, n, from, to, needles, hit);
#endif
}

}  // namespace

void PageIndex::add(std::string_view page, size_t from, size_t to) {
  scan(page, from, std::min(to, page.size()), kIndexNeedles, [this](size_t at, size_t k) {
    hits_[k].push_back(at);
    return true;
  });
}

size_t PageIndex::find(Needle needle, size_t from) const {
  const auto& hits = hits_[needle];
  auto it = std::lower_bound(hits.begin(), hits.end(), from);
  return it == hits.end() ? std::string_view::npos : *it;
}

JsonStretch scan_json_stretch(std::string_view page, size_t from) {
  JsonStretch out{std::string_view::npos, false, false};
  if (from >= page.size()) return out;
  scan(page, from, page.size(), kStretchNeedles, [&](size_t at, size_t k) {
    if (k == kStretchScriptEnd) {
      out.script_end = at;
      return false;
    }
    (k == kStretchYoutubeHost ? out.youtube_consent_host : out.before_you_continue) = true;
    return true;
  });
  return out;
}

}  // namespace vm

#include "youtube/page_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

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

  // The needles in `first_only` are probed by their first byte alone: a byte rare enough
  // in the text looked through that a second comparison costs more than it saves.
  constexpr explicit Needles(std::array<std::string_view, N> t, unsigned first_only = 0) : texts(t) {
    for (size_t i = 0; i < N; ++i) {
      const bool alone = (first_only >> i) & 1u;
      probes[i] = {t[i][0], alone ? 0 : t[i].size() - 1, alone ? t[i][0] : t[i][t[i].size() - 1]};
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
// JSON text on a page writes "<" escaped, as a script's text must not hold "</script>".
constexpr Needles<kStretchNeedleCount> kStretchNeedles(
    std::array<std::string_view, kStretchNeedleCount>{"</script>", "consent.youtube.com", "Before you continue to YouTube"},
    1u << kStretchScriptEnd);
static_assert(kStretchNeedles.distinct_first_bytes());

// The needle whose first byte stands at p[i], when it is there in full, is given to
// hit(i, needle); false when hit says to stop.
template <size_t N, typename Hit>
inline bool goes_on_at(const char* p, size_t n, size_t i, const Needles<N>& needles, Hit& hit) {
  for (size_t k = 0; k < N; ++k) {
    if (p[i] != needles.probes[k].first) continue;
    auto text = needles.texts[k];
    return !(n - i >= text.size() && std::memcmp(p + i, text.data(), text.size()) == 0) || hit(i, k);
  }
  return true;
}

// Calls hit(position, needle) for each occurrence beginning in [from, to), in page order,
// until it returns false; gives the position where it stopped, or `to`.
template <size_t N, typename Hit>
size_t scan_plain(const char* p, size_t n, size_t from, size_t to, const Needles<N>& needles, Hit& hit) {
  for (size_t i = from; i < to; ++i) {
    if (!goes_on_at(p, n, i, needles, hit)) return i;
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
    if (!goes_on_at(p, n, i, needles, hit)) {
      stopped = i;
      return false;
    }
  }
  return true;
}

// The needles are template arguments, so that their bytes and offsets are constants.
#ifdef VELMORA_PAGE_INDEX_SSE2
template <const auto& needles, size_t K>
inline __m128i probe_sse2(const char* at, __m128i block) {
  constexpr Probe probe = needles.probes[K];
  if constexpr (probe.offset == 0) return _mm_cmpeq_epi8(block, _mm_set1_epi8(probe.first));
  __m128i later = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + probe.offset));
  return _mm_and_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(probe.first)),
                       _mm_cmpeq_epi8(later, _mm_set1_epi8(probe.at_offset)));
}

template <const auto& needles, size_t... K>
inline __m128i survivors_sse2(const char* at, std::index_sequence<K...>) {
  __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  __m128i found = _mm_setzero_si128();
  ((found = _mm_or_si128(found, probe_sse2<needles, K>(at, block))), ...);
  return found;
}

template <const auto& needles, typename Hit>
size_t scan_sse2(const char* p, size_t n, size_t from, size_t to, Hit& hit) {
  constexpr size_t kBlock = 16;
  constexpr size_t reach = needles.longest - 1 + kBlock;
  size_t i = from;
  for (; i + kBlock <= to && i + reach <= n; i += kBlock) {
    __m128i found = survivors_sse2<needles>(p + i, std::make_index_sequence<needles.probes.size()>{});
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(found));
    size_t stopped;
    if (mask != 0 && !check_mask(p, n, i, mask, needles, hit, stopped)) return stopped;
  }
  return scan_plain(p, n, i, to, needles, hit);
}
#endif

#ifdef VELMORA_PAGE_INDEX_AVX2
template <const auto& needles, size_t K>
__attribute__((target("avx2"))) inline __m256i probe_avx2(const char* at, __m256i block) {
  constexpr Probe probe = needles.probes[K];
  if constexpr (probe.offset == 0) return _mm256_cmpeq_epi8(block, _mm256_set1_epi8(probe.first));
  __m256i later = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + probe.offset));
  return _mm256_and_si256(_mm256_cmpeq_epi8(block, _mm256_set1_epi8(probe.first)),
                          _mm256_cmpeq_epi8(later, _mm256_set1_epi8(probe.at_offset)));
}

template <const auto& needles, size_t... K>
__attribute__((target("avx2"))) inline __m256i survivors_avx2(const char* at, std::index_sequence<K...>) {
  __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  __m256i found = _mm256_setzero_si256();
  ((found = _mm256_or_si256(found, probe_avx2<needles, K>(at, block))), ...);
  return found;
}

// Two blocks of 32 bytes a step; most steps find nothing and test that at once.
template <const auto& needles, typename Hit>
__attribute__((target("avx2"))) size_t scan_avx2(const char* p, size_t n, size_t from, size_t to, Hit& hit) {
  constexpr size_t kStep = 64;
  constexpr size_t reach = needles.longest - 1 + kStep;
  size_t i = from;
  for (; i + kStep <= to && i + reach <= n; i += kStep) {
    constexpr auto kEach = std::make_index_sequence<needles.probes.size()>{};
    __m256i low = survivors_avx2<needles>(p + i, kEach);
    __m256i high = survivors_avx2<needles>(p + i + 32, kEach);
    __m256i any = _mm256_or_si256(low, high);
    if (_mm256_testz_si256(any, any)) continue;
    size_t stopped;
    if (!check_mask(p, n, i, static_cast<unsigned>(_mm256_movemask_epi8(low)), needles, hit, stopped)) return stopped;
    if (!check_mask(p, n, i + 32, static_cast<unsigned>(_mm256_movemask_epi8(high)), needles, hit, stopped)) {
      return stopped;
    }
  }
  return scan_sse2<needles>(p, n, i, to, hit);
}

bool has_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}
#endif

template <const auto& needles, typename Hit>
size_t scan(std::string_view page, size_t from, size_t to, Hit hit) {
  const char* p = page.data();
  const size_t n = page.size();
#ifdef VELMORA_PAGE_INDEX_AVX2
  if (has_avx2()) return scan_avx2<needles>(p, n, from, to, hit);
#endif
#ifdef VELMORA_PAGE_INDEX_SSE2
  return scan_sse2<needles>(p, n, from, to, hit);
#else
  return scan_plain(p, n, from, to, needles, hit);
#endif
}

}  // namespace

void PageIndex::add(std::string_view page, size_t from, size_t to) {
  scan<kIndexNeedles>(page, from, std::min(to, page.size()), [this](size_t at, size_t k) {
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
  scan<kStretchNeedles>(page, from, page.size(), [&](size_t at, size_t k) {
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

// Tokenising through simdjson's first stage: it validates the text's UTF-8 and finds where
// every token starts (its structural indexes); the events are then read straight from those
// indexes and the text, the grammar checked on the way, without simdjson's tape. Strings
// without escapes stay in the text; the others are decoded into the workspace. Anything
// doubtful (a grammar fault, a lone surrogate, an integer beyond 64 bits, the nesting limit,
// ...) is left to tokenize_strict, which names the error; the tests hold both to the same
// events for every text.
#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "json/reader.h"
#include "json/text_rules.h"
#include "platform/threads.h"

namespace vm::json {
namespace {

using detail::hex_value;
using detail::is_digit;
using detail::is_ws;
using detail::kDepthLimit;

// What one read needs: simdjson's first stage (with its structural indexes), the events laid
// out from them and the decoded strings.
struct Workspace {
  std::unique_ptr<simdjson::internal::dom_parser_implementation> stage1;
  // Room for the events and the decoded strings, grown as a larger text needs it (both
  // trivial: nothing to construct or destroy).
  std::unique_ptr<Event[]> events;
  size_t events_capacity = 0;
  std::unique_ptr<char[]> strings;
  size_t strings_capacity = 0;
  size_t n_events = 0;

  size_t capacity() const { return stage1 ? stage1->capacity() : 0; }
  // What it holds: the structural indexes (4 bytes a byte of text), the events (one per
  // value, however short the text it had) and the strings.
  size_t bytes() const { return capacity() * 4 + events_capacity * sizeof(Event) + strings_capacity; }

  // Ready for a text of `len` bytes.
  bool fit(size_t len) {
    if (!stage1) {
      if (simdjson::get_active_implementation()->create_dom_parser_implementation(len, kDepthLimit, stage1) !=
          simdjson::SUCCESS) {
        stage1.reset();
        return false;
      }
      return true;
    }
    return stage1->capacity() >= len || stage1->set_capacity(len) == simdjson::SUCCESS;
  }

  Event* events_for(size_t n) {
    if (events_capacity < n) {
      events.reset();
      events.reset(new Event[n]);
      events_capacity = n;
    }
    n_events = 0;
    return events.get();
  }

  // Decoded strings are never longer than their text, so the text's length is room enough.
  char* strings_for(size_t n) {
    if (strings_capacity < n) {
      strings.reset();
      strings.reset(new char[n]);
      strings_capacity = n;
    }
    return strings.get();
  }
};

// Workspaces kept between reads, so the many small texts (server replies) do not each make
// their buffers anew, nor the configuration file its large ones (they would be fresh pages,
// each faulted in). Never destroyed (a worker may read while the process ends). At most a
// few small ones are kept idle, and one for texts past a megabyte (the configuration file)
// up to a bound, so no more than that is held for the life of the process. The bounds are
// on all a workspace holds, not on its text alone: a text of a few megabytes of "{}" needs
// events of tens of megabytes, which a normal text of that size does not.
class WorkspacePool {
 public:
  Workspace* take(size_t len) {
    {
      std::lock_guard lock(mutex_);
      if (len > kSmallCapacity && large_) return std::exchange(large_, nullptr);
      if (!idle_.empty()) {
        Workspace* w = idle_.back();
        idle_.pop_back();
        return w;
      }
      if (large_) return std::exchange(large_, nullptr);
    }
    return new Workspace;
  }
  void give_back(Workspace* w) {
    const size_t capacity = w->capacity(), bytes = w->bytes();
    {
      std::lock_guard lock(mutex_);
      if (capacity <= kSmallCapacity && bytes <= kSmallBytes && idle_.size() < kKeep) {
        idle_.push_back(w);
        return;
      }
      if (capacity <= kLargeCapacity && bytes <= kLargeBytes && !large_) {
        large_ = w;
        return;
      }
    }
    delete w;
  }
  size_t kept_bytes() {
    std::lock_guard lock(mutex_);
    size_t bytes = large_ ? large_->bytes() : 0;
    for (const Workspace* w : idle_) bytes += w->bytes();
    return bytes;
  }

 private:
  static constexpr size_t kKeep = 2;
  // Texts up to these sizes, holding up to these bytes in all (a value every few bytes of
  // text, as the configuration file and normal replies have).
  static constexpr size_t kSmallCapacity = size_t{1} << 20;
  static constexpr size_t kSmallBytes = size_t{8} << 20;
  static constexpr size_t kLargeCapacity = size_t{4} << 20;
  static constexpr size_t kLargeBytes = size_t{32} << 20;
  std::mutex mutex_;
  std::vector<Workspace*> idle_;
  Workspace* large_ = nullptr;
};

WorkspacePool& workspace_pool() {
  static auto* pool = new WorkspacePool;
  return *pool;
}

// A workspace from the pool, back to it when the last holder lets go.
std::shared_ptr<Workspace> lease_workspace(size_t len) {
  return std::shared_ptr<Workspace>(workspace_pool().take(len),
                                    [](Workspace* w) { workspace_pool().give_back(w); });
}

// What each one-letter escape stands for (0: none).
struct Escapes {
  char to[256] = {};
  constexpr Escapes() {
    to['"'] = '"';
    to['\\'] = '\\';
    to['/'] = '/';
    to['b'] = '\b';
    to['f'] = '\f';
    to['n'] = '\n';
    to['r'] = '\r';
    to['t'] = '\t';
  }
};
constexpr Escapes kEscapes;

// Up to this size a text is indexed whatever its count.
constexpr size_t kIndexedAnyway = size_t{1} << 20;

}  // namespace

// Walks the structural indexes once. Each token starts at an index and the next index bounds
// it: between a token's end and the next index there is only white space (simdjson marks
// every other byte outside strings), which a scalar proves by ending there or at white space.
// So no byte is read twice and none past the text.
class FastTokenizer {
 public:
  // The whole text, or a part of it that tokenize_part reads (its indexes already moved to
  // the text's offsets). Only the whole text is held to a number of values.
  FastTokenizer(Document& doc, Workspace& ws, const Document::Split& from, const Document::Split& to,
                uint64_t max_values)
      : doc_(doc),
        ws_(ws),
        t_(doc.text_.data()),
        n_(to.at),
        from_(from),
        to_(to),
        last_(to.at == doc.text_.size()),
        idx_(ws.stage1->structural_indexes.get()),
        n_idx_(ws.stage1->n_structural_indexes),
        max_values_(max_values) {}

  // False: leave the text to tokenize_strict.
  bool run() {
    // Every value but the End stands at a structural index of its own: a text with no more
    // indexes than the values allowed cannot pass them, and is laid out without counting.
    if (n_idx_ > max_values_) return lay_out<true>();
    return lay_out<false>();
  }

 private:
  // What the grammar wants next is where the code stands (value, key, after), so no state is
  // kept but the open containers. Counted: past the values allowed, the value that passes
  // them (laid out and checked, so the strict tokeniser would take it too) ends the document.
  template <bool kCounted>
  bool lay_out() {
    // One event per structural but the separators, and the End; counted, the values allowed,
    // the End and one more (an empty container lays out two values at once).
    out_ = first_ = ws_.events_for(kCounted ? static_cast<size_t>(max_values_) + 2 : size_t{n_idx_} + 1);
    // Per open container: where its Begin event is, and how many items or members it holds.
    struct Open {
      uint32_t event;
      uint32_t count;
      bool object;
    };
    Open stack[kDepthLimit];
    Open* top = stack;  // the innermost open container; stack[0] stands for the root
    uint32_t k = 0;         // the next structural index
    size_t b, limit;        // a token's first byte, and where the next one starts
    char c;

    if (from_.at != 0) {
      // A later part: the root object stands open, and in it the array of the member whose
      // element the part starts with.
      *++top = {0, 0, true};
      push(EventKind::BeginObject, from_.at, from_.at);
      Event& e = push(EventKind::Key, from_.key, from_.key + from_.key_len + 2);
      e.in_text = true;
      e.s.off = static_cast<uint32_t>(from_.key + 1);
      e.s.len = static_cast<uint32_t>(from_.key_len);
      last_key_ = from_.key;
      *++top = {static_cast<uint32_t>(out_ - first_), 0, false};
      push(EventKind::BeginArray, from_.at, from_.at);
      goto value;
    }

  value:
    if constexpr (kCounted)
      if (past_count()) return cut();
    if (k >= n_idx_) {
      // An earlier part ends before an element of the array of the root's latest member.
      if (last_ || top != stack + 2 || top->object || last_key_ != to_.key) return false;
      push(EventKind::EndArray, n_, n_);
      first_[top->event].count = top->count;
      --top;
      push(EventKind::EndObject, n_, n_);
      goto finish;
    }
    b = idx_[k];
    limit = k + 1 < n_idx_ ? idx_[k + 1] : n_;
    ++k;
    switch (t_[b]) {
      case '{':
      case '[': {
        if (top + 1 >= stack + kDepthLimit) return false;
        const bool object = t_[b] == '{';
        *++top = {static_cast<uint32_t>(out_ - first_), 0, object};
        push(object ? EventKind::BeginObject : EventKind::BeginArray, b, b + 1);
        // An empty one closes at once.
        if (k < n_idx_ && t_[limit] == (object ? '}' : ']')) {
          push(object ? EventKind::EndObject : EventKind::EndArray, limit, limit + 1);
          ++k;
          --top;
          goto after;
        }
        if (object) goto key;
        goto value;
      }
      case '"':
        if (!string(EventKind::String, b, limit)) return false;
        goto after;
      case 't':
        if (!literal(b, limit, "true", 4)) return false;
        push(EventKind::Bool, b, b + 4).b = true;
        goto after;
      case 'f':
        if (!literal(b, limit, "false", 5)) return false;
        push(EventKind::Bool, b, b + 5).b = false;
        goto after;
      case 'n':
        if (!literal(b, limit, "null", 4)) return false;
        push(EventKind::Null, b, b + 4);
        goto after;
      default:
        if (!number(b, limit)) return false;
        goto after;
    }

  key:
    // A key, then ':' (the token after the key's string).
    if constexpr (kCounted)
      if (past_count()) return cut();
    if (k + 1 >= n_idx_) return false;
    b = idx_[k];
    limit = idx_[k + 1];
    k += 2;
    if (t_[b] != '"' || t_[limit] != ':' || !string(EventKind::Key, b, limit)) return false;
    if (top == stack + 1) last_key_ = b;
    goto value;

  after:
    // After a value: the parent's separator or its close.
    if constexpr (kCounted)
      if (past_count()) return cut();
    if (top == stack) goto done;
    ++top->count;
    if (k >= n_idx_) return false;
    b = idx_[k++];
    c = t_[b];
    if (c == ',') {
      if (top->object) goto key;
      goto value;
    }
    if (c != (top->object ? '}' : ']')) return false;
    push(top->object ? EventKind::EndObject : EventKind::EndArray, b, b + 1);
    first_[top->event].count = top->count;
    --top;
    goto after;

  done:
    // Nothing but white space after the value (and the root closes in the last part).
    if (k != n_idx_ || !last_) return false;
  finish:
    push(EventKind::End, n_, n_);
    ws_.n_events = static_cast<size_t>(out_ - first_);
    return true;
  }

  bool past_count() const { return static_cast<uint64_t>(out_ - first_) > max_values_; }

  // The value after the count, in its place, becomes the end: the error at its first byte.
  bool cut() {
    const size_t at = first_[max_values_].begin;
    out_ = first_ + max_values_;
    push(EventKind::Error, at, at);
    doc_.error_ = detail::too_many_values(max_values_) + doc_.at(at + 1);
    ws_.n_events = static_cast<size_t>(out_ - first_);
    return true;
  }

  Event& push(EventKind k, size_t b, size_t e) {
    Event& ev = *out_++;
    ev.kind = k;
    ev.in_text = false;
    ev.begin = static_cast<uint32_t>(b);
    ev.end = static_cast<uint32_t>(e);
    ev.u = 0;
    return ev;
  }

  // A scalar ends at the next index or at white space; anything else joined to it is a fault.
  bool ends_at(size_t e, size_t limit) const { return e == limit || is_ws(t_[e]); }

  bool literal(size_t b, size_t limit, const char* word, size_t len) const {
    return limit - b >= len && std::memcmp(t_ + b, word, len) == 0 && ends_at(b + len, limit);
  }

  static constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;

  // The first backslash at or after `from`, or the text's end. Asked with `from` never
  // decreasing, so the text is searched once, in long runs: backslashes are rare.
  size_t next_backslash(size_t from) {
    if (backslash_ < from) {
      const void* p = std::memchr(t_ + from, '\\', n_ - from);
      backslash_ = p ? static_cast<size_t>(static_cast<const char*>(p) - t_) : n_;
    }
    return backslash_;
  }

  // The string whose opening quote is at b; its closing quote lies before `limit`. It closes
  // at the last byte before the next token but white space: after its closing quote the
  // first byte that is not white space starts a token of its own (the first stage marks
  // it), so that is the next one. The first stage has refused control bytes in strings.
  [[gnu::always_inline]] bool string(EventKind kind, size_t b, size_t limit) {
    size_t q = limit;
    while (q > b + 1 && is_ws(t_[q - 1])) --q;
    --q;
    if (q <= b || t_[q] != '"') return false;
    if (const size_t bs = next_backslash(b + 1); bs < q) return escaped_string(kind, b, q, bs);
    Event& e = push(kind, b, q + 1);
    e.in_text = true;
    e.s.off = static_cast<uint32_t>(b + 1);
    e.s.len = static_cast<uint32_t>(q - b - 1);
    return true;
  }

  // The string [b, q] with escapes, decoded into the workspace; `i` is its first backslash.
  [[gnu::noinline]] bool escaped_string(EventKind kind, size_t b, size_t q, size_t i) {
    char* store = ws_.strings_for(n_ - from_.at + 8);
    doc_.store_ = store;
    char* const first = store + store_used_;
    std::memcpy(first, t_ + b + 1, i - b - 1);
    char* out = first + (i - b - 1);
    while (i < q) {
      // At a backslash.
      if (q - i < 2) return false;
      const char x = t_[i + 1];
      i += 2;
      // A table, not a switch: the escapes of a text come in no order a branch could learn.
      if (const char plain = kEscapes.to[static_cast<unsigned char>(x)]) {
        *out++ = plain;
      } else {
        if (x != 'u') return false;
        uint32_t cp;
        if (!hex4(i, q, cp)) return false;
        i += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t low;
          if (q - i < 6 || t_[i] != '\\' || t_[i + 1] != 'u' || !hex4(i + 2, q, low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return false;
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        out = detail::put_utf8(out, cp);
      }
      // The plain run up to the next backslash or the end, eight bytes at a time (copied
      // whole: the buffer has eight bytes to spare).
      while (i < q) {
        if (i + 8 > n_) {
          while (i < q && t_[i] != '\\') *out++ = t_[i++];
          break;
        }
        uint64_t w;
        std::memcpy(&w, t_ + i, 8);
        std::memcpy(out, &w, 8);
        const uint64_t x8 = w ^ (kOnes * '\\');
        const uint64_t m = (x8 - kOnes) & ~x8 & kHighs;  // its lowest bit marks the first backslash
        const size_t plain = m ? static_cast<size_t>(std::countr_zero(m)) / 8 : 8;
        if (plain >= q - i) {
          out += q - i;
          i = q;
          break;
        }
        i += plain;
        out += plain;
        if (m) break;
      }
    }
    Event& e = push(kind, b, q + 1);
    e.s.off = static_cast<uint32_t>(store_used_);
    e.s.len = static_cast<uint32_t>(out - first);
    store_used_ += e.s.len;
    return true;
  }

  bool hex4(size_t i, size_t limit, uint32_t& out) const {
    if (limit - i < 4) return false;
    out = 0;
    for (size_t k = 0; k < 4; ++k) {
      const int h = hex_value(t_[i + k]);
      if (h < 0) return false;
      out = out * 16 + static_cast<uint32_t>(h);
    }
    return true;
  }

  // A number as serde_json reads it: Unsigned, Signed, or Float for a fraction, an exponent
  // or -0. An integer beyond 64 bits and a float beyond the double range are left to the
  // strict tokeniser.
  bool number(size_t b, size_t limit) {
    size_t i = b;
    const bool negative = t_[i] == '-';
    if (negative) ++i;
    if (i >= limit || !is_digit(t_[i])) return false;
    uint64_t v = 0;
    bool too_long = false;  // past 64 bits: an integer is left to the strict tokeniser
    const size_t digits_from = i;
    if (t_[i] == '0') {
      ++i;
    } else {
      while (i < limit && is_digit(t_[i])) {
        const uint64_t d = static_cast<uint64_t>(t_[i] - '0');
        // 19 digits always fit; a 20th only up to 18446744073709551615.
        if (i - digits_from >= 19 &&
            (i - digits_from > 19 || v > 1844674407370955161u || (v == 1844674407370955161u && d > 5)))
          too_long = true;
        v = v * 10 + d;
        ++i;
      }
    }
    const size_t int_end = i;
    bool is_float = false;
    if (i < limit && t_[i] == '.') {
      ++i;
      if (i >= limit || !is_digit(t_[i])) return false;
      while (i < limit && is_digit(t_[i])) ++i;
      is_float = true;
    }
    if (i < limit && (t_[i] == 'e' || t_[i] == 'E')) {
      ++i;
      if (i < limit && (t_[i] == '+' || t_[i] == '-')) ++i;
      if (i >= limit || !is_digit(t_[i])) return false;
      while (i < limit && is_digit(t_[i])) ++i;
      is_float = true;
    }
    if (!ends_at(i, limit)) return false;
    Event& e = push(EventKind::Unsigned, b, i);
    if (!is_float) {
      if (too_long) return false;
      if (!negative) {
        e.u = v;
      } else if (v == 0) {
        e.kind = EventKind::Float;  // "-0" is a float, as serde_json reads it
        e.f = -0.0;
      } else if (v <= uint64_t{1} << 63) {
        e.kind = EventKind::Signed;
        e.i = static_cast<int64_t>(0 - v);
      } else {
        return false;
      }
      return true;
    }
    // from_chars rounds correctly, as the strict tokeniser's strtod does.
    double f = 0;
    const auto [end, ec] = std::from_chars(t_ + b, t_ + i, f);
    if (end != t_ + i) return false;
    if (ec == std::errc::result_out_of_range) {
      // Out of range either way: too small reads as zero, too large is an error.
      if (!underflows(digits_from, int_end, i)) return false;
      f = negative ? -0.0 : 0.0;
    } else if (ec != std::errc()) {
      return false;
    }
    e.kind = EventKind::Float;
    e.f = f;
    return true;
  }

  // Whether an out-of-range number (digits from `from`, integer part to `int_end`, all of it
  // to `end`) is below one rather than above: its first significant digit's decimal exponent.
  bool underflows(size_t from, size_t int_end, size_t end) const {
    int64_t exp10;
    size_t i = from;
    while (i < int_end && t_[i] == '0') ++i;
    if (i < int_end) {
      exp10 = static_cast<int64_t>(int_end - i) - 1;
    } else {
      i = int_end + 1;  // past the point
      while (i < end && t_[i] == '0') ++i;
      exp10 = -static_cast<int64_t>(i - int_end);
    }
    const char* e = static_cast<const char*>(std::memchr(t_ + from, 'e', end - from));
    if (!e) e = static_cast<const char*>(std::memchr(t_ + from, 'E', end - from));
    if (e) {
      ++e;
      bool minus = *e == '-';
      if (*e == '-' || *e == '+') ++e;
      int64_t x = 0;
      for (; e < t_ + end; ++e) x = std::min<int64_t>(x * 10 + (*e - '0'), int64_t{1} << 40);
      exp10 += minus ? -x : x;
    }
    return exp10 < 0;
  }

  Document& doc_;
  Workspace& ws_;
  Event* first_ = nullptr;
  Event* out_ = nullptr;  // where the next event goes
  const char* t_;
  size_t n_;                // where the text (or the part) ends
  Document::Split from_;    // where the part starts (at 0: the text's start)
  Document::Split to_;      // where it ends
  bool last_;               // whether it runs to the text's end
  size_t last_key_ = 0;     // where the root object's latest member key starts
  const uint32_t* idx_;
  uint32_t n_idx_;
  uint64_t max_values_;
  size_t store_used_ = 0;  // bytes of decoded strings
  size_t backslash_ = 0;   // a backslash, or the end, with none between the last search and it
};

Document Document::tokenize(std::string_view text, uint64_t max_values) {
  // The whole text as one part; whatever that path leaves (an empty text, a byte-order mark,
  // a text past 32-bit offsets, any fault) the strict tokeniser reads and names. The first
  // stage indexes the whole text before a value is counted, 4 bytes for each of its bytes
  // that holds a token: a counted text past a megabyte and of more than 2 bytes for each
  // value allowed goes straight to the strict tokeniser, so the index never costs more than
  // a third of what the count allows for the events (or 4 MB).
  if (text.size() <= kIndexedAnyway || text.size() / 2 <= max_values)
    if (std::optional<Document> doc = tokenize_fast(text, Split{}, Split{text.size()}, max_values))
      return std::move(*doc);
  return tokenize_strict(text, max_values);
}

namespace {

// The first (or the last) line in [lo, hi) whose '\n' lies there and whose text starts with
// `indent` spaces and then `c`, as the position of that byte; 0 for none. The text runs at
// least indent + 1 bytes past hi.
size_t find_line(const char* t, size_t lo, size_t hi, size_t indent, char c, bool last) {
  auto at_line = [&](size_t newline) {
    for (size_t k = 1; k <= indent; ++k)
      if (t[newline + k] != ' ') return false;
    return t[newline + indent + 1] == c;
  };
  size_t found = 0;
  size_t i = lo;
#if defined(__SSE2__) || defined(_M_X64)
  // A newline with `c` where the indent ends is rare enough to check each one whole.
  const __m128i nl = _mm_set1_epi8('\n'), want = _mm_set1_epi8(c);
  for (; i + 16 <= hi; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + indent + 1));
    const __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(a, nl), _mm_cmpeq_epi8(b, want));
    for (unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hits)); bits != 0; bits &= bits - 1) {
      const size_t newline = i + static_cast<size_t>(std::countr_zero(bits));
      if (!at_line(newline)) continue;
      found = newline + indent + 1;
      if (!last) return found;
    }
  }
#endif
  for (; i < hi; ++i) {
    if (t[i] != '\n' || !at_line(i)) continue;
    found = i + indent + 1;
    if (!last) return found;
  }
  return found;
}

}  // namespace

// Below this, handing a part to another thread costs about what it saves.
constexpr size_t kWorthSplitting = size_t{256} << 10;

size_t kept_read_bytes() { return workspace_pool().kept_bytes(); }

bool ready_to_read_in_parts(size_t size) {
  if (size < kWorthSplitting) return false;
  wake_helper();
  return true;
}

std::optional<Document::Split> Document::middle_split(std::string_view text) {
  constexpr size_t kBlock = 4096;
  if (text.size() < kWorthSplitting) return std::nullopt;
  const char* t = text.data();
  // An element: "    {" on a line of its own. Outward from the middle a block at a time, on
  // either side, up to a quarter of the way from either end (beyond that the parts are too
  // uneven to gain much).
  const size_t mid = text.size() / 2, reach = text.size() / 4;
  size_t at = 0;
  for (size_t step = 0; step < reach && at == 0; step += kBlock) {
    const size_t len = std::min(kBlock, reach - step);
    at = find_line(t, mid + step, mid + step + len, 4, '{', false);
    if (at == 0) at = find_line(t, mid - step - len, mid - step, 4, '{', true);
  }
  if (at == 0) return std::nullopt;
  // The member whose array holds it: the latest key line ("  \"") before it.
  size_t key = 0;
  for (size_t hi = at; hi > 0 && key == 0;) {
    const size_t lo = hi > kBlock ? hi - kBlock : 0;
    key = find_line(t, lo, hi, 2, '"', true);
    hi = lo;
  }
  if (key == 0) return std::nullopt;
  const char* close = static_cast<const char*>(std::memchr(t + key + 1, '"', at - key - 1));
  if (!close || std::memchr(t + key + 1, '\\', static_cast<size_t>(close - t) - key - 1)) return std::nullopt;
  return Split{at, key, static_cast<size_t>(close - t) - key - 1};
}

std::optional<Document> Document::tokenize_part(std::string_view text, const Split& from, const Split& to) {
  return tokenize_fast(text, from, to, kAnyValues);
}

std::optional<Document> Document::tokenize_fast(std::string_view text, const Split& from, const Split& to,
                                                uint64_t max_values) {
  if (from.at >= to.at || to.at > text.size() || text.size() >= std::numeric_limits<uint32_t>::max())
    return std::nullopt;
  // A later part starts at its first token, after white space.
  if (from.at != 0 && (text[from.at] != '{' || !is_ws(text[from.at - 1]))) return std::nullopt;
  if (from.at == 0 && text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) return std::nullopt;
  const size_t len = to.at - from.at;
  std::shared_ptr<Workspace> ws = lease_workspace(len);
  // The first stage reads no byte past the part, so it is read where it lies. For a part, it
  // finds the whole text's indexes in it: the part starts outside any string (the part before
  // it ended outside one, or its tokeniser would have failed), after white space, and ends on
  // an ASCII byte, so nothing carries over its bounds.
  if (!ws->fit(len) || ws->stage1->stage1(reinterpret_cast<const uint8_t*>(text.data() + from.at), len,
                                          simdjson::stage1_mode::regular) != simdjson::SUCCESS)
    return std::nullopt;
  uint32_t* idx = ws->stage1->structural_indexes.get();
  const uint32_t n_idx = ws->stage1->n_structural_indexes;
  if (from.at != 0) {
    if (n_idx == 0 || idx[0] != 0) return std::nullopt;
    for (uint32_t i = 0; i < n_idx; ++i) idx[i] += static_cast<uint32_t>(from.at);
  }
  Document doc;
  doc.text_ = text;
  const bool whole = from.at == 0 && to.at == text.size();
  if (!FastTokenizer(doc, *ws, from, to, whole ? max_values : kAnyValues).run()) return std::nullopt;
  doc.fast_events_ = std::span<const Event>(ws->events.get(), ws->n_events);
  doc.keep_ = std::move(ws);
  return doc;
}

}  // namespace vm::json

// Tokenising through simdjson: it validates the text and decodes strings and numbers into
// its tape; each token's position comes from the structural indexes its first stage found
// (the parser's implementation keeps them public), so the events carry the same ranges as
// tokenize_strict's. Anything simdjson refuses, and what it reads otherwise than the rules
// here, is left to tokenize_strict, which names the error; the tests hold both to the same
// events for every text.
#include <simdjson.h>

#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "json/reader.h"

namespace vm::json {
namespace {

constexpr size_t kDepthLimit = 128;  // an array or object at this level fails

// What one read through simdjson needs: the parser (its copy of the text, tape, string buffer
// and structural indexes) and the events laid out from them.
struct Workspace {
  simdjson::dom::parser parser;
  // Room for the events, grown as a larger text needs it (Event is trivial: nothing to
  // construct or destroy).
  std::unique_ptr<Event[]> events;
  size_t events_capacity = 0;
  size_t n_events = 0;

  Event* events_for(size_t n) {
    if (events_capacity < n) {
      events.reset();
      events.reset(new Event[n]);
      events_capacity = n;
    }
    n_events = 0;
    return events.get();
  }
};

// Workspaces kept between reads, so the many small texts (server replies) do not each make
// their buffers anew, nor the configuration file its large ones (they would be fresh pages,
// each faulted in). Never destroyed (a worker may read while the process ends). At most a
// few small ones are kept idle, and one for texts past a megabyte (the configuration file)
// up to a bound, so no more than that is held for the life of the process.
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
    const size_t capacity = w->parser.capacity();
    {
      std::lock_guard lock(mutex_);
      if (capacity <= kSmallCapacity && idle_.size() < kKeep) {
        idle_.push_back(w);
        return;
      }
      if (capacity <= kLargeCapacity && !large_) {
        large_ = w;
        return;
      }
    }
    delete w;
  }

 private:
  static constexpr size_t kKeep = 2;
  static constexpr size_t kSmallCapacity = size_t{1} << 20;
  static constexpr size_t kLargeCapacity = size_t{4} << 20;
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

inline bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

// Walks simdjson's tape (the values in text order) beside its structural indexes (where
// each token starts), so nothing is scanned twice. The decoded strings stay in the
// parser's string buffer, which the document keeps until it goes.
class FastTokenizer {
 public:
  FastTokenizer(Document& doc, const simdjson::dom::parser& parser, Workspace& ws)
      : doc_(doc),
        ws_(ws),
        t_(doc.text_.data()),
        n_(doc.text_.size()),
        tape_(parser.doc.tape.get()),
        strings_(parser.doc.string_buf.get()),
        idx_(parser.implementation->structural_indexes.get()),
        n_idx_(parser.implementation->n_structural_indexes) {}

  // False: leave the text to tokenize_strict.
  bool run() {
    // The opening root names the entry after the closing root.
    const size_t after_root = static_cast<size_t>(tape_[0] & kPayload);
    if (after_root < 3) return false;
    const size_t tape_end = after_root - 1;
    // One event per tape value and the End: a number takes two tape entries, so this is
    // never short.
    out_ = ws_.events_for(tape_end + 1);
    doc_.store_ = reinterpret_cast<const char*>(strings_);
    // Per open container, what comes next; with it the separators (',' and ':') between
    // tokens are known without looking at the text.
    uint8_t stack[kDepthLimit];
    size_t depth = 0;
    for (size_t i = 1; i < tape_end; ++i) {
      const uint64_t word = tape_[i];
      const char type = static_cast<char>(word >> 56);
      const bool close = type == '}' || type == ']';
      uint8_t state = depth == 0 ? kArrayFirst : stack[depth - 1];
      if (!close && (state == kArrayNext || state == kKeyNext || state == kValue)) ++k_;  // the separator
      if (k_ >= n_idx_) return false;
      begin_ = idx_[k_++];
      if (begin_ >= n_) return false;
      if (!close && depth != 0) {
        // The parent's next token, once this value (or key) is over.
        stack[depth - 1] = state == kKeyFirst || state == kKeyNext ? kValue
                       : state == kValue                      ? kKeyNext
                                                              : kArrayNext;
      }
      switch (type) {
        case '{':
        case '[':
          if (depth + 1 >= kDepthLimit) return false;
          // The tape holds the container's count of members or items (saturating).
          push(type == '{' ? EventKind::BeginObject : EventKind::BeginArray, begin_, begin_ + 1).count =
              (word >> 32) & 0xFFFFFF;
          stack[depth++] = type == '{' ? kKeyFirst : kArrayFirst;
          break;
        case '}':
        case ']':
          if (depth == 0) return false;
          push(type == '}' ? EventKind::EndObject : EventKind::EndArray, begin_, begin_ + 1);
          --depth;
          break;
        case '"': {
          const bool key = state == kKeyFirst || state == kKeyNext;
          const size_t off = static_cast<size_t>(word & kPayload);
          uint32_t len;
          std::memcpy(&len, strings_ + off, sizeof len);
          Event& e = push(key ? EventKind::Key : EventKind::String, begin_, token_end());
          e.s.off = static_cast<uint32_t>(off + sizeof len);
          e.s.len = len;
          break;
        }
        case 'l': {
          const int64_t v = static_cast<int64_t>(tape_[++i]);
          Event& e = push(EventKind::Unsigned, begin_, token_end());
          if (v < 0) {
            e.kind = EventKind::Signed;
            e.i = v;
          } else if (v == 0 && t_[begin_] == '-') {
            e.kind = EventKind::Float;  // "-0" is a float, as serde_json reads it
            e.f = -0.0;
          } else {
            e.u = static_cast<uint64_t>(v);
          }
          break;
        }
        case 'u': push(EventKind::Unsigned, begin_, token_end()).u = tape_[++i]; break;
        case 'd': {
          double f;
          std::memcpy(&f, &tape_[++i], sizeof f);
          push(EventKind::Float, begin_, token_end()).f = f;
          break;
        }
        case 't': push(EventKind::Bool, begin_, begin_ + 4).b = true; break;
        case 'f': push(EventKind::Bool, begin_, begin_ + 5).b = false; break;
        case 'n': push(EventKind::Null, begin_, begin_ + 4); break;
        default: return false;
      }
    }
    if (depth != 0 || k_ != n_idx_) return false;
    push(EventKind::End, n_, n_);
    ws_.n_events = static_cast<size_t>(out_ - ws_.events.get());
    return true;
  }

 private:
  static constexpr uint64_t kPayload = (uint64_t{1} << 56) - 1;
  // What an open container expects next.
  static constexpr uint8_t kArrayFirst = 0, kArrayNext = 1, kKeyFirst = 2, kKeyNext = 3, kValue = 4;

  // One past a scalar's last byte: where the next token starts, less the white space.
  size_t token_end() const {
    size_t e = k_ < n_idx_ ? idx_[k_] : n_;
    if (e > n_) e = n_;
    while (e > begin_ + 1 && is_ws(t_[e - 1])) --e;
    return e;
  }

  Event& push(EventKind k, size_t b, size_t e) {
    Event& ev = *out_++;
    ev.kind = k;
    ev.begin = static_cast<uint32_t>(b);
    ev.end = static_cast<uint32_t>(e);
    ev.u = 0;
    return ev;
  }

  Document& doc_;
  Workspace& ws_;
  Event* out_ = nullptr;  // where the next event goes
  const char* t_;
  size_t n_;
  const uint64_t* tape_;
  const uint8_t* strings_;
  const uint32_t* idx_;
  uint32_t n_idx_;
  uint32_t k_ = 0;    // the next structural index
  size_t begin_ = 0;  // first byte of the token being read
};

Document Document::tokenize(std::string_view text, size_t readable_after) {
  // The strict tokeniser names these: a byte-order mark, a text past 32-bit offsets.
  bool strict_only = text.size() >= std::numeric_limits<uint32_t>::max() ||
                     (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0);
  if (!strict_only) {
    std::shared_ptr<Workspace> ws = lease_workspace(text.size());
    simdjson::dom::element root;
    if (ws->parser.parse(text.data(), text.size(), readable_after < simdjson::SIMDJSON_PADDING).get(root) == simdjson::SUCCESS) {
      Document doc;
      doc.text_ = text;
      if (FastTokenizer(doc, ws->parser, *ws).run()) {
        doc.fast_events_ = std::span<const Event>(ws->events.get(), ws->n_events);
        doc.keep_ = std::move(ws);
        return doc;
      }
    }
  }
  return tokenize_strict(text);
}

}  // namespace vm::json

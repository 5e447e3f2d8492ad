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
#include <vector>

#include "json/reader.h"

namespace vm::json {
namespace {

constexpr size_t kDepthLimit = 128;  // an array or object at this level fails

// Parsers kept between reads, so the many small texts (server replies) do not each make
// their buffers anew. Never destroyed (a worker may read while the process ends); at most a
// few are kept idle, and none whose buffers grew past a megabyte of text (the configuration
// file, read once at start), so those buffers are not held for the life of the process.
class ParserPool {
 public:
  simdjson::dom::parser* take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        simdjson::dom::parser* p = idle_.back();
        idle_.pop_back();
        return p;
      }
    }
    return new simdjson::dom::parser;
  }
  void give_back(simdjson::dom::parser* p) {
    {
      std::lock_guard lock(mutex_);
      if (idle_.size() < kKeep && p->capacity() <= kKeepCapacity) {
        idle_.push_back(p);
        return;
      }
    }
    delete p;
  }

 private:
  static constexpr size_t kKeep = 2;
  static constexpr size_t kKeepCapacity = size_t{1} << 20;
  std::mutex mutex_;
  std::vector<simdjson::dom::parser*> idle_;
};

ParserPool& parser_pool() {
  static auto* pool = new ParserPool;
  return *pool;
}

// A parser from the pool, back to it when the last holder lets go.
std::shared_ptr<simdjson::dom::parser> lease_parser() {
  return std::shared_ptr<simdjson::dom::parser>(parser_pool().take(),
                                                [](simdjson::dom::parser* p) { parser_pool().give_back(p); });
}

inline bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

// Walks simdjson's tape (the values in text order) beside its structural indexes (where
// each token starts), so nothing is scanned twice. The decoded strings stay in the
// parser's string buffer, which the document keeps until it goes.
class FastTokenizer {
 public:
  FastTokenizer(Document& doc, const simdjson::dom::parser& parser)
      : doc_(doc),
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
    doc_.events_.reserve(tape_end + 1);
    doc_.store_ = reinterpret_cast<const char*>(strings_);
    // Per open container, what comes next; with it the separators (',' and ':') between
    // tokens are known without looking at the text.
    std::vector<uint8_t> stack;
    stack.reserve(kDepthLimit);
    for (size_t i = 1; i < tape_end; ++i) {
      const uint64_t word = tape_[i];
      const char type = static_cast<char>(word >> 56);
      const bool close = type == '}' || type == ']';
      uint8_t state = stack.empty() ? kArrayFirst : stack.back();
      if (!close && (state == kArrayNext || state == kKeyNext || state == kValue)) ++k_;  // the separator
      if (k_ >= n_idx_) return false;
      begin_ = idx_[k_++];
      if (begin_ >= n_) return false;
      if (!close && !stack.empty()) {
        // The parent's next token, once this value (or key) is over.
        stack.back() = state == kKeyFirst || state == kKeyNext ? kValue
                       : state == kValue                      ? kKeyNext
                                                              : kArrayNext;
      }
      switch (type) {
        case '{':
        case '[':
          if (stack.size() + 1 >= kDepthLimit) return false;
          push(type == '{' ? EventKind::BeginObject : EventKind::BeginArray, begin_, begin_ + 1);
          stack.push_back(type == '{' ? kKeyFirst : kArrayFirst);
          break;
        case '}':
        case ']':
          if (stack.empty()) return false;
          push(type == '}' ? EventKind::EndObject : EventKind::EndArray, begin_, begin_ + 1);
          stack.pop_back();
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
    if (!stack.empty() || k_ != n_idx_) return false;
    push(EventKind::End, n_, n_);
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
    Event& ev = doc_.events_.emplace_back();
    ev.kind = k;
    ev.begin = static_cast<uint32_t>(b);
    ev.end = static_cast<uint32_t>(e);
    ev.u = 0;
    return ev;
  }

  Document& doc_;
  const char* t_;
  size_t n_;
  const uint64_t* tape_;
  const uint8_t* strings_;
  const uint32_t* idx_;
  uint32_t n_idx_;
  uint32_t k_ = 0;    // the next structural index
  size_t begin_ = 0;  // first byte of the token being read
};

Document Document::tokenize(std::string_view text) {
  // The strict tokeniser names these: a byte-order mark, a text past 32-bit offsets.
  bool strict_only = text.size() >= std::numeric_limits<uint32_t>::max() ||
                     (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0);
  if (!strict_only) {
    std::shared_ptr<simdjson::dom::parser> parser = lease_parser();
    simdjson::dom::element root;
    if (parser->parse(text.data(), text.size(), true).get(root) == simdjson::SUCCESS) {
      Document doc;
      doc.text_ = text;
      if (FastTokenizer(doc, *parser).run()) {
        doc.keep_ = std::move(parser);
        return doc;
      }
    }
  }
  return tokenize_strict(text);
}

}  // namespace vm::json

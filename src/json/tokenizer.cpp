// Tokenising through nlohmann's SAX parser, with serde_json's positions and messages.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "json/reader.h"
#include "json/text_rules.h"

namespace vm::json {
namespace {

using detail::hex_value;
using detail::is_digit;
using detail::is_ws;
using detail::kDepthLimit;

// What the lexer is fed. nlohmann's lexer spends its time per byte, so string contents
// are not shown to it (it sees "" and we decode the text ourselves, with serde_json's
// checks) and a run of white space reaches it as one byte. Positions never come from
// the lexer: every token is located in the real text.
struct Feed {
  const char* end = nullptr;
  const char* string_end = nullptr;  // one past the closing quote of the last string
  bool in_string = false;            // positioned on a closing quote
  bool raw = false;                  // an unterminated string: the lexer sees the rest as is
};

struct FeedIter {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  Feed* feed = nullptr;

  reference operator*() const { return *p; }
  FeedIter& operator++() {
    Feed& f = *feed;
    if (*p == '"' && !f.raw) {
      if (!f.in_string) {
        if (const char* close = closing_quote(p + 1, f.end)) {
          p = close;
          f.in_string = true;
          return *this;
        }
        f.raw = true;
      } else {
        f.in_string = false;
        f.string_end = p + 1;
      }
    }
    ++p;
    if (!f.raw && p < f.end && is_ws(static_cast<unsigned char>(*p)))
      while (p + 1 < f.end && is_ws(static_cast<unsigned char>(p[1]))) ++p;
    return *this;
  }
  FeedIter operator++(int) {
    FeedIter old = *this;
    ++*this;
    return old;
  }
  bool operator==(const FeedIter& o) const { return p == o.p; }

  // The first quote after `from` that no backslash escapes.
  static const char* closing_quote(const char* from, const char* end) {
    const char* q = from;
    while (q < end) {
      const void* hit = std::memchr(q, '"', static_cast<size_t>(end - q));
      if (!hit) return nullptr;
      const char* quote = static_cast<const char*>(hit);
      const char* b = quote;
      while (b > from && b[-1] == '\\') --b;
      if ((quote - b) % 2 == 0) return quote;
      q = quote + 1;
    }
    return nullptr;
  }
};

void append_utf8(std::string& out, uint32_t cp) {
  char bytes[4];
  out.append(bytes, detail::put_utf8(bytes, cp));
}

// Where the parser stood after the last good token, for naming a syntax error.
enum class Phase : uint8_t { Value, Colon, ObjFirst, ObjNext, ArrFirst, ArrNext, Done };

struct Diag {
  const char* message = nullptr;  // null: nothing wrong found (else static, or held by the tokeniser)
  size_t index = 0;               // position after this many bytes
  bool in_token = false;          // the error lies inside a value's own token
};

class Scanner {
 public:
  explicit Scanner(std::string_view t) : t_(t), n_(t.size()) {}

  size_t ws(size_t i) const {
    while (i < n_ && is_ws(static_cast<unsigned char>(t_[i]))) ++i;
    return i;
  }
  // A "peek" error names the byte at i (or the end).
  size_t peek(size_t i) const { return i < n_ ? i + 1 : n_; }

  Diag at_phase(Phase phase, size_t from) const {
    size_t p = ws(from);
    bool eof = p >= n_;
    char c = eof ? '\0' : t_[p];
    switch (phase) {
      case Phase::Value:
        return value(p);
      case Phase::Colon:
        if (eof) return {"EOF while parsing an object", n_};
        if (c == ':') return value(ws(p + 1));
        return {"expected `:`", peek(p)};
      case Phase::ObjFirst:
        if (eof) return {"EOF while parsing an object", n_};
        if (c == '"') return string(p);
        if (c == '}') return {};
        return {"key must be a string", peek(p)};
      case Phase::ObjNext: {
        if (eof) return {"EOF while parsing an object", n_};
        if (c == '}') return {};
        if (c != ',') return {"expected `,` or `}`", peek(p)};
        size_t q = ws(p + 1);
        if (q >= n_) return {"EOF while parsing a value", n_};
        if (t_[q] == '"') return string(q);
        if (t_[q] == '}') return {"trailing comma", peek(q)};
        return {"key must be a string", peek(q)};
      }
      case Phase::ArrFirst:
        if (eof) return {"EOF while parsing a list", n_};
        if (c == ']') return {};
        return token(p);
      case Phase::ArrNext: {
        if (eof) return {"EOF while parsing a list", n_};
        if (c == ']') return {};
        if (c != ',') return {"expected `,` or `]`", peek(p)};
        size_t q = ws(p + 1);
        if (q >= n_) return {"EOF while parsing a value", n_};
        if (t_[q] == ']') return {"trailing comma", peek(q)};
        return token(q);
      }
      case Phase::Done:
        if (eof) return {};
        return {"trailing characters", peek(p)};
    }
    return {};
  }

  Diag value(size_t p) const {
    p = ws(p);
    if (p >= n_) return {"EOF while parsing a value", n_, true};
    return token(p);
  }

  Diag token(size_t p) const {
    Diag d;
    switch (t_[p]) {
      case '"': d = string(p); break;
      case 't': d = ident(p, "true"); break;
      case 'f': d = ident(p, "false"); break;
      case 'n': d = ident(p, "null"); break;
      case '[':
      case '{': return {};
      default:
        if (t_[p] == '-' || is_digit(static_cast<unsigned char>(t_[p]))) {
          d = number(p);
        } else {
          d = {"expected value", peek(p)};
        }
    }
    d.in_token = true;
    return d;
  }

  Diag ident(size_t p, std::string_view word) const {
    size_t i = p + 1;
    for (size_t k = 1; k < word.size(); ++k, ++i) {
      if (i >= n_) return {"EOF while parsing a value", n_};
      if (t_[i] != word[k]) return {"expected ident", i + 1};
    }
    return {};
  }

  // The end of a well-formed number at p, or the error in it.
  Diag number(size_t p, size_t* end = nullptr) const {
    size_t i = p;
    if (t_[i] == '-') ++i;
    if (i >= n_) return {"EOF while parsing a value", n_};
    unsigned char c = static_cast<unsigned char>(t_[i++]);
    if (c == '0') {
      if (i < n_ && is_digit(static_cast<unsigned char>(t_[i]))) return {"invalid number", peek(i)};
    } else if (is_digit(c)) {
      while (i < n_ && is_digit(static_cast<unsigned char>(t_[i]))) ++i;
    } else {
      return {"invalid number", i};
    }
    if (i < n_ && t_[i] == '.') {
      ++i;
      if (i >= n_) return {"EOF while parsing a value", n_};
      if (!is_digit(static_cast<unsigned char>(t_[i]))) return {"invalid number", peek(i)};
      while (i < n_ && is_digit(static_cast<unsigned char>(t_[i]))) ++i;
    }
    if (i < n_ && (t_[i] == 'e' || t_[i] == 'E')) {
      ++i;
      if (i < n_ && (t_[i] == '+' || t_[i] == '-')) ++i;
      if (i >= n_) return {"EOF while parsing a value", n_};
      if (!is_digit(static_cast<unsigned char>(t_[i++]))) return {"invalid number", i};
      while (i < n_ && is_digit(static_cast<unsigned char>(t_[i]))) ++i;
    }
    if (end) {
      *end = i;
      return {};
    }
    // Well formed: the lexer refused it for its size.
    return {"number out of range", i};
  }

  Diag hex4(size_t& i, unsigned& out) const {
    if (n_ - i < 4) return {"EOF while parsing a string", n_};
    out = 0;
    for (size_t k = 0; k < 4; ++k) {
      int h = hex_value(static_cast<unsigned char>(t_[i + k]));
      if (h < 0) return {"invalid escape", i + 4};
      out = out * 16 + static_cast<unsigned>(h);
    }
    i += 4;
    return {};
  }

  Diag string(size_t q) const {
    size_t i = q + 1;
    bool ascii = true;
    for (;;) {
      if (i >= n_) return {"EOF while parsing a string", n_};
      unsigned char c = static_cast<unsigned char>(t_[i]);
      if (c == '"') {
        if (!ascii && !valid_utf8(q + 1, i)) return {"invalid unicode code point", i + 1};
        return {};
      }
      if (c < 0x20) return {"control character (\\u0000-\\u001F) found while parsing a string", i + 1};
      if (c >= 0x80) ascii = false;
      if (c != '\\') {
        ++i;
        continue;
      }
      ++i;
      if (i >= n_) return {"EOF while parsing a string", n_};
      char e = t_[i++];
      if (std::strchr("\"\\/bfnrt", e) && e != '\0') continue;
      if (e != 'u') return {"invalid escape", i};
      unsigned n = 0;
      if (Diag d = hex4(i, n); d.message) return d;
      if (n >= 0xDC00 && n <= 0xDFFF) return {"lone leading surrogate in hex escape", i};
      if (n < 0xD800 || n > 0xDBFF) continue;
      if (i >= n_) return {"EOF while parsing a string", n_};
      if (t_[i++] != '\\') return {"unexpected end of hex escape", i};
      if (i >= n_) return {"EOF while parsing a string", n_};
      if (t_[i++] != 'u') return {"unexpected end of hex escape", i};
      unsigned n2 = 0;
      if (Diag d = hex4(i, n2); d.message) return d;
      if (n2 < 0xDC00 || n2 > 0xDFFF) return {"lone leading surrogate in hex escape", i};
    }
  }

  // Appends the text between the quotes at b-1 and e, escapes decoded. False when the
  // string breaks a rule; string() then names the failure.
  bool decode(size_t b, size_t e, std::string& out) const {
    const char* s = t_.data();
    size_t i = b, run = b;
    uint64_t high = 0;  // any byte at or above 0x80: the text needs a UTF-8 check
    while (i < e) {
      // Eight plain bytes at a time: none below 0x20, no backslash, no high bit.
      constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
      while (i + 8 <= e) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        uint64_t x = w ^ (kOnes * '\\');
        uint64_t special = (((w - kOnes * 0x20) & ~w) | ((x - kOnes) & ~x) | w) & kHighs;
        if (special) break;
        i += 8;
      }
      if (i >= e) break;
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c != '\\') {
        if (c < 0x20) return false;
        high |= c;
        ++i;
        continue;
      }
      out.append(s + run, i - run);
      char x = s[i + 1];
      i += 2;
      switch (x) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t n = 0;
          if (!hex4_at(i, e, n)) return false;
          i += 4;
          if (n >= 0xDC00 && n <= 0xDFFF) return false;
          if (n >= 0xD800 && n <= 0xDBFF) {
            uint32_t n2 = 0;
            if (e - i < 6 || s[i] != '\\' || s[i + 1] != 'u' || !hex4_at(i + 2, e, n2)) return false;
            if (n2 < 0xDC00 || n2 > 0xDFFF) return false;
            i += 6;
            n = 0x10000 + ((n - 0xD800) << 10) + (n2 - 0xDC00);
          }
          append_utf8(out, n);
          break;
        }
        default: return false;
      }
      run = i;
    }
    out.append(s + run, e - run);
    return (high & 0x80) == 0 || valid_utf8(b, e);
  }

  bool hex4_at(size_t i, size_t e, uint32_t& out) const {
    if (e < i + 4) return false;
    out = 0;
    for (size_t k = 0; k < 4; ++k) {
      int h = hex_value(static_cast<unsigned char>(t_[i + k]));
      if (h < 0) return false;
      out = out * 16 + static_cast<uint32_t>(h);
    }
    return true;
  }

  bool valid_utf8(size_t b, size_t e) const {
    const auto* s = reinterpret_cast<const unsigned char*>(t_.data());
    size_t i = b;
    while (i < e) {
      unsigned char c = s[i];
      if (c < 0x80) {
        ++i;
        continue;
      }
      size_t len = 0;
      unsigned lo = 0x80, hi = 0xBF;
      if (c >= 0xC2 && c <= 0xDF) len = 2;
      else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
      } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
      } else {
        return false;
      }
      if (e - i < len) return false;
      if (s[i + 1] < lo || s[i + 1] > hi) return false;
      for (size_t k = 2; k < len; ++k)
        if ((s[i + k] & 0xC0) != 0x80) return false;
      i += len;
    }
    return true;
  }

 private:
  std::string_view t_;
  size_t n_;
};

}  // namespace

// The SAX handler: one event per token, the parser's phase kept for naming errors.
class Tokenizer {
 public:
  using json = nlohmann::json;

  Tokenizer(Document& doc, Feed* feed, uint64_t max_values)
      : doc_(doc), scan_(doc.text_), feed_(feed), max_values_(max_values) {
    // Counted, room at once for the most the text could hold up to the count (a value a byte
    // at most, and the terminal event): taken, touched only as it is used, never regrown.
    const size_t n = doc.text_.size();
    doc_.events_.reserve(max_values < kAnyValues ? static_cast<size_t>(std::min<uint64_t>(n, max_values) + 1)
                                                 : n / 6 + 16);
    doc_.strings_.reserve(n / 2 + 16);
  }

  bool null() { return room() && literal(EventKind::Null, 4); }
  bool boolean(bool v) {
    if (!room()) return false;
    Event& e = push(EventKind::Bool, v ? 4 : 5);
    e.b = v;
    return after_value();
  }
  bool number_integer(json::number_integer_t v) {
    size_t end;
    if (!number_end(end) || !room()) return false;
    Event& e = push_range(EventKind::Signed, begin_, end);
    if (v == 0) {  // "-0" is a float, as serde_json reads it
      e.kind = EventKind::Float;
      e.f = -0.0;
    } else {
      e.i = v;
    }
    return after_value();
  }
  bool number_unsigned(json::number_unsigned_t v) {
    size_t end;
    if (!number_end(end) || !room()) return false;
    push_range(EventKind::Unsigned, begin_, end).u = v;
    return after_value();
  }
  bool number_float(json::number_float_t v, const std::string&) {
    size_t end;
    if (!number_end(end) || !room()) return false;
    push_range(EventKind::Float, begin_, end).f = v;
    return after_value();
  }
  bool string(std::string&) {
    if (!text_token(EventKind::String)) return false;
    return after_value();
  }
  bool binary(json::binary_t&) { return false; }
  bool key(std::string&) {
    if (!text_token(EventKind::Key)) return false;
    phase_ = Phase::Colon;
    return true;
  }
  bool start_object(std::size_t) { return open(EventKind::BeginObject, false); }
  bool start_array(std::size_t) { return open(EventKind::BeginArray, true); }
  bool end_object() { return close(EventKind::EndObject); }
  bool end_array() { return close(EventKind::EndArray); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    Diag d = scan_.at_phase(phase_, last_end_);
    if (!d.message) d = {"expected value", std::min(position, doc_.text_.size()), false};
    fail(d);
    return false;
  }

  // After the parser returned: the trailing-content check and the final event.
  void finish() {
    if (failed_) return;
    Diag d = scan_.at_phase(Phase::Done, last_end_);
    if (d.message) {
      fail(d);
      return;
    }
    size_t n = doc_.text_.size();
    push_range(EventKind::End, n, n);
  }

  void fail(const Diag& d) {
    failed_ = true;
    size_t at = scan_.ws(last_end_);
    if (at < doc_.text_.size() && (doc_.text_[at] == ',' || doc_.text_[at] == ':')) at = scan_.ws(at + 1);
    Event& e = push_range(EventKind::Error, at, at);
    e.b = d.in_token;
    doc_.error_ = std::string(d.message) + doc_.at(d.index);
  }

 private:
  // The lexer saw the string as ""; its text is decoded from the real bytes here.
  bool text_token(EventKind k) {
    locate_begin();
    size_t end = static_cast<size_t>(feed_->string_end - doc_.text_.data());
    size_t off = doc_.strings_.size();
    if (!scan_.decode(begin_ + 1, end - 1, doc_.strings_)) {
      doc_.strings_.resize(off);
      Diag d = scan_.string(begin_);
      if (!d.message) d = {"invalid escape", end};
      d.in_token = true;
      fail(d);
      return false;
    }
    if (!room()) return false;
    Event& e = push_range(k, begin_, end);
    e.s.off = static_cast<uint32_t>(off);
    e.s.len = static_cast<uint32_t>(doc_.strings_.size() - off);
    return true;
  }

  // The token starts after white space and at most one separator.
  void locate_begin() {
    size_t i = scan_.ws(last_end_);
    if (i < doc_.text_.size() && (doc_.text_[i] == ',' || doc_.text_[i] == ':')) i = scan_.ws(i + 1);
    begin_ = i;
  }

  // Whether the value at hand (checked, not yet laid out) is within the count; else the
  // document ends in the error at its first byte. Called after the token's own checks and
  // just before its event, as the fast path lays it out and then counts it.
  bool room() {
    if (values_ < max_values_) {
      ++values_;
      return true;
    }
    locate_begin();
    limit_message_ = detail::too_many_values(max_values_);
    fail({limit_message_.c_str(), begin_ + 1, false});
    return false;
  }

  Event& push_range(EventKind k, size_t b, size_t e) {
    Event& ev = doc_.events_.emplace_back();
    ev.kind = k;
    ev.begin = static_cast<uint32_t>(b);
    ev.end = static_cast<uint32_t>(e);
    ev.u = 0;
    last_end_ = e;
    return ev;
  }
  Event& push(EventKind k, size_t len) {
    locate_begin();
    return push_range(k, begin_, begin_ + len);
  }

  bool literal(EventKind k, size_t len) {
    push(k, len);
    return after_value();
  }

  // Numbers are measured here: the lexer has read one byte past them.
  bool number_end(size_t& end) {
    locate_begin();
    Diag d = scan_.number(begin_, &end);
    if (d.message) {  // a leading zero followed by a digit
      d.in_token = true;
      fail(d);
      return false;
    }
    return true;
  }

  bool open(EventKind k, bool array) {
    locate_begin();
    if (stack_.size() + 1 >= kDepthLimit) {
      last_end_ = begin_;
      fail({"recursion limit exceeded", begin_ + 1, false});
      return false;
    }
    if (!room()) return false;
    push_range(k, begin_, begin_ + 1);
    stack_.push_back(array);
    phase_ = array ? Phase::ArrFirst : Phase::ObjFirst;
    return true;
  }
  bool close(EventKind k) {
    if (!room()) return false;
    locate_begin();
    push_range(k, begin_, begin_ + 1);
    stack_.pop_back();
    return after_value();
  }
  bool after_value() {
    phase_ = stack_.empty() ? Phase::Done : (stack_.back() ? Phase::ArrNext : Phase::ObjNext);
    return true;
  }

  Document& doc_;
  Scanner scan_;
  Feed* feed_;
  std::vector<bool> stack_;  // true: array
  Phase phase_ = Phase::Value;
  size_t last_end_ = 0;
  size_t begin_ = 0;
  bool failed_ = false;
  uint64_t max_values_;
  uint64_t values_ = 0;        // laid out so far (all but the terminal event)
  std::string limit_message_;  // the Diag's text when the count runs out
};

std::string detail::too_many_values(uint64_t max_values) {
  return "more than " + std::to_string(max_values) + " values";
}

Document Document::tokenize_strict(std::string_view text, uint64_t max_values) {
  Document doc;
  doc.text_ = text;
  Feed feed;
  feed.end = text.data() + text.size();
  Tokenizer t(doc, &feed, max_values);
  if (text.size() >= std::numeric_limits<uint32_t>::max()) {
    doc.text_ = text.substr(0, 0);
    doc.error_ = "input too large";
    Event& e = doc.events_.emplace_back();
    e.kind = EventKind::Error;
    e.begin = e.end = 0;
    e.u = 0;
    return doc;
  }
  // nlohmann would skip a byte-order mark; serde_json does not.
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) {
    t.fail({"expected value", 1, true});
    return doc;
  }
  FeedIter first{text.data(), &feed};
  FeedIter last{feed.end, &feed};
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(first, last, &t, nlohmann::json::input_format_t::json, false, false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (ok) t.finish();
  if (doc.events_.empty() || (doc.events_.back().kind != EventKind::End && doc.events_.back().kind != EventKind::Error))
    t.fail({"expected value", 0, false});
  return doc;
}

std::string Document::at(size_t index) const {
  if (index > text_.size()) index = text_.size();
  size_t line = 1, line_start = 0;
  const char* p = text_.data();
  const char* stop = p + index;
  while (true) {
    const void* nl = std::memchr(p, '\n', static_cast<size_t>(stop - p));
    if (!nl) break;
    p = static_cast<const char*>(nl) + 1;
    ++line;
    line_start = static_cast<size_t>(p - text_.data());
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(index - line_start);
}

}  // namespace vm::json

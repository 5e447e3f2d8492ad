// Tokenising through nlohmann's SAX parser, with serde_json's positions and messages.
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "json/reader.h"

namespace vm::json {
namespace {

constexpr size_t kDepthLimit = 128;  // an array or object at this level fails

bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Feeds nlohmann's lexer byte by byte and publishes how far it has read, so each SAX
// callback knows where its token ended.
struct CountingIter {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  const char** sink = nullptr;

  reference operator*() const { return *p; }
  CountingIter& operator++() {
    ++p;
    *sink = p;
    return *this;
  }
  CountingIter operator++(int) {
    CountingIter old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIter& o) const { return p == o.p; }
};

// Where the parser stood after the last good token, for naming a syntax error.
enum class Phase : uint8_t { Value, Colon, ObjFirst, ObjNext, ArrFirst, ArrNext, Done };

struct Diag {
  const char* message = nullptr;  // null: nothing wrong found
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

  Tokenizer(Document& doc, const char** read_to) : doc_(doc), scan_(doc.text_), read_to_(read_to) {
    doc_.events_.reserve(doc.text_.size() / 6 + 16);
    doc_.strings_.reserve(doc.text_.size() / 2 + 16);
  }

  bool null() { return literal(EventKind::Null, 4); }
  bool boolean(bool v) {
    Event& e = push(EventKind::Bool, v ? 4 : 5);
    e.b = v;
    return after_value();
  }
  bool number_integer(json::number_integer_t v) {
    size_t end;
    if (!number_end(end)) return false;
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
    if (!number_end(end)) return false;
    push_range(EventKind::Unsigned, begin_, end).u = v;
    return after_value();
  }
  bool number_float(json::number_float_t v, const std::string&) {
    size_t end;
    if (!number_end(end)) return false;
    push_range(EventKind::Float, begin_, end).f = v;
    return after_value();
  }
  bool string(std::string& s) {
    locate_begin();
    Event& e = push_range(EventKind::String, begin_, consumed());
    store(e, s);
    return after_value();
  }
  bool binary(json::binary_t&) { return false; }
  bool key(std::string& s) {
    locate_begin();
    Event& e = push_range(EventKind::Key, begin_, consumed());
    store(e, s);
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
  size_t consumed() const { return static_cast<size_t>(*read_to_ - doc_.text_.data()); }

  // The token starts after white space and at most one separator.
  void locate_begin() {
    size_t i = scan_.ws(last_end_);
    if (i < doc_.text_.size() && (doc_.text_[i] == ',' || doc_.text_[i] == ':')) i = scan_.ws(i + 1);
    begin_ = i;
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

  void store(Event& e, const std::string& s) {
    e.s.off = static_cast<uint32_t>(doc_.strings_.size());
    e.s.len = static_cast<uint32_t>(s.size());
    doc_.strings_.append(s);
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
    push_range(k, begin_, begin_ + 1);
    stack_.push_back(array);
    phase_ = array ? Phase::ArrFirst : Phase::ObjFirst;
    return true;
  }
  bool close(EventKind k) {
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
  const char** read_to_;
  std::vector<bool> stack_;  // true: array
  Phase phase_ = Phase::Value;
  size_t last_end_ = 0;
  size_t begin_ = 0;
  bool failed_ = false;
};

Document Document::tokenize(std::string_view text) {
  Document doc;
  doc.text_ = text;
  const char* read_to = text.data();
  Tokenizer t(doc, &read_to);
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
  CountingIter first{text.data(), &read_to};
  CountingIter last{text.data() + text.size(), &read_to};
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

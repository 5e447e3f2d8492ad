// The pull reader and the typed reads shared by every record.
#include "json/reader.h"

#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/codec.h"
#include "json/writer.h"

namespace vm::json {
namespace {

// Rust's Debug form of a string: quoted, with \" \\ \t \r \n \0 and \u{..} for the
// other control characters.
std::string debug_quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[i + 1]));  // C1 controls
          ++i;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// serde_json's description of the value that stood where another was expected.
std::string describe(const Reader& r, const Event& e) {
  // Used only by the "invalid type" and "invalid value" messages; Key, End, Error and the closing
  // events get an empty text, since unexpected names those itself.
  switch (e.kind) {
    case EventKind::Null: return "null";
    case EventKind::Bool: return e.b ? "boolean `true`" : "boolean `false`";
    case EventKind::Unsigned: return fmt::format("integer `{}`", e.u);
    case EventKind::Signed: return fmt::format("integer `{}`", e.i);
    case EventKind::Float: return "floating point `" + format_f64(e.f) + "`";
    // A string is shown in debug form, so the text a"b is described as string "a\"b" with its
    // quote escaped.
    case EventKind::String: return "string " + debug_quoted(r.str(e));
    case EventKind::BeginArray: return "sequence";
    case EventKind::BeginObject: return "map";
    default: return {};
  }
}

}  // namespace

// Uses the same four white space bytes as the tokenisers, so the offsets found here match theirs.
size_t Reader::skip_ws(size_t i) const {
  std::string_view t = doc_->text();
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

std::string Reader::error_at(std::string_view message, size_t index) const {
  std::string out(message);
  out += doc_->at(index);
  return out;
}

std::string Reader::error_peek(std::string_view message, size_t index) const {
  size_t n = doc_->text().size();
  return error_at(message, index < n ? index + 1 : n);
}

Status<> Reader::skip() {
  // Depth counts open containers. For a scalar it stays 0 and the loop consumes one event; for
  // [1,[2]] it goes 1, 1, 2, 1, 0 and stops just after the outer closing bracket is consumed.
  int depth = 0;
  do {
    const Event& e = peek();
    switch (e.kind) {
      case EventKind::Error:
      // End and Error are never consumed by next(), so they must end the loop here or it would
      // never finish.
      case EventKind::End: return fail(unexpected(e, ""));
      case EventKind::BeginObject:
      case EventKind::BeginArray: ++depth; break;
      case EventKind::EndObject:
      case EventKind::EndArray:
        // A close at depth 0 means no value stood here, as in a trailing "]"; it fails without
        // being consumed.
        if (depth == 0) return fail(unexpected(e, ""));
        --depth;
        break;
      default: break;
    }
    next();
  } while (depth > 0);
  return ok_status();
}

std::string Reader::unexpected(const Event& e, std::string_view expected) const {
  switch (e.kind) {
    // The document's message already carries its own position.
    case EventKind::Error: return doc_->error();
    case EventKind::End: return error_at("EOF while parsing a value", doc_->text().size());
    case EventKind::Key:
    case EventKind::EndObject:
    // A key or closing bracket where a value was wanted is named at that byte, like serde's peek.
    case EventKind::EndArray: return error_peek("expected value", e.begin);
    case EventKind::BeginArray:
    case EventKind::BeginObject:
      // serde_json names a container before reading into it.
      return error_at(fmt::format("invalid type: {}, expected {}", describe(*this, e), expected), e.begin);
    // A scalar is named after its whole token, at its end offset, as serde reports it once the
    // scalar has been read.
    default: return error_at(fmt::format("invalid type: {}, expected {}", describe(*this, e), expected), e.end);
  }
}

std::string Reader::invalid_value(const Event& e, std::string_view expected) const {
  // Only integers can be out of range; any other kind is a wrong type.
  if (e.kind != EventKind::Unsigned && e.kind != EventKind::Signed) return unexpected(e, expected);
  return error_at(fmt::format("invalid value: {}, expected {}", describe(*this, e), expected), e.end);
}

namespace detail {

Result<uint64_t> read_unsigned(Reader& r, uint64_t max, std::string_view name) {
  const Event& e = r.peek();
  if (e.kind == EventKind::Unsigned) {
    // With max 255 and name "u8", 256 gives "invalid value: integer `256`, expected u8".
    if (e.u > max) return fail(r.invalid_value(e, name));
    r.next();
    // `e` still points at the same event after next(), because next() only advances the cursor.
    return e.u;
  }
  // A negative integer is a value outside the range, not a wrong type.
  if (e.kind == EventKind::Signed) return fail(r.invalid_value(e, name));
  return fail(r.unexpected(e, name));
}

Result<int64_t> read_signed(Reader& r, int64_t min, int64_t max, std::string_view name) {
  const Event& e = r.peek();
  if (e.kind == EventKind::Unsigned) {
    if (e.u > static_cast<uint64_t>(max)) return fail(r.invalid_value(e, name));
    r.next();
    return static_cast<int64_t>(e.u);
  }
  // Signed events hold only negatives, so only the lower bound needs checking.
  if (e.kind == EventKind::Signed) {
    if (e.i < min) return fail(r.invalid_value(e, name));
    r.next();
    return e.i;
  }
  return fail(r.unexpected(e, name));
}

Result<Event> read_number(Reader& r, std::string_view name) {
  const Event& e = r.peek();
  // The event is returned by value for the caller to turn into whichever number type it needs.
  if (e.kind == EventKind::Unsigned || e.kind == EventKind::Signed || e.kind == EventKind::Float) return r.next();
  return fail(r.unexpected(e, name));
}

std::string missing_field(const Reader& r, std::string_view key, uint32_t close_end) {
  return r.error_at(fmt::format("missing field `{}`", key), close_end);
}

std::string duplicate_field(const Reader& r, std::string_view key, uint32_t key_end) {
  // The position sits just before the first non-space byte after the key.
  return r.error_at(fmt::format("duplicate field `{}`", key), r.skip_ws(key_end));
}

std::string invalid_length(const Reader& r, size_t got, std::string_view record, size_t count, uint32_t close_end) {
  // Count 1 gives "element", any other count gives "elements".
  return r.error_at(
      fmt::format("invalid length {}, expected struct {} with {} element{}", got, record, count, count == 1 ? "" : "s"),
      close_end);
}

Status<> end_record_array(Reader& r) {
  if (r.peek().kind == EventKind::EndArray) {
    r.next();
    return ok_status();
  }
  // More than the record holds: what follows the last member decides the message.
  std::string_view t = r.document().text();
  // Scans the raw text after the record's last member. For a two-member record, [1,2,3] gives
  // "trailing characters" at the 3, and [1,2,] gives "trailing comma" at the bracket.
  size_t p = r.skip_ws(r.last_end());
  if (p >= t.size()) return fail(r.error_at("EOF while parsing a list", t.size()));
  if (t[p] == ',') {
    size_t q = r.skip_ws(p + 1);
    if (q < t.size() && t[q] == ']') return fail(r.error_peek("trailing comma", q));
    return fail(r.error_peek("trailing characters", q));
  }
  return fail(r.error_peek("trailing characters", p));
}

Result<VariantStart> begin_variant(Reader& r) {
  const Event& e = r.peek();
  if (e.kind == EventKind::String) {
    r.next();
    // The string form "A" is a complete variant, so object_form is false.
    return VariantStart{r.str(e), e.end, false};
  }
  if (e.kind == EventKind::BeginObject) {
    r.next();
    const Event& k = r.peek();
    if (k.kind != EventKind::Key) return fail(r.unexpected(k, "variant identifier"));
    r.next();
    // The object form {"A": ...} leaves the member's value and the closing brace for end_variant.
    return VariantStart{r.str(k), k.end, true};
  }
  if (e.kind == EventKind::End) return fail(r.unexpected(e, ""));
  // Anything but a string or an object is refused by its first byte, unless the broken
  // token is a string (then its own error stands) or the error is not in a token at all.
  if (e.kind == EventKind::Error) {
    std::string_view t = r.document().text();
    // e.b is the tokeniser's in-token flag: only an error inside a non-string token is renamed
    // below.
    if (!e.b || e.begin >= t.size() || t[e.begin] == '"') return fail(r.unexpected(e, ""));
  }
  // For example, a 5 where a variant was expected gives "expected value" at the 5.
  return fail(r.error_peek("expected value", e.begin));
}

Status<> end_variant(Reader& r, bool object_form) {
  if (!object_form) return ok_status();
  const Event& v = r.peek();
  // Only unit variants are read here, so the object form's value must be null.
  if (v.kind != EventKind::Null) return fail(r.unexpected(v, "unit"));
  r.next();
  if (r.peek().kind == EventKind::EndObject) {
    r.next();
    return ok_status();
  }
  // A second member, as in {"A":null,"B":null}, is named at the comma.
  size_t p = r.skip_ws(r.last_end());
  if (p >= r.document().text().size()) return fail(r.error_at("EOF while parsing an object", p));
  return fail(r.error_at("expected value", p));
}

Status<> expect_end(Reader& r) {
  const Event& e = r.peek();
  if (e.kind == EventKind::End) return ok_status();
  if (e.kind == EventKind::Error) return fail(r.document().error());
  // Every event but End and Error means more text followed the value.
  return fail(r.error_peek("trailing characters", e.begin));
}

}  // namespace detail

std::string unknown_variant(std::string_view got, std::span<const std::string_view> expected) {
  std::string out = fmt::format("unknown variant `{}`, ", got);
  switch (expected.size()) {
    // With expected a, b and c the message ends "expected one of `a`, `b`, `c`".
    case 0: out += "there are no variants"; break;
    case 1: out += fmt::format("expected `{}`", expected[0]); break;
    case 2: out += fmt::format("expected `{}` or `{}`", expected[0], expected[1]); break;
    default:
      out += "expected one of ";
      for (size_t i = 0; i < expected.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", expected[i]);
      }
  }
  return out;
}

Status<> Codec<bool>::read(Reader& r, bool& out) {
  const Event& e = r.peek();
  if (e.kind != EventKind::Bool) return fail(r.unexpected(e, "a boolean"));
  out = e.b;
  r.next();
  return ok_status();
}

Status<> Codec<std::string>::read(Reader& r, std::string& out) {
  const Event& e = r.peek();
  if (e.kind != EventKind::String) return fail(r.unexpected(e, "a string"));
  const std::string_view text = r.str(e);
  // Into a fresh string by construction: cheaper than assign's general path.
  if (out.empty())
    out = std::string(text);
  else
    out.assign(text);
  r.next();
  return ok_status();
}

Status<> Codec<nlohmann::json>::read(Reader& r, nlohmann::json& out) {
  const Event& e = r.peek();
  switch (e.kind) {
    case EventKind::Null: out = nullptr; break;
    case EventKind::Bool: out = e.b; break;
    case EventKind::Unsigned: out = e.u; break;
    case EventKind::Signed: out = e.i; break;
    case EventKind::Float: out = e.f; break;
    case EventKind::String: out = std::string(r.str(e)); break;
    case EventKind::BeginArray: {
      r.next();
      out = nlohmann::json::array();
      // An End or Error inside the array is not a close, so the recursive read fails on it and the
      // loop cannot spin.
      while (r.peek().kind != EventKind::EndArray) {
        nlohmann::json item;
        if (auto st = read(r, item); !st) return st;
        out.push_back(std::move(item));
      }
      break;
    }
    case EventKind::BeginObject: {
      r.next();
      out = nlohmann::json::object();
      while (r.peek().kind != EventKind::EndObject) {
        const Event& k = r.peek();
        if (k.kind != EventKind::Key) return fail(r.unexpected(k, "any valid JSON value"));
        r.next();
        nlohmann::json item;
        if (auto st = read(r, item); !st) return st;
        // With a duplicate key, the later value overwrites the earlier one.
        out[std::string(r.str(k))] = std::move(item);
      }
      break;
    }
    default: return fail(r.unexpected(e, "any valid JSON value"));
  }
  // Consumes the scalar itself, or the EndArray or EndObject left by the loops above.
  r.next();
  return ok_status();
}

// A whole text read as a generic value, bounded by max_values like any typed read.
Result<nlohmann::json> parse_any(std::string_view text, uint64_t max_values) {
  return read<nlohmann::json>(text, max_values);
}

}  // namespace vm::json

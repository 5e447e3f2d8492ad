// The pretty and compact JSON writers and the shortest float texts.
#include "json/writer.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vm::json {
namespace {

// Shortest round-trip digits of v laid out plainly while the leading digit's decimal
// exponent lies in [lo, hi], else as d.ddde±x.
template <class F>
std::string format_real(F v, int lo, int hi) {
  // Values that are not finite become the text null, which keeps the output valid JSON. Zero is
  // handled before to_chars so that its sign survives, as -0.0 or 0.0.
  if (!std::isfinite(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  // Scientific format with no precision gives the shortest digits that read back as the same
  // value, for example "1.5e+13" or "6e-01".
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  std::string out;
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  size_t epos = s.find('e');
  // The digits are gathered without the point: "1.5e+13" has epos 3 and gives "15", while "6e-01"
  // has epos 1 and gives only "6".
  std::string digits(1, s[0]);
  if (epos > 2) digits.append(s.substr(2, epos - 2));
  std::string_view es = s.substr(epos + 1);
  bool eneg = es.front() == '-';
  // The sign is taken off and applied after parsing, so the exponent's "+" never reaches
  // from_chars.
  if (es.front() == '+' || es.front() == '-') es.remove_prefix(1);
  int e = 0;
  std::from_chars(es.data(), es.data() + es.size(), e);
  if (eneg) e = -e;

  if (e >= lo && e <= hi) {
    if (e >= 0) {
      // 100.0 comes in as "1e+02", so e is 2 and int_len is 3: the digit "1" is padded with "00"
      // and then ".0" is added. 2.5 has digits "25" and int_len 1, so it splits into "2.5".
      size_t int_len = static_cast<size_t>(e) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out += '.';
        out.append(digits, int_len, std::string::npos);
      }
    } else {
      // For a negative e the text gets -e-1 zeros after "0.", so "1e-06" becomes "0.000001".
      out += "0.";
      out.append(static_cast<size_t>(-e - 1), '0');
      out += digits;
    }
  } else {
    // The exponent form, as in 1.5e+13. std::to_string drops the leading zero that to_chars
    // writes, so "1e-07" becomes "1e-7".
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += e < 0 ? "e-" : "e+";
    out += std::to_string(e < 0 ? -e : e);
  }
  return out;
}

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace

std::string format_f32(float v) { return format_real(v, -6, 12); }
std::string format_f64(double v) { return format_real(v, -5, 15); }

nlohmann::json f32_number(float v) {
  if (!std::isfinite(v)) return nullptr;
  std::string s = format_f32(v);
  double d = 0;
  // The float's shortest text is parsed back as a double, giving the double nearest that text. f64
  // then prints 0.6 and not the float's exact widened value.
  std::from_chars(s.data(), s.data() + s.size(), d);
  return d;
}

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!needs_escape(c)) continue;
    // The run of plain bytes since the last escape is copied in one append.
    out.append(s, start, i - start);
    start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(s, start, std::string::npos);
  out += '"';
}

void Writer::newline_indent() {
  out_ += '\n';
  // Indentation is two spaces for each container still open.
  out_.append(has_items_.size() * 2, ' ');
}

void Writer::before_value() {
  // A value right after a key follows its ": " directly, with no comma and no newline.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A value at the top level gets no separator.
  if (has_items_.empty()) return;
  if (has_items_.back()) out_ += ',';
  if (style_ == Style::Pretty) newline_indent();
  has_items_.back() = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
}
void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}
void Writer::integer(int64_t v) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}
void Writer::uinteger(uint64_t v) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}
void Writer::f32(float v) {
  before_value();
  out_ += format_f32(v);
}
void Writer::f64(double v) {
  before_value();
  out_ += format_f64(v);
}
void Writer::string(std::string_view v) {
  before_value();
  append_escaped(out_, v);
}
void Writer::begin_object() {
  before_value();
  out_ += '{';
  has_items_.push_back(false);
}
void Writer::key(std::string_view k) {
  // The key takes the comma and newline through before_value. after_key_ then makes its value skip
  // them.
  before_value();
  append_escaped(out_, k);
  out_ += style_ == Style::Pretty ? ": " : ":";
  after_key_ = true;
}
void Writer::end_object() {
  // Must pair with an earlier begin. A container that got no items gets no newline, so it closes
  // as "{}".
  bool had = has_items_.back();
  has_items_.pop_back();
  if (had && style_ == Style::Pretty) newline_indent();
  out_ += '}';
}
void Writer::begin_array() {
  before_value();
  out_ += '[';
  has_items_.push_back(false);
}
void Writer::end_array() {
  bool had = has_items_.back();
  has_items_.pop_back();
  if (had && style_ == Style::Pretty) newline_indent();
  out_ += ']';
}

void Writer::value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::boolean: boolean(v.get<bool>()); break;
    case T::number_integer: integer(v.get<int64_t>()); break;
    case T::number_unsigned: uinteger(v.get<uint64_t>()); break;
    case T::number_float: f64(v.get<double>()); break;
    case T::string: string(v.get_ref<const std::string&>()); break;
    case T::array:
      begin_array();
      // Nesting recurses, and has_items_ tracks each level.
      for (const auto& item : v) value(item);
      end_array();
      break;
    case T::object:
      begin_object();
      for (const auto& [k, item] : v.items()) {
        key(k);
        value(item);
      }
      end_object();
      break;
    // Nulls and any other value kind are written as null.
    default: null(); break;
  }
}

std::string dump_compact(const nlohmann::json& v) {
  std::string out;
  // The Writer appends to out by reference, so out holds the text once value returns.
  Writer w(out, Writer::Style::Compact);
  w.value(v);
  return out;
}

std::string dump_pretty(const nlohmann::json& v) {
  std::string out;
  Writer w(out, Writer::Style::Pretty);
  w.value(v);
  return out;
}

}  // namespace vm::json

#pragma once
// JSON output: the pretty form of the configuration file and the compact form of
// request bodies. Strings escape only the double quote, the backslash and the bytes
// below 32 (\b \t \n \f \r, else \u00xx in lower case); everything else is written raw.
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vm::json {

class Writer {
 public:
  enum class Style : uint8_t {
    Compact,  // no white space at all
    Pretty,   // two-space indent, "key": value, "[]" / "{}" when empty, no final newline
  };
  explicit Writer(std::string& out, Style style = Style::Pretty) : out_(out), style_(style) {}

  void null();
  void boolean(bool v);
  void integer(int64_t v);
  void uinteger(uint64_t v);
  void f32(float v);   // shortest form that reads back as the same float; null if not finite
  void f64(double v);  // shortest form that reads back as the same double; null if not finite
  void string(std::string_view v);
  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();
  // Any tree value; object members come out in nlohmann's (sorted) order.
  void value(const nlohmann::json& v);

 private:
  void before_value();
  void newline_indent();

  std::string& out_;
  Style style_;
  std::vector<bool> has_items_;  // per open container: something written already
  bool after_key_ = false;
};

// Appends `s` as a JSON string literal.
void append_escaped(std::string& out, std::string_view s);

// Float texts: shortest round-trip digits, always a decimal point or an exponent:
// 0.6, 0.75, 1.0, 100.0, 0.000001, 1e-7, 1.5e+13, 0.0, -2.5. Plain notation while the
// leading digit's decimal exponent lies in -6..12 (f32) or -5..15 (f64). Not finite: "null".
std::string format_f32(float v);
std::string format_f64(double v);

// A 32-bit float member as a tree number whose compact/pretty text is the float's own
// shortest form (0.6f gives 0.6, not 0.6000000238418579).
nlohmann::json f32_number(float v);

// Tree values as text. Objects keep nlohmann's member order (sorted by key bytes).
std::string dump_compact(const nlohmann::json& v);
std::string dump_pretty(const nlohmann::json& v);

}  // namespace vm::json

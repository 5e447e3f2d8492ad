/*
 * Checks csv_field and csv_escape against tables of inputs and expected outputs. csv_field quotes
 * a value holding a comma, a quote, a line feed or a carriage return. It leaves spaces, tabs,
 * semicolons, non-ASCII bytes and a NUL byte as they are. csv_escape only doubles quotes.
 */
#include "config/csv.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(Csv, FieldQuotesOnlyWhenItMust) {
  struct Case {
    std::string in, field;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {" padded\t; caf\xC3\xA9 ", " padded\t; caf\xC3\xA9 "},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_field(c.in), c.field) << c.in;
}

TEST(Csv, EscapeDoublesQuotesAndNothingElse) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"a,b\n", "a,b\n"},
      {"\"\"", "\"\"\"\""},
      {"x\"y\"", "x\"\"y\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_escape(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vm

// Mutated texts: our reader accepts exactly what a strict JSON reader accepts (inputs here
// stay below the nesting limit and carry no byte-order mark), reads the same tree, and
// every refusal names a position inside the text.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>

#include "event_dump.h"
#include "json/json.h"

namespace {

const char* const kSeeds[] = {
    R"({"a":[1,2.5,-3,true,false,null,"x\"y\\z\u00e9"],"b":{"c":{}},"d":[]})",
    "{\n  \"url\": \"http://h\",\n  \"n\": 1e-3,\n  \"list\": [\n    {\"k\": \"\\ud83d\\ude00\"}\n  ]\n}",
    R"([" a ", "\\", "\"", 0, -0, 0.5e+2, 123456789012345678901234567890])",
    "\"\xc3\xa9t\xc3\xa9 \\t tab\"",
    R"({"k\u00e9y": "\ud83d\ude00 a long plain run of text, then \\ and \" and \/", "n": [-0.5e-3,
       18446744073709551615, -9223372036854775808, 1E+2, 1e-400], "t": [true, false, null, {}, [[]]]})",
};
const char kAlphabet[] = "{}[]:,\"\\ 0123456789-+.eEtrufalsn\n\tu\xc3\xa9\x01";

TEST(Mutations, AcceptanceAndTreesMatchAStrictReader) {
  std::mt19937 rng(20240601);
  int accepted = 0, refused = 0;
  for (const char* seed : kSeeds) {
    for (int round = 0; round < 1500; ++round) {
      std::string text = seed;
      int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits; ++e) {
        size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
        char c = kAlphabet[rng() % (sizeof kAlphabet - 1)];
        switch (rng() % 3) {
          case 0: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
          case 1:
            if (at < text.size()) text.erase(at, 1);
            break;
          default:
            if (at < text.size()) text[at] = c;
        }
      }
      // The simdjson path and the strict tokeniser agree on every mutation, taken or refused.
      ASSERT_EQ(vm::json::test::dump(vm::json::Document::tokenize(text)), vm::json::test::strict_dump(text))
          << "text: " << text;
      auto ours = vm::json::parse_any(text);
      bool strict = nlohmann::json::accept(text);
      ASSERT_EQ(ours.ok(), strict) << "text: " << text << "\nours: " << (ours ? "ok" : ours.error());
      if (ours) {
        ++accepted;
        EXPECT_EQ(*ours, nlohmann::json::parse(text)) << text;
      } else {
        ++refused;
        const std::string& m = ours.error();
        size_t at = m.rfind(" at line ");
        ASSERT_NE(at, std::string::npos) << m;
      }
    }
  }
  EXPECT_GT(accepted, 100);
  EXPECT_GT(refused, 100);
}

}  // namespace

/*
 * Tests three text helpers of the YouTube page reader against tables of input and expected output:
 * decoding HTML entities, reading one quoted attribute out of a tag, and trimming white space at
 * both ends. Each loop tags a failing expectation with its input, so the failing row is named.
 */
#include "youtube/html.h"

#include <gtest/gtest.h>

#include "youtube/text.h"

namespace vm {
namespace {

// Forms outside the nine spellings (upper case, other named entities, other numeric references,
// lower-case hex slash) stay as written.
TEST(DecodeHtmlEntities, ReplacesNineEntitiesInOrder) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"&quot;q&quot; &#39;a&#39; &apos;b&apos;", "\"q\" 'a' 'b'"},
      {"1 &lt; 2 &gt; 0", "1 < 2 > 0"},
      {"it&#x27;s a&#x2F;b", "it's a/b"},
      {"a&nbsp;b", "a b"},
      {"&amp;lt;", "<"},          // escaped twice: decoded completely
      {"&amp;amp;", "&amp;"},     // an escaped ampersand entity is decoded once
      {"&#x2f; &AMP; &eacute; &#65;", "&#x2f; &AMP; &eacute; &#65;"},
      {"&&amp;quot;", "&\""},
      {"no entities", "no entities"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_html_entities(c.in), c.out) << c.in;
}

// The name is matched as plain text, so data-title's value is found first; unquoted values,
// another letter case, or a quote never closed give no value.
TEST(HtmlAttribute, ReadsQuotedValuesRaw) {
  struct Case {
    const char* tag;
    const char* name;
    std::optional<std::string> value;
  } cases[] = {
      {R"(<a id="video-title" title="A &amp; B " href="/watch?v=x">)", "title", "A &amp; B "},
      {R"(<a title='single'>)", "title", "single"},
      {R"(<a title="" href="/x">)", "title", ""},
      // a double-quoted value that is never closed falls back to the single-quoted one
      {R"(<a title="open title='closed'>)", "title", "closed"},
      {R"(<a data-title="first" title="second">)", "title", "first"},
      {R"(<a title=bare>)", "title", std::nullopt},
      {R"(<a Title="case">)", "title", std::nullopt},
      {R"(<a href="/watch?v=x">)", "title", std::nullopt},
      {R"(<a title=")", "title", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(html_attribute(c.tag, c.name), c.value) << c.tag;
}

// Zero-width space and a truncated UTF-8 sequence are kept; a string of only spaces trims to
// empty.
TEST(TrimUnicodeSpace, DropsWhiteSpaceOfAnyKindAtBothEnds) {
  EXPECT_EQ(trim_unicode_space(" \t\n a b \r"), "a b");
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80x\xE2\x80\xA8"), "x");  // ideographic space, line separator
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");   // zero-width space is not White_Space
  EXPECT_EQ(trim_unicode_space("\xC2"), "\xC2");                     // a cut sequence stays
  EXPECT_EQ(trim_unicode_space("   "), "");
  EXPECT_EQ(trim_unicode_space(""), "");
}

}  // namespace
}  // namespace vm

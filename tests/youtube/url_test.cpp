/*
 * Tests building the search address and reading video IDs out of links. The query is trimmed and
 * percent-encoded byte by byte, the language and region parameters follow in every case, and at
 * most one sp code is added. extract_video_id is checked on every link form and on inputs that
 * must yield nothing, and is_video_id on the exact byte rule. The watch, Shorts and thumbnail
 * addresses are checked on their fixed forms.
 */
#include "youtube/url.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

constexpr const char* kBase = "https://www.youtube.com/results?search_query=";

// Letters, digits and '~', '.', '_', '-' pass unchanged. Every other byte, including '%' and each
// byte of a multi-byte letter, becomes %XX in upper-case hex, and a space becomes %20 rather than
// '+'. Inner spaces are kept, so two spaces give %20%20.
TEST(BuildSearchUrl, EncodesTheTrimmedQueryByteByByte) {
  struct Case {
    const char* query;
    const char* encoded;
  } cases[] = {
      {"  lofi  hip hop \t", "lofi%20%20hip%20hop"},
      {"a+b&c/d", "a%2Bb%26c%2Fd"},
      {"x~y.z_w-v", "x~y.z_w-v"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"\xE2\x80\x83query\xC2\xA0", "query"},  // em space and no-break space are trimmed
      {"100%?#=", "100%25%3F%23%3D"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_search_url(c.query, SortOrder::Relevance, UploadFilter::AnyTime),
              std::string(kBase) + c.encoded + "&hl=en&gl=US")
        << c.query;
  }
}

// With an upload filter only the filter's code is appended and the sort is dropped: ViewCount with
// ThisWeek gives the ThisWeek code alone. Relevance with AnyTime adds no sp at all.
TEST(BuildSearchUrl, AppendsOneSpCodeFilterBeforeSort) {
  struct Case {
    SortOrder sort;
    UploadFilter filter;
    const char* tail;
  } cases[] = {
      {SortOrder::Relevance, UploadFilter::AnyTime, ""},
      {SortOrder::UploadDate, UploadFilter::AnyTime, "&sp=CAI%3D"},
      {SortOrder::ViewCount, UploadFilter::AnyTime, "&sp=CAM%3D"},
      {SortOrder::Rating, UploadFilter::AnyTime, "&sp=CAE%3D"},
      {SortOrder::Relevance, UploadFilter::LastHour, "&sp=EgIIAQ%3D%3D"},
      {SortOrder::Relevance, UploadFilter::Today, "&sp=EgIIAg%3D%3D"},
      {SortOrder::ViewCount, UploadFilter::ThisWeek, "&sp=EgIIAw%3D%3D"},
      {SortOrder::Rating, UploadFilter::ThisMonth, "&sp=EgIIBA%3D%3D"},
      {SortOrder::UploadDate, UploadFilter::ThisYear, "&sp=EgIIBQ%3D%3D"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_search_url("q", c.sort, c.filter), std::string(kBase) + "q&hl=en&gl=US" + c.tail)
        << static_cast<int>(c.sort) << "/" << static_cast<int>(c.filter);
  }
}

// The one space in the middle is not trimmed and grows by two bytes to %20. The address is
// therefore the base, 3,000,000 bytes plus 2, and the suffix.
TEST(BuildSearchUrl, LongQueryIsEncodedWhole) {
  std::string query(3'000'000, 'a');
  query[1'500'000] = ' ';
  std::string url = build_search_url(query, SortOrder::Relevance, UploadFilter::AnyTime);
  EXPECT_EQ(url.size(), std::string(kBase).size() + query.size() + 2 + std::string("&hl=en&gl=US").size());
}

// An ID needs exactly eleven ID characters after a marker, ended by a non-ID byte or the end, and
// '&amp;' separators still count. A failed first '?v=' is not retried, but a different marker
// later ('&v=' or a youtu.be path) can still match. A path after a domain wins over an earlier
// bare one.
TEST(ExtractVideoId, FindsTheIdInEveryLinkForm) {
  struct Case {
    const char* input;
    std::optional<std::string> id;
  } cases[] = {
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42s", "dQw4w9WgXcQ"},
      {"https://www.youtube.com/watch?feature=share&v=a_b-C1d2E3f", "a_b-C1d2E3f"},
      {"/watch?feature=x&amp;v=dQw4w9WgXcQ&amp;t=1", "dQw4w9WgXcQ"},
      {"https://youtu.be/dQw4w9WgXcQ?si=abc", "dQw4w9WgXcQ"},
      {"https://m.youtube.com/shorts/AbCdEfGhIjK", "AbCdEfGhIjK"},
      {"HTTPS://WWW.YOUTUBE.COM/SHORTS/AbCdEfGhIjK", "AbCdEfGhIjK"},  // case kept
      {"https://www.youtube.com/embed/dQw4w9WgXcQ?autoplay=1", "dQw4w9WgXcQ"},
      {"https://www.youtube.com/live/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://www.youtube.com/v/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"youtube-nocookie.com/embed/dQw4w9WgXcQ", "dQw4w9WgXcQ"},  // bare "/embed/"
      {"  dQw4w9WgXcQ \n", "dQw4w9WgXcQ"},
      // twelve characters after "?v=" are no ID; a later try still finds one
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQX", std::nullopt},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQX&v=a_b-C1d2E3f", "a_b-C1d2E3f"},
      {"watch?v=short&x=1 https://youtu.be/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      // only the first occurrence of a marker is tried
      {"?v=bad ?v=dQw4w9WgXcQ", std::nullopt},
      {"https://www.youtube.com/watch?V=dQw4w9WgXcQ", std::nullopt},
      // a domain-qualified path beats a bare one that comes earlier
      {"/shorts/AAAAAAAAAAA youtube.com/embed/BBBBBBBBBBB", "BBBBBBBBBBB"},
      {"dQw4w9WgXc.", std::nullopt},
      {"dQw4 9WgXcQ", std::nullopt},
      {"", std::nullopt},
      {" \t\xE2\x80\x83 ", std::nullopt},
      {"https://www.youtube.com/results?search_query=test", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_video_id(c.input), c.id) << c.input;
}

// An ID is exactly eleven bytes, each an ASCII letter, digit, '-' or '_'. An accented letter fails
// even when the byte count is eleven.
TEST(IsVideoId, AcceptsExactlyElevenIdBytes) {
  EXPECT_TRUE(is_video_id("dQw4w9WgXcQ"));
  EXPECT_TRUE(is_video_id("-_-_-_-_-_-"));
  EXPECT_FALSE(is_video_id("dQw4w9WgXc"));
  EXPECT_FALSE(is_video_id("dQw4w9WgXcQQ"));
  EXPECT_FALSE(is_video_id("dQw4w9WgXc="));
  EXPECT_FALSE(is_video_id("dQw4w9WgX\xC3\xA9"));  // 11 bytes, one letter outside ASCII
}

TEST(VideoAddresses, CarryTheId) {
  EXPECT_EQ(watch_address("dQw4w9WgXcQ"), "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  EXPECT_EQ(shorts_address("dQw4w9WgXcQ"), "https://www.youtube.com/shorts/dQw4w9WgXcQ");
  EXPECT_EQ(thumbnail_address("dQw4w9WgXcQ"), "https://i.ytimg.com/vi/dQw4w9WgXcQ/mqdefault.jpg");
}

}  // namespace
}  // namespace vm

#include "youtube/page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "test_paths.h"

namespace vm {
namespace {

std::string test_page(const char* name) {
  return read_file(std::string(vm::test_paths::test_data()) + "/youtube/" + name).value();
}

std::vector<std::string> ids(const ParsedPage& page) {
  std::vector<std::string> out;
  for (const auto& v : page.videos) out.push_back(v.video_id);
  return out;
}

using Ids = std::vector<std::string>;

std::string fmt_notes(size_t rendered) {
  return "Rendered DOM added " + std::to_string(rendered) + " additional videos";
}

// A minimal page around initial data written behind the first marker.
std::string page_with(std::string_view script) { return "<html><body><script>" + std::string(script) + ";</script></body></html>"; }

constexpr const char* kOneVideo = R"({"contents":[{"videoRenderer":{"videoId":"oneVIDEO001","title":{"simpleText":"One"}}}]})";

TEST(ParseResultsHtml, OwnPageWithEverySource) {
  std::string html = test_page("results_page.html");
  ASSERT_FALSE(html.empty());
  ParsedPage page = parse_results_html(html, true);
  EXPECT_FALSE(page.consent_wall);
  EXPECT_TRUE(page.initial_data_read);
  EXPECT_EQ(page.notes,
            "ytInitialData parsed 5 videos \u00B7 Scrolled results added 3 more videos \u00B7 "
            "Rendered DOM added 2 additional videos");
  EXPECT_EQ(ids(page), (Ids{"Normal00001", "Live0000001", "ShortRow001", "Reel0000001", "Lockup00001", "Scroll00001",
                            "Scroll00002", "ScrollShrt1", "Render00001", "RenderShrt1"}));
  for (size_t i = 0; i < page.videos.size(); ++i) {
    EXPECT_EQ(page.videos[i].position, i + 1);
    EXPECT_EQ(page.videos[i].rank, i + 1);
  }

  const VideoResult& normal = page.videos[0];
  EXPECT_EQ(normal.title, "Normal video & more");  // the first of two renderers with this ID
  EXPECT_EQ(normal.channel, "Maker One");
  EXPECT_EQ(normal.channel_id, "UCmaker0000000000000001");
  EXPECT_EQ(normal.views_text, "1,234 views");
  EXPECT_EQ(normal.published_text, "2 days ago");
  EXPECT_EQ(normal.duration_text, "4:05");
  EXPECT_EQ(normal.description, "First snippet");
  EXPECT_TRUE(normal.is_verified);
  EXPECT_FALSE(normal.is_live || normal.is_short);

  const VideoResult& live = page.videos[1];
  EXPECT_TRUE(live.is_live);
  EXPECT_EQ(live.duration_text, "LIVE");
  EXPECT_EQ(live.views_text, "812 WATCHING");
  EXPECT_EQ(live.channel, "Live Maker");
  EXPECT_EQ(live.channel_id, "UClive00000000000000001");
  EXPECT_FALSE(live.is_verified);

  const VideoResult& short_row = page.videos[2];
  EXPECT_TRUE(short_row.is_short);
  EXPECT_EQ(short_row.duration_text, "0:45");
  EXPECT_EQ(short_row.channel, "Tiny Maker");
  EXPECT_EQ(short_row.url, "https://www.youtube.com/shorts/ShortRow001");

  EXPECT_EQ(page.videos[3].title, "Reel one");
  EXPECT_EQ(page.videos[3].views_text, "5K views");
  EXPECT_EQ(page.videos[4].title, "Lockup title");
  EXPECT_EQ(page.videos[4].views_text, "7.7K views");

  const VideoResult& scrolled = page.videos[5];
  EXPECT_EQ(scrolled.title, "Scrolled & found");
  EXPECT_EQ(scrolled.channel, "Scroll Maker");
  EXPECT_EQ(scrolled.url, "https://www.youtube.com/watch?v=Scroll00001");
  EXPECT_EQ(scrolled.duration_text, "");
  EXPECT_EQ(page.videos[6].title, "Array form");
  EXPECT_EQ(page.videos[6].channel, "Maker Two");
  EXPECT_TRUE(page.videos[7].is_short);
  EXPECT_EQ(page.videos[7].duration_text, "SHORT");
  EXPECT_EQ(page.videos[7].url, "https://www.youtube.com/shorts/ScrollShrt1");

  // "A > B > C": the tag goes on past the ">" inside the quoted title
  EXPECT_EQ(page.videos[8].title, "A > B > C");
  EXPECT_EQ(page.videos[8].url, "https://www.youtube.com/watch?v=Render00001");
  EXPECT_EQ(page.videos[9].title, "Label & title");
  EXPECT_TRUE(page.videos[9].is_short);
  EXPECT_EQ(page.videos[9].thumbnail_url, "https://i.ytimg.com/vi/RenderShrt1/mqdefault.jpg");
}

TEST(ParseResultsHtml, OwnPageWithoutShorts) {
  ParsedPage page = parse_results_html(test_page("results_page.html"), false);
  // Shorts skipped by a source stay unseen, so their watch links further on are taken.
  EXPECT_EQ(ids(page), (Ids{"Normal00001", "Live0000001", "Scroll00001", "Scroll00002", "Render00001", "ShortRow001",
                            "ScrollShrt1"}));
  EXPECT_EQ(page.notes,
            "ytInitialData parsed 2 videos \u00B7 Scrolled results added 2 more videos \u00B7 "
            "Rendered DOM added 3 additional videos");
  for (const auto& v : page.videos) EXPECT_FALSE(v.is_short) << v.video_id;
  EXPECT_EQ(page.videos[5].title, "Short as a watch link");
}

TEST(ParseResultsHtml, ConsentWall) {
  struct Case {
    std::string html;
    bool wall;
  } cases[] = {
      {test_page("consent_page.html"), true},
      {"<a href=\"https://consent.youtube.com/m\"></a>" + page_with(std::string("var ytInitialData = ") + kOneVideo),
       true},
      {"<h1>Before you continue to YouTube</h1>", true},
      {"<form action=\"https://consent.google.com/s\"></form>", true},
      {"<form action=\"https://consent.google.com/s\"></form><script>var ytInitialData = {};</script>", false},
      {"<p>Before you continue to Google</p>", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_results_html(c.html, true).consent_wall, c.wall) << c.html;

  // A consent wall's videos are still read.
  ParsedPage page = parse_results_html(cases[1].html, true);
  EXPECT_EQ(ids(page), (Ids{"oneVIDEO001"}));
}

TEST(ParseResultsHtml, PagesWithoutVideos) {
  struct Case {
    std::string html;
    const char* notes;
  } cases[] = {
      {"", "No YouTube video items found in HTML"},
      {test_page("no_data_page.html"), "No YouTube video items found in HTML"},
      {test_page("consent_page.html"), "No YouTube video items found in HTML"},
      {page_with("var ytInitialData = {\"contents\":[],\"estimatedResults\":\"0\"}"), "ytInitialData parsed 0 videos"},
      {page_with("var ytInitialData = {\"contents\":[}"), "Found ytInitialData marker but JSON parse failed"},
      {page_with("var ytInitialData = null"), "No YouTube video items found in HTML"},
      {"var ytInitialData = ", "No YouTube video items found in HTML"},
      {"var ytInitialData = {\"a\":{\"b\":1}", "No YouTube video items found in HTML"},  // never closed
  };
  for (const auto& c : cases) {
    ParsedPage page = parse_results_html(c.html, true);
    EXPECT_TRUE(page.videos.empty()) << c.html;
    EXPECT_EQ(page.notes, c.notes) << c.html;
    // Only a page whose initial data was read can stand for a search with no results.
    EXPECT_EQ(page.initial_data_read, std::string_view(c.notes).starts_with("ytInitialData parsed")) << c.html;
  }
}

TEST(ParseResultsHtml, InitialDataForms) {
  struct Case {
    std::string html;
    Ids expected;
    const char* notes;
  } cases[] = {
      {page_with(std::string("var ytInitialData = ") + kOneVideo), {"oneVIDEO001"}, "ytInitialData parsed 1 videos"},
      {page_with(std::string("window[\"ytInitialData\"] =  \n") + kOneVideo), {"oneVIDEO001"},
       "ytInitialData parsed 1 videos"},
      {page_with(std::string("window['ytInitialData'] = ") + kOneVideo), {"oneVIDEO001"},
       "ytInitialData parsed 1 videos"},
      {page_with(std::string("x.ytInitialData = ") + kOneVideo), {"oneVIDEO001"}, "ytInitialData parsed 1 videos"},
      // "}" and an escaped quote inside strings, and a single quote outside, do not end the object
      {page_with(R"(var ytInitialData = {"s":"}\"}","q":'x',"v":{"videoRenderer":{"videoId":"braceVIDEO1","title":"}"}}})"),
       {}, "Found ytInitialData marker but JSON parse failed"},
      {page_with(R"(var ytInitialData = {"s":"} \" }","v":{"videoRenderer":{"videoId":"braceVIDEO1","title":"a}b"}}})"),
       {"braceVIDEO1"}, "ytInitialData parsed 1 videos"},
      // more script after the object: only the object is read
      {page_with(std::string("var ytInitialData = ") + kOneVideo + "; var later = {\"x\":1}"), {"oneVIDEO001"},
       "ytInitialData parsed 1 videos"},
      // an object that never closes gives no candidate, even with the script's end in sight
      {page_with(R"(var ytInitialData = {"a":{"b":1})"), {}, "No YouTube video items found in HTML"},
      // the quoted form, double and single quotes, with every escape
      {page_with(R"(window["ytInitialData"] = "{\"v\":{\"videoRenderer\":{\"videoId\":\"quotedVID01\",\"title\":\"it\'s \\u00e9\"}}}")"),
       {"quotedVID01"}, "ytInitialData parsed 1 videos"},
      {page_with(R"(var ytInitialData = '\x7b\x22v\x22:\x7b\x22videoRenderer\x22:\x7b\x22videoId\x22:\x22singleQUOTE\x22,\x22title\x22:\x22T\x22\x7d\x7d\x7d')"),
       {"singleQUOTE"}, "ytInitialData parsed 1 videos"},
      // an unclosed quoted value is read to the end of the page
      {R"(var ytInitialData = '{"v":{"videoRenderer":{"videoId":"unclosedQQQ","title":"T"}}})",
       {"unclosedQQQ"}, "ytInitialData parsed 1 videos"},
      // a quoted array is discarded and the next marker tried
      {page_with(std::string("var ytInitialData = \"[1]\"; window['ytInitialData'] = ") + kOneVideo), {"oneVIDEO001"},
       "ytInitialData parsed 1 videos"},
      // no candidate behind a marker: the next one is tried
      {page_with(std::string("var ytInitialData = null; window['ytInitialData'] = ") + kOneVideo), {"oneVIDEO001"},
       "ytInitialData parsed 1 videos"},
      // a backslash cut off by the page's end discards the candidate; so does a cut x escape
      {std::string("window['ytInitialData'] = ") + kOneVideo + "; var ytInitialData = '{\\", {"oneVIDEO001"},
       "ytInitialData parsed 1 videos"},
      {std::string("window['ytInitialData'] = ") + kOneVideo + "; var ytInitialData = '{\\x7", {"oneVIDEO001"},
       "ytInitialData parsed 1 videos"},
      // a candidate that does not parse ends the search: later markers are not read
      {page_with(std::string("var ytInitialData = {\"a\":tru}; window['ytInitialData'] = ") + kOneVideo), {},
       "Found ytInitialData marker but JSON parse failed"},
      // only the first occurrence of a marker is looked at (the last marker is part of the first)
      {page_with(std::string("var ytInitialData = x; var ytInitialData = ") + kOneVideo), {},
       "No YouTube video items found in HTML"},
  };
  for (const auto& c : cases) {
    ParsedPage page = parse_results_html(c.html, true);
    EXPECT_EQ(ids(page), c.expected) << c.html;
    EXPECT_EQ(page.notes, c.notes) << c.html;
  }
}

TEST(ParseResultsHtml, QuotedFormEscapes) {
  // Each title is written as a JavaScript string inside a quoted initial data.
  struct Case {
    const char* escaped;
    std::string title;
  } cases[] = {
      {R"(a\\\\b)", "a\\b"},              // \\ gives \, which the JSON reader takes with the next one
      {R"(tab\\tx)", "tab\tx"},         // \\t reaches the JSON reader as \t
      {R"(\x41\x62)", "Ab"},
      {R"(\xe9)", "\xC3\xA9"},          // U+00E9 written out in UTF-8
      {R"(\xzz!)", "!"},                // not hexadecimal: all four characters are dropped
      {"\\x\xC3\xA9" "A!", "!"},     // the two characters after x may be wide ones
      {R"(\u00e9\/)", "\xC3\xA9/"},     // left for the JSON reader
      {R"(\'\q)", "'\\q"},
  };
  for (const auto& c : cases) {
    std::string js = std::string(R"(var ytInitialData = '{"v":{"videoRenderer":{"videoId":"escapesTEST","title":")") +
                     c.escaped + R"("}}}';)";
    ParsedPage page = parse_results_html(js, true);
    if (c.title == "'\\q") {
      // \q reaches the JSON reader, which refuses it.
      EXPECT_EQ(page.notes, "Found ytInitialData marker but JSON parse failed");
      continue;
    }
    ASSERT_EQ(page.videos.size(), 1u) << c.escaped << " " << page.notes;
    EXPECT_EQ(page.videos[0].title, c.title) << c.escaped;
  }
}

TEST(ParseResultsHtml, RefusesDeepNesting) {
  auto page_nested = [](int levels) {
    std::string json;
    for (int i = 0; i < levels - 1; ++i) json += "{\"a\":";
    json += R"({"videoRenderer":{"videoId":"deepVIDEO01","title":"T"}})";
    for (int i = 0; i < levels - 1; ++i) json += "}";
    return "var ytInitialData = " + json + ";";
  };
  // The renderer's own object and the one holding it make two levels.
  EXPECT_EQ(ids(parse_results_html(page_nested(126), true)), (Ids{"deepVIDEO01"}));
  EXPECT_EQ(parse_results_html(page_nested(127), true).notes, "Found ytInitialData marker but JSON parse failed");
  EXPECT_EQ(parse_results_html(page_nested(100000), true).notes, "Found ytInitialData marker but JSON parse failed");
}

std::string list_page(std::string_view list) {
  return "<script id=\"vl-results\" type=\"application/json\">" + std::string(list) + "</script>";
}

TEST(ParseResultsHtml, ScrolledResultsList) {
  struct Case {
    std::string html;
    Ids expected;
  } cases[] = {
      {list_page(R"([{"id":"listVIDEO01"},["listVIDEO02"],["listVIDEO03","t","c",true],{"id":"listVIDEO04","unknown":{"x":[null]}}])"),
       {"listVIDEO01", "listVIDEO02", "listVIDEO03", "listVIDEO04"}},
      {list_page(R"(  [{"id":"listVIDEO01","t":null}, {"id":"listVIDEO02"}] )"), {}},  // null title: whole list dropped
      {list_page(R"([{"id":"listVIDEO01"},{"t":"no id"}])"), {}},
      {list_page(R"([{"id":"listVIDEO01","id":"listVIDEO02"}])"), {}},
      {list_page(R"([["listVIDEO01","t","c",false,"fifth"]])"), {}},
      {list_page(R"([[]])"), {}},
      {list_page(R"([{"id":"listVIDEO01","s":"yes"}])"), {}},
      {list_page(R"([{"id":"listVIDEO01"}] x)"), {}},
      {list_page(R"({"id":"listVIDEO01"})"), {}},
      {list_page(R"([{"id":"tooShort"},{"id":"listVIDEO01"},{"id":"listVIDEO01","t":"again"}])"), {"listVIDEO01"}},
      {"<script id=\"vl-results\">[{\"id\":\"listVIDEO01\"}]", {}},  // never closed
      {"<script id=\"vl-results\"", {}},
      {list_page("[]"), {}},
  };
  for (const auto& c : cases) {
    ParsedPage page = parse_results_html(c.html, true);
    EXPECT_EQ(ids(page), c.expected) << c.html;
    if (c.expected.empty()) {
      EXPECT_EQ(page.notes, "No YouTube video items found in HTML") << c.html;
    }
  }
  ParsedPage page = parse_results_html(cases[0].html, true);
  EXPECT_EQ(page.notes, "Scrolled results added 4 more videos");
  EXPECT_EQ(page.videos[2].title, "t");
  EXPECT_TRUE(page.videos[2].is_short);
  EXPECT_EQ(page.videos[0].title, "");  // an empty title does not keep the record out
}

std::string numbered_id(char prefix, int n) {
  std::string id = "xxxxxxxx" + std::to_string(100 + n);
  id[0] = prefix;
  return id;
}

TEST(ParseResultsHtml, SourcesAddOnlyNewVideosInTheirOrder) {
  std::string data = R"(var ytInitialData = {"c":[)";
  for (int i = 0; i < 20; ++i) {
    if (i > 0) data += ",";
    data += R"({"videoRenderer":{"videoId":")" + numbered_id('d', i) + R"(","title":"from data"}})";
  }
  data += "]};";
  std::string list = R"([{"id":")" + numbered_id('d', 3) + R"(","t":"again"})";
  for (int i = 0; i < 5; ++i) list += R"(,{"id":")" + numbered_id('s', i) + R"(","t":"from list"})";
  list += "]";
  std::string links = R"(<a id="video-title" title="again" href="/watch?v=)" + numbered_id('d', 3) + R"(">)" +
                      R"(<a id="video-title" title="again" href="/watch?v=)" + numbered_id('s', 0) + R"(">)";
  ParsedPage page = parse_results_html("<script>" + data + "</script>" + list_page(list) + links, true);
  EXPECT_EQ(page.notes, "ytInitialData parsed 20 videos \u00B7 Scrolled results added 5 more videos");
  ASSERT_EQ(page.videos.size(), 25u);
  for (size_t i = 0; i < 25; ++i) {
    EXPECT_EQ(page.videos[i].rank, i + 1);
    EXPECT_EQ(page.videos[i].video_id, i < 20 ? numbered_id('d', static_cast<int>(i))
                                              : numbered_id('s', static_cast<int>(i - 20)));
  }
  EXPECT_EQ(page.videos[3].title, "from data");
}

TEST(ParseResultsHtml, RenderedTitleLinks) {
  struct Case {
    const char* html;
    Ids expected;
    std::string first_title;
  } cases[] = {
      {R"(<a id="video-title" href="/watch?v=linkVIDEO01" title="Plain">)", {"linkVIDEO01"}, "Plain"},
      {R"(<a id="video-title" href='/watch?v=linkVIDEO01' title='Single'>)", {"linkVIDEO01"}, "Single"},
      {R"(<a title="Before &amp; id" id="video-title" href="/watch?v=linkVIDEO01">)", {"linkVIDEO01"},
       "Before & id"},
      {R"(<a id="video-title" data-title="Data" title="Title" href="/watch?v=linkVIDEO01">)", {"linkVIDEO01"}, "Data"},
      {R"(<a id="video-title" aria-label="&nbsp;Label&nbsp;" href="https://youtu.be/linkVIDEO01">)", {"linkVIDEO01"},
       "Label"},
      // a ">" inside a quoted value does not end the tag, in either quote
      {R"(<a id="video-title" title="A > B" href="/watch?v=linkVIDEO01">)", {"linkVIDEO01"}, "A > B"},
      {R"(<a id="video-title" title='x > y' href="/watch?v=linkVIDEO01">)", {"linkVIDEO01"}, "x > y"},
      {R"(<a id="video-title" class = "a>b" title="t" href="/watch?v=linkVIDEO01">)", {"linkVIDEO01"}, "t"},
      {R"(<a id="video-title" title="He said &quot;hi&quot; >>" href="/watch?v=linkVIDEO01">)", {"linkVIDEO01"},
       "He said \"hi\" >>"},
      // an unquoted title and its ">" end the tag at the first ">"
      {R"(<a id="video-title" href="/watch?v=linkVIDEO01" title=a>b>)", {}, ""},
      // an unclosed quote falls back to the first ">"
      {R"(<a id="video-title" href="/watch?v=linkVIDEO01" title='open> <a id="video-title" title="t" href="/watch?v=linkVIDEO02">)",
       {"linkVIDEO02"}, "t"},
      {R"(<a id="video-title" title="no link">)", {}, ""},
      {R"(<a id="video-title" title="no id" href="/results?search_query=x">)", {}, ""},
      {R"(<a id="video-title" title="never closed" href="/watch?v=linkVIDEO01")", {}, ""},
      {R"(id="video-title" title="no opening" href="/watch?v=linkVIDEO01">)", {"linkVIDEO01"}, "no opening"},
      // a tag opens at the last "<" before the occurrence, however far back: the second
      // occurrence reads the first link's href again
      {R"(<a id="video-title" href="/watch?v=AAAAAAAAAAA" title="First">x id="video-title" href="/watch?v=BBBBBBBBBBB" title="Second">)",
       {"AAAAAAAAAAA"}, "First"},
      {R"(<a title="Shared" x>id="video-title" href="/watch?v=AAAAAAAAAAA">)", {"AAAAAAAAAAA"}, "Shared"},
      {R"(<b> id="video-title" href="/watch?v=AAAAAAAAAAA"> <a title="t" id="video-title" href="/watch?v=BBBBBBBBBBB">)",
       {"BBBBBBBBBBB"}, "t"},
  };
  for (const auto& c : cases) {
    ParsedPage page = parse_results_html(c.html, true);
    EXPECT_EQ(ids(page), c.expected) << c.html;
    if (!page.videos.empty()) {
      EXPECT_EQ(page.videos[0].title, c.first_title) << c.html;
      EXPECT_EQ(page.notes, fmt_notes(page.videos.size())) << c.html;
    }
  }
}

// A video ID of a letter and ten digits.
std::string counted_id(char prefix, size_t n) {
  std::string digits = std::to_string(n);
  return prefix + std::string(10 - digits.size(), '0') + digits;
}

// Initial data, a scrolled list and rendered links naming `count` videos each (from
// `first` on), every one of them twice.
std::string data_naming(size_t first, size_t count) {
  std::string data = R"(var ytInitialData = {"c":[)";
  for (size_t r = 0; r < 2; ++r)
    for (size_t i = first; i < first + count; ++i) {
      if (data.back() != '[') data += ",";
      data += R"({"videoRenderer":{"videoId":")" + counted_id('v', i) + R"(","title":"t"}})";
    }
  return "<script>" + data + "]};</script>";
}
std::string list_naming(size_t first, size_t count) {
  std::string list = "[";
  for (size_t r = 0; r < 2; ++r)
    for (size_t i = first; i < first + count; ++i) list += (list.size() > 1 ? R"(,{"id":")" : R"({"id":")") + counted_id('v', i) + "\"}";
  return list_page(list + "]");
}
std::string links_naming(size_t first, size_t count) {
  std::string links;
  for (size_t r = 0; r < 2; ++r)
    for (size_t i = first; i < first + count; ++i)
      links += R"(<a id="video-title" title="t" href="/watch?v=)" + counted_id('v', i) + R"(">)";
  return links;
}

// A page is listed with at most kMaxListedVideos, whichever source names them; the rest
// are counted (each video once) and the notes say so.
TEST(ParseResultsHtml, APageNamingMoreVideosThanAreListedIsCut) {
  constexpr size_t kMax = kMaxListedVideos;
  const std::string cut_note = "The results page held 1,250 videos; the first 1,000 are listed.";
  ASSERT_EQ(kMax, 1000u);
  struct Case {
    const char* name;
    std::string html;
    size_t named;
    std::string notes;
  } cases[] = {
      {"initial data", data_naming(0, 1250), 1250, "ytInitialData parsed 1250 videos \u00B7 " + cut_note},
      {"scrolled list", list_naming(0, 1250), 1250, "Scrolled results added 1250 more videos \u00B7 " + cut_note},
      {"rendered links", links_naming(0, 1250), 1250, "Rendered DOM added 1250 additional videos \u00B7 " + cut_note},
      {"all three", data_naming(0, 600) + list_naming(300, 600) + links_naming(800, 450), 1250,
       "ytInitialData parsed 600 videos \u00B7 Scrolled results added 300 more videos \u00B7 Rendered DOM added 350 "
       "additional videos \u00B7 " + cut_note},
      {"exactly the limit", list_naming(0, 1000), 1000, "Scrolled results added 1000 more videos"},
  };
  for (const Case& c : cases) {
    const ParsedPage page = parse_results_html(c.html, true);
    ASSERT_EQ(page.videos.size(), kMax) << c.name;
    EXPECT_EQ(page.videos_named, c.named) << c.name;
    EXPECT_EQ(page.notes, c.notes) << c.name;
    for (size_t i = 0; i < kMax; ++i) {
      EXPECT_EQ(page.videos[i].video_id, counted_id('v', i)) << c.name;
      EXPECT_EQ(page.videos[i].rank, i + 1) << c.name;
    }
  }
  EXPECT_EQ(parse_results_html(list_naming(0, 3), true).videos_named, 3u);
}

TEST(ParseResultsHtml, HostileInputStaysBounded) {
  // Each of these would take quadratic time (or worse) with a careless reading; all
  // must come back with a page.
  const size_t n = 200'000;
  std::string repeated_tags, unclosed_quotes, open_braces, deep_quoted;
  for (size_t i = 0; i < n; ++i) repeated_tags += R"(id="video-title">)";
  unclosed_quotes = "<";
  for (size_t i = 0; i < n; ++i) unclosed_quotes += R"(id="video-title" a=')";
  open_braces = "var ytInitialData = " + std::string(n * 8, '{');
  deep_quoted = "var ytInitialData = '" + std::string(n * 8, '{') + "'";
  std::string invalid_utf8 = "var ytInitialData = '{\"a\":\"\xFF\xC3\"}\\x\xE2\x82'";
  // Many tags behind one "<": each reaches back to it, with no href or with one long href.
  std::string one_opening = "<";
  for (size_t i = 0; i < n; ++i) one_opening += R"(id="video-title">)";
  std::string long_href = R"(<a href="/watch?v=AAAAAAAAAAA&)" + std::string(1 << 20, 'x') + "\"";
  for (size_t i = 0; i < n; ++i) long_href += R"( id="video-title">)";
  for (const std::string* html :
       {&repeated_tags, &unclosed_quotes, &open_braces, &deep_quoted, &invalid_utf8, &one_opening, &long_href}) {
    ParsedPage page = parse_results_html(*html, true);
    EXPECT_TRUE(page.videos.empty());
  }
  EXPECT_EQ(parse_results_html(deep_quoted, true).notes, "Found ytInitialData marker but JSON parse failed");
}

}  // namespace
}  // namespace vm

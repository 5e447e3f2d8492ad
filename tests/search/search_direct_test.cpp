#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "platform/files.h"
#include "search/search.h"
#include "search_test_util.h"
#include "search/youtube_client.h"
#include "youtube/page.h"
#include "test_paths.h"

namespace vm {
namespace {

using vm::testing::LoopbackServer;
using vm::testing::results_page;
using vm::testing::three_video_page;
using vm::testing::video_json;

// Compresses data into gzip format with one deflate call, so the decoding test can serve a body
// with Content-Encoding: gzip.
std::string gzip(const std::string& data) {
  z_stream z{};
  // Adding 16 to the 15 window bits makes zlib write a gzip header and trailer instead of its own
  // zlib wrapper.
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound sizes the output for the whole input, and the extra 32 bytes leave room so the
  // single Z_FINISH call can write the complete stream.
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // The buffer was sized for the worst case, so it is trimmed to the bytes deflate actually wrote.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

class DirectSearch : public ::testing::Test {
 protected:
  // The body and status are captured by value, so the handler keeps its own copy after serve
  // returns. Call this before search(), which starts the server.
  void serve(std::string body, int status = 200) {
    yt.server().Get("/results", [body, status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "text/html; charset=utf-8");
    });
  }
  // Starts the server first and then searches with the default Direct provider. The timeout is in
  // seconds, as the "after 1 seconds" messages below show.
  Result<SearchResponse> search(const std::string& query = "lofi beats", uint64_t timeout = 30) {
    yt.start();
    SearchRequest req;
    req.query = query;
    return run_search(req, {yt.origin(), timeout});
  }
  // The address every Direct search is expected to build: origin, path, the percent-encoded query,
  // then fixed hl=en and gl=US parameters.
  std::string address(const std::string& encoded_query) const {
    return yt.origin() + "/results?search_query=" + encoded_query + "&hl=en&gl=US";
  }

  LoopbackServer yt;
};

TEST_F(DirectSearch, SendsTheBrowserRequestAndReportsTheDiagnostics) {
  const std::string page = three_video_page();
  serve(page);
  // The whitespace around the words, including the multi-byte sequence at the end, is trimmed
  // before encoding. That is why the target carries lofi%20beats and r.query reads "lofi beats".
  auto got = search("  lofi beats \xE3\x80\x80");
  ASSERT_TRUE(got.ok()) << got.error();

  auto seen = yt.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/results?search_query=lofi%20beats&hl=en&gl=US");
  auto header = [&](const char* name) {
    auto it = seen[0].headers.find(name);
    return it == seen[0].headers.end() ? std::string("<none>") : it->second;
  };
  EXPECT_EQ(header("User-Agent"), kBrowserUserAgent);
  EXPECT_EQ(header("Accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
  EXPECT_EQ(header("Accept-Language"), "en-US,en;q=0.9");
  // The consent cookies are compared byte for byte against the whole header value.
  EXPECT_EQ(header("Cookie"),
            "SOCS=CAISHAgBEhJnd3NfMjAyMzA4MTAtMF9SQzIaAmVuIAEaBgiAo_CmBg; CONSENT=PENDING+987; PREF=hl=en&gl=US");
  EXPECT_NE(header("Accept-Encoding").find("gzip"), std::string::npos);
  // A Direct request sends no credentials of any kind.
  EXPECT_EQ(header("Authorization"), "<none>");

  const SearchResponse& r = *got;
  EXPECT_EQ(r.http_status, std::optional<uint16_t>(200));
  EXPECT_EQ(r.provider_label, "Direct (No API)");
  EXPECT_EQ(r.target_url, address("lofi%20beats"));
  EXPECT_EQ(r.final_url, address("lofi%20beats"));
  EXPECT_EQ(r.location_label, "Direct (Local IP)");
  EXPECT_EQ(r.route_label, "Local");
  EXPECT_EQ(r.parser_notes, "ytInitialData parsed 3 videos");
  // With only the direct fetch involved, the provider time and the total time are the same number.
  EXPECT_EQ(r.provider_elapsed_ms, r.total_elapsed_ms);
  // html_bytes counts the page as received, here uncompressed, so it equals the served length.
  EXPECT_EQ(r.html_bytes, page.size());
  EXPECT_FALSE(r.consent_wall);
  EXPECT_TRUE(r.verified);
  EXPECT_EQ(r.query, "lofi beats");
  ASSERT_EQ(r.videos.size(), 3u);
  EXPECT_EQ(r.videos[2].video_id, "lofiBeats03");
  EXPECT_EQ(r.videos[2].rank, 3u);
  // The payload is pretty-printed JSON with its keys in alphabetical order. Only Accept-Language
  // is listed under headers, even though more headers were sent.
  EXPECT_EQ(r.request_payload,
            "{\n"
            "  \"headers\": {\n"
            "    \"Accept-Language\": \"en-US,en;q=0.9\"\n"
            "  },\n"
            "  \"method\": \"GET\",\n"
            "  \"mode\": \"Direct HTTPS (No API)\",\n"
            "  \"url\": \"" +
                address("lofi%20beats") + "\"\n}");
}

// A page naming more videos than a search lists is cut to the first ones, and says so.
TEST_F(DirectSearch, APageNamingMoreVideosThanAreListedIsCut) {
  // 1500 renderers, with ids many0000000 through many0001499.
  serve(vm::testing::page_of_many(1500));
  auto got = search();
  ASSERT_TRUE(got.ok()) << got.error();
  // The last kept id ends in 999, so the first kMaxListedVideos entries are kept in page order.
  // This shows the limit is 1000 here.
  ASSERT_EQ(got->videos.size(), kMaxListedVideos);
  EXPECT_EQ(got->videos.back().video_id, "many0000999");
  // videos_in_page keeps the uncut count, and the note reports both numbers with thousands
  // separators.
  EXPECT_EQ(got->videos_in_page, 1500u);
  EXPECT_EQ(got->parser_notes,
            "ytInitialData parsed 1500 videos \xC2\xB7 The results page held 1,500 videos; the first 1,000 are listed.");
}

TEST_F(DirectSearch, SortAndFilterCodesReachTheAddress) {
  serve(three_video_page());
  // Started by hand rather than through search(), because the request needs a sort order as well
  // as a query.
  yt.start();
  SearchRequest req;
  req.query = "a&b";
  req.sort = SortOrder::UploadDate;
  auto got = run_search(req, {yt.origin(), 30});
  ASSERT_TRUE(got.ok()) << got.error();
  // The ampersand in the query is escaped as %26 so it cannot split the query string. The sort
  // code follows gl as a percent-encoded sp parameter.
  EXPECT_EQ(got->target_url, address("a%26b") + "&sp=CAI%3D");
}

// A blank query is refused for both providers with the same text, and the server records no
// request at all.
TEST(SearchRun, BlankQueryFailsBeforeAnyRequest) {
  LoopbackServer yt;
  yt.start();
  for (Provider p : {Provider::Direct, Provider::Cloud}) {
    SearchRequest req;
    // Every character here counts as blank, the two-byte sequence included.
    req.query = " \t\xC2\xA0";
    req.provider = p;
    req.api_url = yt.origin();
    auto got = run_search(req, {yt.origin(), 30});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "Please enter a YouTube search query.");
  }
  EXPECT_TRUE(yt.seen().empty());
}

TEST_F(DirectSearch, ErrorStatusesFailWithTheBareNumber) {
  int status = 0;
  // status is captured by reference, so one handler registered before start serves each status the
  // loop sets.
  yt.server().Get("/results", [&status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(three_video_page(), "text/html");  // a body does not rescue an error status
  });
  yt.start();
  // Each client and server error status fails with the number quoted inside a fixed message,
  // whatever body comes with it.
  for (int s : {400, 404, 429, 500, 503}) {
    status = s;
    SearchRequest req;
    req.query = "q";
    auto got = run_search(req, {yt.origin(), 30});
    ASSERT_FALSE(got.ok()) << s;
    EXPECT_EQ(got.error(), "YouTube returned HTTP " + std::to_string(s) +
                               " in Direct mode. You can retry or switch to Velmora Cloud in Settings.");
  }
  // Another success status is not verified.
  status = 203;
  SearchRequest req;
  req.query = "q";
  auto got = run_search(req, {yt.origin(), 30});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->http_status, std::optional<uint16_t>(203));
  EXPECT_FALSE(got->verified);
}

// A 301 from /results leads to /elsewhere, which serves the real page.
TEST_F(DirectSearch, FollowsRedirectsAndReportsTheFinalAddress) {
  yt.server().Get("/results", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/elsewhere?page=1", 301);
  });
  yt.server().Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(three_video_page(), "text/html");
  });
  auto got = search();
  ASSERT_TRUE(got.ok()) << got.error();
  // target_url stays the address that was built, while final_url is where the redirect ended.
  EXPECT_EQ(got->target_url, address("lofi%20beats"));
  EXPECT_EQ(got->final_url, yt.origin() + "/elsewhere?page=1");
  EXPECT_EQ(got->videos.size(), 3u);
  // The consent cookie goes along to the same host.
  auto seen = yt.seen();
  // Two requests are recorded, and the second, to the same host, still carries the Cookie header.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].headers.count("Cookie"), 1u);
}

TEST_F(DirectSearch, DecodesGzipAndReplacesInvalidUtf8) {
  // The title holds the byte 0xFF, which is not valid UTF-8.
  const std::string page = results_page({video_json("lofiBeats01", "Bad \xFF title")});
  const std::string zipped = gzip(page);
  yt.server().Get("/results", [zipped](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(zipped, "text/html; charset=iso-8859-1");  // the declared set is not used
  });
  auto got = search();
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_EQ(got->videos.size(), 1u);
  // The bad byte becomes the three-byte UTF-8 replacement character.
  EXPECT_EQ(got->videos[0].title, "Bad \xEF\xBF\xBD title");
  // html_bytes is measured after decompression and replacement, so one byte turning into three
  // adds 2.
  EXPECT_EQ(got->html_bytes, page.size() + 2);  // one byte became three
}

TEST_F(DirectSearch, ConsentWallFailsOnlyWithoutVideos) {
  // A consent link and no video data at all.
  const std::string wall = "<html><a href=\"https://consent.youtube.com/m?continue=x\">Before you continue to YouTube</a></html>";
  serve(wall);
  auto got = search();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(),
            "YouTube returned a regional consent page on your local connection. Switch to Velmora Cloud (US proxy) in "
            "Settings.");
}

TEST_F(DirectSearch, ConsentWallWithVideosIsASuccess) {
  // The same consent link in the head, but next to one real renderer.
  serve(results_page({video_json("lofiBeats01", "One")}, "<link href=\"https://consent.youtube.com/\">"));
  auto got = search();
  ASSERT_TRUE(got.ok()) << got.error();
  // consent_wall is still reported even though the search succeeds.
  EXPECT_TRUE(got->consent_wall);
  EXPECT_EQ(got->videos.size(), 1u);
}

// A reply that is not a results page is a failure that says what the parser saw; a
// results page without videos, or videos from another source, stays a success.
TEST_F(DirectSearch, PagesThatAreNotResultsPagesFail) {
  // body is captured by reference, and each case overwrites it before its request, so one running
  // server serves every case.
  std::string body;
  yt.server().Get("/results", [&body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "text/html");
  });
  yt.start();
  struct Case {
    std::string body;
    bool ok;
    std::string notes;  // the notes of the success, or a part of the failure text
    size_t videos;
  } cases[] = {
      {"<html><body>Sorry, something went wrong.</body></html>", false, "(No YouTube video items found in HTML)", 0},
      {"", false, "(No YouTube video items found in HTML)", 0},
      {"<script>var ytInitialData = {\"contents\": nope};</script>", false,
       "(Found ytInitialData marker but JSON parse failed)", 0},
      {"<script>var ytInitialData = {\"contents\":[]};</script>", true, "ytInitialData parsed 0 videos", 0},
      {"<a id=\"video-title\" href=\"/watch?v=abcdefghij1\" title=\"Rendered\">x</a>", true,
       "Rendered DOM added 1 additional videos", 1},
  };
  // Cases: a page with no marker and an empty body fail the same way; a marker followed by broken
  // JSON fails with its own note; empty contents succeed with 0 videos; a rendered video-title
  // anchor succeeds with 1 video.
  for (const auto& c : cases) {
    body = c.body;
    SearchRequest req;
    req.query = "q";
    auto got = run_search(req, {yt.origin(), 30});
    ASSERT_EQ(got.ok(), c.ok) << c.body;
    if (got.ok()) {
      EXPECT_EQ(got->parser_notes, c.notes);
      EXPECT_EQ(got->videos.size(), c.videos);
    } else {
      // Every failure starts with the same fixed prefix and then carries the parser's note.
      EXPECT_TRUE(got.error().starts_with("YouTube did not send a search results page ")) << got.error();
      EXPECT_NE(got.error().find(c.notes), std::string::npos) << got.error();
    }
  }
}

TEST_F(DirectSearch, NoReplyHeadInTimeIsARequestFailure) {
  // The reply head is held back for 3.5 seconds against a 1-second timeout. pause ends early once
  // the server is stopping, so teardown does not wait out the full time.
  yt.server().Get("/results", [this](const httplib::Request&, httplib::Response& res) {
    yt.pause(3500);
    res.set_content(three_video_page(), "text/html");
  });
  auto got = search("q", 1);
  ASSERT_FALSE(got.ok());
  // A timeout before any reply head counts as a request failure.
  EXPECT_EQ(got.error(), "Direct YouTube request failed: operation timed out after 1 seconds");
}

TEST_F(DirectSearch, BodyStallingAfterTheHeadIsAReadingFailure) {
  yt.server().Get("/results", [this](const httplib::Request&, httplib::Response& res) {
    // The first call writes "<html>", so the status and headers go out. The second call stalls,
    // which turns the timeout into a reading failure with a different prefix.
    res.set_chunked_content_provider("text/html", [this](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("<html>", 6);
        return true;
      }
      yt.pause(3500);
      sink.done();
      return true;
    });
  });
  auto got = search("q", 1);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Failed reading YouTube response: operation timed out after 1 seconds");
}

TEST(SearchRun, UnreachableHostIsARequestFailure) {
  SearchRequest req;
  req.query = "q";
  // Port 1 on loopback is taken to have nothing listening. Only the prefix is checked because the
  // transport's own text follows it.
  auto got = run_search(req, {"http://127.0.0.1:1", 5});
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().starts_with("Direct YouTube request failed: ")) << got.error();
}

// The real saved pages reach the parser unchanged through the Direct fetch; the
// 2026 page was served under a consent overlay and holds no video.
TEST(SearchRun, RealPagesThroughTheDirectFetch) {
  const std::string dir = vm::test_paths::youtube_fixtures();
  // The saved pages are optional, and the test skips when the folder has no README.md.
  if (!vm::read_file(dir + "/README.md")) GTEST_SKIP() << "no real pages at " << dir;
  const std::string consent_text =
      "YouTube returned a regional consent page on your local connection. Switch to Velmora Cloud (US proxy) in "
      "Settings.";
  struct Case {
    const char* file;
    bool ok;
  } cases[] = {
      {"2020-12-02_test_enUS.html", true},
      {"2021-07-03_test_enGB_live.html", true},
      {"2023-12-08_test_enGB_reels_ads.html", true},
      {"2026-01-26_emptyquery_noresults.html", false},
  };
  for (const auto& c : cases) {
    auto page = vm::read_file(dir + "/" + c.file);
    ASSERT_TRUE(page.ok()) << c.file;
    // A fresh server for each page, so no recorded request or handler carries over between cases.
    LoopbackServer yt;
    const std::string body = *page;
    yt.server().Get("/results", [body](const httplib::Request&, httplib::Response& res) {
      // Not a text type, so the test server does not spend seconds compressing it.
      res.set_content(body, "application/octet-stream");
    });
    yt.start();
    SearchRequest req;
    req.query = "test";
    auto got = run_search(req, {yt.origin(), 30});
    ASSERT_EQ(got.ok(), c.ok) << c.file;
    // The one failing page must give exactly the consent text, and no other failure.
    if (!got.ok()) {
      EXPECT_EQ(got.error(), consent_text) << c.file;
      continue;
    }
    // The Direct result must match parsing the same bytes directly: the same videos, the same
    // notes and the same byte count.
    const ParsedPage want = parse_results_html(body, true);
    EXPECT_FALSE(want.videos.empty()) << c.file;
    EXPECT_EQ(got->videos, want.videos) << c.file;
    EXPECT_EQ(got->parser_notes, want.notes) << c.file;
    EXPECT_EQ(got->html_bytes, body.size()) << c.file;
  }
}

}  // namespace
}  // namespace vm

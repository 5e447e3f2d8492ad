// Pasted video lines: every separator, blank and comment line, link form and repeat, and
// the checks a batch QA run makes before it starts.
#include "app_cloud/video_lines.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../app/harness.h"
#include "app_cloud/batch_qa.h"

namespace vm {
namespace {

constexpr const char* kId = "dQw4w9WgXcQ";

TEST(VideoLines, KeywordsLinksAndRepeats) {
  using L = std::vector<VideoLine>;
  struct Case {
    const char* name;
    std::string text;
    L lines;
  };
  const std::string watch = fmt::format("https://www.youtube.com/watch?v={}", kId);
  const Case cases[] = {
      {"watch link", watch, L{{kId, ""}}},
      {"short link", fmt::format("https://youtu.be/{}?t=3", kId), L{{kId, ""}}},
      {"shorts path", fmt::format("https://www.youtube.com/shorts/{}", kId), L{{kId, ""}}},
      {"embed path", fmt::format("https://www.youtube.com/embed/{}", kId), L{{kId, ""}}},
      {"live path", fmt::format("https://www.youtube.com/live/{}", kId), L{{kId, ""}}},
      {"v after other parameters", fmt::format("https://www.youtube.com/watch?list=x&v={}", kId), L{{kId, ""}}},
      {"bare id", kId, L{{kId, ""}}},
      {"keyword", "lawn care hayward | " + watch, L{{kId, "lawn care hayward"}}},
      {"spaces everywhere", "  \t lawn care  |   " + watch + "  \r", L{{kId, "lawn care"}}},
      {"empty keyword", "| " + watch, L{{kId, ""}}},
      {"the first bar splits", "a | b | " + watch, L{{kId, "a"}}},
      {"no id", "lofi | https://www.youtube.com/results?search_query=lofi", L{}},
      {"not a link", "hello world", L{}},
      {"comment", "# " + watch, L{}},
      {"blank and CRLF lines", "\r\n \n" + watch + "\r\n\r\n", L{{kId, ""}}},
      {"the same twice counts once", watch + "\n" + kId, L{{kId, ""}}},
      {"with and without a keyword counts twice", watch + "\nk | " + watch + "\nk|" + kId, L{{kId, ""}, {kId, "k"}}},
      {"order kept", "b | abcdefghijk\na | " + watch, L{{"abcdefghijk", "b"}, {kId, "a"}}},
      {"empty", "", L{}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_video_lines(c.text), c.lines) << c.name;
}

std::string links(size_t n, bool keywords) {
  std::string text;
  for (size_t i = 0; i < n; ++i)
    text += fmt::format("{}https://youtu.be/{:011}\n", keywords ? fmt::format("kw {} | ", i) : "", i);
  return text;
}

TEST(BatchQaStart, RefusesInOrderAndAcceptsUpTo200) {
  test::ConfigHome home;
  test::Headless h;
  reset_app_hooks();
  auto app = create_app(*h.gui);
  auto refusal = [&](const std::string& text) { return batch_qa_refusal(*app, parse_video_lines(text)); };

  EXPECT_EQ(refusal(links(200, false)), std::nullopt);
  EXPECT_EQ(refusal(links(201, false)), "Batch QA runs up to 200 videos at a time.");
  EXPECT_EQ(refusal("# nothing\nnot a link"), "Add at least one YouTube video link (one per line).");
  app->config.batch_qa_source = QaSource::Google;
  EXPECT_EQ(refusal(links(3, true) + kId),
            "Google Short videos checks need a keyword on every line:  keyword | video link");
  EXPECT_EQ(refusal(links(201, false)),  // the keyword test comes first
            "Google Short videos checks need a keyword on every line:  keyword | video link");
  EXPECT_EQ(refusal(links(200, true)), std::nullopt);
  app->account = Me{};
  app->account->cloud_ready = false;
  EXPECT_EQ(refusal(links(1, true)),
            "QA checks aren't available yet \u2014 the server's cloud browser isn't configured.");

  // A refused start leaves the old rows and starts nothing.
  app->batch_qa_rows = {BatchQaRow{kId, "", BatchQaQueued{}}};
  app->batch_qa_links = links(2, true);
  start_batch_qa(*app, *h.gui);
  EXPECT_FALSE(app->batch_qa_running);
  EXPECT_EQ(app->batch_qa_rows.size(), 1u);
  EXPECT_TRUE(app->error);
}

TEST(BatchQaOrderTest, KeywordSourceAndClickThrough) {
  BatchQaPool pool;
  pool.proxy_country = "Germany";
  pool.click_through = true;
  pool.watch = true;
  pool.watch_seconds = 30;
  pool.sort = SortOrder::ViewCount;
  QaCheckOrder o = batch_qa_order(pool, VideoLine{kId, "lawn care"});
  EXPECT_EQ(o.rank, 40u);
  EXPECT_TRUE(o.click_through);
  EXPECT_EQ(o.keyword, "lawn care");
  EXPECT_TRUE(o.title.empty());
  EXPECT_EQ(o.sort, SortOrder::ViewCount);
  EXPECT_EQ(o.proxy_country, "Germany");
  EXPECT_TRUE(o.watch);
  EXPECT_EQ(o.watch_seconds, 30u);
  EXPECT_FALSE(o.google);
  const QaRequest direct = build_qa_request(batch_qa_order(pool, VideoLine{kId, ""}));
  EXPECT_EQ(direct.rank, 0u);
  EXPECT_FALSE(direct.click_through);
  EXPECT_TRUE(direct.search_url.empty());
  pool.source = QaSource::Google;
  const QaRequest google = build_qa_request(batch_qa_order(pool, VideoLine{kId, "lawn care"}));
  EXPECT_EQ(google.source, "google");
  EXPECT_TRUE(google.search_url.empty());
  EXPECT_FALSE(google.click_through);
}

TEST(BatchQaCsvTest, EveryStateAsItsLine) {
  QaReport pass;
  pass.passed = true;
  pass.title = "Lawn \"care\", Hayward";
  pass.channel = "Green Co";
  pass.likes = "1,204";
  pass.subscribers = "12K subscribers";
  pass.opened_from = "search";
  pass.screenshot_path = "/home/u/qa_screenshots/x.png";
  QaReport fail = pass;
  fail.passed = false;
  fail.opened_from = "a, \"b\"";  // the server's text cannot shift the columns
  fail.checks = {{"like", "Like button", "fail", ""}, {"play", "Play button", "pass", ""},
                 {"subscribe", "Subscribe button", "fail", ""}};
  const std::vector<BatchQaRow> rows = {
      BatchQaRow{kId, "lawn care", BatchQaDone{pass}},
      BatchQaRow{"abcdefghijk", "", BatchQaDone{fail}},
      BatchQaRow{"bcdefghijkl", "k \"q\"", BatchQaFailed{"Today's QA limit (20) is used up, \"sorry\""}},
      BatchQaRow{"cdefghijklm", "", BatchQaRunning{}},
      BatchQaRow{"defghijklmn", "x", BatchQaQueued{}},
  };
  EXPECT_EQ(batch_qa_csv(rows),
            "VideoID,URL,Keyword,Result,Title,Channel,Likes,Subscribers,OpenedFrom,FailedChecks,Screenshot\n"
            "dQw4w9WgXcQ,https://www.youtube.com/watch?v=dQw4w9WgXcQ,\"lawn care\",PASS,\"Lawn \"\"care\"\", Hayward\","
            "\"Green Co\",\"1,204\",\"12K subscribers\",search,\"\",\"/home/u/qa_screenshots/x.png\"\n"
            "abcdefghijk,https://www.youtube.com/watch?v=abcdefghijk,\"\",FAIL,\"Lawn \"\"care\"\", Hayward\","
            "\"Green Co\",\"1,204\",\"12K subscribers\",\"a, \"\"b\"\"\",\"Like button; Subscribe button\","
            "\"/home/u/qa_screenshots/x.png\"\n"
            "bcdefghijkl,https://www.youtube.com/watch?v=bcdefghijkl,\"k \"\"q\"\"\",ERROR,,,,,,"
            "\"Today's QA limit (20) is used up, \"\"sorry\"\"\",\n"
            "cdefghijklm,https://www.youtube.com/watch?v=cdefghijklm,\"\",NOT RUN,,,,,,,\n"
            "defghijklmn,https://www.youtube.com/watch?v=defghijklmn,\"x\",NOT RUN,,,,,,,\n");
}

}  // namespace
}  // namespace vm

// The results and history exports: their exact bytes, and saving through the (fake) save
// dialog with every outcome the user can meet.
#include "app/exports.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "app/history_tab.h"
#include "app/results.h"
#include "harness.h"
#include "press.h"
#include "platform/files.h"

namespace vm {
namespace {

namespace fs = std::filesystem;
using test::FakeSaveDialog;

// Plain; quotes, commas, control characters, a backslash and non-ASCII; a Short.
std::vector<VideoResult> table() {
  // Row a is the plain case: every text field set and neither live nor short, so its Type column
  // reads VIDEO.
  VideoResult a;
  a.position = a.rank = 1;
  a.video_id = "aaaaaaaaaaa";
  a.title = "Plain title";
  a.channel = "Chan";
  a.channel_id = "UCaaaa";
  a.views_text = "1,234 views";
  a.published_text = "2 days ago";
  a.duration_text = "4:05";
  a.description = "desc";
  a.thumbnail_url = "https://i.ytimg.com/vi/aaaaaaaaaaa/hq720.jpg";
  a.url = "https://www.youtube.com/watch?v=aaaaaaaaaaa";
  a.is_verified = true;

  // Row b has a comma and quotes in the title, non-ASCII in the channel, empty views and published
  // fields, and control characters in the description; it is both live and short, and the expected
  // CSV shows LIVE winning.
  VideoResult b;
  b.position = b.rank = 2;
  b.video_id = "bbbbbbbbbbb";
  b.title = "Say \"hi\", world";
  b.channel = "\u00dcn\u00efc\u00f8d\u00e9 \u65e5\u672c \U0001F600";
  b.duration_text = "LIVE";
  b.description = "line1\nline2\ttab \\ back\x01";
  b.url = "https://www.youtube.com/watch?v=bbbbbbbbbbb";
  b.is_live = b.is_short = true;

  // Row c is a Short whose title holds a newline and whose channel ends in a carriage return, so
  // both fields must be quoted in CSV.
  VideoResult c;
  c.position = c.rank = 3;
  c.video_id = "ccccccccccc";
  c.title = "two\nlines";
  c.channel = "C\r";
  c.views_text = "12 views";
  c.published_text = "1 year ago";
  c.duration_text = "0:59";
  c.url = "https://www.youtube.com/shorts/ccccccccccc";
  c.is_short = true;
  return {a, b, c};
}

// A field is quoted only when it holds a comma, quote, LF or CR, and inner quotes are doubled:
// "Say "hi", world" becomes "Say ""hi"", world". Non-ASCII text goes through unquoted and
// unescaped.
TEST(ResultsExport, CsvBytes) {
  const std::string want =
      "Rank,Position,IsTargetMatch,VideoID,Type,Title,Channel,Views,Duration,Published,URL\n"
      "1,1,true,aaaaaaaaaaa,VIDEO,Plain title,Chan,\"1,234 views\",4:05,2 days ago,"
      "https://www.youtube.com/watch?v=aaaaaaaaaaa\n"
      "2,2,false,bbbbbbbbbbb,LIVE,\"Say \"\"hi\"\", world\",\u00dcn\u00efc\u00f8d\u00e9 \u65e5\u672c \U0001F600,,LIVE,,"
      "https://www.youtube.com/watch?v=bbbbbbbbbbb\n"
      "3,3,true,ccccccccccc,SHORT,\"two\nlines\",\"C\r\",12 views,0:59,1 year ago,"
      "https://www.youtube.com/shorts/ccccccccccc\n";
  // The second argument is the set of video IDs counted as target matches, so rows a and c read
  // true and b reads false. An empty table still gets the header line.
  EXPECT_EQ(results_csv(table(), {"aaaaaaaaaaa", "ccccccccccc"}), want);
  EXPECT_EQ(results_csv({}, {}), csv_header(kResultsCsvColumns) + "\n");
}

// The JSON lists every field in declaration order with two-space indent, and the third row is
// dropped to keep the expected text short.
TEST(ResultsExport, JsonBytesInDeclarationOrder) {
  auto results = table();
  results.pop_back();
  const std::string want = R"([
  {
    "position": 1,
    "rank": 1,
    "video_id": "aaaaaaaaaaa",
    "title": "Plain title",
    "channel": "Chan",
    "channel_id": "UCaaaa",
    "views_text": "1,234 views",
    "published_text": "2 days ago",
    "duration_text": "4:05",
    "description": "desc",
    "thumbnail_url": "https://i.ytimg.com/vi/aaaaaaaaaaa/hq720.jpg",
    "url": "https://www.youtube.com/watch?v=aaaaaaaaaaa",
    "is_short": false,
    "is_live": false,
    "is_verified": true
  },
  {
    "position": 2,
    "rank": 2,
    "video_id": "bbbbbbbbbbb",
    "title": "Say \"hi\", world",
    "channel": ")" "\u00dcn\u00efc\u00f8d\u00e9 \u65e5\u672c \U0001F600" R"(",
    "channel_id": "",
    "views_text": "",
    "published_text": "",
    "duration_text": "LIVE",
    "description": "line1\nline2\ttab \\ back\u0001",
    "thumbnail_url": "",
    "url": "https://www.youtube.com/watch?v=bbbbbbbbbbb",
    "is_short": true,
    "is_live": true,
    "is_verified": false
  }
])";
  EXPECT_EQ(results_json(results), want);
  // An empty list gives "[]" with no newline or indentation.
  EXPECT_EQ(results_json({}), "[]");
}

// Unset optionals (target, rank, matched title, video ID, reason) become empty fields, while a
// zero total_results or elapsed_ms prints 0. A mode left unset prints "request".
TEST(HistoryExport, CsvBytesWithModeAndEmptyOptionals) {
  HistoryEntry found;
  found.timestamp = "2025-03-14 10:26:53";
  found.query = "lofi, beats";
  found.target_input = "https://youtu.be/jfKfPfyJRdk";
  found.found = true;
  found.rank = 4;
  found.total_results = 20;
  found.matched_title = "lofi \"radio\"";
  found.matched_video_id = "jfKfPfyJRdk";
  found.match_reason = "Exact Video ID";
  found.proxy_country = "UnitedStates (US)";
  found.request_mode = RequestMode::Browser;
  found.elapsed_ms = 1534;
  HistoryEntry plain;
  plain.timestamp = "2025-03-13 09:00:00";
  plain.query = "jazz\npiano";
  plain.total_results = 0;
  plain.proxy_country = "Direct (Local IP)";
  plain.elapsed_ms = 0;
  const std::string want =
      "Timestamp,Query,Target,Found,Rank,TotalResults,MatchedTitle,MatchedVideoID,MatchReason,ProxyCountry,Mode,"
      "ElapsedMs\n"
      "2025-03-14 10:26:53,\"lofi, beats\",https://youtu.be/jfKfPfyJRdk,true,4,20,\"lofi \"\"radio\"\"\",jfKfPfyJRdk,"
      "Exact Video ID,UnitedStates (US),browser,1534\n"
      "2025-03-13 09:00:00,\"jazz\npiano\",,false,,0,,,,Direct (Local IP),request,0\n";
  EXPECT_EQ(history_csv({found, plain}), want);
}

// A failed read returns a marker string, so the comparison fails with a readable message.
std::string file_bytes(const fs::path& p) {
  auto r = read_file(p);
  return r ? *r : "<unreadable>";
}

class Exports : public ::testing::Test {
 protected:
  // Each test starts from reset app hooks and the three-row table, and the exports read
  // app->results.
  void SetUp() override {
    reset_app_hooks();
    app = create_app(*h.gui);
    app->config.api_url = "http://127.0.0.1:9";
    app->config.auth_token = "tok";
    app->config.load_thumbnails = false;
    app->results = table();
    app->last_query = "lofi";
  }
  fs::path out(const char* name) const { return home.dir() / name; }

  test::ConfigHome home;
  test::Headless h;
  std::unique_ptr<App> app;
};

// The filter matches nothing, yet all three rows are exported. The Shorts URL target flags only
// ccccccccccc.
TEST_F(Exports, EveryResultWhateverTheFilterWithTheDialogsNameAndType) {
  app->results_filter = "nothing matches this";
  app->target_input = "https://www.youtube.com/shorts/ccccccccccc";
  {
    // The dialog is scoped so its recorded requests are checked before the next export installs
    // another.
    FakeSaveDialog dialog(FakeSaveDialog::chosen(out("r.csv")));
    export_results_csv(*app);
    ASSERT_EQ(dialog.requests.size(), 1u);
    EXPECT_EQ(dialog.requests[0].default_name, "velmora_results.csv");
    EXPECT_EQ(dialog.requests[0].filter_name, "CSV");
    EXPECT_EQ(dialog.requests[0].extension, "csv");
  }
  EXPECT_EQ(file_bytes(out("r.csv")), results_csv(table(), {"ccccccccccc"}));
  ASSERT_TRUE(app->status);
  EXPECT_EQ(app->status->text, "Exported CSV to " + out("r.csv").string());
  {
    FakeSaveDialog dialog(FakeSaveDialog::chosen(out("r.json")));
    export_results_json(*app);
    ASSERT_EQ(dialog.requests.size(), 1u);
    EXPECT_EQ(dialog.requests[0].default_name, "velmora_results.json");
    EXPECT_EQ(dialog.requests[0].filter_name, "JSON");
    EXPECT_EQ(dialog.requests[0].extension, "json");
  }
  EXPECT_EQ(file_bytes(out("r.json")), results_json(table()));
  EXPECT_EQ(app->status->text, "Exported JSON to " + out("r.json").string());
  EXPECT_FALSE(app->error);
}

// The match flag is recomputed from target_input under the configured modes. In Contains title
// mode, "lofi" matches rows 0 and 2, and an empty target matches nothing rather than everything.
TEST_F(Exports, TargetMatchColumnFollowsTheCurrentTarget) {
  app->results[0].title = "lofi beats to study";
  app->results[2].title = "more lofi tonight";
  app->config.title_match_mode = TitleMatchMode::Contains;
  app->config.target_input_mode = TargetInputMode::Title;
  struct Case {
    const char* target;
    const char* flags;  // IsTargetMatch of the three rows
  };
  for (const Case& c : {Case{"lofi", "true,false,true"}, Case{"", "false,false,false"}}) {
    SCOPED_TRACE(c.target);
    app->target_input = c.target;
    FakeSaveDialog dialog(FakeSaveDialog::chosen(out("t.csv")));
    export_results_csv(*app);
    std::string flags;
    std::istringstream lines(file_bytes(out("t.csv")));
    std::string line;
    std::getline(lines, line);  // header
    // A line with no Type token is the second half of a quoted multi-line title, such as row c's
    // "lines",..., and is skipped.
    while (std::getline(lines, line)) {
      if (line.find(",VIDEO,") == std::string::npos && line.find(",LIVE,") == std::string::npos &&
          line.find(",SHORT,") == std::string::npos)
        continue;  // the second line of a quoted title
      if (!flags.empty()) flags += ',';
      // The third field starts after the second comma: in "1,1,true,..." the commas are at 1 and
      // 3, so a is 4 and the substring is "true".
      const size_t a = line.find(',', line.find(',') + 1) + 1;
      flags += line.substr(a, line.find(',', a) - a);
    }
    EXPECT_EQ(flags, c.flags);
  }
}

TEST_F(Exports, CancelFailureAndNothingToExport) {
  // Cancelled: nothing written, nothing said.
  {
    // One cancelled dialog serves both exports, so it records two requests, and neither a status
    // nor an error is set.
    FakeSaveDialog dialog(FakeSaveDialog::cancelled());
    export_results_csv(*app);
    export_results_json(*app);
    EXPECT_EQ(dialog.requests.size(), 2u);
  }
  EXPECT_FALSE(app->status);
  EXPECT_FALSE(app->error);

  // A folder as the path: the system's error in the banner, no success on the status line.
  const fs::path folder = out("a folder");
  fs::create_directory(folder);
  {
    // A directory as the target makes the write fail, and the system's message follows the "Failed
    // saving CSV: " prefix in the error banner. The status line stays empty.
    FakeSaveDialog dialog(FakeSaveDialog::chosen(folder));
    export_results_csv(*app);
  }
  EXPECT_EQ(app->error, "Failed saving CSV: Is a directory");
  EXPECT_FALSE(app->status);

  // No file chooser on this computer: the export says so.
  {
    // The dialog itself failing reports its message under the same prefix.
    FakeSaveDialog dialog(fail("No file chooser was found. Install zenity or kdialog to save files."));
    export_results_json(*app);
  }
  EXPECT_EQ(app->error, "Failed saving JSON: No file chooser was found. Install zenity or kdialog to save files.");

  // A file that exists is replaced whole.
  std::ofstream(out("old.json")) << std::string(100000, 'x');
  {
    // The old file holds 100000 bytes, far more than the export, so matching bytes show the file
    // was truncated, not overwritten in place.
    FakeSaveDialog dialog(FakeSaveDialog::chosen(out("old.json")));
    export_results_json(*app);
  }
  EXPECT_EQ(file_bytes(out("old.json")), results_json(table()));

  // Without results the exports only say so.
  app->results.clear();
  app->error.reset();
  // The dialog is installed but must never be asked: with no results, both exports stop before it
  // and create no file.
  FakeSaveDialog dialog(FakeSaveDialog::chosen(out("never.csv")));
  export_results_csv(*app);
  EXPECT_EQ(app->status->text, "No results to export.");
  // The status is cleared between the calls so the second check shows the JSON export sets it too.
  app->status.reset();
  export_results_json(*app);
  EXPECT_EQ(app->status->text, "No results to export.");
  EXPECT_TRUE(dialog.requests.empty());
  EXPECT_FALSE(fs::exists(out("never.csv")));
}

TEST_F(Exports, CopyLinksPutsEveryResultOnTheClipboard) {
  app->results_filter = "Plain";
  // The filter is ignored here too. Each line reads "#rank title - url", newlines inside titles
  // are kept, and the last line has no trailing newline.
  copy_result_links(*app);
  EXPECT_STREQ(ImGui::GetClipboardText(),
               "#1 Plain title - https://www.youtube.com/watch?v=aaaaaaaaaaa\n"
               "#2 Say \"hi\", world - https://www.youtube.com/watch?v=bbbbbbbbbbb\n"
               "#3 two\nlines - https://www.youtube.com/shorts/ccccccccccc");
  EXPECT_EQ(app->status->text, "Copied 3 video links to clipboard");
}

TEST_F(Exports, TheHeaderButtonsExport) {
  app->active_tab = MainTab::Search;
  // Two frames are drawn so the header has been laid out before the pointer looks for its buttons.
  h.frame(*app);
  h.frame(*app);
  test::Pointer press(h, *app);
  for (const char* label : {"Export JSON", "Export CSV"}) {
    SCOPED_TRACE(label);
    // A cancelled dialog keeps the clicks from writing files, so only the requested default name
    // shows which export each button ran.
    FakeSaveDialog dialog(FakeSaveDialog::cancelled());
    ASSERT_TRUE(press.click(label));
    ASSERT_EQ(dialog.requests.size(), 1u);
    EXPECT_EQ(dialog.requests[0].default_name,
              std::string_view(label).starts_with("Export JSON") ? "velmora_results.json" : "velmora_results.csv");
  }
}

}  // namespace
}  // namespace vm

// Every CSV export, with text from outside (YouTube, the server, the user) that a spreadsheet
// would run as a formula: such free text is written as text, while ids, links, the
// program's own figures and every other field stay exactly as they were.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/batch.h"
#include "app/exports.h"
#include "app_cloud/batch_qa.h"
#include "app_research/exports.h"
#include "config/csv.h"
#include "schedule/export.h"

namespace vm {
namespace {

// The records of a CSV text, each a list of its fields as written (quotes kept).
std::vector<std::vector<std::string>> raw_records(std::string_view csv) {
  // Each record starts with one empty field, so an empty text gives one record holding one empty
  // field. For example, `a,"b,c"` then a newline then `d` gives the records [a, "b,c"] and [d],
  // with the quotes kept in the second field.
  std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    // The quote flips the state before the comma and newline checks, and is then kept in the
    // field. A doubled quote inside a quoted field flips twice, so the field stays quoted.
    if (c == '"') quoted = !quoted;
    if (!quoted && c == ',') {
      records.back().emplace_back();
    } else if (!quoted && c == '\n') {
      // A newline that is the last byte of the text opens no empty record after it. A newline
      // anywhere else opens a record with one empty field.
      if (i + 1 < csv.size()) records.emplace_back(1);
    } else {
      records.back().back() += c;
    }
  }
  return records;
}

// A field's text as a spreadsheet reads it.
std::string unquoted(const std::string& raw) {
  // Fields shorter than two bytes, or not starting with a quote, are returned as written.
  // Otherwise the outer quotes are dropped and each doubled quote is kept once. For example,
  // `"'=""a"",b"` reads as `'="a",b`.
  if (raw.size() < 2 || raw.front() != '"') return raw;
  std::string out;
  for (size_t i = 1; i + 1 < raw.size(); ++i) {
    out += raw[i];
    // After a quote is copied, the next byte, its doubled partner, is skipped.
    if (raw[i] == '"') ++i;
  }
  return out;
}

// One export: its text with every outside text column holding `text`; which columns hold
// free text; which hold ids and links, written byte for byte (quoted only where CSV needs
// it) whatever they begin with; and the program's own fields, as they must be written
// whatever the text.
struct ExportCase {
  // Shown by SCOPED_TRACE so a failure names its export.
  const char* name;
  // Builds the whole CSV with the given text put in every outside field, so each test can try many
  // texts on the same export.
  std::function<std::string(const std::string& text)> csv;
  // Free-text columns. They are checked on every data record, so both rows of the schedule case
  // count.
  std::set<size_t> outside;
  // Id and link columns. They are checked on the first data record only, and must unquote to the
  // text with no apostrophe added.
  std::set<size_t> exact;
  // Column and raw field pairs for the first data record, compared as written, quotes included.
  std::vector<std::pair<size_t, std::string>> own;
};

std::vector<ExportCase> export_cases() {
  std::vector<ExportCase> cases;

  // video_id and url are exact (columns 3 and 10); the five other texts are outside. Type reads
  // VIDEO for a default result.
  cases.push_back({"results",
                   [](const std::string& t) {
                     VideoResult v;
                     v.rank = 3;
                     v.position = 4;
                     v.video_id = v.title = v.channel = v.views_text = v.duration_text = v.published_text = v.url = t;
                     return results_csv({v}, {});
                   },
                   {5, 6, 7, 8, 9},
                   {3, 10},
                   {{0, "3"}, {1, "4"}, {2, "false"}, {4, "VIDEO"}}});

  // Column 10, Mode, reads "request" though no field of the entry is set for it here.
  cases.push_back({"history",
                   [](const std::string& t) {
                     HistoryEntry h;
                     h.timestamp = "2026-12-15 10:00:00";
                     h.query = h.target_input = t;
                     h.found = true;
                     h.rank = 7;
                     h.total_results = 40;
                     h.matched_title = h.matched_video_id = t;
                     h.match_reason = "Exact video ID";
                     h.proxy_country = "United States";
                     h.elapsed_ms = 1200;
                     return history_csv({h});
                   },
                   {1, 2, 6},
                   {7},
                   {{0, "2026-12-15 10:00:00"}, {3, "true"}, {4, "7"}, {5, "40"}, {8, "Exact video ID"},
                    {9, "United States"}, {10, "request"}, {11, "1200"}}});

  // The row's query and target are the first two columns, and matched_url stays exact in column 6.
  cases.push_back({"batch",
                   [](const std::string& t) {
                     BatchDone d;
                     d.found = true;
                     d.rank = 2;
                     d.matched_title = d.matched_url = t;
                     d.match_reason = "Exact video ID";
                     d.total_results = 40;
                     d.elapsed_ms = 900;
                     return batch_csv({BatchRow{t, t, d}});
                   },
                   {0, 1, 5},
                   {6},
                   {{2, "FOUND"}, {3, "2"}, {4, "40"}, {7, "Exact video ID"}, {8, "900"}}});

  // The error text lands in column 7, MatchReason, and is checked as outside text there.
  cases.push_back({"batch error",
                   [](const std::string& t) { return batch_csv({BatchRow{t, t, BatchError{t}}}); },
                   {0, 1, 7},
                   {},
                   {{2, "ERROR"}}});

  // The check's detail text reaches FailedChecks (column 9) with the other texts. The screenshot
  // path in column 10 is exact.
  cases.push_back({"batch QA",
                   [](const std::string& t) {
                     QaReport r;
                     r.passed = false;
                     r.title = r.channel = r.likes = r.subscribers = r.opened_from = r.screenshot_path = t;
                     r.checks = {QaCheck{"k", t, "fail", ""}};
                     return batch_qa_csv({BatchQaRow{"dQw4w9WgXcQ", t, BatchQaDone{r}}});
                   },
                   {2, 4, 5, 6, 7, 8, 9},
                   {10},
                   {{0, "dQw4w9WgXcQ"}, {3, "FAIL"}}});

  // The URL in column 1 is built from the row's id, so it is checked as an own field.
  cases.push_back({"batch QA error",
                   [](const std::string& t) { return batch_qa_csv({BatchQaRow{"dQw4w9WgXcQ", t, BatchQaFailed{t}}}); },
                   {2, 9},
                   {},
                   {{0, "dQw4w9WgXcQ"}, {1, "https://www.youtube.com/watch?v=dQw4w9WgXcQ"}, {3, "ERROR"}}});

  // Both rows share the job's name and the run's fields. Only the first row's own fields are
  // checked here; the second row's change is checked in the test that keeps other text unchanged.
  cases.push_back({"schedule",
                   [](const std::string& t) {
                     ScheduleJob job;
                     job.name = t;
                     ScheduleRunLog log;
                     log.run_number = 5;
                     log.trigger = "Manual";
                     log.started_at = "2026-12-15 10:00:00";
                     log.completed_at = "2026-12-15 10:01:00";
                     ScheduleKeywordResult up, down;
                     up.query = up.target_input = t;
                     up.found = true;
                     up.rank = 4;
                     // A rank going from 7 to 4 is written as "+3" in RankDelta. That leading plus
                     // is the program's own figure and is never marked as text.
                     up.prev_rank = 7;  // up 3 places
                     up.total_results = 40;
                     up.matched_title = up.matched_url = up.error = t;
                     up.match_reason = "Exact video ID";
                     up.qa_passed = true;
                     up.qa_summary = "PASS";
                     down = up;
                     down.rank = 9;
                     down.prev_rank = 4;  // down 5 places
                     log.results = {up, down};
                     job.run_logs = {log};
                     return schedule_csv(job);
                   },
                   {0, 5, 6, 12, 15},
                   {13},
                   {{1, "5"}, {2, "Manual"}, {3, "2026-12-15 10:00:00"}, {7, "true"}, {8, "4"}, {9, "7"},
                    {10, "+3"}, {11, "40"}, {14, "Exact video ID"}, {17, "PASS"}, {18, "PASS"}}});

  // Negative server figures check that a leading minus in the program's own numbers is not treated
  // as a formula.
  cases.push_back({"research videos",
                   [](const std::string& t) {
                     ResearchReport r;
                     ResearchVideo v;
                     v.rank = 1;
                     v.type = v.video_id = v.title = v.url = v.channel = t;
                     v.views = -1;  // the server's figures are written as they are, negative too
                     v.views_per_day = -2.5;
                     v.age_days = -3;
                     v.tags = {t};
                     r.videos = {v};
                     return competitor_csv(r);
                   },
                   {1, 3, 5, 15},
                   {2, 4},
                   {{0, "1"}, {6, "-1"}, {7, "-2.5"}, {8, "-3"}}});

  cases.push_back({"research keywords",
                   [](const std::string& t) {
                     KeywordsResult k;
                     KeywordVolume v;
                     v.keyword = v.competition = v.intent = t;
                     // The CPC of -0.5 is written with two decimals as "-0.50".
                     v.search_volume = -10;
                     v.cpc = -0.5;
                     v.competition_index = -1;
                     v.difficulty = 12;
                     k.volumes = {v};
                     return keywords_csv(k);
                   },
                   {0, 4, 7},
                   {},
                   {{1, "volume"}, {2, "-10"}, {3, "-0.50"}, {5, "-1"}, {6, "12"}}});
  return cases;
}

TEST(CsvExports, TextThatReadsAsAFormulaIsWrittenAsText) {
  // Each text begins with one of the signs treated as starting a formula: =, +, -, @, a tab or a
  // carriage return. The last one also puts quotes inside the field.
  const std::string formulas[] = {"=2+3", "+SUM(A1:A9)", "-2+3", "@SUM(A1)", "\t=1", "\r=1", "=HYPERLINK(\"x\",\"y\")"};
  for (const ExportCase& c : export_cases()) {
    SCOPED_TRACE(c.name);
    for (const std::string& f : formulas) {
      SCOPED_TRACE(f);
      const auto records = raw_records(c.csv(f));
      // The header and at least one data record.
      ASSERT_GE(records.size(), 2u);
      for (size_t r = 1; r < records.size(); ++r) {
        for (size_t col : c.outside) {
          ASSERT_LT(col, records[r].size());
          const std::string& raw = records[r][col];
          // Every outside field must be quoted and begin with an apostrophe, so a spreadsheet
          // keeps it as text.
          EXPECT_EQ(raw.substr(0, 2), "\"'") << "column " << col;  // quoted, with the apostrophe first
          EXPECT_EQ(unquoted(raw), "'" + f) << "column " << col;
        }
      }
      // Ids and links keep a leading sign, because any added apostrophe would change them.
      for (size_t col : c.exact) EXPECT_EQ(unquoted(records[1][col]), f) << "column " << col;  // no apostrophe
      // Own fields are compared raw, so they must come out unquoted too, whatever text the other
      // columns hold.
      for (const auto& [col, text] : c.own) EXPECT_EQ(records[1][col], text) << "column " << col;
    }
  }
}

// A video id may begin with "-"; an id is never a formula, and one changed in the file
// no longer finds its video.
TEST(CsvExports, AVideoIdThatBeginsWithAMinusIsWrittenAsItIs) {
  const std::string id = "-69HtD2X26k", url = "https://www.youtube.com/watch?v=-69HtD2X26k";
  VideoResult v;
  v.video_id = id;
  v.url = url;
  const auto results = raw_records(results_csv({v}, {}));
  EXPECT_EQ(results[1][3], id);
  EXPECT_EQ(results[1][10], url);
  HistoryEntry h;
  h.matched_video_id = id;
  EXPECT_EQ(raw_records(history_csv({h}))[1][7], id);
  // A queued row and a failed row, the failed one with an error text that also starts with a
  // minus. In both, the id and the URL built from it stay unchanged.
  for (const BatchQaState& state : {BatchQaState{BatchQaQueued{}}, BatchQaState{BatchQaFailed{"-1 checks"}}}) {
    const auto qa = raw_records(batch_qa_csv({BatchQaRow{"-jwdOriMZ1w", "", state}}));
    EXPECT_EQ(qa[1][0], "-jwdOriMZ1w");
    EXPECT_EQ(qa[1][1], "https://www.youtube.com/watch?v=-jwdOriMZ1w");
  }
  ResearchReport report;
  ResearchVideo rv;
  rv.video_id = id;
  rv.url = url;
  report.videos = {rv};
  const auto competitors = raw_records(competitor_csv(report));
  EXPECT_EQ(competitors[1][2], id);
  EXPECT_EQ(competitors[1][4], url);
}

// The first line of each file names its columns.
TEST(CsvExports, EachFileStartsWithItsHeader) {
  // Each export is called with no rows, so its text is the header alone.
  const std::pair<std::string, std::string> cases[] = {
      {results_csv({}, {}), "Rank,Position,IsTargetMatch,VideoID,Type,Title,Channel,Views,Duration,Published,URL"},
      {history_csv({}),
       "Timestamp,Query,Target,Found,Rank,TotalResults,MatchedTitle,MatchedVideoID,MatchReason,ProxyCountry,Mode,"
       "ElapsedMs"},
      {batch_csv({}), "Query,TargetInput,Status,Rank,TotalResults,MatchedTitle,MatchedURL,MatchReason,ElapsedMs"},
      {batch_qa_csv({}), "VideoID,URL,Keyword,Result,Title,Channel,Likes,Subscribers,OpenedFrom,FailedChecks,Screenshot"},
      {schedule_csv(ScheduleJob{}),
       "ScheduleName,RunNumber,Trigger,StartedAt,CompletedAt,Query,Target,Found,Rank,PrevRank,RankDelta,TotalResults,"
       "MatchedTitle,MatchedURL,MatchReason,Error,ElapsedMs,QA,QASummary"},
      {competitor_csv({}),
       "Rank,Type,VideoID,Title,URL,Channel,Views,ViewsPerDay,AgeDays,DurationSec,Shorts,ExactPhraseInTitle,Likes,"
       "Comments,Subscribers,Tags"},
      {keywords_csv({}), "Keyword,Type,SearchVolume,CPC,Competition,CompetitionIndex,Difficulty,Intent"},
  };
  // The header ends with one newline and nothing follows it.
  for (const auto& [csv, header] : cases) EXPECT_EQ(csv, header + "\n");
}

TEST(CsvExports, OtherTextAndTheProgramsFiguresStayAsTheyWere) {
  // Signs inside a text, or a text that only looks like a figure further on, are no formula.
  const std::string texts[] = {"plain title", "a=b", "1+1", "x, \"quoted\"", " =not first", "Top 10 - 2024"};
  for (const ExportCase& c : export_cases()) {
    SCOPED_TRACE(c.name);
    for (const std::string& t : texts) {
      SCOPED_TRACE(t);
      const auto records = raw_records(c.csv(t));
      for (size_t col : c.outside) {
        const std::string& raw = records[1][col];
        EXPECT_EQ(unquoted(raw), t) << "column " << col;
        // Quoted only where the export always quotes, or where the text needs it.
        if (raw.front() != '"') {
          EXPECT_EQ(raw, csv_field(t)) << "column " << col;
        }
      }
      for (size_t col : c.exact) {
        const std::string& raw = records[1][col];
        EXPECT_EQ(unquoted(raw), t) << "column " << col;
      }
      for (const auto& [col, text] : c.own) EXPECT_EQ(records[1][col], text) << "column " << col;
    }
  }
  // The schedule's second row went down 5 places: its change stays a bare figure.
  const auto schedule = raw_records(export_cases()[6].csv("q"));
  // That change starts with a minus but is the program's own figure, so it is written bare,
  // without an apostrophe.
  EXPECT_EQ(schedule[2][10], "-5");
}

TEST(CsvFields, FormulaTextIsQuotedWithAnApostrophe) {
  struct Case {
    // field is quoted only where the text needs it; quoted is always wrapped in quotes.
    std::string text, field, quoted;
  };
  const Case cases[] = {
      {"=2+3", "\"'=2+3\"", "\"'=2+3\""},
      {"+1", "\"'+1\"", "\"'+1\""},
      {"-1", "\"'-1\"", "\"'-1\""},
      {"@x", "\"'@x\"", "\"'@x\""},
      {"\tx", "\"'\tx\"", "\"'\tx\""},
      {"\rx", "\"'\rx\"", "\"'\rx\""},
      {"=\"a\",b", "\"'=\"\"a\"\",b\"", "\"'=\"\"a\"\",b\""},
      {"plain", "plain", "\"plain\""},
      {"a,b", "\"a,b\"", "\"a,b\""},
      {"", "", "\"\""},
      {"\nx", "\"\nx\"", "\"\nx\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(csv_text_field(c.text), c.field);
    EXPECT_EQ(csv_text_quoted(c.text), c.quoted);
    // The plain field rule is unchanged.
    if (!csv_reads_as_formula(c.text)) {
      EXPECT_EQ(csv_text_field(c.text), csv_field(c.text));
    }
  }
}

}  // namespace
}  // namespace vm

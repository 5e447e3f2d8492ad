/*
 * Tests reading the app config from JSON text and writing it back. Broken texts must be refused
 * whole with a precise reason, and the fast tokeniser and the strict tokeniser must agree on every
 * text. Accepted texts fill defaults for absent members. Records may be written as objects or as
 * positional arrays, older shorter arrays still read, and legacy provider names are accepted.
 * Written files read back equal to what was saved. Each test gets a fresh fixture, so the API URL
 * variable set through ScopedEnv is in place for every test body.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../json/event_dump.h"
#include "../platform/scratch.h"
#include "config/app_config.h"
#include "sample_config.h"

namespace vm {
namespace {

using ::testing::HasSubstr;
using test::kApi;
using test::ScopedEnv;

// Fixture whose only job is to hold the environment variable set for the length of each test.
class ConfigReadTest : public ::testing::Test {
 protected:
  // Built with each fixture, before the test body runs, and held as a member so it lasts as long
  // as the test.
  ScopedEnv api{"VELMORA_API_URL", std::string(kApi)};
};

// Builds levels copies of open followed by levels copies of close, so nested("[", "]", 3) gives
// "[[[]]]". Zero or fewer levels give an empty string. Wrapped in {"x": ...}, the object adds one
// level, so 127 arrays make 128 levels.
std::string nested(const std::string& open, const std::string& close, int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += open;
  for (int i = 0; i < levels; ++i) s += close;
  return s;
}

// A schedule job object with one run log holding the given keyword result text.
std::string job_with_result(const std::string& result) {
  // The result text is spliced in raw, so the caller may pass a keyword result in object form or
  // array form. The one schedule holds one run log, which holds that one result.
  return R"({"schedules":[{"run_logs":[{"run_number":1,"started_at":"a","completed_at":"b",)"
         R"("trigger":"Manual","results":[)" + result + "]}]}]}";
}

// The simdjson path and the strict tokeniser read a text alike: the same events, and the
// same record or the same message.
void expect_paths_agree(std::string_view text, std::string_view why) {
  // The fast path and the strict path are tokenised separately, then compared first as event dumps
  // and then as decoded records.
  json::Document fast = json::Document::tokenize(text);
  json::Document strict = json::Document::tokenize_strict(text);
  EXPECT_EQ(json::test::dump(fast), json::test::dump(strict)) << why;
  auto a = json::read_document<AppConfig>(fast);
  auto b = json::read_document<AppConfig>(strict);
  // A failed ASSERT here returns from this helper only, so the calling loop still checks the
  // remaining cases.
  ASSERT_EQ(a.ok(), b.ok()) << why;
  // Two successes must yield equal records, and two failures must give the same message, word for
  // word.
  if (a.ok()) {
    EXPECT_EQ(*a, *b) << why;
  } else {
    EXPECT_EQ(a.error(), b.error()) << why;
  }
}

// Holds every member a keyword result requires and none of its optionals. Dropping elapsed_ms from
// it is exactly the "missing field" case below.
const char* kGoodResult =
    R"({"query":"q","target_input":"t","found":false,"total_results":0,"elapsed_ms":0})";

// One bad member, or one bad byte of shape, fails the whole read. No partially filled config is
// returned.
TEST_F(ConfigReadTest, EveryBrokenInputFailsTheWholeRead) {
  // Arrays longer than a record allows fail as "trailing characters". Arrays too short for a
  // record's required members fail as "invalid length", and that message names the full element
  // count. Floats are refused for integer members, and integers past the type's range give
  // "invalid value".
  struct Case {
    const char* why;
    std::string text;
    const char* want;  // the reason, so no case passes by failing somewhere else
  } cases[] = {
      // Members of the wrong type or out of range, one per member of AppConfig.
      {"provider number", R"({"provider": 1})",
       "expected value"},
      {"provider wrong case", R"({"provider": "cloud"})",
       "unknown variant `cloud`, expected one of `Direct`, `Cloud`, `Scrapeless`, `Scrappey`"},
      {"api_url null", R"({"api_url": null})",
       "invalid type: null, expected a string"},
      {"auth_token number", R"({"auth_token": 5})",
       "invalid type: integer `5`, expected a string"},
      {"device_id bool", R"({"device_id": true})",
       "invalid type: boolean `true`, expected a string"},
      {"last_email array", R"({"last_email": []})",
       "invalid type: sequence, expected a string"},
      {"auto_qa 1", R"({"auto_qa": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {"qa_click_through string", R"({"qa_click_through": "true"})",
       "invalid type: string \"true\", expected a boolean"},
      {"qa_watch null", R"({"qa_watch": null})",
       "invalid type: null, expected a boolean"},
      {"qa_watch_seconds -1", R"({"qa_watch_seconds": -1})",
       "invalid value: integer `-1`, expected u32"},
      {"qa_watch_seconds 2^32", R"({"qa_watch_seconds": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"qa_watch_seconds 3.0", R"({"qa_watch_seconds": 3.0})",
       "invalid type: floating point `3.0`, expected u32"},
      {"qa_watch_seconds 1e2", R"({"qa_watch_seconds": 1e2})",
       "invalid type: floating point `100.0`, expected u32"},
      {"qa_watch_full 0", R"({"qa_watch_full": 0})",
       "invalid type: integer `0`, expected a boolean"},
      {"batch_qa_source capital", R"({"batch_qa_source": "YouTube"})",
       "unknown variant `YouTube`, expected `youtube` or `google`"},
      {"qa_in_batch object", R"({"qa_in_batch": {}})",
       "invalid type: map, expected a boolean"},
      {"qa_reports null", R"({"qa_reports": null})",
       "invalid type: null, expected a sequence"},
      {"qa_reports object", R"({"qa_reports": {}})",
       "invalid type: map, expected a sequence"},
      {"proxy_country null", R"({"proxy_country": null})",
       "invalid type: null, expected a string"},
      {"request_mode lower case", R"({"request_mode": "browser"})",
       "unknown variant `browser`, expected `Request` or `Browser`"},
      {"request_mode extra provider name", R"({"request_mode": "Scrapeless"})",
       "unknown variant `Scrapeless`, expected `Request` or `Browser`"},
      {"scroll_count 256", R"({"scroll_count": 256})",
       "invalid value: integer `256`, expected u8"},
      {"scroll_count -1", R"({"scroll_count": -1})",
       "invalid value: integer `-1`, expected u8"},
      {"scroll_count fraction", R"({"scroll_count": 4.5})",
       "invalid type: floating point `4.5`, expected u8"},
      {"include_shorts string", R"({"include_shorts": "yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {"load_thumbnails null", R"({"load_thumbnails": null})",
       "invalid type: null, expected a boolean"},
      {"dark_mode 0", R"({"dark_mode": 0})",
       "invalid type: integer `0`, expected a boolean"},
      {"target_input_mode case", R"({"target_input_mode": "LinkOrID"})",
       "unknown variant `LinkOrID`, expected one of `Auto`, `LinkOrId`, `Title`"},
      {"title_match_mode case", R"({"title_match_mode": "smartfuzzy"})",
       "unknown variant `smartfuzzy`, expected one of `SmartFuzzy`, `Contains`, `Exact`"},
      {"fuzzy_threshold string", R"({"fuzzy_threshold": "0.6"})",
       "invalid type: string \"0.6\", expected f32"},
      {"fuzzy_threshold null", R"({"fuzzy_threshold": null})",
       "invalid type: null, expected f32"},
      {"history null", R"({"history": null})",
       "invalid type: null, expected a sequence"},
      {"schedules null", R"({"schedules": null})",
       "invalid type: null, expected a sequence"},
      {"schedules object", R"({"schedules": {}})",
       "invalid type: map, expected a sequence"},
      // Shape of the whole text.
      {"duplicate key", R"({"provider": "Cloud", "provider": "Direct"})",
       "duplicate field `provider`"},
      {"array of 28", R"(["Cloud","a","","","",true,true,false,60,false,"youtube",false,[],)"
                      R"("UnitedStates","Request",4,true,true,true,"Auto","SmartFuzzy",0.6,[],[],[],null,null,1])",
       "trailing characters"},
      {"nesting 128 deep", "{\"x\": " + nested("[", "]", 127) + "}",
       "recursion limit exceeded"},
      {"trailing text", "{} x",
       "trailing characters"},
      {"second value", "{}{}",
       "trailing characters"},
      {"byte-order mark", "\xEF\xBB\xBF{}",
       "expected value"},
      {"trailing comma in object", R"({"dark_mode": false,})",
       "trailing comma"},
      {"trailing comma in array", R"({"history": [],"schedules": [{},]})",
       "trailing comma"},
      {"comment", "{/* c */}",
       "key must be a string"},
      {"empty text", "",
       "EOF while parsing a value"},
      {"a string", R"("config")",
       "invalid type: string \"config\", expected struct AppConfig"},
      {"a number", "5",
       "invalid type: integer `5`, expected struct AppConfig"},
      {"null", "null",
       "invalid type: null, expected struct AppConfig"},
      {"unterminated", R"({"dark_mode": false)",
       "EOF while parsing an object"},
      // History entries.
      {"history entry without elapsed_ms",
       R"({"history":[{"timestamp":"t","query":"q","target_input":"","found":false,)"
       R"("total_results":1,"proxy_country":"p","request_mode":"Request"}]})",
       "missing field `elapsed_ms`"},
      {"history entry array of 11",
       R"({"history":[["t","q","",false,null,1,null,null,null,"p","Request"]]})",
       "invalid length 11, expected struct HistoryEntry with 12 elements"},
      {"history entry array of 13",
       R"({"history":[["t","q","",false,null,1,null,null,null,"p","Request",5,1]]})",
       "trailing characters"},
      {"history request_mode lower case",
       R"({"history":[["t","q","",false,null,1,null,null,null,"p","browser",5]]})",
       "unknown variant `browser`, expected `Request` or `Browser`"},
      {"history rank negative",
       R"({"history":[["t","q","",true,-1,1,null,null,null,"p","Request",5]]})",
       "invalid value: integer `-1`, expected u64"},
      {"history rank fraction",
       R"({"history":[["t","q","",true,1.0,1,null,null,null,"p","Request",5]]})",
       "invalid type: floating point `1.0`, expected u64"},
      {"history query null",
       R"({"history":[["t",null,"",false,null,1,null,null,null,"p","Request",5]]})",
       "invalid type: null, expected a string"},
      {"history entry a string", R"({"history":["entry"]})",
       "invalid type: string \"entry\", expected struct HistoryEntry"},
      // Schedules, run logs and keyword results.
      {"schedule scroll_count 256", R"({"schedules":[{"scroll_count":256}]})",
       "invalid value: integer `256`, expected u8"},
      {"schedule name null", R"({"schedules":[{"name":null}]})",
       "invalid type: null, expected a string"},
      {"schedule id number", R"({"schedules":[{"id":5}]})",
       "invalid type: integer `5`, expected a string"},
      {"schedule run_logs null", R"({"schedules":[{"run_logs":null}]})",
       "invalid type: null, expected a sequence"},
      {"schedule interval negative", R"({"schedules":[{"interval_minutes":-1}]})",
       "invalid value: integer `-1`, expected u64"},
      {"schedule max_runs 2^32", R"({"schedules":[{"max_runs":4294967296}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {"schedule kind unknown", R"({"schedules":[{"kind":"Rank"}]})",
       "unknown variant `Rank`, expected `RankCheck` or `QaOnly`"},
      {"schedule duplicate key", R"({"schedules":[{"name":"a","name":"b"}]})",
       "duplicate field `name`"},
      {"schedule array of 24", "{\"schedules\":[[\"RankCheck\",false,1,false,60,\"youtube\",\"i\","
                               "\"n\",\"\",\"\",60,0,0,true,\"US\",\"Request\",4,\"Relevance\","
                               "\"AnyTime\",true,null,null,[],1]]}",
       "trailing characters"},
      {"run log without trigger",
       R"({"schedules":[{"run_logs":[{"run_number":1,"started_at":"a","completed_at":"b","results":[]}]}]})",
       "missing field `trigger`"},
      {"run log array of 4", R"({"schedules":[{"run_logs":[[1,"a","b","Manual"]]}]})",
       "invalid length 4, expected struct ScheduleRunLog with 6 elements"},
      {"run log results null",
       R"({"schedules":[{"run_logs":[{"run_number":1,"started_at":"a","completed_at":"b","trigger":"M","results":null}]}]})",
       "invalid type: null, expected a sequence"},
      {"keyword result without elapsed_ms",
       job_with_result(R"({"query":"q","target_input":"t","found":false,"total_results":0})"),
       "missing field `elapsed_ms`"},
      {"keyword result qa_passed string",
       job_with_result(R"({"query":"q","target_input":"t","found":false,"total_results":0,"elapsed_ms":0,"qa_passed":"true"})"),
       "invalid type: string \"true\", expected a boolean"},
      {"keyword result array of 12",
       job_with_result(R"(["q","t",false,null,null,0,null,null,null,null,0,null])"),
       "invalid length 12, expected struct ScheduleKeywordResult with 13 elements"},
      // QA reports and their checks.
      {"report title null", R"({"qa_reports":[{"title":null}]})",
       "invalid type: null, expected a string"},
      {"check label null", R"({"qa_reports":[{"checks":[{"key":"k","label":null}]}]})",
       "invalid type: null, expected a string"},
      {"checks an object", R"({"qa_reports":[{"checks":{}}]})",
       "invalid type: map, expected a sequence"},
      {"report rank 3.0", R"({"qa_reports":[{"rank":3.0}]})",
       "invalid type: floating point `3.0`, expected i64"},
      {"report rank string", R"({"qa_reports":[{"rank":"3"}]})",
       "invalid type: string \"3\", expected i64"},
      {"report id beyond 64 bits", R"({"qa_reports":[{"id":9223372036854775808}]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"report passed null", R"({"qa_reports":[{"passed":null}]})",
       "invalid type: null, expected a boolean"},
      {"report duplicate key", R"({"qa_reports":[{"id":1,"id":2}]})",
       "duplicate field `id`"},
      {"report array of 32", "{\"qa_reports\":[[0,\"\",\"\",0,\"\",\"\",\"\",\"\",\"\",\"\",false,"
                             "\"\",false,[],false,\"\",\"\",\"\",0,\"\",\"\",false,false,0,0,0,0,"
                             "false,\"\",0,\"\",1]]}",
       "trailing characters"},
      {"check array of 5", R"({"qa_reports":[{"checks":[["k","l","pass","d","x"]]}]})",
       "trailing characters"},
      {"report a number", R"({"qa_reports":[5]})",
       "invalid type: integer `5`, expected struct QaReport"},
  };
  // Each case must fail through read_app_config with its own reason as a substring, and must fail
  // the same way on both tokeniser paths.
  for (const auto& c : cases) {
    auto r = read_app_config(c.text);
    ASSERT_FALSE(r.ok()) << c.why;
    EXPECT_THAT(r.error(), HasSubstr(c.want)) << c.why;
    expect_paths_agree(c.text, c.why);
  }
}

// A complete config written by config_text must take the fast path, which doc.fast() reports, and
// decode back equal to the sample.
TEST_F(ConfigReadTest, FullFileReadsTheSameOnTheSimdjsonPath) {
  const AppConfig full = test::sample_full_config();
  const std::string text = config_text(full);
  json::Document doc = json::Document::tokenize(text);
  EXPECT_TRUE(doc.fast());
  auto read = json::read_document<AppConfig>(doc);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, full);
  expect_paths_agree(text, "full file");
  // The same file broken at every kind of place: each fails alike either way.
  for (size_t at : {size_t{0}, size_t{1}, text.size() / 3, text.size() / 2, text.size() - 1}) {
    // Position 0 gives the empty text and text.size() - 1 drops only the last byte, so these cuts
    // run from nothing to almost whole.
    expect_paths_agree(text.substr(0, at), "cut short");
    std::string dup = text;
    // Odd positions get a comma and even ones get a backslash. Position 1 inserts ",", and
    // position 0 puts "\" before the opening brace.
    dup.insert(at, at % 2 ? "," : "\\");
    expect_paths_agree(dup, "a byte inserted");
  }
}

// A full file is read in two parts at once, split in a list of records near its middle;
// edited on either side of the split, it reads as the whole text does.
TEST_F(ConfigReadTest, FullFileReadInPartsReadsAsAWhole) {
  const AppConfig full = test::sample_full_config();
  const std::string text = config_text(full);
  // middle_split finds a position near the middle of the text. The test needs one to exist, or the
  // edit positions below have nothing to hang on.
  const auto split = json::Document::middle_split(text);
  ASSERT_TRUE(split);
  auto read = read_app_config(text);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, full);
  // Folds a success into its compact JSON and a failure into "error: " plus the message, so one
  // string comparison covers both outcomes.
  auto outcome = [](const Result<AppConfig>& r) { return r ? json::to_compact(*r) : "error: " + r.error(); };
  // The edits fall just before the split, just after it, well past it, and near the end, which
  // probes both halves and the boundary.
  for (size_t at : {split->at - 7, split->at - 1, split->at + 1, split->at + 40, text.size() - 2}) {
    for (const char* with : {",", "]", "\"", "{}"}) {
      std::string t = text;
      t.insert(at, with);
      // read_app_config must give the same record or the same message as json::read<AppConfig> on
      // the same edited text.
      EXPECT_EQ(outcome(read_app_config(t)), outcome(json::read<AppConfig>(t))) << at << " " << with;
    }
  }
}

// Each failure message must name the offending key, record type or variant. This holds for nested
// records as well as top-level keys.
TEST_F(ConfigReadTest, FailureMessagesNameTheRecordOrKey) {
  auto dup = read_app_config(R"({"provider": "Cloud", "provider": "Direct"})");
  ASSERT_FALSE(dup.ok());
  EXPECT_THAT(dup.error(), HasSubstr("duplicate field `provider`"));

  // The duplicate-key check applies inside records in lists, not only to the top-level object.
  auto nested_dup = read_app_config(R"({"qa_reports":[{"title":"a","title":"b"}]})");
  ASSERT_FALSE(nested_dup.ok());
  EXPECT_THAT(nested_dup.error(), HasSubstr("duplicate field `title`"));

  auto short_entry =
      read_app_config(R"({"history":[["t","q","",false,null,1,null,null,null,"p","Request"]]})");
  ASSERT_FALSE(short_entry.ok());
  EXPECT_THAT(short_entry.error(),
              HasSubstr("invalid length 11, expected struct HistoryEntry with 12 elements"));

  auto short_log = read_app_config(R"({"schedules":[{"run_logs":[[1,"a","b","Manual"]]}]})");
  ASSERT_FALSE(short_log.ok());
  EXPECT_THAT(short_log.error(),
              HasSubstr("invalid length 4, expected struct ScheduleRunLog with 6 elements"));

  // The missing-member message names the member even though it sits three records deep.
  auto missing = read_app_config(job_with_result(R"({"query":"q","target_input":"t","found":false,"total_results":0})"));
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error(), HasSubstr("missing field `elapsed_ms`"));

  auto kind = read_app_config(R"({"schedules":[{"kind":"Rank"}]})");
  ASSERT_FALSE(kind.ok());
  EXPECT_THAT(kind.error(), HasSubstr("unknown variant `Rank`, expected `RankCheck` or `QaOnly`"));

  auto type = read_app_config("5");
  ASSERT_FALSE(type.ok());
  // Only the expected type name is checked here, since the full wording is pinned in the
  // broken-input cases.
  EXPECT_THAT(type.error(), HasSubstr("struct AppConfig"));
}

TEST_F(ConfigReadTest, AcceptedFormsAndDefaults) {
  AppConfig def = app_config_default();

  // Whitespace around the value is allowed, and an empty object yields exactly the defaults.
  auto empty = read_app_config(" {} \n");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(*empty, def);

  auto light = read_app_config(R"({"dark_mode": false})");
  ASSERT_TRUE(light.ok());
  AppConfig want = def;
  want.dark_mode = false;
  EXPECT_EQ(*light, want);

  // Keys are matched after their JSON escapes are resolved, so this spelled-out key still sets
  // dark_mode.
  auto escaped_key = read_app_config(R"({"\u0064ark_mode": false})");
  ASSERT_TRUE(escaped_key.ok());
  EXPECT_FALSE(escaped_key->dark_mode);

  // The array form fills members by position: provider, api_url and auth_token come first. Every
  // member past the end of the array keeps its default.
  auto array = read_app_config(R"(["Direct", "https://a.example", "tok"])");
  ASSERT_TRUE(array.ok()) << array.error();
  want = def;
  want.provider = Provider::Direct;
  want.api_url = "https://a.example";
  want.auth_token = "tok";
  EXPECT_EQ(*array, want);

  // A file written before the pending QA jobs were kept, in the array form: every member
  // in its place, no job pending; the jobs follow as the last element.
  const std::string older = R"(["Direct","https://a.example","tok","dev","a@b.example",false,false,true,90,)"
                            R"(true,"google",true,[],"Auto","Browser",7,false,false,false,"Title","Contains",)"
                            R"(0.75,[],[])";
  // The 24 elements here run through the two trailing lists. Element 14 lands in proxy_country, 15
  // in request_mode, 16 in scroll_count, 21 in title_match_mode and 22 in fuzzy_threshold. No jobs
  // element follows, so pending_qa_jobs stays empty.
  auto before = read_app_config(older + "]");
  ASSERT_TRUE(before.ok()) << before.error();
  EXPECT_EQ(before->proxy_country, "Auto");
  EXPECT_EQ(before->request_mode, RequestMode::Browser);
  EXPECT_EQ(before->scroll_count, 7);
  EXPECT_EQ(before->title_match_mode, TitleMatchMode::Contains);
  EXPECT_EQ(before->fuzzy_threshold, 0.75f);
  EXPECT_TRUE(before->pending_qa_jobs.empty());
  // A 25th element carries the pending jobs. Each job may be an array or an object, and the object
  // missing two members reads them as empty strings.
  auto with_jobs = read_app_config(older + R"(,[["j1","dQw4w9WgXcQ","a@b.example"],{"job_id":"j2"}]])");
  ASSERT_TRUE(with_jobs.ok()) << with_jobs.error();
  EXPECT_EQ(with_jobs->scroll_count, 7);
  const std::vector<PendingQaJob> jobs = {{"j1", "dQw4w9WgXcQ", "a@b.example"}, {"j2", "", ""}};
  EXPECT_EQ(with_jobs->pending_qa_jobs, jobs);

  // Unknown keys are skipped with their whole nested value. Keys are case-sensitive, so
  // "Dark_Mode": 3 is ignored rather than refused, and dark_mode keeps its default of true. The
  // value 255 is the top of u8 and is accepted, while 256 fails above.
  auto unknown = read_app_config(
      R"({"future": {"a": [1, {"b": null}], "c": "x"}, "Dark_Mode": 3, "scroll_count": 255})");
  ASSERT_TRUE(unknown.ok()) << unknown.error();
  EXPECT_EQ(unknown->scroll_count, 255);
  EXPECT_TRUE(unknown->dark_mode);

  // 126 arrays inside the object make 127 levels, one below the 128 that the broken-input case
  // refuses.
  auto deep = read_app_config("{\"x\": " + nested("[", "]", 126) + "}");
  EXPECT_TRUE(deep.ok()) << deep.error();

  // Both legacy names read as Provider::Cloud. The lower-case "cloud" fails above, so the match is
  // exact.
  for (const char* legacy : {"Scrapeless", "Scrappey"}) {
    auto p = read_app_config(std::string("{\"provider\": \"") + legacy + "\"}");
    ASSERT_TRUE(p.ok()) << legacy;
    EXPECT_EQ(p->provider, Provider::Cloud);
  }

  // An enum value may also be written as an object whose single key is the variant name.
  auto object_enum = read_app_config(R"({"request_mode": { "Browser" : null }})");
  ASSERT_TRUE(object_enum.ok()) << object_enum.error();
  EXPECT_EQ(object_enum->request_mode, RequestMode::Browser);

  // 4294967295 is the largest u32, one below the 2^32 case that fails. An integer is accepted for
  // the f32 threshold, though floats are refused for integer members.
  auto limits = read_app_config(R"({"qa_watch_seconds": 4294967295, "fuzzy_threshold": 1})");
  ASSERT_TRUE(limits.ok());
  EXPECT_EQ(limits->qa_watch_seconds, 4294967295u);
  EXPECT_EQ(limits->fuzzy_threshold, 1.0f);
}

// The first history entry also carries an unknown "extra" key, which is skipped. The second entry
// is the full 12-element array form.
TEST_F(ConfigReadTest, NestedRecordsFillDefaultsAndOptionals) {
  auto r = read_app_config(R"({
    "history": [
      {"timestamp":"t","query":"q","target_input":"","found":false,"total_results":3,
       "proxy_country":"p","request_mode":"Browser","elapsed_ms":7,"extra":[1,2]},
      ["t2","q2","x",true,2,9,"T","dQw4w9WgXcQ","Exact video ID","p2","Request",8]
    ],
    "schedules": [{}, ["QaOnly", true, 5]],
    "qa_reports": [[7, "abc"], {"checks": null, "rank": -1, "x": {"y": []}},
                   {"checks": [["k", "l"], {"status": "PASS"}]}]
  })");
  ASSERT_TRUE(r.ok()) << r.error();

  ASSERT_EQ(r->history.size(), 2u);
  // Members absent from the object, such as target_input, found, rank and the match fields, keep
  // HistoryEntry's defaults.
  HistoryEntry h0;
  h0.timestamp = "t";
  h0.query = "q";
  h0.total_results = 3;
  h0.proxy_country = "p";
  h0.request_mode = RequestMode::Browser;
  h0.elapsed_ms = 7;
  EXPECT_EQ(r->history[0], h0);
  EXPECT_EQ(r->history[1].rank, 2u);
  EXPECT_EQ(r->history[1].match_reason, "Exact video ID");

  ASSERT_EQ(r->schedules.size(), 2u);
  // An empty schedule object reads as new_schedule_job() except for its id. That id is generated
  // fresh and starts with "sched_", so it is copied over before the whole comparison.
  ScheduleJob fresh = new_schedule_job();
  ScheduleJob s0 = r->schedules[0];
  EXPECT_EQ(s0.id.rfind("sched_", 0), 0u);
  s0.id = fresh.id;
  EXPECT_EQ(s0, fresh);
  // The short array form fills kind, run_qa and qa_every by position. interval_minutes keeps its
  // default of 60.
  EXPECT_EQ(r->schedules[1].kind, ScheduleKind::QaOnly);
  EXPECT_TRUE(r->schedules[1].run_qa);
  EXPECT_EQ(r->schedules[1].qa_every, 5u);
  EXPECT_EQ(r->schedules[1].interval_minutes, 60u);

  ASSERT_EQ(r->qa_reports.size(), 3u);
  // The array [7, "abc"] fills id and then video_id, and every other report member stays default.
  QaReport q0;
  q0.id = 7;
  q0.video_id = "abc";
  EXPECT_EQ(r->qa_reports[0], q0);
  // A null checks list reads as empty, unlike a null history or schedules list, which fails. An
  // object in place of checks still fails.
  EXPECT_TRUE(r->qa_reports[1].checks.empty());
  EXPECT_EQ(r->qa_reports[1].rank, -1);
  ASSERT_EQ(r->qa_reports[2].checks.size(), 2u);
  // A two-element check array fills key and label, and the last two strings stay empty.
  EXPECT_EQ(r->qa_reports[2].checks[0], (QaCheck{"k", "l", "", ""}));
  EXPECT_EQ(r->qa_reports[2].checks[1].status, "PASS");
}

// The mark of a run in progress and a run log's note: kept through a save and a read, and
// absent in files written before them (a run log of five members, in either form).
TEST_F(ConfigReadTest, ARunInProgressAndARunLogsNoteRoundTripAndOlderFormsRead) {
  // A config carrying both a run-in-progress mark and a run log note must survive a pretty write
  // and a read unchanged, and both tokeniser paths must agree on it.
  AppConfig c = app_config_default();
  ScheduleRunMark mark;
  mark.schedule_id = "sched_1";
  mark.items = 3;
  mark.done = 1;
  mark.log = ScheduleRunLog{4, "2025-03-14 09:29:00", "2025-03-14 09:29:05", "Scheduled", {}};
  ScheduleKeywordResult k;
  // The query holds a non-ASCII character, so the round trip also covers text outside ASCII.
  k.query = "caf\u00e9";
  k.target_input = "t";
  k.rank = 2;
  mark.log.results.push_back(k);
  HistoryEntry h;
  h.timestamp = "2025-03-14 09:29:05";
  h.query = k.query;
  mark.history.push_back(h);
  c.schedule_run = mark;
  ScheduleJob j = new_schedule_job();
  ScheduleRunLog cut = mark.log;
  cut.note = "Cut short: the program closed after 1 of 3 keywords";
  j.run_logs.push_back(cut);
  c.schedules.push_back(j);
  std::string text;
  // The pretty writer puts one space after each colon, which the substring checks in this file
  // rely on.
  write_config_pretty_json(c, text);
  EXPECT_THAT(text, HasSubstr("\"note\": \"Cut short: the program closed after 1 of 3 keywords\""));
  auto back = read_app_config(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, c);
  expect_paths_agree(text, "a run in progress");

  // Three run logs in the older and newer forms: an object without a note, a five-element array,
  // and a six-element array whose last element is the note.
  auto older = read_app_config(
      R"({"schedules":[{"run_logs":[{"run_number":1,"started_at":"a","completed_at":"b","trigger":"Manual","results":[]},)"
      R"([2,"a","b","Scheduled",[]],[3,"a","b","Scheduled",[],"Cut short"]]}]})");
  ASSERT_TRUE(older.ok()) << older.error();
  // A file without a schedule_run key reads as no run in progress.
  EXPECT_FALSE(older->schedule_run);
  const auto& logs = older->schedules.at(0).run_logs;
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_FALSE(logs[0].note);
  EXPECT_FALSE(logs[1].note);
  EXPECT_EQ(logs[2].note, "Cut short");
  // A mark read as far as it goes.
  auto bare = read_app_config(R"({"schedule_run":{"schedule_id":"sched_9"}})");
  ASSERT_TRUE(bare.ok()) << bare.error();
  ASSERT_TRUE(bare->schedule_run);
  EXPECT_EQ(bare->schedule_run->schedule_id, "sched_9");
  EXPECT_EQ(bare->schedule_run->items, 0u);
}

// Optional members of a keyword result read as empty when absent. The writer still emits each of
// them, as null.
TEST_F(ConfigReadTest, KeywordResultOptionalsReadAbsentAndWriteAsNull) {
  auto r = read_app_config(job_with_result(kGoodResult));
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& k = r->schedules.at(0).run_logs.at(0).results.at(0);
  EXPECT_FALSE(k.rank || k.prev_rank || k.matched_title || k.matched_url || k.match_reason ||
               k.error || k.qa_passed || k.qa_summary);
  std::string text;
  write_config_pretty_json(*r, text);
  for (const char* key : {"rank", "prev_rank", "matched_title", "matched_url", "match_reason",
                          "error", "qa_passed", "qa_summary"})
    EXPECT_THAT(text, HasSubstr(std::string("\"") + key + "\": null")) << key;

  // An explicit null reads the same as an absent member.
  auto qa_null = read_app_config(job_with_result(
      R"({"query":"q","target_input":"t","found":false,"total_results":0,"elapsed_ms":0,"qa_passed":null})"));
  ASSERT_TRUE(qa_null.ok());
  EXPECT_FALSE(qa_null->schedules[0].run_logs[0].results[0].qa_passed.has_value());
}

// The threshold is written in the shortest text that reads back to the same float. Whole values
// keep a ".0", small values use e-7 with no plus sign, and large ones use e+13. The trailing ",\n"
// shows another member follows it.
TEST_F(ConfigReadTest, ThresholdIsWrittenInShortestForm) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {0.6f, "0.6"},    {0.75f, "0.75"},      {0.05f, "0.05"},        {0.000001f, "0.000001"},
      {1.0f, "1.0"},    {12.5f, "12.5"},      {100.0f, "100.0"},      {0.0f, "0.0"},
      {1e-7f, "1e-7"},  {1.5e13f, "1.5e+13"}, {-0.35f, "-0.35"},      {0.35f, "0.35"},
  };
  for (const auto& c : cases) {
    AppConfig cfg = app_config_default();
    cfg.fuzzy_threshold = c.value;
    std::string text;
    write_config_pretty_json(cfg, text);
    EXPECT_THAT(text, HasSubstr(std::string("\"fuzzy_threshold\": ") + c.text + ",\n")) << c.text;
    auto back = read_app_config(text);
    ASSERT_TRUE(back.ok()) << c.text;
    // Exact float equality checks that the short text loses nothing on the way back.
    EXPECT_EQ(back->fuzzy_threshold, c.value) << c.text;
  }
}

// A legacy provider name is written back under its current name, Cloud. Unknown keys are dropped
// on write, so "junk" does not survive.
TEST_F(ConfigReadTest, LegacyProviderNameIsWrittenBackAsCloud) {
  auto r = read_app_config(R"({"provider": "Scrappey", "junk": 1})");
  ASSERT_TRUE(r.ok());
  std::string text;
  write_config_pretty_json(*r, text);
  EXPECT_THAT(text, HasSubstr("\"provider\": \"Cloud\","));
  EXPECT_EQ(text.find("junk"), std::string::npos);
}

}  // namespace
}  // namespace vm
